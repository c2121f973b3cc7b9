#pragma once
// Bytes: the platform's data object.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class Data {
public:
    Data() = default;
    Data(const void* bytes, std::size_t length);
    explicit Data(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    static Data fromString(std::string_view text);

    const std::uint8_t* bytes() const { return bytes_.data(); }
    std::uint8_t* mutableBytes() { return bytes_.data(); }
    std::size_t length() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }

    void append(const void* bytes, std::size_t length);
    void append(const Data& other) { append(other.bytes(), other.length()); }
    void append(std::string_view text) { append(text.data(), text.size()); }
    void resize(std::size_t length) { bytes_.resize(length); }
    void clear() { bytes_.clear(); }
    // Removes the first `length` bytes (consumed input of a stream buffer).
    void removePrefix(std::size_t length);
    Data subdata(std::size_t offset, std::size_t length) const;

    // The bytes as text, unchanged (no encoding check).
    std::string toString() const { return std::string(bytes_.begin(), bytes_.end()); }
    std::string hexString() const;  // lower-case hexadecimal digits

    const std::vector<std::uint8_t>& vector() const { return bytes_; }
    std::vector<std::uint8_t>& vector() { return bytes_; }

    bool operator==(const Data&) const = default;

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace platform
