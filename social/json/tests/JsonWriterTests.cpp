// The writer: the text of each kind of value, the layouts, and the values it
// refuses.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "social/json/PZ_SJsonParser.h"
#include "social/json/PZ_SJsonWriter.h"
#include "platform/testing/Pump.h"

using platform::Value;
using social::PZ_SJsonWriter;

namespace {

// Keeps the trace order, innermost cause first, and drops the codes, so one comparison covers a
// whole trace and the codes are checked apart.
std::vector<std::string> errorDescriptions(const std::vector<platform::Error>& trace) {
    std::vector<std::string> texts;
    for (const platform::Error& e : trace) texts.push_back(e.description);
    return texts;
}

// The innermost [1] counts as level one and each pass wraps one more array around it, so
// nestedArrays(3) is [[[1]]]. Zero levels also gives [1], since the loop does not run.
Value nestedArrays(std::size_t levels) {
    Value v = Value::array({1});
    for (std::size_t i = 1; i < levels; ++i) v = Value(platform::Array{std::move(v)});
    return v;
}

// Each value is written, compared with its pinned text, then parsed and compared with the value it
// came from. An exponent or a size beyond signed 64-bit integers already reads back as a real, so
// -1e+15 and 9223372036854775808 carry no ".0", while 9007199254740993 would fit an integer and
// gets one.
TEST(WriterText, NumbersArePinned) {
    platform::testing::OnWorker([&] {
        // Integers and decimals are exact; reals are the shortest text that reads
        // back as the same double, with ".0" where the text would otherwise read
        // back as an integer.
        struct Case {
            Value value;
            const char* text;
        };
        const Case cases[] = {
            {Value(0), "0"},
            {Value(-5), "-5"},
            {Value(std::numeric_limits<std::int64_t>::max()), "9223372036854775807"},
            {Value(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
            {Value(0.5), "0.5"},
            {Value(0.1), "0.1"},
            {Value(0.1 + 0.2), "0.30000000000000004"},
            {Value(100.0), "100.0"},
            {Value(-0.0), "-0.0"},
            {Value(1e21), "1e+21"},
            {Value(1e-7), "1e-07"},
            {Value(123456.789), "123456.789"},
            {Value(5e-324), "5e-324"},
            {Value(std::numeric_limits<double>::max()), "1.7976931348623157e+308"},
            // Decimals are written with every digit.
            {*Value::decimal("12345678901234567890"), "12345678901234567890"},
            {*Value::decimal("9007199254740993"), "9007199254740993.0"},
            {Value(9007199254740992.0), "9007199254740992.0"},
            {Value(-123456789.0), "-123456789.0"},
            {Value(-1e15), "-1e+15"},
            {Value(9223372036854775808.0), "9223372036854775808"},  // 2^63 reads back as a real anyway
            {*Value::decimal("-1.5e-30"), "-0.0000000000000000000000000000015"},
            {*Value::decimal("0.10000000000000000001"), "0.10000000000000000001"},
            {Value(true), "true"},
            {Value(false), "false"},
            {Value(), "null"},
        };
        PZ_SJsonWriter writer;
        social::PZ_SJsonParser parser;
        for (const Case& c : cases) {
            std::optional<std::string> text = writer.stringWithFragment(c.value);
            ASSERT_TRUE(text) << c.text;
            EXPECT_EQ(*text, c.text);
            // Every number text reads back as the same number.
            std::optional<Value> back = parser.fragmentWithString(*text);
            ASSERT_TRUE(back) << *text;
            // This comparison is blind to digits a double cannot hold: 2^53 + 1 has no double of
            // its own. The text comparison above is what pins the decimals.
            EXPECT_EQ(back->asDouble(), c.value.asDouble()) << *text;
            // 100.0 written as 100 would pass the comparison of doubles but come back as an
            // integer; the type check catches that.
            EXPECT_EQ(back->type(), c.value.type()) << *text;
            // -0.0 equals 0.0 under ==, so only the sign bit shows that the parser kept the minus.
            EXPECT_EQ(std::signbit(back->asDouble()), std::signbit(c.value.asDouble())) << *text;
        }
    });
}

TEST(WriterText, StringEscapes) {
    platform::testing::OnWorker([&] {
        struct Case {
            std::string value;
            std::string text;
        };
        const Case cases[] = {
            {"plain", "\"plain\""},
            {"", "\"\""},
            {std::string(1, '\x01'), "\"\\u0001\""},
            {"a/b", "\"a/b\""},  // the slash is never escaped
            {"\"\\", "\"\\\"\\\\\""},
            {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
            {std::string("\0\x1f\x7f", 3), "\"\\u0000\\u001f\x7f\""},
            {"x\x0by", "\"x\\u000by\""},
            {"h\xc3\xa9 \xe2\x98\x83 \xf0\x9d\x84\x9e", "\"h\xc3\xa9 \xe2\x98\x83 \xf0\x9d\x84\x9e\""},
            {"\xc3\xa9\n", "\"\xc3\xa9\\n\""},
        };
        PZ_SJsonWriter writer;
        for (const Case& c : cases) {
            EXPECT_EQ(writer.stringWithFragment(Value(c.value)), c.text);
        }
    });
}

// Bytes compare as unsigned values and a prefix comes before the longer key: the empty key, B
// (0x42), a (0x61), a1, b, then é (0xC3). The sort flag leaves the text as it was.
TEST(WriterText, KeysComeOutInByteOrderWithOrWithoutSortKeys) {
    platform::testing::OnWorker([&] {
        Value dict = Value::dict({{"b", 1}, {"a", 2}, {"B", 3}, {"a1", 4}, {"\xc3\xa9", 5}, {"", 6}});
        PZ_SJsonWriter writer;
        const std::string expected = R"({"":6,"B":3,"a":2,"a1":4,"b":1,"é":5})";
        EXPECT_EQ(writer.stringWithObject(dict), expected);
        writer.setSortKeys(true);
        EXPECT_EQ(writer.stringWithObject(dict), expected);
    });
}

// Each level indents by two spaces and a colon has a space on both sides, but an empty container
// stays on one line. Settings stay on the writer between calls, so the later checks build on the
// earlier ones.
TEST(WriterLayout, CompactAndHumanReadable) {
    platform::testing::OnWorker([&] {
        PZ_SJsonWriter writer;
        const Value list = Value::array({1, 2});
        EXPECT_EQ(writer.stringWithObject(list), "[1,2]");
        writer.setHumanReadable(true);
        EXPECT_EQ(writer.stringWithObject(list), "[\n  1,\n  2\n]");
        EXPECT_EQ(writer.stringWithObject(Value::array({Value::dict({{"a", 1}, {"b", Value::array({})}})})),
                  "[\n  {\n    \"a\" : 1,\n    \"b\" : []\n  }\n]");
        EXPECT_EQ(writer.stringWithObject(Value(platform::Array{})), "[]");
        EXPECT_EQ(writer.stringWithObject(Value(platform::Dictionary{})), "{}");

        // Without a depth limit the indentation is the same.
        writer.setMaxDepth(0);
        EXPECT_EQ(writer.stringWithObject(Value::array({Value::array({1})})), "[\n  [\n    1\n  ]\n]");
    });
}

// JSON has no form for nan or an infinity, so the whole write fails even when earlier elements
// were fine, like the 1 before nan.
TEST(WriterErrors, NonFiniteNumbersFailInsteadOfWritingInvalidText) {
    platform::testing::OnWorker([&] {
        PZ_SJsonWriter writer;
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();

        EXPECT_FALSE(writer.stringWithObject(Value::array({1, nan})));
        EXPECT_EQ(errorDescriptions(writer.errorTrace()),
                  std::vector<std::string>{"JSON serialisation not supported for nan"});
        EXPECT_EQ(writer.errorTrace().back().code, 1);

        EXPECT_FALSE(writer.stringWithFragment(Value(inf)));
        EXPECT_EQ(errorDescriptions(writer.errorTrace()),
                  std::vector<std::string>{"JSON serialisation not supported for inf"});

        // The dictionary adds an entry naming its key after the cause, while the array in between
        // adds none, so the trace has two entries for three levels.
        EXPECT_FALSE(writer.stringWithObject(Value::dict({{"x", Value::array({-inf})}})));
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ(errorDescriptions(writer.errorTrace()),
                  (std::vector<std::string>{"JSON serialisation not supported for -inf",
                                            "Unsupported value for key x in object"}));
        EXPECT_EQ(writer.errorTrace().back().code, 1);

        // The next write starts clean.
        EXPECT_EQ(writer.stringWithObject(Value::array({1.5})), "[1.5]");
        EXPECT_TRUE(writer.errorTrace().empty());
    });
}

TEST(WriterErrors, UnwritableValues) {
    platform::testing::OnWorker([&] {
        PZ_SJsonWriter writer;
        struct Case {
            Value value;
            std::vector<std::string> trace;
        };
        // A bad value inside a dictionary gets a second entry with its key, while a bad key gives
        // a single entry. Both malformed strings break UTF-8: 0xFF never occurs in it, and C0 AF
        // is an overlong slash.
        const Case cases[] = {
            {Value::array({Value(platform::Data::fromString("x"))}), {"JSON serialisation not supported for Data"}},
            {Value::dict({{"when", Value(platform::Date::fromTimeIntervalSince1970(0))}}),
             {"JSON serialisation not supported for Date", "Unsupported value for key when in object"}},
            {Value::array({Value("ok\xff")}), {"JSON serialisation not supported for String with malformed UTF-8"}},
            {Value::dict({{"k\xc0\xaf", 1}}), {"JSON object key must be string"}},
        };
        for (const Case& c : cases) {
            EXPECT_FALSE(writer.stringWithObject(c.value));
            EXPECT_EQ(errorDescriptions(writer.errorTrace()), c.trace);
            EXPECT_EQ(writer.errorTrace().back().code, 1);
        }

        // Only a dictionary or array is a JSON text.
        EXPECT_FALSE(writer.stringWithObject(Value("abc")));
        EXPECT_EQ(errorDescriptions(writer.errorTrace()), std::vector<std::string>{"Not valid type for JSON"});
        // Code 4 marks a wrong kind at the top level; code 1 above marks a value or key further
        // in.
        EXPECT_EQ(writer.errorTrace().back().code, 4);
        EXPECT_EQ(writer.stringWithFragment(Value("abc")), "\"abc\"");
    });
}

// The default limit admits 512 levels and refuses the 513th. One entry comes back although 512
// arrays enclose the failing one, because arrays add none of their own.
TEST(WriterErrors, DepthLimit) {
    platform::testing::OnWorker([&] {
        PZ_SJsonWriter writer;
        EXPECT_TRUE(writer.stringWithObject(nestedArrays(512)));
        EXPECT_FALSE(writer.stringWithObject(nestedArrays(513)));
        // ASSERT rather than EXPECT, because back() on an empty trace would be undefined
        // behaviour.
        ASSERT_EQ(writer.errorTrace().size(), 1u);
        EXPECT_EQ(writer.errorTrace().back().code, 7);
        EXPECT_EQ(writer.errorTrace().back().description, "Nested too deep");
        EXPECT_TRUE(writer.stringWithObject(nestedArrays(512)));  // depth reset
        // Zero switches the limit off rather than allowing no levels.
        writer.setMaxDepth(0);
        EXPECT_TRUE(writer.stringWithObject(nestedArrays(1000)));
    });
}

}  // namespace
