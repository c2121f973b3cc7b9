// Nesting far deeper than any stack: with the limit off, the reader and the
// writer take any depth, and the tree goes away without recursion.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "social/json/KAD_SJSON.h"
#include "social/json/PZ_SJSON.h"
#include "social/json/PZ_SJsonParser.h"
#include "platform/testing/Pump.h"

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
    platform::testing::OnWorker([&] {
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
    });
}

TEST(JsonNesting, DeepFailuresKeepTheFaultAndTheFirstFewLevels) {
    platform::testing::OnWorker([&] {
        // One record per enclosing container would make a million records (well
        // over a gigabyte) of a megabyte of unclosed brackets: the trace stops
        // after the first few, the innermost cause first.
        constexpr std::size_t kKept = social::PZ_SJsonBase::kMaxErrorTrace;
        social::PZ_SJSON json;
        json.setMaxDepth(0);
        platform::Error error;
        EXPECT_FALSE(json.objectWithString(std::string(kDeep, '['), &error));
        ASSERT_EQ(json.errorTrace().size(), kKept);
        EXPECT_EQ(json.errorTrace().front().description, "End of input while parsing array");
        EXPECT_EQ(json.errorTrace()[1].description, "Expected value while parsing array");
        EXPECT_EQ(error.description, "Expected value while parsing array");

        std::string text = nested(kDeep, "{\"k\":", "}");
        text[kDeep * std::string("{\"k\":").size()] = 'x';  // the innermost 1
        EXPECT_FALSE(json.objectWithString(text, &error));
        ASSERT_EQ(json.errorTrace().size(), kKept);
        EXPECT_EQ(json.errorTrace().front().description, "Unrecognised leading character");
        EXPECT_EQ(error.description, "Object value expected for key: k");

        // The writer's trace stops too: a value it cannot write, deep inside objects.
        Value tree = std::numeric_limits<double>::quiet_NaN();
        for (std::size_t i = 0; i < kDeep; ++i) {
            platform::Dictionary level;
            level.emplace("k", std::move(tree));
            tree = Value(std::move(level));
        }
        EXPECT_FALSE(json.stringWithObject(tree, &error));
        ASSERT_EQ(json.errorTrace().size(), kKept);
        EXPECT_EQ(json.errorTrace().front().description, "JSON serialisation not supported for nan");
        EXPECT_EQ(error.description, "Unsupported value for key k in object");

        // A short chain is kept whole, and the next call starts afresh.
        EXPECT_FALSE(json.objectWithString("[[1,]]", &error));
        EXPECT_EQ(json.errorTrace().size(), 2u);
        EXPECT_TRUE(json.objectWithString("[[1]]", &error));
        EXPECT_TRUE(json.errorTrace().empty());
    });
}

TEST(JsonNesting, EmptyContainersTakeNoRoomAhead) {
    platform::testing::OnWorker([&] {
        // Room made ahead for every array made 10 MB of [[],[],...] take 1.7 GB.
        // Empty containers allocate nothing; filled ones hold what they read.
        struct Case {
            const char* name;
            std::string text;
        };
        std::string wide = "[";
        for (int i = 0; i < 1000; ++i) wide += i ? ",[]" : "[]";
        wide += "]";
        const Case cases[] = {
            {"empty arrays", wide},
            {"empty arrays in objects", "[{\"a\":[],\"b\":[[]]},[[],{}]]"},
            {"small arrays", "[[1],[1,2],[1,2,3],[[]]]"},
        };
        social::PZ_SJsonParser parser;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            std::optional<Value> value = parser.objectWithString(c.text);
            ASSERT_TRUE(value);
            // Every array in the tree, walked without recursion.
            std::vector<const Value*> pending = {&*value};
            while (!pending.empty()) {
                const Value* v = pending.back();
                pending.pop_back();
                if (const platform::Array* array = v->array()) {
                    EXPECT_LE(array->capacity(), 2 * array->size());  // 0 for an empty one
                    for (const Value& element : *array) pending.push_back(&element);
                } else if (const platform::Dictionary* dictionary = v->dictionary()) {
                    for (const auto& member : *dictionary) pending.push_back(&member.second);
                }
            }
        }
    });
}

TEST(JsonNesting, KestrelWriterHasNoLimitItsReaderKeepsOne) {
    platform::testing::OnWorker([&] {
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
    });
}

// A text's values are counted against the reader's budget, whatever their
// shape: at it the text reads, one past it fails with code 13 and nothing
// is kept; 0 lifts it.
TEST(JsonBudget, ValuesPastTheBudgetFailTheRead) {
    platform::testing::OnWorker([&] {
        // "[0,0,...,0]": n zeros.
        const auto zeros = [](std::size_t n) {
            std::string text(2 * n + 1, ',');
            text.front() = '[';
            text.back() = ']';
            for (std::size_t i = 1; i < text.size(); i += 2) text[i] = '0';
            return text;
        };
        struct Case {
            const char* name;
            std::size_t budget;  // 0: the default
            std::string text;
            bool reads;
        };
        const std::size_t kDefault = social::PZ_SJsonParser::kDefaultMaxElements;
        const Case cases[] = {
            {"an array and its scalars at the budget", 4, zeros(3), true},
            {"one scalar past it", 4, zeros(4), false},
            {"nested containers count too", 3, "[[[]]]", true},
            {"one container past it", 3, "[[[[]]]]", false},
            {"an object's values count, not its keys", 3, R"({"a":1,"b":2})", true},
            {"one member past it", 3, R"({"a":1,"b":2,"c":3})", false},
            {"the default takes two million values", 0, zeros(kDefault - 1), true},
            {"and refuses one more", 0, zeros(kDefault), false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            social::PZ_SJsonParser parser;
            if (c.budget) parser.setMaxElements(c.budget);
            std::optional<Value> value = parser.objectWithString(c.text);
            EXPECT_EQ(value.has_value(), c.reads);
            if (!c.reads) {
                ASSERT_FALSE(parser.errorTrace().empty());
                EXPECT_EQ(parser.errorTrace().front().code, social::kJSONErrorTooMany);
                EXPECT_EQ(parser.errorTrace().front().description, "Too many elements");
                // No budget: the same text reads.
                if (c.budget) {
                    parser.setMaxElements(0);
                    EXPECT_TRUE(parser.objectWithString(c.text));
                }
            }
        }
    });
}

}  // namespace
