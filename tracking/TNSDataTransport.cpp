/*
 * Keeps one read position over shared bytes: reads and skips move it only when the whole request
 * fits, while writes append at the end and leave it alone.
 */
#include "tracking/TNSDataTransport.h"

#include <cstring>

#include "platform/foundation/Log.h"

namespace tracking {

TNSDataTransport::TNSDataTransport(platform::Data input)
    : data_(std::make_shared<platform::Data>(std::move(input))), writable_(false) {}

// A null pointer gets a fresh empty buffer, so `data_` can be dereferenced everywhere else.
TNSDataTransport::TNSDataTransport(std::shared_ptr<platform::Data> data)
    : data_(data ? std::move(data) : std::make_shared<platform::Data>()), writable_(true) {}

std::uint32_t TNSDataTransport::readAll(std::uint8_t* buffer, std::uint32_t length) {
    if (length > remaining()) return 0;
    // With nothing to copy either pointer may be null, which memcpy does not allow even for 0
    // bytes.
    if (length > 0) std::memcpy(buffer, data_->bytes() + position_, length);
    position_ += length;
    return length;
}

bool TNSDataTransport::skipBytes(std::size_t length) {
    if (length > remaining()) return false;
    position_ += length;
    return true;
}

void TNSDataTransport::write(const std::uint8_t* buffer, std::uint32_t length) {
    if (!writable_) {
        // A caller's mistake, not bad input: say so and keep the data intact.
        platform::Log("You must initialize this object with mutable data if you intend to write to it.");
        return;
    }
    data_->append(buffer, length);
}

}  // namespace tracking
