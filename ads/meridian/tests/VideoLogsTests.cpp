// Timed tracking URLs of a video ad, against the ticks of its playback timer.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "ads/meridian/MMBoundedConnection.h"
#include "ads/meridian/MMJSONVideoLogs.h"
#include "platform/foundation/RunLoop.h"
#include "social/json/SJsonParser.h"

namespace ads::meridian {
namespace {

MMJSONVideoLogs Logs(const char* json) {
    return MMJSONVideoLogs(*social::SJsonParser().objectWithString(json));
}

using URLs = std::vector<std::string>;

TEST(MeridianVideoLogs, EachEntryFiresOnceWhenItsSecondIsFirstReached) {
    struct Tick {
        double seconds;
        URLs fired;
    };
    struct Case {
        const char* name;
        const char* log;
        std::vector<Tick> ticks;
    };
    const char* const threeAndFive =
        R"([{"time":"5","urls":["http://t.invalid/5"]},{"time":"3","urls":["http://t.invalid/3a","http://t.invalid/3b"]}])";
    const Case cases[] = {
        {"ticks within one second fire once",
         threeAndFive,
         {{2.9, {}}, {3.0, {"http://t.invalid/3a", "http://t.invalid/3b"}}, {3.5, {}}, {3.99, {}}, {4.2, {}}}},
        {"a paused player ticking on fires nothing again",
         threeAndFive,
         {{3.5, {"http://t.invalid/3a", "http://t.invalid/3b"}}, {3.5, {}}, {3.5, {}}}},
        {"a tick that skips seconds fires what it passed, in time order",
         threeAndFive,
         {{1.0, {}}, {6.1, {"http://t.invalid/3a", "http://t.invalid/3b", "http://t.invalid/5"}}, {7.0, {}}}},
        {"a number, not text, never fires",
         R"([{"time":3,"urls":["http://t.invalid/n"]},{"time":"x","urls":["http://t.invalid/x"]}])",
         {{10.0, {}}}},
        {"a fractional second fires when reached",
         R"([{"time":"2.5","urls":["http://t.invalid/h"]}])",
         {{2.4, {}}, {2.6, {"http://t.invalid/h"}}}},
        {"times before the entry's second fire nothing",
         R"([{"time":"1","urls":["http://t.invalid/1"]}])",
         {{-1.0, {}}, {0.0, {}}, {1.0, {"http://t.invalid/1"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto logs = Logs(c.log);
        for (const auto& tick : c.ticks) {
            SCOPED_TRACE(tick.seconds);
            EXPECT_EQ(logs.urlsDueAt(tick.seconds), tick.fired);
        }
    }
}

TEST(MeridianVideoLogs, NoLogsOrNotAPlayingTimeFireNothing) {
    EXPECT_EQ(MMJSONVideoLogs().urlsDueAt(100), URLs{});
    EXPECT_EQ(MMJSONVideoLogs(platform::Value("not a list")).urlsDueAt(100), URLs{});
    auto logs = Logs(R"([{"time":"0","urls":["http://t.invalid/0"]}])");
    EXPECT_EQ(logs.urlsDueAt(std::nan("")), URLs{});
    EXPECT_EQ(logs.pending(), 1u);
    EXPECT_EQ(logs.urlsDueAt(0), URLs{"http://t.invalid/0"});
    EXPECT_EQ(logs.pending(), 0u);
}

}  // namespace
}  // namespace ads::meridian

// The list's length is the server's (up to the answer's bound), and the video
// view files it and fires what falls due on the main loop: of the longest
// list the answer holds (80,000 entries, which took 0.33 s under the address
// sanitizer) only the first entries are filed and fired, so the main loop's
// work is the cap's, not the list's.
TEST(MeridianVideoLogs, TheLongestListTheAnswerHoldsIsFiledAndFiredInShortTurns) {
    const std::string entry = R"({"time":"1","urls":["u"]})";
    std::string json = "[";
    while (json.size() + entry.size() + 2 <= ads::meridian::kMMAnswerBounds.maximumBodyLength) {
        if (json.size() > 1) json += ',';
        json += entry;
    }
    json += "]";
    social::SJsonParser parser;
    const auto list = parser.objectWithString(json);
    ASSERT_TRUE(list);
    const std::size_t entries = list->array()->size();
    std::size_t fired = 0;
    std::optional<ads::meridian::MMJSONVideoLogs> logs;
    platform::RunLoop::main().post([&] { logs.emplace(*list); });
    platform::RunLoop::main().runPending();
    platform::RunLoop::main().post([&] { fired = logs->urlsDueAt(1).size(); });
    platform::RunLoop::main().runPending();
    ASSERT_GT(entries, ads::meridian::MMJSONVideoLogs::kMaximumEntries);
    EXPECT_EQ(fired, ads::meridian::MMJSONVideoLogs::kMaximumEntries);
}
