/*
 * Writing calls pass straight to the inherited core_, with no buffering here.
 */
#include "platform/net/OutputStream.h"

#include "platform/net/SocketStreamCore.h"

namespace platform::net {

// The count may be short of `length`; the caller sends the rest.
long OutputStream::write(const std::uint8_t* buffer, std::size_t length) { return core_->write(buffer, length); }
bool OutputStream::hasSpaceAvailable() const { return core_->hasSpaceAvailable(); }

}  // namespace platform::net
