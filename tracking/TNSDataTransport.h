#pragma once
// The memory transport every wire record is written to and read from: bytes
// to read with a read position, and, when made over mutable data, the same
// bytes that writes append to.
//
// Reads never block and never throw: a read that asks for more bytes than
// remain copies nothing, consumes nothing and answers 0, so the protocol above
// can tell the end of the data from a value. One transport serves one
// encoding or one decoding, on one thread.

#include <cstddef>
#include <cstdint>
#include <memory>

#include <thrift/transport/TVirtualTransport.h>

#include "platform/foundation/Data.h"

namespace tracking {

class TNSDataTransport
    : public apache::thrift::transport::TVirtualTransport<TNSDataTransport> {
public:
    // Reading only: writes are refused with a log line.
    explicit TNSDataTransport(platform::Data input);
    // Reading and writing the same bytes: writes append to `data`, and what
    // they append becomes readable too.
    explicit TNSDataTransport(std::shared_ptr<platform::Data> data);

    // `length` bytes at the read position into `buffer`, or 0 (nothing copied,
    // the position unchanged) when fewer remain.
    std::uint32_t readAll(std::uint8_t* buffer, std::uint32_t length);
    std::uint32_t read(std::uint8_t* buffer, std::uint32_t length) { return readAll(buffer, length); }
    // Appends `length` bytes of `buffer` to the data.
    void write(const std::uint8_t* buffer, std::uint32_t length);
    void flush() override {}

    bool isOpen() const override { return true; }
    std::size_t position() const { return position_; }
    std::size_t remaining() const { return data_->length() - position_; }
    // Advances over up to `length` bytes without copying them; answers false
    // (consuming nothing) when fewer remain.
    bool skipBytes(std::size_t length);
    const platform::Data& data() const { return *data_; }

private:
    std::shared_ptr<platform::Data> data_;
    bool writable_;
    std::size_t position_ = 0;
};

}  // namespace tracking
