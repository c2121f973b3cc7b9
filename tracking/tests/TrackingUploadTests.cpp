// The tracking manager and the upload against the simulated collector: a
// run's events stored, uploaded and acknowledged; the server's other answers;
// the run cutting of the life cycle in manual time; the upload requests byte
// by byte in each layout.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/location/LocationManager.h"
#include "platform/net/Reachability.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "sim/Server.h"
#include "tracking/LuminaEvent.h"
#include "tracking/LuminaTrackedEventDatabase.h"
#include "tracking/MMBroadcaster.h"
#include "tracking/MMReachability.h"
#include "tracking/TNSBinaryProtocol.h"
#include "tracking/sim/TrackingCollectorService.h"
#include "tracking/tests/TrackingTestSupport.h"

namespace tracking {
namespace {

namespace ui = platform::ui;
constexpr double kUploadStart = 1800000000.0;  // 2027-01-15 08:00:00 UTC

class TrackingUploadTest : public testing::TrackingTest {
protected:
    void SetUp() override {
        TrackingTest::SetUp();
        setEnv("TZ", "UTC");
        tzset();
        platform::Clock::useManualTime(kUploadStart);
        MMBroadcaster::resetShared();
        MMReachability::resetShared();
        platform::net::Reachability::setOverrideFlags(platform::net::kReachabilityReachable);
        auto& device = ui::Device::currentDevice();
        device.setModel("Phone");
        device.setSystemName("PhoneOS");
        device.setSystemVersion("4.2");
        LuminaAnalyticsManager::resetShared();  // reads the system version again
        setDefault("LuminaLogLevel", "VERBOSE");
        ASSERT_TRUE(server_.installService("tracking"));
        ASSERT_TRUE(server_.start());
        setDefault("LuminaTrackingServerURL", server_.url("/event"));
    }
    void TearDown() override {
        LuminaAnalyticsManager::resetShared();
        MMBroadcaster::resetShared();
        ui::Application::resetShared();
        server_.releaseStalls();
        server_.stop();
        platform::net::Reachability::clearOverrides();
        MMReachability::resetShared();
        platform::Clock::useRealTime();
        TrackingTest::TearDown();
        tzset();
    }

    LuminaAnalyticsManager& tracker() { return LuminaAnalyticsManager::sharedInstance(); }
    std::shared_ptr<sim::TrackingCollector> collector() { return sim::TrackingCollector::Of(server_); }

    // Runs the main loop (the clock stands still) until `done`, for up to 20 real seconds.
    static bool RunUntil(const std::function<bool()>& done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > limit) return false;
            platform::RunLoop::main().runPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    bool WaitForUploads(std::size_t n) {
        return RunUntil([&] { return collector()->uploads().size() >= n && MMBroadcaster::sharedInstance().available(); });
    }
    // An upload decision is counted by the store's writer and taken by the
    // main loop, and the run's slot requests are read by the writer and
    // tracked by the main loop before the upload begins: both run here.
    void Settle() {
        platform::RunLoop::main().runPending();
        for (int round = 0; round < 2; ++round) {
            if (auto* db = tracker().trackedEventDB()) db->flushQueuedEvents();
            platform::RunLoop::main().runPending();
        }
    }
    static void Post(const char* name) {
        platform::NotificationCenter::defaultCenter().post(name, &ui::Application::sharedApplication());
    }
    std::size_t Queued() { return testing::QueuedOf(*tracker().trackedEventDB())->size(); }
    static LuminaEvent AdView(const std::string& ad) {
        LuminaEvent event(MMAdViewedKey);
        event.setString(ad, MMAdIDKey);
        event.setString("banner", MMAdSlotKey);
        event.setNumber(kUploadStart - platform::kReferenceDateSince1970 - 4, MMAdStartTimeKey);
        event.setDuration(4, MMAdViewDurationKey);
        return event;
    }

    sim::Server server_;
};

TEST_F(TrackingUploadTest, ARunIsStoredUploadedAndAcknowledged) {
    tracker().initializeWithAppID("app-1", "1.0", false);
    ASSERT_TRUE(tracker().isTracking());
    tracker().trackEvent("tap", platform::Dictionary{{"screen", platform::Value("home")}});
    tracker().trackEventWithEvent(AdView("ad-9"), true);
    EXPECT_EQ(Queued(), 3u);  // with the run's start

    // The first attempt leaves out the current run: nothing goes.
    platform::Clock::advance(10);
    Settle();
    EXPECT_TRUE(log_.contains("skipping broadcast of 0 events - no events to send"));
    EXPECT_TRUE(collector()->uploads().empty());

    Post(ui::kApplicationWillTerminateNotification);  // the termination attempt takes them all
    ASSERT_TRUE(WaitForUploads(1));
    const auto upload = collector()->uploads()[0];
    EXPECT_EQ(upload.error, "");
    EXPECT_EQ(upload.layout, "v2m");
    EXPECT_EQ(upload.fields.at("app"), "app-1");
    ASSERT_TRUE(upload.broadcast && upload.broadcast->runs());
    const tracking::Run& run = upload.broadcast->runs()->at(0);
    EXPECT_FALSE(run.abEnd());  // it ended with the termination event
    ASSERT_TRUE(run.events() && run.luminaAdEvents());
    EXPECT_EQ(run.events()->size(), 2u);  // "tap" and the termination; the run start is not sent
    EXPECT_EQ(run.luminaAdEvents()->at(0).adID(), "ad-9");
    EXPECT_EQ(run.luminaAdEvents()->at(0).time(), "2027-01-15T07:59:56+0000");  // the ad's start

    // Every event sent was acknowledged, and the run's start with its run:
    // nothing stays queued to be sent again as an empty run record.
    EXPECT_EQ(Queued(), 0u);
    EXPECT_EQ(LuminaAnalyticsManager::stringForKey("MMTrackingServerURL"), server_.url("/event"));
    EXPECT_TRUE(tracker().lastBroadcastDate());
}

// The whole exchange of an upload is bounded, not only its silences: an
// answer trickled in a byte at a time ends the upload as a failure after
// kUploadSeconds, its rows go back to the queue, and the next upload sends them.
TEST_F(TrackingUploadTest, AnAnswerTrickledInEndsTheUploadAtItsBound) {
    // The count is the server's as much as the test's: the trickle goes on
    // after the upload gave up, until the server stops in TearDown, so it
    // must not count into this body's frame, long gone by then.
    const auto counted = std::make_shared<std::atomic<int>>(0);
    std::atomic<int>& bytes = *counted;
    server_.route("POST", "/trickle", [counted](const sim::Request&) {
        return sim::Response::endless(
            [counted] {
                ++*counted;
                return std::string("x");
            },
            "application/octet-stream", 0.02);
    });
    setDefault("LuminaTrackingServerURL", server_.url("/trickle"));
    tracker().initializeWithAppID("app-1", "1.0", false);
    tracker().trackEvent("tap");
    MMBroadcaster::sharedInstance().sendQueuedEvents(*tracker().trackedEventDB(), {});
    // Platform time goes on ten seconds at a time, never without a byte between.
    for (int i = 0; i < 6; ++i) {
        const int seen = bytes;
        ASSERT_TRUE(RunUntil([&] { return bytes > seen + 1; }));
        EXPECT_FALSE(MMBroadcaster::sharedInstance().available()) << "after " << i * 10 << " s";
        platform::Clock::advance(MMBroadcaster::kUploadSeconds / 6);
    }
    platform::RunLoop::main().runPending();
    EXPECT_TRUE(MMBroadcaster::sharedInstance().available());
    EXPECT_TRUE(log_.contains("the upload did not end within 60 seconds"));

    setDefault("LuminaTrackingServerURL", server_.url("/event"));
    MMBroadcaster::sharedInstance().sendQueuedEvents(*tracker().trackedEventDB(), {});
    ASSERT_TRUE(WaitForUploads(1));
    EXPECT_EQ(Queued(), 0u);
}

// The process ends next to an upload under way (begun by the broadcast
// timer, still being read from the store or waiting for its answer): the
// upload made at termination takes it over, so that what the other had
// claimed (the inventory it recorded first) goes with it now rather than
// staying claimed, unsent, for minutes after the process has gone.
TEST_F(TrackingUploadTest, TerminationTakesOverAnUploadUnderWay) {
    server_.route("POST", "/hold", [](const sim::Request&) { return sim::Response::text("held"); });
    server_.setMisbehaviour("/hold", sim::Misbehaviour::stallAfterHead());
    const struct {
        const char* name;
        bool sent;  // its request sent and waiting for the answer, else still being read
        // Its inventory taken from the store by the writer, its recording
        // still waiting for the main loop when the termination comes.
        bool inventoryOnItsWay = false;
    } cases[] = {{"still being read", false},
                 {"waiting for its answer", true},
                 {"its inventory taken from the store, not yet recorded", false, true}};
    // Runs on the store's writer after everything handed to it before.
    const auto writerDone = [this] {
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        tracker().trackedEventDB()->performOnWriter([done] { done->set_value(); });
        return finished.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::Clock::advance(60);  // past the interval between uploads
        const std::size_t before = collector()->uploads().size();
        setDefault("LuminaTrackingServerURL", server_.url(c.sent ? "/hold" : "/event"));
        tracker().initializeWithAppID("app-1", "1.0", false);
        tracker().incrementRunForecastingForAdSlot("banner");
        tracker().trackEvent("tap");
        tracker().attemptBroadcastExcludingCurrentRun(false, false);
        if (c.inventoryOnItsWay) {
            ASSERT_TRUE(writerDone());  // counted: the decision waits for the main loop
            // The writer held while the decision hands it the inventory, so
            // that the inventory's recording cannot run in the same turn.
            auto hold = std::make_shared<std::promise<void>>();
            auto held = hold->get_future().share();
            tracker().trackedEventDB()->performOnWriter([held] { held.wait_for(std::chrono::seconds(20)); });
            platform::RunLoop::main().runPending();  // decided: the inventory is asked of the writer
            hold->set_value();
            ASSERT_TRUE(writerDone());  // taken: its recording waits for the main loop
        } else {
            Settle();  // counted and decided: the inventory is recorded and the upload begun
            ASSERT_FALSE(MMBroadcaster::sharedInstance().available());
        }
        if (c.sent) {
            ASSERT_TRUE(RunUntil([&] { return server_.requestsTo("/hold").size() == 1; }));
        }
        setDefault("LuminaTrackingServerURL", server_.url("/event"));
        Post(ui::kApplicationWillTerminateNotification);
        ASSERT_TRUE(WaitForUploads(before + 1));
        std::set<std::string> keys;
        const auto uploads = collector()->uploads();
        for (std::size_t i = before; i < uploads.size(); ++i) {
            const auto& upload = uploads[i];
            ASSERT_TRUE(upload.broadcast && upload.broadcast->runs());
            for (const auto& run : *upload.broadcast->runs()) {
                if (!run.events()) continue;
                for (const auto& e : *run.events()) keys.insert(e.key().value_or(""));
            }
        }
        EXPECT_TRUE(keys.count("MMInventoryTrackingForSession"))
            << ::testing::PrintToString(keys) << " uploads " << uploads.size() - before << "\n"
            << ::testing::PrintToString(log_.lines());
        EXPECT_TRUE(keys.count("tap")) << ::testing::PrintToString(keys);
        EXPECT_TRUE(keys.count(ui::kApplicationWillTerminateNotification)) << ::testing::PrintToString(keys);
        EXPECT_EQ(Queued(), 0u);
        server_.releaseStalls();
        LuminaAnalyticsManager::resetShared();
        MMBroadcaster::resetShared();
    }
}

// An upload whose store is let go (the tracker made anew) while it waits for
// its answer ends later without touching the store that is gone: its claim
// is refused aloud and lapses, however the upload ends.
TEST_F(TrackingUploadTest, AnUploadEndingAfterItsStoreIsGoneLeavesTheStoreAlone) {
    // The answer waits until the test lets it go (or the server stops).
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
        void set(bool to) {
            std::lock_guard lock(mutex);
            open = to;
            changed.notify_all();
        }
    };
    const auto gate = std::make_shared<Gate>();
    server_.route("POST", "/hold", [gate](const sim::Request&) {
        std::unique_lock lock(gate->mutex);
        gate->changed.wait_for(lock, std::chrono::seconds(20), [&] { return gate->open; });
        return sim::Response::text("You're good");
    });
    const struct {
        const char* name;
        std::function<void()> end;
    } cases[] = {
        {"its time is up",
         [] {
             platform::Clock::advance(MMBroadcaster::kUploadSeconds + 1);
             platform::RunLoop::main().runPending();
         }},
        {"the server answers", [gate] { gate->set(true); }},
        {"a synchronous upload takes over",
         [this] {
             setDefault("LuminaTrackingServerURL", server_.url("/event"));
             MMBroadcaster::sharedInstance().sendEventsSynchronously({});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gate->set(false);
        setDefault("LuminaTrackingServerURL", server_.url("/hold"));
        const std::size_t before = server_.requestsTo("/hold").size();
        tracker().initializeWithAppID("app-1", "1.0", false);
        tracker().trackEvent("tap");
        MMBroadcaster::sharedInstance().sendQueuedEvents(*tracker().trackedEventDB(), {});
        ASSERT_TRUE(RunUntil([&] { return server_.requestsTo("/hold").size() == before + 1; }));
        LuminaAnalyticsManager::resetShared();
        log_.clear();
        c.end();
        ASSERT_TRUE(RunUntil([&] { return MMBroadcaster::sharedInstance().available(); }));
        EXPECT_TRUE(log_.contains("a reading of the event store was refused: the store is closing"))
            << ::testing::PrintToString(log_.lines());
        gate->set(true);
        LuminaAnalyticsManager::resetShared();
        MMBroadcaster::resetShared();
    }
}

// The store let go (the tracker made anew) after the writer read and claimed
// an upload's rows and before the main loop sends it: the upload ends, and
// its claim is given back or refused aloud, not dropped without a word.
TEST_F(TrackingUploadTest, AnUploadReadFromAStoreLetGoBeforeItIsSentEndsAloud) {
    setDefault("LuminaTrackingServerURL", server_.url("/event"));
    tracker().initializeWithAppID("app-1", "1.0", false);
    tracker().trackEvent("tap");
    const std::size_t before = server_.requestsTo("/event").size();
    MMBroadcaster::sharedInstance().sendQueuedEvents(*tracker().trackedEventDB(), {});
    // The store's end lets its writer finish the reading; its answer waits on the main loop.
    LuminaAnalyticsManager::resetShared();
    log_.clear();
    platform::RunLoop::main().runPending();
    EXPECT_TRUE(MMBroadcaster::sharedInstance().available());
    EXPECT_EQ(server_.requestsTo("/event").size(), before);
    EXPECT_TRUE(log_.contains("a reading of the event store was refused: the store is closing"))
        << ::testing::PrintToString(log_.lines());
}

// A run that ends within the interval of the last upload sends nothing at
// its end; its slot requests are still recorded then, queued for a later
// upload, rather than cleared unreported when the next run starts.
TEST_F(TrackingUploadTest, ARunEndingSoonAfterAnUploadKeepsItsInventoryForTheNext) {
    tracker().initializeWithAppID("app-1", "1.0", false);
    tracker().trackEvent("tap");
    Post(ui::kApplicationWillTerminateNotification);  // the first run's end: uploaded
    ASSERT_TRUE(WaitForUploads(1));
    LuminaAnalyticsManager::resetShared();

    platform::Clock::advance(5);  // the next run, ended within the interval
    tracker().initializeWithAppID("app-1", "1.0", false);
    tracker().incrementRunForecastingForAdSlot("banner");
    tracker().incrementRunForecastingForAdSlot("banner");
    Post(ui::kApplicationWillTerminateNotification);
    Settle();
    EXPECT_TRUE(log_.contains("skipping broadcast of"));
    EXPECT_EQ(collector()->uploads().size(), 1u);
    LuminaAnalyticsManager::resetShared();

    platform::Clock::advance(60);  // a third run starts: the inventory is still queued, and goes
    tracker().initializeWithAppID("app-1", "1.0", false);
    const auto queued = testing::QueuedOf(*tracker().trackedEventDB());
    ASSERT_TRUE(queued);
    int inventories = 0;
    for (const auto& event : *queued) {
        if (event.eventType != std::optional<std::string>("MMInventoryTrackingForSession")) continue;
        ++inventories;
        EXPECT_EQ(event.numericValues.count("banner") ? event.numericValues.at("banner") : 0.0, 2.0);
    }
    EXPECT_EQ(inventories, 1);
}

// An upload from the store is counted, claimed, read and compressed by the
// store's writer, not by the main thread: while the writer is held busy,
// the main thread's calls return at once with nothing of the store read or
// claimed; once the writer goes on, the upload goes out.
// An answer that never ends ends the upload once it passes its limit, and
// the next upload goes out and is acknowledged.
TEST_F(TrackingUploadTest, AnEndlessAnswerEndsTheUploadAtItsLimit) {
    // Counted by the server's thread, which may go on after this body (see above).
    const auto counted = std::make_shared<std::atomic<std::size_t>>(0);
    std::atomic<std::size_t>& sentBytes = *counted;
    server_.route("POST", "/endless", [counted](const sim::Request&) {
        return sim::Response::endless(
            [counted] {
                *counted += 64 * 1024;
                return std::string(64 * 1024, 'x');
            },
            "application/octet-stream", 0.0);
    });
    setDefault("LuminaTrackingServerURL", server_.url("/endless"));
    tracker().initializeWithAppID("app-1", "1.0", false);
    tracker().trackEvent("tap");
    MMBroadcaster::sharedInstance().sendQueuedEvents(*tracker().trackedEventDB(), {});
    ASSERT_TRUE(RunUntil([&] { return MMBroadcaster::sharedInstance().available(); }));
    EXPECT_TRUE(log_.contains("server connection failed!"));
    EXPECT_LT(sentBytes.load(), std::size_t(64) << 20);

    setDefault("LuminaTrackingServerURL", server_.url("/event"));
    MMBroadcaster::sharedInstance().sendQueuedEvents(*tracker().trackedEventDB(), {});
    ASSERT_TRUE(WaitForUploads(1));
    EXPECT_EQ(Queued(), 0u);
}

// Every way the library uploads, against every way a server can misbehave:
// each upload ends within its bound (platform time), frees the broadcaster
// and gives its rows back, and the next upload is acknowledged.
TEST_F(TrackingUploadTest, EveryUploadEndsAtItsBoundWhateverTheServerDoes) {
    tracker().initializeWithAppID("app-1", "1.0", false);
    auto* db = tracker().trackedEventDB();
    auto broadcaster = []() -> MMBroadcaster& { return MMBroadcaster::sharedInstance(); };
    auto passTheBound = [&] {
        ASSERT_TRUE(server_.waitForRequest("/event", 20));
        platform::Clock::advance(MMBroadcaster::kUploadSeconds + 1);
    };
    const struct {
        const char* name;
        sim::Misbehaviour how;
    } modes[] = {
        {"trickle", sim::Misbehaviour::trickle(1.0)},
        {"endless body", sim::Misbehaviour::endlessBody()},
        {"stall after the head", sim::Misbehaviour::stallAfterHead()},
        {"huge declared length", sim::Misbehaviour::hugeDeclaredLength()},
    };
    const struct {
        const char* name;
        std::function<void()> upload;
    } paths[] = {
        {"the upload from the store",
         [&] {
             broadcaster().sendQueuedEvents(*db, {});
             // Read by the store's writer, sent from the main loop.
             ASSERT_TRUE(RunUntil([&] { return !server_.requestsTo("/event").empty(); }));
             platform::Clock::advance(MMBroadcaster::kUploadSeconds + 1);
             ASSERT_TRUE(RunUntil([&] { return broadcaster().available(); }));
         }},
        {"the synchronous upload",
         [&] {
             std::thread bound(passTheBound);
             EXPECT_FALSE(broadcaster().sendQueuedEventsSynchronously(*db, {}));
             bound.join();
         }},
    };
    for (const auto& path : paths) {
        for (const auto& mode : modes) {
            SCOPED_TRACE(std::string(path.name) + ", " + mode.name);
            tracker().trackEvent("tap");
            server_.clearRequests();
            server_.setMisbehaviour("/event", mode.how);
            path.upload();
            EXPECT_TRUE(broadcaster().available());
            server_.clearMisbehaviours();
            broadcaster().sendQueuedEvents(*db, {});
            EXPECT_TRUE(RunUntil([&] { return broadcaster().available() && Queued() == 0u; }));
        }
    }
}

TEST_F(TrackingUploadTest, TheStoreIsReadForAnUploadOffTheMainThread) {
    tracker().initializeWithAppID("app-1", "1.0", false);
    for (int i = 0; i < 50; ++i) tracker().trackEvent("tap");
    auto* db = tracker().trackedEventDB();
    ASSERT_TRUE(db->flushQueuedEvents());
    std::mutex hold;
    std::unique_lock held(hold);
    db->performOnWriter([&hold] { std::lock_guard wait(hold); });
    // This thread holds the writer until the end: a call here that read the
    // store itself would fail (every statement checks it is off the main
    // thread) and one that waited for the writer would never return.
    tracker().attemptBroadcastExcludingCurrentRun(false, false);
    MMBroadcaster::sharedInstance().sendQueuedEvents(*db, {});
    MMBroadcaster::sharedInstance().sendQueuedPartialAdEvents(*db);
    platform::RunLoop::main().runPending();
    EXPECT_FALSE(log_.contains("attempting first run broadcast"));
    EXPECT_FALSE(MMBroadcaster::sharedInstance().available());
    testing::OnStoreClient([&] {
        // Nothing is claimed yet: the reading waits behind the busy writer.
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open(LuminaTrackedEventDatabase::pathForDatabase("MMTracking", "Lumina/MMTracking").c_str(),
                               &other),
                  SQLITE_OK);
        sqlite3_stmt* claimed = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(other, "SELECT count(*) FROM v2TrackedEvents WHERE uploadClaim IS NOT NULL;", -1,
                                     &claimed, nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_step(claimed), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(claimed, 0), 0);
        sqlite3_finalize(claimed);
        sqlite3_close(other);
    });
    EXPECT_TRUE(collector()->uploads().empty());
    held.unlock();
    ASSERT_TRUE(WaitForUploads(1));
    EXPECT_TRUE(RunUntil([&] { return log_.contains("attempting first run broadcast of 51 events"); }));
    ASSERT_TRUE(RunUntil([&] { return Queued() == 0u; }));
}

TEST_F(TrackingUploadTest, AnswersThatAcknowledgeNothing) {
    tracker().initializeWithAppID("app-1", "1.0", false);
    using K = sim::TrackingCollector::Kind;
    ECActionResponse shutdown;
    shutdown.setShutdown(true);
    struct Case {
        const char* name;
        K kind;
        const char* line;
    } cases[] = {
        {"you're good", K::YoureGood, nullptr},
        {"html", K::Html, "received an unexpected HTML response from the tracking server: <html>"},
        {"truncated record", K::Truncated, "did not receive an ECActionResponse object from the server"},
    };
    std::size_t uploads = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        collector()->script({{c.kind, {}}});
        MMBroadcaster::sharedInstance().sendEvents(*testing::QueuedOf(*tracker().trackedEventDB()));
        ASSERT_TRUE(WaitForUploads(++uploads));
        EXPECT_EQ(Queued(), 1u);
        if (c.line) {
            EXPECT_TRUE(log_.contains(c.line));
        }
    }

    // A stalled answer keeps the upload in flight: a second one does not start.
    collector()->script({{K::Stall, {}}});
    MMBroadcaster::sharedInstance().sendEvents(*testing::QueuedOf(*tracker().trackedEventDB()));
    ++uploads;
    ASSERT_TRUE(RunUntil([&] { return collector()->uploads().size() == uploads; }));
    MMBroadcaster::sharedInstance().sendEvents(*testing::QueuedOf(*tracker().trackedEventDB()));
    EXPECT_FALSE(MMBroadcaster::sharedInstance().available());
    server_.releaseStalls();
    ASSERT_TRUE(WaitForUploads(uploads));
    EXPECT_EQ(collector()->uploads().size(), uploads);

    // Shut down with acknowledgements: tracking stops, nothing is marked.
    ECActionResponse record;
    record.setShutdown(true);
    record.setReceivedEvents(std::vector<std::string>{std::to_string((*testing::QueuedOf(*tracker().trackedEventDB()))[0].eventID)});
    collector()->script({{K::Record, record}});
    MMBroadcaster::sharedInstance().sendEvents(*testing::QueuedOf(*tracker().trackedEventDB()));
    ASSERT_TRUE(RunUntil([&] { return tracker().isShutdown(); }));
    EXPECT_EQ(Queued(), 1u);
    EXPECT_FALSE(MMBroadcaster::sharedInstance().available());
}

TEST_F(TrackingUploadTest, TheAnswerMovesAddressTokensAndReachesTheAdCache) {
    tracker().initializeWithAppID("app-1", "1.0", false);
    std::vector<std::string> instructions;
    RegisterAdCacheDatabase([&](const std::vector<std::string>& list) { instructions = list; });
    ECActionResponse record;
    record.setClientToken(std::string("TOKEN2"));
    record.setAppTok(std::string("apptok"));
    record.setUserMessage(std::string("2.0"));
    record.setUserMessageURL(std::string("http://store/app"));
    record.setAdInstructions(std::vector<std::string>{"expire:ad-1"});
    collector()->script({{sim::TrackingCollector::Kind::Record, record}});
    MMBroadcaster::sharedInstance().sendEvents(*testing::QueuedOf(*tracker().trackedEventDB()));
    ASSERT_TRUE(WaitForUploads(1));
    RegisterAdCacheDatabase(nullptr);
    EXPECT_EQ(instructions, std::vector<std::string>{"expire:ad-1"});
    EXPECT_EQ(MMBroadcaster::broadcastClientToken(), "TOKEN2");
    EXPECT_EQ(tracker().appToken(), "apptok");
    EXPECT_TRUE(tracker().haveUpdateVersion());
    // The next upload carries the token.
    MMBroadcaster::sharedInstance().sendEvents(*testing::QueuedOf(*tracker().trackedEventDB()));
    ASSERT_TRUE(WaitForUploads(2));
    EXPECT_EQ(collector()->uploads()[1].fields.at("tok"), "TOKEN2");
    EXPECT_EQ(collector()->uploads()[1].fields.at("appTok"), "apptok");
}

// An answer's settings (the server's address, the client token) are saved
// off the main loop, in the order the answers came: applied in a main-loop
// task, where writing a file is refused (the check by kind), and on disk
// after the saves, the later answer's values over the earlier's.
TEST_F(TrackingUploadTest, AnAnswersSettingsAreSavedOffTheMainLoopInTheAnswersOrder) {
    tracker().initializeWithAppID("app-1", "1.0", false);
    for (const char* token : {"TOKEN1", "TOKEN2"}) {
        SCOPED_TRACE(token);
        ECActionResponse record;
        record.setClientToken(std::string(token));
        collector()->script({{sim::TrackingCollector::Kind::Record, record}});
        const std::size_t before = collector()->uploads().size();
        MMBroadcaster::sharedInstance().sendEvents(*testing::QueuedOf(*tracker().trackedEventDB()));
        ASSERT_TRUE(WaitForUploads(before + 1));
        EXPECT_EQ(MMBroadcaster::broadcastClientToken(), token);
    }
    // What the file holds, read as the next start reads it.
    platform::UserDefaults::resetStandard();
    auto& stored = platform::UserDefaults::standard();
    EXPECT_EQ(stored.stringForKey("MMBroadcastClientToken"), std::optional<std::string>("TOKEN2"));
    EXPECT_EQ(stored.stringForKey(MMTrackingServerURLKey), std::optional<std::string>(server_.url("/event")));
}

// The last upload's date holds the next back for the interval between
// uploads; one stamped while the clock ran ahead (the clock set back since)
// is no reason to hold every upload back until the clock catches up.
TEST_F(TrackingUploadTest, AnUploadDatedByAClockFarAheadHoldsNoUploadBack) {
    const struct {
        const char* name;
        double lastFromNow;  // the last upload's date, from now
        bool sent;
    } cases[] = {{"the last upload a moment ago", -5, false},
                 {"the last upload dated by a clock a year ahead", 365 * 86400.0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = collector()->uploads().size();
        log_.clear();
        setDefault("MMLastBroadcastDate", platform::Value(platform::Date::now().addingTimeInterval(c.lastFromNow)));
        tracker().initializeWithAppID("app-1", "1.0", false);
        tracker().setIsFirstRun(false);
        tracker().trackEvent("tap");
        Post(ui::kApplicationWillTerminateNotification);
        if (c.sent) {
            EXPECT_TRUE(WaitForUploads(before + 1)) << ::testing::PrintToString(log_.lines());
        } else {
            Settle();
            EXPECT_EQ(collector()->uploads().size(), before);
            EXPECT_TRUE(log_.contains("max queued event age")) << ::testing::PrintToString(log_.lines());
        }
        LuminaAnalyticsManager::resetShared();
        MMBroadcaster::resetShared();
    }
}

TEST_F(TrackingUploadTest, BackgroundAndForegroundCutRuns) {
    setDefault("MMLastBroadcastDate", platform::Value(platform::Date::now()));  // not a never-connected upload
    tracker().initializeWithAppID("app-1", "1.0", false);
    const int runs = tracker().runCount();
    // The time away is the time that passed, whatever the wall clock was set
    // to meanwhile (by the user, or the network's time).
    struct Step {
        double away;
        double wallClockSetBy;
        bool newRun;
    } steps[] = {{20, 0, false}, {20, 3600, false}, {31, -3600, true}};
    std::size_t expectedUploads = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(::testing::Message() << step.away << " s away, the wall clock set by " << step.wallClockSetBy);
        Post(ui::kApplicationDidEnterBackgroundNotification);
        EXPECT_FALSE(tracker().readyForRequest());
        platform::Clock::advance(step.away / 2);
        platform::Clock::stepWallClock(step.wallClockSetBy);
        platform::Clock::advance(step.away / 2);
        Post(ui::kApplicationWillEnterForegroundNotification);
        EXPECT_EQ(tracker().readyForRequest(), step.newRun);
        if (step.newRun) {
            ++expectedUploads;
            ASSERT_TRUE(WaitForUploads(expectedUploads));
        }
        EXPECT_EQ(collector()->uploads().size(), expectedUploads);
    }
    EXPECT_EQ(tracker().runCount(), runs + 1);
    EXPECT_EQ(LuminaAnalyticsManager::intForKey("MMCurrentRunCount"), runs + 1);
    EXPECT_EQ(tracker().runID(), static_cast<std::uint32_t>(kUploadStart - platform::kReferenceDateSince1970));
}

// An event's run duration is the time since the run began, whatever the wall
// clock was set to meanwhile; the run keeps the id its start named.
TEST_F(TrackingUploadTest, ARunsDurationIsTheTimeThatPassedWhateverTheWallClockIsSetTo) {
    const struct {
        const char* name;
        double step;
    } cases[] = {{"wall clock left alone", 0}, {"set an hour on", 3600}, {"set an hour back", -3600}};
    tracker().initializeWithAppID("app-1", "1.0", false);
    const std::uint32_t run = tracker().runID();
    double passed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::Clock::advance(10);
        platform::Clock::stepWallClock(c.step);
        passed += 10;
        tracker().trackEvent(c.name);
        Settle();
        const auto queued = testing::QueuedOf(*tracker().trackedEventDB());
        ASSERT_TRUE(queued);
        const auto it = std::find_if(queued->begin(), queued->end(),
                                     [&](const LuminaTrackedEvent& e) { return e.eventType == c.name; });
        ASSERT_NE(it, queued->end());
        EXPECT_EQ(it->runID, run);
        EXPECT_EQ(it->runDuration, static_cast<std::uint32_t>(passed));
    }
}

// A page sets its event's numbers and durations to any double (the bridge's
// setTrackingEventNumber, setDurationForKey, a timer's end): each is stored
// and uploaded clamped to its field, NaN as 0, and a start that is no time
// leaves the event's time as it is.
TEST_F(TrackingUploadTest, ANumberAPageSetIsStoredAndUploadedClampedWhateverItsValue) {
    constexpr std::int16_t kMax16 = 32767;
    const struct {
        const char* name;
        double value;
        std::optional<std::int16_t> count, duration;  // uCount and uDur (absent when not above 0)
        std::int32_t adExit;
        std::string adTime;  // the ad's time with this value as its start ("" when no date)
    } cases[] = {
        {"1e30", 1e30, kMax16, kMax16, INT32_MAX, ""},
        {"-1e30", -1e30, std::nullopt, std::nullopt, INT32_MIN, ""},
        {"infinity", HUGE_VAL, kMax16, kMax16, INT32_MAX, "2027-01-15T08:00:00+0000"},
        {"-infinity", -HUGE_VAL, std::nullopt, std::nullopt, INT32_MIN, "2027-01-15T08:00:00+0000"},
        {"NaN", std::nan(""), std::nullopt, std::nullopt, 0, "2027-01-15T08:00:00+0000"},
        {"-5", -5, std::nullopt, std::nullopt, -5, "2000-12-31T23:59:55+0000"},
    };
    tracker().initializeWithAppID("app-1", "1.0", false);
    ASSERT_TRUE(tracker().isTracking());
    for (const auto& c : cases) {
        LuminaEvent page(std::string("page ") + c.name);
        page.setNumber(c.value, MMUserCountKey);
        page.setDuration(c.value, MMUserDurationKey);
        tracker().trackEventWithEvent(page, false);
        LuminaEvent ad(MMAdViewedKey);
        ad.setString(std::string("ad ") + c.name, MMAdIDKey);
        ad.setNumber(c.value, MMAdExitKey);
        ad.setDuration(c.value, MMAdViewDurationKey);
        ad.setNumber(c.value, MMAdStartTimeKey);
        tracker().trackEventWithEvent(ad, false);
    }
    Post(ui::kApplicationWillTerminateNotification);
    ASSERT_TRUE(WaitForUploads(1));
    const auto upload = collector()->uploads()[0];
    ASSERT_EQ(upload.error, "");
    ASSERT_TRUE(upload.broadcast && upload.broadcast->runs());
    std::vector<tracking::Event> pages;
    std::vector<tracking::LuminaAdEvent> ads;
    for (const auto& run : *upload.broadcast->runs()) {
        if (run.events()) pages.insert(pages.end(), run.events()->begin(), run.events()->end());
        if (run.luminaAdEvents()) ads.insert(ads.end(), run.luminaAdEvents()->begin(), run.luminaAdEvents()->end());
    }
    const auto optional = [](bool set, std::int16_t value) { return set ? std::optional<std::int16_t>(value) : std::nullopt; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto p = std::find_if(pages.begin(), pages.end(),
                                    [&](const tracking::Event& e) { return e.key() == std::string("page ") + c.name; });
        ASSERT_NE(p, pages.end());
        EXPECT_EQ(optional(p->uCountIsSet(), p->uCount()), c.count);
        EXPECT_EQ(optional(p->uDurIsSet(), p->uDur()), c.duration);
        const auto a = std::find_if(ads.begin(), ads.end(), [&](const tracking::LuminaAdEvent& e) {
            return e.adID() == std::string("ad ") + c.name;
        });
        ASSERT_NE(a, ads.end());
        EXPECT_EQ(a->adExit(), c.adExit);
        EXPECT_EQ(optional(a->uDurIsSet(), a->uDur()), c.duration);
        EXPECT_EQ(a->time().value_or(""), c.adTime);
    }
}

// A run whose events all came in its first second takes its duration from
// their time stamps, which an ad's page may have moved anywhere: the
// duration clamps to its 16-bit field.
TEST_F(TrackingUploadTest, ARunsDurationFromTimeStampsAPageMovedClampsToItsField) {
    tracker().initializeWithAppID("app-1", "1.0", false);
    LuminaEvent ad(MMAdViewedKey);
    ad.setString("ad-far", MMAdIDKey);
    ad.setNumber(1e30, MMAdStartTimeKey);
    tracker().trackEventWithEvent(ad, false);
    Settle();
    MMBroadcaster::sharedInstance().sendQueuedEvents(*tracker().trackedEventDB(), {});
    ASSERT_TRUE(WaitForUploads(1));
    const auto upload = collector()->uploads()[0];
    ASSERT_EQ(upload.error, "");
    ASSERT_TRUE(upload.broadcast && upload.broadcast->runs() && !upload.broadcast->runs()->empty());
    const tracking::Run& run = upload.broadcast->runs()->at(0);
    EXPECT_TRUE(run.durIsSet());
    EXPECT_EQ(run.dur(), 32767);
}

// Past a first run the store counts each event by the month of its type's
// latest time stamp, which an ad's page may have moved anywhere: a stamp
// beyond any date is taken as the furthest date, and the events after it
// are still stored.
TEST_F(TrackingUploadTest, AStampAPageMovedBeyondAnyDateIsCountedInLaterRunsWithoutFault) {
    tracker().initializeWithAppID("app-1", "1.0", false);
    ASSERT_TRUE(tracker().isTracking());
    tracker().setIsFirstRun(false);
    auto* db = tracker().trackedEventDB();
    ASSERT_TRUE(db);
    const struct {
        const char* name;
        double start;
    } cases[] = {{"far ahead", 1e30}, {"far back", -1e30}, {"ahead, within a date", 1e15}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* id : {"ad-moved", "ad-next"}) {
            LuminaEvent ad(MMAdViewedKey);
            ad.setString(std::string(id) + " " + c.name, MMAdIDKey);
            if (std::string(id) == "ad-moved") ad.setNumber(c.start, MMAdStartTimeKey);
            tracker().trackEventWithEvent(ad, false);
            testing::OnStoreClient([&] {
                db->flushQueuedEvents();
                return true;
            });
        }
    }
    const auto stored = testing::QueuedOf(*db);
    ASSERT_TRUE(stored);
    std::size_t next = 0;
    for (const auto& e : *stored) next += e.adID && e.adID->rfind("ad-next", 0) == 0;
    EXPECT_EQ(next, std::size(cases));
}

TEST_F(TrackingUploadTest, ASecondStartOnlyUpdatesTheAppAndTimersRunOnce) {
    tracker().initializeWithAppID("app-1", "1.0", false);
    const int runs = tracker().runCount();
    tracker().initializeWithAppID("app-2", "1.1", false);
    EXPECT_EQ(tracker().runCount(), runs);
    EXPECT_EQ(tracker().appID(), "app-2");
    EXPECT_EQ(tracker().appVersion(), "1.1");
    Post(ui::kApplicationDidEnterBackgroundNotification);  // observed once: one event
    std::size_t backgrounds = 0;
    const auto stored = testing::QueuedOf(*tracker().trackedEventDB());
    for (const auto& e : *stored) {
        backgrounds += e.eventType == std::optional<std::string>(ui::kApplicationDidEnterBackgroundNotification);
    }
    EXPECT_EQ(backgrounds, 1u);

    tracker().updateInternalTimerEventUpdate(5);
    tracker().startBroadcastTimer();
    tracker().startBroadcastTimer();
    EXPECT_TRUE(tracker().broadcastTimerScheduled());
    log_.clear();
    platform::Clock::advance(5);
    Settle();
    std::size_t attempts = 0;
    for (const auto& line : log_.lines()) attempts += line.find("skipping broadcast of 0 events") != std::string::npos;
    EXPECT_EQ(attempts, 1u);
    tracker().updateInternalTimerEventUpdate(0);  // changes nothing
    EXPECT_EQ(tracker().broadcastInterval(), 5.0);
}

TEST_F(TrackingUploadTest, ObservedNotificationsBecomeEvents) {
    tracker().initializeWithAppID("app-1", "1.0", false);
    int sender = 0;
    tracker().observeNotifications({"MMADAdViewedNotification", "Custom"}, &sender);
    tracker().setUserDictForEventKey({{"from", platform::Value("default")}}, "Custom");
    auto& center = platform::NotificationCenter::defaultCenter();
    // The ad's event travels in the user information; it is tracked as it is.
    center.post("MMADAdViewedNotification", &sender,
                platform::Value(platform::Dictionary{{MMAdEventKey, AdView("ad-3").notificationValue()}}));
    center.post("Custom", &sender);  // no user information: the one set for the name
    center.post("Custom", &sender,
                platform::Value(platform::Dictionary{{"n", platform::Value(2)},
                                                     {"list", platform::Value(platform::Array{platform::Value(1)})}}));
    center.post("Custom", nullptr);  // another sender: not observed
    EXPECT_TRUE(log_.contains("skipping object in dictionary that is not an NSString or an NSNumber: list"));

    const auto stored = testing::QueuedOf(*tracker().trackedEventDB());
    ASSERT_EQ(stored->size(), 4u);  // with the run's start
    EXPECT_EQ((*stored)[1].eventType, MMAdViewedKey);
    EXPECT_EQ((*stored)[1].adID, "ad-3");
    EXPECT_EQ((*stored)[1].userDuration, 4u);
    EXPECT_EQ((*stored)[2].eventType, "Custom");
    EXPECT_EQ((*stored)[2].stringValues, (std::map<std::string, std::string>{{"from", "default"}}));
    EXPECT_EQ((*stored)[3].numericValues, (std::map<std::string, double>{{"n", 2}}));
    tracker().stopObservingNotifications({}, &sender);
    center.post("Custom", &sender);
    EXPECT_EQ(testing::QueuedOf(*tracker().trackedEventDB())->size(), 4u);
}

TEST_F(TrackingUploadTest, UpdateAlertOneSecondAfterStart) {
    useInfo({{"CFBundleName", platform::Value("Tavio")}});
    struct Case {
        const char* name;
        std::optional<std::string> url;
        const char* press;
    } cases[] = {
        {"without a link", std::nullopt, "Dismiss"},
        {"cancel", "http://store/app", "Cancel"},
        {"ok opens the link", "http://store/app", "OK"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LuminaAnalyticsManager::resetShared();
        ui::Application::resetShared();
        tracker().recordVersionMessage("2.0", c.url);
        tracker().initializeWithAppID("app-1", "1.0", false);
        EXPECT_TRUE(ui::AlertView::visibleAlerts().empty());
        platform::Clock::advance(1);
        platform::RunLoop::main().runPending();
        const auto alerts = ui::AlertView::visibleAlerts();
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0]->title(), "Tavio Version Alert");
        EXPECT_EQ(alerts[0]->message(),
                  "Version 2.0 of this application is now available from the App Store. Would you like to update now?");
        EXPECT_TRUE(alerts[0]->pressButtonWithTitle(c.press));
        const bool opened = std::string(c.press) == "OK";
        EXPECT_EQ(ui::Application::sharedApplication().openedURLs(),
                  opened ? std::vector<std::string>{"http://store/app"} : std::vector<std::string>{});
        // Without a link the alert has no delegate: the message stays and shows at every start.
        EXPECT_EQ(tracker().haveUpdateVersion(), !c.url.has_value());
        platform::UserDefaults::standard().removeObjectForKey("MMVersionMsg");
        platform::UserDefaults::standard().removeObjectForKey("MMVersionMsgURL");
    }
}

TEST_F(TrackingUploadTest, AnAcknowledgementMarksOnlyWhatTheUploadCarried) {
    tracker().initializeWithAppID("app-1", "1.0", false);
    tracker().trackEvent("sent");
    const auto sent = *testing::QueuedOf(*tracker().trackedEventDB());
    ASSERT_EQ(sent.size(), 2u);  // the run's start and "sent"
    tracker().trackEvent("later");  // queued after the upload was built
    const auto later = (*testing::QueuedOf(*tracker().trackedEventDB()))[2];
    ECActionResponse record;
    record.setReceivedEvents(std::vector<std::string>{std::to_string(sent[1].eventID), std::to_string(later.eventID)});
    collector()->script({{sim::TrackingCollector::Kind::Record, record}});
    MMBroadcaster::sharedInstance().sendEvents(sent);
    ASSERT_TRUE(WaitForUploads(1));
    EXPECT_TRUE(log_.contains("ignoring the acknowledgement of 1 event(s) this upload did not carry, the first '" +
                              std::to_string(later.eventID) + "'"));
    const auto left = testing::QueuedOf(*tracker().trackedEventDB());
    ASSERT_EQ(left->size(), 1u);
    EXPECT_EQ((*left)[0].eventType, "later");
}

// What the server sends goes into the log clipped before it is formatted,
// and in one line however much it names: the largest HTML page, the longest
// message, a list of acknowledgements of events the upload never carried
// (read on the worker: reading them on the main loop is refused by kind).
TEST_F(TrackingUploadTest, AServersAnswerIsLoggedInOneShortLineWhateverItsSize) {
    tracker().initializeWithAppID("app-1", "1.0", false);
    using K = sim::TrackingCollector::Kind;
    const std::size_t room = MMBroadcaster::kMaxAnswerBytes - 4096;
    collector()->setHtmlPage("<html>" + std::string(room, 'x'));
    ECActionResponse talkative;
    talkative.setDebugMessage(std::string(room, 'd'));
    ECActionResponse strangers;
    std::vector<std::string> ids;
    for (int i = 0; i < 20000; ++i) ids.push_back(std::to_string(900000000 + i));
    ids.push_back(std::string(40000, 'z'));
    strangers.setReceivedEvents(ids);
    struct Case {
        const char* name;
        sim::TrackingCollector::Answer answer;
        const char* line;  // the one line the answer leaves
    } cases[] = {
        {"an HTML page of the largest size", {K::Html, {}}, "received an unexpected HTML response"},
        {"a debug message of the largest size", {K::Record, talkative}, "tracking server response: ddd"},
        {"twenty thousand ids the upload never carried", {K::Record, strangers},
         "ignoring the acknowledgement of 20001 event(s) this upload did not carry, the first 'zzz"},
    };
    std::size_t uploads = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        collector()->script({c.answer});
        log_.clear();
        MMBroadcaster::sharedInstance().sendEvents(*testing::QueuedOf(*tracker().trackedEventDB()));
        ASSERT_TRUE(WaitForUploads(++uploads));
        ASSERT_TRUE(RunUntil([] { return MMBroadcaster::sharedInstance().available(); }));
        std::size_t matching = 0;
        for (const auto& line : log_.lines()) {
            EXPECT_LE(line.size(), 2048u) << line.substr(0, 200);
            if (line.find(c.line) != std::string::npos) ++matching;
            EXPECT_EQ(line.find("ignoring the acknowledgement of event"), std::string::npos) << "a line per id";
        }
        EXPECT_EQ(matching, 1u);
    }
}

TEST_F(TrackingUploadTest, ARunsStartIsAcknowledgedWithItsRun) {
    tracker().initializeWithAppID("app-1", "1.0", false);
    const auto start = *testing::QueuedOf(*tracker().trackedEventDB());
    ASSERT_EQ(start.size(), 1u);
    // An earlier run of only its start, and a run whose event the server does
    // not acknowledge: the first start goes, the second stays with its event.
    LuminaTrackedEvent lone = start[0];
    lone.runID = 100;
    LuminaTrackedEvent kept = start[0];
    kept.runID = 200;
    LuminaTrackedEvent keptEvent = start[0];
    keptEvent.runID = 200;
    keptEvent.eventType = "tap";
    auto* db = tracker().trackedEventDB();
    ASSERT_TRUE(testing::OnStoreClient([&] { return db->insertTrackedEventToQueue(lone); }));
    ASSERT_TRUE(testing::OnStoreClient([&] { return db->insertTrackedEventToQueue(kept); }));
    ASSERT_TRUE(testing::OnStoreClient([&] { return db->insertTrackedEventToQueue(keptEvent); }));
    ECActionResponse record;
    record.setReceivedEvents(std::vector<std::string>{});
    collector()->script({{sim::TrackingCollector::Kind::Record, record}});
    const std::vector<LuminaTrackedEvent> upload{lone, kept, keptEvent};
    MMBroadcaster::sharedInstance().sendEvents(upload);
    ASSERT_TRUE(WaitForUploads(1));
    ASSERT_EQ(collector()->uploads()[0].broadcast->runs()->size(), 2u);
    std::vector<std::string> left;
    const auto queued = testing::QueuedOf(*db);
    for (const auto& e : *queued) left.push_back(std::to_string(e.runID) + ":" + *e.eventType);
    const std::string current = std::to_string(tracker().runID());
    EXPECT_EQ(left, (std::vector<std::string>{current + ":MMRunStartEvent", "200:MMRunStartEvent", "200:tap"}));
}

TEST_F(TrackingUploadTest, TheShippedInfoPlistSendsEventsToTheSimulatorsCollector) {
    const auto shipped = platform::PropertyList::readFile(TAVIO_SHIPPED_INFO_PLIST);
    ASSERT_TRUE(shipped && shipped->isDictionary());
    useInfo(*shipped->dictionary());
    platform::UserDefaults::standard().removeObjectForKey("LuminaTrackingServerURL");
    // The shipped address is the tracking server key's.
    const std::string address = (*shipped)["TavioLuminaTrackingServerURL"].asString();
    ASSERT_FALSE(address.empty());
    EXPECT_EQ(MMBroadcaster::broadcastURL(), address + "/event");
    // Its port belongs to the simulator the player runs against; this test's
    // simulator listens elsewhere, named by the same key in the environment.
    setEnv("TavioLuminaTrackingServerURL", server_.url(""));
    tracker().initializeWithAppID("app-1", std::nullopt, false);
    tracker().trackEvent("tap");
    Post(ui::kApplicationWillTerminateNotification);
    ASSERT_TRUE(WaitForUploads(1));
    const auto upload = collector()->uploads()[0];
    EXPECT_EQ(upload.error, "");
    EXPECT_EQ(upload.path, "/event");
    EXPECT_EQ(upload.fields.at("appv"), (*shipped)["CFBundleShortVersionString"].asString());
    EXPECT_EQ(upload.eventIDs.size(), 2u);  // "tap" and the termination
    EXPECT_EQ(Queued(), 0u);
}

TEST_F(TrackingUploadTest, UploadsFromTheStoreCarryWhatTheInMemoryFormsCarry) {
    tracker().initializeWithAppID("app-1", "1.0", false);
    auto* db = tracker().trackedEventDB();
    // Runs of several kinds: ad and other events mixed, an old run, and
    // first-generation events (run id 0) cut by launch and termination.
    auto add = [&](std::uint32_t run, const std::string& type, const std::optional<std::string>& ad = std::nullopt) {
        LuminaTrackedEvent e;
        e.runID = run;
        e.eventType = type;
        e.adID = ad;
        e.timestamp = platform::Date::fromTimeIntervalSince1970(kUploadStart + run);
        e.connStatus = "WiFiConnected";
        e.stringValues = {{"MMAdSlot", "banner"}};
        e.numericValues = {{"n", run}};
        e.breadcrumbs = {{"http://a/", 10}, {"MMEmbeddedBrowserClosed", 20}};
        ASSERT_TRUE(testing::OnStoreClient([&] { return db->insertTrackedEventToQueue(e); }));
    };
    add(0, ui::kApplicationDidFinishLaunchingNotification);
    add(0, "old");
    add(0, ui::kApplicationWillTerminateNotification);
    add(0, "older");
    add(500, MMRunStartEventKey);
    add(500, "tap");
    add(500, MMAdViewedKey, "ad-1");
    add(500, "tap2");
    add(500, MMAdViewedKey, "ad-2");
    add(600, "lone");
    struct Case {
        const char* name;
        const char* type;
        bool excludeCurrentRun;
    } cases[] = {{"base64", "v2m", false}, {"binary", "v2z", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setDefault("MMBroadcastType", c.type);
        LuminaTrackedEventDatabase::QueueFilter filter;
        if (c.excludeCurrentRun) filter.excludeRunID = tracker().runID();
        auto& broadcaster = MMBroadcaster::sharedInstance();
        const auto streamed = testing::OnStoreClient([&] { return broadcaster.URLRequestForQueuedEvents(*db, filter); });
        const auto inMemory = broadcaster.URLRequestForEvents(*testing::OnStoreClient([&] { return db->queuedEvents(filter); }));
        ASSERT_TRUE(streamed && inMemory);
        sim::TrackingUpload a, b;
        ASSERT_TRUE(sim::TrackingCollector::parseUpload(streamed->httpBody().toString(), a)) << a.error;
        ASSERT_TRUE(sim::TrackingCollector::parseUpload(inMemory->httpBody().toString(), b)) << b.error;
        EXPECT_EQ(a.broadcast->description(), b.broadcast->description());
        EXPECT_EQ(a.broadcast->runs()->size(), c.excludeCurrentRun ? 4u : 5u);
        EXPECT_EQ(a.eventIDs, b.eventIDs);

        const auto partialStreamed = testing::OnStoreClient([&] { return broadcaster.URLRequestForQueuedPartialAdEvents(*db); });
        const auto adEvents = testing::OnStoreClient([&] { return db->retrieveQueuedPartialAdEvents(true); });
        const auto otherEvents = testing::OnStoreClient([&] { return db->retrieveQueuedPartialAdEvents(false); });
        const auto partialInMemory = broadcaster.URLRequestForPartialAdEvents(*adEvents, *otherEvents);
        ASSERT_TRUE(partialStreamed && partialInMemory);
        ASSERT_TRUE(sim::TrackingCollector::parseUpload(partialStreamed->httpBody().toString(), a)) << a.error;
        ASSERT_TRUE(sim::TrackingCollector::parseUpload(partialInMemory->httpBody().toString(), b)) << b.error;
        EXPECT_EQ(a.partial->description(), b.partial->description());
        EXPECT_EQ(a.partial->luminaAdEvents()->size(), 2u);
    }
}

TEST_F(TrackingUploadTest, StartAccessorsAndIntervals) {
    const auto firstLaunch = platform::Date::fromTimeIntervalSince1970(kUploadStart - 86400);
    const auto lastTerm = platform::Date::fromTimeIntervalSince1970(kUploadStart - 3600);
    setDefault("MMFirstLaunchDate", platform::Value(firstLaunch));
    setDefault("MMLastTermDate", platform::Value(lastTerm));
    testing::OnStoreClient([] { LuminaTrackedEventDatabase().deleteAllEvents(); });  // not a first run: the store exists
    tracker().initializeWithAppID("app-1", "1.0", false);
    EXPECT_FALSE(tracker().isFirstRun());
    EXPECT_EQ(tracker().firstLaunchDate(), firstLaunch);
    EXPECT_EQ(tracker().lastTermDate(), lastTerm);
    EXPECT_EQ(tracker().connStatusRefreshInterval(), 30.0);
    EXPECT_EQ(tracker().locRefreshInterval(), 60.0);
    tracker().setLocRefreshInterval(120);
    EXPECT_EQ(tracker().locRefreshInterval(), 120.0);
    tracker().setImpresssionEventUpdate(2);
    EXPECT_EQ(tracker().impresssionEventUpdate(), 2.0);

    // The connection status follows the new interval at once.
    tracker().setConnStatusRefreshInterval(5);
    platform::net::Reachability::setOverrideFlags(0);
    platform::Clock::advance(5);
    platform::RunLoop::main().runPending();
    EXPECT_EQ(tracker().internetConnectionStatusCode(), 0);

    tracker().recordVersionMessage("2.0", std::string("http://store/app"));
    EXPECT_EQ(tracker().updateVersionString(), "2.0");
    EXPECT_EQ(tracker().updateVersionURL(), "http://store/app");
    EXPECT_EQ(tracker().updateVersionMessage(),
              "Version 2.0 of this application is now available from the App Store. Would you like to update now?");
}

// --- location ---

struct PreviousDelegate : platform::location::LocationManagerDelegate, MMLocationUpdatePolicy {
    void didUpdateToLocation(platform::location::LocationManager&, const platform::location::Location& fix,
                             const std::optional<platform::location::Location>&) override {
        fixes.push_back(fix);
    }
    void didFailWithError(platform::location::LocationManager&, const platform::Error& error) override {
        errors.push_back(error.code);
    }
    bool locationManagerShouldStopUpdatingLocation(platform::location::LocationManager&) override { return stop; }
    std::vector<platform::location::Location> fixes;
    std::vector<std::int64_t> errors;
    bool stop = true;
};

class TrackingLocationTest : public TrackingUploadTest {
protected:
    void SetUp() override {
        TrackingUploadTest::SetUp();
        platform::location::LocationManager::resetShared();
        platform::location::LocationManager::setSourceFactory(
            [this]() -> std::unique_ptr<platform::location::LocationSource> {
                return std::make_unique<platform::location::ScriptedLocationSource>(script_);
            });
    }
    void TearDown() override {
        LuminaAnalyticsManager::resetShared();
        platform::location::LocationManager::resetShared();
        TrackingUploadTest::TearDown();
    }
    static platform::location::Location At(double lat, double lon) {
        platform::location::Location l;
        l.latitude = lat;
        l.longitude = lon;
        l.horizontalAccuracy = 65;
        return l;
    }
    void Script(std::vector<platform::location::ScriptedLocationSource::Step> steps) {
        script_ = platform::location::ScriptedLocationSource(std::move(steps));
    }
    // The time passes; what its timers report reaches the main loop in a later pass.
    static void Run(double seconds) {
        platform::Clock::advance(seconds);
        for (int pass = 0; pass < 3; ++pass) platform::RunLoop::main().runPending();
    }
    std::vector<LuminaTrackedEvent> Stored() { return *testing::QueuedOf(*tracker().trackedEventDB()); }

    platform::location::ScriptedLocationSource script_;
};

TEST_F(TrackingLocationTest, EventsWaitForTheFirstFixAndCarryIt) {
    Script({{2.0, At(41.85, -87.65), {}}});
    auto manager = platform::location::LocationManager::create();
    auto previous = std::make_shared<PreviousDelegate>();
    manager->setDelegate(previous);
    tracker().initializeWithAppID("app-1", "1.0", manager, false);
    EXPECT_TRUE(tracker().locationTrackingEnabled());
    EXPECT_TRUE(script_.isStarted());
    EXPECT_EQ(script_.lastDesiredAccuracy(), platform::location::kLocationAccuracyBest);
    tracker().trackEvent("tap");
    EXPECT_EQ(tracker().eventsPendingLocation(), 2u);  // the run's start too
    EXPECT_TRUE(Stored().empty());

    Run(2);
    EXPECT_TRUE(log_.contains("got new location: <+41.85000000, -87.65000000> +/- 65.00m"));
    ASSERT_TRUE(tracker().currentLocation());
    EXPECT_EQ(tracker().currentLocation()->latitude, 41.85);
    EXPECT_EQ(tracker().eventsPendingLocation(), 0u);
    tracker().trackEvent("after");
    const auto stored = Stored();
    ASSERT_EQ(stored.size(), 3u);
    for (const auto& e : stored) {
        ASSERT_TRUE(e.location) << *e.eventType;
        EXPECT_EQ(e.location->latitude, 41.85);
    }
    // The fix was handed on, and updates stopped after it.
    ASSERT_EQ(previous->fixes.size(), 1u);
    EXPECT_FALSE(script_.isStarted());

    // The upload reports the switch, the services and the position.
    Post(ui::kApplicationWillTerminateNotification);
    ASSERT_TRUE(WaitForUploads(1));
    const auto uploads = collector()->uploads();
    const auto& data = *uploads[0].broadcast;
    EXPECT_TRUE(data.locTrOn());
    EXPECT_TRUE(data.locSrvOn());
    EXPECT_EQ(data.lat(), 41.85);
    EXPECT_EQ(data.runs()->at(0).events()->at(0).lat(), 41.85);

    // Giving the tracking up hands the manager its own delegate back.
    tracker().stopLocationTracking();
    EXPECT_FALSE(tracker().internalLocationManager());
    EXPECT_EQ(manager->delegate().lock(), previous);
}

TEST_F(TrackingLocationTest, TheWaitForAFixIsBounded) {
    Script({});  // the fix never comes
    tracker().initializeWithAppID("app-1", "1.0", true);
    ASSERT_TRUE(tracker().internalLocationManager());
    tracker().trackEvent("tap");
    Run(LuminaAnalyticsManager::kLocationWaitSeconds - 1);
    EXPECT_TRUE(Stored().empty());
    Run(1);
    EXPECT_EQ(Stored().size(), 2u);
    EXPECT_FALSE(Stored()[1].location);
    // Past the wait, events are stored at once.
    tracker().trackEvent("later");
    EXPECT_EQ(Stored().size(), 3u);

    // A trip to the background stores waiting events at once as well.
    LuminaAnalyticsManager::resetShared();
    tracker().initializeWithAppID("app-1", "1.0", true);
    tracker().trackEvent("tap");
    EXPECT_EQ(tracker().eventsPendingLocation(), 2u);
    Post(ui::kApplicationDidEnterBackgroundNotification);
    EXPECT_EQ(tracker().eventsPendingLocation(), 0u);
    EXPECT_EQ(Stored().size(), 3u + 3u);  // with the background event itself
}

TEST_F(TrackingLocationTest, DeniedAccessStopsLocationTracking) {
    Script({{1.0, std::nullopt, platform::location::DeniedError()}});
    auto manager = platform::location::LocationManager::create();
    auto previous = std::make_shared<PreviousDelegate>();
    manager->setDelegate(previous);
    tracker().initializeWithAppID("app-1", "1.0", manager, true);
    tracker().trackEvent("tap");
    Run(1);
    EXPECT_TRUE(log_.contains("LocationManager did fail with error:"));
    EXPECT_TRUE(log_.contains("location tracking disabled"));
    EXPECT_FALSE(tracker().locationTrackingEnabled());
    EXPECT_FALSE(tracker().locationServicesEnabled());
    EXPECT_EQ(previous->errors, std::vector<std::int64_t>{platform::location::kLocationErrorDenied});
    EXPECT_EQ(manager->delegate().lock(), previous);
    EXPECT_EQ(Stored().size(), 2u);  // nothing waits for a fix that cannot come
    tracker().trackEvent("after");
    EXPECT_EQ(Stored().size(), 3u);
    // The upload says location services are off.
    Post(ui::kApplicationWillTerminateNotification);
    ASSERT_TRUE(WaitForUploads(1));
    EXPECT_FALSE(collector()->uploads()[0].broadcast->locTrOn());
    EXPECT_FALSE(collector()->uploads()[0].broadcast->locSrvOn());
    // With the services refused, asking again starts nothing.
    tracker().startLocationTracking();
    EXPECT_TRUE(tracker().locationTrackingEnabled());
    ASSERT_TRUE(tracker().internalLocationManager());
    EXPECT_NE(tracker().internalLocationManager(), manager);
    EXPECT_FALSE(tracker().internalLocationManager()->isUpdating());
}

TEST_F(TrackingLocationTest, ThePreviousDelegateMayKeepUpdatesGoing) {
    Script({{1.0, At(1, 2), {}}, {2.0, At(3, 4), {}}});
    auto manager = platform::location::LocationManager::create();
    auto previous = std::make_shared<PreviousDelegate>();
    previous->stop = false;
    manager->setDelegate(previous);
    tracker().initializeWithAppID("app-1", "1.0", manager, true);
    Run(1);
    Run(1);
    EXPECT_EQ(previous->fixes.size(), 2u);
    EXPECT_EQ(tracker().currentLocation()->latitude, 3.0);
    EXPECT_TRUE(script_.isStarted());
}

// --- the requests, byte by byte ---

class UploadRequestTest : public TrackingUploadTest {
protected:
    std::vector<LuminaTrackedEvent> Events() {
        LuminaTrackedEvent e;
        e.eventID = 42;
        e.dbID = 7;
        e.runID = 1000;
        e.runDuration = 3;
        e.eventType = "tap";
        e.connStatus = "WiFiConnected";
        e.timestamp = platform::Date::fromTimeIntervalSince1970(kUploadStart);
        e.appVersion = "1.0";
        e.systemVersion = "4.2";
        return {e};
    }
    std::string Part(const std::string& name, const std::string& value) {
        return "--0xGjYbPzGyZaLwS\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    }
    std::string Head(const char* letter) {
        return Part("v", "2.4" + std::string(letter)) + Part("b", "8") + Part("tok", "FADEDACE") + Part("sys", "PhoneOS") +
               Part("sysv", "4.2") + Part("dev", tracker().md5DeviceID()) + Part("model", "Phone") +
               Part("app", "app-1") + Part("appv", "1.0");
    }
    void SetUp() override {
        TrackingUploadTest::SetUp();
        tracker().setAppID("app-1");
        tracker().setAppVersion("1.0");
    }
};

TEST_F(UploadRequestTest, Base64Form) {
    const auto request = MMBroadcaster::sharedInstance().URLRequestForEvents(Events());
    ASSERT_TRUE(request);
    EXPECT_EQ(request->httpMethod(), "POST");
    EXPECT_EQ(request->valueForHTTPHeaderField("Content-Type"), "multipart/form-data; boundary=0xGjYbPzGyZaLwS");
    const std::string body = request->httpBody().toString();
    const std::string head = Head("M") + "--0xGjYbPzGyZaLwS\r\nContent-Disposition: form-data; name=\"data\"\r\n\r\n";
    ASSERT_EQ(body.substr(0, head.size()), head);
    const std::string tail = "\r\n--0xGjYbPzGyZaLwS--\r\n";
    ASSERT_EQ(body.substr(body.size() - tail.size()), tail);
    sim::TrackingUpload upload;
    ASSERT_TRUE(sim::TrackingCollector::parseUpload(body, upload)) << upload.error;
    const std::string rev = "rev:\"" + LuminaAnalyticsManager::deviceHardware() + "\")";
    EXPECT_EQ(upload.broadcast->description(),
              "BroadcastData(time:\"2027-01-15T08:00:00+0000\",locTrOn:0,locSrvOn:1,lat:0.000000,lon:0.000000,"
              "alt:0.000000,horizontalAccuracy:0.000000,verticalAccuracy:0.000000,runs:(\n"
              "    Run(id:\"1000\",appVersion:\"1.0\",interval:0,start:\"2027-01-15T08:00:00+0000\",dur:3,abEnd:1,"
              "first:0,firstHr:0,firstDay:0,firstMon:0,countHr:1,countDay:1,countMon:1,adEvents:(null),events:(\n"
              "    Event(eventID:\"42\",key:\"tap\",time:\"2027-01-15T08:00:00+0000\",conn:3,countHr:0,countDay:0,"
              "countMon:0,lat:0.000000,lon:0.000000,alt:0.000000,uCount:0,uDur:0,uDict:(null),"
              "horizontalAccuracy:0.000000,verticalAccuracy:0.000000,stringValues:(null),numericValues:(null),"
              "durationValues:(null),direction:0.000000,directionAccuracy:0.000000)\n"
              "),systemVersion:\"4.2\"," + rev + "\n)," + rev);
}

TEST_F(UploadRequestTest, BinaryForm) {
    setDefault("MMBroadcastType", "v2z");
    const auto request = MMBroadcaster::sharedInstance().URLRequestForEvents(Events());
    ASSERT_TRUE(request);
    const std::string body = request->httpBody().toString();
    const std::string head = Head("Z") +
                             "--0xGjYbPzGyZaLwS\r\nContent-Disposition: form-data; name=\"data\"\r\n\r\n"
                             "Content-Type: application/octet-stream\r\n\r\n";
    ASSERT_EQ(body.substr(0, head.size()), head);
    // The separator line inside the closing format, then the closing line.
    const std::string tail = "\r\n----0xGjYbPzGyZaLwS\r\n--\r\n--0xGjYbPzGyZaLwS--\r\n";
    ASSERT_EQ(body.substr(body.size() - tail.size()), tail);
    const std::string compressed = body.substr(head.size(), body.size() - head.size() - tail.size());
    sim::TrackingUpload upload;
    ASSERT_TRUE(sim::TrackingCollector::parseUpload(body, upload)) << upload.error;
    EXPECT_EQ(upload.layout, "v2z");
    EXPECT_EQ(upload.eventIDs, std::vector<std::string>{"42"});
    EXPECT_EQ(compressed.substr(0, 1), "\x78");  // a zlib stream

    // Partial ad-event form: "pae" after the token, the letter D with broadcast debugging.
    setDefault("MMBroadcastDebugLevel", kMMInternalDebugCode);
    const auto partial = MMBroadcaster::sharedInstance().URLRequestForPartialAdEvents({}, Events());
    ASSERT_TRUE(partial);
    const std::string partialHead = Part("v", "2.4D") + Part("b", "8") + Part("tok", "FADEDACE") + Part("pae", "true");
    EXPECT_EQ(partial->httpBody().toString().substr(0, partialHead.size()), partialHead);
    ASSERT_TRUE(sim::TrackingCollector::parseUpload(partial->httpBody().toString(), upload));
    EXPECT_EQ(upload.partial->tok(), "pae=true");
}

TEST_F(UploadRequestTest, FirstGenerationForm) {
    setDefault("MMBroadcastType", "v1");
    const auto request = MMBroadcaster::sharedInstance().URLRequestForEvents(Events());
    ASSERT_TRUE(request);
    const std::string expected =
        Part("vers", "1.0") + Part("clientToken", "FADEDACE") + Part("appID", "app-1") + Part("appVersion", "1.0") +
        Part("deviceID", tracker().md5DeviceID()) + Part("deviceModel", "Phone") + Part("deviceSystemName", "PhoneOS") +
        Part("deviceSystemVersion", "4.2") + Part("runCount", "0") +
        Part("eventsData",
             "(\n"
             "    {\n"
             "        appVersion = 1.0;\n"
             "        connectionStatus = WiFiConnected;\n"
             "        eventID = 7;\n"  // the row id, under the event id's name
             "        eventKey = tap;\n"
             "        eventTime = \"2027-01-15 08:00:00 +0000\";\n"
             "        systemVersion = 4.2;\n"
             "    }\n"
             ")") +
        "--0xGjYbPzGyZaLwS--\r\n";
    EXPECT_EQ(request->httpBody().toString(), expected);
    sim::TrackingUpload upload;
    ASSERT_TRUE(sim::TrackingCollector::parseUpload(expected, upload)) << upload.error;
    EXPECT_EQ(upload.layout, "v1");
    EXPECT_EQ(upload.eventsData[0]["eventKey"].asString(), "tap");
    EXPECT_EQ(upload.eventsData[0]["connectionStatus"].asString(), "WiFiConnected");
    // No partial form in the first generation.
    EXPECT_FALSE(MMBroadcaster::sharedInstance().URLRequestForPartialAdEvents({}, Events()));
}

TEST_F(UploadRequestTest, ServerAddressChoice) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, platform::Value>> settings;
        std::string expected;
    } cases[] = {
        {"nothing set", {}, MMBroadcaster::productionURL()},
        {"stored answer", {{"MMTrackingServerURL", platform::Value("http://moved/event")}}, "http://moved/event"},
        {"test switch off beats the stored answer",
         {{"MMTrackingServerURL", platform::Value("http://moved/event")}, {"LuminaUseTestServers", platform::Value(false)}},
         MMBroadcaster::productionURL()},
        {"staging", {{"LuminaUseStagingServers", platform::Value(true)}}, MMBroadcaster::stagingURL()},
        {"old test switch", {{"MMUseTestServers", platform::Value(true)}}, MMBroadcaster::testURL()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& defaults = platform::UserDefaults::standard();
        for (const char* key : {"LuminaTrackingServerURL", "MMTrackingServerURL", "LuminaUseTestServers",
                                "LuminaUseStagingServers", "MMUseTestServers"}) {
            defaults.removeObjectForKey(key);
        }
        for (const auto& [key, value] : c.settings) defaults.setObject(key, value);
        EXPECT_EQ(MMBroadcaster::broadcastURL(), c.expected);
    }
    EXPECT_TRUE(platform::Value(MMBroadcaster::stagingURL()).asString().ends_with("/24event"));
}

}  // namespace
}  // namespace tracking
