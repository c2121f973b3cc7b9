// Every number a server or a stored file gives, narrowed without wrapping.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "platform/foundation/SaturatingCast.h"

using namespace platform;

namespace {

// Checks that SaturatingCast cuts fractions toward zero, clamps what the target type cannot hold
// to its nearest limit, and turns NaN or unreadable text into 0. The tests for real numbers,
// integers and text each walk a table that pairs one input with an Expect, and checkAll compares
// that row against four target types. The same row is then checked again with the input wrapped in
// another source type such as Value, so the forms must agree. Single checks after the tables cover
// what a row cannot express, such as 64-bit unsigned targets and explicit fallbacks.
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The tables assume a 32-bit int: 2147483648.0 is expected to clamp to this limit while still
// fitting the unsigned column.
constexpr int kIntMax = std::numeric_limits<int>::max();
constexpr int kIntMin = std::numeric_limits<int>::min();
constexpr unsigned kUMax = std::numeric_limits<unsigned>::max();
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();

// Every input seen through each source form it can come in.
struct Expect {
    // The tables fill these fields by position, so their order must stay int, unsigned, int64,
    // byte.
    int toInt;
    // Negative inputs are expected as 0 here and in toByte, not as the modular value: -5 gives 0
    // rather than 4294967291.
    unsigned toUnsigned;
    std::int64_t toInt64;
    std::uint8_t toByte;
};

// The input's static type selects the conversion under test, so callers choose the source form by
// what they pass.
void checkAll(const Expect& e, auto input) {
    EXPECT_EQ(SaturatingCast<int>(input), e.toInt);
    EXPECT_EQ(SaturatingCast<unsigned>(input), e.toUnsigned);
    EXPECT_EQ(SaturatingCast<std::int64_t>(input), e.toInt64);
    EXPECT_EQ(SaturatingCast<std::uint8_t>(input), e.toByte);
}

}  // namespace

TEST(SaturatingCast, RealNumbers) {
    struct Case {
        const char* name;
        double value;
        Expect expect;
    };
    // The rows sit on both sides of each limit. 2147483647.5 reaches kIntMax by truncation alone,
    // while 2^31 has to be clamped. 2^63 is one past kI64Max and clamps, but -2^63 is exactly
    // kI64Min.
    const Case cases[] = {
        {"zero", 0, {0, 0, 0, 0}},
        {"a fraction is cut toward zero", 2.9, {2, 2, 2, 2}},
        {"a negative fraction too", -2.9, {-2, 0, -2, 0}},
        {"a video duration of 3e9 seconds", 3e9, {kIntMax, 3000000000u, 3000000000, 255}},
        {"1e40", 1e40, {kIntMax, kUMax, kI64Max, 255}},
        {"-1e40", -1e40, {kIntMin, 0, kI64Min, 0}},
        {"infinity", kInfinity, {kIntMax, kUMax, kI64Max, 255}},
        {"minus infinity", -kInfinity, {kIntMin, 0, kI64Min, 0}},
        {"NaN", kNaN, {0, 0, 0, 0}},
        {"just under 2^31", 2147483647.5, {kIntMax, 2147483647u, 2147483647, 255}},
        {"2^31", 2147483648.0, {kIntMax, 2147483648u, 2147483648, 255}},
        {"2^32 - 1, a rotation mark", 4294967295.0, {kIntMax, kUMax, 4294967295, 255}},
        {"2^32", 4294967296.0, {kIntMax, kUMax, 4294967296, 255}},
        {"-2^31", -2147483648.0, {kIntMin, 0, -2147483648LL, 0}},
        {"2^63", 9223372036854775808.0, {kIntMax, kUMax, kI64Max, 255}},
        {"-2^63", -9223372036854775808.0, {kIntMin, 0, kI64Min, 0}},
    };
    for (const Case& c : cases) {
        // A failure inside checkAll reports the same few lines for every row, so the trace is what
        // tells which row failed.
        SCOPED_TRACE(c.name);
        checkAll(c.expect, c.value);
        checkAll(c.expect, static_cast<float>(c.value) == static_cast<float>(c.value) &&
                                   std::isinf(static_cast<float>(c.value)) == std::isinf(c.value) &&
                                   static_cast<double>(static_cast<float>(c.value)) == c.value
                               ? static_cast<float>(c.value)
                               : c.value);
        checkAll(c.expect, Value(c.value));
    }
    EXPECT_EQ(SaturatingCast<std::uint64_t>(1e40), std::numeric_limits<std::uint64_t>::max());
    // This is 2^64 - 2048, the largest double below 2^64, so it must convert exactly instead of
    // clamping.
    EXPECT_EQ(SaturatingCast<std::uint64_t>(18446744073709549568.0), 18446744073709549568ull);
}

TEST(SaturatingCast, Integers) {
    struct Case {
        const char* name;
        std::int64_t value;
        Expect expect;
    };
    // Plain narrowing would turn 300 into the byte 44 and 99999999999 into the int 1215752191; the
    // rows expect 255 and kIntMax.
    const Case cases[] = {
        {"small", 42, {42, 42, 42, 42}},
        {"negative into unsigned", -5, {-5, 0, -5, 0}},
        {"past a byte", 300, {300, 300, 300, 255}},
        {"past int", 99999999999, {kIntMax, kUMax, 99999999999, 255}},
        {"the largest", kI64Max, {kIntMax, kUMax, kI64Max, 255}},
        {"the smallest", kI64Min, {kIntMin, 0, kI64Min, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        checkAll(c.expect, c.value);
        checkAll(c.expect, Value(c.value));
    }
    // Wrapping would give -1 here, since all 64 bits are set.
    EXPECT_EQ(SaturatingCast<std::int64_t>(std::numeric_limits<std::uint64_t>::max()), kI64Max);
    EXPECT_EQ(SaturatingCast<int>(true), 1);
    EXPECT_EQ(SaturatingCast<int>(Value(true)), 1);
}

TEST(SaturatingCast, Text) {
    struct Case {
        const char* name;
        const char* text;
        Expect expect;
    };
    // Text is read as the longest numeric prefix: "320X50" gives 320, and "7e" gives 7 because no
    // digits follow the e. Clamping comes after the whole number is read, so "3e9" is 3000000000
    // for unsigned, not 3.
    const Case cases[] = {
        {"a number", "42", {42, 42, 42, 42}},
        {"white space and a plus", "  +7", {7, 7, 7, 7}},
        {"a size's negative side", "-5", {-5, 0, -5, 0}},
        {"a size's huge side", "99999999999", {kIntMax, kUMax, 99999999999, 255}},
        {"digits without end", "999999999999999999999999999999", {kIntMax, kUMax, kI64Max, 255}},
        {"minus digits without end", "-999999999999999999999999999999", {kIntMin, 0, kI64Min, 0}},
        {"the smallest int64 exactly", "-9223372036854775808", {kIntMin, 0, kI64Min, 0}},
        {"one below it", "-9223372036854775809", {kIntMin, 0, kI64Min, 0}},
        {"an exponent", "3e9", {kIntMax, 3000000000u, 3000000000, 255}},
        {"a huge exponent", "1e40", {kIntMax, kUMax, kI64Max, 255}},
        {"a fraction", "12.75", {12, 12, 12, 12}},
        {"a bare fraction", ".5", {0, 0, 0, 0}},
        {"stops at the first other character", "320X50", {320, 320, 320, 255}},
        {"an exponent without digits is not one", "7e", {7, 7, 7, 7}},
        {"no digits", "abc", {0, 0, 0, 0}},
        {"empty", "", {0, 0, 0, 0}},
        {"a sign alone", "-", {0, 0, 0, 0}},
        {"nan is no number", "nan", {0, 0, 0, 0}},
        {"inf is no number", "inf", {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        checkAll(c.expect, c.text);
        checkAll(c.expect, std::string(c.text));
        checkAll(c.expect, Value(c.text));
    }
    // The cast gives the null a character pointer type, so this exercises the same source type as
    // the table's text.
    EXPECT_EQ(SaturatingCast<int>(static_cast<const char*>(nullptr)), 0);
}

// The second argument is returned when a Value holds no number, and 0 stands in when it is
// omitted. An array is not unwrapped, so {1} gives -1 and not 1.
TEST(SaturatingCast, OtherValuesGiveTheFallback) {
    EXPECT_EQ(SaturatingCast<int>(Value(), 7), 7);
    EXPECT_EQ(SaturatingCast<int>(Value::array({1}), -1), -1);
    EXPECT_EQ(SaturatingCast<int>(Value::dict({{"a", 1}})), 0);
    // An exact decimal too long for a double reads exactly.
    auto decimal = Value::decimal("12345678901234567890");
    ASSERT_TRUE(decimal);
    // The number lies above kI64Max but below 2^64, so neither a signed step nor a double may come
    // between: the nearest double is 12345678901234567168.
    EXPECT_EQ(SaturatingCast<std::uint64_t>(*decimal), 12345678901234567890ull);
    EXPECT_EQ(SaturatingCast<int>(*decimal), kIntMax);
}
