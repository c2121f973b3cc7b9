// Value -> text -> value, and text -> value -> text, through both layouts.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/foundation/Random.h"
#include "social/json/PZ_SJsonParser.h"
#include "social/json/PZ_SJsonWriter.h"
#include "platform/foundation/Text.h"
#include "platform/testing/Pump.h"

using platform::Value;
using social::PZ_SJsonParser;
using social::PZ_SJsonWriter;

namespace {

// A tree of every writable kind, integral reals and a negative zero among them.
Value sampleTree() {
    std::string allControls;
    // The string is built byte by byte because its first byte is NUL, which would end a plain C
    // string at length zero.
    for (int c = 0; c < 0x20; ++c) allControls += static_cast<char>(c);
    return Value::dict({
        {"id", 1234567890123LL},
        {"negative", -42},
        {"ratio", 0.1},
        {"tiny", 1.5e-300},
        {"huge", -2.5e300},
        {"integralReals", Value::array({1.0, 100.0, -0.0, 0.0, 1e15, *Value::decimal("9007199254740993")})},
        {"bigId", *Value::decimal("12345678901234567890")},
        {"precise", *Value::decimal("-3.14159265358979323846264338327950288e-7")},
        {"flags", Value::array({true, false, Value()})},
        {"text", "quote \" backslash \\ slash / tab \t done"},
        {"controls", allControls},
        {"unicode", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5 \xef\xbf\xbf"},
        {"nul", std::string("a\0b", 3)},
        {"nested", Value::dict({{"list", Value::array({Value::dict({}), Value::array({}), "", 0})},
                                {"\xe2\x98\x83 key \"with\" escapes\n", 7}})},
    });
}

// Equality is checked on the parsed tree, not on the text, so the same check serves the compact
// and the indented layout.
TEST(JsonRoundTrip, ValueThroughTextIsUnchanged) {
    platform::testing::OnWorker([&] {
        const Value tree = sampleTree();
        for (bool human : {false, true}) {
            PZ_SJsonWriter writer;
            writer.setHumanReadable(human);
            std::optional<std::string> text = writer.stringWithObject(tree);
            ASSERT_TRUE(text) << social::PZ_SJsonBase::describeTrace(writer.errorTrace());
            PZ_SJsonParser parser;
            std::optional<Value> back = parser.objectWithString(*text);
            ASSERT_TRUE(back) << social::PZ_SJsonBase::describeTrace(parser.errorTrace());
            EXPECT_EQ(*back, tree) << *text;
        }
    });
}

// The input must already be in the writer's own form, or the comparison fails on spelling alone.
// Two numbers go past the built-in types: 18446744073709551616 is 2^64, one more than an unsigned
// 64-bit integer holds, and 0.10000000000000000001 has more digits than a double keeps, so both
// come back only if every digit is kept.
TEST(JsonRoundTrip, TextThroughValueIsStable) {
    platform::testing::OnWorker([&] {
        // Compact text with keys in byte order and shortest numbers comes back
        // byte for byte.
        const std::string text =
            R"({"a":[1,-2,0.5,1e+21,true,false,null,18446744073709551616,0.10000000000000000001],)"
            R"("b":{"c":"\u0001\"\\\n","d":"é/€"},"e":[]})";
        PZ_SJsonParser parser;
        PZ_SJsonWriter writer;
        std::optional<Value> value = parser.objectWithString(text);
        ASSERT_TRUE(value);
        EXPECT_EQ(writer.stringWithObject(*value), text);
    });
}

TEST(JsonRoundTrip, RandomStringsSurvive) {
    platform::testing::OnWorker([&] {
        // Random well-formed UTF-8 of every length class, controls included.
        platform::Random::seed(7);
        auto randomCodePoint = []() -> unsigned {
            // The length class is drawn before the code point. An even draw over all code points
            // would give four-byte characters about 94 times in 100 and hardly touch the short
            // forms.
            switch (platform::Random::uniform(4)) {
            case 0: return platform::Random::uniform(0x80);
            case 1: return 0x80 + platform::Random::uniform(0x800 - 0x80);
            case 2: {
                unsigned cp = 0x800 + platform::Random::uniform(0x10000 - 0x800);
                // Surrogates have no well-formed UTF-8 form. U+FFFD takes their place and is also
                // three bytes long, so the length class holds.
                return cp >= 0xD800 && cp <= 0xDFFF ? 0xFFFD : cp;
            }
            default: return 0x10000 + platform::Random::uniform(0x110000 - 0x10000);
            }
        };
        auto encode = [](unsigned cp, std::string& out) { platform::AppendUTF8(out, cp); };
        PZ_SJsonWriter writer;
        PZ_SJsonParser parser;
        for (int round = 0; round < 200; ++round) {
            std::string s;
            const unsigned length = platform::Random::uniform(40);
            for (unsigned i = 0; i < length; ++i) encode(randomCodePoint(), s);
            std::optional<std::string> text = writer.stringWithFragment(Value(s));
            ASSERT_TRUE(text);
            EXPECT_EQ(parser.fragmentWithString(*text), Value(s));
            // Escaped by hand as \uXXXX units, it reads the same.
            std::string escaped = "\"";
            for (std::size_t i = 0; i < s.size();) {
                unsigned char b = static_cast<unsigned char>(s[i]);
                unsigned cp;
                // The lead byte gives the sequence length, which works because s is well formed
                // and i stands on a lead byte at the top of each pass.
                int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
                // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for two,
                // three or four bytes. For E2 82 AC, E2 gives 2, then 0x82, then 0x20AC.
                cp = n == 1 ? b : b & (0xFF >> (n + 1));
                for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
                i += n;
                char unit[16];
                if (cp >= 0x10000) {
                    cp -= 0x10000;
                    // One half is printed in upper-case hex and the other in lower case, so the
                    // parser has to read both.
                    std::snprintf(unit, sizeof unit, "\\u%04X\\u%04x", 0xD800 + (cp >> 10), 0xDC00 + (cp & 0x3FF));
                } else {
                    std::snprintf(unit, sizeof unit, "\\u%04x", cp);
                }
                escaped += unit;
            }
            escaped += "\"";
            EXPECT_EQ(parser.fragmentWithString(escaped), Value(s)) << escaped;
        }
    });
}

}  // namespace
