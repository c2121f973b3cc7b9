/*
 * Pins the text helpers to tables of inputs and expected results: percent escaping, Base64, dotted
 * version prefixes, string utilities, lenient number parsing and UTF-8 repair. The table tests run
 * one loop over their rows, so a new case there is one more row. Escaping and Base64 are checked
 * in both directions, with literal rows fixing the exact encoded form and sweeps over byte values
 * or lengths checking the round trip. The helpers are called directly and the tests share no
 * fixture; the one that uses random bytes seeds the generator itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/foundation/Random.h"
#include "platform/foundation/Text.h"

namespace platform {
namespace {

// One row serves both directions: escaping input with allowed must give escaped, and unescaping
// escaped must give input again. A row therefore works only if its escaped text decodes to nothing
// else. "100%" under the URL set qualifies, because its final percent sign has no hex digits after
// it.
struct EscapeCase {
    std::string input;
    std::string allowed;
    std::string escaped;
};

TEST(PercentEscapeTest, EscapesEveryByteOutsideTheAllowedSet) {
    const std::string unreserved(charset::kUnreserved);
    const std::string url(charset::kURLAllowed);
    // The row with a NUL states its length, 3, because a string built from the bare literal would
    // stop at the zero byte. The URL set lets the percent sign through, so "100%" stays as it is
    // there, while the unreserved set gives "100%25". With an empty set even letters are escaped:
    // 'a' is byte 0x61 and gives "%61".
    const std::vector<EscapeCase> cases = {
        {"abcXYZ019", unreserved, "abcXYZ019"},
        {"-._~", unreserved, "-._~"},
        {"a b", unreserved, "a%20b"},
        {"a+b=c&d", unreserved, "a%2Bb%3Dc%26d"},
        {"/?#[]@!$'()*,;:", unreserved, "%2F%3F%23%5B%5D%40%21%24%27%28%29%2A%2C%3B%3A"},
        {"100%", unreserved, "100%25"},
        {"é", unreserved, "%C3%A9"},                       // UTF-8, byte by byte, upper-case hex
        {"日本", unreserved, "%E6%97%A5%E6%9C%AC"},
        {"\xF0\x9F\x98\x80", unreserved, "%F0%9F%98%80"},  // outside the BMP
        {std::string("a\0b", 3), unreserved, "a%00b"},
        {"\n\t\x7F", unreserved, "%0A%09%7F"},
        {"http://x.com/a b?q=1&r=é#f", url, "http://x.com/a%20b?q=1&r=%C3%A9#f"},
        {"100%", url, "100%"},
        {"\"<>\\^`{|}", url, "%22%3C%3E%5C%5E%60%7B%7C%7D"},
        {"ab", "", "%61%62"},
        {"a b", " ", "%61 %62"},
        {"", unreserved, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PercentEscape(c.input, c.allowed), c.escaped) << "input: " << c.input;
        EXPECT_EQ(PercentUnescape(c.escaped), c.input) << "escaped: " << c.escaped;
    }
}

TEST(PercentEscapeTest, UnescapeDecodesAndLeavesMalformedEscapesAlone) {
    struct Case {
        std::string input;
        bool plusAsSpace;
        std::string output;
    };
    // In "%%41" the first percent sign is not followed by two hex digits, so it stays, and
    // scanning goes on at the very next character, where "%41" gives 'A'. "%2B+" guards the order
    // of work: turning plus signs into spaces after decoding would give two spaces.
    const std::vector<Case> cases = {
        {"a%20b", false, "a b"},
        {"%e6%97%a5", false, "日"},  // lower-case hex too
        {"100%", false, "100%"},
        {"%2", false, "%2"},
        {"%zz%4", false, "%zz%4"},
        {"%G1", false, "%G1"},
        {"%%41", false, "%A"},
        {"a+b", false, "a+b"},
        {"a+b", true, "a b"},
        {"%2B+", true, "+ "},  // an escaped plus stays a plus
        {"%00", false, std::string(1, '\0')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PercentUnescape(c.input, c.plusAsSpace), c.output) << c.input;
    }
}

TEST(PercentEscapeTest, RoundTripsEveryByte) {
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    std::string escaped = PercentEscape(all);
    // This looks at the alphabet of the output, since an escape that let a raw byte through could
    // still round trip and pass the comparison below.
    EXPECT_EQ(escaped.find_first_not_of(std::string(charset::kUnreserved) + "%0123456789ABCDEF"),
              std::string::npos);
    EXPECT_EQ(PercentUnescape(escaped), all);
}

TEST(Base64Test, EncodesTheStandardVectorsAndDecodesThemBack) {
    // Padding follows the length modulo three: "f" ends in two signs, "fo" in one, "foo" in none.
    // The bytes FF FE FD split into the six-bit groups 63, 63, 59 and 61, which are '/', '/', '7'
    // and '9'.
    const std::vector<std::pair<std::string, std::string>> vectors = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {"\xFF\xFE\xFD", "//79"},  // the two last alphabet characters
        {"\xFB\xEF", "++8="},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(Base64Encode(plain), encoded);
        EXPECT_EQ(Base64Encode(Data::fromString(plain)), encoded);
        auto decoded = Base64Decode(encoded);
        ASSERT_TRUE(decoded) << encoded;
        EXPECT_EQ(decoded->toString(), plain);
    }
}

TEST(Base64Test, RoundTripsBinaryOfEveryLength) {
    // A fixed seed gives the same bytes on each run, so a failing length can be reproduced.
    Random::seed(7);
    // Lengths 0 to 69 meet each remainder modulo three many times, and the empty input too.
    for (std::size_t length = 0; length < 70; ++length) {
        std::vector<std::uint8_t> bytes(length);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(Random::uniform(256));
        Data data(bytes);
        auto back = Base64Decode(Base64Encode(data));
        ASSERT_TRUE(back) << length;
        EXPECT_EQ(*back, data) << length;
    }
}

TEST(Base64Test, SkipsWhiteSpaceAnywhere) {
    // Without the white space this is "Zm9vYmFyZg==". The gap between the two padding signs shows
    // that skipping goes on inside the padding.
    auto decoded = Base64Decode(" Zm9v\r\nYmFy\n\tZg= =\n");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->toString(), "foobarf");
}

TEST(Base64Test, RejectsInvalidInput) {
    // The rows cover missing or surplus padding, padding in the middle or at the front, data after
    // the padding, characters outside the alphabet and the URL variant's '-' and '_'. "Z===" fails
    // because one character carries six bits, too few for a byte.
    for (const char* bad : {"Zg=", "Z", "Zm9", "Zm9v!", "Zm9v-_8=", "Zm=v", "====", "Z===", "Zg==Zg==",
                            "=Zg=", "Zm9vYg==="}) {
        EXPECT_FALSE(Base64Decode(bad)) << bad;
    }
    // Empty text is valid and decodes to empty data, which a caller can tell from the empty
    // optional of a failure.
    auto empty = Base64Decode("");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(VersionHasPrefixTest, ComparesWholeComponents) {
    struct Case {
        const char* version;
        const char* prefix;
        bool expected;
    };
    // A match has to end at a component boundary: "4.01" starts with the characters "4.0" but its
    // second component is "01", and "10.0" does not begin with component "1". A trailing dot in
    // the prefix adds no component, and an empty prefix matches.
    const Case cases[] = {
        {"4.0.1", "4.0", true}, {"4.0", "4.0", true},    {"4.0.1", "4", true},
        {"4.01", "4.0", false}, {"10.0", "1", false},    {"3.2", "3.2.1", false},
        {"4.0", "", true},      {"4.0.1", "4.", true},   {"5.0", "4.0", false},
        {"", "4", false},       {"4.0.1", "4.0.1", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VersionHasPrefix(c.version, c.prefix), c.expected) << c.version << " / " << c.prefix;
    }
}

TEST(TextHelpersTest, TrimSplitJoinAndCase) {
    EXPECT_EQ(Trim("  \t a b \r\n"), "a b");
    EXPECT_EQ(Trim(" \n "), "");
    EXPECT_EQ(Trim("é "), "é");

    // A text with n separators gives n + 1 pieces, empty ones included, so empty text gives one
    // empty piece. That is what lets Join undo Split. An empty separator leaves the text whole.
    EXPECT_EQ(Split("a,,b", ","), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(Split("", ","), (std::vector<std::string>{""}));
    EXPECT_EQ(Split("a, b, c", ", "), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(Split(",a,", ","), (std::vector<std::string>{"", "a", ""}));
    EXPECT_EQ(Split("abc", ""), (std::vector<std::string>{"abc"}));
    EXPECT_EQ(Join({"a", "", "b"}, "::"), "a::::b");
    EXPECT_EQ(Join({}, ","), "");
    EXPECT_EQ(Join(Split("1,2,3", ","), ","), "1,2,3");

    EXPECT_EQ(ToLower("AbC-É"), "abc-É");  // ASCII only: other bytes are untouched
    EXPECT_EQ(ToUpper("abc-é"), "ABC-é");
    EXPECT_TRUE(EqualsIgnoringCase("Content-Type", "content-TYPE"));
    EXPECT_FALSE(EqualsIgnoringCase("abc", "abcd"));
    EXPECT_FALSE(EqualsIgnoringCase("a", "b"));

    EXPECT_EQ(ReplaceAll("a = b = c", " = ", "="), "a=b=c");
    EXPECT_EQ(ReplaceAll("aaa", "a", "aa"), "aaaaaa");  // no rescanning of the replacement
    EXPECT_EQ(ReplaceAll("abc", "", "x"), "abc");
    EXPECT_EQ(ReplaceAll("abc", "abc", ""), "");
}

TEST(TextHelpersTest, LeadingIntegerParse) {
    // Parsing stops at the first character that does not fit: "0x1A" yields its leading 0, and "-
    // 5" yields 0 because a digit must follow the sign directly. Values beyond 64 bits stick at
    // the nearest limit.
    const std::vector<std::pair<std::string, std::int64_t>> cases = {
        {"12abc", 12},
        {"  -7", -7},
        {"+5", 5},
        {"abc", 0},
        {"", 0},
        {"- 5", 0},
        {"0x1A", 0},
        {"3.9", 3},
        {"\n\t42 ", 42},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"99999999999999999999", std::numeric_limits<std::int64_t>::max()},
        {"-99999999999999999999", std::numeric_limits<std::int64_t>::min()},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(ParseLeadingInt(text), value) << text;
}

TEST(TextHelpersTest, LeadingDoubleParse) {
    // An exponent counts only when it has digits, so "1e" is 1 while "1e+2x" is 100. "inf" and
    // "nan", which strtod would accept, give 0 here.
    const std::vector<std::pair<std::string, double>> cases = {
        {"2.5kg", 2.5}, {" -0.5", -0.5}, {".5", 0.5},  {"5.", 5.0},    {"1e3", 1000.0},
        {"1e", 1.0},    {"1e+2x", 100.0}, {"2E-1", 0.2}, {"abc", 0.0},   {"", 0.0},
        {"inf", 0.0},   {"nan", 0.0},    {"1,5", 1.0},  {"+3", 3.0},    {".", 0.0},
    };
    for (const auto& [text, value] : cases) EXPECT_DOUBLE_EQ(ParseLeadingDouble(text), value) << text;
    EXPECT_TRUE(std::isinf(ParseLeadingDouble("1e999")));
    EXPECT_EQ(ParseLeadingDouble("1e-999"), 0.0);
}

TEST(TextHelpersTest, LeadingIntValueSaturatesAtTheIntRange) {
    struct Case {
        const char* name;
        const char* text;
        int value;
    };
    // Narrowing 4294967297 to its low 32 bits would give 1, and -4294967297 would give -1. The
    // rows require the int limits instead.
    const Case cases[] = {
        {"in range", "42,abc", 42},
        {"largest int", "2147483647", std::numeric_limits<int>::max()},
        {"one past it", "2147483648", std::numeric_limits<int>::max()},
        {"2^32 + 1 does not wrap to 1", "4294967297,abc", std::numeric_limits<int>::max()},
        {"2^32 + 1001 does not wrap to 1001", "4294968297", std::numeric_limits<int>::max()},
        {"smallest int", "-2147483648", std::numeric_limits<int>::min()},
        {"below it", "-4294967297", std::numeric_limits<int>::min()},
        {"past 64 bits", "99999999999999999999999", std::numeric_limits<int>::max()},
        {"no digits", "x", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ParseLeadingIntValue(c.text), c.value);
    }
}

TEST(TextHelpersTest, UTF8IsCheckedAndRepairedByMaximalParts) {
    struct Case {
        const char* name;
        std::string text;
        bool valid;
        std::string repaired;  // with U+FFFD written as "?"
    };
    // One mark stands for each longest correct beginning of a sequence. E2 82 cut short is a
    // proper start of three bytes and gives one mark; in E0 80 AF the 80 may not follow E0, so
    // each byte gets its own. The literal "a\x80" "b" is split because the hex escape would
    // otherwise take the 'b' as another digit.
    const Case cases[] = {
        {"ASCII", "caf", true, "caf"},
        {"two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e", true,
         "\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e"},
        {"a Latin-1 byte", "caf\xe9", false, "caf?"},
        {"a Latin-1 byte before ASCII", "caf\xe9s", false, "caf?s"},
        {"a stray continuation byte", "a\x80" "b", false, "a?b"},
        {"overlong two bytes", "\xc0\xaf", false, "??"},
        {"overlong three bytes", "\xe0\x80\xaf", false, "???"},
        {"overlong four bytes", "\xf0\x80\x80\xaf", false, "????"},
        {"a surrogate", "\xed\xa0\x80", false, "???"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", false, "????"},
        {"F5 lead byte", "\xf5\x80", false, "??"},
        {"cut short by the end", "ok\xe2\x82", false, "ok?"},
        {"cut short by ASCII", "\xe2\x82x", false, "?x"},
        {"NUL is well formed", std::string("a\0b", 3), true, std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsValidUTF8(c.text), c.valid);
        const std::string repaired = UTF8WithReplacement(c.text);
        EXPECT_TRUE(IsValidUTF8(repaired));
        EXPECT_EQ(ReplaceAll(repaired, "\xef\xbf\xbd", "?"), c.repaired);
    }
    // Only the sequence at the start is measured, so the '!' after the four bytes is not counted.
    // Zero means no well-formed sequence, or no text; a caller stepping forward by the result must
    // handle it or it would stand still.
    EXPECT_EQ(UTF8SequenceLength(""), 0u);
    EXPECT_EQ(UTF8SequenceLength("\xf0\x9d\x84\x9e!"), 4u);
    EXPECT_EQ(UTF8SequenceLength("\xed\xa0\x80"), 0u);
}

}  // namespace
}  // namespace platform
