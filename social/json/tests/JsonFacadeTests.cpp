// The facade, the one-call conveniences and the names other clients use.

#include <gtest/gtest.h>

#include <limits>
#include <type_traits>

#include "platform/foundation/Log.h"
#include "social/json/JSONCategories.h"
#include "social/json/KAD_SJSON.h"
#include "social/json/PZ_SJSON.h"
#include "social/json/SJSON.h"
#include "social/json/SJsonCategories.h"
#include "social/json/SJsonParser.h"
#include "social/json/SJsonWriter.h"
#include "platform/testing/Pump.h"

using platform::Value;
using social::PZ_SJSON;

namespace {

// The other clients' class names share the one implementation: the Meridian
// names are the same classes; the Kestrel object is the facade, configured.
static_assert(std::is_base_of_v<social::PZ_SJSON, social::KAD_SJSON>);
// Sameness is asked for, not mere derivation, so that an object made under one name can be used
// under the other without conversion. A breach stops the build instead of failing a test.
static_assert(std::is_same_v<social::SJSON, social::PZ_SJSON>);
static_assert(std::is_same_v<social::SJsonParser, social::PZ_SJsonParser>);
static_assert(std::is_same_v<social::SJsonWriter, social::PZ_SJsonWriter>);
// SJsonBase is reached through SJsonParser.h and SJsonWriter.h, which both include its header.
static_assert(std::is_same_v<social::SJsonBase, social::PZ_SJsonBase>);

TEST(JsonFacade, ErrorOutArgumentGetsTheOutermostRecord) {
    platform::testing::OnWorker([&] {
        PZ_SJSON json;
        platform::Error error;
        EXPECT_FALSE(json.objectWithString("[\"\\uDD1E\"]", &error));
        EXPECT_EQ(error.domain, "org.velmora.JSON.ErrorDomain");
        EXPECT_EQ(error.code, 3);
        EXPECT_EQ(error.description, "Expected value while parsing array");
        EXPECT_EQ(error.userInfo[social::kJSONUnderlyingErrorKey]["description"], Value("Broken unicode character"));
        EXPECT_EQ(json.errorTrace().size(), 3u);  // a copy of the reader's trace
        EXPECT_EQ(json.errorTrace(), json.jsonParser().errorTrace());

        // Without an out-argument the trace is still kept.
        EXPECT_FALSE(json.objectWithString("1"));
        // A bare 1 is a valid fragment, but objectWithString takes only an array or object at the
        // top. No container encloses the fault, so there is a single record, which also shows that
        // the three from the call before are gone.
        ASSERT_EQ(json.errorTrace().size(), 1u);
        EXPECT_EQ(json.errorTrace()[0].code, 4);

        // A success leaves no stale trace and does not touch the out-argument.
        platform::Error untouched("keep", 99);
        EXPECT_EQ(json.objectWithString("[1]", &untouched), Value::array({1}));
        EXPECT_TRUE(json.errorTrace().empty());
        EXPECT_EQ(untouched.code, 99);

        EXPECT_EQ(json.fragmentWithString("\"s\"", &error), Value("s"));
        // A null C string is refused with its own code, 12, distinct from the 11 that an empty
        // text gives.
        EXPECT_FALSE(json.objectWithString(static_cast<const char*>(nullptr), &error));
        EXPECT_EQ(error.code, 12);
    });
}

// One setter call on the facade has to reach both the reader and the writer it holds, so each
// setting is read back from the parts and then seen at work.
TEST(JsonFacade, WritingAndSettingsReachTheParts) {
    platform::testing::OnWorker([&] {
        PZ_SJSON json;
        EXPECT_EQ(json.maxDepth(), 512u);
        EXPECT_FALSE(json.humanReadable());
        EXPECT_FALSE(json.sortKeys());

        // With a limit of 2, the third opening bracket of [[[1]]] is one level too many. The tree
        // written below has an empty third array and is refused as well, so it is the containers
        // that count and not what they hold.
        json.setMaxDepth(2);
        EXPECT_EQ(json.jsonParser().maxDepth(), 2u);
        EXPECT_EQ(json.jsonWriter().maxDepth(), 2u);
        platform::Error error;
        EXPECT_FALSE(json.objectWithString("[[[1]]]", &error));
        EXPECT_EQ(json.errorTrace().front().code, 7);
        EXPECT_FALSE(json.stringWithObject(Value::array({Value::array({Value::array({})})}), &error));
        EXPECT_EQ(error.code, 7);

        json.setHumanReadable(true);
        json.setSortKeys(true);
        EXPECT_TRUE(json.jsonWriter().humanReadable());
        EXPECT_TRUE(json.jsonWriter().sortKeys());
        // The limit of 2 still holds here; this object is one level deep and fits.
        EXPECT_EQ(json.stringWithObject(Value::dict({{"a", 1}})), "{\n  \"a\" : 1\n}");

        // The same value 3 goes through both write calls: stringWithObject refuses it as a scalar
        // at the top, stringWithFragment writes it, and that success clears the trace.
        EXPECT_FALSE(json.stringWithObject(Value(3), &error));
        EXPECT_EQ(error.code, 4);
        EXPECT_EQ(error.description, "Not valid type for JSON");
        EXPECT_EQ(json.stringWithFragment(Value(3), &error), "3");
        EXPECT_TRUE(json.errorTrace().empty());
    });
}

TEST(JsonFacade, KestrelCallWritesPlainTrees) {
    platform::testing::OnWorker([&] {
        // What the Kestrel client asks of its KAD_SJSON: compact text of a plain
        // tree, and error 1 or 4 otherwise.
        social::KAD_SJSON json;
        platform::Error error;
        EXPECT_EQ(json.stringWithObject(Value::dict({{"k", Value::array({1, "s", true, Value()})}}), &error),
                  R"({"k":[1,"s",true,null]})");
        // A string has a JSON form but is no container, so it gets code 4 and not 1.
        EXPECT_FALSE(json.stringWithObject(Value("x"), &error));
        EXPECT_EQ(error.domain, social::KAD_SJSONErrorDomain);
        EXPECT_EQ(error.code, 4);
    });
}

TEST(JsonFacade, KestrelWritesValuesWithoutAJSONFormAsTheirText) {
    platform::testing::OnWorker([&] {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        // Each member lacks a JSON form in its own way. The five data bytes come out as hex in
        // groups of four, <01020304 ff>; the date at interval 0 is the start of 2001 in UTC; the
        // non-finite numbers become quoted words, while 1.5 beside them stays a bare number.
        const Value tree = Value::dict({
            {"data", Value(platform::Data::fromString("\x01\x02\x03\x04\xff"))},
            {"date", Value(platform::Date::fromTimeIntervalSinceReferenceDate(0))},
            {"numbers", Value::array({nan, inf, -inf, 1.5})},
    });
    social::KAD_SJSON kestrel;
    platform::Error error;
    EXPECT_EQ(kestrel.stringWithObject(tree, &error),
              R"({"data":"<01020304 ff>","date":"2001-01-01 00:00:00 +0000","numbers":["nan","inf","-inf",1.5]})")
        << error.description;
    EXPECT_EQ(kestrel.stringWithFragment(Value(platform::Data::fromString("\x0a")), &error), "\"<0a>\"");
    // A top-level value must still be a dictionary or array, and a string must
    // still be well-formed text.
    EXPECT_FALSE(kestrel.stringWithObject(Value(platform::Data()), &error));
    // Data would be written as a string, and a string may not stand at the top, so this is refused
    // like any other scalar.
    EXPECT_EQ(error.code, 4);
    // The byte ff never occurs in UTF-8. Inside Data it is written as hex, but a string holding it
    // is an error: the fallback to text covers values without a JSON form, not malformed strings.
    EXPECT_FALSE(kestrel.stringWithObject(Value::array({"bad\xff"}), &error));
    EXPECT_EQ(error.code, 1);

    // The Plaza and Meridian writers refuse the same tree.
    social::PZ_SJSON plaza;
    EXPECT_FALSE(plaza.stringWithObject(tree, &error));
    // The out-argument holds the outermost record, which names the key whose value could not be
    // written.
    EXPECT_EQ(error.description, "Unsupported value for key data in object");
    EXPECT_FALSE(social::SJsonWriter().stringWithObject(tree));
    });
}

TEST(JsonCategories, ReturnValuesAndLogFailures) {
    platform::testing::OnWorker([&] {
        // Captures from here on, so it has to exist before the first call. The successes come
        // first, so that the empty check after them shows that only failures log.
        platform::LogCapture log;
        EXPECT_EQ(social::JSONValue("{\"a\":[1]}"), Value::dict({{"a", Value::array({1})}}));
        EXPECT_EQ(social::JSONFragmentValue("true"), Value(true));
        EXPECT_EQ(social::JSONRepresentation(Value::array({"x"})), "[\"x\"]");
        EXPECT_EQ(social::JSONFragment(Value("x")), "\"x\"");
        EXPECT_TRUE(log.lines().empty());

        EXPECT_FALSE(social::JSONValue("?"));
        EXPECT_FALSE(social::JSONFragmentValue("[1,]"));
        // A bare 1 fails in JSONRepresentation only because it is no container; JSONFragment takes
        // scalars, so the next line needs Data, which this writer cannot write at all.
        EXPECT_FALSE(social::JSONRepresentation(Value(1)));
        EXPECT_FALSE(social::JSONFragment(Value(platform::Data())));
        const std::vector<std::string> expected = {
            "-JSONValue failed. Error trace is: (Error Domain=org.velmora.JSON.ErrorDomain Code=3 "
            "\"Unrecognised leading character\")",
            "-JSONFragmentValue failed. Error trace is: (Error Domain=org.velmora.JSON.ErrorDomain Code=9 "
            "\"Trailing comma disallowed in array\")",
            "-JSONRepresentation failed. Error trace is: (Error Domain=org.velmora.JSON.ErrorDomain Code=4 "
            "\"Not valid type for JSON\")",
            "-JSONFragment failed. Error trace is: (Error Domain=org.velmora.JSON.ErrorDomain Code=1 "
            "\"JSON serialisation not supported for Data\")",
        };
        // Comparing the whole list fixes the wording, the order and the count: one line for each
        // failed call, so a failure logged twice would fail here too.
        EXPECT_EQ(log.lines(), expected);
    });
}

TEST(JsonCategories, MeridianConveniencesLogNothing) {
    platform::testing::OnWorker([&] {
        platform::LogCapture log;
        EXPECT_EQ(social::sjson::JSONValue("{\"a\":[1]}"), Value::dict({{"a", Value::array({1})}}));
        EXPECT_EQ(social::sjson::JSONFragmentValue("true"), Value(true));
        EXPECT_EQ(social::sjson::JSONRepresentation(Value::array({"x"})), "[\"x\"]");
        EXPECT_EQ(social::sjson::JSONFragment(Value("x")), "\"x\"");

        EXPECT_FALSE(social::sjson::JSONValue("?"));
        // Valid as a fragment, yet none here, because JSONValue wants an array or object at the
        // top.
        EXPECT_FALSE(social::sjson::JSONValue("1"));
        EXPECT_FALSE(social::sjson::JSONFragmentValue("[1,]"));
        EXPECT_FALSE(social::sjson::JSONRepresentation(Value(1)));
        EXPECT_FALSE(social::sjson::JSONFragment(Value(platform::Data())));
        // One check at the end is enough, since the capture has gathered lines from both the
        // successes and the failures above. The empty optional is all the caller gets to see of a
        // failure.
        EXPECT_TRUE(log.lines().empty());
    });
}

}  // namespace
