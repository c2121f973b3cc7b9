/*
 * Signs text by taking its HMAC-SHA1 digest under the secret and turning the 20 bytes into Base64
 * text.
 */
#include "social/oauth/OAHMAC_SHA1SignatureProvider.h"

#include "social/oauth/OABase64.h"
#include "social/oauth/OAHmacSha1.h"

namespace social {

std::string OAHMAC_SHA1SignatureProvider::name() const { return "HMAC-SHA1"; }

std::string OAHMAC_SHA1SignatureProvider::signClearText(std::string_view text, std::string_view secret) const {
    unsigned char digest[kSHA1DigestLength];
    hmac_sha1(reinterpret_cast<const unsigned char*>(text.data()), text.size(),
              reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), digest);
    // 20 bytes need 28 characters: one line, no line break.
    char encoded[32];
    // Goes in as the buffer's size and comes back as the characters written, which the string
    // needs because no NUL is appended.
    std::size_t length = sizeof encoded;
    if (!Base64EncodeData(digest, sizeof digest, encoded, &length)) return {};
    return std::string(encoded, length);
}

}  // namespace social
