// The figures reported with each ad request: what a click, a shown ad and
// a report do to them, and how they survive a restart of the application
// (user defaults) and of the machine (the monotonic clock starts again).

#include <gtest/gtest.h>

#include <limits>

#include "ads/kestrel/KADSignals.h"
#include "ads/kestrel/KADStatistics.h"
#include "ads/kestrel/KADTimingManager.h"
#include "ads/kestrel/tests/KestrelTestSupport.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Application.h"

namespace ads::kestrel {
namespace {

using platform::Value;
using platform::net::URL;

// Kept far from zero so that a test can go back to an earlier reading: kBoot - 500'000 is still a
// valid positive time. Stored starts are checked against this exact value.
constexpr double kBoot = 1'000'000.0;  // manual clock: seconds since the machine started

// Stands in for the component that signs clicks. It records what urlForClick hands it and returns
// a text the test can recognise in the resulting URL.
class ClickSignals : public KADSignalsComponent {
public:
    int clickSignal(std::string_view clickString, std::string& out) override {
        // Copied, because the view need not outlive the call.
        seen = std::string(clickString);
        // Appends to out and leaves alone what the caller already put there. The "&" before
        // "csigAB12" in the expected URL is not written here, so it comes from the caller.
        out += "csig" + std::string(clickString);
        return 1;
    }
    std::string seen;
};

class KADStatisticsTest : public testing::KestrelTest {
protected:
    void SetUp() override {
        KestrelTest::SetUp();
        platform::Clock::useManualTime(kBoot);
    }
    // Asks for the shared instance at each call, so that steps after RestartApplication reach the
    // new one and not a reference to the one released.
    static KADStatistics& stats() { return KADStatistics::sharedStatistics(); }
    // As after the application started again: the stores saved themselves
    // and are read back from the defaults file.
    static void RestartApplication() {
        // The release comes first: what the stores save on their way out has to be in the defaults
        // before those are reset and read again.
        KADStatistics::releaseSharedStatistics();
        platform::UserDefaults::resetStandard();
    }
};

TEST_F(KADStatisticsTest, AClickIsTimedCountedAndReportedOnce) {
    auto signals = std::make_shared<ClickSignals>();
    // Has to be in place before urlForClick, which reaches the component through it.
    KADSignalsComponentScope scope(signals);
    stats().incrementAdRequestCount();
    stats().startTimingNamed("ptime");
    stats().startTimingNamed("ppcl");  // the ad is shown
    platform::Clock::advance(1.5);

    // The click ends ppcl at 1.5 s, hence "1500" below, and starts pcl. The value of the ai
    // parameter goes to the component and is also reported as pai.
    URL clicked = stats().urlForClick(*URL::fromString("http://ads.example/click?ai=AB12&x=1"));
    EXPECT_EQ(clicked.absoluteString(), "http://ads.example/click?ai=AB12&x=1&csigAB12");
    EXPECT_EQ(signals->seen, "AB12");
    EXPECT_TRUE(stats().isTimingClick());
    platform::Clock::advance(2);
    stats().endTimingNamed("pcl");  // the landing page is done

    // ptime is never ended, so it is reported as it runs: 1.5 s + 2 s gives "3500". Timings come
    // as text in milliseconds, counters as numbers.
    platform::Dictionary first = stats().parameters();
    EXPECT_EQ(first, (platform::Dictionary{{"ptime", "3500"},
                                           {"pcl", "2000"},
                                           {"pai", "AB12"},
                                           {"ppcl", "1500"},
                                           {"pcrl", "0"},
                                           {"preqs", 1},
                                           {"pcc", 1}}));
    platform::Clock::advance(1);
    // The first report used up the ended timings and the click count. ptime keeps its original
    // start, so one more second makes 4500, and preqs stays at 1 because a report does not reset
    // it.
    EXPECT_EQ(stats().parameters(), (platform::Dictionary{{"ptime", "4500"}, {"preqs", 1}}));
}

TEST_F(KADStatisticsTest, MessageURLsAndBlankPagesAreNotClicks) {
    // The upper-case scheme checks that the match ignores case, while the URL itself comes back
    // spelled as it was given.
    for (const char* url : {"about:blank", "kmsg://kads/loadAdURL?url=x", "KESTREL://launch?url=y"}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(stats().urlForClick(*URL::fromString(url)).absoluteString(), url);
    }
    EXPECT_FALSE(stats().isTimingClick());
    // An empty report also shows that no click was counted: pcc would be in it otherwise.
    EXPECT_EQ(stats().parameters(), platform::Dictionary{});
}

TEST_F(KADStatisticsTest, AShownAdNeverClickedReportsNoPreClickTime) {
    stats().startTimingNamed("ppcl");
    stats().startTimingNamed("prl");
    platform::Clock::advance(0.25);
    stats().endTimingNamed("prl");
    // ppcl was started but no click ended it, so it is left out, although a running ptime would be
    // reported.
    EXPECT_EQ(stats().parameters(), (platform::Dictionary{{"prl", "250"}}));
}

TEST_F(KADStatisticsTest, ClickThatLeftTheApplicationIsMeasuredOnTheWallClock) {
    // Set before the click, as this flag changes how pcl is measured.
    stats().setClickBackgroundedApp();
    stats().setBreakOutToSafari();
    stats().setAppOpenInterstitialNoFill();
    stats().incrementPageNavigationCount();
    stats().incrementSSLPageNavigationCount();
    stats().urlForClick(*URL::fromString("http://ads.example/click"));
    platform::Clock::advance(3);
    auto report = stats().parameters();
    // Nothing ends pcl here, yet the 3 s since the click are reported, and as a number instead of
    // the usual text.
    EXPECT_EQ(report["pcl"], Value(3000));
    EXPECT_EQ(report["pclb"], Value(1));
    EXPECT_EQ(report["pcbo"], Value(1));
    EXPECT_EQ(report["aoi_nofill"], Value(1));
    EXPECT_EQ(report["plpnc"], Value(1));
    EXPECT_EQ(report["plpsnc"], Value(1));
    EXPECT_FALSE(report.count("date"));
    // Flags are gone and counters back at 0 after the report.
    auto& core = stats().statisticsCore();
    EXPECT_FALSE(core.numberForKey("pclb").has_value());
    EXPECT_FALSE(core.numberForKey("pcbo").has_value());
    EXPECT_EQ(core.numberForKey("plpnc"), Value(0));
    EXPECT_EQ(core.numberForKey("pcc"), Value(0));
}

TEST_F(KADStatisticsTest, ImpressionTicketComesFromClickTrackingPathsOfTheVendor) {
    // Starts pcl, the timing that holds the ticket; without it timingNamed("pcl") below would have
    // nothing to return.
    stats().urlForClick(*URL::fromString("http://ads.example/click"));
    struct Case {
        const char* url;
        std::optional<std::string> pit;
    };
    // The host has to be click.kestrel.example or lie under it, in either case of letters. The
    // first path segment is dropped and the rest is the ticket: "/ab/cd/ef" gives "cd/ef", while
    // "/ct/" leaves nothing and so sets none.
    const Case cases[] = {
        {"http://other.example/ct/T1", std::nullopt},
        {"http://x.click.kestrel.example/ct/", std::nullopt},
        {"http://x.click.kestrel.example/ct/T123", "T123"},
        {"http://CLICK.KESTREL.EXAMPLE/ab/cd/ef", "cd/ef"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // Clears the ticket of the round before, so that a URL that sets none is not judged by an
        // older value.
        stats().timingNamed("pcl")->removeValueForKey("pit");
        stats().addClickTrackingURL(*URL::fromString(c.url));
        Value pit = stats().timingNamed("pcl")->valueForKey("pit");
        EXPECT_EQ(pit, c.pit ? Value(*c.pit) : Value());
    }
}

TEST_F(KADStatisticsTest, FiguresSurviveARestartOfTheApplication) {
    stats().incrementAdRequestCount();
    stats().incrementAdRequestCount();
    stats().incrementClickCount();
    stats().setAppOpenInterstitialTimeOut();
    stats().startTimingNamed("ptime");
    stats().startTimingNamed("plpl");
    platform::Clock::advance(4);
    stats().endTimingNamed("plpl");
    // A value attached to a timing is saved with it and reported under its own key, even when
    // added after the end.
    stats().timingNamed("plpl")->setValue(Value("v"), "extra");
    RestartApplication();

    // The clock runs on across an application restart, so the stored start still holds: ptime is 4
    // s + 1 s, while plpl stays at its ended 4 s.
    platform::Clock::advance(1);
    EXPECT_EQ(stats().parameters(), (platform::Dictionary{{"plpl", "4000"},
                                                          {"extra", "v"},
                                                          {"ptime", "5000"},
                                                          {"preqs", 2},
                                                          {"aoi_timedout", 1},
                                                          {"pcc", 1}}));
    // The report's resets are saved too.
    RestartApplication();
    EXPECT_EQ(stats().parameters(), (platform::Dictionary{{"ptime", "5000"}, {"preqs", 2}}));
}

TEST_F(KADStatisticsTest, TimingsAreSavedWhenTheApplicationWillTerminate) {
    stats().startTimingNamed("prl");
    platform::NotificationCenter::defaultCenter().post(platform::ui::kApplicationWillTerminateNotification,
                                                       &platform::ui::Application::sharedApplication());
    // The shared statistics are not released here, so the entry can only come from the notice.
    // Each timing has a key of its own.
    auto saved = platform::UserDefaults::standard().dictionaryForKey(KADTimingManager::defaultsKey("shared", "prl"));
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ((*saved)["category"], Value("prl"));
    EXPECT_EQ((*saved)["start"], Value(kBoot));
}

TEST_F(KADStatisticsTest, TimingsFromBeforeAMachineRestartAreDropped) {
    // Timings run on the clock since the machine started. Saved late in one
    // boot and read early in the next, they would start in the future: the
    // report would carry a negative time turned into a huge unsigned one.
    stats().startTimingNamed("ptime");
    stats().startTimingNamed("prl");
    stats().startTimingNamed("pcl");
    platform::Clock::advance(10);
    stats().endTimingNamed("pcl");
    RestartApplication();
    // Set back before stats() is called again, so that the stores are read under the new boot: the
    // saved starts of 1,000,000 now lie ahead of a clock at 500,000.
    platform::Clock::useManualTime(kBoot - 500'000);  // a new boot, earlier on the clock

    EXPECT_EQ(stats().timingNamed("ptime"), nullptr);
    EXPECT_EQ(stats().parameters(), platform::Dictionary{});
    // A dropped name can be started afresh and counts from the new boot's clock.
    stats().startTimingNamed("ptime");
    platform::Clock::advance(0.5);
    EXPECT_EQ(stats().parameters(), (platform::Dictionary{{"ptime", "500"}}));
}

TEST_F(KADStatisticsTest, ElapsedTimeIsNeverNegativeOrFromAnUnstartedTiming) {
    auto timing = KADTiming::initWithCategory("t");
    EXPECT_EQ(timing->elapsedMilliseconds(), 0u);
    timing->end();
    EXPECT_FALSE(timing->isActive());
    EXPECT_EQ(timing->elapsedMilliseconds(), 0u);

    // The start lies 100 s ahead of the clock. Plain subtraction would give -100 s, which the
    // unsigned result cannot hold, so it has to read as 0.
    auto future = KADTiming::initWithDictionaryRepresentation(
        Value::dict({{"category", "f"}, {"start", kBoot + 100}, {"end", 0}}));
    ASSERT_NE(future, nullptr);
    EXPECT_TRUE(future->isFromAnotherBoot());
    EXPECT_EQ(future->elapsedMilliseconds(), 0u);
    EXPECT_EQ(future->elapsedMillisecondsString(), "0");

    // A timing needs a category that is not empty; without one both makers return null, which
    // callers have to check for.
    EXPECT_EQ(KADTiming::initWithDictionaryRepresentation(Value::dict({{"start", 1}})), nullptr);
    EXPECT_EQ(KADTiming::initWithCategory(""), nullptr);
}

TEST_F(KADStatisticsTest, StatisticsStoreKeepsOnlyValuesOfTheNamedKind) {
    auto& core = stats().statisticsCore();
    // Text is refused even when it looks like a number; nothing is converted.
    EXPECT_FALSE(core.setNumber(Value("7"), "n"));
    EXPECT_TRUE(core.setNumber(Value(7), "n"));
    EXPECT_FALSE(core.setString(Value(7), "s"));
    EXPECT_TRUE(core.setString(Value("x"), "s"));
    EXPECT_EQ(core.addValue(3, "n"), 10);
    // An absent counter counts from 0.
    EXPECT_EQ(core.addValue(2, "absent"), 2);
    EXPECT_EQ(core.stringForKey("n"), std::nullopt);
    EXPECT_EQ(core.stringForKey("s"), "x");
}

TEST_F(KADStatisticsTest, AStoredRequestCountAtTheEdgeOfItsRangeSaturates) {
    struct Case {
        const char* name;
        Value stored;
    };
    // The largest count is 2^63 - 1. The second case is cast to unsigned before the 1 is added, so
    // the sum itself does not overflow.
    const Case cases[] = {
        {"the largest count", Value(std::numeric_limits<std::int64_t>::max())},
        {"one beyond it", Value(static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max()) + 1)},
        {"a huge real", Value(1e300)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The store accepts numbers beyond the counter's range; the limit is applied when they are
        // counted on or read as a count.
        ASSERT_TRUE(stats().statisticsCore().setNumber(c.stored, "preqs"));
        EXPECT_EQ(stats().incrementAdRequestCount(), std::numeric_limits<std::int64_t>::max());
        EXPECT_EQ(stats().adRequestCount(), std::numeric_limits<std::int64_t>::max());
        // In the first round "low" is absent, so this is 0 plus the minimum. In later rounds it
        // already holds the minimum, and the sum has to stop there instead of wrapping.
        EXPECT_EQ(stats().statisticsCore().addValue(std::numeric_limits<std::int64_t>::min(), "low"),
                  std::numeric_limits<std::int64_t>::min());
        EXPECT_EQ(stats().statisticsCore().addValue(-1, "low"), std::numeric_limits<std::int64_t>::min());
    }
}

}  // namespace
}  // namespace ads::kestrel
