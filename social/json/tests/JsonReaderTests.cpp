// The reader: what texts become, and how each malformed text fails.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "social/json/PZ_SJsonParser.h"
#include "social/json/PZ_SJsonWriter.h"
#include "platform/testing/Pump.h"

using platform::Value;
using social::PZ_SJsonParser;

namespace {

std::vector<std::string> descriptions(const std::vector<platform::Error>& trace) {
    std::vector<std::string> texts;
    for (const platform::Error& e : trace) texts.push_back(e.description);
    return texts;
}

std::string nestedText(std::size_t levels, const std::string& open, const std::string& close,
                   const std::string& inner = "1") {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text += open;
    text += inner;
    for (std::size_t i = 0; i < levels; ++i) text += close;
    return text;
}

struct BadText {
    const char* name;
    std::string text;
    unsigned code;                      // code of the outermost (last) record
    std::vector<std::string> trace;     // every record's message, innermost first
};

// Test listings name the case, not its bytes.
void PrintTo(const BadText& c, std::ostream* os) { *os << c.name; }

class ReaderErrors : public ::testing::TestWithParam<BadText> {};

TEST_P(ReaderErrors, FailWithTheirCodeAndChain) {
    platform::testing::OnWorker([&] {
        const BadText& c = GetParam();
        PZ_SJsonParser parser;
        EXPECT_FALSE(parser.fragmentWithString(c.text).has_value());
        ASSERT_FALSE(parser.errorTrace().empty());
        EXPECT_EQ(parser.errorTrace().back().code, static_cast<std::int64_t>(c.code));
        EXPECT_EQ(parser.errorTrace().back().domain, "org.velmora.JSON.ErrorDomain");
        EXPECT_EQ(descriptions(parser.errorTrace()), c.trace);
    });
}

const std::string kArr = "Expected value while parsing array";

INSTANTIATE_TEST_SUITE_P(
    Table, ReaderErrors,
    ::testing::Values(
        BadText{"Empty", "", 11, {"Unexpected end of string"}},
        BadText{"OnlySpace", " \n\t", 11, {"Unexpected end of string"}},
        BadText{"LoneMinus", "-", 2, {"No digits after initial minus"}},
        BadText{"LeadingZero", "01", 2, {"Leading 0 disallowed in number"}},
        BadText{"NoFraction", "1.", 2, {"No digits after decimal point"}},
        BadText{"NoExponent", "1e", 2, {"No digits after exponent"}},
        BadText{"NoExponentAfterSign", "1e+", 2, {"No digits after exponent"}},
        BadText{"LeadingPlus", "+1", 2, {"Leading + disallowed in number"}},
        BadText{"LeadingDot", ".5", 3, {"Unrecognised leading character"}},
        BadText{"MinusDot", "-.5", 2, {"No digits after initial minus"}},
        BadText{"HugeExponent", "1e400", 2, {"Failed creating decimal instance"}},
        BadText{"TinyExponent", "[1e-400]", 3, {"Failed creating decimal instance", kArr}},
        BadText{"Garbage", "[1] x", 10, {"Garbage after JSON"}},
        BadText{"TwoValues", "1 2", 10, {"Garbage after JSON"}},
        BadText{"TrailingCommaArray", "[1,]", 9, {"Trailing comma disallowed in array"}},
        BadText{"TrailingCommaObject", "{\"a\":1 , }", 9, {"Trailing comma disallowed in object"}},
        BadText{"InnerTrailingComma", "[[1,]]", 3, {"Trailing comma disallowed in array", kArr}},
        BadText{"NumberKey", "{1:2}", 3, {"Object key string expected"}},
        BadText{"NoColon", "{\"a\" 1}", 3, {"Expected ':' separating key and value"}},
        BadText{"NoValue", "{\"a\":}", 3, {"Unrecognised leading character", "Object value expected for key: a"}},
        // Each object names its own key, a sibling read before it and one
        // around it in an array too.
        BadText{"NoValueAfterSiblings", "{\"s\":[{\"a\":1,\"z\":2},{\"b\":{\"x\":0,\"c\":}}]}", 3,
                {"Unrecognised leading character", "Object value expected for key: c",
                 "Object value expected for key: b", kArr, "Object value expected for key: s"}},
        BadText{"NoColonInNestedObject", "{\"a\":{\"b\" 1}}", 3,
                {"Expected ':' separating key and value", "Object value expected for key: a"}},
        BadText{"BadKeyEscape", "{\"\\q\":1}", 3, {"Illegal escape sequence '0x71'", "Object key string expected"}},
        BadText{"ArrayMissingComma", "[1 2]", 3, {"Expected ',' or ']' after array element"}},
        BadText{"ObjectMissingComma", "{\"a\":1 \"b\":2}", 3, {"Expected ',' or '}' after object member"}},
        BadText{"True", "tru", 3, {"Expected 'true'"}},
        BadText{"False", "[fals]", 3, {"Expected 'false'", kArr}},
        BadText{"Null", "nul", 3, {"Expected 'null'"}},
        BadText{"UnclosedArray", "[", 11, {"End of input while parsing array"}},
        BadText{"UnclosedArrayAfterComma", "[1,", 11, {"End of input while parsing array"}},
        BadText{"UnclosedArraySpace", "[ ", 3, {"Unexpected end of string", kArr}},
        BadText{"UnclosedObject", "{", 11, {"End of input while parsing object"}},
        BadText{"UnclosedObjectAfterValue", "{\"a\":1", 11, {"End of input while parsing object"}},
        BadText{"RawTab", "[\"a\tb\"]", 3, {"Unescaped control character '0x9'", kArr}},
        BadText{"RawLineFeed", "\"a\nb\"", 5, {"Unescaped control character '0xa'"}},
        BadText{"UnclosedString", "\"abc", 5, {"Unescaped control character '0x0'"}},
        BadText{"EndAfterEscape", "\"ab\\n", 11, {"Unexpected EOF while parsing string"}},
        BadText{"BackslashAtEnd", "\"ab\\", 8, {"Illegal escape sequence '0x0'"}},
        BadText{"IllegalEscape", "[\"\\x\"]", 3, {"Illegal escape sequence '0x78'", kArr}},
        BadText{"EndAfterEscapedQuote", "\"\\\"", 11, {"Unexpected EOF while parsing string"}},
        BadText{"LoneLowSurrogate", "[\"\\uDD1E\"]", 3,
                {"Invalid high character in surrogate pair", "Broken unicode character", kArr}},
        BadText{"HighThenLetter", "\"\\uD834x\"", 6,
                {"Missing low character in surrogate pair", "Broken unicode character"}},
        BadText{"HighAtEnd", "\"\\uD834", 6,
                {"Missing low character in surrogate pair", "Broken unicode character"}},
        BadText{"HighThenNonSurrogate", "\"\\uD834\\u0041\"", 6,
                {"Invalid low surrogate char", "Broken unicode character"}},
        BadText{"HighThenHigh", "\"\\uD834\\uD834\"", 6,
                {"Invalid low surrogate char", "Broken unicode character"}},
        BadText{"HighThenBadQuad", "\"\\uD834\\u12G4\"", 6,
                {"Missing hex digit in quad", "Missing low character in surrogate pair",
                 "Broken unicode character"}},
        BadText{"ShortQuad", "\"\\u12\"", 6,
                {"Missing hex digit in quad", "Missing hex quad", "Broken unicode character"}},
        BadText{"QuadCutByEnd", "\"\\u00", 6,
                {"Missing hex digit in quad", "Missing hex quad", "Broken unicode character"}},
        BadText{"InvalidUtf8Byte", "[\"a\xff\"]", 3, {"Invalid UTF-8 in string", kArr}},
        BadText{"Utf8Overlong", "\"\xc0\xaf\"", 3, {"Invalid UTF-8 in string"}},
        BadText{"Utf8Surrogate", "\"\xed\xa0\x80\"", 3, {"Invalid UTF-8 in string"}},
        BadText{"Utf8AboveMax", "\"\xf4\x90\x80\x80\"", 3, {"Invalid UTF-8 in string"}},
        BadText{"Utf8Truncated", "\"\xe2\x98\"", 3, {"Invalid UTF-8 in string"}},
        BadText{"Utf8CutByEnd", "\"\xe2\x98", 3, {"Invalid UTF-8 in string"}},
        BadText{"Utf8OutsideString", "\xc3\xa9", 3, {"Unrecognised leading character"}},
        // Form feed and vertical tab are not JSON white space.
        BadText{"FormFeedBeforeValue", "\f[1]", 3, {"Unrecognised leading character"}},
        BadText{"VerticalTabBeforeValue", "\v[1]", 3, {"Unrecognised leading character"}},
        BadText{"FormFeedAfterElement", "[1\f]", 3, {"Expected ',' or ']' after array element"}},
        BadText{"VerticalTabBeforeElement", "[\v1]", 3, {"Unrecognised leading character", kArr}},
        BadText{"FormFeedAfterColon", "{\"a\":\f1}", 3,
                {"Unrecognised leading character", "Object value expected for key: a"}},
        BadText{"VerticalTabBeforeKey", "{\v\"a\":1}", 3, {"Object key string expected"}},
        BadText{"FormFeedAfterText", "[1]\f", 10, {"Garbage after JSON"}}),
    [](const ::testing::TestParamInfo<BadText>& info) { return std::string(info.param.name); });

TEST(ReaderErrorsTest, RecordsChainToTheirUnderlyingError) {
    platform::testing::OnWorker([&] {
        PZ_SJsonParser parser;
        ASSERT_FALSE(parser.objectWithString("[\"\\x\"]"));
        const auto& trace = parser.errorTrace();
        ASSERT_EQ(trace.size(), 2u);
        EXPECT_EQ(trace[0].code, 8);
        EXPECT_EQ(trace[0].userInfo[platform::kLocalizedDescriptionKey], Value("Illegal escape sequence '0x78'"));
        EXPECT_FALSE(trace[0].userInfo.contains(social::kJSONUnderlyingErrorKey));
        EXPECT_EQ(trace[1].code, 3);
        const Value& underlying = trace[1].userInfo[social::kJSONUnderlyingErrorKey];
        EXPECT_EQ(underlying["code"].asInt(), 8);
        EXPECT_EQ(underlying["domain"], Value("org.velmora.JSON.ErrorDomain"));
        EXPECT_EQ(underlying["description"], Value("Illegal escape sequence '0x78'"));
    });
}

TEST(ReaderErrorsTest, NoInputAndScalarRoots) {
    platform::testing::OnWorker([&] {
        PZ_SJsonParser parser;
        EXPECT_FALSE(parser.objectWithString(std::nullopt));
        EXPECT_EQ(descriptions(parser.errorTrace()), std::vector<std::string>{"Input was 'nil'"});
        EXPECT_EQ(parser.errorTrace().back().code, 12);
        EXPECT_FALSE(parser.fragmentWithString(static_cast<const char*>(nullptr)));
        EXPECT_EQ(parser.errorTrace().back().code, 12);

        // A valid scalar is a fragment, not a JSON text.
        EXPECT_FALSE(parser.objectWithString("1"));
        EXPECT_EQ(descriptions(parser.errorTrace()), std::vector<std::string>{"Valid fragment, but not JSON"});
        EXPECT_EQ(parser.errorTrace().back().code, 4);
        EXPECT_EQ(parser.fragmentWithString("1"), Value(1));
        EXPECT_TRUE(parser.errorTrace().empty());  // a success clears the trace
        // A broken scalar reports its own fault, not code 4.
        EXPECT_FALSE(parser.objectWithString("1 x"));
        EXPECT_EQ(parser.errorTrace().back().code, 10);
    });
}

TEST(ReaderDepth, LimitIs512ByDefaultAndZeroMeansNone) {
    platform::testing::OnWorker([&] {
        PZ_SJsonParser parser;
        EXPECT_EQ(parser.maxDepth(), 512u);
        EXPECT_TRUE(parser.objectWithString(nestedText(512, "[", "]")));
        EXPECT_TRUE(parser.objectWithString(nestedText(512, "{\"k\":", "}")));

        EXPECT_FALSE(parser.objectWithString(nestedText(513, "[", "]")));
        const auto& trace = parser.errorTrace();
        // The fault, then one record per enclosing array up to the trace's limit.
        ASSERT_EQ(trace.size(), social::PZ_SJsonBase::kMaxErrorTrace);
        EXPECT_EQ(trace.front().code, 7);
        EXPECT_EQ(trace.front().description, "Nested too deep");
        EXPECT_EQ(trace.back().description, kArr);

        EXPECT_FALSE(parser.objectWithString(nestedText(513, "{\"k\":", "}")));
        EXPECT_EQ(parser.errorTrace().front().code, 7);
        EXPECT_EQ(parser.errorTrace().back().description, "Object value expected for key: k");

        // The depth goes back down: siblings do not add up.
        std::string wide = "[";
        for (int i = 0; i < 600; ++i) wide += (i ? "," : "") + nestedText(300, "[", "]");
        wide += "]";
        EXPECT_TRUE(parser.objectWithString(wide));
        // A failed read leaves no raised depth behind for the next one.
        EXPECT_TRUE(parser.objectWithString(nestedText(512, "[", "]")));

        parser.setMaxDepth(3);
        EXPECT_TRUE(parser.objectWithString("[[[1]]]"));
        EXPECT_FALSE(parser.objectWithString("[[[[1]]]]"));
        EXPECT_EQ(parser.errorTrace().front().code, 7);

        parser.setMaxDepth(0);
        EXPECT_TRUE(parser.objectWithString(nestedText(2000, "[", "]")));
    });
}

TEST(ReaderValues, ContainersAndWhiteSpace) {
    platform::testing::OnWorker([&] {
        PZ_SJsonParser parser;
        EXPECT_EQ(parser.objectWithString("[]"), Value(platform::Array{}));
        EXPECT_EQ(parser.objectWithString("{}"), Value(platform::Dictionary{}));
        EXPECT_EQ(parser.objectWithString(" [1] "), Value::array({1}));
        // The four JSON white-space bytes, anywhere between tokens.
        EXPECT_EQ(parser.objectWithString(" \t\n\r[ \r1 \t,\r2\n]\t"), Value::array({1, 2}));
        EXPECT_EQ(parser.objectWithString("{ \"a\" : [ true , false , null ] }"),
                  Value::dict({{"a", Value::array({true, false, Value()})}}));
        // The last of a repeated key wins.
        EXPECT_EQ(parser.objectWithString("{\"a\":1,\"b\":0,\"a\":2}"), Value::dict({{"a", 2}, {"b", 0}}));
        EXPECT_EQ(parser.objectWithString("{\"a\":[1,2],\"a\":{\"x\":1}}"),
                  Value::dict({{"a", Value::dict({{"x", 1}})}}));
        // Many members out of order, with repeats, beside an object in order.
        std::string text = "{";
        platform::Dictionary expected;
        for (int i = 0; i < 100; ++i) {
            const int k = (i * 37) % 100;
            text += "\"m" + std::to_string(k) + "\":" + std::to_string(i) + ",";
            expected.insert_or_assign("m" + std::to_string(k), i);
        }
        text += "\"m5\":\"last\",\"sorted\":{\"a\":1,\"b\":2,\"c\":3}}";
        expected.insert_or_assign("m5", "last");
        expected.insert_or_assign("sorted", Value::dict({{"a", 1}, {"b", 2}, {"c", 3}}));
        EXPECT_EQ(parser.objectWithString(text), Value(expected));
        // The text ends at its first NUL byte.
        EXPECT_EQ(parser.objectWithString(std::string_view("[1]\0[2]", 7)), Value::array({1}));
        EXPECT_FALSE(parser.objectWithString(std::string_view("[1\0]", 4)));
    });
}

TEST(ReaderValues, LongAndShortContainersInEveryPlace) {
    platform::testing::OnWorker([&] {
        // The elements of open arrays wait on a shared stack, the members of open
        // objects in a list per level of nesting; a long container alone there is
        // taken whole, one above others is copied out. Each shape is compared with
        // the tree made by hand.
        platform::Array numbers;
        std::string numbersText = "[";
        platform::Dictionary keyed;
        std::string keyedText = "{";
        std::string reversedText = "{";
        for (int i = 0; i < 300; ++i) {
            numbers.push_back(i);
            numbersText += (i ? "," : "") + std::to_string(i);
            const std::string key = "k" + std::to_string(1000 + i);
            keyed.insert_or_assign(key, i);
            keyedText += std::string(i ? "," : "") + "\"" + key + "\":" + std::to_string(i);
            const std::string back = "k" + std::to_string(1299 - i);
            reversedText += std::string(i ? "," : "") + "\"" + back + "\":" + std::to_string(299 - i);
        }
        numbersText += "]";
        keyedText += "}";
        reversedText += ",\"k1000\":0}";  // a repeat: the last value is kept
        const Value array(numbers), object(keyed);
        struct Case {
            const char* name;
            std::string text;
            Value expected;
        };
        const Case cases[] = {
            {"long array alone", numbersText, array},
            {"long object alone", keyedText, object},
            {"long object out of order", reversedText, object},
            {"long array after an element", "[1," + numbersText + ",2]", Value::array({1, array, 2})},
            {"long array as a member", "{\"a\":" + numbersText + ",\"b\":[]}",
             Value::dict({{"a", array}, {"b", platform::Array{}}})},
            {"long object after a member", "{\"a\":1,\"b\":" + keyedText + ",\"c\":{}}",
             Value::dict({{"a", 1}, {"b", object}, {"c", platform::Dictionary{}}})},
            {"long containers side by side", "[" + keyedText + "," + numbersText + "," + reversedText + "]",
             Value::array({object, array, object})},
            // Objects at one level of nesting share a list of members, which
            // each must leave empty for the next.
            {"objects side by side", "[{\"a\":1,\"b\":2,\"c\":3},{\"x\":{\"y\":1}},{\"b\":1,\"a\":2},{},{\"z\":[{\"q\":0}]}]",
             Value::array({Value::dict({{"a", 1}, {"b", 2}, {"c", 3}}), Value::dict({{"x", Value::dict({{"y", 1}})}}),
                           Value::dict({{"a", 2}, {"b", 1}}), platform::Dictionary{},
                           Value::dict({{"z", Value::array({Value::dict({{"q", 0}})})}})})},
            {"long object between short ones", "[{\"a\":1}," + keyedText + ",{\"b\":2}," + reversedText + "]",
             Value::array({Value::dict({{"a", 1}}), object, Value::dict({{"b", 2}}), object})},
            // A key put together from escapes, before a value that is too.
            {"escaped keys and values", "{\"k\\u00e9\":\"v\\n\",\"k\\\"2\":{\"\\/\":\"\\t\"}}",
             Value::dict({{"k\xc3\xa9", "v\n"}, {"k\"2", Value::dict({{"/", "\t"}})}})},
            {"members after nestedText closes", "{\"z\":[[{\"y\":[1]}],2],\"a\":{\"b\":{\"c\":[]},\"d\":3}}",
             Value::dict({{"z", Value::array({Value::array({Value::dict({{"y", Value::array({1})}})}), 2})},
                          {"a", Value::dict({{"b", Value::dict({{"c", platform::Array{}}})}, {"d", 3}})}})},
        };
        PZ_SJsonParser parser;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(parser.objectWithString(c.text), c.expected);
        }
    });
}

enum class Kind { Integer, Real, Decimal };

struct NumberCase {
    const char* text;
    Kind kind;
    std::string written;  // the writer's text for what was read: the same value
    std::int64_t asInt;
};

TEST(ReaderValues, NumbersKeepTheirExactValue) {
    platform::testing::OnWorker([&] {
        // Integers without fraction or exponent that fit 64 bits are Integers;
        // other literals are Reals when the double's shortest text has the same
        // value, and exact decimals otherwise. Nothing is rounded.
        constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
        constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
        const NumberCase cases[] = {
            {"0", Kind::Integer, "0", 0},
            {"-0", Kind::Integer, "0", 0},
            {"42", Kind::Integer, "42", 42},
            {"-17", Kind::Integer, "-17", -17},
            {"9223372036854775807", Kind::Integer, "9223372036854775807", kMax},
            {"-9223372036854775808", Kind::Integer, "-9223372036854775808", kMin},
            {"9007199254740993", Kind::Integer, "9007199254740993", 9007199254740993LL},
            {"0.5", Kind::Real, "0.5", 0},
            {"-0.0", Kind::Real, "-0.0", 0},
            {"0.1", Kind::Real, "0.1", 0},
            {"1E+2", Kind::Real, "100.0", 100},
            {"1e2", Kind::Real, "100.0", 100},
            {"2.5e-3", Kind::Real, "0.0025", 0},
            {"-2.75", Kind::Real, "-2.75", -2},
            {"1.0", Kind::Real, "1.0", 1},
            {"1.00000000000000000000", Kind::Real, "1.0", 1},
            {"0.30000000000000004", Kind::Real, "0.30000000000000004", 0},
            // Short fractions: fifteen digits, a long run of zeros, the edge of the quick way.
            {"-12.3456", Kind::Real, "-12.3456", -12},
            {"123456789012.345", Kind::Real, "123456789012.345", 123456789012LL},
            {"0.0000000000000000000000123", Kind::Real, "1.23e-23", 0},
            {"0.0000000000000000000001", Kind::Real, "1e-22", 0},
            {"0.000000000000000000000", Kind::Real, "0.0", 0},
            {"5e-324", Kind::Real, "5e-324", 0},
            {"1.7976931348623157e308", Kind::Real, "1.7976931348623157e+308", kMax},
            {"1e21", Kind::Real, "1e+21", kMax},
            {"9223372036854775808", Kind::Real, "9223372036854775808", kMax},  // 2^63: a double holds it
            // Beyond 64 bits or 17 digits: every digit stays.
            {"12345678901234567890", Kind::Decimal, "12345678901234567890", kMax},
            {"-12345678901234567890.5", Kind::Decimal, "-12345678901234567890.5", kMin},
            {"123456789012345678901234567890", Kind::Decimal, "123456789012345678901234567890", kMax},
            {"3.14159265358979323846264338327950288", Kind::Decimal, "3.14159265358979323846264338327950288", 3},
            {"0.10000000000000000001", Kind::Decimal, "0.10000000000000000001", 0},
            {"9007199254740993.0", Kind::Decimal, "9007199254740993.0", 9007199254740993LL},
            {"-1.2345678901234567890e-5", Kind::Decimal, "-0.00001234567890123456789", 0},
            {"12345678901234567890E-20", Kind::Decimal, "0.1234567890123456789", 0},
            // The smallest double, spelled with more digits than it holds.
            {"4.9406564584124654e-324", Kind::Decimal, "0." + std::string(323, '0') + "49406564584124654", 0},
        };
        PZ_SJsonParser parser;
        social::PZ_SJsonWriter writer;
        for (const NumberCase& c : cases) {
            SCOPED_TRACE(c.text);
            std::optional<Value> value = parser.fragmentWithString(c.text);
            ASSERT_TRUE(value) << social::PZ_SJsonBase::describeTrace(parser.errorTrace());
            EXPECT_EQ(value->isInteger(), c.kind == Kind::Integer);
            EXPECT_EQ(value->isReal(), c.kind != Kind::Integer);  // a decimal is a real to its readers
            EXPECT_EQ(value->isDecimal(), c.kind == Kind::Decimal);
            EXPECT_EQ(writer.stringWithFragment(*value), c.written);
            EXPECT_EQ(value->asInt(), c.asInt);
            // The double accessor gives the double nearest to the literal.
            EXPECT_EQ(value->asDouble(), std::strtod(c.text, nullptr));
            // Written and read again it is the same number of the same kind,
            // sign included: "-0.0" does not come back as the integer 0, nor
            // "1.0" and "1E2" as integers.
            std::optional<Value> again = parser.fragmentWithString(c.written);
            ASSERT_TRUE(again);
            EXPECT_EQ(*again, *value);
            EXPECT_EQ(again->isInteger(), value->isInteger());
            EXPECT_EQ(again->isDecimal(), value->isDecimal());
            EXPECT_EQ(std::signbit(again->asDouble()), std::signbit(value->asDouble()));
        }
        EXPECT_TRUE(std::signbit(parser.fragmentWithString("-0.0")->asDouble()));
        // The reported regression: twenty digits read back as they were.
        EXPECT_EQ(social::PZ_SJsonWriter().stringWithObject(*parser.objectWithString("[12345678901234567890]")),
                  "[12345678901234567890]");
    });
}

TEST(ReaderValues, StringsAndEscapes) {
    platform::testing::OnWorker([&] {
        struct Case {
            std::string text;
            std::string value;
        };
        const Case cases[] = {
            {R"("")", ""},
            {R"("plain text")", "plain text"},
            {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
            {R"("a\u0041b")", "aAb"},
            {R"("\u00e9\u00E9")", "\xc3\xa9\xc3\xa9"},
            {R"("\u20ac")", "\xe2\x82\xac"},
            {R"("\uFFFF")", "\xef\xbf\xbf"},
            {R"("\u0000")", std::string(1, '\0')},
            {R"("\uD834\uDD1E")", "\xf0\x9d\x84\x9e"},   // U+1D11E from a surrogate pair
            {R"("\ud83d\ude00!")", "\xf0\x9f\x98\x80!"}, // lower-case hex, U+1F600
            {R"("\uDBFF\uDFFF")", "\xf4\x8f\xbf\xbf"},   // U+10FFFF, the last pair
            {R"("\uD800\uDC00")", "\xf0\x90\x80\x80"},   // U+10000, the first pair
            {"\"h\xc3\xa9llo \xe2\x98\x83 \xf0\x9d\x84\x9e\"", "h\xc3\xa9llo \xe2\x98\x83 \xf0\x9d\x84\x9e"},
            {"\"\x7f\"", "\x7f"},  // DEL is not a control character here
        };
        PZ_SJsonParser parser;
        for (const Case& c : cases) {
            std::optional<Value> value = parser.fragmentWithString(c.text);
            ASSERT_TRUE(value) << c.text << " " << social::PZ_SJsonBase::describeTrace(parser.errorTrace());
            EXPECT_EQ(value, Value(c.value)) << c.text;
        }
        // Keys are read like any string.
        EXPECT_EQ(parser.objectWithString(R"({"\u00e9\n":1})"), Value::dict({{"\xc3\xa9\n", 1}}));
    });
}

TEST(ReaderValues, StringsAreCheckedAtEveryOffset) {
    platform::testing::OnWorker([&] {
        // Plain bytes are passed over several at a time: whatever follows a run
        // of any length (at any place within such a step) is still seen.
        struct Case {
            const char* name;
            std::string after;      // what follows the run inside the string
            std::string value;      // what the string reads as; empty: it fails
            unsigned code = 0;      // the first record's code when it fails
        };
        const Case cases[] = {
            {"End", "\"", ""},
            {"Escape", "\\n!\"", "\n!"},
            {"TwoByteUTF8", "\xc3\xa9x\"", "\xc3\xa9x"},
            {"FourByteUTF8", "\xf0\x9d\x84\x9e\"", "\xf0\x9d\x84\x9e"},
            {"InvalidUTF8", "\xff" "abcdefgh\"", "", social::kJSONErrorSyntax},
            {"TruncatedUTF8", "\xe2\x82\"", "", social::kJSONErrorSyntax},
            {"ControlByte", "\x01" "abcdefgh\"", "", social::kJSONErrorControl},
            {"Unclosed", "abcdefgh", "", social::kJSONErrorControl},
        };
        // The run starts the string, or follows an escape (then the string is
        // put together a block at a time, and its runs checked the same way).
        struct Start {
            const char* name;
            std::string text;
            std::string value;
        };
        const Start starts[] = {{"string start", "", ""}, {"escape", "\\t", "\t"}, {"unicode escape", "\\u00e9", "\xc3\xa9"}};
        PZ_SJsonParser parser;
        for (const Start& start : starts) {
            for (const Case& c : cases) {
                for (std::size_t run = 0; run <= 33; ++run) {
                    SCOPED_TRACE(std::string(c.name) + " after " + std::to_string(run) + " after " + start.name);
                    const std::string plain(run, 'p');
                    std::optional<Value> value = parser.fragmentWithString("\"" + start.text + plain + c.after);
                    if (c.code == 0) {
                        ASSERT_TRUE(value) << social::PZ_SJsonBase::describeTrace(parser.errorTrace());
                        EXPECT_EQ(value, Value(start.value + plain + c.value));
                    } else {
                        EXPECT_FALSE(value);
                        ASSERT_FALSE(parser.errorTrace().empty());
                        EXPECT_EQ(parser.errorTrace().front().code, static_cast<std::int64_t>(c.code));
                    }
                }
            }
        }
    });
}

TEST(ReaderValues, EscapedStringsOneAfterAnother) {
    platform::testing::OnWorker([&] {
        // Strings with escapes share one buffer: each keeps its own length and
        // bytes, a long one before a short one and the other way round.
        const std::string longRun(200, 'x');
        const std::string text = "[\"\\n" + longRun + "\",\"\\ty\",\"a\\/b\",\"" + longRun + "\\\"\"]";
        PZ_SJsonParser parser;
        std::optional<Value> value = parser.objectWithString(text);
        ASSERT_TRUE(value) << social::PZ_SJsonBase::describeTrace(parser.errorTrace());
        EXPECT_EQ(value, Value::array({Value("\n" + longRun), Value("\ty"), Value("a/b"), Value(longRun + "\"")}));
    });
}

}  // namespace
