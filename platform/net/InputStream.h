#pragma once
// The reading side of a stream pair.

#include <cstddef>
#include <cstdint>

#include "platform/net/Stream.h"

namespace platform::net {

class InputStream : public Stream {
public:
    // Reads up to `maxLength` bytes, waiting for at least one. Answers the
    // count, 0 at the end of the stream, -1 on an error or when not open.
    long read(std::uint8_t* buffer, std::size_t maxLength);
    // Bytes can be read now without waiting (or the end has come).
    bool hasBytesAvailable() const;

private:
    friend class Stream;
    using Stream::Stream;
};

}  // namespace platform::net
