#include "social/oauth/OAHmacSha1.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>

namespace social {

void hmac_sha1(const unsigned char* text, std::size_t textLength, const unsigned char* key,
               std::size_t keyLength, unsigned char digest[kSHA1DigestLength]) {
    // An empty key or text may come with a null pointer; the library wants a
    // real one either way.
    static const unsigned char kEmpty = 0;
    unsigned int length = 0;
    if (!HMAC(EVP_sha1(), keyLength ? key : &kEmpty, static_cast<int>(keyLength), textLength ? text : &kEmpty,
              textLength, digest, &length)) {
        std::memset(digest, 0, kSHA1DigestLength);
    }
}

}  // namespace social
