#pragma once
// The writing side of a stream pair.

#include <cstddef>
#include <cstdint>

#include "platform/net/Stream.h"

namespace platform::net {

class OutputStream : public Stream {
public:
    // Writes up to `length` bytes, waiting until some can go. Answers the
    // count written, or -1 on an error or when not open.
    long write(const std::uint8_t* buffer, std::size_t length);
    // A write can take bytes now without waiting.
    bool hasSpaceAvailable() const;

private:
    friend class Stream;
    using Stream::Stream;
};

}  // namespace platform::net
