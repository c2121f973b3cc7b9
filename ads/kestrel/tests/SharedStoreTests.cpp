// Two players on one home share the statistics and timings in the defaults
// file: each counts by steps and sets or removes its own flags and timings,
// so neither's save takes back what the other counted, set or removed; and
// the older one-dictionary form is moved over once, whichever moves it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ads/kestrel/KADStatistics.h"
#include "ads/kestrel/KADStatisticsCore.h"
#include "ads/kestrel/KADTimingManager.h"
#include "ads/kestrel/tests/KestrelTestSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SaveQueue.h"
#include "platform/foundation/UserDefaults.h"

extern char** environ;

namespace ads::kestrel {
namespace {

using platform::Value;

class SharedStore : public testing::KestrelTest {
protected:
    void SetUp() override {
        KestrelTest::SetUp();
        platform::Clock::useManualTime(1'000'000.0);  // seconds since the machine started
    }
    // What both players read at their start: 10 requests, a flag reported by neither yet.
    static void StoreBefore() {
        auto store = KADStatisticsCore::initWithIdentifier("shared");
        store->setNumber(Value(10), "preqs");
        store->setNumber(Value(1), "pclb");
    }
    // What the file holds, as the next start reads it.
    static std::unique_ptr<KADStatisticsCore> Restarted() {
        platform::UserDefaults::resetStandard();
        return KADStatisticsCore::initWithIdentifier("shared");
    }

    // The other player: this test program running only `test`, on this
    // home, with `settings` in its environment (names and values); its
    // output goes to a file of the home.
    struct OtherPlayer {
        pid_t pid = 0;
        std::string output;
    };
    static OtherPlayer Spawn(const std::string& test,
                             const std::vector<std::pair<std::string, std::string>>& settings) {
        OtherPlayer other;
        char exe[4096] = {};
        if (::readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0) return other;
        std::string filter = "--gtest_filter=" + test;
        other.output = platform::Paths::join(platform::Paths::home(), "other-player.txt");
        char* argv[] = {exe, filter.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, other.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        setenv("TAVIO_KESTREL_OTHER_PLAYER_HOME", platform::Paths::home().c_str(), 1);
        for (const auto& [name, value] : settings) setenv(name.c_str(), value.c_str(), 1);
        if (posix_spawn(&other.pid, exe, &actions, nullptr, argv, environ) != 0) other.pid = 0;
        unsetenv("TAVIO_KESTREL_OTHER_PLAYER_HOME");
        for (const auto& setting : settings) unsetenv(setting.first.c_str());
        posix_spawn_file_actions_destroy(&actions);
        return other;
    }
    // Waits for the other player; it passed its one test.
    static void ExpectPassed(const OtherPlayer& other) {
        ASSERT_NE(other.pid, 0);
        int status = 0;
        ASSERT_EQ(waitpid(other.pid, &status, 0), other.pid);
        const std::string said =
            platform::FileManager::defaultManager().contentsAtPath(other.output).value_or(platform::Data()).toString();
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
        ASSERT_NE(said.find("[  PASSED  ] 1 test."), std::string::npos) << said;
    }
};

// Each player makes one request; one breaks out to the browser, the other
// reports the old flag (and removes it). Interleaved in every order, the
// players ending in either order.
TEST_F(SharedStore, TwoPlayersKeepEachOthersCountsAndFlags) {
    struct Step {
        int player;  // 0 or 1
        const char* what;
        std::function<void(KADStatisticsCore&)> run;
    };
    const Step request0{0, "0 requests", [](KADStatisticsCore& s) { s.addValue(1, "preqs"); }};
    const Step request1{1, "1 requests", [](KADStatisticsCore& s) { s.addValue(1, "preqs"); }};
    const Step breakOut{0, "0 breaks out", [](KADStatisticsCore& s) { s.setNumber(Value(1), "pcbo"); }};
    const Step report{1, "1 reports the old flag", [](KADStatisticsCore& s) { s.removeObjectForKey("pclb"); }};
    const std::vector<std::vector<Step>> orders = {
        {request0, breakOut, request1, report},
        {request1, report, request0, breakOut},
        {request0, request1, breakOut, report},
        {report, request0, breakOut, request1},
    };
    for (const auto& order : orders) {
        for (const int endsFirst : {0, 1}) {
            std::string name;
            for (const Step& step : order) name += std::string(step.what) + ", ";
            SCOPED_TRACE(name + "player " + std::to_string(endsFirst) + " ends first");
            for (const char* key : {"preqs", "pclb", "pcbo"})
                platform::UserDefaults::standard().removeObjectForKey(KADStatisticsCore::defaultsKey("shared", key));
            StoreBefore();
            std::unique_ptr<KADStatisticsCore> players[2] = {KADStatisticsCore::initWithIdentifier("shared"),
                                                             KADStatisticsCore::initWithIdentifier("shared")};
            for (const Step& step : order) step.run(*players[step.player]);
            players[endsFirst].reset();
            players[1 - endsFirst].reset();

            auto next = Restarted();
            EXPECT_EQ(next->numberForKey("preqs"), Value(12)) << "both requests counted";
            EXPECT_EQ(next->numberForKey("pcbo"), Value(1)) << "the break-out kept";
            EXPECT_EQ(next->numberForKey("pclb"), std::nullopt) << "the reported flag not back";
        }
    }
}

// Run by SharedStore.TwoProcessesKeepEachOthersCountsAndFlags as the other
// player; skipped in an ordinary run.
TEST(SharedStoreOtherPlayer, CountsAndReports) {
    const char* home = std::getenv("TAVIO_KESTREL_OTHER_PLAYER_HOME");
    if (!home) GTEST_SKIP() << "runs only as the other player of SharedStore.TwoProcessesKeepEachOthersCountsAndFlags";
    setenv("TAVIO_HOME", home, 1);
    platform::UserDefaults::resetStandard();
    platform::Clock::useManualTime(1'000'000.0);  // the same machine's clock as the first player's
    auto store = KADStatisticsCore::initWithIdentifier("shared");
    EXPECT_EQ(store->numberForKey("preqs"), Value(10)) << "it started with what both read";
    store->addValue(1, "preqs");
    store->removeObjectForKey("pclb");
    auto timings = KADTimingManager::initWithIdentifier("shared");
    timings->removeTimingForCategory("plpl");
    timings->addTimingWithCategory("pcl")->start();
}

// The same with a real second process, whose saves land while this one
// holds its own older view.
TEST_F(SharedStore, TwoProcessesKeepEachOthersCountsAndFlags) {
    StoreBefore();
    {
        auto timings = KADTimingManager::initWithIdentifier("shared");
        timings->addTimingWithCategory("plpl")->start();
        timings->addTimingWithCategory("ptime")->start();
    }
    platform::UserDefaults::standard().synchronize();
    auto mine = KADStatisticsCore::initWithIdentifier("shared");
    auto myTimings = KADTimingManager::initWithIdentifier("shared");
    mine->addValue(1, "preqs");
    mine->setNumber(Value(1), "pcbo");
    myTimings->addTimingWithCategory("prl")->start();

    ExpectPassed(Spawn("SharedStoreOtherPlayer.CountsAndReports", {}));

    // This player ends after the other, with its older view.
    myTimings.reset();
    mine.reset();
    auto next = Restarted();
    EXPECT_EQ(next->numberForKey("preqs"), Value(12)) << "both requests counted";
    EXPECT_EQ(next->numberForKey("pcbo"), Value(1)) << "the break-out kept";
    EXPECT_EQ(next->numberForKey("pclb"), std::nullopt) << "the reported flag not back";
    auto timings = KADTimingManager::initWithIdentifier("shared");
    EXPECT_EQ(timings->categories(), (std::vector<std::string>{"pcl", "prl", "ptime"}))
        << "each player's timings kept, the removed one gone";
}

// A store saved in the older form (one dictionary for all) is taken over
// once: its values move to their own keys, and counting goes on from them.
TEST_F(SharedStore, TheOlderFormIsTakenOverOnce) {
    auto& defaults = platform::UserDefaults::standard();
    defaults.setObject(KADStatisticsCore::defaultsKey("shared"),
                       Value::dict({{"preqs", Value(7)}, {"pcbo", Value(1)}}));
    auto prl = KADTiming::initWithCategory("prl");
    prl->start();
    defaults.setObject(KADTimingManager::defaultsKey("shared"), Value::dict({{"prl", prl->dictionaryRepresentation()}}));
    defaults.synchronize();
    {
        auto store = KADStatisticsCore::initWithIdentifier("shared");
        EXPECT_EQ(store->addValue(1, "preqs"), 8);
        EXPECT_EQ(store->numberForKey("pcbo"), Value(1));
        EXPECT_TRUE(defaults.objectForKey(KADStatisticsCore::defaultsKey("shared")).isNull());
        auto timings = KADTimingManager::initWithIdentifier("shared");
        EXPECT_NE(timings->timingForCategory("prl"), nullptr);
        EXPECT_TRUE(defaults.objectForKey(KADTimingManager::defaultsKey("shared")).isNull());
    }
    auto next = Restarted();
    EXPECT_EQ(next->addValue(1, "preqs"), 9) << "taken over once, not twice";
}

// A counter set, reset or counted on here is a step from what this player
// saw: what the other player stored since it read the file stays.
TEST_F(SharedStore, ACounterChangedHereKeepsWhatTheOtherStoredSince) {
    struct Case {
        const char* name;
        const char* key;
        Value before;  // what both read
        Value theirs;  // what the other stored since
        std::function<void(KADStatistics&)> change;
        std::int64_t expected;
    };
    const Case cases[] = {
        {"the request count set to 0", "preqs", Value(10), Value(12),
         [](KADStatistics& s) { s.setAdRequestCount(0); }, 2},
        {"the request count set to 3", "preqs", Value(10), Value(12),
         [](KADStatistics& s) { s.setAdRequestCount(3); }, 5},
        {"the request count set to what it is", "preqs", Value(10), Value(12),
         [](KADStatistics& s) { s.setAdRequestCount(10); }, 12},
        {"the click count reset", "pcc", Value(10), Value(12), [](KADStatistics& s) { s.resetClickCount(); }, 2},
        // Text counts as no number here; the other counted from it since.
        {"a request counted over text", "preqs", Value("ten"), Value(2),
         [](KADStatistics& s) { s.incrementAdRequestCount(); }, 3},
    };
    auto& defaults = platform::UserDefaults::standard();
    const std::string file = platform::Paths::join(platform::Paths::preferences(), "defaults.plist");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string key = KADStatisticsCore::defaultsKey("shared", c.key);
        defaults.setObject(key, c.before);
        ASSERT_TRUE(defaults.synchronize());
        platform::UserDefaults::resetStandard();
        auto& stats = KADStatistics::sharedStatistics();
        ASSERT_EQ(defaults.objectForKey(key), c.before);
        auto stored = platform::PropertyList::readFile(file);
        ASSERT_TRUE(stored && stored->isDictionary());
        platform::Dictionary values = *stored->dictionary();
        values.insert_or_assign(key, c.theirs);
        ASSERT_TRUE(platform::PropertyList::writeFile(Value(values), file, platform::PropertyList::Format::Binary));
        c.change(stats);
        KADStatistics::releaseSharedStatistics();
        EXPECT_EQ(Restarted()->numberForKey(c.key), Value(c.expected));
    }
}

// What either player does once it has read the file with the older form
// in it: takes it over, counts a request and reports (removes) one timing.
void TakeOverCountAndReport(const char* reported) {
    {
        auto store = KADStatisticsCore::initWithIdentifier("shared");
        store->addValue(1, "preqs");
        auto timings = KADTimingManager::initWithIdentifier("shared");
        timings->removeTimingForCategory(reported);
    }
    platform::SaveQueue::wait();  // as on the way out
}

// Run by SharedStore.TwoProcessesTakeOverTheOlderFormOnce as the other
// player; skipped in an ordinary run.
TEST(SharedStoreOtherPlayer, TakesOverTheOlderForm) {
    const char* home = std::getenv("TAVIO_KESTREL_OTHER_PLAYER_HOME");
    const char* gate = std::getenv("TAVIO_KESTREL_GATE");
    if (!home || !gate) GTEST_SKIP() << "runs only as the other player of SharedStore.TwoProcessesTakeOverTheOlderFormOnce";
    setenv("TAVIO_HOME", home, 1);
    int ready = -1, go = -1, background = 0;
    ASSERT_EQ(std::sscanf(gate, "%d,%d,%d", &ready, &go, &background), 3);
    platform::UserDefaults::resetStandard();
    platform::Clock::useManualTime(1'000'000.0);  // the same machine's clock as the first player's
    platform::SaveQueue::setInBackground(background != 0);
    ASSERT_TRUE(platform::UserDefaults::standard().dictionaryForKey(KADStatisticsCore::defaultsKey("shared")))
        << "it read the older form";
    // Read; then waits for the first player's word.
    ASSERT_EQ(::write(ready, "r", 1), 1);
    char word = 0;
    ASSERT_EQ(::read(go, &word, 1), 1);
    TakeOverCountAndReport("prl");
    platform::SaveQueue::setInBackground(false);
}

// Two players read the older form at their start, and both take it over:
// one after the other has taken it over, counted and reported (its view
// older than the file), or both at once. Each request is counted once, the
// value taken over once, and what one reported does not come back; with
// saves on the caller and on the save worker (as the player saves, where
// a player's view is not read again before it takes the form over).
TEST_F(SharedStore, TwoProcessesTakeOverTheOlderFormOnce) {
    enum class First { This, Other, Both };
    struct Case {
        const char* name;
        First first;
        bool background;
    };
    const Case cases[] = {
        {"this player first, saving on the caller", First::This, false},
        {"the other first, saving on the caller", First::Other, false},
        {"both at once, saving on the caller", First::Both, false},
        {"this player first, saving on the worker", First::This, true},
        {"the other first, saving on the worker", First::Other, true},
        {"both at once, saving on the worker", First::Both, true},
    };
    auto& defaults = platform::UserDefaults::standard();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [key, value] : defaults.dictionaryRepresentation())
            if (key.starts_with("kestrel_")) defaults.removeObjectForKey(key);
        defaults.setObject(KADStatisticsCore::defaultsKey("shared"), Value::dict({{"preqs", Value(7)}, {"pclb", 1}}));
        platform::Dictionary older;
        for (const char* name : {"prl", "ptime", "pcl"}) {
            auto timing = KADTiming::initWithCategory(name);
            timing->start();
            older.insert_or_assign(name, timing->dictionaryRepresentation());
        }
        defaults.setObject(KADTimingManager::defaultsKey("shared"), Value(older));
        ASSERT_TRUE(defaults.synchronize());
        platform::UserDefaults::resetStandard();
        ASSERT_TRUE(defaults.dictionaryForKey(KADStatisticsCore::defaultsKey("shared"))) << "this player read it";

        int ready[2], go[2];
        ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
        // The other player's ends stay open across its start.
        ::fcntl(ready[1], F_SETFD, 0);
        ::fcntl(go[0], F_SETFD, 0);
        const std::string gate =
            std::to_string(ready[1]) + "," + std::to_string(go[0]) + "," + (c.background ? "1" : "0");
        const OtherPlayer other = Spawn("SharedStoreOtherPlayer.TakesOverTheOlderForm", {{"TAVIO_KESTREL_GATE", gate}});
        ::close(ready[1]);
        ::close(go[0]);
        char word = 0;
        const bool otherRead = ::read(ready[0], &word, 1) == 1;
        platform::SaveQueue::setInBackground(c.background);
        const auto letGo = [&] { EXPECT_EQ(::write(go[1], "g", 1), 1); };
        if (otherRead) {
            switch (c.first) {
                case First::This:
                    TakeOverCountAndReport("pcl");
                    letGo();
                    break;
                case First::Other:
                    letGo();
                    ExpectPassed(other);
                    TakeOverCountAndReport("pcl");
                    break;
                case First::Both:
                    letGo();
                    TakeOverCountAndReport("pcl");
                    break;
            }
        }
        platform::SaveQueue::setInBackground(false);
        ::close(ready[0]);
        ::close(go[1]);
        if (c.first != First::Other || !otherRead) ExpectPassed(other);
        ASSERT_TRUE(otherRead) << "the other player did not start";

        auto next = Restarted();
        EXPECT_EQ(next->numberForKey("preqs"), Value(9)) << "taken over once, and both requests counted";
        EXPECT_EQ(next->numberForKey("pclb"), Value(1));
        EXPECT_TRUE(defaults.objectForKey(KADStatisticsCore::defaultsKey("shared")).isNull());
        EXPECT_TRUE(defaults.objectForKey(KADTimingManager::defaultsKey("shared")).isNull());
        auto timings = KADTimingManager::initWithIdentifier("shared");
        EXPECT_EQ(timings->categories(), (std::vector<std::string>{"ptime"}))
            << "what each player reported does not come back";
    }
}

}  // namespace
}  // namespace ads::kestrel
