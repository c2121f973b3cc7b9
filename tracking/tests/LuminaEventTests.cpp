/*
 * Drives single events through counting, view intervals, named timers, breadcrumbs and dictionary
 * input, then compares the collections the event exposes. Time comes from a manual clock that
 * moves only when a test advances it, so durations can be checked to exact values. View intervals
 * are paused and summed, whereas a named timer keeps measuring from its one start; several tests
 * hold these two apart. Messages are read from log_, for which the fixture raises the log level.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/foundation/Clock.h"
#include "tracking/LuminaEvent.h"
#include "tracking/tests/TrackingTestSupport.h"

namespace tracking {
namespace {

class LuminaEventTest : public testing::TrackingTest {
protected:
    void SetUp() override {
        TrackingTest::SetUp();
        // Every test starts at this same instant, which the expected breadcrumb time is worked out
        // from.
        platform::Clock::useManualTime(1'000'000'000.0);
        // The started, paused, breadcrumb and skipped messages expected below need this level to
        // reach the log.
        setDefault("LuminaLogLevel", "VERBOSE");
    }
};

// Pins the text behind each constant, which cannot be told from its name: MMAdStartTimeKey keeps
// "Key" in its text while MMAdIDKey does not, and MMEmbeddedBrowserClosedURL loses its "URL".
TEST_F(LuminaEventTest, EventKeysAndValueNames) {
    const std::vector<std::pair<const char*, const char*>> keys = {
        {MMAdEventKey, "MMAdEvent"},
        {MMAdViewedKey, "MMAdViewed"},
        {MMAdIDKey, "MMAdID"},
        {MMAdExitKey, "MMAdExit"},
        {MMAdSlotKey, "MMAdSlot"},
        {MMAdVersionKey, "MMAdVersion"},
        {MMAdViewDurationKey, "MMAdViewDuration"},
        {MMAdStartTimeKey, "MMAdStartTimeKey"},
        {MMAdChildAdID, "MMAdChildAdID"},
        {MMAdParentAdID, "MMAdParentAdID"},
        {MMAdUrlStringKey, "MMAdUrlString"},
        {MMAdExpandKey, "MMAdExpand"},
        {MMAdAppForceExpandKey, "MMAdAppForceExpand"},
        {MMAdCollapseKey, "MMAdCollapse"},
        {MMAdClickThru_Browser, "MMAdClickThru_Browser"},
        {MMAdClickThru_Email, "MMAdClickThru_Email"},
        {MMAdClickThru_SMS, "MMAdClickThru_SMS"},
        {MMAdClickThru_MusicStore, "MMAdClickThru_MusicStore"},
        {MMAdClickThru_AppStore, "MMAdClickThru_AppStore"},
        {MMAdClickThru_YouTube, "MMAdClickThru_YouTube"},
        {MMAdClickThru_KestrelMaps, "MMAdClickThru_KestrelMaps"},
        {MMAdClickThru_Phone, "MMAdClickThru_Phone"},
        {MMAdClickThru_CustomApp, "MMAdClickThru_CustomApp"},
        {MMAdClickThru_ExternalApp, "MMAdClickThru_ExternalApp"},
        {MMUserCountKey, "MMUserCount"},
        {MMUserDurationKey, "MMUserDuration"},
        {MMAdCloneAdIDKey, "MMAdCloneAdID"},
        {MMRunStartEventKey, "MMRunStartEvent"},
        {MMInventoryTrackingForSessionKey, "MMInventoryTrackingForSession"},
        {MMEmbeddedBrowserClosedURL, "MMEmbeddedBrowserClosed"},
    };
    // Compares the characters; a plain equality check on these pointers would compare addresses.
    for (const auto& [constant, text] : keys) EXPECT_STREQ(constant, text);
}

TEST_F(LuminaEventTest, ValuesAndCounts) {
    LuminaEvent e(MMAdViewedKey);
    EXPECT_EQ(e.eventKey(), "MMAdViewed");
    EXPECT_TRUE(e.strings().empty() && e.numbers().empty() && e.durations().empty() && e.timers().empty() &&
                e.breadcrumbs().empty() && !e.adViewStartTime());
    // A key that does not exist yet counts from 0, so the first call gives 1.
    e.incrementNumberForKey("clicks");
    EXPECT_EQ(e.numbers().at("clicks"), 1);
    e.incrementNumberForKey("clicks");
    EXPECT_EQ(e.numbers().at("clicks"), 2);
    // The fraction is dropped before counting: 2.7 becomes 2, and one more makes 3, not 3.7.
    e.setNumber(2.7, "n");
    e.incrementNumberForKey("n");  // the whole value plus one
    EXPECT_EQ(e.numbers().at("n"), 3);
    e.setString("ad-7", MMAdIDKey);
    // Setting no string erases the entry instead of storing an empty one.
    e.setString(std::nullopt, MMAdIDKey);
    EXPECT_FALSE(e.strings().count(MMAdIDKey));
}

TEST_F(LuminaEventTest, ViewIntervalsAddUp) {
    LuminaEvent e(MMAdViewedKey);
    // The ad's ID is set first because the log messages checked at the end name it.
    e.setString("ad-7", MMAdIDKey);
    e.stopRecordingViewDuration();  // no start: nothing
    EXPECT_FALSE(e.durations().count(MMAdViewDurationKey));

    e.startRecordingViewDuration();
    platform::Clock::advance(1.0);
    e.startRecordingViewDuration();  // already running: the first start stays
    platform::Clock::advance(1.0);
    e.stopRecordingViewDuration();
    platform::Clock::advance(10.0);  // paused
    e.startRecordingViewDuration();
    platform::Clock::advance(3.0);
    e.stopRecordingViewDuration();
    // The first interval is 2 seconds and the second 3. Had the repeated start replaced the first,
    // the sum would be 4; had the pause counted, it would be 15.
    EXPECT_DOUBLE_EQ(e.durations().at(MMAdViewDurationKey), 5.0);
    // Stopping clears the start time, which is what lets a later start open a new interval.
    EXPECT_FALSE(e.adViewStartTime());
    EXPECT_TRUE(log_.contains("*MMT* started tracking ad view duration for ad-7"));
    // The last stop reports its own interval of 3 seconds beside the running total of 5.
    EXPECT_TRUE(log_.contains(
        "*MMT* paused tracking ad view duration for ad-7 this duration(+3.0 seconds) total time (+5.0 seconds)"));
}

TEST_F(LuminaEventTest, TimersMeasureFromTheirStart) {
    LuminaEvent e;
    e.endTimerForKey("load");  // never started
    EXPECT_TRUE(e.durations().empty());
    e.startTimerForKey("load");
    platform::Clock::advance(2.0);
    e.endTimerForKey("load");
    EXPECT_DOUBLE_EQ(e.durations().at("load"), 2.0);
    platform::Clock::advance(1.5);
    // Ending a timer leaves its start in place, so it can be ended again: the new value is 2 + 1.5
    // = 3.5 from that start and replaces the 2.0 instead of being added to it.
    e.endTimerForKey("load");
    EXPECT_DOUBLE_EQ(e.durations().at("load"), 3.5);
}

// A view interval and a page's timer are the time that passed, whatever the
// wall clock is set to meanwhile (by the user, or the network's time).
TEST_F(LuminaEventTest, DurationsAreTheTimeThatPassedWhateverTheWallClockIsSetTo) {
    const struct {
        const char* name;
        double step;  // the wall clock is set by this, four seconds in
    } cases[] = {{"wall clock left alone", 0}, {"set an hour on", 3600}, {"set an hour back", -3600}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sets the clock again for each case, so that the step made in one does not carry into the
        // next.
        platform::Clock::useManualTime(1'000'000'000.0);
        LuminaEvent e(MMAdViewedKey);
        e.startRecordingViewDuration();
        e.startTimerForKey("load");
        platform::Clock::advance(4);
        // Moves the wall clock without any time passing, unlike advance.
        platform::Clock::stepWallClock(c.step);
        platform::Clock::advance(2);
        e.stopRecordingViewDuration();
        e.endTimerForKey("load");
        // The time that passed is 4 + 2 = 6 in each case. Measured on the wall clock, the hour's
        // step would give 3606 or -3594.
        EXPECT_DOUBLE_EQ(e.durations().at(MMAdViewDurationKey), 6.0);
        EXPECT_DOUBLE_EQ(e.durations().at("load"), 6.0);
    }
}

// A page sets a number to any double before counting on it: the whole value
// clamps (NaN counts from 0), and the count never overflows.
TEST_F(LuminaEventTest, ANumberAPageSetCountsOnWhateverItsValue) {
    const struct {
        const char* name;
        double set;
        // As doubles, both limits swallow the added 1: 9223372036854775807.0 already rounds up to
        // 2 to the power 63, where neighbouring values lie more than 1 apart. The expected results
        // are therefore the limits themselves, while NaN gives 0 + 1 = 1 and -5 gives -4.
        double counted;
    } cases[] = {
        {"1e30", 1e30, 9223372036854775807.0 + 1},
        {"-1e30", -1e30, -9223372036854775808.0 + 1},
        {"infinity", HUGE_VAL, 9223372036854775807.0 + 1},
        {"-infinity", -HUGE_VAL, -9223372036854775808.0 + 1},
        {"NaN", std::nan(""), 1},
        {"-5", -5, -4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LuminaEvent e;
        e.setNumber(c.set, "n");
        e.incrementNumberForKey("n");
        EXPECT_EQ(e.numbers().at("n"), c.counted);
    }
}

TEST_F(LuminaEventTest, Breadcrumbs) {
    LuminaEvent e;
    // An empty URL leaves no breadcrumb.
    e.trackURLEvent("");
    EXPECT_TRUE(e.breadcrumbs().empty());
    e.trackURLEvent("http://ads.example/a");
    ASSERT_EQ(e.breadcrumbs().size(), 1u);
    // The stored time is the clock's reading less 978,307,200 seconds, here 21,692,800.
    EXPECT_EQ(e.breadcrumbs()[0],
              (LuminaBreadcrumb{"http://ads.example/a", 1'000'000'000.0 - 978'307'200.0}));
    EXPECT_TRUE(log_.contains("*MMT* adding breadcrumb: http://ads.example/a"));
}

TEST_F(LuminaEventTest, DictionariesKeepOnlyTheirType) {
    LuminaEvent e;
    // A value of the wrong type is skipped and logged by its key, and the entries after it are
    // still taken: "b" is dropped, "c" is kept.
    e.addNumbersFromDictionary({{"a", platform::Value(1)}, {"b", platform::Value("two")}, {"c", platform::Value(2.5)}});
    EXPECT_EQ(e.numbers(), (std::map<std::string, double>{{"a", 1}, {"c", 2.5}}));
    EXPECT_TRUE(log_.contains("*MMT* skipping object in dictionary that is not an NSNumber: b"));

    // The number 3 is not turned into the text "3"; it is skipped just as text is among numbers.
    e.addStringsFromDictionary({{"s", platform::Value("x")}, {"n", platform::Value(3)}});
    EXPECT_EQ(e.strings(), (std::map<std::string, std::string>{{"s", "x"}}));
    EXPECT_TRUE(log_.contains("*MMT* skipping object in dictionary that is not an NSString: n"));

    // Durations given as a dictionary land among the numbers, as they always have.
    e.addDurationsFromDictionary({{"d", platform::Value(4.0)}});
    EXPECT_EQ(e.numbers().at("d"), 4.0);
    EXPECT_TRUE(e.durations().empty());
}

}  // namespace
}  // namespace tracking
