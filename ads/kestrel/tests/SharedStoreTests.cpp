// Two players on one home share the statistics and timings in the defaults
// file: each counts by steps and sets or removes its own flags and timings,
// so neither's save takes back what the other counted, set or removed.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "ads/kestrel/KADStatisticsCore.h"
#include "ads/kestrel/KADTimingManager.h"
#include "ads/kestrel/tests/KestrelTestSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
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

    char exe[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    std::string filter = "--gtest_filter=SharedStoreOtherPlayer.CountsAndReports";
    const std::string output = platform::Paths::join(platform::Paths::home(), "other-player.txt");
    char* argv[] = {exe, filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    setenv("TAVIO_KESTREL_OTHER_PLAYER_HOME", platform::Paths::home().c_str(), 1);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, exe, &actions, nullptr, argv, environ);
    unsetenv("TAVIO_KESTREL_OTHER_PLAYER_HOME");
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const std::string said =
        platform::FileManager::defaultManager().contentsAtPath(output).value_or(platform::Data()).toString();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
    ASSERT_NE(said.find("[  PASSED  ] 1 test."), std::string::npos) << said;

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

}  // namespace
}  // namespace ads::kestrel
