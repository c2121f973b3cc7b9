/*
 * Both directions pass through a 24-bit group: the encoder packs three bytes into it and takes out
 * four 6-bit values, and the decoder shifts four values in and takes out three bytes. ValueOf is
 * the inverse of kAlphabet, so the two must change together. Nothing is kept between calls.
 */
#include "radio/DataBase64.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace radio {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int ValueOf(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string DataBase64::base64EncodingWithLineLength(const platform::Data& data, unsigned lineLength) {
    const std::uint8_t* bytes = data.bytes();
    const std::size_t length = data.length();
    std::string out;
    out.reserve((length + 2) / 3 * 4 + (lineLength ? (length / 3 * 4) / lineLength + 1 : 0));
    unsigned sinceBreak = 0;
    for (std::size_t i = 0; i < length; i += 3) {
        const std::size_t rest = length - i;
        std::uint32_t n = std::uint32_t(bytes[i]) << 16;
        // Missing bytes stay zero bits, so one byte 0x4D gives "TQ==".
        if (rest > 1) n |= std::uint32_t(bytes[i + 1]) << 8;
        if (rest > 2) n |= bytes[i + 2];
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out.push_back(rest > 1 ? kAlphabet[(n >> 6) & 63] : '=');
        out.push_back(rest > 2 ? kAlphabet[n & 63] : '=');
        sinceBreak += 4;
        // The test runs after the last group too: 57 bytes at length 76 end with a line break.
        if (lineLength != 0 && sinceBreak >= lineLength) {
            out.push_back('\n');
            sinceBreak = 0;
        }
    }
    return out;
}

platform::Data DataBase64::dataWithBase64EncodedString(std::string_view text) {
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t group = 0;
    int count = 0;
    for (const char c : text) {
        if (c == '=') break;
        const int value = ValueOf(c);
        // Skipping leaves group and count alone, so a group may span a line break.
        if (value < 0) continue;
        group = (group << 6) | std::uint32_t(value);
        if (++count == 4) {
            out.push_back(std::uint8_t(group >> 16));
            out.push_back(std::uint8_t(group >> 8));
            out.push_back(std::uint8_t(group));
            group = 0;
            count = 0;
        }
    }
    if (count == 2) {
        out.push_back(std::uint8_t(group >> 4));
    } else if (count == 3) {
        // Three characters hold 18 bits, the low two being padding: "TWE=" gives 79236, whose
        // shifts by 10 and 2 leave 77 and 97.
        out.push_back(std::uint8_t(group >> 10));
        out.push_back(std::uint8_t(group >> 2));
    }
    return platform::Data(std::move(out));
}

}  // namespace radio
