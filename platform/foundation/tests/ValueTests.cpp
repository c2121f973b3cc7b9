/*
 * Pins down the behaviour of Value and of the types it carries: Dictionary, Data and Date, with
 * Error tested beside them. A table of Coercion rows drives one parameterized test for the scalar
 * conversions, while the other tests build values directly and check access, mutation, equality,
 * ordering and printed text. Reads of the wrong type or position are expected to give a fallback,
 * null or zero rather than fail. deepChain builds very deep trees that both the teardown test and
 * the log description test use.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace platform {
namespace {

// One row of the conversion table: an input and what each of the four conversions must return for
// it. Where a type has no scalar reading, the row holds the fallback that the test passes in.
struct Coercion {
    const char* label;
    Value value;
    bool asBool;
    std::int64_t asInt;
    double asDouble;
    std::string asString;
};

// GoogleTest finds this by argument-dependent lookup and prints the label for a failing row.
// Without it the parameter would be shown as raw bytes.
void PrintTo(const Coercion& c, std::ostream* os) { *os << c.label; }

// Turns a label into a test name, in which GoogleTest accepts only letters, digits and
// underscores: "unsigned 2^64-1" becomes "unsigned_2_64_1". Labels must still differ after this
// replacement, as duplicate names are rejected.
std::string CoercionName(const ::testing::TestParamInfo<Coercion>& info) {
    std::string name;
    // The cast to unsigned char is needed because isalnum is undefined for a negative char.
    for (const char* p = info.param.label; *p; ++p)
        name.push_back(std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
    return name;
}

// Fallbacks used below are distinctive so that a case which should use the
// fallback cannot pass by accident.
constexpr std::int64_t kIntFallback = -77;
constexpr double kDoubleFallback = -7.5;

class ValueCoercion : public ::testing::TestWithParam<Coercion> {};

// Runs once for each table row. The bool fallback is false, which a real reading can also give, so
// FallbackAppliesOnlyToNonScalarTypes checks a true fallback separately.
TEST_P(ValueCoercion, ConvertsLikeThePlatformNumberAndStringObjects) {
    const Coercion& c = GetParam();
    EXPECT_EQ(c.value.asBool(false), c.asBool) << c.label;
    EXPECT_EQ(c.value.asInt(kIntFallback), c.asInt) << c.label;
    EXPECT_DOUBLE_EQ(c.value.asDouble(kDoubleFallback), c.asDouble) << c.label;
    EXPECT_EQ(c.value.asString("fb"), c.asString) << c.label;
}

// Strings are read from their leading number, after any spaces: "12abc" gives 12. The integer
// reading stops at the point, so "1.5e3" is 1 as an integer but 1500 as a double. The bool reading
// is separate again: "YES" is true although its number is 0. Hex and "inf" are not numbers here,
// so "0x1A" reads as its leading 0. A uid, data, date, array or dictionary returns the fallback in
// every column.
INSTANTIATE_TEST_SUITE_P(
    Table, ValueCoercion,
    ::testing::Values(
        Coercion{"null", Value(), false, kIntFallback, kDoubleFallback, "fb"},
        Coercion{"true", Value(true), true, 1, 1.0, "1"},
        Coercion{"false", Value(false), false, 0, 0.0, "0"},
        Coercion{"integer", Value(12), true, 12, 12.0, "12"},
        Coercion{"zero", Value(0), false, 0, 0.0, "0"},
        Coercion{"negative", Value(-3), true, -3, -3.0, "-3"},
        Coercion{"real half", Value(0.5), true, 0, 0.5, "0.5"},
        Coercion{"real whole", Value(12.0), true, 12, 12.0, "12"},
        Coercion{"real truncates", Value(-2.75), true, -2, -2.75, "-2.75"},
        Coercion{"string number", Value("12abc"), true, 12, 12.0, "12abc"},
        Coercion{"string words", Value("abc"), false, 0, 0.0, "abc"},
        Coercion{"string YES", Value("YES"), true, 0, 0.0, "YES"},
        Coercion{"string true", Value("true"), true, 0, 0.0, "true"},
        Coercion{"string no", Value("no"), false, 0, 0.0, "no"},
        Coercion{"string empty", Value(""), false, 0, 0.0, ""},
        Coercion{"string spaces sign", Value("  -42 "), true, -42, -42.0, "  -42 "},
        Coercion{"string zeros", Value("007"), true, 7, 7.0, "007"},
        Coercion{"string zero", Value("0"), false, 0, 0.0, "0"},
        Coercion{"string real", Value("3.75kbps"), true, 3, 3.75, "3.75kbps"},
        Coercion{"string exponent", Value("1.5e3"), true, 1, 1500.0, "1.5e3"},
        Coercion{"string no hex", Value("0x1A"), false, 0, 0.0, "0x1A"},
        Coercion{"string no inf", Value("inf"), false, 0, 0.0, "inf"},
        Coercion{"string big", Value("99999999999999999999"), true,
                 std::numeric_limits<std::int64_t>::max(), 1e20, "99999999999999999999"},
        Coercion{"unsigned 2^64-1", Value(std::numeric_limits<std::uint64_t>::max()), true,
                 std::numeric_limits<std::int64_t>::max(), 18446744073709551615.0, "18446744073709551615"},
        Coercion{"uid", Value::uid(3), false, kIntFallback, kDoubleFallback, "fb"},
        Coercion{"data", Value(Data::fromString("1")), false, kIntFallback, kDoubleFallback, "fb"},
        Coercion{"date", Value(Date::fromTimeIntervalSince1970(5)), false, kIntFallback,
                 kDoubleFallback, "fb"},
        Coercion{"array", Value::array({1}), false, kIntFallback, kDoubleFallback, "fb"},
        Coercion{"dictionary", Value::dict({{"a", 1}}), false, kIntFallback, kDoubleFallback, "fb"}),
    CoercionName);

TEST(ValueTest, FallbackAppliesOnlyToNonScalarTypes) {
    EXPECT_TRUE(Value().asBool(true));
    EXPECT_FALSE(Value("no").asBool(true));  // a string is always read, never the fallback
    // A string without digits reads as 0, not as the fallback 5.
    EXPECT_EQ(Value("abc").asInt(5), 0);
}

// Converting a double outside the int64 range is undefined in C++, so asInt must check the range
// first. 1e30 lies far above the limit of about 9.22e18 and gives the maximum, -1e30 gives the
// minimum, and NaN, which no range comparison catches, gives 0.
TEST(ValueTest, RealsOutOfIntegerRangeClampInsteadOfOverflowing) {
    EXPECT_EQ(Value(1e30).asInt(), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(Value(-1e30).asInt(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(Value(std::nan("")).asInt(), 0);
    // The magnitude 9223372036854775808 is one more than the largest int64, so a parser that reads
    // digits first and negates afterwards would overflow on this valid number.
    EXPECT_EQ(Value("-9223372036854775808").asInt(), std::numeric_limits<std::int64_t>::min());
}

TEST(ValueTest, TypesAreDistinguished) {
    EXPECT_EQ(Value().type(), Value::Type::Null);
    EXPECT_EQ(Value(true).type(), Value::Type::Bool);
    EXPECT_EQ(Value(7u).type(), Value::Type::Integer);
    EXPECT_EQ(Value(2.5f).type(), Value::Type::Real);
    EXPECT_EQ(Value(std::string_view("s")).type(), Value::Type::String);
    // A null character pointer becomes an empty string, not a null Value.
    EXPECT_EQ(Value(static_cast<const char*>(nullptr)), Value(""));
    EXPECT_TRUE(Value(true).isNumber());
    EXPECT_FALSE(Value("1").isNumber());
    // A bool is not the integer 1, and an integer is not the equal real.
    EXPECT_NE(Value(true), Value(1));
    // Equality compares the type as well as the number, so code that wants 1 and 1.0 to match must
    // convert first.
    EXPECT_NE(Value(1), Value(1.0));
    EXPECT_EQ(Value("1").string() != nullptr, true);
    EXPECT_EQ(Value(1).string(), nullptr);
}

// A null Value turns into a dictionary on the first set. Reading never does that: after
// v["missing"] the find still returns nullptr.
TEST(ValueTest, DictionaryAccessAndMutation) {
    Value v;
    EXPECT_TRUE(v["missing"].isNull());
    EXPECT_EQ(v.find("missing"), nullptr);
    v.set("artist", "Someone");
    v.set("count", 3);
    ASSERT_TRUE(v.isDictionary());
    EXPECT_EQ(v["artist"].asString(), "Someone");
    EXPECT_TRUE(v.contains("count"));
    v.set("count", 4);  // replaces
    EXPECT_EQ(v["count"].asInt(), 4);
    EXPECT_EQ(v.size(), 2u);
    v.erase("count");
    EXPECT_FALSE(v.contains("count"));
    v.erase("never there");
    EXPECT_EQ(v.size(), 1u);

    Value s("text");
    // Only a null or a dictionary is seen to take a key here; set on a string changes nothing and
    // reports nothing.
    s.set("k", 1);  // not a dictionary: left alone
    EXPECT_EQ(s, Value("text"));
    EXPECT_TRUE(s["k"].isNull());
}

TEST(DictionaryTest, MapOperationsKeepKeysInByteOrder) {
    // A map's constructor keeps the first of a repeated key.
    Dictionary d{{"b", 2}, {"a", 1}, {"b", 3}, {"\xc3\xa9", 4}, {"B", 5}};
    // Order is by byte value, not alphabetical: 'B' is 0x42, 'a' 0x61, 'b' 0x62, and the accented
    // key starts with 0xc3, so it comes last.
    std::vector<std::string> keys;
    for (const auto& [key, value] : d) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "b", "\xc3\xa9"}));
    EXPECT_EQ(d.find("b")->second, Value(2));
    EXPECT_EQ(d.find("c"), d.end());
    EXPECT_EQ(d.count("a"), 1u);
    EXPECT_FALSE(d.contains("A"));
    EXPECT_EQ(d.at("B"), Value(5));
    // at throws for a missing key, unlike operator[], which adds one, and find, which returns
    // end().
    EXPECT_THROW(d.at("missing"), std::out_of_range);

    // Adding: before, between and after the keys there are.
    EXPECT_FALSE(d.emplace("a", 10).second);  // present: left alone
    EXPECT_EQ(d["a"], Value(1));
    EXPECT_TRUE(d.try_emplace("0", 0).second);
    EXPECT_TRUE(d.insert({"ab", 6}).second);
    d["z"] = 26;
    // The false says that no key was added; the value is still replaced, as the check for 7 below
    // shows. This is the difference from emplace, which leaves a present value alone.
    EXPECT_FALSE(d.insert_or_assign("b", 7).second);
    EXPECT_TRUE(d.insert_or_assign(std::string("c"), 8).second);
    keys.clear();
    for (const auto& entry : d) keys.push_back(entry.first);
    EXPECT_EQ(keys, (std::vector<std::string>{"0", "B", "a", "ab", "b", "c", "z", "\xc3\xa9"}));
    EXPECT_EQ(d["b"], Value(7));
    EXPECT_TRUE(d["new"].isNull());  // operator[] adds a null value
    EXPECT_EQ(d.size(), 9u);

    // Erasing by key and while walking.
    EXPECT_EQ(d.erase("new"), 1u);
    EXPECT_EQ(d.erase("new"), 0u);
    // An erased iterator must not be advanced, so the walk continues from the one erase returns.
    // Keys of one byte go. "ab" stays, and so does the accented key, which is one character but
    // two bytes.
    for (auto it = d.begin(); it != d.end();) it = it->first.size() == 1 ? d.erase(it) : std::next(it);
    EXPECT_EQ(d, (Dictionary{{"ab", 6}, {"\xc3\xa9", 4}}));
    EXPECT_NE(d, (Dictionary{{"ab", 6}}));
    EXPECT_NE(d, (Dictionary{{"ab", 6}, {"\xc3\xa9", 5}}));
}

// Covers bulk building from unsorted entries. A repeated key keeps its last value here, while the
// braced constructor in the test above keeps the first, so the two ways of building are not
// interchangeable.
TEST(DictionaryTest, FromEntriesSortsOnceAndKeepsTheLastOfARepeatedKey) {
    // A few entries, many (sorted another way), and many in order already
    // (taken as they stand).
    for (std::size_t n : {3u, 40u, 300u}) {
        for (bool ordered : {false, true}) {
            SCOPED_TRACE(std::to_string(n) + (ordered ? " ordered" : " shuffled"));
            Dictionary::Storage entries;
            const auto keyOf = [](std::size_t i) {
                // Adding 100000 gives each number six digits, so byte order equals numeric order.
                // Without it "k10" would sort before "k9" and the walk below would compare the
                // wrong keys.
                std::string key = "k" + std::to_string(100000 + i);
                return key;
            };
            for (std::size_t i = 0; i < n; ++i) {
                // 7 shares no factor with 3, 40 or 300, so each index below n comes up exactly
                // once. For n = 40 the order starts 3, 10, 17, 24, 31, 38, 5.
                const std::size_t k = ordered ? i : (i * 7 + 3) % n;
                entries.emplace_back(keyOf(k), Value(static_cast<int>(k)));
            }
            if (!ordered) {
                // Repeats: the later value is the one kept.
                entries.emplace_back(keyOf(0), Value("late"));
                entries.emplace_back(keyOf(n - 1), Value("later"));
                entries.emplace_back(keyOf(n - 1), Value("last"));
            }
            const Dictionary d = Dictionary::fromEntries(entries);
            // The three repeats replace values and add no keys, so the size stays n.
            ASSERT_EQ(d.size(), n);
            std::size_t i = 0;
            for (const auto& [key, value] : d) {
                EXPECT_EQ(key, keyOf(i));
                // In the shuffled run the first and last keys hold the replacement texts, which
                // are checked after the loop.
                if (ordered || (i != 0 && i != n - 1)) {
                    EXPECT_EQ(value, Value(static_cast<int>(i)));
                }
                ++i;
            }
            if (!ordered) {
                EXPECT_EQ(d.at(keyOf(0)), Value("late"));
                // This key was given three values, its number, "later" and "last", and the final
                // one wins.
                EXPECT_EQ(d.at(keyOf(n - 1)), Value("last"));
            }
        }
    }
    Dictionary::Storage none;
    EXPECT_TRUE(Dictionary::fromEntries(none).empty());
}

// A null Value turns into an array on the first push_back. An index past the end, a negative index
// and an index into a number all read as null. size counts elements for an array and bytes for a
// string, and is 0 for a number.
TEST(ValueTest, ArrayAccessAndMutation) {
    Value a;
    a.push_back(1);
    a.push_back("two");
    ASSERT_TRUE(a.isArray());
    EXPECT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].asInt(), 1);
    EXPECT_EQ(a[1].asString(), "two");
    EXPECT_TRUE(a[2].isNull());
    EXPECT_TRUE(a[-1].isNull());
    EXPECT_TRUE(Value(5)[0].isNull());
    EXPECT_EQ(Value::array({1, 2, 3}).size(), 3u);
    EXPECT_EQ(Value("abc").size(), 3u);
    EXPECT_EQ(Value(5).size(), 0u);
}

// Dictionaries are equal whatever order their keys were written in, and nullptr in a literal makes
// the same null as Value().
TEST(ValueTest, NestedLiteralsCompareByContent) {
    Value a = Value::dict({{"list", Value::array({1, "x", Value()})}, {"n", 2.5}});
    Value b = Value::dict({{"n", 2.5}, {"list", Value::array({1, "x", nullptr})}});
    EXPECT_EQ(a, b);
    // dictionary() gives access to the contents of b itself, so this push changes b in place, and
    // a must not change with it.
    b.dictionary()->at("list").push_back(4);
    EXPECT_NE(a, b);
}

// A decimal keeps the digits of a literal that an int64 or a double could not hold. Each case
// checks the canonical text, with needless zeros and the exponent removed, and the conversions
// made from it: "-25e-4" becomes -0.0025, which truncates to 0 as an integer but is still true as
// a bool.
TEST(ValueDecimal, KeepsTheExactValueOfALiteral) {
    struct Case {
        const char* literal;
        const char* text;  // canonical plain text
        std::int64_t asInt;
        bool asBool;
    };
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    const Case cases[] = {
        {"12345678901234567890", "12345678901234567890", kMax, true},
        {"-12345678901234567890.25", "-12345678901234567890.25", std::numeric_limits<std::int64_t>::min(), true},
        {"007.500", "7.5", 7, true},
        {"-0.000", "0", 0, false},
        {"1.5e3", "1500", 1500, true},
        {"1.5E+3", "1500", 1500, true},
        {"-25e-4", "-0.0025", 0, true},
        {"123.456e-1", "12.3456", 12, true},
        {"1e0000000000000000000000000002", "100", 100, true},
        {"0.0000000000000000000000000000000000000001e40", "1", 1, true},
    };
    // The last two cases separate the written size of an exponent from its effect: leading zeros
    // in it do not count, and a tiny fraction multiplied by 1e40 comes back to 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.literal);
        std::optional<Value> v = Value::decimal(c.literal);
        ASSERT_TRUE(v);
        EXPECT_TRUE(v->isDecimal());
        EXPECT_EQ(v->type(), Value::Type::Real);  // code written for reals takes it
        EXPECT_TRUE(v->isNumber());
        ASSERT_TRUE(v->decimalText());
        EXPECT_EQ(*v->decimalText(), c.text);
        EXPECT_EQ(v->asString(), c.text);
        EXPECT_EQ(v->description(), c.text);
        EXPECT_EQ(v->asInt(), c.asInt);
        EXPECT_EQ(v->asBool(), c.asBool);
        // An exact comparison on purpose: the double must be the one strtod gives for the literal
        // as written, with no second rounding on the way.
        EXPECT_EQ(v->asDouble(), std::strtod(c.literal, nullptr));
    }
    // Equal values are equal decimals however they were spelled; a decimal is
    // never equal to a Real or an Integer.
    EXPECT_EQ(Value::decimal("1.50"), Value::decimal("15e-1"));
    // As doubles both would be 1.5, since the difference of 1e-20 is far below a double's
    // precision. Only a comparison of the digits tells them apart.
    EXPECT_NE(Value::decimal("1.5"), Value::decimal("1.50000000000000000001"));
    EXPECT_NE(*Value::decimal("1.5"), Value(1.5));
    EXPECT_NE(*Value::decimal("2"), Value(2));
    EXPECT_EQ(Value(1.5).decimalText(), nullptr);

    // Not a decimal literal, or beyond a double's range.
    for (const char* bad : {"", "-", "+1", "1.", ".5", "1e", "1e+", "0x10", "inf", "nan", "1 ", " 1", "1,5",
                            "1e400", "-1e400", "1e-400", "1e99999999999999999999"}) {
        // A double reaches about 1.8e308 and goes down to about 4.9e-324, so 1e400 is refused as
        // too large and 1e-400 as too small instead of becoming 0. Surrounding spaces, a leading
        // plus and a missing digit on either side of the point are refused too.
        EXPECT_FALSE(Value::decimal(bad)) << bad;
    }
}

// Builds `levels` containers, each holding the next, without recursion.
Value deepChain(std::size_t levels, bool dictionaries) {
    // The tree grows from the inside out: each round moves the value so far into a new container
    // and makes that container the value. The moves matter, since copying would repeat the whole
    // tree at each level.
    Value v(1);
    for (std::size_t i = 0; i < levels; ++i) {
        if (dictionaries) {
            Dictionary d;
            d.emplace("k", std::move(v));
            d.emplace("x", 2);
            v = Value(std::move(d));
        } else {
            Array a;
            a.push_back(std::move(v));
            // The sibling is a container as well, so teardown meets a branch at each level and not
            // just a single chain.
            a.push_back(Value::array({2}));
            v = Value(std::move(a));
        }
    }
    return v;
}

TEST(ValueTest, DeepTreesAreDestroyedWithoutRecursion) {
    // Far deeper than the stack would allow a recursive teardown.
    for (bool dictionaries : {false, true}) {
        // Both forms hold two elements per level, the deeper tree and a sibling, hence the size of
        // 2.
        Value deep = deepChain(300000, dictionaries);
        EXPECT_EQ(deep.size(), 2u);
        deep = Value(1);  // assignment drops the old tree the same way
        EXPECT_EQ(deep.asInt(), 1);
        Value other = deepChain(300000, dictionaries);
        // The move hands the whole tree over, so it is torn down once, when moved leaves the
        // scope.
        Value moved = std::move(other);
        EXPECT_EQ(moved.size(), 2u);
    }  // and so does destruction
}

// A log line's description of a value someone else chose: the start of the
// description, cut on a whole character, made without the rest (a value
// nested past the stack's depth included).
TEST(ValueTest, ADescriptionForTheLogIsTheDescriptionsStart) {
    // Pairs a value with whether its description fits in 100 bytes, which decides which checks
    // below apply.
    struct Case {
        const char* name;
        Value value;
        bool whole;  // the description fits
    };
    Array many;
    for (int i = 0; i < 1000; ++i) many.push_back(Value(static_cast<std::int64_t>(i)));
    std::string accents;
    for (int i = 0; i < 400; ++i) accents += "\xC3\xA9";  // é, two bytes each
    const Case cases[] = {
        {"a short dictionary", Value::dict({{"name", "Radio One"}, {"tags", Value::array({"a", "b"})}}), true},
        {"a long array", Value(many), false},
        {"a long text of two-byte characters", Value(accents), false},
        {"long data", Value(Data(std::string(2000, 'x').data(), 2000)), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string line = c.value.descriptionForLog(100);
        const std::string whole = c.value.description();
        if (c.whole) {
            EXPECT_EQ(line, whole);
            continue;
        }
        // The note comes on top of the limit: its 23 bytes are not part of the 100 allowed for the
        // description.
        const std::string note = "... [the rest left out]";
        ASSERT_GT(line.size(), note.size());
        ASSERT_EQ(line.substr(line.size() - note.size()), note);
        const std::string kept = line.substr(0, line.size() - note.size());
        EXPECT_LE(kept.size(), 100u);
        // The widest character in these cases takes two bytes, so ending on a whole one gives up
        // at most one byte of the 100.
        EXPECT_GE(kept.size(), 99u);
        EXPECT_EQ(whole.substr(0, kept.size()), kept);
        // Tests the first byte left out. In UTF-8 a continuation byte has the top bits 10, so 0xA9
        // & 0xC0 is 0x80 and would mean a split character, while the lead byte 0xC3 gives 0xC0.
        EXPECT_NE(static_cast<unsigned char>(whole[kept.size()]) & 0xC0, 0x80) << "cut inside a character";
    }
    // Nested far past what a description could recurse through.
    EXPECT_LE(deepChain(300000, false).descriptionForLog(100).size(), 100u + 32u);
}

TEST(ValueTest, DescriptionIsReadablePropertyListText) {
    // The keys are given out of order and must print sorted. "Radio One" needs quotes for its
    // space while a and b stand bare, and data prints as hex in angle brackets.
    Value v = Value::dict({{"name", "Radio One"}, {"id", 42}, {"tags", Value::array({"a", "b"})},
                           {"raw", Data::fromString("\x01\xff")}});
    EXPECT_EQ(v.description(),
              "{\n"
              "    id = 42;\n"
              "    name = \"Radio One\";\n"
              "    raw = <01ff>;\n"
              "    tags = (\n"
              "        a,\n"
              "        b\n"
              "    );\n"
              "}");
    EXPECT_EQ(Value().description(), "<null>");
    EXPECT_EQ(Value("say \"hi\"").description(), "\"say \\\"hi\\\"\"");
    EXPECT_EQ(Value(Date::fromTimeIntervalSinceReferenceDate(0)).description(),
              "2001-01-01 00:00:00 +0000");
    // A word that starts as a comment does is quoted.
    EXPECT_EQ(Value::array({"//x", "/*", "a//b"}).description(), "(\n    \"//x\",\n    \"/*\",\n    a//b\n)");
}

// An integer above the int64 maximum needs a form of its own, which largeUnsigned exposes. The
// cases sit on both sides of the limit: 2^63-1 still fits the signed form, 2^63 does not.
TEST(ValueTest, UnsignedIntegersAboveTheSignedRangeKeepTheirValue) {
    // An unsigned 64-bit number wrapped to a negative one.
    struct Case {
        const char* name;
        Value value;
        bool large;
        std::string text;
    };
    const Case cases[] = {
        {"2^63-1 is signed", Value(9'223'372'036'854'775'807ULL), false, "9223372036854775807"},
        {"2^63", Value(9'223'372'036'854'775'808ULL), true, "9223372036854775808"},
        {"2^64-1", Value(std::numeric_limits<unsigned long>::max()), true, "18446744073709551615"},
        {"small unsigned", Value(7UL), false, "7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.value.isInteger());
        EXPECT_EQ(c.value.largeUnsigned() != nullptr, c.large);
        EXPECT_EQ(c.value.asString(), c.text);
        // asInt clamps a large value to the int64 maximum; had it wrapped, 2^63 would come out
        // negative.
        EXPECT_GT(c.value.asInt(), 0);
    }
    // One form per number: equal values are equal Values, different ones are not.
    EXPECT_EQ(Value(7UL), Value(7));
    // Both have the same 64-bit pattern, so a comparison of the bits alone would call them equal.
    EXPECT_NE(Value(9'223'372'036'854'775'808ULL), Value(std::numeric_limits<std::int64_t>::min()));
    // 2^63 is exact as a double, so it is the type and not rounding that makes these differ.
    EXPECT_NE(Value(9'223'372'036'854'775'808ULL), Value(9'223'372'036'854'775'808.0));
}

// Out-of-range slices and removals are clamped: subdata(4, 100) of six bytes gives the last two, a
// start past the end gives empty data, and removing 100 bytes from four leaves none.
TEST(DataTest, BytesAppendSliceAndHex) {
    Data d = Data::fromString("abc");
    d.append(Data::fromString("de"));
    d.append(std::string_view("f"));
    d.append(nullptr, 3);  // nothing to append
    EXPECT_EQ(d.toString(), "abcdef");
    EXPECT_EQ(d.subdata(1, 3).toString(), "bcd");
    EXPECT_EQ(d.subdata(4, 100).toString(), "ef");  // clamped to the end
    EXPECT_TRUE(d.subdata(10, 1).empty());
    d.removePrefix(2);
    EXPECT_EQ(d.toString(), "cdef");
    d.removePrefix(100);
    EXPECT_TRUE(d.empty());
    const unsigned char raw[] = {0x00, 0x0f, 0xa0, 0xff};
    // Each byte gives two lowercase digits, so 0x00 and 0x0f keep their leading zeros.
    EXPECT_EQ(Data(raw, sizeof raw).hexString(), "000fa0ff");
    EXPECT_EQ(Data(nullptr, 0).length(), 0u);
    std::string withNul("a\0b", 3);
    // The length comes from the string, not from a search for NUL, so all three bytes survive the
    // round trip.
    EXPECT_EQ(Data::fromString(withNul).length(), 3u);
    EXPECT_EQ(Data::fromString(withNul).toString(), withNul);
}

// The epochs are the starts of 1970 and 2001 in UTC, 31 years with 8 leap days or 11323 days
// apart: 11323 * 86400 = 978307200 seconds.
TEST(DateTest, ReferenceEpochsAreTwentyThreeYearsApart) {
    EXPECT_DOUBLE_EQ(kReferenceDateSince1970, 978307200.0);
    Date ref = Date::fromTimeIntervalSinceReferenceDate(0);
    EXPECT_DOUBLE_EQ(ref.timeIntervalSince1970(), 978307200.0);
    EXPECT_EQ(ref.iso8601(), "2001-01-01T00:00:00Z");
    EXPECT_EQ(Date::fromTimeIntervalSince1970(0).iso8601(), "1970-01-01T00:00:00Z");
    Date d = Date::fromTimeIntervalSince1970(1'000'000'000.5);
    EXPECT_DOUBLE_EQ(d.timeIntervalSinceReferenceDate(), 1'000'000'000.5 - 978307200.0);
    EXPECT_EQ(d.iso8601(), "2001-09-09T01:46:40Z");  // whole seconds
    // Seconds round down, not toward zero: -0.5 becomes -1, the last second of 1969. Truncation
    // would give the first second of 1970.
    EXPECT_EQ(Date::fromTimeIntervalSince1970(-0.5).iso8601(), "1969-12-31T23:59:59Z");
    EXPECT_EQ(Date::fromTimeIntervalSince1970(1e300).iso8601(), "9999-12-31T23:59:59Z");  // clamped, no overflow
    // Not finite: told as the end it stands for (as property lists write it), never as 1970.
    EXPECT_EQ(Date::fromTimeIntervalSince1970(std::nan("")).iso8601(), "0001-01-01T00:00:00Z");
    EXPECT_EQ(Date::fromTimeIntervalSince1970(HUGE_VAL).iso8601(), "9999-12-31T23:59:59Z");
    EXPECT_LT(ref, d);
    // Differences are in seconds and positive when the receiver is the later date.
    EXPECT_DOUBLE_EQ(d.addingTimeInterval(10).timeIntervalSince(d), 10.0);
}

// The explicit description comes first, then the text under kLocalizedDescriptionKey in the user
// info, then a sentence built from the domain and code.
TEST(ErrorTest, LocalizedDescriptionFallsBackInOrder) {
    Error described("Domain", 3, "Explicit");
    EXPECT_EQ(described.localizedDescription(), "Explicit");
    // The empty description counts as none given, which lets the user info supply the text.
    Error fromInfo(kURLErrorDomain, -1001, "",
                   Value::dict({{kLocalizedDescriptionKey, "The request timed out."}}));
    EXPECT_EQ(fromInfo.localizedDescription(), "The request timed out.");
    Error bare(kPOSIXErrorDomain, 2);
    EXPECT_EQ(bare.localizedDescription(),
              "The operation couldn't be completed. (NSPOSIXErrorDomain error 2.)");
    // The same domain and code make equal errors; a different code alone makes them unequal.
    EXPECT_EQ(Error("D", 1), Error("D", 1));
    EXPECT_NE(Error("D", 1), Error("D", 2));
}

}  // namespace
}  // namespace platform
