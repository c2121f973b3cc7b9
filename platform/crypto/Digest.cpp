/*
 * Computes MD5 through an init, update and final sequence on a local context, and SHA-1 and
 * HMAC-SHA1 through OpenSSL's one-shot calls. Each fills a fixed-size array returned by value,
 * which the hexadecimal forms pass on to hex(). The calls share no changing state.
 */
#include "platform/crypto/Digest.h"

#include <md5.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace platform::crypto {

Digest::MD5Bytes Digest::md5(const void* bytes, std::size_t length) {
    MD5_CTX context;
    MD5Init(&context);
    if (length > 0) MD5Update(&context, static_cast<const std::uint8_t*>(bytes), length);
    MD5Bytes digest{};
    MD5Final(digest.data(), &context);
    return digest;
}

std::string Digest::md5Hex(std::string_view text) { return hex(md5(text)); }
std::string Digest::md5Hex(const Data& data) { return hex(md5(data)); }

Digest::SHA1Bytes Digest::sha1(const void* bytes, std::size_t length) {
    SHA1Bytes digest{};
    unsigned int size = 0;
    static const unsigned char empty = 0;
    // Empty input may come with a null pointer, as from a default string_view, so the address of a
    // static byte is passed instead; with length 0 it is not read.
    EVP_Digest(length ? bytes : &empty, length, digest.data(), &size, EVP_sha1(), nullptr);
    return digest;
}

std::string Digest::sha1Hex(std::string_view text) { return hex(sha1(text)); }

Digest::SHA1Bytes Digest::hmacSHA1(const void* key, std::size_t keyLength, const void* message,
                                   std::size_t messageLength) {
    SHA1Bytes digest{};
    unsigned int size = 0;
    static const unsigned char empty = 0;
    HMAC(EVP_sha1(), keyLength ? key : &empty, static_cast<int>(keyLength),
         static_cast<const unsigned char*>(messageLength ? message : &empty), messageLength,
         digest.data(), &size);
    return digest;
}

std::string Digest::hex(const void* bytes, std::size_t length) {
    static const char digits[] = "0123456789abcdef";
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    std::string out;
    out.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        // The high half goes first and zeros are kept: 0x0b gives "0b".
        out.push_back(digits[p[i] >> 4]);
        out.push_back(digits[p[i] & 0x0f]);
    }
    return out;
}

}  // namespace platform::crypto
