// The engine's start and stop with its workers busy (a creative download
// stalled at the simulator), the application's notices, banner rotation
// under manual time and the banner view drawn into an image.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "ads/vireo/BannerView.h"
#include "ads/vireo/tests/VireoTestSupport.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/testing/Pump.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Image.h"
#include "platform/ui/Window.h"
#include "sim/Misbehaviour.h"
#include "sim/Response.h"
#include "sim/Server.h"
#include "sim/VireoService.h"

namespace vireotest {
namespace {

using platform::Value;
using vireo::PropertyHandler;

// Counts the engine's callbacks.
struct Recorder : vireo::AnalyticsNVIRAdsDelegate {
    std::vector<std::string> calls;
    void noPreApp() override { calls.push_back("noPreApp"); }
    void noInApp() override { calls.push_back("noInApp"); }
    void playedPreApp() override { calls.push_back("playedPreApp"); }
    void playedInApp() override { calls.push_back("playedInApp"); }
    void bannerTapEnded() override { calls.push_back("bannerTapEnded"); }
    void bannerTapStarted() override { calls.push_back("bannerTapStarted"); }
    void noBanner() override { calls.push_back("noBanner"); }
    void displayedBanner() override { calls.push_back("displayedBanner"); }
    void noVIRAd() override { calls.push_back("noVIRAd"); }
    void playedVIRAd() override { calls.push_back("playedVIRAd"); }
    int count(const std::string& name) const { return static_cast<int>(std::count(calls.begin(), calls.end(), name)); }
};

// A banner image: a red square.
platform::Data RedPNG(int width, int height) {
    namespace ui = platform::ui;
    ui::GraphicsContext::beginImageContext({double(width), double(height)}, true);
    ui::GraphicsContext::current()->setFillColor(ui::Color::colorWithRed(1, 0, 0, 1));
    ui::GraphicsContext::current()->fillRect(ui::Rect{0, 0, double(width), double(height)});
    auto image = ui::GraphicsContext::imageFromCurrentImageContext();
    ui::GraphicsContext::endImageContext();
    return *image->pngRepresentation();
}

class LifeCycleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(server.installService("vireo"));
        setenv("TavioVireoAdServerURL", server.baseURL().c_str(), 1);
        platform::Clock::useManualTime(kStart);
        vireo::vir_Reachability::resetShared();
        platform::net::Reachability::setOverrideFlags(platform::net::kReachabilityReachable);
        (void)platform::FileManager::defaultManager().removeItem(
            platform::Paths::join(platform::Paths::caches(), vireo::kVireoStoreFileName));
    }
    void TearDown() override {
        if (engine) engine->uninit(true);
        engine.reset();
        platform::net::Reachability::clearOverrides();
        vireo::vir_Reachability::resetShared();
        platform::Clock::useRealTime();
        unsetenv("TavioVireoAdServerURL");
    }
    std::shared_ptr<vireo::AnalyticsNVIRAds> start(const std::string& key, bool banners = false) {
        auto made = vireo::AnalyticsNVIRAds::create({0, 0, 320, 48});
        made->setDelegate(recorder);
        made->initializeWithAppKey(key, banners, false);
        EXPECT_TRUE(WaitForStore(*made));
        return made;
    }
    // The default playlist with one creative whose download never ends:
    // held, or, trickled, long enough to last a byte a second for an hour.
    void stallOneCreative() {
        auto playlist = sim::VireoService::DefaultPlaylist(server.baseURL());
        platform::Array ads = *playlist["ads"].array();
        ads.insert(ads.begin(), Value::dict({{"at", "preapp"}, {"ci", 90}, {"ai", 90},
                                             {"fu", server.url("/adserver/vireo/creative/slow.jpg")}}));
        playlist.set("ads", std::move(ads));
        sim::VireoService::SetPlaylist(server, std::move(playlist));
        server.respond("GET", "/adserver/vireo/creative/slow.jpg",
                       sim::Response::text(std::string(3600, 'x')).stalled());
    }
    sim::Server server;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<vireo::AnalyticsNVIRAds> engine;
};

TEST_F(LifeCycleTest, StopCancelsAndJoinsBusyWorkersAndTheEngineStartsAgain) {
    stallOneCreative();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        server.clearRequests();
        engine = start("app");
        // The fetch thread has asked for the playlist and the caching thread
        // hangs in the stalled download.
        ASSERT_TRUE(server.waitForRequest("/adserver/vireo/creative/slow.jpg", 30));
        EXPECT_TRUE(engine->cachingThreadRunning());
        EXPECT_GE(engine->workerCount(), 1u);
        // No clock advance: the stop must not wait for platform time to pass.
        engine->uninit(true);
        EXPECT_EQ(engine->workerCount(), 0u) << "every worker joined";
        EXPECT_FALSE(engine->cachingThreadRunning());
        EXPECT_TRUE(PropertyHandler::returnPropList().dictionary()->empty()) << "the store is emptied";
        EXPECT_FALSE(engine->startWorker("late", [] {})) << "nothing starts on a stopped engine";
        EXPECT_FALSE(engine->bannerTimer()) << "the banner tick is gone";
        engine->uninit(true);  // a second stop is harmless
        engine.reset();
    }
}

// Every worker that waits on the network, against a server that stalls or
// trickles, with its engine stopped meanwhile, let go meanwhile, or stopped
// and started again at once: the main thread never waits for the transfer
// (a join of a network worker there fails the test by itself, and the stop
// returns within a fraction of the stall), nothing reaches the delegate or
// the store once the engine is stopped or gone, and a restart works.
TEST_F(LifeCycleTest, EveryNetworkWorkerIsLetGoByEveryEndOfItsEngine) {
    struct Worker {
        const char* name;
        const char* key;    // the engine's key
        const char* route;  // what it waits on
        bool creative;      // the caching thread's download (else the playlist's route)
        bool byNotice;      // started by the application going to the background
    };
    const Worker workers[] = {
        {"vireo-fetch", "app", "/adserver/iphone.php", false, false},
        {"vireo-cache", "app", "/adserver/vireo/creative/slow.jpg", true, false},
        {"vireo-report", "dummyInit", "/adserver/iphone.php", false, true},
    };
    struct Mode {
        const char* name;
        sim::Misbehaviour how;
    };
    const Mode modes[] = {{"stall after the head", sim::Misbehaviour::stallAfterHead()},
                          {"trickle", sim::Misbehaviour::trickle(1.0)}};
    enum class End { Stop, LetGo, StopAndStart };
    const std::pair<End, const char*> ends[] = {
        {End::Stop, "stopped"}, {End::LetGo, "let go"}, {End::StopAndStart, "stopped and started again"}};
    auto* application = &platform::ui::Application::sharedApplication();
    for (const Worker& w : workers) {
        for (const Mode& m : modes) {
            for (const auto& [end, endName] : ends) {
                SCOPED_TRACE(std::string(w.name) + ", " + m.name + ", " + endName);
                server.clearRequests();
                sim::VireoService::SetPlaylist(server, sim::VireoService::DefaultPlaylist(server.baseURL()));
                server.setMisbehaviour("/adserver/iphone.php", {});
                if (w.creative) stallOneCreative();
                server.setMisbehaviour(w.route, m.how);
                engine = start(w.key);
                if (w.byNotice)
                    platform::NotificationCenter::defaultCenter().post(
                        platform::ui::kApplicationWillResignActiveNotification, application);
                // Pumped: a caching pass that an earlier test's let-go thread
                // hands over comes to this engine on the main loop.
                ASSERT_TRUE(platform::testing::PumpUntil([&] { return !server.requestsTo(w.route).empty(); }, 30));
                ASSERT_GE(engine->workerCount(), 1u);
                recorder->calls.clear();

                std::weak_ptr<vireo::AnalyticsNVIRAds> gone = engine;
                // The transfer stays stalled until it is released below: a
                // stop that waited for it would never come back, and joining
                // the worker on the main thread fails the test by kind.
                if (end == End::LetGo) {
                    engine.reset();
                } else {
                    engine->uninit(true);
                    EXPECT_EQ(engine->workerCount(), 0u);
                    EXPECT_FALSE(engine->cachingThreadRunning());
                }
                if (end == End::StopAndStart) engine->initializeWithAppKey(w.key, false, false);

                // The transfer ends; what its worker finishes reaches nothing.
                server.setMisbehaviour(w.route, {});
                server.releaseStalls();
                if (end == End::LetGo) {
                    EXPECT_TRUE(platform::testing::PumpUntil([&] { return gone.expired(); }, 30));
                } else if (end == End::Stop) {
                    for (int i = 0; i < 30; ++i) {
                        platform::RunLoop::main().runPending();
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    }
                    EXPECT_TRUE(PropertyHandler::returnPropList().dictionary()->empty()) << "the store stays given back";
                }
                if (end != End::StopAndStart) {
                    EXPECT_TRUE(recorder->calls.empty());
                    continue;
                }
                // The new run works: it is the engine's own, not the let-go worker's.
                EXPECT_TRUE(WaitForStore(*engine));
                if (w.byNotice) {
                    server.clearRequests();
                    platform::NotificationCenter::defaultCenter().post(
                        platform::ui::kApplicationWillResignActiveNotification, application);
                    EXPECT_TRUE(server.waitForRequest("/adserver/iphone.php", 30)) << "the new run reports";
                } else {
                    EXPECT_TRUE(platform::testing::PumpUntil([&] { return engine->loaded(); }, 30))
                        << "the new run's playlist comes";
                }
                engine->uninit(true);
                engine.reset();
            }
        }
    }
}

// Each kind of worker is held as it begins, before it reads anything of
// its engine; meanwhile the main loop changes the engine's fields, stops
// it, stops it and starts it again, or lets it go; then the worker goes on.
// What it reads is its own run's, as its start took it: its request
// carries none of the fields changed meanwhile, and a stopped run's worker
// reads nothing of the next run (under ASan: nothing it reads is let go or
// replaced under it), sends nothing and writes nothing into the store.
TEST_F(LifeCycleTest, AWorkerReadsOnlyItsOwnRunWhateverTheMainLoopDoesMeanwhile) {
    struct Kind {
        const char* worker;
        const char* key;
        const char* route;  // where its request goes
        std::function<void(vireo::AnalyticsNVIRAds&)> begin;
    };
    auto* application = &platform::ui::Application::sharedApplication();
    const auto queryAddress = server.url("/adserver/vireo/query?m=%measure%&v=%value%&di=%di%");
    const std::vector<Kind> kinds = {
        {"vireo-fetch", "app", "/adserver/iphone.php", [](vireo::AnalyticsNVIRAds&) {}},
        {"vireo-cache", "app", "fresh", [](vireo::AnalyticsNVIRAds&) {}},
        {"vireo-report", "dummyInit", "/adserver/iphone.php",
         [application](vireo::AnalyticsNVIRAds&) {
             platform::NotificationCenter::defaultCenter().post(platform::ui::kApplicationWillResignActiveNotification,
                                                                application);
         }},
        {"vireo-query-upload", "dummyInit", "/adserver/vireo/query",
         [queryAddress](vireo::AnalyticsNVIRAds& engine) {
             engine.uploadAnswersLater({Value::dict({{"var", "city"},
                                                     {"value", "Oslo"},
                                                     {"qtime", platform::Date::now()},
                                                     {"url", queryAddress}})});
         }},
    };
    enum class Meanwhile { ChangeFields, Stop, StopAndStart, LetGo };
    const std::pair<Meanwhile, const char*> meanwhiles[] = {{Meanwhile::ChangeFields, "its engine's fields change"},
                                                            {Meanwhile::Stop, "its engine stops"},
                                                            {Meanwhile::StopAndStart, "its engine stops and starts again"},
                                                            {Meanwhile::LetGo, "its engine is let go"}};
    struct Hold {
        std::mutex mutex;
        std::condition_variable changed;
        std::string worker;
        bool held = false, go = false;
    };
    int round = 0;
    for (Kind kind : kinds) {
        for (const auto& [meanwhile, meanwhileName] : meanwhiles) {
            SCOPED_TRACE(std::string(kind.worker) + ", " + meanwhileName);
            // A creative no earlier case has cached, which the caching thread downloads.
            const std::string fresh = "/adserver/vireo/creative/fresh" + std::to_string(++round) + ".jpg";
            server.respond("GET", fresh, sim::Response::text("not a picture"));
            auto playlist = sim::VireoService::DefaultPlaylist(server.baseURL());
            platform::Array ads = *playlist["ads"].array();
            ads.push_back(Value::dict({{"at", "preapp"}, {"ci", 91}, {"ai", 91}, {"fu", server.url(fresh)}}));
            playlist.set("ads", std::move(ads));
            sim::VireoService::SetPlaylist(server, std::move(playlist));
            if (std::string_view(kind.worker) == "vireo-cache") kind.route = fresh.c_str();
            auto hold = std::make_shared<Hold>();
            hold->worker = kind.worker;
            vireo::AnalyticsNVIRAds::setWorkerGateForTesting([hold](const std::string& worker) {
                std::unique_lock lock(hold->mutex);
                if (worker != hold->worker || hold->held) return;  // the first of its kind only
                hold->held = true;
                hold->changed.notify_all();
                // Opened below; the minutes are a hang guard only.
                (void)hold->changed.wait_for(lock, std::chrono::seconds(120), [&] { return hold->go; });
            });
            engine = start(kind.key);
            engine->di = "device-1";
            server.clearRequests();
            kind.begin(*engine);
            ASSERT_TRUE(platform::testing::PumpUntil(
                [&] {
                    std::lock_guard lock(hold->mutex);
                    return hold->held;
                },
                30))
                << "the worker never began";

            std::weak_ptr<vireo::AnalyticsNVIRAds> gone = engine;
            switch (meanwhile) {
                case Meanwhile::ChangeFields:
                    engine->di = "changed-device";
                    engine->appKey = "changed-key";
                    engine->dt = "changed-model";
                    break;
                case Meanwhile::Stop:
                    engine->uninit(true);
                    break;
                case Meanwhile::StopAndStart:
                    engine->uninit(true);
                    engine->initializeWithAppKey("second-key", false, false);
                    engine->di = "changed-device";
                    break;
                case Meanwhile::LetGo:
                    engine.reset();
                    break;
            }
            const std::size_t before = server.requestsTo(kind.route).size();
            {
                std::lock_guard lock(hold->mutex);
                hold->go = true;
            }
            hold->changed.notify_all();

            if (meanwhile == Meanwhile::ChangeFields) {
                ASSERT_TRUE(platform::testing::PumpUntil([&] { return server.requestsTo(kind.route).size() > before; }, 30))
                    << "the worker's request never came";
                for (const auto& request : server.requestsTo(kind.route))
                    EXPECT_EQ(request.target.find("changed"), std::string::npos) << request.target;
            } else {
                // What the worker does after its gate it does at once: a
                // request or a write would show within these turns.
                for (int i = 0; i < 40; ++i) {
                    platform::RunLoop::main().runPending();
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                const auto requests = server.requestsTo(kind.route);
                if (meanwhile != Meanwhile::StopAndStart) {
                    EXPECT_EQ(requests.size(), before) << "the stopped engine's worker sent a request";
                } else if (std::string_view(kind.route) == "/adserver/iphone.php") {
                    // The new run asks for its own playlist, under its own key.
                    for (std::size_t i = before; i < requests.size(); ++i)
                        EXPECT_NE(requests[i].target.find("ak=second-key"), std::string::npos) << requests[i].target;
                }
            }
            if (meanwhile == Meanwhile::Stop)
                EXPECT_TRUE(PropertyHandler::returnPropList().dictionary()->empty()) << "the store stays given back";
            if (meanwhile == Meanwhile::LetGo)
                EXPECT_TRUE(platform::testing::PumpUntil([&] { return gone.expired(); }, 30)) << "the engine goes";
            if (meanwhile == Meanwhile::StopAndStart) {
                EXPECT_TRUE(WaitForStore(*engine)) << "the new run is the engine's own";
                EXPECT_EQ(engine->runFacts()->appKey, "second-key");
            }
            vireo::AnalyticsNVIRAds::setWorkerGateForTesting({});
            if (engine) engine->uninit(true);
            engine.reset();
            // Whatever the let-go workers still post has its turns before the next case.
            for (int i = 0; i < 20; ++i) {
                platform::RunLoop::main().runPending();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    }
}

// A playlist answer being taken in when its engine stops (held once it is
// parsed, the stop made meanwhile) writes nothing into the store the stop
// gave back: not its settings, not its queries, not its playlist.
TEST_F(LifeCycleTest, AnAnswerTakenInWhileItsEngineStopsWritesNothing) {
    auto playlist = sim::VireoService::DefaultPlaylist(server.baseURL());
    playlist.set("queries", Value::array({Value::dict({{"var", "age"}, {"type", "date"}, {"q", "Born?"}})}));
    sim::VireoService::SetPlaylist(server, std::move(playlist));
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false, go = false, passed = false;
    vireo::AnalyticsNVIRAds::setAnswerGateForTesting([&] {
        std::unique_lock lock(mutex);
        held = true;
        changed.notify_all();
        // Opened by the test below; the minutes are a hang guard only.
        (void)changed.wait_for(lock, std::chrono::seconds(120), [&] { return go; });
        passed = true;
        changed.notify_all();
    });
    engine = start("app");
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return held; })) << "no answer came";
    }
    engine->uninit(true);
    EXPECT_TRUE(PropertyHandler::returnPropList().dictionary()->empty()) << "the stop gave the store back";
    {
        std::lock_guard lock(mutex);
        go = true;
    }
    changed.notify_all();
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(120), [&] { return passed; }))
            << "the worker never passed the gate";
    }
    // What the worker does after the gate, it does at once: a write would
    // show within these turns.
    for (int i = 0; i < 40; ++i) {
        platform::RunLoop::main().runPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(PropertyHandler::returnPropList().dictionary()->empty())
        << "the stopped engine's worker wrote into the store it gave back";
    vireo::AnalyticsNVIRAds::setAnswerGateForTesting({});
}

TEST_F(LifeCycleTest, DummyKeyNeverContactsTheServer) {
    engine = start("dummyInit");
    EXPECT_EQ(engine->workerCount(), 0u);
    EXPECT_EQ(engine->getPubMessage(), "Loading App");
    EXPECT_EQ(engine->pzSecret().size(), 32u);
    engine->uninit(false);
    EXPECT_EQ(server.requestsTo("/adserver/iphone.php").size(), 0u);
}

TEST_F(LifeCycleTest, ApplicationNotices) {
    engine = start("dummyInit");
    auto* application = &platform::ui::Application::sharedApplication();
    auto& center = platform::NotificationCenter::defaultCenter();

    // Back within forcePreAppAfter (300 s): no new fetch, noPreApp.
    center.post(platform::ui::kApplicationWillResignActiveNotification, application);
    ASSERT_TRUE(server.waitForRequest("/adserver/iphone.php", 30)) << "the report is sent";
    server.clearRequests();
    platform::Clock::advance(100);
    center.post(platform::ui::kApplicationWillEnterForegroundNotification, application);
    EXPECT_EQ(recorder->count("noPreApp"), 1);

    // Away longer: a new playlist is fetched, no callback.
    center.post(platform::ui::kApplicationWillResignActiveNotification, application);
    platform::Clock::advance(301);
    center.post(platform::ui::kApplicationWillEnterForegroundNotification, application);
    EXPECT_EQ(recorder->count("noPreApp"), 1);
    EXPECT_TRUE(server.waitForRequest("/adserver/iphone.php", 30)) << "a new playlist is asked for";

    // Terminating stops the engine.
    center.post(platform::ui::kApplicationWillTerminateNotification, application);
    EXPECT_TRUE(engine->isExiting());
    EXPECT_EQ(engine->workerCount(), 0u);
}

// Every interval the engine measures is the time that passed, whatever the
// wall clock is set to meanwhile (by the user or the network): the seconds
// an ad was viewed, clicked or skipped (its display record and its
// tracker's duration), the time away in the background (a new playlist past
// forcePreAppAfter, 300 s, else noPreApp), and the playlist fetch against
// the pre-app's timeout (5 s). Set back 11 s, an ad's end measured on the
// wall clock came to -1, "not recorded": the ad stayed unended and the
// application's end ended it again.
TEST_F(LifeCycleTest, EveryIntervalIsTheTimeThatPassedWhateverTheWallClockIsSetTo) {
    using platform::Clock;
    auto* application = &platform::ui::Application::sharedApplication();
    auto& center = platform::NotificationCenter::defaultCenter();
    auto count = [&](const char* call) { return std::to_string(recorder->count(call)); };
    // An ad up 10 s, the clock set by `step` meanwhile, then `event`; then
    // the application ends. Its display record's `field` and the duration
    // its tracker for `measure` carried.
    auto display = [&](const char* event, const char* field, const char* measure) {
        return [=, this](double step) {
            engine = start("dummyInit");
            Value ad = Value::dict({{"at", "preapp"}, {"ci", 4}, {"ai", 40}});
            for (const auto& [key, m] : std::vector<std::pair<const char*, const char*>>{
                     {"tae", "ae"}, {"tsk", "sk"}, {"tcl", "cl"}})
                ad.set(key, Value::array({server.url("/adserver/vireo/track?m=" + std::string(m) + "&du=[vir_du]")}));
            const auto& metrics = engine->adMetrics();
            metrics->recordDateAndTime("ast", ad);
            Clock::advance(10);
            Clock::stepWallClock(step);
            metrics->recordDateAndTime(event, ad);
            metrics->recordDateAndTime("apet", ad);  // an ad ended already stays as it ended
            const auto displays = metrics->returnDisplayArray();
            if (!displays || displays->size() != 1) return std::string("no display record");
            const auto& d = displays->front();
            const int value = std::string(field) == "vi" ? d.vi : std::string(field) == "sk" ? d.sk : d.cl;
            const auto sent = PumpForRequest(server, 
                [&](const sim::Request& r) { return r.query.starts_with("m=" + std::string(measure) + "&"); }, 30);
            return std::string(field) + "=" + std::to_string(value) +
                   " du=" + (sent ? sent->query.substr(sent->query.find("du=") + 3) : "none");
        };
    };
    // Away `seconds`, the clock set by `step` meanwhile.
    auto away = [&](double seconds) {
        return [=, this, &center](double step) {
            engine = start("dummyInit");
            center.post(platform::ui::kApplicationWillResignActiveNotification, application);
            EXPECT_TRUE(server.waitForRequest("/adserver/iphone.php", 30)) << "the report is sent";
            EXPECT_TRUE(platform::testing::PumpUntil([&] { return engine->workerCount() == 0; }));
            server.clearRequests();
            Clock::advance(seconds);
            Clock::stepWallClock(step);
            center.post(platform::ui::kApplicationWillEnterForegroundNotification, application);
            EXPECT_TRUE(platform::testing::PumpUntil([&] { return engine->workerCount() == 0; }));
            return "noPreApp=" + count("noPreApp") +
                   " fetched=" + std::to_string(server.requestsTo("/adserver/iphone.php").size());
        };
    };
    // A pre-app start whose playlist (no ads) takes `seconds` to come, the
    // clock set by `step` meanwhile: is the pre-app still asked for?
    auto preApp = [&](double seconds) {
        return [=, this](double step) {
            sim::VireoService::SetPlaylist(server, Value::dict({{"valid", 1}, {"ads", Value::array({})}}));
            vireo::AnalyticsNVIRAds::setAnswerGateForTesting([=] {
                Clock::advance(seconds);
                Clock::stepWallClock(step);
            });
            engine = vireo::AnalyticsNVIRAds::create({0, 0, 320, 48});
            engine->setDelegate(recorder);
            engine->initializeWithAppKey("app", false, true);
            EXPECT_TRUE(WaitForStore(*engine));
            EXPECT_TRUE(platform::testing::PumpUntil([&] { return engine->loaded() && engine->workerCount() == 0; }));
            vireo::AnalyticsNVIRAds::setAnswerGateForTesting({});
            // What the fetch posted runs before this.
            bool turned = false;
            platform::RunLoop::main().post([&] { turned = true; });
            EXPECT_TRUE(platform::testing::PumpUntil([&] { return turned; }));
            return "noPreApp=" + count("noPreApp");
        };
    };
    struct Interval {
        const char* name;
        std::function<std::string(double step)> measure;
        std::string expected;
    };
    const Interval intervals[] = {
        {"seconds viewed, to its end", display("aet", "vi", "ae"), "vi=10 du=10"},
        {"seconds viewed, to the application's end", display("apet", "vi", "ae"), "vi=10 du=10"},
        {"seconds to a skip", display("askt", "sk", "sk"), "sk=10 du=10"},
        {"seconds to a click", display("act", "cl", "cl"), "cl=10 du=10"},
        {"away for less than forcePreAppAfter", away(100), "noPreApp=1 fetched=0"},
        {"away for longer", away(400), "noPreApp=0 fetched=1"},
        {"a playlist within the pre-app's timeout", preApp(2), "noPreApp=1"},
        {"a playlist past it", preApp(10), "noPreApp=0"},
    };
    const std::pair<double, const char*> steps[] = {
        {0, "not set"}, {3600, "set an hour on"}, {-3600, "set an hour back"}, {-11, "set 11 s back"}};
    for (const auto& interval : intervals) {
        for (const auto& [step, stepName] : steps) {
            SCOPED_TRACE(std::string(interval.name) + ", the clock " + stepName);
            server.clearRequests();
            recorder->calls.clear();
            EXPECT_EQ(interval.measure(step), interval.expected);
            engine->uninit(true);
            engine.reset();
            PropertyHandler::waitForWrites();
            (void)platform::FileManager::defaultManager().removeItem(
                platform::Paths::join(platform::Paths::caches(), vireo::kVireoStoreFileName));
            Clock::stepWallClock(-step);
        }
    }
}

// Coming back while a full-screen ad is on screen: its backdrop answers
// touches again, and nothing else happens.
TEST_F(LifeCycleTest, ComingBackDuringAnAdMakesItsBackdropTappableAgain) {
    engine = start("dummyInit");
    auto app = std::make_shared<platform::ui::Window>(platform::ui::Rect{0, 0, 320, 480});
    app->makeKeyAndVisible();
    engine->initUI();
    ASSERT_TRUE(engine->blackBack());
    engine->blackBack()->setUserInteractionEnabled(false);
    PropertyHandler::setPropsObject(Value(1), "kTempLinearAds");
    auto* application = &platform::ui::Application::sharedApplication();
    auto& center = platform::NotificationCenter::defaultCenter();
    center.post(platform::ui::kApplicationWillResignActiveNotification, application);
    platform::Clock::advance(400);
    center.post(platform::ui::kApplicationWillEnterForegroundNotification, application);
    EXPECT_TRUE(engine->blackBack()->isUserInteractionEnabled());
    EXPECT_TRUE(recorder->calls.empty()) << "no noPreApp while the ad is up";
    engine->uninit(true);
    app->setHidden(true);
}

// A stop that asks for the final report does not wait for it on the main
// thread: the report goes out from a worker of its own, with the display
// records of the run, even when the server never answers.
TEST_F(LifeCycleTest, TheFinalReportOfAStopGoesOutOffTheMainThread) {
    server.respond("GET", "/adserver/iphone.php", sim::Response::text("x").stalled());
    engine = start("dummyInit");
    engine->appKey = "key";
    engine->adMetrics()->recordDateAndTime("ast", Value::dict({{"at", "banner"}, {"ci", 5}, {"ai", 50}}));
    // Should the stop wait for the answer (a load or a join on the main
    // thread, which says so first), the watch lets the answer go, and every
    // later one: the wait is reported before its request reaches the server.
    HeldPeerWatch watch([&] {
        server.respond("GET", "/adserver/iphone.php", sim::Response::text("x"));
        server.releaseStalls();
    });
    watch.guard([&] { engine->uninit(false); });
    EXPECT_FALSE(watch.held()) << "the stop waited for the server: " << watch.what();
    ASSERT_TRUE(PumpForRequest(server, "/adserver/iphone.php", 30)) << "the report is sent";
    const auto asked = server.requestsTo("/adserver/iphone.php");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NE(asked[0].target.find("rf=0"), std::string::npos) << asked[0].target;
    EXPECT_NE(asked[0].target.find("ci[]=5"), std::string::npos) << asked[0].target;
    server.releaseStalls();
}

TEST_F(LifeCycleTest, BeforeFourPointZeroOnlyTheTerminateNoticeIsHeard) {
    auto& device = platform::ui::Device::currentDevice();
    const std::string version = device.systemVersion();
    device.setSystemVersion("3.1.3");
    engine = start("dummyInit");
    device.setSystemVersion(version);
    EXPECT_FLOAT_EQ(engine->dos, 3.1f);
    auto* application = &platform::ui::Application::sharedApplication();
    auto& center = platform::NotificationCenter::defaultCenter();
    center.post(platform::ui::kApplicationWillResignActiveNotification, application);
    center.post(platform::ui::kApplicationWillEnterForegroundNotification, application);
    EXPECT_EQ(engine->workerCount(), 0u) << "no report on resign";
    EXPECT_TRUE(recorder->calls.empty()) << "no noPreApp on return";
    center.post(platform::ui::kApplicationWillTerminateNotification, application);
    EXPECT_TRUE(engine->isExiting());
}

TEST_F(LifeCycleTest, WithoutACachesFolderTheEngineStaysInert) {
    // A home under a plain file: no caches folder can be made there.
    const std::string home = platform::Paths::home();
    const std::string blocker = platform::Paths::join(home, "not-a-folder");
    ASSERT_TRUE(platform::FileManager::defaultManager().writeAtomically(blocker, platform::Data("x", 1)));
    setenv("TAVIO_HOME", (blocker + "/home").c_str(), 1);
    engine = start("app", true);
    setenv("TAVIO_HOME", home.c_str(), 1);
    EXPECT_TRUE(engine->tmpPath().empty());
    EXPECT_FALSE(engine->bannerTimer()) << "no banner tick";
    EXPECT_EQ(engine->workerCount(), 0u) << "no fetch";
    platform::NotificationCenter::defaultCenter().post(platform::ui::kApplicationWillResignActiveNotification,
                                                       &platform::ui::Application::sharedApplication());
    EXPECT_EQ(engine->workerCount(), 0u) << "no observers";
    EXPECT_EQ(server.requestsTo("/adserver/iphone.php").size(), 0u);
    // No store of its own to wait for: a request is answered at once.
    engine->playInApp();
    EXPECT_EQ(recorder->count("noInApp"), 1);
    engine->uninit(true);  // stopping an inert engine is harmless
    engine->playInApp();
    EXPECT_EQ(recorder->count("noInApp"), 2) << "nor after its stop";
    engine.reset();
}

class BannerTest : public VireoTest {
protected:
    void SetUp() override {
        VireoTest::SetUp();
        engine->setDelegate(recorder);
        engine->setLoaded(true);
    }
    // One cached banner of 320 x 48 whose file is a red image.
    void oneBanner() {
        const std::string address = "http://creatives.invalid/banner.png";
        ASSERT_TRUE(
            vireotest::PutCachedCreative(*engine, address, RedPNG(320, 48)));
        PropertyHandler::setPropsObject(
            Value::dict({{"valid", 1},
                         {"ads", Value::array({Value::dict({{"at", "banner"}, {"ci", 3}, {"ai", 30}, {"cached", 1},
                                                            {"size", "320X48"}, {"fu", address}})})}}),
            "current_playlist");
    }
    // The banner tick, and the picture it reads meanwhile placed.
    void tick(double seconds) {
        platform::Clock::advance(seconds);
        platform::RunLoop::main().runPending();
        EXPECT_TRUE(SettleBanner(*engine));
    }
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

// The stop ends the display of the banner on show and fires its end
// tracker; the tracker goes out on a thread of its own, so a stop (a
// facade's close) never waits for a tracker host that does not answer.
TEST_F(BannerTest, AStopNeverWaitsForTheEndTrackerOfTheBannerOnShow) {
    sim::Server server;
    ASSERT_TRUE(server.start());
    server.respond("GET", "/track/ae", sim::Response::text("ok"));
    server.setMisbehaviour("/track/", sim::Misbehaviour::stallAfterHead());
    const std::string address = "http://creatives.invalid/ended.png";
    ASSERT_TRUE(vireotest::PutCachedCreative(*engine, address, RedPNG(320, 48)));
    StorePlaylist(Value::dict(
        {{"valid", 1},
         {"ads", Value::array({Value::dict({{"at", "banner"}, {"ci", 5}, {"ai", 50}, {"cached", 1}, {"size", "320X48"},
                                            {"fu", address}, {"tae", Value::array({server.url("/track/ae")})}})})}}));
    auto window = std::make_shared<platform::ui::Window>(platform::ui::Rect{0, 0, 320, 480});
    window->addSubview(engine);
    engine->rotateBanner();
    ASSERT_TRUE(SettleBanner(*engine));
    ASSERT_EQ(recorder->count("displayedBanner"), 1);
    const auto displays = engine->adMetrics()->returnDisplayArray();
    ASSERT_TRUE(displays && displays->size() == 1u) << "the banner's display began";

    HeldPeerWatch watch([&] { server.stop(); });
    watch.guard([&] { engine->uninit(true); });
    EXPECT_FALSE(watch.held()) << "the stop waited on the banner's end tracker: " << watch.what();
    window->setHidden(true);
}

TEST_F(BannerTest, RotationPlacesABannerAndTicksUnderManualTime) {
    oneBanner();
    engine->setUserPauseBanners(false);
    engine->resumeBanners();
    tick(0.1);
    EXPECT_EQ(recorder->count("displayedBanner"), 1);
    ASSERT_TRUE(engine->bannerView());
    EXPECT_EQ(engine->bannerView()->superview(), engine);
    auto* timer = engine->bannerTimer();
    ASSERT_TRUE(timer);
    EXPECT_NEAR(timer->fireDate() - platform::Clock::monotonic(), 30.0, 0.01) << "next banner in 30 s";
    tick(29);
    EXPECT_EQ(recorder->count("displayedBanner"), 1);
    tick(1.5);
    EXPECT_EQ(recorder->count("displayedBanner"), 2);

    // Paused: the tick only polls.
    engine->pauseBanners();
    tick(30.5);
    tick(0.5);
    EXPECT_EQ(recorder->count("displayedBanner"), 2);
    EXPECT_NEAR(engine->bannerTimer()->fireDate() - platform::Clock::monotonic(), 0.5, 0.01);
}

TEST_F(BannerTest, RotateBannerStopsTheAutomaticRotationAndNoBannerIsToldOnce) {
    engine->setUserPauseBanners(false);
    engine->resumeBanners();
    tick(0.1);
    tick(0.5);
    tick(0.5);
    EXPECT_EQ(recorder->count("noBanner"), 1) << "later misses are silent";
    EXPECT_EQ(engine->alpha(), 0);

    oneBanner();
    engine->rotateBanner();
    EXPECT_TRUE(SettleBanner(*engine));
    EXPECT_EQ(recorder->count("displayedBanner"), 1);
    EXPECT_TRUE(engine->userPauseBanners());
    tick(31);
    tick(31);
    EXPECT_EQ(recorder->count("displayedBanner"), 1) << "no automatic rotation after rotateBanner";
}

TEST_F(BannerTest, BannerViewDrawsItsImageAndHidesAMissingOne) {
    oneBanner();
    auto window = std::make_shared<platform::ui::Window>(platform::ui::Rect{0, 0, 320, 480});
    window->addSubview(engine);
    auto banner = engine->getBannerOfSize("320X48");
    ASSERT_TRUE(banner);
    engine->addSubview(banner);  // shown as it enters the window
    auto shown = std::static_pointer_cast<vireo::BannerView>(banner);
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return shown->pictureShown(); }, 30))
        << "its cached picture is read off the main thread";
    EXPECT_EQ(banner->alpha(), 1);
    auto image = banner->renderToImage();
    ASSERT_TRUE(image);
    const auto p = image->pixelAt(160, 24);
    EXPECT_GT(p.r, 200);
    EXPECT_LT(p.g, 50);

    // A cached record whose file is gone: once its read ends, no ad, and the
    // banner and the engine view are hidden.
    auto lost = vireo::BannerView::create({0, 0, 320, 48});
    lost->setDelegate(engine);
    engine->addSubview(lost);
    engine->setAlpha(1);
    EXPECT_TRUE(lost->showBannerAd(
        Value::dict({{"at", "banner"}, {"cached", 1}, {"fu", "http://creatives.invalid/none.png"}})))
        << "on its way";
    EXPECT_TRUE(platform::testing::PumpUntil([&] { return !lost->lastBannerAd(); }, 30));
    EXPECT_FALSE(lost->pictureShown());
    EXPECT_EQ(lost->alpha(), 0);
    EXPECT_EQ(engine->alpha(), 0);
    EXPECT_FALSE(lost->lastBannerAd());
}

// A banner to download is told to the delegate (displayedBanner), placed
// and counted only once its bytes have come and made a picture; anything
// else is the miss a bad cached banner is (noBanner), and the next banner
// of the same engine is placed as usual.
TEST_F(BannerTest, ADownloadedBannerIsToldAndCountedOnlyOnceItIsAPicture) {
    sim::Server server;
    ASSERT_TRUE(server.start());
    const auto picture = RedPNG(320, 48);
    server.respond("GET", "/creative/good.png",
                   sim::Response::text(std::string(reinterpret_cast<const char*>(picture.bytes()), picture.length()), "image/png"));
    server.respond("GET", "/creative/text.png", sim::Response::text("this is no picture", "image/png"));
    server.respond("GET", "/creative/gone.png", sim::Response::withStatus(404, "gone"));
    struct Case {
        const char* name;
        const char* path;
        bool shown;
    };
    const std::vector<Case> cases = {
        {"a picture", "/creative/good.png", true},
        {"bytes that are no picture", "/creative/text.png", false},
        {"not found", "/creative/gone.png", false},
    };
    auto window = std::make_shared<platform::ui::Window>(platform::ui::Rect{0, 0, 320, 480});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine->uninit(true);
        engine = vireo::AnalyticsNVIRAds::create({0, 0, 320, 48});
        recorder->calls.clear();
        engine->setDelegate(recorder);
        engine->initializeWithAppKey("dummyInit", false, false);
        EXPECT_TRUE(WaitForStore(*engine));
        engine->setLoaded(true);
        window->addSubview(engine);
        PropertyHandler::setPropsObject(
            Value::dict({{"valid", 1},
                         {"ads", Value::array({Value::dict({{"at", "banner"}, {"ci", 3}, {"ai", 30}, {"cached", 0},
                                                            {"size", "320X48"}, {"fu", server.url(c.path)}})})}}),
            "current_playlist");
        engine->rotateBanner();
        EXPECT_EQ(recorder->count("displayedBanner"), 0) << "nothing is told before the bytes are known";
        ASSERT_TRUE(platform::testing::PumpUntil(
            [&] { return recorder->count("displayedBanner") + recorder->count("noBanner") > 0; }, 30));
        for (int i = 0; i < 3; ++i) platform::RunLoop::main().runPending();
        const auto displays = engine->adMetrics()->returnDisplayArray();
        const bool counted = displays && !displays->empty();
        if (c.shown) {
            EXPECT_EQ(recorder->calls, std::vector<std::string>{"displayedBanner"});
            ASSERT_TRUE(engine->bannerView());
            EXPECT_EQ(engine->bannerView()->superview(), engine);
            EXPECT_EQ(engine->bannerView()->alpha(), 1);
            EXPECT_TRUE(counted) << "its display starts once it is on screen";
        } else {
            EXPECT_EQ(recorder->calls, std::vector<std::string>{"noBanner"});
            EXPECT_FALSE(engine->bannerView() && engine->bannerView()->superview()) << "nothing placed";
            EXPECT_FALSE(counted) << "a banner never shown is never counted";
        }
        // The next one, a picture, is placed. The pick above started the
        // caching thread for the stale creative, which may still be marking
        // the stored playlist: the new one is stored under the same lock.
        StorePlaylist(Value::dict({{"valid", 1},
                                   {"ads", Value::array({Value::dict({{"at", "banner"}, {"ci", 4}, {"ai", 40}, {"cached", 0},
                                                                      {"size", "320X48"},
                                                                      {"fu", server.url("/creative/good.png")}})})}}));
        const int before = recorder->count("displayedBanner");
        engine->rotateBanner();
        EXPECT_TRUE(SettleBanner(*engine));
        ASSERT_TRUE(platform::testing::PumpUntil([&] { return recorder->count("displayedBanner") > before; }, 30));
        engine->removeFromSuperview();

        // The same ad handed out by getBannerOfSize (the facade's way): its
        // display starts only once its picture is on show in a window.
        engine->uninit(true);
        engine = vireo::AnalyticsNVIRAds::create({0, 0, 320, 48});
        engine->initializeWithAppKey("dummyInit", false, false);
        EXPECT_TRUE(WaitForStore(*engine));
        engine->setLoaded(true);
        PropertyHandler::setPropsObject(
            Value::dict({{"valid", 1},
                         {"ads", Value::array({Value::dict({{"at", "banner"}, {"ci", 3}, {"ai", 30}, {"cached", 0},
                                                            {"size", "320X48"}, {"fu", server.url(c.path)}})})}}),
            "current_playlist");
        auto banner = std::static_pointer_cast<vireo::BannerView>(engine->getBannerOfSize("320X48"));
        ASSERT_TRUE(banner);
        window->addSubview(banner);
        EXPECT_FALSE(engine->adMetrics()->returnDisplayArray()) << "not before its bytes are known";
        ASSERT_TRUE(platform::testing::PumpUntil([&] { return banner->pictureShown() || !banner->lastBannerAd(); }, 30));
        const auto later = engine->adMetrics()->returnDisplayArray();
        EXPECT_EQ(later && !later->empty(), c.shown);
        banner->removeFromSuperview();
    }
}

}  // namespace
}  // namespace vireotest

namespace vireotest {
namespace {

// Three cached banners of 320 x 48, each a red image of its own file.
void ThreeBanners(const vireo::AnalyticsNVIRAds& engine) {
    platform::Array ads;
    for (int ci = 1; ci <= 3; ++ci) {
        const std::string address = "http://creatives.invalid/banner" + std::to_string(ci) + ".png";
        ASSERT_TRUE(
            vireotest::PutCachedCreative(engine, address, RedPNG(320, 48)));
        ads.push_back(Value::dict(
            {{"at", "banner"}, {"ci", ci}, {"ai", ci * 10}, {"cached", 1}, {"re", "320X48"}, {"fu", address}}));
    }
    PropertyHandler::setPropsObject(Value::dict({{"valid", 1}, {"ads", Value(std::move(ads))}}), "current_playlist");
}

// The mediation layer makes a new engine at every hand-off, and the kept
// playlist (the store is saved) serves it whenever the fetch fails; levels
// start at 1 in each engine while the kept records remember where the last
// one had got to. Every hand-off gets a banner, and so does every one after
// a restart (the store read back from its file).
TEST_F(BannerTest, BannersKeepRotatingAcrossEnginesAndRestarts) {
    ThreeBanners(*engine);
    for (int handOff = 0; handOff < 8; ++handOff) {
        SCOPED_TRACE(handOff);
        if (handOff == 5) {
            // A restart: the store is read back from its file.
            engine->uninit(true);
            LoadStoreOffMain(platform::Paths::caches());
        }
        engine->uninit(true);
        engine = vireo::AnalyticsNVIRAds::create({0, 0, 320, 48});
        engine->setDelegate(recorder);
        engine->initializeWithAppKey("dummyInit", false, false);
        EXPECT_TRUE(WaitForStore(*engine));
        engine->setLoaded(true);
        // Two banners in each engine: rotation within it, too.
        for (int i = 0; i < 2; ++i) {
            const int before = recorder->count("displayedBanner");
            engine->rotateBanner();
            EXPECT_TRUE(SettleBanner(*engine));
            EXPECT_EQ(recorder->count("displayedBanner"), before + 1) << "banner " << i;
        }
    }
    EXPECT_EQ(recorder->count("noBanner"), 0);
}

// The main thread never waits for the playlist: a banner asked for before
// it has come is placed when it comes, or, 2 s later without it, counts as
// a miss (noBanner), as the wait would have.
TEST_F(BannerTest, RotateBannerNeverWaitsForThePlaylistOnTheMainThread) {
    engine->setLoaded(false);
    oneBanner();
    // The time is manual: a rotateBanner that waited for the playlist on the
    // platform clock would never return, and one that turned the main loop
    // until it came would be seen going to wait. Should it hang, the watch's
    // hang guard moves the clock on, so the test fails instead.
    {
        HeldPeerWatch watch([] { platform::Clock::advance(3); });
        const std::uint64_t waits = platform::RunLoop::main().waits();
        const double time = platform::Clock::monotonic();
        watch.guard([&] { engine->rotateBanner(); });
        EXPECT_EQ(platform::RunLoop::main().waits(), waits) << "rotateBanner turned the main loop until the playlist came";
        // Only the test moves the manual clock: a loop run inside the call
        // would have moved it on to the wait's end.
        EXPECT_EQ(platform::Clock::monotonic(), time) << "rotateBanner ran the main loop to the playlist's deadline";
        ASSERT_FALSE(watch.held()) << "rotateBanner waited for the playlist: " << watch.what();
    }
    EXPECT_TRUE(SettleBanner(*engine));
    EXPECT_EQ(recorder->count("displayedBanner"), 0);
    engine->setLoaded(true);
    platform::RunLoop::main().runPending();
    EXPECT_TRUE(SettleBanner(*engine));
    EXPECT_EQ(recorder->count("displayedBanner"), 1) << "placed when the playlist came";

    // No playlist within 2 s: a miss, told once.
    engine->setLoaded(false);
    engine->rotateBanner();
    EXPECT_TRUE(SettleBanner(*engine));
    tick(1.9);
    EXPECT_EQ(recorder->count("noBanner"), 0);
    tick(0.2);
    EXPECT_EQ(recorder->count("noBanner"), 1);
    engine->setLoaded(true);
    platform::RunLoop::main().runPending();
    EXPECT_EQ(recorder->count("displayedBanner"), 1) << "a request that gave up places nothing later";
}

// The fetch and report workers, a worker asking whether an ad is there and
// the main thread picking banners and stopping, all at once: each shared
// field is read and written under its lock (the sanitizer builds check).
TEST_F(LifeCycleTest, WorkersAndTheMainThreadShareTheEngineSoundly) {
    engine = start("key");
    auto* application = &platform::ui::Application::sharedApplication();
    auto& center = platform::NotificationCenter::defaultCenter();
    std::atomic<bool> done{false};
    std::atomic<int> asked{0};
    std::thread asker([&] {
        while (!done) {
            (void)engine->isInAppAvailable();
            (void)engine->isPreAppAvailable();
            ++asked;
        }
    });
    for (int i = 0; i < 5; ++i) center.post(platform::ui::kApplicationWillResignActiveNotification, application);
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return engine->loaded() && asked > 5; }, 30));
    for (int i = 0; i < 20; ++i) (void)engine->checkForAd("banner", "320X48");
    engine->uninit(true);
    done = true;
    asker.join();
    EXPECT_EQ(engine->workerCount(), 0u);
    EXPECT_FALSE(engine->isInAppAvailable()) << "after the stop";
}

// One banner on screen is one display record: the banner is built and
// counted once, when it enters the window, however it got there.
TEST_F(BannerTest, OneBannerOnScreenIsOneDisplayRecord) {
    auto window = std::make_shared<platform::ui::Window>(platform::ui::Rect{0, 0, 320, 480});
    window->addSubview(engine);
    oneBanner();
    engine->rotateBanner();
    EXPECT_TRUE(SettleBanner(*engine));
    auto banner = std::dynamic_pointer_cast<vireo::BannerView>(engine->bannerView());
    ASSERT_TRUE(banner);
    auto displays = engine->adMetrics()->returnDisplayArray();
    ASSERT_TRUE(displays);
    EXPECT_EQ(displays->size(), 1u) << "one display record";
    EXPECT_EQ(banner->subviews().size(), 1u) << "one image view";

    // Handed out away from any window, a cached banner learns its ad only;
    // it is built as it enters one, and counts once its picture, read off
    // the main thread, is shown.
    auto away = engine->getBannerOfSize("320X48");
    ASSERT_TRUE(away);
    auto awayBanner = std::dynamic_pointer_cast<vireo::BannerView>(away);
    ASSERT_TRUE(awayBanner->lastBannerAd());
    EXPECT_EQ(away->subviews().size(), 0u);
    EXPECT_EQ(engine->adMetrics()->returnDisplayArray()->size(), 1u);
    window->addSubview(away);
    EXPECT_EQ(away->subviews().size(), 1u);
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return awayBanner->pictureShown(); }, 30));
    EXPECT_EQ(away->subviews().size(), 1u) << "not built again";
    EXPECT_EQ(engine->adMetrics()->returnDisplayArray()->size(), 2u);
    away->removeFromSuperview();
    window->addSubview(away);
    EXPECT_EQ(away->subviews().size(), 1u) << "back in a window: neither shown nor counted again";
    EXPECT_EQ(engine->adMetrics()->returnDisplayArray()->size(), 2u);
    window->removeFromSuperview();
}

// The engine view, and every view above it, answers touches once it has
// moved into a window or a superview; the banner play path takes its size
// from the view it is given.
TEST_F(BannerTest, TheEngineViewIsTappableUpItsChainAndABannerTakesItsSizeFromTheView) {
    auto window = std::make_shared<platform::ui::Window>(platform::ui::Rect{0, 0, 320, 480});
    auto slot = std::make_shared<platform::ui::View>(platform::ui::Rect{0, 400, 320, 48});
    slot->setUserInteractionEnabled(false);
    window->setUserInteractionEnabled(false);
    window->addSubview(slot);
    engine->setUserInteractionEnabled(false);
    slot->addSubview(engine);
    EXPECT_TRUE(engine->isUserInteractionEnabled());
    EXPECT_TRUE(slot->isUserInteractionEnabled());
    EXPECT_TRUE(window->isUserInteractionEnabled());

    oneBanner();
    struct Case {
        const char* name;
        platform::ui::Rect frame;
        std::string size;
        bool shown;
    };
    const Case cases[] = {
        // First, while no banner is current (the current one would answer).
        {"another frame", {0, 0, 300, 48}, "", false},
        {"320 by 48", {0, 0, 320, 48}, "", true},
        {"320 by 50", {0, 0, 320, 50}, "", true},
        {"the size given wins", {0, 0, 10, 10}, "320X48", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto view = vireo::BannerView::create(c.frame);
        view->setDelegate(engine);
        view->setAdMetrics(engine->adMetrics());
        auto holder = std::make_shared<platform::ui::View>(platform::ui::Rect{0, 0, 320, 48});
        holder->addSubview(view);
        view->setAlpha(1);
        holder->setAlpha(1);
        EXPECT_EQ(engine->checkAndPlayAds("banner", view.get(), c.size), c.shown);
        EXPECT_EQ(view->lastBannerAd().has_value(), c.shown);
        if (!c.shown) {
            EXPECT_EQ(view->alpha(), 0);
            EXPECT_EQ(holder->alpha(), 0);
        }
    }
    window->removeFromSuperview();
}

}  // namespace
}  // namespace vireotest
