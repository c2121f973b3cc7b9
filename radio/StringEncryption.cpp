/*
 * Enciphers and deciphers byte strings with AES-128 and wraps the result for use as text.
 * EncryptString() and DecryptString() go through encrypt() and decrypt(), which settle whose
 * padding option applies and leave the work to doCipher(). Calls that name no padding share
 * gPadding: encryption writes its choice there and decryption reads it, so their order matters.
 */
#include "radio/StringEncryption.h"

#include <atomic>

#include "platform/foundation/Text.h"
#include "radio/DataBase64.h"
#include "radio/StringUtil.h"

namespace radio {

namespace crypto = platform::crypto;

namespace {

std::atomic<crypto::Options> gPadding{crypto::kOptionPKCS7Padding};

}  // namespace

crypto::Options StringEncryption::paddingOption() { return gPadding.load(); }

void StringEncryption::setPaddingOption(crypto::Options option) { gPadding.store(option); }

std::optional<platform::Data> StringEncryption::doCipher(const platform::Data& bytes, std::string_view key,
                                                         crypto::Operation operation, crypto::Options* padding) {
    // A 32-byte message gets option 0 and a 20-byte one PKCS#7, which fills it to 32. The choice
    // is written back before the key is checked, so it changes even when the call then returns
    // nothing.
    if (operation == crypto::Operation::Encrypt && !(*padding & crypto::kOptionECBMode)) {
        *padding = bytes.length() % crypto::kAESBlockSize == 0 ? 0 : crypto::kOptionPKCS7Padding;
    }
    if (key.size() < crypto::kAESKeySize128) return std::nullopt;
    const platform::Data key128(key.data(), crypto::kAESKeySize128);
    return crypto::Cryptor::crypt(operation, *padding, key128, nullptr, bytes);
}

std::optional<platform::Data> StringEncryption::encrypt(const platform::Data& bytes, std::string_view key,
                                                        crypto::Options* padding) {
    if (padding) return doCipher(bytes, key, crypto::Operation::Encrypt, padding);
    crypto::Options shared = gPadding.load();
    auto result = doCipher(bytes, key, crypto::Operation::Encrypt, &shared);
    gPadding.store(shared);
    return result;
}

std::optional<platform::Data> StringEncryption::decrypt(const platform::Data& bytes, std::string_view key,
                                                        crypto::Options* padding) {
    // A local copy is enough, since doCipher() changes the option only when enciphering.
    crypto::Options shared = gPadding.load();
    return doCipher(bytes, key, crypto::Operation::Decrypt, padding ? padding : &shared);
}

std::string StringEncryption::EncryptString(std::string_view text, std::string_view key) {
    const auto cipher = encrypt(platform::Data(text.data(), text.size()), key);
    if (!cipher) return {};
    // Base64 may contain '+', '/' and '=', which have meanings of their own in a query string,
    // hence the escaping.
    return platform::PercentEscape(DataBase64::base64EncodingWithLineLength(*cipher, 0));
}

std::optional<std::string> StringEncryption::DecryptString(std::string_view cipher, std::string_view key) {
    const auto clear = decrypt(platform::Data(cipher.data(), cipher.size()), key);
    if (!clear) return std::nullopt;
    std::string text = clear->toString();
    // Deciphering can succeed and still yield bytes that are no text, for instance under another
    // key; those are turned down here.
    if (!IsUTF8(text)) return std::nullopt;
    return text;
}

}  // namespace radio
