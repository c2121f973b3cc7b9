// The utilities' text codecs: MD5, URL and HTML escaping, trimming, number
// tests, parameter lists and colour text.

#include <algorithm>
#include <cmath>

#include "ads/broker/AdBrokerUtilities.h"
#include "platform/crypto/Digest.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"

namespace broker {

namespace {

// Gives 0 to 15 for a hex digit of either case ('b' is 1 + 10 = 11) and -1 for anything else,
// which urlDecode uses to tell a real escape from a stray "%".
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Whether `bytes` is well-formed UTF-8 (no overlong forms, surrogates or
// values past U+10FFFF).
bool IsUTF8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        std::size_t length = 0;
        char32_t value = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            value = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            value = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            value = c & 0x07;
        } else {
            // What is left is a continuation byte with no lead, C0 or C1, which could start only
            // overlong forms, or F5 and up, which would pass U+10FFFF.
            return false;
        }
        // A sequence cut off by the end of the text fails here, before the loop could read past
        // it.
        if (i + length > bytes.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC starts at 2, becomes 0x82, then
            // 0x20AC.
            value = (value << 6) | (next & 0x3F);
        }
        // Two-byte forms need no check here, since a lead of C2 or more already gives at least
        // 0x80.
        if ((length == 3 && (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF))) ||
            (length == 4 && (value < 0x10000 || value > 0x10FFFF)))
            return false;
        i += length;
    }
    return true;
}

}  // namespace

std::string AdBrokerUtilities::md5HashString(std::string_view text) { return platform::crypto::Digest::md5Hex(text); }

std::string AdBrokerUtilities::urlEncode(std::string_view text) {
    // What may stand in a URL, less the delimiters ";/?:@&=+$," and less "%"
    // and "#", which would otherwise come back as an escape or cut the value.
    static constexpr std::string_view kAllowed =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~!*'()[]";
    // A "+" in the text is not in kAllowed and has become "%2B" by now, so a "+" in the result
    // always means a space: "a b+c" gives "a+b%2Bc".
    return platform::ReplaceAll(platform::PercentEscape(text, kAllowed), "%20", "+");
}

std::string AdBrokerUtilities::urlDecode(std::string_view text) {
    // Done before the escapes are decoded, so that a "+" coming from "%2B" is not taken for a
    // space.
    const std::string spaced = platform::ReplaceAll(text, "+", "%20");
    std::string out;
    out.reserve(spaced.size());
    std::size_t i = 0;
    while (i < spaced.size()) {
        if (spaced[i] != '%') {
            out.push_back(spaced[i++]);
            continue;
        }
        // A run of escapes decodes together (one character may take several);
        // a run that is not UTF-8 is kept as it was written.
        const std::size_t start = i;
        std::string bytes;
        // Both digits must be present, so a "%4" at the end of the text is not an escape and its
        // "%" is copied as it is.
        while (i + 2 < spaced.size() && spaced[i] == '%' && HexValue(spaced[i + 1]) >= 0 &&
               HexValue(spaced[i + 2]) >= 0) {
            bytes.push_back(static_cast<char>(HexValue(spaced[i + 1]) * 16 + HexValue(spaced[i + 2])));
            i += 3;
        }
        if (i == start) {  // a "%" that starts no escape
            out.push_back(spaced[i++]);
            continue;
        }
        // The run is judged as a whole: "%C3%A9" becomes one character, but in "%41%FF" the bad
        // byte keeps the good one escaped too. In "%41x%FF" the "x" parts the runs, giving
        // "Ax%FF".
        if (IsUTF8(bytes)) out += bytes;
        else out.append(spaced, start, i - start);
    }
    return out;
}

std::string AdBrokerUtilities::htmlEncode(std::string_view text) {
    std::string out(text);
    // The ampersand goes first; later it would escape the entities made below, turning "<" into
    // "&amp;lt;".
    out = platform::ReplaceAll(out, "&", "&amp;");
    out = platform::ReplaceAll(out, "'", "&apos;");
    out = platform::ReplaceAll(out, "\"", "&quot;");
    out = platform::ReplaceAll(out, ">", "&gt;");
    out = platform::ReplaceAll(out, "<", "&lt;");
    return out;
}

std::string AdBrokerUtilities::htmlDecode(std::string_view text) {
    std::string out(text);
    out = platform::ReplaceAll(out, "&apos;", "'");
    out = platform::ReplaceAll(out, "&quot;", "\"");
    out = platform::ReplaceAll(out, "&gt;", ">");
    out = platform::ReplaceAll(out, "&lt;", "<");
    // The ampersand goes last, so that "&amp;lt;" decodes one level, to "&lt;", and not on to "<".
    out = platform::ReplaceAll(out, "&amp;", "&");
    return out;
}

std::string AdBrokerUtilities::trimWhitespace(std::string_view text) { return platform::Trim(text); }

// Skips white space, one sign and leading zeros, then lets the next character decide: " -007" and
// "yes" are true, while "000", "no", "0.5" and empty text are false.
bool AdBrokerUtilities::boolValue(std::string_view text) {
    std::size_t i = 0;
    // Every white-space character the platform skips: form feed and
    // vertical tab as well as space, tab and the line ends.
    const auto white = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (i < text.size() && white(text[i])) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    while (i < text.size() && text[i] == '0') ++i;
    if (i >= text.size()) return false;
    const char c = text[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

bool AdBrokerUtilities::isNumeric(std::string_view text) {
    const std::string trimmed = trimWhitespace(text);
    std::size_t i = 0;
    const std::size_t n = trimmed.size();
    // Moves past a run of digits and returns how many there were, so the callers can refuse an
    // empty run.
    auto digits = [&] {
        const std::size_t from = i;
        while (i < n && trimmed[i] >= '0' && trimmed[i] <= '9') ++i;
        return i - from;
    };
    if (i < n && (trimmed[i] == '+' || trimmed[i] == '-')) ++i;
    std::size_t mantissa = digits();
    if (i < n && trimmed[i] == '.') {
        ++i;
        mantissa += digits();
    }
    // One digit on either side of the point is enough: "5." and ".5" pass, "." and "+" do not.
    if (mantissa == 0) return false;
    if (i < n && (trimmed[i] == 'e' || trimmed[i] == 'E')) {
        ++i;
        if (i < n && (trimmed[i] == '+' || trimmed[i] == '-')) ++i;
        if (digits() == 0) return false;
    }
    // Anything left over makes the text not a number, as in "12px" or "1 2".
    return i == n;
}

std::map<std::string, std::string> AdBrokerUtilities::parseURLParameters(std::string_view text) {
    std::map<std::string, std::string> out;
    for (const auto& piece : platform::Split(text, "&")) {
        const auto parts = platform::Split(piece, "=");
        // Decoding comes after the splitting, so an escaped "&" or "=" may stand inside a name or
        // value. A piece without exactly one "=" is dropped, and a repeated name keeps its last
        // value: "a=1&b&a=4" gives just a = 4.
        if (parts.size() == 2) out[urlDecode(parts[0])] = urlDecode(parts[1]);
    }
    return out;
}

std::map<std::string, std::pair<std::string, std::string>> AdBrokerUtilities::parseTargetingParameters(
    std::string_view text) {
    std::map<std::string, std::pair<std::string, std::string>> out;
    for (const auto& piece : platform::Split(text, "&")) {
        const auto parts = platform::Split(piece, ";");
        // Each piece is a name and two values parted by ";", so "k;1;2" gives k = {1, 2}; a piece
        // with any other number of parts is dropped.
        if (parts.size() == 3) out[urlDecode(parts[0])] = {urlDecode(parts[1]), urlDecode(parts[2])};
    }
    return out;
}

std::optional<std::string> AdBrokerUtilities::hexStringFromColor(const platform::ui::Color& color) {
    // Expects red, green, blue and a fourth component, which is left out of the text.
    if (color.numberOfComponents() != 4) return std::nullopt;
    auto byte = [](double component) {
        if (!(component >= 0)) component = 0;  // NaN too
        component = std::min(component, 1.0);
        // The cast cuts and does not round: 0.5 * 255 = 127.5 becomes 7F, so (1, 0.5, 0) gives
        // "FF7F00". The limits above keep each part to two digits.
        return static_cast<unsigned>(component * 255);
    };
    return platform::StringWithFormat("%02X%02X%02X", byte(color.red), byte(color.green), byte(color.blue));
}

}  // namespace broker
