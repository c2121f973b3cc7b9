// What --stats reports: stalls of the main loop's tick and the wait from a
// station tap to its engine's start.

#include <gtest/gtest.h>

#include "apps/shell/RunStats.h"

namespace shell {
namespace {

TEST(RunStats, TheLongestStallIsTheLatestTickLessItsInterval) {
    RunStats stats(0.1);
    for (double at : {0.0, 0.1, 0.2, 0.45, 0.55, 0.7}) stats.tick(at, 0);
    EXPECT_NEAR(stats.longestStall(), 0.15, 1e-9);  // 0.2 -> 0.45
    EXPECT_EQ(stats.report(), "stats: longest stall 150.0 ms; tap to audio none");
}

// A tick held up because the machine gave the main thread no processor is
// the machine's stall, not the program's: only the rest counts. A wait of
// the main thread itself (asleep on a lock or an answer) counts whole.
TEST(RunStats, TimeSpentWaitingForAProcessorIsNoStall) {
    double waited = 5.0;  // before the first tick: not this run's
    RunStats stats(0.1, [&] { return waited; });
    stats.tick(0, 0);
    waited += 1.8;
    stats.tick(2.1, 0);  // 2 s late, 1.8 s of it ready to run
    EXPECT_NEAR(stats.longestStall(), 0.2, 1e-9);
    stats.tick(3.0, 0);  // 0.8 s late, asleep
    EXPECT_NEAR(stats.longestStall(), 0.8, 1e-9);
    waited += 0.05;
    stats.tick(3.1, 0);  // on time, however long it waited
    EXPECT_NEAR(stats.longestStall(), 0.8, 1e-9);
}

TEST(RunStats, EachTapWaitsForTheNextEngineStartAfterIt) {
    RunStats stats(0.1);
    stats.tick(0, 1);  // a station already playing: its start is no answer to the tap
    stats.stationTapped(0.05, 1);
    stats.tick(0.1, 1);
    stats.tick(1.3, 2);
    stats.tick(1.4, 2);  // no new tap: nothing more
    stats.stationTapped(2.0, 2);
    stats.tick(2.1, 2);  // the second tap still waits
    ASSERT_EQ(stats.tapToAudio().size(), 1u);
    EXPECT_NEAR(stats.tapToAudio()[0], 1.25, 1e-9);
    stats.tick(2.5, 3);
    ASSERT_EQ(stats.tapToAudio().size(), 2u);
    EXPECT_NEAR(stats.tapToAudio()[1], 0.5, 1e-9);
    EXPECT_EQ(stats.report(), "stats: longest stall 1100.0 ms; tap to audio 1250 ms, 500 ms");
}

// The time an interstitial was on screen between a tap and its audio is
// reported beside the wait, as the ticks saw it: from the first tick that
// saw it to the last, never before the tap.
TEST(RunStats, TheInterstitialsTimeOnScreenIsReportedBesideTheWait) {
    RunStats stats(0.1);
    stats.tick(0, 0, true);  // an ad before the tap is not this tap's
    stats.stationTapped(0.05, 0);
    stats.tick(0.1, 0, true);
    stats.tick(0.2, 0, false);
    stats.tick(0.3, 0, true);
    stats.tick(1.3, 0, true);
    stats.tick(1.4, 0, false);
    stats.tick(1.7, 1, false);
    stats.stationTapped(2.0, 1);  // no ad: no note
    stats.tick(2.1, 1, true);
    stats.tick(2.2, 2, false);
    ASSERT_EQ(stats.interstitialDuringTap().size(), 2u);
    EXPECT_NEAR(stats.interstitialDuringTap()[0], 0.05 + 1.0, 1e-9);
    EXPECT_EQ(stats.interstitialDuringTap()[1], 0.0);
    EXPECT_EQ(stats.report(), "stats: longest stall 900.0 ms; tap to audio 1650 ms (ad 1050 ms), 200 ms");
}

}  // namespace
}  // namespace shell
