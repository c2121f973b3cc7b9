/*
 * Converts and inspects byte strings: percent and Base64 coding, splitting and joining, lenient
 * number parsing, and UTF-8 writing and checking. Characters are classed by fixed ASCII ranges,
 * not by the C library's locale-dependent calls, so bytes of other scripts pass through trimming
 * and case changes untouched. The integer and floating parsers share the step that skips white
 * space and a sign; the floating one then hands the bare number to NearestDouble. The UTF-8 checks
 * rest on UTF8Prefix, which judges one sequence, and their loops advance by the length it leads
 * to.
 */
#include "platform/foundation/Text.h"

#include <locale.h>
#include <stdlib.h>

#include <array>
#include <charconv>
#include <limits>
#include <utility>

#include "platform/foundation/MainThreadCheck.h"

namespace platform {

namespace {

constexpr char kHexUpper[] = "0123456789ABCDEF";

// Answers -1 for a character that is no hex digit, so callers must test the sign before shifting
// the value into a byte.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of kBase64Alphabet: the two must change together. Padding '=' also answers -1, which
// the decoder relies on.
int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Skips leading white space and an optional sign; answers the position of the
// first character after them and whether the sign was '-'.
std::size_t skipSpaceAndSign(std::string_view text, bool& negative) {
    std::size_t i = 0;
    while (i < text.size() && isAsciiSpace(text[i])) ++i;
    negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    return i;
}

}  // namespace

// `allowed` is a plain list of bytes to keep, with no ranges. A '%' in the text is itself escaped
// unless listed, and a multi-byte character is escaped byte by byte.
std::string PercentEscape(std::string_view text, std::string_view allowed) {
    std::array<bool, 256> keep{};
    for (char c : allowed) keep[static_cast<unsigned char>(c)] = true;
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // The unsigned value is needed as an index: a plain char may be negative for bytes from
        // 0x80 up. For '/', 0x2F, the two halves index '2' and 'F', giving "%2F".
        auto byte = static_cast<unsigned char>(c);
        if (keep[byte]) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHexUpper[byte >> 4]);
            out.push_back(kHexUpper[byte & 0x0F]);
        }
    }
    return out;
}

std::string PercentUnescape(std::string_view text, bool plusAsSpace) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Both digits must lie inside the text. A cut or malformed escape such as "%4" or "%zz" is
        // not an error: its '%' is kept as it stands and reading goes on with the next character.
        if (c == '%' && i + 2 < text.size()) {
            int hi = hexValue(text[i + 1]);
            int lo = hexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>((hi << 4) | lo));
                i += 2;
                // Skips the plus handling below, so an escaped plus ("%2B") stays '+' even when
                // plusAsSpace is set.
                continue;
            }
        }
        out.push_back(plusAsSpace && c == '+' ? ' ' : c);
    }
    return out;
}

std::string Base64Encode(std::string_view bytes) {
    std::string out;
    // Rounds up to whole groups of three bytes, four characters each: 4 bytes give (4 + 2) / 3 * 4
    // = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes make one 24-bit number, cut into four 6-bit indexes from the top: "Man"
        // becomes "TWFu".
        std::uint32_t n = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        out.push_back(kBase64Alphabet[(n >> 18) & 63]);
        out.push_back(kBase64Alphabet[(n >> 12) & 63]);
        out.push_back(kBase64Alphabet[(n >> 6) & 63]);
        out.push_back(kBase64Alphabet[n & 63]);
    }
    std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        // One byte fills 8 of the 12 bits that two characters carry; the other four are zero. "M"
        // (77) gives indexes 19 and 16, so "TQ==".
        std::uint32_t n = at(i) << 16;
        out.push_back(kBase64Alphabet[(n >> 18) & 63]);
        out.push_back(kBase64Alphabet[(n >> 12) & 63]);
        out.append("==");
    } else if (rest == 2) {
        // Two bytes fill 16 of the 18 bits of three characters, the last two being zero: "Ma"
        // gives "TWE=".
        std::uint32_t n = (at(i) << 16) | (at(i + 1) << 8);
        out.push_back(kBase64Alphabet[(n >> 18) & 63]);
        out.push_back(kBase64Alphabet[(n >> 12) & 63]);
        out.push_back(kBase64Alphabet[(n >> 6) & 63]);
        out.push_back('=');
    }
    return out;
}

std::string Base64Encode(const Data& data) {
    return Base64Encode(std::string_view(reinterpret_cast<const char*>(data.bytes()), data.length()));
}

std::optional<Data> Base64Decode(std::string_view text) {
    // Collect the significant characters first: white space may appear anywhere
    // (line-wrapped input), padding only at the very end.
    std::string chars;
    chars.reserve(text.size());
    for (char c : text) {
        if (isAsciiSpace(c)) continue;
        chars.push_back(c);
    }
    // Unpadded input is refused here, while empty or all-white input passes and decodes to no
    // bytes.
    if (chars.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    while (padding < chars.size() && padding < 2 && chars[chars.size() - 1 - padding] == '=') ++padding;
    std::vector<std::uint8_t> out;
    out.reserve(chars.size() / 4 * 3);
    std::size_t significant = chars.size() - padding;
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < significant; ++i) {
        int v = base64Value(chars[i]);
        if (v < 0) return std::nullopt;  // includes '=' in the middle
        // Old bits shift out of the top of the unsigned accumulator harmlessly, since only the
        // lowest `bits` bits are still unread.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        // At most one byte is ready after each character. Bits left over at the end are dropped
        // unchecked: "QQ==" and "QR==" both decode to "A".
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
        }
    }
    // A quantum with padding must still carry at least one whole byte.
    if (padding > 0 && significant % 4 < 2) return std::nullopt;
    return Data(std::move(out));
}

bool VersionHasPrefix(std::string_view version, std::string_view prefix) {
    if (prefix.empty()) return true;
    if (version.substr(0, prefix.size()) != prefix) return false;
    // Compare whole components: "10.0" does not have the prefix "1", nor "4.01" the prefix "4.0".
    if (version.size() == prefix.size() || prefix.back() == '.') return true;
    // The index is in range: the version starts with the prefix and, past the size test above, is
    // longer than it.
    return version[prefix.size()] == '.';
}

// Text that is all white space ends with b equal to e and gives an empty string.
std::string Trim(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && isAsciiSpace(text[b])) ++b;
    while (e > b && isAsciiSpace(text[e - 1])) --e;
    return std::string(text.substr(b, e - b));
}

// Empty parts are kept, so n separators give n + 1 parts: "a,,b" gives "a", "" and "b", and an
// empty text gives one empty part. Join with the same separator restores the text.
std::vector<std::string> Split(std::string_view text, std::string_view separator) {
    std::vector<std::string> parts;
    // An empty separator would be found at `start` each time without moving it, and the loop would
    // never end.
    if (separator.empty()) {
        parts.emplace_back(text);
        return parts;
    }
    std::size_t start = 0;
    while (true) {
        std::size_t pos = text.find(separator, start);
        if (pos == std::string_view::npos) {
            parts.emplace_back(text.substr(start));
            return parts;
        }
        parts.emplace_back(text.substr(start, pos - start));
        start = pos + separator.size();
    }
}

std::string Join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out.append(separator);
        out.append(parts[i]);
    }
    return out;
}

std::string ToLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lowerAscii(c);
    return out;
}

std::string ToUpper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = upperAscii(c);
    return out;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    }
    return true;
}

// Matches are taken left to right without overlap, and inserted text is not searched again:
// replacing "aa" by "b" in "aaa" gives "ba".
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
    if (from.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    while (true) {
        std::size_t pos = text.find(from, start);
        if (pos == std::string_view::npos) break;
        out.append(text.substr(start, pos - start));
        out.append(to);
        start = pos + from.size();
    }
    out.append(text.substr(start));
    return out;
}

// Stops at the first character that is not a digit; text without leading digits gives 0.
std::int64_t ParseLeadingInt(std::string_view text) {
    bool negative = false;
    std::size_t i = skipSpaceAndSign(text, negative);
    // Accumulate as a negative number so that INT64_MIN fits; clamp on overflow.
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    bool overflow = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        int digit = text[i] - '0';
        if (!overflow) {
            // Tests before multiplying, as signed overflow is undefined. The division rounds
            // toward zero, which makes the bound exact: from -922337203685477580, a digit 8 still
            // fits and lands on INT64_MIN, while a 9 overflows.
            if (value < (kMin + digit) / 10) {
                overflow = true;
            } else {
                value = value * 10 - digit;
            }
        }
    }
    if (overflow) return negative ? kMin : kMax;
    if (negative) return value;
    // The magnitude of INT64_MIN has no positive counterpart, so negating it would overflow; it
    // clamps to INT64_MAX.
    return value == kMin ? kMax : -value;
}

// Clamps a second time, to int, where a bare cast would change the value of a large number.
int ParseLeadingIntValue(std::string_view text) {
    const std::int64_t value = ParseLeadingInt(text);
    if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

// Finds the longest leading number by hand, then converts just that part: "  -1.5e3x" passes
// "1.5e3" on and gives -1500. Digits may be missing on one side of the point, as in ".5" or "5.".
double ParseLeadingDouble(std::string_view text) {
    bool negative = false;
    std::size_t start = skipSpaceAndSign(text, negative);
    std::size_t i = start;
    std::size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return 0;
    // An exponent counts only when it has digits ("1e" is 1).
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        // Looks ahead with j and leaves i before the 'e' until a digit is seen, so "2e+" converts
        // only "2".
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        std::size_t expDigits = j;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
        if (j > expDigits) i = j;
    }
    const double value = NearestDouble(text.substr(start, i - start));
    return negative ? -value : value;
}

// The whole text must be a number: leading white space, a '+' or trailing characters make it fail
// with 0 and `ok` false. A number merely out of range still counts as ok, so "1e999" gives
// infinity with `ok` true.
double NearestDouble(std::string_view decimal, bool* ok) {
    if (ok) *ok = true;
    double value = 0;
    // from_chars is locale-independent (a decimal comma locale must not change parsing).
    const auto result = std::from_chars(decimal.data(), decimal.data() + decimal.size(), value);
    if (result.ec == std::errc() && result.ptr == decimal.data() + decimal.size()) return value;
    if (result.ec != std::errc::result_out_of_range || result.ptr != decimal.data() + decimal.size()) {
        if (ok) *ok = false;
        return 0;
    }
    // Beyond the range, from_chars says no more, and how the text is written
    // (an exponent's sign, leading or trailing zeros) does not say which way:
    // the C library's conversion, in the C locale, answers the correctly
    // rounded value, infinity above the range and 0 or a tiny double below.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    // strtod_l reads up to a terminating zero, which a string_view need not have.
    const std::string text(decimal);
    return strtod_l(text.c_str(), nullptr, cLocale);
}

void AppendUTF8(std::string& out, char32_t cp) {
    // Values that UTF-8 cannot carry become U+FFFD, so something is appended for every input.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // The lead byte takes the top bits and each later byte six more: U+20AC becomes E2 82 AC.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

namespace {

// How many bytes of `text` (at most 4) form the start of a well-formed
// sequence, and whether they complete it. The second byte's range depends on
// the first (no overlong forms, surrogates or code points past U+10FFFF).
std::pair<std::size_t, bool> UTF8Prefix(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // Reads the first byte unchecked, so callers must pass a non-empty text.
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {1, true};
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // Narrows only the second byte: E0 9F would spell a value below U+0800, which two bytes
        // already hold, and ED A0 would begin the surrogates at U+D800.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // F0 8F would spell a value below U+10000, and F4 90 would begin at U+110000.
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        // Length 0 marks a byte that can begin no sequence: a continuation byte, C0, C1, or F5 and
        // above.
        return {0, false};
    }
    std::size_t i = 1;
    for (; i < length && i < text.size(); ++i) {
        const unsigned char c = byte(i);
        // Answers the good bytes before the bad one, which is left to be judged as a possible
        // start of its own.
        if (c < low || c > high) return {i, false};
        low = 0x80;
        high = 0xBF;
    }
    // Text that ends early also arrives here: E2 82 alone gives length 2, not complete.
    return {i, i == length};
}

}  // namespace

// 0 means empty, malformed or cut short; a caller that steps by this length must stop on it.
std::size_t UTF8SequenceLength(std::string_view text) {
    if (text.empty()) return 0;
    const auto [length, complete] = UTF8Prefix(text);
    return complete ? length : 0;
}

bool IsValidUTF8(std::string_view text) {
    // A long text is a server's page or a file: checked where it is read,
    // never in a main-loop task.
    if (text.size() > kLongCheckedText) AssertOffMainLoop("checking a long text");
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = UTF8SequenceLength(text.substr(i));
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string UTF8WithReplacement(std::string_view text) {
    // This check also applies the long-text rule of IsValidUTF8, so long texts must be converted
    // off the main loop too.
    if (IsValidUTF8(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    for (std::size_t i = 0; i < text.size();) {
        const auto [length, complete] = UTF8Prefix(text.substr(i));
        if (complete) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            out += "\xEF\xBF\xBD";
            // One replacement stands for a whole broken start: E2 82 41 gives U+FFFD and then "A".
            // A byte that starts nothing reports length 0 and must still be stepped over, or the
            // loop would not end.
            i += length == 0 ? 1 : length;
        }
    }
    return out;
}

}  // namespace platform
