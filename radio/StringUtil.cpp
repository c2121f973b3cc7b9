#include "radio/StringUtil.h"

#include <sys/types.h>
#include <md5.h>

#include <cstdio>

namespace radio {

std::string md5sum(std::string_view text) {
    MD5_CTX ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    unsigned char digest[MD5_DIGEST_LENGTH];
    MD5Final(digest, &ctx);
    std::string hex;
    hex.reserve(2 * MD5_DIGEST_LENGTH);
    static constexpr char kDigits[] = "0123456789abcdef";
    for (unsigned char b : digest) {
        hex.push_back(kDigits[b >> 4]);
        hex.push_back(kDigits[b & 0xF]);
    }
    return hex;
}

}  // namespace radio
