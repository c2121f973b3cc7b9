/*
 * Encodes bytes as Base64 in one piece through the platform library. The text is then copied into
 * the caller's buffer with line breaks added. The size estimate is checked once, before the copy
 * loop, so both must follow the same line rule.
 */
#include "social/oauth/OABase64.h"

#include <string>
#include <string_view>

#include "platform/foundation/Text.h"

namespace social {

namespace {
constexpr std::size_t kLineLength = 72;
}

std::size_t EstimateBas64EncodedDataSize(std::size_t inputLength) {
    // 54 bytes give 72 characters and an estimate of 74; 57 bytes give 76 characters and 74 + 4 =
    // 78.
    const std::size_t q = 4 * ((inputLength + 2) / 3);
    return (q / kLineLength) * (kLineLength + 2) + q % kLineLength;
}

bool Base64EncodeData(const void* input, std::size_t inputLength, char* output, std::size_t* outputLength) {
    if (!outputLength) return false;
    const std::size_t needed = EstimateBas64EncodedDataSize(inputLength);
    if (*outputLength < needed || (needed && !output)) return false;
    const std::string encoded = platform::Base64Encode(
        std::string_view(static_cast<const char*>(input), input ? inputLength : 0));
    std::size_t written = 0;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        output[written++] = encoded[i];
        if ((i + 1) % kLineLength == 0) {
            output[written++] = '\r';
            output[written++] = '\n';
        }
    }
    *outputLength = written;
    return true;
}

}  // namespace social
