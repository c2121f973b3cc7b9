#pragma once
// The e-mail request's cipher: AES-128 (the key's first 16 bytes) in CBC mode
// with an all-zero initialisation vector. A message whose length is a whole
// number of blocks is enciphered without padding, any other with PKCS#7
// padding, so the receiver strips padding only where it is valid.
//
// The padding chosen by the last encryption is kept process-wide (it starts
// as PKCS#7 padding) and deciphering uses it as it stands: a cipher text
// deciphers to its message when it is the last one enciphered, or when the
// caller names the padding. An ECB-mode option put there by a caller is
// left alone by encryption. The option is a plain shared value.

#include <optional>
#include <string>
#include <string_view>

#include "platform/crypto/Cryptor.h"
#include "platform/foundation/Data.h"

namespace radio {

class StringEncryption {
public:
    // The text's UTF-8 bytes enciphered, Base64-encoded without line breaks
    // and percent-escaped for a query string; empty when enciphering fails.
    static std::string EncryptString(std::string_view text, std::string_view key);
    // The reverse of the cipher step: `cipher` holds enciphered bytes (not
    // their Base64 text); the message when they decipher under the current
    // padding option and read as UTF-8, else nothing.
    static std::optional<std::string> DecryptString(std::string_view cipher, std::string_view key);

    // The bytes enciphered or deciphered with `key`; `padding` is the option
    // to use and, for encryption, to update (the process-wide one when null).
    // Nothing when the key is shorter than 16 bytes or the cipher fails.
    static std::optional<platform::Data> encrypt(const platform::Data& bytes, std::string_view key,
                                                 platform::crypto::Options* padding = nullptr);
    static std::optional<platform::Data> decrypt(const platform::Data& bytes, std::string_view key,
                                                 platform::crypto::Options* padding = nullptr);
    static std::optional<platform::Data> doCipher(const platform::Data& bytes, std::string_view key,
                                                  platform::crypto::Operation operation,
                                                  platform::crypto::Options* padding);

    // The process-wide padding option.
    static platform::crypto::Options paddingOption();
    static void setPaddingOption(platform::crypto::Options option);
};

}  // namespace radio
