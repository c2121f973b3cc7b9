// Numbers in text beyond a double's range are read by their value, not by
// how they are written: a value above the largest double is an infinity
// (and the largest integer once narrowed), one below the smallest is zero or
// the tiniest double, as the nearest double is. Every reader of number text
// in the foundation is visited: the leading-number parse, a string value's
// double, the saturating cast and the XML property list's real.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SaturatingCast.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Value.h"

namespace platform {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kTiniest = std::numeric_limits<double>::denorm_min();

std::string Zeros(int count) { return std::string(static_cast<std::size_t>(count), '0'); }

std::optional<double> RealInPropertyList(const std::string& text) {
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><real>" + text + "</real></plist>";
    const auto value = PropertyList::read(Data::fromString(xml));
    if (!value || value->type() != Value::Type::Real) return std::nullopt;
    return value->asDouble();
}

TEST(NumbersBeyondRangeTest, AreReadByTheirValue) {
    const struct {
        const char* name;
        std::string text;
        double value;
        int toInt;
    } cases[] = {
        {"a long fraction below the range", "0." + Zeros(400) + "1", 0.0, 0},
        {"a long whole number brought down, still above the range", "1" + Zeros(500) + "e-100", kInf,
         std::numeric_limits<int>::max()},
        {"a long whole number brought into the range", "1" + Zeros(500) + "e-200", 1e300,
         std::numeric_limits<int>::max()},
        {"a long whole number brought down to a small one", "1" + Zeros(500) + "e-495", 1e5, 100000},
        {"a long fraction brought up into the range", "0." + Zeros(400) + "1e500", 1e99,
         std::numeric_limits<int>::max()},
        {"a long fraction brought up, still below the range", "0." + Zeros(400) + "1e5", 0.0, 0},
        {"a long fraction brought up to a small one", "0." + Zeros(400) + "25e402", 25.0, 25},
        {"negative and below the range", "-0." + Zeros(400) + "1", -0.0, 0},
        {"negative and above the range", "-1" + Zeros(500) + "e-100", -kInf, std::numeric_limits<int>::min()},
        {"an exponent far above", "1e400", kInf, std::numeric_limits<int>::max()},
        {"an exponent far below", "1e-400", 0.0, 0},
        {"a whole number of 400 digits", "1" + Zeros(400), kInf, std::numeric_limits<int>::max()},
        {"just above half the tiniest double", "3e-324", kTiniest, 0},
        {"below half the tiniest double", "2e-324", 0.0, 0},
        {"a tiny double written long", "0." + Zeros(309) + "1", 1e-310, 0},
        {"an exponent with a plus, above", "1e+400", kInf, std::numeric_limits<int>::max()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto same = [&](double got) {
            EXPECT_EQ(got, c.value);
            EXPECT_EQ(std::signbit(got), std::signbit(c.value));
        };
        same(ParseLeadingDouble(c.text));
        same(ParseLeadingDouble("  " + c.text + "xyz"));
        same(Value(c.text).asDouble());
        EXPECT_EQ(SaturatingCast<int>(c.text), c.toInt);
        EXPECT_EQ(SaturatingCast<std::int64_t>(std::string_view(c.text)) > 0, c.toInt > 0);
        if (const auto real = RealInPropertyList(c.text)) same(*real);
        else ADD_FAILURE() << "the property list's real was not read";
    }
}

}  // namespace
}  // namespace platform
