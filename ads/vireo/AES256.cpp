#include "ads/vireo/AES256.h"

#include <algorithm>
#include <array>
#include <vector>

#include "platform/crypto/Cryptor.h"

namespace vireo {

namespace crypto = platform::crypto;

namespace {

bool Run(crypto::Operation operation, platform::Data& data, std::string_view keyText) {
    // One byte more than the key, zero-filled: texts shorter than 32 bytes are
    // padded with zeros, longer ones cut.
    std::array<std::uint8_t, crypto::kAESKeySize256 + 1> key{};
    std::copy_n(keyText.begin(), std::min(keyText.size(), crypto::kAESKeySize256), key.begin());
    // Padding can add a whole block: the output needs the input plus one
    // block (twice the input is too small for inputs under 8 bytes).
    std::vector<std::uint8_t> out(data.length() + crypto::kAESBlockSize);
    std::size_t moved = 0;
    const auto status = crypto::Cryptor::crypt(operation, crypto::kOptionPKCS7Padding, key.data(),
                                               crypto::kAESKeySize256, nullptr, data.bytes(), data.length(),
                                               out.data(), out.size(), &moved);
    if (status != crypto::Status::Success) return false;
    data = platform::Data(out.data(), moved);
    return true;
}

}  // namespace

bool AES256::encryptWithKey(platform::Data& data, std::string_view key) {
    return Run(crypto::Operation::Encrypt, data, key);
}

bool AES256::decryptWithKey(platform::Data& data, std::string_view key) {
    return Run(crypto::Operation::Decrypt, data, key);
}

}  // namespace vireo
