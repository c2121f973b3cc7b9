// The classic conformance cases of strict JSON readers, written out by hand:
// texts every reader must accept (with what they read as) and texts every
// reader must refuse (with the code it refuses them with). Read as fragments,
// since a JSON text may be a bare scalar.

#include <gtest/gtest.h>

#include <string>

#include "social/json/PZ_SJsonParser.h"
#include "platform/testing/Pump.h"

using platform::Value;
using social::PZ_SJsonParser;

namespace {

// Feeds hand-written texts to one PZ_SJsonParser and holds it to the outcome listed beside each.
// Accepted texts are compared with an expected tree and must leave the error trace empty; refused
// texts must give no value and leave a trace whose front record has the listed code. Both tests
// run their whole table inside a platform::testing::OnWorker call and reuse one parser from row to
// row, so each read has to start with a fresh trace. A new case is a new row, and its name is what
// a failure message shows.
struct Accept {
    const char* name;
    // A std::string because the 500-bracket row is built by concatenation. A plain literal
    // converts only up to its first NUL, so a text with a raw NUL byte would need an explicit
    // length, as the expected value of EscapedNul has.
    std::string text;
    // A null here means that the text need only be read and the result is not compared. A bare
    // null text would therefore go uncompared, while the null in Literals is checked because it
    // sits inside an array.
    Value value;
};

TEST(JsonConformance, AcceptsEveryValidText) {
    platform::testing::OnWorker([&] {
        const Accept cases[] = {
            {"EmptyArray", "[]", Value(platform::Array{})},
            {"EmptyObject", "{}", Value(platform::Dictionary{})},
            {"NestedEmpty", "[[],{}]", Value::array({Value(platform::Array{}), Value(platform::Dictionary{})})},
            {"Literals", "[null,true,false]", Value::array({Value(), true, false})},
            {"BareString", "\"asd\"", Value("asd")},
            {"BareNumber", "123", Value(123)},
            {"BareFalse", " false ", Value(false)},
            {"EmptyKey", "{\"\":0}", Value::dict({{"", 0}})},
            {"DuplicateKeyLastWins", "{\"a\":\"b\",\"a\":\"c\"}", Value::dict({{"a", "c"}})},
            {"WhiteSpaceEverywhere", " \t\r\n[ \t\r\n1 \t\r\n, \t\r\n{ \"a\" : 2 } ] \n",
             Value::array({1, Value::dict({{"a", 2}})})},
            {"NegativeZero", "[-0]", Value::array({0})},
            {"ZeroWithExponent", "[0e+1,0E1]", Value::array({0.0, 0.0})},
            {"Exponents", "[1E22,1e-2,1.5e+3,123e65]", Value::array({1e22, 0.01, 1500.0, 123e65})},
            {"FractionAndExponent", "[-1.25E-2]", Value::array({-0.0125})},
            {"EveryShortEscape", R"(["\"\\\/\b\f\n\r\t"])", Value::array({"\"\\/\b\f\n\r\t"})},
            {"UnicodeEscapes", R"(["\u0060\u012a\u12AB"])", Value::array({"`\xc4\xaa\xe1\x8a\xab"})},
            {"SurrogatePair", R"(["\uD801\udc37"])", Value::array({"\xf0\x90\x90\xb7"})},
            {"EscapedNul", R"(["a\u0000b"])", Value::array({Value(std::string("a\0b", 3))})},
            {"LineSeparatorEscaped", R"(["\u2028"])", Value::array({"\xe2\x80\xa8"})},
            {"RawUtf8", "[\"\xe2\x82\xac\xf0\x9d\x84\x9e\"]", Value::array({"\xe2\x82\xac\xf0\x9d\x84\x9e"})},
            {"RawDelete", "[\"\x7f\"]", Value::array({"\x7f"})},
            {"CommentLookalikeInString", "[\"a/*b*/c//d\"]", Value::array({"a/*b*/c//d"})},
            {"DeepButWithinLimit", std::string(500, '[') + std::string(500, ']'), Value()},
        };
        PZ_SJsonParser parser;
        for (const Accept& c : cases) {
            SCOPED_TRACE(c.name);
            std::optional<Value> value = parser.fragmentWithString(c.text);
            // ASSERT because the value is dereferenced below. It returns from the lambda, so the
            // rows after a refused one are not run.
            ASSERT_TRUE(value) << PZ_SJsonParser::describeTrace(parser.errorTrace());
            EXPECT_TRUE(parser.errorTrace().empty());
            if (!c.value.isNull()) {
                EXPECT_EQ(*value, c.value);
            }
        }
    });
}

struct Refuse {
    const char* name;
    std::string text;
    unsigned code;
};

TEST(JsonConformance, RefusesEveryInvalidText) {
    platform::testing::OnWorker([&] {
        // The code tells where reading stopped. A number broken in itself, such as [1.] or [01],
        // gives 2, but [1.2.3] and [0x1] give 3, for what follows a number that was complete. In
        // EscapedQuoteUnclosed the escaped quote does not end the string, which runs on through
        // the bracket to the end of the text, hence 5. The literal in NonBreakingSpace is split in
        // two because the 1 would otherwise be taken as another digit of the \xa0 escape.
        const Refuse cases[] = {
            // Structure.
            {"Empty", "", 11},
            {"OnlySpace", " ", 11},
            {"UnclosedArray", "[1", 11},
            {"UnclosedObject", "{\"a\":1", 11},
            {"LoneCloser", "]", 3},
            {"ExtraCloser", "[1]]", 10},
            {"TwoValues", "[1] [2]", 10},
            {"TrailingCommaArray", "[1,]", 9},
            {"TrailingCommaObject", "{\"a\":1,}", 9},
            {"LeadingComma", "[,1]", 3},
            {"DoubleComma", "[1,,2]", 3},
            {"MissingComma", "[1 2]", 3},
            {"MissingCommaObject", "{\"a\":1 \"b\":2}", 3},
            {"AdjacentStrings", "[\"a\"\"b\"]", 3},
            {"KeyWithoutValue", "{\"a\"}", 3},
            {"ColonWithoutValue", "{\"a\":}", 3},
            {"MissingColon", "{\"a\" 1}", 3},
            {"UnquotedKey", "{a:1}", 3},
            {"NumberKey", "{1:2}", 3},
            {"CommaOnlyObject", "{,}", 3},
            {"SingleQuotes", "['a']", 3},
            {"LineComment", "[1]//c", 10},
            {"BlockComment", "/* c */[]", 3},
            {"ByteOrderMark", "\xef\xbb\xbf[]", 3},
            {"FormFeedSpace", "[\f1]", 3},
            {"VerticalTabSpace", "[1\v]", 3},
            {"NonBreakingSpace", "[\xc2\xa0" "1]", 3},
            // Literals.
            {"ShortTrue", "[tru]", 3},
            {"CapitalTrue", "[True]", 3},
            {"ShortNull", "[nul]", 3},
            {"LongNull", "[nulll]", 3},
            {"NaN", "[NaN]", 3},
            {"Infinity", "[Infinity]", 3},
            {"MinusInfinity", "[-Infinity]", 2},
            // Numbers.
            {"LeadingZero", "[01]", 2},
            {"MinusLeadingZero", "[-01]", 2},
            {"LeadingPlus", "[+1]", 2},
            {"LeadingPoint", "[.1]", 3},
            {"TrailingPoint", "[1.]", 2},
            {"PointBeforeExponent", "[1.e1]", 2},
            {"EmptyExponent", "[1e]", 2},
            {"SignOnlyExponent", "[1e+]", 2},
            {"LoneMinus", "[-]", 2},
            {"DoubleMinus", "[--1]", 2},
            {"Hexadecimal", "[0x1]", 3},
            {"TwoPoints", "[1.2.3]", 3},
            {"FractionalExponent", "[1e1.5]", 3},
            // Strings.
            {"Unterminated", "[\"abc", 5},
            {"RawTab", "[\"a\tb\"]", 5},
            {"RawNewline", "[\"a\nb\"]", 5},
            {"IllegalEscape", R"(["\a"])", 8},
            {"HexEscape", R"(["\x41"])", 8},
            {"ShortUnicodeEscape", R"(["\u12"])", 6},
            {"BadHexDigit", R"(["\u00G0"])", 6},
            {"LoneHighSurrogate", R"(["\uD800"])", 6},
            {"LoneLowSurrogate", R"(["\uDC00"])", 6},
            {"HighSurrogateThenLetter", R"(["\uD834x"])", 6},
            {"EscapedQuoteUnclosed", R"(["\"])", 5},
            {"InvalidUtf8Byte", "[\"\xff\"]", 3},
            {"OverlongUtf8", "[\"\xc0\xaf\"]", 3},
            {"EncodedSurrogateUtf8", "[\"\xed\xa0\x80\"]", 3},
            {"TruncatedUtf8", "[\"\xe2\x82\"]", 3},
        };
        PZ_SJsonParser parser;
        for (const Refuse& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_FALSE(parser.fragmentWithString(c.text));
            // ASSERT because front() on an empty trace is undefined.
            ASSERT_FALSE(parser.errorTrace().empty());
            // The innermost record says what was wrong.
            EXPECT_EQ(parser.errorTrace().front().code, static_cast<int>(c.code))
                << PZ_SJsonParser::describeTrace(parser.errorTrace());
        }
    });
}

}  // namespace
