#pragma once
// HMAC-SHA1 (RFC 2104, 64-byte block; a key longer than the block is first
// replaced by its SHA-1 digest).

#include <cstddef>

namespace social {

inline constexpr std::size_t kSHA1DigestLength = 20;

void hmac_sha1(const unsigned char* text, std::size_t textLength, const unsigned char* key,
               std::size_t keyLength, unsigned char digest[kSHA1DigestLength]);

}  // namespace social
