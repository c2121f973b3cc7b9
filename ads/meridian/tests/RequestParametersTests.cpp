// The tail of the ad request: meta data checked and escaped pair by pair,
// then the fixed keys; and the activity pixels' addresses.

#include <gtest/gtest.h>

#include "ads/meridian/MMLog.h"
#include "ads/meridian/MMRequestParameters.h"
#include "ads/meridian/tests/MeridianTestSupport.h"
#include "platform/foundation/Log.h"

namespace ads::meridian {
namespace {

using testing::MeridianTest;

using RequestParameters = MeridianTest;

// Each row compares the whole string, so a change in pair order, escaping or the fixed keys fails
// it. The caller's pairs come first in the order given, each led by "&", then video, language,
// country and cachedvideo. Keys are escaped as well as values: the pair "x=y", "a=b" comes out as
// x%3Dy=a%3Db.
TEST_F(RequestParameters, TailHoldsEscapedPairsThenTheFixedKeysInOrder) {
    struct Case {
        const char* name;
        MMMetaData metaData;
        bool video;
        const char* expected;
    };
    const Case cases[] = {
        {"plain and spaced values",
         {{"gender", "male"}, {"kw", "jazz rock"}},
         true,
         "&gender=male&kw=jazz%20rock&video=true&language=en&country=GB&cachedvideo=true"},
        // An "&" or "=" inside a value must not split it into new pairs.
        {"ampersand and equals inside values",
         {{"kw", "R&B"}, {"x=y", "a=b"}},
         false,
         "&kw=R%26B&x%3Dy=a%3Db&video=false&language=en&country=GB&cachedvideo=true"},
        {"unknown keys pass unchecked",
         {{"color", "blue"}},
         true,
         "&color=blue&video=true&language=en&country=GB&cachedvideo=true"},
        {"a refused value is left out, the rest kept",
         {{"gender", "robot"}, {"age", "30"}},
         true,
         "&age=30&video=true&language=en&country=GB&cachedvideo=true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The refused "robot" row makes tail write a log message; this test only compares the
        // string, and the wording is checked in the next test.
        platform::LogCapture log;
        EXPECT_EQ(MMRequestParameters::tail(c.metaData, c.video), c.expected);
    }
}

TEST_F(RequestParameters, RefusedValueIsLoggedWithTheAllowedValues) {
    // The capture has to exist before tail runs, since the refusal is logged during that call.
    platform::LogCapture log;
    MMRequestParameters::tail({{"gender", "robot"}}, true);
    EXPECT_TRUE(
        log.contains("MMSDK: Invalid Meta Data: The key provided gender must have one of the following "
                     "value male,female,unknown"));
    // A false result means the value is accepted; a true one carries the reason for refusing it.
    EXPECT_FALSE(MMRequestParameters::invalidReason("orientation", "gay"));
    EXPECT_TRUE(MMRequestParameters::invalidReason("marital", "complicated"));
}

// By number 3.10 is later than 3.2, because 10 is greater than 2, though as text it would sort
// earlier.
TEST_F(RequestParameters, CachedVideoFollowsANumericVersionComparison) {
    // tail takes no version argument, so the shared device must be set before each call.
    platform::ui::Device::currentDevice().setSystemVersion("3.1.3");
    EXPECT_NE(MMRequestParameters::tail({}, true).find("&cachedvideo=false"), std::string::npos);
    platform::ui::Device::currentDevice().setSystemVersion("3.10");
    EXPECT_NE(MMRequestParameters::tail({}, true).find("&cachedvideo=true"), std::string::npos);
    // Equal versions do not count as lower.
    EXPECT_FALSE(MMRequestParameters::versionIsLower("3.2", "3.2"));
}

TEST_F(RequestParameters, PixelAddresses) {
    const std::string base = server_.baseURL();
    struct Case {
        const char* name;
        MMLog::Pairs pairs;
        std::string activity;
        const char* acid;
        std::string expected;
    };
    // Type 12 has no name of its own and falls back to INTERACTION. In the second row the empty kw
    // disappears, while version both stays in the query and goes with the /custom path; activity
    // and acid precede the caller's pairs.
    const Case cases[] = {
        {"unknown type reads as interaction, empty acid as 99",
         {},
         MMLog::stringFromLogType(12),
         "",
         base + "/productiton/common/pixel/image.php?activity=INTERACTION&acid=99"},
        {"live version, empty values left out",
         {{"version", "live"}, {"kw", ""}, {"genre", "R&B"}},
         MMLog::stringFromLogType(3),
         "ac 1",
         base + "/custom/common/pixel/image.php?activity=ON_LOAD&acid=ac%201&version=live&genre=R%26B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MMLog::pixelURL(c.pairs, c.activity, c.acid), c.expected);
    }
}

TEST_F(RequestParameters, PixelReachesTheServerAndIsLogged) {
    platform::LogCapture log;
    MMLog::log({{"version", "test"}}, 9, "a1");
    // log returns no result to check, so the loop is pumped until the server has seen the request;
    // a timeout ends the test here.
    ASSERT_TRUE(Pump([&] { return !server_.requestsTo(sim::MeridianAdServer::kTestPixelPath).empty(); }));
    auto request = server_.waitForRequest(sim::MeridianAdServer::kTestPixelPath, 1);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->query, "activity=INAPPLOAD&acid=a1&version=test");
    EXPECT_TRUE(log.contains("MMLog: " + server_.baseURL()));
    // The connection lets go of itself once it has ended.
    EXPECT_TRUE(Pump([] { return MMLog::pixelsInFlight() == 0; }));
}

}  // namespace
}  // namespace ads::meridian
