#pragma once
// Shared by the Vireo tests: an engine started on a fresh store in the
// test's own TAVIO_HOME, on manual time, with the network status scripted.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "ads/vireo/ActionHandler.h"
#include "ads/vireo/AnalyticsNVIRAds.h"
#include "ads/vireo/CreativeCache.h"
#include "ads/vireo/PropertyHandler.h"
#include "ads/vireo/VIRAds.h"
#include "ads/vireo/vir_Reachability.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Random.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/Reachability.h"
#include "platform/testing/HeldPeerWatch.h"
#include "platform/testing/Pump.h"
#include "platform/ui/Color.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Image.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "sim/Server.h"
#include "sim/ServiceState.h"
#include "sim/VireoPlazaService.h"

namespace vireotest {

// 2027-01-15 08:00:00 UTC: mid-month, so a day and a month later are clear.
inline constexpr double kStart = 1'800'000'000.0;

// A banner-sized picture, all red, as PNG bytes: what a creative's address serves.
inline platform::Data RedPNG() {
    namespace ui = platform::ui;
    ui::GraphicsContext::beginImageContext({320, 48}, true);
    ui::GraphicsContext::current()->setFillColor(ui::Color::colorWithRed(1, 0, 0, 1));
    ui::GraphicsContext::current()->fillRect(ui::Rect{0, 0, 320, 48});
    auto image = ui::GraphicsContext::imageFromCurrentImageContext();
    ui::GraphicsContext::endImageContext();
    return *image->pngRepresentation();
}

// Runs `work` on a thread of its own and answers what it answers: the
// engine's synchronous loads (the playlist request, a creative's download,
// the bandwidth test) never run on the main thread, in tests either.
template <class Work>
auto OffMain(Work&& work) {
    using Result = decltype(work());
    if constexpr (std::is_void_v<Result>) {
        std::thread thread(std::forward<Work>(work));
        thread.join();
    } else {
        Result result{};
        std::thread thread([&] { result = work(); });
        thread.join();
        return result;
    }
}

// Puts a creative in the cache as the caching thread would: whole at once,
// and dated on the platform clock. A file dated by the file system is weeks
// older than the tests' manual time, so a caching pass running meanwhile
// would expire it.
inline bool PutCachedCreative(const vireo::AnalyticsNVIRAds& engine, const std::string& address,
                              const platform::Data& bytes) {
    auto& files = platform::FileManager::defaultManager();
    const std::string path = engine.cachePath(address);
    const std::string made = path + ".made";
    if (!files.writeAtomically(made, bytes) || !files.setModificationDate(made, platform::Date::now())) return false;
    std::error_code error;
    std::filesystem::rename(made, path, error);
    return !error;
}

// The store's file is read on a worker and taken on the main loop: waits
// (turning the main loop) until `engine` has it.
// Trackers and the stop's final report go out through the process's pixel
// queue, which starts each on the main loop: a test waiting for one turns
// the loop meanwhile.
inline std::optional<sim::Request> PumpForRequest(const sim::Server& server,
                                                  const std::function<bool(const sim::Request&)>& match,
                                                  double seconds = 30) {
    std::optional<sim::Request> found;
    platform::testing::PumpUntil([&] { return (found = server.waitForRequest(match, 0)).has_value(); }, seconds);
    return found;
}
inline std::optional<sim::Request> PumpForRequest(const sim::Server& server, std::string_view path,
                                                  double seconds = 30) {
    const std::string wanted(path);
    return PumpForRequest(server, [wanted](const sim::Request& r) { return r.path == wanted; }, seconds);
}

inline bool WaitForStore(const vireo::AnalyticsNVIRAds& engine) {
    if (engine.tmpPath().empty()) return true;  // an inert engine attaches nothing
    return platform::testing::PumpUntil([&] { return engine.storeReady(); }, 30);
}

inline bool WaitForStore(const vireo::VIRAds& ads) {
    auto engine = ads.engine();
    return !engine || WaitForStore(*engine);
}

// A banner's picture is read (or downloaded) on a worker and placed on the
// main loop: turns the main loop until `engine` has none on its way.
inline bool SettleBanner(const vireo::AnalyticsNVIRAds& engine) {
    return platform::testing::PumpUntil([&] { return !engine.bannerPending(); }, 30);
}

// Runs `body` on a worker of `engine`, as the engine runs its fetches (the
// worker's start takes the engine's fields as they stand then), and turns
// the main loop until it has run.
inline void OnEngineWorker(vireo::AnalyticsNVIRAds& engine, std::function<void()> body) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    ASSERT_TRUE(engine.startWorker("test-worker", [body = std::move(body), done] {
        body();
        *done = true;
    }));
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return done->load(); }, 60));
}

// Loads the store from `directory` the synchronous way (a worker's call).
inline void LoadStoreOffMain(const std::string& directory) {
    OffMain([&] { vireo::PropertyHandler::initProps(directory); });
}

// Stores `playlist` under `key` as the engine's own writers do, under the
// process's playlist lock: a caching thread a pick started may be marking
// the stored playlist meanwhile, and a change made beside its read and
// write would be lost under it.
inline void StorePlaylist(platform::Value playlist, const char* key = "current_playlist") {
    std::lock_guard playlists(vireo::CreativeCache::shared().lock());
    vireo::PropertyHandler::setPropsObject(std::move(playlist), key);
}

// A call the main thread makes while a server the test holds never answers:
// a wait for it is seen by kind and the server let go (HeldPeerWatch.h).
using platform::testing::HeldPeerWatch;

// A delegate that records the name of every notice it is given, in order.
struct DelegateCalls : vireo::AnalyticsNVIRAdsDelegate {
    std::vector<std::string> got;
    void noPreApp() override { got.push_back("noPreApp"); }
    void noInApp() override { got.push_back("noInApp"); }
    void playedPreApp() override { got.push_back("playedPreApp"); }
    void playedInApp() override { got.push_back("playedInApp"); }
    void bannerTapEnded() override { got.push_back("bannerTapEnded"); }
    void bannerTapStarted() override { got.push_back("bannerTapStarted"); }
    void noBanner() override { got.push_back("noBanner"); }
    void displayedBanner() override { got.push_back("displayedBanner"); }
    void noVIRAd() override { got.push_back("noVIRAd"); }
    void playedVIRAd() override { got.push_back("playedVIRAd"); }
};

class VireoTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Clock::useManualTime(kStart);
        vireo::vir_Reachability::resetShared();
        setNetwork(2);
        // Each case starts as a first run, also when the cases share a process.
        (void)platform::FileManager::defaultManager().removeItem(
            platform::Paths::join(platform::Paths::caches(), vireo::kVireoStoreFileName));
        engine = vireo::AnalyticsNVIRAds::create({0, 0, 320, 48});
        engine->initializeWithAppKey("dummyInit", false, false);
        ASSERT_TRUE(WaitForStore(*engine));
        platform::Random::seed(7);
    }
    void TearDown() override {
        engine->uninit(true);
        engine.reset();
        // The store's last writes land before the next case starts afresh.
        vireo::PropertyHandler::waitForWrites();
        platform::net::Reachability::clearOverrides();
        vireo::vir_Reachability::resetShared();
        platform::Clock::useRealTime();
    }
    // 0 offline, 1 carrier, 2 Wi-Fi.
    static void setNetwork(int status) {
        namespace net = platform::net;
        net::Reachability::setOverrideFlags(status == 0   ? 0
                                            : status == 1 ? net::kReachabilityReachable | net::kReachabilityTransientConnection
                                                          : net::kReachabilityReachable);
    }
    std::shared_ptr<vireo::AnalyticsNVIRAds> engine;
};

// The Vireo ads' Plaza and ad server served by the simulator, their
// addresses set as the engine reads them, and a key window for the dialogs
// and pages a social action puts up; animations off, real time restored.
class ServedPlazaTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::UserDefaults::resetStandard();
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(server.installService("vireoplaza"));
        ASSERT_TRUE(server.installService("vireo"));
        setenv("TavioVireoPlazaRESTURL", server.baseURL().c_str(), 1);
        setenv("TavioVireoAdServerURL", server.baseURL().c_str(), 1);
        platform::ui::View::setAnimationsEnabled(false);
        window = std::make_shared<platform::ui::Window>(platform::ui::Rect{0, 0, 320, 480});
        window->makeKeyAndVisible();
    }
    void TearDown() override {
        window->setHidden(true);
        platform::ui::View::setAnimationsEnabled(true);
        unsetenv("TavioVireoPlazaRESTURL");
        unsetenv("TavioVireoAdServerURL");
        platform::Clock::useRealTime();
    }
    std::shared_ptr<sim::VireoPlazaState> state() { return sim::ServiceState<sim::VireoPlazaState>::Of(server); }
    sim::Server server;
    std::shared_ptr<platform::ui::Window> window;
};

// The ads' Plaza application key and secret the simulator checks.
inline constexpr const char* kPlazaKey = "4f1c7a9e02b83d56e7a1c0f94b2d6e38";
inline constexpr const char* kPlazaSecret = "9b1e407c2da58f316e0b9d2c47a15e83";

// Each action handler that said it is done, in order.
struct ActionEnds : vireo::ActionHandlerDelegate {
    std::vector<vireo::ActionHandler*> ends;
    void actionHandlingComplete(vireo::ActionHandler* handler) override { ends.push_back(handler); }
};

// ServedPlazaTest with an in-app ad's social action for an address, in the
// key window, its end told to `ends` and its success tracked by the server.
class ServedActionTest : public ServedPlazaTest {
protected:
    // In `host` when given (a video's backdrop), else the key window.
    std::shared_ptr<vireo::ActionHandler> make(const std::string& url, std::shared_ptr<platform::ui::View> host = {}) {
        vireo::ActionHandler::Params p;
        p.url = url;
        p.successTracker = server.url("/adserver/vireo/track?m=success");
        p.superView = host ? std::move(host) : window;
        p.delegate = ends;
        p.pzApiKey = kPlazaKey;
        p.pzSecret = kPlazaSecret;
        p.adType = "inapp";
        return vireo::ActionHandler::create(std::move(p));
    }
    std::size_t trackerHits() { return server.requestsTo("/adserver/vireo/track").size(); }
    std::shared_ptr<ActionEnds> ends = std::make_shared<ActionEnds>();
};

}  // namespace vireotest
