// The two stream engines against every way a server can hold a client (a
// stall after the head, a trickle of the body or of the head, an endless
// body, a huge declared length): each time the engine reaches what its user
// sees (a failed connection, a lost connection, or a stream that plays on),
// holds a bounded number of bytes whatever the server sends, and plays the
// next good stream.
//
// The audio requests stream: no deadline, only the idle time-out (40 s on
// Wi-Fi), and the engines' own bounds on the head (20 s from the request)
// and on the first audio (40 s from the tap), all on the platform clock: the
// tests advance manual time past them instead of waiting. The live stream has no body limit (its pending
// bytes are capped instead); an interactive item has its own.
//
// The engines and their routes:
//   live         CRadio on the simulator's live stream, as fast as it reads
//                (/stream/TAVIO128/fast)
//   interactive  CInteractiveRadio on a relay item file (/relay/file/song/8)

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/media/AudioSession.h"
#include "platform/net/Reachability.h"
#include "radio/CEventMgr.h"
#include "radio/CInteractiveRadio.h"
#include "radio/CInteractiveRadioService.h"
#include "radio/CRadio.h"
#include "radio/CSong.h"
#include "radio/CStation.h"
#include "radio/CUtil.h"
#include "platform/net/URLError.h"
#include "radio/RadioEvents.h"
#include "radio/StreamStartBound.h"
#include "radio/bufferManager.h"
#include "radio/tests/FakeAppDelegate.h"
#include "radio/tests/StreamTestSupport.h"
#include "sim/Server.h"

namespace radio {
namespace {

using platform::Clock;

// What the user sees of a bad stream.
enum class Seen {
    ConnectionFailed,  // "Radio_ConnectionFailed" with the connection's error
    LostWiFi,          // "InteractiveRadio_LoseWifi": the player goes on to the next item
    PlaysOn,           // the audio starts and plays, nothing fails
};

// What ends it, on the clock.
enum class Ends {
    ByItself,    // the engine or the transfer, without the clock
    IdleTime,    // nothing moves: the request's idle time-out
    HeadBound,   // the head trickles: the bound on the head
    AudioBound,  // the body trickles: the bound on the first audio
};

class StreamBounds : public ::testing::Test {
protected:
    void SetUp() override {
        CBaseRadio::ResetClassState();
        platform::media::AudioSession::shared().reset();
        CUtil::ResetInstance();
        platform::net::Reachability::setOverrideFlags(platform::net::kReachabilityReachable |
                                                      platform::net::kReachabilityIsDirect);
        setenv("TAVIO_AUDIO", "null", 1);
        StationPlayerAppDelegate::SetInstance(&hub);
        StationPlayerAppDelegate::SetCurSource("sim-source");
        CInteractiveRadioService::ResetInstance();
        CInteractiveRadio::ResetConnectionFailures();
        events = std::make_unique<testing::EngineEvents>();
        for (const char* name : {kInteractiveRadioFinishedEvent, kInteractiveRadioStartedEvent,
                                 kInteractiveRadioLoseWifiEvent, kHideLoadingScreenEvent}) {
            CEventMgr::Register(this, [this](const platform::Notification& n) { interactiveEvents.push_back(n.name); },
                                name);
        }
        server.installService("livestream");
        server.installService("relay");
        ASSERT_TRUE(server.start());
        setenv("TavioPlayHistoryServiceURL", server.baseURL().c_str(), 1);
        Clock::useManualTime();
    }

    void TearDown() override {
        if (live) live->Stop();
        live.reset();
        interactive.reset();
        server.stop();
        Clock::useRealTime();
        CEventMgr::Unregister(this);
        events.reset();
        CInteractiveRadioService::ResetInstance();
        unsetenv("TavioPlayHistoryServiceURL");
        platform::net::Reachability::clearOverrides();
        CBaseRadio::ResetClassState();
        platform::media::AudioSession::shared().reset();
        StationPlayerAppDelegate::SetInstance(nullptr);
    }

    int CountOf(const std::string& name) const {
        int n = events->count(name);
        for (const auto& e : interactiveEvents) n += e == name;
        return n;
    }
    bool FailedWithError() const {
        for (const auto& r : events->records())
            if (r.name == kRadioConnectionFailedEvent && r.hasError) return true;
        return false;
    }
    bool FailedWithCode(std::int64_t code) const {
        for (const auto& r : events->records())
            if (r.name == kRadioConnectionFailedEvent && r.hasError && r.errorCode == code) return true;
        return false;
    }

    struct Engine {
        const char* name;
        std::string route;  // put in a misbehaving mode
        // Starts the engine on `path` (a first start, or the user's next choice).
        std::function<void(const std::string& path)> play;
        // Bytes the engine holds: received and not yet parsed, and enqueued
        // and not yet played.
        std::function<std::size_t()> held;
        // The most it may hold.
        std::size_t bound;
        std::function<bool()> buffering;
        std::function<bool()> started;
        // Many times the bound has come in (and is gone).
        std::function<bool(const platform::LogCapture&)> wentThrough;
    };

    std::vector<Engine> Engines() {
        return {
            {"live", "/stream/TAVIO128/fast",
             [this](const std::string& path) {
                 auto station = std::make_shared<CStation>("Live", "slogan", false);
                 station->setStationID(42);
                 station->AddPlaybackURL(server.url(path));
                 if (!live) {
                     live = CRadio::WithStation(station);
                     return;
                 }
                 // As the application changes stations.
                 live->Stop();
                 live->ChangeStation(station);
             },
             [this] { return live->pendingDataLength() + live->audioBufferDataSize(); },
             // The pending bytes' cap, and the buffers the queue may hold.
             CRadio::kMaxPendingBytes + (CRadio::kMaxQueuedOnReturn + 2) * 2 * CRadio::kChunkSize,
             [this] { return live->state() == CBaseRadio::kStateBuffering; },
             [this] { return events->count(kRadioStartedEvent) > 0; },
             // Each drop is half the pending cap.
             [](const platform::LogCapture& log) {
                 int drops = 0;
                 for (const auto& line : log.lines()) drops += line.find("CRadio: dropped ") != std::string::npos;
                 return drops >= 16;
             }},
            {"interactive", "/relay/file/song/8",
             [this](const std::string& path) {
                 if (!interactive) {
                     auto station = std::make_shared<CStation>("Pop Mix", "slogan", false);
                     station->setStationID(1026);
                     station->CreateSong();
                     auto song = station->GetCurrentSong();
                     song->AddType(CSong::kTypeSong);
                     song->setDuration(8);
                     song->setNTrackId(7004);
                     song->AddTitle("Slow River");
                     station->AddPlaybackURL(server.url(path));
                     interactive = CInteractiveRadio::WithStation(station);
                     return;
                 }
                 // As the application asks for the next item.
                 interactive->station()->AddPlaybackURL(server.url(path));
                 interactive->ChangeSong();
             },
             [this] {
                 const auto& mgr = interactive->bufferMgr();
                 return (mgr ? mgr->bufferLength() : 0) + interactive->audioBufferDataSize();
             },
             // Whatever the item: what it received is all it can hold.
             CInteractiveRadio::kMaximumItemBytes,
             [this] { return interactive->state() == CBaseRadio::kStateBuffering; },
             [this] { return CountOf(kInteractiveRadioStartedEvent) > 0; },
             {}},  // an item never plays on past its limit
        };
    }

    sim::Server server;
    testing::FakeAppDelegate hub;
    std::unique_ptr<testing::EngineEvents> events;
    std::vector<std::string> interactiveEvents;
    std::shared_ptr<CRadio> live;
    std::shared_ptr<CInteractiveRadio> interactive;
};

TEST_F(StreamBounds, EveryEngineEndsOrPlaysOnEveryMisbehaviourAndPlaysTheNextStream) {
    const double kIdle = CRadio::kWiFiTimeout;  // the interactive engine's is the same
    const double kHead = StreamStartBound::HeadSeconds(kIdle);
    const double kFirstAudio = StreamStartBound::FirstAudioSeconds(kIdle);
    struct Case {
        const char* engine;
        const char* mode;
        sim::Misbehaviour how;
        Seen seen;
        Ends ends;
    };
    const Case cases[] = {
        // Nothing after the head: the idle time-out ends the stream.
        {"live", "stall after the head", sim::Misbehaviour::stallAfterHead(), Seen::ConnectionFailed, Ends::IdleTime},
        {"interactive", "stall after the head", sim::Misbehaviour::stallAfterHead(), Seen::LostWiFi, Ends::IdleTime},
        // A byte now and then keeps the connection alive, but never makes
        // audio: the listener hears of it once the first audio is overdue.
        {"live", "trickle", sim::Misbehaviour::trickle(0.05), Seen::ConnectionFailed, Ends::AudioBound},
        {"interactive", "trickle", sim::Misbehaviour::trickle(0.05), Seen::LostWiFi, Ends::AudioBound},
        // A head that never ends ("Loading..."): once the head is overdue.
        {"live", "trickle of the head", sim::Misbehaviour::trickleHead(0.05), Seen::ConnectionFailed, Ends::HeadBound},
        {"interactive", "trickle of the head", sim::Misbehaviour::trickleHead(0.05), Seen::LostWiFi, Ends::HeadBound},
        // Without end, as fast as it goes: filler that is no MP3 for the
        // live engine; the item file over and over for the interactive one,
        // which plays until the item's limit ends the download.
        {"live", "endless body", sim::Misbehaviour::endlessBody(), Seen::ConnectionFailed, Ends::ByItself},
        {"interactive", "endless body", sim::Misbehaviour::endlessBody(), Seen::LostWiFi, Ends::ByItself},
        // 1 TiB announced: the live stream plays on; an item announcing
        // more than its limit is refused at the head.
        {"live", "huge declared length", sim::Misbehaviour::hugeDeclaredLength(), Seen::PlaysOn, Ends::ByItself},
        {"interactive", "huge declared length", sim::Misbehaviour::hugeDeclaredLength(), Seen::LostWiFi,
         Ends::ByItself},
    };
    const auto engines = Engines();
    for (const Case& c : cases) {
        const Engine& engine = *std::find_if(engines.begin(), engines.end(),
                                             [&](const Engine& e) { return std::string(e.name) == c.engine; });
        SCOPED_TRACE(std::string(c.engine) + ", " + c.mode);
        events->clear();
        interactiveEvents.clear();
        CInteractiveRadio::ResetConnectionFailures();
        server.clearMisbehaviours();
        server.setMisbehaviour(engine.route, c.how);
        platform::LogCapture log;

        auto failed = [&] {
            return CountOf(kRadioConnectionFailedEvent) > 0 || CountOf(kInteractiveRadioLoseWifiEvent) > 0;
        };
        engine.play(engine.route);
        if (c.ends == Ends::HeadBound) {
            // The head is on its way, a byte at a time.
            ASSERT_TRUE(server.waitForRequest(engine.route, 10));
        } else {
            // The head has come once the engine buffers (a head refused at
            // once never comes).
            ASSERT_TRUE(testing::PumpUntil([&] { return CountOf(kRadioBufferingEvent) > 0 || failed(); }, 10));
        }
        std::size_t mostHeld = 0;
        switch (c.seen) {
        case Seen::ConnectionFailed:
        case Seen::LostWiFi:
            if (c.ends == Ends::IdleTime) {
                // Not before the idle time has passed on the clock...
                Clock::advance(kIdle - 1);
                EXPECT_FALSE(testing::PumpUntil(failed, 0.3)) << "ended before the idle time passed";
                Clock::advance(2);
            } else if (c.ends == Ends::HeadBound) {
                // Shorter than the idle time-out, which the trickle keeps alive anyway.
                Clock::advance(kHead - 1);
                EXPECT_FALSE(testing::PumpUntil(failed, 0.3)) << "ended before the head was overdue";
                Clock::advance(2);
            } else if (c.ends == Ends::AudioBound) {
                // In steps shorter than the idle time-out, a byte arriving
                // between them: the connection lives on, the listener waits
                // in Buffering until the first audio is overdue, and no longer.
                double waited = 0;
                while (waited + kIdle / 4 < kFirstAudio) {
                    const std::size_t before = engine.held();
                    Clock::advance(kIdle / 4);
                    waited += kIdle / 4;
                    ASSERT_TRUE(testing::PumpUntil([&] { return engine.held() > before || failed(); }, 10));
                    EXPECT_FALSE(failed()) << "ended " << waited << " s after the tap";
                    EXPECT_TRUE(engine.buffering());
                    mostHeld = std::max(mostHeld, engine.held());
                }
                Clock::advance(kFirstAudio - waited + 1);
            }
            // ...and then at once (the others end without the clock).
            ASSERT_TRUE(testing::PumpUntil(
                [&] {
                    mostHeld = std::max(mostHeld, engine.held());
                    return failed();
                },
                20))
                << ::testing::PrintToString(events->names());
            if (c.seen == Seen::ConnectionFailed) {
                EXPECT_TRUE(FailedWithError()) << ::testing::PrintToString(events->names());
                EXPECT_EQ(CountOf(kRadioConnectionFailedEvent), 1);
            } else {
                EXPECT_EQ(CountOf(kInteractiveRadioLoseWifiEvent), 1);
            }
            if (c.ends == Ends::HeadBound || c.ends == Ends::AudioBound) {
                if (c.seen == Seen::ConnectionFailed) {
                    EXPECT_TRUE(FailedWithCode(platform::net::kURLErrorTimedOut));
                }
                // The download is over: nothing more comes of it.
                EXPECT_FALSE(c.seen == Seen::ConnectionFailed ? bool(live->connection())
                                                              : bool(interactive->connection()));
                Clock::advance(kIdle * 2);
                testing::PumpUntil([] { return false; }, 0.2);
                EXPECT_EQ(CountOf(kRadioConnectionFailedEvent) + CountOf(kInteractiveRadioLoseWifiEvent), 1);
            }
            break;
        case Seen::PlaysOn:
            // Far more than the engine may hold comes in while the clock
            // stands still (so the queue plays nothing): the engine keeps
            // to its bound, and nothing fails.
            ASSERT_TRUE(testing::PumpUntil(engine.started, 10)) << ::testing::PrintToString(events->names());
            EXPECT_TRUE(testing::PumpUntil(
                [&] {
                    mostHeld = std::max(mostHeld, engine.held());
                    return mostHeld > engine.bound || engine.wentThrough(log);
                },
                20))
                << "no more than " << engine.held() << " bytes came in";
            EXPECT_FALSE(failed()) << ::testing::PrintToString(events->names());
            break;
        }
        EXPECT_LE(mostHeld, engine.bound);

        // The user's next choice plays.
        server.clearMisbehaviours();
        events->clear();
        interactiveEvents.clear();
        engine.play(engine.route);
        EXPECT_TRUE(testing::PumpUntil(engine.started, 10)) << ::testing::PrintToString(events->names());
        if (live) live->Stop();
        live.reset();
        interactive.reset();
    }
}


// An error answer (a missing item, a station that is down) whose body never
// ends: the listener hears of the failure once, from the head, and the page
// about the error is not waited for; the connection is let go at once, so no
// later failure of that body is reported, the interactive player's loading
// screen goes, and the next tap connects afresh.
TEST_F(StreamBounds, AnErrorAnswerWhoseBodyNeverEndsFailsOnceAndTheNextTapConnects) {
    struct Route {
        const char* engine;
        std::string path;  // answers an error
    };
    const Route routes[] = {{"live", "/stream/TAVIO128/status/503"}, {"interactive", "/relay/file/missing"}};
    struct Mode {
        const char* name;
        sim::Misbehaviour how;
    };
    const Mode modes[] = {
        {"stall after the head", sim::Misbehaviour::stallAfterHead()},
        {"trickle", sim::Misbehaviour::trickle(0.5)},
        {"endless body", sim::Misbehaviour::endlessBody(0.01)},
    };
    const auto engines = Engines();
    for (const Route& route : routes) {
        const Engine& engine = *std::find_if(engines.begin(), engines.end(),
                                             [&](const Engine& e) { return std::string(e.name) == route.engine; });
        for (const Mode& mode : modes) {
            SCOPED_TRACE(std::string(route.engine) + ", " + mode.name);
            events->clear();
            interactiveEvents.clear();
            CInteractiveRadio::ResetConnectionFailures();
            server.clearMisbehaviours();
            server.setMisbehaviour(route.path, mode.how);
            const bool isLive = std::string(route.engine) == "live";
            const auto connection = [&] { return isLive ? live->connection() : interactive->connection(); };

            engine.play(route.path);
            ASSERT_TRUE(testing::PumpUntil([&] { return CountOf(kRadioConnectionFailedEvent) > 0; }, 10))
                << ::testing::PrintToString(events->names());
            // Let go without the clock: the rest of the answer is not awaited.
            EXPECT_TRUE(testing::PumpUntil([&] { return connection() == nullptr; }, 2)) << "still downloading";
            if (!isLive) {
                EXPECT_TRUE(testing::PumpUntil([&] { return CountOf(kHideLoadingScreenEvent) > 0; }, 2));
                EXPECT_FALSE(interactive->IsPlaying());
            }
            // Time passes: that body fails no more.
            Clock::advance(CRadio::kWiFiTimeout * 2);
            testing::PumpUntil([] { return false; }, 0.2);
            EXPECT_EQ(CountOf(kRadioConnectionFailedEvent), 1);
            EXPECT_EQ(CountOf(kInteractiveRadioLoseWifiEvent), 0);
            EXPECT_EQ(CInteractiveRadio::ConnectionFailures(), 0);  // the server did answer

            // The next tap asks again.
            const std::size_t before = server.requestsTo(route.path).size();
            if (isLive) live->Play();
            else interactive->ChangeSong();
            EXPECT_TRUE(testing::PumpUntil([&] { return server.requestsTo(route.path).size() == before + 1; }, 10));
            if (live) live->Stop();
            live.reset();
            interactive.reset();
        }
    }
}

}  // namespace
}  // namespace radio
