// Nesting far deeper than any stack: with the limit off, the reader and the
// writer take any depth, and the tree goes away without recursion.

#include <gtest/gtest.h>

#include <string>

#include "social/json/KAD_SJSON.h"
#include "social/json/PZ_SJSON.h"

using platform::Value;

namespace {

// Deeper than a recursive reader, writer or destructor survives.
constexpr std::size_t kDeep = 100000;

std::string nested(std::size_t levels, const std::string& open, const std::string& close) {
    std::string text;
    text.reserve(levels * (open.size() + close.size()) + 1);
    for (std::size_t i = 0; i < levels; ++i) text += open;
    text += "1";
    for (std::size_t i = 0; i < levels; ++i) text += close;
    return text;
}

TEST(JsonNesting, WithoutALimitAnyDepthReadsAndWritesBack) {
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"arrays", nested(kDeep, "[", "]")},
        {"objects", nested(kDeep, "{\"k\":", "}")},
        {"mixed", nested(kDeep / 2, "[{\"a\":[],\"k\":", "}]")},
    };
    social::PZ_SJSON json;
    json.setMaxDepth(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::Error error;
        std::optional<Value> value = json.objectWithString(c.text, &error);
        ASSERT_TRUE(value) << error.description;
        EXPECT_EQ(json.stringWithObject(*value, &error), c.text) << error.description;
    }  // each tree is destroyed here, as deep as it is
}

TEST(JsonNesting, DeepFailuresReportEveryLevel) {
    social::PZ_SJSON json;
    json.setMaxDepth(0);
    platform::Error error;
    EXPECT_FALSE(json.objectWithString(std::string(kDeep, '['), &error));
    ASSERT_EQ(json.errorTrace().size(), kDeep);  // the fault, then one record per enclosing array
    EXPECT_EQ(json.errorTrace().front().description, "End of input while parsing array");
    EXPECT_EQ(error.description, "Expected value while parsing array");

    std::string text = nested(kDeep, "{\"k\":", "}");
    text[kDeep * std::string("{\"k\":").size()] = 'x';  // the innermost 1
    EXPECT_FALSE(json.objectWithString(text, &error));
    ASSERT_EQ(json.errorTrace().size(), kDeep + 1);
    EXPECT_EQ(json.errorTrace().front().description, "Unrecognised leading character");
    EXPECT_EQ(error.description, "Object value expected for key: k");
}

TEST(JsonNesting, KestrelWriterHasNoLimitItsReaderKeepsOne) {
    social::KAD_SJSON kestrel;
    EXPECT_EQ(kestrel.maxDepth(), 512u);
    EXPECT_EQ(kestrel.jsonWriter().maxDepth(), 0u);
    const std::string deep = nested(kDeep, "[", "]");

    platform::Error error;
    EXPECT_FALSE(kestrel.objectWithString(deep, &error));
    EXPECT_EQ(kestrel.errorTrace().front().code, 7);

    social::PZ_SJSON unlimited;
    unlimited.setMaxDepth(0);
    std::optional<Value> tree = unlimited.objectWithString(deep);
    ASSERT_TRUE(tree);
    EXPECT_EQ(kestrel.stringWithObject(*tree, &error), deep) << error.description;

    // Changing the limit changes the reader's only.
    kestrel.setMaxDepth(2);
    EXPECT_FALSE(kestrel.objectWithString("[[[1]]]"));
    EXPECT_EQ(kestrel.jsonWriter().maxDepth(), 0u);
    EXPECT_EQ(kestrel.stringWithObject(*tree), deep);

    // The Plaza facade's writer keeps the limit.
    social::PZ_SJSON plaza;
    EXPECT_FALSE(plaza.stringWithObject(*tree, &error));
    EXPECT_EQ(error.code, 7);
}

}  // namespace
