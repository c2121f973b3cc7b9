#pragma once
// The store file's cipher, in place on the bytes: AES-256-CBC with an
// all-zero IV and PKCS#7 padding. The key is the key text's UTF-8 bytes in a
// zero-filled 32-byte buffer (shorter texts padded with zeros, longer ones
// cut). Each call answers whether the cipher succeeded; on failure the bytes
// are left as they were.

#include <string_view>

#include "platform/foundation/Data.h"

namespace vireo {

class AES256 {
public:
    [[nodiscard]] static bool encryptWithKey(platform::Data& data, std::string_view key);
    [[nodiscard]] static bool decryptWithKey(platform::Data& data, std::string_view key);
};

}  // namespace vireo
