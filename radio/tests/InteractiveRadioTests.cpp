// The interactive stream engine in manual time: items are the simulator's
// relay files (tones of known lengths, a file with no MP3 frame in it, a
// missing file); the null audio sink plays them as the test moves the clock,
// and the monitor threads wait on that clock.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/AudioSession.h"
#include "platform/net/Reachability.h"
#include "radio/CEventMgr.h"
#include "radio/CInteractiveRadio.h"
#include "radio/CInteractiveRadioService.h"
#include "radio/CSong.h"
#include "radio/CStation.h"
#include "radio/CUtil.h"
#include "radio/RadioEvents.h"
#include "radio/UsageEvents.h"
#include "radio/tests/FakeAppDelegate.h"
#include "radio/tests/StreamTestSupport.h"
#include "sim/Request.h"
#include "sim/Server.h"

namespace radio {
namespace {

using Relay = CInteractiveRadioService;

constexpr unsigned kStationID = 1026;
constexpr int kTrackID = 7004;

struct Event {
    std::string name;
    double at;  // platform clock
};

struct HistoryCall {
    bool onClose;
    int seconds;
    bool skipped;
    int trackId;
    int stationId;
};

class InteractiveRadio : public ::testing::Test {
protected:
    void SetUp() override {
        CBaseRadio::ResetClassState();
        platform::media::AudioSession::shared().reset();
        CUtil::ResetInstance();
        platform::net::Reachability::setOverrideFlags(platform::net::kReachabilityReachable |
                                                      platform::net::kReachabilityIsDirect);
        setenv("TAVIO_AUDIO", "null", 1);
        StationPlayerAppDelegate::SetInstance(&hub);
        Relay::ResetInstance();
        CInteractiveRadio::ResetConnectionFailures();
        UsageEvents::SetSink([this](int n) { usageEvents.push_back(n); });
        for (const char* name : {kInteractiveRadioFinishedEvent, kInteractiveRadioStartedEvent,
                                 kInteractiveRadioLoseWifiEvent, kRadioConnectionFailedEvent, kRadioBufferingEvent,
                                 kHideLoadingScreenEvent, kSkipButtonEnableEvent, kInteractiveRadioSongPlaytimeEvent}) {
            CEventMgr::Register(
                this,
                [this](const platform::Notification& n) {
                    events.push_back({n.name, platform::Clock::now()});
                    // The application records the seconds played when the engine asks.
                    if (n.name == kInteractiveRadioSongPlaytimeEvent && radio)
                        hub.setInteractiveSongPlaytime(unsigned(radio->GetElapsedTime()));
                },
                name);
        }
        server.installService("relay");
        ASSERT_TRUE(server.start());
        setenv("TavioPlayHistoryServiceURL", server.baseURL().c_str(), 1);
        platform::Clock::useManualTime();
    }

    void TearDown() override {
        radio.reset();
        server.stop();
        CEventMgr::Unregister(this);
        UsageEvents::SetSink({});
        Relay::ResetInstance();
        unsetenv("TavioPlayHistoryServiceURL");
        platform::net::Reachability::clearOverrides();
        CBaseRadio::ResetClassState();
        platform::media::AudioSession::shared().reset();
        StationPlayerAppDelegate::SetInstance(nullptr);
    }

    // A station whose play slot holds an item of `seconds` at `path`.
    std::shared_ptr<CStation> Station(const std::string& address, unsigned type = CSong::kTypeSong,
                                      unsigned seconds = 40) {
        auto station = std::make_shared<CStation>("Pop Mix", "slogan", false);
        station->setStationID(kStationID);
        station->CreateSong();
        auto song = station->GetCurrentSong();
        song->AddType(type);
        song->setDuration(seconds);
        song->setNTrackId(kTrackID);
        song->AddTitle("Slow River");
        station->AddPlaybackURL(address);
        return station;
    }
    std::string File(const std::string& path) { return server.url("/relay/file/" + path); }

    // Runs the main loop, moving the clock on by `step` each turn.
    bool Pump(const std::function<bool()>& done, double step = 0.25, double realSeconds = 60) {
        return testing::PumpUntil(done, realSeconds, step);
    }
    // Lets the threads act without moving the clock.
    void Settle() {
        testing::PumpUntil([] { return false; }, 0.3, 0);
    }
    int Count(const std::string& name) const {
        int n = 0;
        for (const auto& e : events) n += e.name == name;
        return n;
    }
    std::optional<double> TimeOf(const std::string& name) const {
        for (const auto& e : events)
            if (e.name == name) return e.at;
        return std::nullopt;
    }
    std::vector<HistoryCall> History() const {
        std::vector<HistoryCall> calls;
        for (const bool onClose : {false, true}) {
            for (const auto& r : server.requestsTo(onClose ? Relay::kUpdateStatusOnClosePath : Relay::kUpdateStatusPath)) {
                auto number = [&](const char* key) { return std::atoi(r.queryValue(key).value_or("-99").c_str()); };
                calls.push_back({onClose, number("secondsPlayed"), r.queryValue("skipped").value_or("") == "true",
                                 number("trackId"), number("stationId")});
            }
        }
        return calls;
    }
    // Plays a 40-second song until its 30-second wait has run `seconds`.
    void PlayUntilTimed(double seconds) {
        radio = CInteractiveRadio::WithStation(Station(File("song/40?format=MP3_128")));
        ASSERT_NE(radio, nullptr);
        ASSERT_TRUE(Pump([&] { return TimeOf(kSkipButtonEnableEvent).has_value(); }));
        armedAt = *TimeOf(kSkipButtonEnableEvent);
        ASSERT_TRUE(Pump([&] { return platform::Clock::now() >= armedAt + seconds; }));
        Settle();
    }

    sim::Server server;
    testing::FakeAppDelegate hub;
    std::vector<Event> events;
    std::vector<int> usageEvents;
    std::shared_ptr<CInteractiveRadio> radio;
    double armedAt = 0;
};

TEST_F(InteractiveRadio, ASongPlayedToItsEndPostsFinishedOnce) {
    const double start = platform::Clock::now();
    radio = CInteractiveRadio::WithStation(Station(File("song/8?format=MP3_128"), CSong::kTypeSong, 8));
    ASSERT_NE(radio, nullptr);
    ASSERT_TRUE(Pump([&] { return Count(kInteractiveRadioFinishedEvent) == 1; }));
    EXPECT_EQ(Count(kInteractiveRadioStartedEvent), 1);
    EXPECT_EQ(Count(kHideLoadingScreenEvent), 1);
    // Not before the audio has played out.
    EXPECT_GE(*TimeOf(kInteractiveRadioFinishedEvent), start + 7.5);
    EXPECT_TRUE(radio->station()->isFinish());

    // Time goes on: the item is not finished a second time.
    const double later = platform::Clock::now() + 20;
    Pump([&] { return platform::Clock::now() >= later; });
    Settle();
    EXPECT_EQ(Count(kInteractiveRadioFinishedEvent), 1);
    EXPECT_EQ(Count(kRadioConnectionFailedEvent), 0);
}

TEST_F(InteractiveRadio, ThePlayHistoryReportComesAtThirtySecondsAndNotBefore) {
    PlayUntilTimed(10);
    // Wakes that are not the time-out (a signal with nothing changed) send nothing.
    for (int i = 0; i < 3; ++i) {
        radio->waitSignal().lock();
        radio->waitSignal().broadcast();
        radio->waitSignal().unlock();
        Settle();
    }
    EXPECT_TRUE(History().empty());
    ASSERT_TRUE(Pump([&] { return platform::Clock::now() >= armedAt + 29.5; }));
    Settle();
    EXPECT_TRUE(History().empty());

    ASSERT_TRUE(Pump([&] { return !History().empty(); }));
    EXPECT_GE(platform::Clock::now(), armedAt + 30);
    const auto calls = History();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FALSE(calls[0].onClose);
    EXPECT_EQ(calls[0].seconds, 30);
    EXPECT_FALSE(calls[0].skipped);
    EXPECT_EQ(calls[0].trackId, kTrackID);
    EXPECT_EQ(calls[0].stationId, int(kStationID));
    EXPECT_EQ(radio->playHistoryMonitorState(), CInteractiveRadio::kHistoryReported);
}

TEST_F(InteractiveRadio, SkipStopAndStationChangeReportTheSecondsPlayed) {
    struct Case {
        const char* name;
        std::function<void(CInteractiveRadio&, testing::FakeAppDelegate&)> act;
        bool onClose;
        bool skipped;
    } cases[] = {
        {"skip", [](CInteractiveRadio& r, testing::FakeAppDelegate& hub) { hub.setInteractiveSongSkip(true); r.skip(); },
         false, true},
        {"stop", [](CInteractiveRadio& r, testing::FakeAppDelegate&) { r.Stop(); }, false, false},
        {"station change",
         [this](CInteractiveRadio& r, testing::FakeAppDelegate&) {
             r.setBStationChange(true);
             r.Stop();
             r.ChangeStation(Station(File("song/20?format=MP3_128")));
         },
         true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        events.clear();
        PlayUntilTimed(12);
        const int elapsed = int(radio->GetElapsedTime());
        ASSERT_GE(elapsed, 12);
        c.act(*radio, hub);
        ASSERT_TRUE(Pump([&] { return !History().empty(); }, 0));
        const auto calls = History();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].onClose, c.onClose);
        EXPECT_EQ(calls[0].seconds, elapsed);
        EXPECT_EQ(calls[0].skipped, c.skipped);
        EXPECT_EQ(calls[0].trackId, kTrackID);
        // The abandoned 30-second wait sends nothing later.
        const double later = armedAt + 35;
        Pump([&] { return platform::Clock::now() >= later; }, 0.5);
        Settle();
        EXPECT_EQ(History().size(), 1u);
        radio.reset();
        hub.setInteractiveSongSkip(false);
    }
}

// A skip chosen while the monitor is still sending the 30-second report stays
// pending: a buffer coming back meanwhile does not turn it into a new wait.
TEST_F(InteractiveRadio, AReturningBufferLeavesAPendingSkipReport) {
    server.respond("GET", Relay::kUpdateStatusPath, sim::Response::text("").stalled());
    PlayUntilTimed(30.5);
    ASSERT_TRUE(Pump([&] { return History().size() == 1; }, 0));
    hub.setInteractiveSongSkip(true);
    radio->skip();
    radio->BufferDequeued();
    EXPECT_EQ(radio->playHistoryMonitorState(), CInteractiveRadio::kHistorySkip);
    ASSERT_TRUE(Pump(
        [&] {
            server.releaseStalls();
            return History().size() == 2;
        },
        0));
    const auto calls = History();
    EXPECT_EQ(calls[0].seconds, 30);
    EXPECT_TRUE(calls[1].skipped);
    EXPECT_GE(calls[1].seconds, 30);
}

// The engine goes away while its monitor waits on a report that the service
// never answers: the request is cancelled rather than waited out.
TEST_F(InteractiveRadio, GoingAwayCancelsAReportInFlight) {
    server.respond("GET", Relay::kUpdateStatusPath, sim::Response::text("").stalled());
    PlayUntilTimed(30.5);
    ASSERT_TRUE(Pump([&] { return History().size() == 1; }, 0));
    const auto before = std::chrono::steady_clock::now();
    radio.reset();
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    EXPECT_LT(waited, 30.0);  // the request's own time-out is 60 s
}

TEST_F(InteractiveRadio, ADeadConnectionCountsAsALostWiFiNineTimesThenAsAFailedConnection) {
    sim::Server dead;
    ASSERT_TRUE(dead.start());
    const std::string address = dead.url("/relay/file/song/8");
    dead.stop();
    radio = CInteractiveRadio::WithStation(Station(address));
    ASSERT_NE(radio, nullptr);
    for (int attempt = 1; attempt <= 10; ++attempt) {
        SCOPED_TRACE(attempt);
        if (attempt > 1) radio->ChangeSong();
        ASSERT_TRUE(Pump([&] { return CInteractiveRadio::ConnectionFailures() == attempt; }, 0));
        Settle();
    }
    EXPECT_EQ(Count(kInteractiveRadioLoseWifiEvent), 9);
    EXPECT_EQ(Count(kRadioConnectionFailedEvent), 1);
    EXPECT_EQ(events.back().name, kRadioConnectionFailedEvent);
    EXPECT_EQ(usageEvents, std::vector<int>(10, CInteractiveRadio::kConnectionFailedUsageEvent));
    EXPECT_EQ(Count(kInteractiveRadioFinishedEvent), 0);
}

TEST_F(InteractiveRadio, AMissingItemIsAFailedConnectionAndNotAFinishedOne) {
    radio = CInteractiveRadio::WithStation(Station(File("missing")));
    ASSERT_NE(radio, nullptr);
    ASSERT_TRUE(Pump([&] { return Count(kHideLoadingScreenEvent) == 1; }));
    Pump([&] { return false; }, 0.5, 1.0);
    EXPECT_EQ(Count(kRadioConnectionFailedEvent), 1);
    EXPECT_EQ(Count(kInteractiveRadioFinishedEvent), 0);
    EXPECT_EQ(Count(kRadioBufferingEvent), 0);
    EXPECT_EQ(usageEvents, std::vector<int>{CInteractiveRadio::kConnectionFailedUsageEvent});
    EXPECT_EQ(CInteractiveRadio::ConnectionFailures(), 0);  // the service answered
    EXPECT_FALSE(radio->IsPlaying());
}

TEST_F(InteractiveRadio, AnItemWithNothingToPlayEndsThroughTheFetchFailure) {
    radio = CInteractiveRadio::WithStation(Station(File("noise"), CSong::kTypeAd, 15));
    ASSERT_NE(radio, nullptr);
    ASSERT_TRUE(Pump([&] { return Count(kInteractiveRadioFinishedEvent) == 1; }));
    Pump([&] { return false; }, 0.5, 1.0);
    EXPECT_EQ(Count(kInteractiveRadioFinishedEvent), 1);
    EXPECT_EQ(Count(kRadioConnectionFailedEvent), 0);
    EXPECT_EQ(radio->queue(), nullptr);
    EXPECT_FALSE(radio->IsPlaying());
}

}  // namespace
}  // namespace radio
