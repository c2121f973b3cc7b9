#include "radio/StringEncryption.h"

#include "platform/crypto/Cryptor.h"
#include "platform/foundation/Text.h"

namespace radio {

std::optional<platform::Data> StringEncryption::encrypt(const platform::Data& bytes, std::string_view key) {
    namespace crypto = platform::crypto;
    if (key.size() < crypto::kAESKeySize128) return std::nullopt;
    const platform::Data key128(key.data(), crypto::kAESKeySize128);
    const crypto::Options options = bytes.length() % crypto::kAESBlockSize == 0 ? 0 : crypto::kOptionPKCS7Padding;
    return crypto::Cryptor::crypt(crypto::Operation::Encrypt, options, key128, nullptr, bytes);
}

std::string StringEncryption::EncryptString(std::string_view text, std::string_view key) {
    const auto cipher = encrypt(platform::Data(text.data(), text.size()), key);
    if (!cipher) return {};
    return platform::PercentEscape(platform::Base64Encode(*cipher));
}

}  // namespace radio
