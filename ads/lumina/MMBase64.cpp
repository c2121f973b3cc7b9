/*
 * Decodes Base64 by gathering six-bit values in an integer and writing three bytes for every four
 * characters; encoding is passed to the platform. The decoder looks characters up in a reverse
 * table built from the alphabet on first use.
 */
#include "ads/lumina/MMBase64.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <vector>

#include "platform/foundation/Text.h"

namespace lumina {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::int8_t kInvalid = -1;

const std::array<std::int8_t, 256>& ReverseTable() {
    static const std::array<std::int8_t, 256> table = [] {
        std::array<std::int8_t, 256> t{};
        // Characters outside the alphabet keep this mark, which makes the decoder give up.
        t.fill(kInvalid);
        for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
            t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
        }
        return t;
    }();
    return table;
}

}  // namespace

std::optional<platform::Data> dataWithBase64EncodedString(std::string_view text) {
    if (text.empty()) return platform::Data();
    const auto& table = ReverseTable();
    std::vector<std::uint8_t> out;
    // Enough for the full groups plus a partial one, so the vector need not grow.
    out.reserve(text.size() / 4 * 3 + 3);
    std::uint32_t group = 0;
    int sextets = 0;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x80) return std::nullopt;  // not ASCII
        // Skipped characters do not count towards a group, so a line break may fall inside one.
        if (std::isspace(c) || c == '=') continue;
        const std::int8_t v = table[c];
        if (v == kInvalid) return std::nullopt;
        group = (group << 6) | static_cast<std::uint32_t>(v);
        if (++sextets == 4) {
            out.push_back(static_cast<std::uint8_t>(group >> 16));
            out.push_back(static_cast<std::uint8_t>(group >> 8));
            out.push_back(static_cast<std::uint8_t>(group));
            group = 0;
            sextets = 0;
        }
    }
    // Leftover low bits are dropped. "QQ" gives 1040, and 1040 >> 4 is 65, "A"; "QUI" gives 66824,
    // whose shifts by 10 and 2 yield "AB".
    switch (sextets) {
    case 0: break;
    case 1: return std::nullopt;  // six bits make no byte
    case 2: out.push_back(static_cast<std::uint8_t>(group >> 4)); break;
    case 3:
        out.push_back(static_cast<std::uint8_t>(group >> 10));
        out.push_back(static_cast<std::uint8_t>(group >> 2));
        break;
    }
    return platform::Data(std::move(out));
}

std::string base64Encoding(const platform::Data& data) { return platform::Base64Encode(data); }

}  // namespace lumina
