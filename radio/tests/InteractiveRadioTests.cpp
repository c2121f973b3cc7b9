// The interactive stream engine in manual time: items are the simulator's
// relay files (tones of known lengths, a file with no MP3 frame in it, a
// missing file); the null audio sink plays them as the test moves the clock,
// and the monitor threads wait on that clock.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/AudioSession.h"
#include "platform/net/Reachability.h"
#include "platform/testing/ClockHold.h"
#include "platform/testing/MainThreadViolations.h"
#include "platform/testing/Pump.h"
#include "radio/CEventMgr.h"
#include "radio/CInteractiveRadio.h"
#include "radio/CInteractiveRadioService.h"
#include "radio/CSong.h"
#include "radio/CStation.h"
#include "radio/CUtil.h"
#include "radio/RadioEvents.h"
#include "radio/StreamStartBound.h"
#include "radio/UsageEvents.h"
#include "radio/tests/FakeAppDelegate.h"
#include "radio/tests/StreamTestSupport.h"
#include "sim/Misbehaviour.h"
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
        awaitingStart_ = platform::testing::ClockHolds::add([this] { return radio && radio->AwaitingStart(); });
    }

    void TearDown() override {
        platform::testing::ClockHolds::remove(awaitingStart_);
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

    // Runs the main loop until `done`, moving the clock `step` at a time,
    // but neither while a request is under way nor (the fixture's hold)
    // while the engine awaits an item's first audio: a download slowed by a
    // loaded machine must not look like a server that holds the listener
    // (the engine bounds that wait on the clock).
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
    // Plays a song (40 seconds unless told) until its 30-second wait has run
    // `seconds`, and until the queue has played all that the clock allows,
    // so that what the engine reports played holds still while the clock does.
    void PlayUntilTimed(double seconds, unsigned songSeconds = 40) {
        radio = CInteractiveRadio::WithStation(
            Station(File("song/" + std::to_string(songSeconds) + "?format=MP3_128"), CSong::kTypeSong, songSeconds));
        ASSERT_NE(radio, nullptr);
        ASSERT_TRUE(Downloaded());
        ASSERT_TRUE(PumpPlaying([&] { return TimeOf(kSkipButtonEnableEvent).has_value(); })) << Where();
        armedAt = *TimeOf(kSkipButtonEnableEvent);
        ASSERT_TRUE(PumpPlaying([&] {
            return platform::Clock::now() >= armedAt + seconds && radio->GetElapsedTime() >= seconds;
        })) << Where();
        // The queue started with the announcement and has never run dry: by
        // the clock it has this much to play (short of the song's end).
        const double started = *TimeOf(kInteractiveRadioStartedEvent);
        const double due = std::min(std::floor(platform::Clock::now() - started), songSeconds - 1.0);
        ASSERT_TRUE(testing::PumpUntil([&] { return radio->GetElapsedTime() >= due; }, 60, 0)) << Where();
        Settle();
    }

    // Plays an item until it has played `seconds` since it started.
    void PlayFor(const std::shared_ptr<CStation>& station, double seconds) {
        radio = CInteractiveRadio::WithStation(station);
        ASSERT_NE(radio, nullptr);
        ASSERT_TRUE(Downloaded());
        const double started = *TimeOf(kInteractiveRadioStartedEvent);
        // The start is announced up to a second before the queue plays.
        ASSERT_TRUE(PumpPlaying([&] {
            return platform::Clock::now() >= started + seconds && radio->GetElapsedTime() >= seconds - 1;
        })) << Where();
        Settle();
    }
    // Waits, with the clock standing still, for the whole item to arrive
    // (and so for the queue to start). A queue that runs dry picks up from
    // the time the next bytes come, behind the clock for good: a download
    // slowed by a loaded machine while the clock went on would leave the
    // queue seconds behind the timers.
    bool Downloaded() {
        return Pump([&] { return TimeOf(kHideLoadingScreenEvent).has_value(); }, 0) &&
               TimeOf(kInteractiveRadioStartedEvent).has_value();
    }
    // Runs the main loop until `done`, moving the clock on only as fast as
    // the queue plays, as a device would: the engine's timers go by the clock
    // and what it reports played by the queue, and on a loaded machine
    // decoding can fall seconds behind a clock that is moved on freely. The
    // clock stays within two seconds of what the queue has played since it
    // started (it counts whole seconds only).
    bool PumpPlaying(const std::function<bool()>& done) {
        const double started = *TimeOf(kInteractiveRadioStartedEvent);
        return testing::PumpUntil(
            [&] {
                if (done()) return true;
                if (platform::Clock::now() - started < radio->GetElapsedTime() + 2) platform::Clock::advance(0.25);
                return false;
            },
            60, 0);
    }
    // What the engine and its queue are at, for a failed wait.
    std::string Where() const {
        // Times from the queue's start.
        const double from = TimeOf(kInteractiveRadioStartedEvent).value_or(0);
        std::string text = "clock " + std::to_string(platform::Clock::now() - from) + ", played " +
                           std::to_string(radio->GetElapsedTime()) + ", state " + std::to_string(radio->state()) +
                           ", buffers out " + std::to_string(radio->audioBufferCount()) + "; events:";
        for (const auto& e : events) text += " " + e.name + "@" + std::to_string(e.at - from);
        return text;
    }
    // Moves the clock on by `seconds` and lets the threads act.
    void Wait(double seconds, double step = 0.5) {
        const double until = platform::Clock::now() + seconds;
        Pump([&] { return platform::Clock::now() >= until; }, step);
        Settle();
    }
    // An address of this server that drops the connection after the answer's
    // head and `bytes` bytes of MP3 audio.
    std::string Dropped(std::size_t bytes) {
        const std::string path = "/test/dropped/" + std::to_string(bytes);
        server.respond("GET", path,
                       sim::Response::text(testing::ToneBytes(128, 440, 400), "audio/mpeg").droppedAfter(bytes));
        return server.url(path);
    }
    // Nothing listens on port 1: a connection there is refused at once. (A
    // port of a server stopped for the purpose is free for any other test
    // running meanwhile to take, and that one may well answer.)
    static std::string DeadAddress() { return "http://127.0.0.1:1/relay/file/song/8"; }

    sim::Server server;
    testing::FakeAppDelegate hub;
    std::vector<Event> events;
    std::vector<int> usageEvents;
    std::shared_ptr<CInteractiveRadio> radio;
    double armedAt = 0;

private:
    int awaitingStart_ = 0;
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

// Paused while its song still downloads (buffering), the engine stays
// paused when the download ends: it used to say Playing with its queue never
// started, silent, so the desktop's Play did nothing (it was "playing").
TEST_F(InteractiveRadio, ADownloadEndingDuringAPauseLeavesTheSongPausedAndPlayResumesIt) {
    const std::string bytes = testing::ToneBytes(128, 440, 306);  // 8 s
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto piece = std::make_shared<std::atomic<int>>(0);
    sim::Response answer = sim::Response::text("", "audio/mpeg");
    // The first 60 kB (about 3.7 s), then nothing until released (at most
    // 20 real seconds), then the rest.
    answer.stream = [bytes, release, piece]() -> std::optional<std::string> {
        if (*piece == 0) {
            *piece = 1;
            return bytes.substr(0, 60000);
        }
        if (*piece == 1 && !*release && *piece < 2) return std::string();
        if (*piece == 1) {
            *piece = 2;
            return bytes.substr(60000);
        }
        return std::nullopt;
    };
    answer.streamInterval = 0.02;
    server.respond("GET", "/test/slow-song", answer);
    platform::LogCapture log;
    radio = CInteractiveRadio::WithStation(Station(server.url("/test/slow-song"), CSong::kTypeSong, 8));
    ASSERT_NE(radio, nullptr);
    ASSERT_TRUE(Pump([&] { return radio->state() == CBaseRadio::kStateBuffering; }, 0)) << Where();
    ASSERT_FALSE(log.contains("Audio: Finished loading stream")) << "the download is still under way";
    ASSERT_TRUE(radio->pause());

    *release = true;
    ASSERT_TRUE(Pump([&] { return log.contains("BUFFERING COMPLETE"); }, 0)) << Where();
    Settle();
    EXPECT_EQ(radio->state(), CBaseRadio::kStatePaused) << Where();
    // However long the pause, the song does not end during it.
    Wait(30);
    EXPECT_EQ(Count(kInteractiveRadioFinishedEvent), 0) << Where();
    EXPECT_EQ(radio->state(), CBaseRadio::kStatePaused);

    // Play starts the song from its beginning, and it ends once played.
    radio->Play();
    EXPECT_EQ(radio->state(), CBaseRadio::kStatePlaying);
    const double resumed = platform::Clock::now();
    ASSERT_TRUE(Pump([&] { return Count(kInteractiveRadioFinishedEvent) == 1; })) << Where();
    EXPECT_GE(*TimeOf(kInteractiveRadioFinishedEvent), resumed + 7) << Where();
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
    // The skip reports what the queue has played, which lags the clock on a
    // loaded machine: skip once it has played the 30 seconds.
    ASSERT_TRUE(Pump([&] { return radio->GetElapsedTime() >= 30; }));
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
    // The let-go cancels the report: waiting for it would be the main thread
    // joining a worker that waits on the network, which the check by kind
    // reports whether the worker ended meanwhile or not.
    platform::testing::MainThreadViolations violations;
    radio.reset();
    EXPECT_EQ(violations.take(), std::vector<std::string>{}) << "the main thread waited for the report";
}

// The play-history monitor waiting on a report the server stalls or
// trickles, with its radio let go meanwhile, or let go and a new radio
// started at once: the main thread never waits for the report (a join of a
// network worker there fails the test by itself), the let-go monitor sends
// nothing more once its report ends, and the new radio's monitor reports.
TEST_F(InteractiveRadio, ThePlayHistoryMonitorIsLetGoWhileItsReportWaits) {
    const std::pair<sim::Misbehaviour, const char*> modes[] = {{sim::Misbehaviour::stallAfterHead(), "stall"},
                                                               {sim::Misbehaviour::trickle(1.0), "trickle"}};
    for (const auto& [how, modeName] : modes) {
        for (const bool again : {false, true}) {
            SCOPED_TRACE(std::string(modeName) + (again ? ", let go and a new radio plays" : ", let go"));
            server.clearRequests();
            events.clear();
            server.setMisbehaviour(Relay::kUpdateStatusPath, how);
            PlayUntilTimed(30.5);
            ASSERT_TRUE(Pump([&] { return History().size() == 1; }, 0));
            {
                // Waiting for the report (until the stall is released below,
                // or the trickle's minutes) would be the main thread joining
                // a worker that waits on the network: the check by kind.
                platform::testing::MainThreadViolations violations;
                radio.reset();
                EXPECT_EQ(violations.take(), std::vector<std::string>{}) << "the main thread waited for the report";
            }
            server.setMisbehaviour(Relay::kUpdateStatusPath, {});
            server.releaseStalls();
            Settle();
            EXPECT_EQ(History().size(), 1u) << "the let-go monitor sends nothing more";
            if (!again) continue;
            events.clear();  // the new radio's own events time its wait
            PlayUntilTimed(30.5);
            EXPECT_TRUE(Pump([&] { return History().size() == 2; }, 0)) << "the new radio's monitor reports";
            radio.reset();
        }
    }
}

TEST_F(InteractiveRadio, ADeadConnectionCountsAsALostWiFiNineTimesThenAsAFailedConnection) {
    radio = CInteractiveRadio::WithStation(Station(DeadAddress()));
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

// Failures count only while they follow one another: any download that the
// service answers with 200 starts the count again, however many came before.
TEST_F(InteractiveRadio, AGoodDownloadStartsTheFailureCountAgain) {
    const std::string dead = DeadAddress();
    auto station = Station(dead);
    radio = CInteractiveRadio::WithStation(station);
    ASSERT_NE(radio, nullptr);
    // `requestFirst`: no download of the station is on its way yet.
    auto failTimes = [&](int times, bool requestFirst) {
        for (int attempt = 1; attempt <= times; ++attempt) {
            SCOPED_TRACE(attempt);
            if (attempt > 1 || requestFirst) radio->ChangeSong();
            ASSERT_TRUE(Pump([&] { return CInteractiveRadio::ConnectionFailures() == attempt; }, 0));
            Settle();
        }
    };
    failTimes(9, false);
    ASSERT_EQ(Count(kInteractiveRadioLoseWifiEvent), 9);

    station->AddPlaybackURL(File("song/8?format=MP3_128"));
    radio->ChangeSong();
    ASSERT_TRUE(Pump([&] { return Count(kInteractiveRadioStartedEvent) == 1; }));
    EXPECT_EQ(CInteractiveRadio::ConnectionFailures(), 0);
    ASSERT_TRUE(Pump([&] { return Count(kInteractiveRadioFinishedEvent) == 1; }));

    // Nine more in a row are lost Wi-Fi again; the tenth in a row is not.
    station->AddPlaybackURL(dead);
    failTimes(10, true);
    EXPECT_EQ(Count(kInteractiveRadioLoseWifiEvent), 18);
    EXPECT_EQ(Count(kRadioConnectionFailedEvent), 1);
    EXPECT_EQ(events.back().name, kRadioConnectionFailedEvent);
}

// A download whose first seconds of audio came at once and whose rest
// trickles (a byte every few hundredths of a second here; every few seconds
// on a bad network) keeps the connection alive but plays nothing once the
// queue has run dry: the listener waits in silence no longer than for the
// first audio, then hears of it as a lost connection, once.
TEST_F(InteractiveRadio, AnItemThatStarvesAfterItsFirstAudioEndsOnceAudioIsOverdue) {
    const std::string tone = testing::ToneBytes(128, 330, 400);
    constexpr std::size_t kLead = 120 * 418;  // about three seconds
    auto sent = std::make_shared<std::size_t>(0);
    auto response = sim::Response::text("", "audio/mpeg");
    response.stream = [tone, sent]() -> std::optional<std::string> {
        if (*sent >= tone.size()) return std::nullopt;
        const std::size_t n = *sent == 0 ? kLead : 1;
        std::string piece = tone.substr(*sent, n);
        *sent += piece.size();
        return piece;
    };
    response.streamInterval = 0.02;
    server.respond("GET", "/test/starving", response);
    radio = CInteractiveRadio::WithStation(Station(server.url("/test/starving"), CSong::kTypeAd, 60));
    ASSERT_NE(radio, nullptr);
    ASSERT_TRUE(Pump([&] { return Count(kInteractiveRadioStartedEvent) == 1; }, 0));
    Settle();  // the rest of the lead comes in

    const double bound = StreamStartBound::FirstAudioSeconds(CInteractiveRadio::kWiFiTimeout);
    std::optional<double> dryAt;
    const auto lostWiFi = [&] { return Count(kInteractiveRadioLoseWifiEvent) > 0; };
    // In steps far shorter than the idle time-out, a few bytes arriving
    // between them: the connection lives on.
    const double until = platform::Clock::now() + 3 * bound;
    while (platform::Clock::now() < until && !lostWiFi()) {
        platform::Clock::advance(0.5);
        testing::PumpUntil([] { return false; }, 0.03, 0);
        if (!dryAt && radio->audioBufferCount() == 0) dryAt = platform::Clock::now();
    }
    ASSERT_TRUE(dryAt.has_value()) << Where();
    ASSERT_TRUE(lostWiFi()) << "still waiting " << platform::Clock::now() - *dryAt
                            << " s after the queue ran dry; " << Where();
    const double at = *TimeOf(kInteractiveRadioLoseWifiEvent);
    EXPECT_GE(at, *dryAt + bound - 1) << Where();
    EXPECT_LE(at, *dryAt + bound + 1) << Where();
    EXPECT_EQ(radio->connection(), nullptr);
    Wait(2 * CInteractiveRadio::kWiFiTimeout);
    EXPECT_EQ(Count(kInteractiveRadioLoseWifiEvent) + Count(kRadioConnectionFailedEvent), 1) << Where();
}

// A download that answered 200 and broke before anything could play leaves
// the Buffering state the way every failure does: the player hears of it and
// goes on to the next item.
TEST_F(InteractiveRadio, AFailureWhileBufferingEndsTheItem) {
    struct Case {
        const char* name;
        std::size_t bytes;   // audio sent before the connection drops
        int failuresBefore;  // consecutive failures of earlier items
    };
    const Case cases[] = {
        {"dropped after the head", 0, 0},
        {"dropped inside the first frame", 100, 0},
        {"after nine failures", 0, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        usageEvents.clear();
        CInteractiveRadio::ResetConnectionFailures();
        if (c.failuresBefore > 0) {
            radio = CInteractiveRadio::WithStation(Station(DeadAddress()));
            ASSERT_NE(radio, nullptr);
            for (int attempt = 1; attempt <= c.failuresBefore; ++attempt) {
                if (attempt > 1) radio->ChangeSong();
                ASSERT_TRUE(Pump([&] { return CInteractiveRadio::ConnectionFailures() == attempt; }, 0));
            }
            radio->station()->AddPlaybackURL(Dropped(c.bytes));
            events.clear();
            usageEvents.clear();
            radio->ChangeSong();
        } else {
            radio = CInteractiveRadio::WithStation(Station(Dropped(c.bytes)));
            ASSERT_NE(radio, nullptr);
        }
        ASSERT_TRUE(Pump([&] { return Count(kInteractiveRadioLoseWifiEvent) == 1; }, 0));
        Settle();
        EXPECT_EQ(Count(kRadioBufferingEvent), 1);
        EXPECT_EQ(Count(kInteractiveRadioStartedEvent), 0);
        EXPECT_EQ(Count(kRadioConnectionFailedEvent), 0);
        EXPECT_EQ(CInteractiveRadio::ConnectionFailures(), 1);
        EXPECT_EQ(usageEvents, std::vector<int>{CInteractiveRadio::kConnectionFailedUsageEvent});
        radio.reset();
    }
}

// Pausing keeps what is left of the 30-second wait, and playing again goes on
// with it: a song paused 12 seconds in is reported 18 seconds of play after
// it resumes. A song already reported, or an ad, has no wait to go on with.
TEST_F(InteractiveRadio, PauseKeepsTheRestOfTheThirtySecondWait) {
    struct Case {
        const char* name;
        std::string path;
        unsigned type;
        unsigned seconds;
        double playFor;     // before the pause
        bool waitGoesOn;    // a wait to restart on play
        std::size_t reportsBeforePause;
    };
    const Case cases[] = {
        {"song 12 seconds in", "song/40?format=MP3_128", CSong::kTypeSong, 40, 12, true, 0},
        {"song already reported", "song/60?format=MP3_128", CSong::kTypeSong, 60, 40, false, 1},
        {"ad", "ad/30?format=MP3_128", CSong::kTypeAd, 30, 12, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        events.clear();
        PlayFor(Station(File(c.path), c.type, c.seconds), c.playFor);
        ASSERT_TRUE(Pump([&] { return History().size() == c.reportsBeforePause; }, 0));

        ASSERT_TRUE(radio->pause());
        EXPECT_EQ(radio->state(), CBaseRadio::kStatePaused);
        const int elapsed = int(hub.interactiveSongPlaytime());
        EXPECT_GE(elapsed, int(c.playFor) - 1);
        const int rest = radio->i30SecondTimeout();
        EXPECT_EQ(rest, c.waitGoesOn ? 30 - elapsed : -1);
        EXPECT_NE(radio->playHistoryMonitorState(), CInteractiveRadio::kHistoryTiming);

        // However long the pause, nothing is reported during it.
        Wait(60, 1);
        EXPECT_EQ(History().size(), c.reportsBeforePause);

        const double resumed = platform::Clock::now();
        radio->Play();
        EXPECT_EQ(radio->state(), CBaseRadio::kStatePlaying);
        if (c.waitGoesOn) {
            Wait(rest - 0.5, 0.25);
            EXPECT_EQ(History().size(), 0u);
            ASSERT_TRUE(Pump([&] { return History().size() == 1; }));
            EXPECT_GE(platform::Clock::now(), resumed + rest);
            EXPECT_EQ(History()[0].seconds, 30);
            EXPECT_FALSE(History()[0].onClose);
        }
        Wait(c.seconds, 1);
        EXPECT_EQ(History().size(), c.reportsBeforePause + (c.waitGoesOn ? 1 : 0));
        radio.reset();
    }
}

// What a skip or a stop reports when the song is paused or the application
// already counted it: the seconds kept at the pause, or nothing at all.
TEST_F(InteractiveRadio, SkipAndStopWhilePausedOrAlreadyCounted) {
    struct Case {
        const char* name;
        bool pauseFirst;
        std::function<void(CInteractiveRadio&, testing::FakeAppDelegate&)> act;
        bool reported;
        bool onClose;
    };
    const Case cases[] = {
        {"skip while paused", true,
         [](CInteractiveRadio& r, testing::FakeAppDelegate& hub) {
             hub.setInteractiveSongSkip(true);
             r.skip();
         },
         true, false},
        {"stop with the skip flag set", false,
         [](CInteractiveRadio& r, testing::FakeAppDelegate& hub) {
             hub.setInteractiveSongSkip(true);
             r.Stop();
         },
         false, false},
        {"stop while paused", true, [](CInteractiveRadio& r, testing::FakeAppDelegate&) { r.Stop(); }, false, false},
        {"stop while paused, shutting down", true,
         [](CInteractiveRadio& r, testing::FakeAppDelegate& hub) {
             hub.setBShutdown(true);
             r.Stop();
         },
         true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        events.clear();
        PlayUntilTimed(12);
        int kept = int(radio->GetElapsedTime());
        if (c.pauseFirst) {
            ASSERT_TRUE(radio->pause());
            kept = int(hub.interactiveSongPlaytime());
            Wait(20);  // the pause goes on: what was kept does not change
        }
        ASSERT_GE(kept, 12);
        c.act(*radio, hub);
        if (c.reported) {
            ASSERT_TRUE(Pump([&] { return !History().empty(); }, 0));
        }
        // Past the end of the 30-second wait, had it gone on.
        Wait(40, 1);
        const auto calls = History();
        ASSERT_EQ(calls.size(), c.reported ? 1u : 0u);
        if (c.reported) {
            EXPECT_EQ(calls[0].onClose, c.onClose);
            EXPECT_EQ(calls[0].seconds, kept);
            EXPECT_EQ(calls[0].trackId, kTrackID);
        }
        radio.reset();
        hub.setInteractiveSongSkip(false);
        hub.setBShutdown(false);
    }
}

// The finish timer that runs out while the engine is paused marks the station
// finished but lets the player wait: "InteractiveRadio_Finished" comes once
// play has resumed and the time left at the pause has run out again.
TEST_F(InteractiveRadio, TheFinishTimerWaitsForPlayAfterAPause) {
    // Eight seconds of audio for a song that says it lasts twenty: the timer
    // set when the last buffer comes back has about twelve seconds to run.
    auto station = Station(File("song/8?format=MP3_128"), CSong::kTypeSong, 20);
    radio = CInteractiveRadio::WithStation(station);
    ASSERT_NE(radio, nullptr);
    ASSERT_TRUE(Pump([&] { return radio->songRequestState() == CInteractiveRadio::kSongRequestArmed; }));
    ASSERT_TRUE(radio->pause());
    const int left = radio->iSongTimeout();
    EXPECT_GT(left, 5);
    EXPECT_LE(left, 20);

    ASSERT_TRUE(Pump([&] { return station->isFinish(); }, 0.5));
    Wait(30, 1);
    EXPECT_EQ(Count(kInteractiveRadioFinishedEvent), 0);

    const double resumed = platform::Clock::now();
    radio->Play();
    ASSERT_TRUE(Pump([&] { return Count(kInteractiveRadioFinishedEvent) == 1; }));
    EXPECT_GE(*TimeOf(kInteractiveRadioFinishedEvent), resumed + left);
    Wait(30, 1);
    EXPECT_EQ(Count(kInteractiveRadioFinishedEvent), 1);
}

// An item left behind (stopped, skipped, or replaced by the next item) has
// no end left to announce: its finish timer, still running or already run
// out with the main loop yet to hear of it, asks for no next item and marks
// the station finished neither; the next item ends by its own timer only.
TEST_F(InteractiveRadio, TheFinishTimerOfAnItemLeftBehindSaysNothing) {
    struct Case {
        const char* name;
        bool timerRanOut;  // the timer ran out before the item was left
        std::function<void()> leave;
        bool nextItem;  // a next item plays: it ends once, at its own end
    };
    const Case cases[] = {
        {"stop", false, [this] { radio->Stop(); }, false},
        {"skip", false,
         [this] {
             hub.setInteractiveSongSkip(true);
             radio->skip();
         },
         false},
        {"next item", false,
         [this] {
             radio->station()->AddPlaybackURL(File("song/20?format=MP3_128"));
             radio->ChangeSong();
         },
         true},
        {"stop after the timer ran out", true, [this] { radio->Stop(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        // Eight seconds of audio for a song that says it lasts twenty: the
        // finish timer has about twelve seconds to run once the audio is out.
        auto station = Station(File("song/8?format=MP3_128"), CSong::kTypeSong, 20);
        radio = CInteractiveRadio::WithStation(station);
        ASSERT_NE(radio, nullptr);
        ASSERT_TRUE(Pump([&] { return radio->songRequestState() == CInteractiveRadio::kSongRequestArmed; }));
        if (c.timerRanOut) {
            // The monitor hands the end to the main loop, which has not run it yet.
            platform::Clock::advance(radio->iSongTimeout() + 1);
            ASSERT_TRUE(testing::PumpUntil(
                [&] { return radio->songRequestState() == CInteractiveRadio::kSongRequestIdle; }, 30, 0))
                << "the timer ran out";
        }
        const double left = platform::Clock::now();
        c.leave();
        Wait(30, 1);
        if (c.nextItem) {
            ASSERT_TRUE(Pump([&] { return Count(kInteractiveRadioFinishedEvent) == 1; }));
            EXPECT_GE(*TimeOf(kInteractiveRadioFinishedEvent), left + 19.5) << "the next item's own end";
            Wait(30, 1);
            EXPECT_EQ(Count(kInteractiveRadioFinishedEvent), 1);
        } else {
            EXPECT_EQ(Count(kInteractiveRadioFinishedEvent), 0);
            EXPECT_FALSE(station->isFinish());
        }
        radio.reset();
        hub.setInteractiveSongSkip(false);
    }
}

// An item's finish timer is an interval on the monotonic clock: the wall
// clock set forward meanwhile (by the network's time at start, or by the
// user) does not end the song at once, and set back it does not hold the
// next item back for the length of the step.
TEST_F(InteractiveRadio, TheFinishTimerRunsItsTimeWhateverTheWallClockIsSetTo) {
    for (const double step : {3600.0, -3600.0}) {
        SCOPED_TRACE(step > 0 ? "the wall clock set an hour forward" : "the wall clock set an hour back");
        events.clear();
        // Eight seconds of audio for a song that says it lasts twenty.
        auto station = Station(File("song/8?format=MP3_128"), CSong::kTypeSong, 20);
        radio = CInteractiveRadio::WithStation(station);
        ASSERT_NE(radio, nullptr);
        ASSERT_TRUE(Pump([&] { return radio->songRequestState() == CInteractiveRadio::kSongRequestArmed; }));
        // The engine's own time of arming: the pump may move the clock on a
        // few steps before the monitor thread reports it armed.
        const double armed = radio->songRequestArmedAt();
        const int left = radio->iSongTimeout();
        platform::Clock::stepWallClock(step);
        Pump([&] {
            return Count(kInteractiveRadioFinishedEvent) > 0 || platform::Clock::monotonic() >= armed + left + 5;
        }, 0.5);
        EXPECT_EQ(Count(kInteractiveRadioFinishedEvent), 1) << "the song ends, once, within its time";
        EXPECT_GE(platform::Clock::monotonic() - armed, left - 1.0) << "not before its time, " << left << " s";
        radio.reset();
        platform::Clock::stepWallClock(-step);
    }
}

// A station change cancels the finish still pending for the old item and
// plays the new station's item; a station without an item to play is refused.
TEST_F(InteractiveRadio, ChangeStationCancelsThePendingFinishAndPlaysTheNewStation) {
    radio = CInteractiveRadio::WithStation(Station(File("song/8?format=MP3_128"), CSong::kTypeSong, 20));
    ASSERT_NE(radio, nullptr);
    ASSERT_TRUE(Pump([&] { return radio->songRequestState() == CInteractiveRadio::kSongRequestArmed; }));
    const double oldFinish = platform::Clock::now() + radio->iSongTimeout();

    // Longer than what the old timer had left, so that its end tells them apart.
    auto next = Station(File("song/20?format=MP3_128"), CSong::kTypeSong, 20);
    next->setStationID(kStationID + 1);
    const double changed = platform::Clock::now();
    ASSERT_TRUE(radio->ChangeStation(next));
    EXPECT_EQ(radio->station(), next);
    EXPECT_EQ(radio->songRequestState(), CInteractiveRadio::kSongRequestIdle);

    ASSERT_TRUE(Pump([&] { return Count(kInteractiveRadioStartedEvent) == 2; }));
    ASSERT_TRUE(Pump([&] { return Count(kInteractiveRadioFinishedEvent) == 1; }));
    // The new item's own end, not the old one's.
    EXPECT_GE(*TimeOf(kInteractiveRadioFinishedEvent), changed + 19.5);
    EXPECT_GT(*TimeOf(kInteractiveRadioFinishedEvent), oldFinish);
    Wait(30, 1);
    EXPECT_EQ(Count(kInteractiveRadioFinishedEvent), 1);

    auto empty = Station("");
    EXPECT_FALSE(radio->ChangeStation(empty));
    ASSERT_FALSE(hub.alerts.empty());
    EXPECT_EQ(hub.alerts.back().title, "Station");
    EXPECT_EQ(hub.alerts.back().message,
              "Station is currently unavailable.  Select another station and check back later.");
}

}  // namespace
}  // namespace radio
