/*
 * Reading calls pass straight to the inherited core_, so this class keeps no state of its own.
 */
#include "platform/net/InputStream.h"

#include "platform/net/SocketStreamCore.h"

namespace platform::net {

long InputStream::read(std::uint8_t* buffer, std::size_t maxLength) { return core_->read(buffer, maxLength); }
bool InputStream::hasBytesAvailable() const { return core_->hasBytesAvailable(); }

}  // namespace platform::net
