/*
 * Offers stateless digest functions whose results are fixed-size arrays, so the type tells the
 * length. The pointer-and-length forms do the work, and the overloads for text and Data forward to
 * them. The hexadecimal forms digest first, then spell the array through hex().
 */
#pragma once
// Message digests: MD5 (RFC 1321), SHA-1 (FIPS 180-1) and HMAC-SHA1 (RFC 2104).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/foundation/Data.h"

namespace platform::crypto {

class Digest {
public:
    using MD5Bytes = std::array<std::uint8_t, 16>;
    using SHA1Bytes = std::array<std::uint8_t, 20>;

    static MD5Bytes md5(const void* bytes, std::size_t length);
    static MD5Bytes md5(const Data& data) { return md5(data.bytes(), data.length()); }
    static MD5Bytes md5(std::string_view text) { return md5(text.data(), text.size()); }
    // 32 lower-case hexadecimal digits, two per digest byte in digest order.
    static std::string md5Hex(std::string_view text);
    static std::string md5Hex(const Data& data);

    // A length of zero digests the empty message, and `bytes` is then not read.
    static SHA1Bytes sha1(const void* bytes, std::size_t length);
    static SHA1Bytes sha1(std::string_view text) { return sha1(text.data(), text.size()); }
    static std::string sha1Hex(std::string_view text);

    static SHA1Bytes hmacSHA1(const void* key, std::size_t keyLength, const void* message,
                              std::size_t messageLength);
    static SHA1Bytes hmacSHA1(std::string_view key, std::string_view message) {
        return hmacSHA1(key.data(), key.size(), message.data(), message.size());
    }

    // Lower-case hexadecimal digits of any bytes.
    static std::string hex(const void* bytes, std::size_t length);
    // N comes from the array type, so an MD5 result gives 32 digits and a SHA-1 result 40.
    template <std::size_t N>
    static std::string hex(const std::array<std::uint8_t, N>& bytes) {
        return hex(bytes.data(), N);
    }
};

}  // namespace platform::crypto
