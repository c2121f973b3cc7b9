#pragma once
// The e-mail request's cipher: AES-128 (the key's first 16 bytes) in CBC mode
// with an all-zero initialisation vector. A message whose length is a whole
// number of blocks is enciphered without padding, any other with PKCS#7
// padding, so the receiver strips padding only where it is valid.

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Data.h"

namespace radio {

class StringEncryption {
public:
    // The text's UTF-8 bytes enciphered, Base64-encoded without line breaks
    // and percent-escaped for a query string; empty when enciphering fails.
    static std::string EncryptString(std::string_view text, std::string_view key);
    // The bytes enciphered with the padding rule above; nothing on failure.
    static std::optional<platform::Data> encrypt(const platform::Data& bytes, std::string_view key);
};

}  // namespace radio
