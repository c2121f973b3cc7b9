/*
 * Holds bytes in an owned vector, copied in from raw pointers or text, and cuts lengths that run
 * past the end to what exists.
 */
#include "platform/foundation/Data.h"

#include <algorithm>
#include <cstring>

namespace platform {

Data::Data(const void* bytes, std::size_t length) {
    if (bytes && length > 0) {
        const auto* p = static_cast<const std::uint8_t*>(bytes);
        bytes_.assign(p, p + length);
    }
}

Data Data::fromString(std::string_view text) { return Data(text.data(), text.size()); }

void Data::append(const void* bytes, std::size_t length) {
    if (!bytes || length == 0) return;
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    bytes_.insert(bytes_.end(), p, p + length);
}

void Data::removePrefix(std::size_t length) {
    // Asking for more than is held empties the buffer: 10 from a buffer of 4 removes 4.
    length = std::min(length, bytes_.size());
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(length));
}

Data Data::subdata(std::size_t offset, std::size_t length) const {
    // Clamped to the bytes that exist: a range past the end gives what is there.
    if (offset >= bytes_.size()) return Data();
    // Subtracting the offset cannot overflow, as adding the length to it could. Of 10 bytes,
    // offset 8 with length 5 gives 2.
    length = std::min(length, bytes_.size() - offset);
    return Data(bytes_.data() + offset, length);
}

std::string Data::hexString() const {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes_.size() * 2);
    for (std::uint8_t b : bytes_) {
        // High half first: 0x2f gives '2', then 'f'.
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0f]);
    }
    return out;
}

}  // namespace platform
