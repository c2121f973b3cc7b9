// The usage-analytics wrapper: event numbers to tracker actions, the queue
// before the tracker opens, the dispatch of every sixth event, states and
// custom variables. Hits are read where the tracker puts them: its store, or
// the simulator's analytics collector on loopback.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "analytics/KANConstants.h"
#include "analytics/KANDataDispatcher.h"
#include "analytics/KANTracker.h"
#include "analytics/tests/AnalyticsTestSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/testing/MainThreadViolations.h"
#include "radio/Analytics.h"
#include "radio/AnswerReader.h"
#include "radio/CVersionAndPrerollConfigService.h"
#include "radio/UsageEvents.h"
#include "radio/tests/FakeAppDelegate.h"

namespace radio {
namespace {

using namespace std::chrono_literals;
using analytics::KANTracker;

// Every event number with the action the tracker must receive ("" : never sent).
const std::pair<int, const char*> kExpectedActions[] = {
    {0, ""},
    {1, "New User"},
    {2, "Application Start"},
    {3, "Application Shutdown"},
    {4, "Station View Select"},
    {5, "Station Change"},
    {6, "Station Favorite"},
    {7, ""},
    {8, "Station Search"},
    {9, "Station Share"},
    {10, ""},
    {11, "Featured Station Select"},
    {12, ""},
    {13, ""},
    {14, "Pause"},
    {15, ""},
    {16, "Play"},
    {17, "Skip"},
    {18, "Song Favorite"},
    {19, ""},
    {20, ""},
    {21, "Song Share"},
    {22, "Interstitial Play"},
    {23, ""},
    {24, ""},
    {25, ""},
    {26, "Scrobble On Click"},
    {27, "Scrobble Off Click"},
    {28, "Song Scrobbled"},
    {29, ""},
    {30, ""},
    {31, "Volume Adjusted"},
    {32, "Artist Image Browse"},
    {33, "Artist Image Select"},
    {34, "Artist View Select"},
    {35, ""},
    {36, "Artist Bio Browse"},
    {37, "FAQ Select"},
    {38, "Terms Select"},
    {39, "Privacy Policy Select"},
    {40, "Credits Select"},
    {41, "Home Screen Select"},
    {42, "Last.fm Sign Up"},
    {43, "Last.fm Sign Up Cancel"},
    {44, "Sign Up Complete"},
    {45, ""},
    {46, "Interactive Stream Fail"},
    {47, "Streaming Connection Dropped"},
    {48, "Streaming Connection Establish"},
    {49, "Song Favorite from History"},
    {50, "Song Favorite from Now Playing"},
    {51, "Default Station Selected from Favorites"},
    {52, "Default Station Selected from Now Playing"},
    {53, "Home Screen Select"},
    {54, "Find Artist Info"},
    {55, "Find Artist Info Favorites"},
    {56, "Find Artist Info History"},
    {57, "Find Artist Info Now Playing"},
    {58, "Find Stations Near Me"},
    {59, "Share on Plaza"},
    {60, "Share on Plaza from Favorites"},
    {61, "Share on Plaza from Now Playing"},
    {62, "Share on Plaza Complete"},
    {63, "Share on Warbler"},
    {64, "Share on Warbler from Favorites"},
    {65, "Share on Warbler from Now Playing"},
    {66, "Share on Warbler Complete"},
    {67, "Station Favorite Genre"},
    {68, "Station Favorite History"},
    {69, "Station Favorite Cities"},
    {70, "Station Favorite Now Playing"},
    {71, "Location Services Active"},
    {72, "Share Email"},
    {73, "Share Email Complete"},
    {74, "Find on iTunes"},
};

struct Hit {
    std::string category, action, label;
    int value = -1;
    bool operator==(const Hit&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Hit& h) {
    return out << "(" << h.category << ", " << h.action << ", " << h.label << ", " << h.value << ")";
}

// "5(<category>*<action>*<label>)(<value>)..." as the collector decoded it;
// each part is escaped once more inside.
Hit HitOf(const sim::AnalyticsCollector::Request& request) {
    const std::string ktme = request.queryValue("ktme").value_or("");
    Hit hit;
    const std::size_t open = ktme.find('(');
    const std::size_t close = ktme.find(')', open);
    if (open == std::string::npos || close == std::string::npos) return hit;
    const auto parts = platform::Split(ktme.substr(open + 1, close - open - 1), "*");
    if (parts.size() > 0) hit.category = platform::PercentUnescape(parts[0]);
    if (parts.size() > 1) hit.action = platform::PercentUnescape(parts[1]);
    if (parts.size() > 2) hit.label = platform::PercentUnescape(parts[2]);
    if (close + 1 < ktme.size() && ktme[close + 1] == '(')
        hit.value = static_cast<int>(platform::ParseLeadingInt(ktme.substr(close + 2)));
    return hit;
}

class AnalyticsTest : public analytics::testing_support::CollectorTest {
protected:
    void SetUp() override {
        CollectorTest::SetUp();
        CVersionAndPrerollConfigService::Instance()->setKestrelAccount("KA-4711-1");
        CVersionAndPrerollConfigService::Instance()->setKestrelCategory("Radio");
        StationPlayerAppDelegate::SetInstance(&hub);
    }
    void TearDown() override {
        Analytics::ResetShared();
        CVersionAndPrerollConfigService::ResetInstance();
        StationPlayerAppDelegate::SetInstance(nullptr);
        CollectorTest::TearDown();
        unsetenv(analytics::KANDataDispatcher::kCollectorURLKey);
    }

    // Every hit the collector has, oldest first.
    std::vector<Hit> hits() const {
        std::vector<Hit> out;
        for (const auto& r : collector.requests()) out.push_back(HitOf(r));
        return out;
    }
    // Dispatches until the collector has `count` hits.
    bool deliver(std::size_t count) {
        return pumpUntil([&] {
            KANTracker::sharedTracker().dispatch();  // false while one is under way
            return collector.requestCount() >= count;
        });
    }
    static Hit EventHit(const char* action, int value) { return {"Radio", action, "State", value}; }

    testing::FakeAppDelegate hub;
    Analytics wrapper;
};

TEST_F(AnalyticsTest, EveryEventNumberSendsItsAction) {
    ASSERT_TRUE(wrapper.open());
    ASSERT_TRUE(wrapper.isOpen());  // the tracker has started: reports go to it
    std::vector<Hit> expected;
    for (const auto& [number, action] : kExpectedActions) {
        SCOPED_TRACE(number);
        const bool sendable = *action != '\0';
        EXPECT_EQ(wrapper.event(number), sendable);
        EXPECT_EQ(Analytics::getGAAction(number), sendable ? std::optional<std::string>(action) : std::nullopt);
        if (sendable) expected.push_back(EventHit(action, 0));
    }
    EXPECT_FALSE(wrapper.event(-1));
    EXPECT_FALSE(wrapper.event(75));
    ASSERT_TRUE(deliver(expected.size()));
    pumpFor(20ms);
    EXPECT_EQ(hits(), expected);
}

// The category is the configuration answer's text (kept to an answer's
// text bound), and an event comes in a main-loop task (a tap): the line that
// tells the event keeps its start.
TEST_F(AnalyticsTest, AnEventUnderTheLongestAnsweredCategoryIsLoggedByItsStart) {
    CVersionAndPrerollConfigService::Instance()->setKestrelCategory(std::string(kMaximumAnswerTextBytes, 'c'));
    ASSERT_TRUE(wrapper.open());
    ASSERT_TRUE(wrapper.isOpen());
    platform::testing::MainThreadViolations violations;
    bool sent = false;
    platform::RunLoop::main().post([&] { sent = wrapper.event(5); });
    platform::RunLoop::main().runPending();
    EXPECT_TRUE(sent);
    EXPECT_EQ(violations.take(), std::vector<std::string>{}) << "work of a worker's kind on the main loop";
}

// The queue before open keeps 20 events with the state of each; the rest are
// lost, events without an action are never queued, and open restores the state.
TEST_F(AnalyticsTest, EventsBeforeOpenAreQueuedUpToTwenty) {
    std::vector<int> sendable;
    for (const auto& [number, action] : kExpectedActions)
        if (*action) sendable.push_back(number);
    std::vector<Hit> expected;
    for (int i = 0; i < 25; ++i) {
        if (i == 10) {
            EXPECT_TRUE(wrapper.state(6));  // a state that sends nothing
        }
        const int number = sendable[static_cast<std::size_t>(i)];
        EXPECT_FALSE(wrapper.event(7));  // no action: not queued
        EXPECT_FALSE(wrapper.event(number));
        if (i < 20) expected.push_back(EventHit(kExpectedActions[number].second, i < 10 ? 0 : 6));
    }
    EXPECT_TRUE(wrapper.state(2));
    EXPECT_TRUE(wrapper.open());
    EXPECT_EQ(wrapper.currentState(), 2);
    EXPECT_FALSE(wrapper.event(7));
    ASSERT_TRUE(deliver(expected.size()));
    pumpFor(20ms);
    EXPECT_EQ(hits(), expected);
}

// The sixth event sent after open (replayed ones included) dispatches the
// stored hits; nothing goes out before it.
TEST_F(AnalyticsTest, EverySixthSentEventDispatches) {
    for (int n : {1, 2, 4, 5}) wrapper.event(n);
    ASSERT_TRUE(wrapper.open());
    ASSERT_TRUE(wrapper.isOpen());  // the tracker has started: reports go to it
    EXPECT_TRUE(wrapper.event(6));
    pumpFor(100ms);
    EXPECT_EQ(collector.requestCount(), 0u);
    EXPECT_EQ(analytics::testing_support::StoredEvents(), 5u);

    EXPECT_TRUE(wrapper.event(8));  // the sixth
    ASSERT_TRUE(pumpUntil([&] { return collector.requestCount() == 6; }));
    ASSERT_TRUE(pumpUntil([&] { return analytics::testing_support::StoredEvents() == 0; }));

    for (int n : {9, 11, 14, 16, 17}) EXPECT_TRUE(wrapper.event(n));
    pumpFor(100ms);
    EXPECT_EQ(collector.requestCount(), 6u);
    EXPECT_TRUE(wrapper.event(18));
    ASSERT_TRUE(pumpUntil([&] { return collector.requestCount() == 12; }));
    EXPECT_EQ(hits().back(), EventHit("Song Favorite", 0));
}

TEST_F(AnalyticsTest, OpenNeedsTheConfiguredAccountAndCategory) {
    struct Case {
        const char* name;
        const char* account;
        const char* category;
    };
    const Case cases[] = {
        {"no account", "", "Radio"},
        {"no category", "KA-4711-1", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CVersionAndPrerollConfigService::Instance()->setKestrelAccount(c.account);
        CVersionAndPrerollConfigService::Instance()->setKestrelCategory(c.category);
        EXPECT_FALSE(wrapper.open());
        EXPECT_FALSE(wrapper.isOpen());
        EXPECT_FALSE(KANTracker::sharedTracker().isStarted());
        EXPECT_FALSE(wrapper.event(2));  // queued
    }
    CVersionAndPrerollConfigService::Instance()->setKestrelAccount("KA-4711-1");
    CVersionAndPrerollConfigService::Instance()->setKestrelCategory("Radio");
    StationPlayerAppDelegate::SetInstance(&hub);
    ASSERT_TRUE(wrapper.open());
    // The tracker starts on the opener's thread; isOpen() waits for it.
    EXPECT_TRUE(wrapper.isOpen());
    EXPECT_EQ(KANTracker::sharedTracker().accountID(), "KA-4711-1");
    ASSERT_TRUE(deliver(2));
    EXPECT_EQ(hits(), std::vector<Hit>(2, EventHit("Application Start", 0)));
}

TEST_F(AnalyticsTest, StatesSendTheirEventsWithTheStateAsValue) {
    struct Case {
        int state;
        const char* action;  // nullptr: nothing sent
        bool answer;
    };
    const Case cases[] = {
        {1, "Application Start", true}, {2, nullptr, true},   {3, "Pause", true},
        {4, "Play", true},               {5, nullptr, false},  // its event has no action
        {6, nullptr, true},              {7, "Interstitial Play", true},
        {8, "Streaming Connection Dropped", true},             {9, "Application Shutdown", true},
    };
    ASSERT_TRUE(wrapper.open());
    ASSERT_TRUE(wrapper.isOpen());  // the tracker has started: reports go to it
    std::vector<Hit> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        EXPECT_EQ(wrapper.state(c.state), c.answer);
        EXPECT_EQ(wrapper.currentState(), c.state);
        if (c.action) expected.push_back(EventHit(c.action, c.state));
    }
    ASSERT_TRUE(deliver(expected.size()));
    pumpFor(20ms);
    EXPECT_EQ(hits(), expected);
}

// Visitor variables take the next slot each time the tracker accepts one,
// and travel with the next stored record.
TEST_F(AnalyticsTest, VisitorCustomVariablesTakeTheNextSlot) {
    ASSERT_TRUE(wrapper.open());
    ASSERT_TRUE(wrapper.isOpen());  // the tracker has started: reports go to it
    EXPECT_TRUE(wrapper.sendVisitorCustom("plan", "free"));
    EXPECT_TRUE(wrapper.event(2));
    EXPECT_TRUE(wrapper.sendVisitorCustom("city", "St. Louis"));
    EXPECT_TRUE(wrapper.event(16));

    const auto stored = analytics::testing_support::StoredRecords();
    ASSERT_EQ(stored.size(), 2u);
    ASSERT_TRUE(stored[0].customVariableBuffer);
    ASSERT_TRUE(stored[1].customVariableBuffer);
    EXPECT_EQ(stored[0].customVariableBuffer->customVariableAt(1),
              analytics::KANCustomVariable(1, "plan", "free", analytics::kKANVisitorScope));
    EXPECT_EQ(stored[1].customVariableBuffer->customVariableAt(2),
              analytics::KANCustomVariable(2, "city", "St. Louis", analytics::kKANVisitorScope));
}

// The device variables are set at start-up, before the configuration has
// opened the tracker: they wait like the early events and reach the collector
// with the first event sent.
TEST_F(AnalyticsTest, VisitorVariablesSetBeforeOpenReachTheCollector) {
    EXPECT_FALSE(wrapper.sendVisitorCustom("OSVersion", "4.1"));
    EXPECT_FALSE(wrapper.sendVisitorCustom("HardwareModel", "Phone"));
    EXPECT_FALSE(wrapper.event(2));
    EXPECT_FALSE(wrapper.sendVisitorCustom("AppVersion", "2.0"));
    ASSERT_TRUE(wrapper.open());
    ASSERT_TRUE(wrapper.isOpen());  // the tracker has started: reports go to it
    EXPECT_TRUE(wrapper.sendVisitorCustom("city", "Oslo"));  // the next free slot
    EXPECT_TRUE(wrapper.event(16));
    ASSERT_TRUE(deliver(2));
    pumpFor(20ms);

    const auto requests = collector.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(HitOf(requests[0]), EventHit("Application Start", 0));
    const std::string first = requests[0].queryValue("ktme").value_or("");
    EXPECT_NE(first.find("8(1!OSVersion*2!HardwareModel*3!AppVersion)9(1!4.1*2!Phone*3!2.0)11(1!1*2!1*3!1)"),
              std::string::npos)
        << first;
    const std::string second = requests[1].queryValue("ktme").value_or("");
    EXPECT_NE(second.find("8(4!city)9(4!Oslo)11(4!1)"), std::string::npos) << second;
}

// The radio core's usage reports reach the shared wrapper once it exists.
TEST_F(AnalyticsTest, UsageReportsOfTheRadioCoreAreSent) {
    UsageEvents::Report(6);  // no wrapper yet: goes nowhere
    Analytics& shared = Analytics::shared();
    UsageEvents::Report(18);  // queued
    ASSERT_TRUE(shared.open());
    UsageEvents::Report(6);
    ASSERT_TRUE(deliver(2));
    pumpFor(20ms);
    EXPECT_EQ(hits(), (std::vector<Hit>{EventHit("Song Favorite", 0), EventHit("Station Favorite", 0)}));
}

// The tracker's store opens slowly (held on a latch): the reports, states,
// variables and flushes made on the main thread meanwhile answer at once,
// queued, the main loop goes on, and once the tracker has started they go
// out in order.
TEST_F(AnalyticsTest, ReportsDuringASlowOpenAreQueuedNotWaitedFor) {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false, released = false, asked = false, rescued = false;
    analytics::KANPersistentEventStore::SetOpenGateForTesting([&] {
        std::unique_lock lock(mutex);
        held = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
    });
    ASSERT_TRUE(wrapper.open());
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return held; }));
    }
    // Should a call below wait for the open, the latch is let go after a
    // while so that the test fails rather than hangs.
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (changed.wait_for(lock, std::chrono::seconds(5), [&] { return asked; })) return;
        rescued = released = true;
        changed.notify_all();
    });
    int ticks = 0;
    auto timer = platform::Timer::scheduled(1, true, [&](platform::Timer&) { ++ticks; });
    EXPECT_FALSE(wrapper.sendVisitorCustom("city", "Oslo"));
    EXPECT_FALSE(wrapper.event(2));
    EXPECT_FALSE(wrapper.state(3));  // its event is queued
    EXPECT_EQ(wrapper.currentState(), 3);
    EXPECT_TRUE(wrapper.flush());
    for (int i = 0; i < 3; ++i) {
        platform::Clock::advance(1);
        platform::RunLoop::main().runPending();
    }
    timer->invalidate();
    EXPECT_EQ(ticks, 3);
    {
        std::lock_guard lock(mutex);
        asked = true;
        EXPECT_FALSE(rescued) << "a call on the main thread waited for the open";
        released = true;
    }
    changed.notify_all();
    watchdog.join();
    ASSERT_TRUE(wrapper.isOpen());
    analytics::KANPersistentEventStore::SetOpenGateForTesting({});
    EXPECT_TRUE(wrapper.event(16));
    ASSERT_TRUE(deliver(3));
    pumpFor(20ms);
    EXPECT_EQ(hits(), (std::vector<Hit>{EventHit("Application Start", 0), EventHit("Pause", 3), EventHit("Play", 3)}));
    ASSERT_FALSE(collector.requests().empty());
    const std::string first = collector.requests()[0].queryValue("ktme").value_or("");
    EXPECT_NE(first.find("8(1!city)9(1!Oslo)"), std::string::npos) << first;
}

}  // namespace
}  // namespace radio
