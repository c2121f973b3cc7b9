// Which number literals the reader keeps as doubles and which as exact
// decimals, checked against the rule stated plainly: a literal is a Real when
// it has at most fifteen significant digits and is not below the normal
// doubles, or when the double's shortest text (std::to_chars) has the
// literal's value; otherwise a decimal holding the literal's value as plain
// text. The double is always the one strtod gives. The reader decides most
// long literals without writing the double out; this holds it to the rule,
// over hard cases and a generated sample (TAVIO_JSON_NUMBER_SAMPLES sets the
// sample's size for a longer run by hand).

#include <gtest/gtest.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "social/json/PZ_SJsonParser.h"
#include "platform/testing/Pump.h"

using platform::Value;
using social::PZ_SJsonParser;

namespace {

// A literal's value as sign, significant digits and a power of ten.
struct Plain {
    bool negative = false;
    std::string digits;  // no leading or trailing zero; empty for zero
    long exponent = 0;
    bool operator==(const Plain& o) const {
        return digits == o.digits && (digits.empty() || (negative == o.negative && exponent == o.exponent));
    }
};

Plain plainOf(const std::string& text) {
    Plain p;
    std::size_t i = 0;
    if (i < text.size() && text[i] == '-') p.negative = true, ++i;
    std::string all;
    long fraction = 0;
    bool point = false;
    for (; i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.'); ++i) {
        if (text[i] == '.') {
            point = true;
        } else {
            all += text[i];
            fraction += point;
        }
    }
    long e = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) e = std::strtol(text.c_str() + i + 1, nullptr, 10);
    const std::size_t first = all.find_first_not_of('0');
    if (first == std::string::npos) return p;
    const std::size_t last = all.find_last_not_of('0');
    p.digits = all.substr(first, last + 1 - first);
    p.exponent = e - fraction + static_cast<long>(all.size() - 1 - last);
    return p;
}

// The plain text a decimal gives back: "-0.00123", "1500", "12.5".
std::string plainText(const Plain& p) {
    if (p.digits.empty()) return "0";
    std::string text = p.negative ? "-" : "";
    const long whole = static_cast<long>(p.digits.size()) + p.exponent;
    if (p.exponent >= 0) {
        text += p.digits + std::string(static_cast<std::size_t>(p.exponent), '0');
    } else if (whole > 0) {
        text += p.digits.substr(0, static_cast<std::size_t>(whole)) + "." + p.digits.substr(static_cast<std::size_t>(whole));
    } else {
        text += "0." + std::string(static_cast<std::size_t>(-whole), '0') + p.digits;
    }
    return text;
}

// Digits from the first non-zero one to the end of the mantissa, zeros
// after the last non-zero one included.
std::size_t countedDigits(const std::string& text) {
    std::size_t n = 0;
    for (char c : text) {
        if (c == 'e' || c == 'E') break;
        if (c >= '1' && c <= '9') ++n;
        else if (c == '0' && n) ++n;
    }
    return n;
}

// What the rule expects of a literal: not read when it lies beyond a
// double's range; an Integer when it is a whole number without fraction or
// exponent that fits 64 bits.
struct Expected {
    bool read = false;
    bool integer = false;
    bool decimal = false;
    double nearest = 0;
    std::string plain;
};

Expected expectedOf(const std::string& text) {
    Expected x;
    x.nearest = std::strtod(text.c_str(), nullptr);
    const bool nonZero = !plainOf(text).digits.empty();
    if (std::isinf(x.nearest) || (nonZero && x.nearest == 0)) return x;  // out of range
    x.read = true;
    if (text.find_first_of(".eE") == std::string::npos) {
        std::int64_t whole = 0;
        const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), whole);
        x.integer = ec == std::errc() && ptr == text.data() + text.size();
        if (x.integer) return x;
    }
    if (countedDigits(text) <= 15 && (x.nearest == 0 || std::fabs(x.nearest) >= std::numeric_limits<double>::min())) {
        return x;
    }
    char buffer[64];
    const auto shortest = std::to_chars(buffer, buffer + sizeof buffer, x.nearest);
    x.decimal = !(plainOf(std::string(buffer, shortest.ptr)) == plainOf(text));
    x.plain = plainText(plainOf(text));
    return x;
}

std::uint64_t bitsOf(double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

void checkLiteral(PZ_SJsonParser& parser, const std::string& text) {
    SCOPED_TRACE(text);
    const Expected x = expectedOf(text);
    std::optional<Value> value = parser.fragmentWithString(text);
    ASSERT_EQ(value.has_value(), x.read);
    if (!x.read) return;
    ASSERT_EQ(value->isInteger(), x.integer);
    if (x.integer) return;
    ASSERT_TRUE(value->isReal());
    ASSERT_EQ(value->isDecimal(), x.decimal);
    ASSERT_EQ(bitsOf(value->asDouble()), bitsOf(x.nearest));
    if (x.decimal) {
        ASSERT_EQ(*value->decimalText(), x.plain);
    }
}

TEST(ReaderNumberKinds, HardCasesFollowTheShortestTextRule) {
    platform::testing::OnWorker([&] {
        const char* cases[] = {
            // Sixteen and seventeen digits either side of what a double holds.
            "0.30000000000000004", "0.30000000000000001", "0.3000000000000000", "0.1000000000000000055511151231257827",
            "3.141592653589793", "3.1415926535897931", "3.1415926535897932", "2.718281828459045",
            "2.7182818284590451", "1.0000000000000002", "1.0000000000000001", "0.9999999999999999",
            "0.99999999999999999", "0.999999999999999999", "1.7976931348623157e308", "1.7976931348623158e308",
            "1.797693134862315708e308", "2.2250738585072014e-308", "2.2250738585072011e-308", "4.9406564584124654e-324",
            "5e-324", "2e-324", "1e-400", "1e309", "-1e309", "1e-330", "1.0e-310", "123.45678901234567",
            // Scores as %.17g writes them (a seventh of a whole number).
            "14285.714285714286", "14285.714285714287", "142857.00000000000", "71428.571428571435",
            "71428.571428571428", "0.14285714285714285", "0.14285714285714286", "-71428.571428571435",
            // The quick way's bounds: 2^53 and one more as digits, ten to the 22, one more digit.
            "9007199254740992.5", "9007199254740993.5", "900719925474099.25", "9007199254740991.75",
            "1.234567890123456e-6", "1.2345678901234567e-6", "1.2345678901234567e-22", "1.2345678901234567e-23",
            "12345678901234.567e-20", "9999999999999999.5", "99999999999999999e-1", "1000000000000000.5",
            // Halfway between two doubles (from 2^52 on, whole numbers and halves
            // are a double's neighbours: a tie goes to the even one, and at 2^52
            // itself the span below is half as wide), and a double halfway between
            // two texts of 17 digits (its shortest text picks one).
            "4503599627370497.5", "4503599627370498.5", "-4503599627370499.5", "4503599627370496.5",
            "4503599627370495.5", "4503599627370495.75", "1234567890123456.2", "1234567890123456.3",
            "1234567890123456.25", "-1234567890123456.7", "0.30000000000000004440892098500626",
            // Twenty-three to twenty-seven digits after the point, and just past them.
            "1.2345678901234567e-7", "1.2345678901234567e-11", "9.8765432109876543e-12", "1.2345678901234567e-12",
            // Whole numbers a double writes out in full, and long fractions.
            "9223372036854775808.0", "18014398509481984.0", "18014398509481985.0", "1.8014398509481984e16",
            "12345678901234567890.5", "0.12345678901234567890", "1.00000000000000000000", "100000000000000000000e-20",
            "-0.0000000000000000", "0e400", "-0.0e-400"};
        PZ_SJsonParser parser;
        for (const char* text : cases) checkLiteral(parser, text);
    });
}

TEST(ReaderNumberKinds, GeneratedLiteralsFollowTheShortestTextRule) {
    platform::testing::OnWorker([&] {
        long samples = 20000;
        if (const char* n = std::getenv("TAVIO_JSON_NUMBER_SAMPLES")) samples = std::strtol(n, nullptr, 10);
        std::mt19937_64 rng(20261213);
        PZ_SJsonParser parser;
        char buffer[64];
        for (long i = 0; i < samples; ++i) {
            const std::uint64_t r = rng();
            std::string text;
            switch (r % 6) {
            case 0: {  // a random double, printed with 15 to 17 digits
                double d;
                const std::uint64_t bits = rng();
                std::memcpy(&d, &bits, sizeof d);
                if (!std::isfinite(d)) continue;
                std::snprintf(buffer, sizeof buffer, "%.*g", 15 + static_cast<int>((r >> 8) % 3), d);
                text = buffer;
                break;
            }
            case 1: {  // a seventh (or other fraction) of a whole number, as the API scores are
                const double d = static_cast<double>(rng() % 1000000) / static_cast<double>(3 + (r >> 8) % 20);
                std::snprintf(buffer, sizeof buffer, "%.*g", 16 + static_cast<int>((r >> 16) % 2), d);
                text = buffer;
                break;
            }
            case 2: {  // the shortest text of a double near a power of ten, with a digit added or not
                const double d = static_cast<double>(rng() % 10000000000000000ULL) *
                                 std::pow(10.0, static_cast<int>((r >> 8) % 40) - 30);
                const auto s = std::to_chars(buffer, buffer + sizeof buffer, d);
                text.assign(buffer, s.ptr);
                if ((r >> 20) & 1 && text.find('e') == std::string::npos && text.find('.') != std::string::npos) {
                    text += static_cast<char>('0' + (r >> 24) % 10);
                }
                break;
            }
            default: {  // 14 to 20 random digits with a point somewhere and maybe an exponent
                const int digits = 14 + static_cast<int>((r >> 8) % 7);
                const int point = 1 + static_cast<int>((r >> 16) % static_cast<unsigned>(digits));
                if ((r >> 28) & 1) text += '-';
                for (int k = 0; k < digits; ++k) {
                    if (k == point) text += '.';
                    char digit = static_cast<char>('0' + rng() % 10);
                    if (k == 0 && digit == '0' && point > 1) digit = '1';
                    text += digit;
                }
                if (point == digits) text += ".5";
                if ((r >> 32) & 1) text += "e" + std::to_string(static_cast<int>((r >> 40) % 60) - 30);
                break;
            }
            }
            checkLiteral(parser, text);
            if (HasFatalFailure()) return;
        }
    });
}

}  // namespace
