// The facade, its forwarder's fall-backs, and the adapter the mediation
// layer uses: availability asked on a worker while the main thread closes.

#include <atomic>
#include <set>
#include <thread>

#include "ads/vireo/VIRAds.h"
#include "ads/vireo/VireoNetwork.h"
#include "ads/vireo/tests/VireoTestSupport.h"
#include "ads/vireo/BannerView.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

namespace vireotest {
namespace {

using platform::Value;
using vireo::PropertyHandler;

// A delegate implementing only the named callbacks.
struct Partial : vireo::VIRAdsDelegate {
    explicit Partial(std::set<std::string> implemented) : implemented(std::move(implemented)) {}
    // A name missing from this set stands for a callback the delegate doesn't implement. Names are
    // matched as plain strings, so a misspelt one silently counts as not implemented.
    std::set<std::string> implemented;
    // Holds only the implemented callbacks, in the order they came, so a test can compare the
    // whole vector.
    std::vector<std::string> got;
    // The return value carries the answer: false means "not implemented" and leaves no record,
    // true means handled. With only "noVIRAd" in the set, a noPreApp call returns false
    // unrecorded, and the fall-back call to noVIRAd is what ends up in `got`.
    bool on(const char* name) {
        if (!implemented.count(name)) return false;
        got.push_back(name);
        return true;
    }
    bool noPreApp() override { return on("noPreApp"); }
    bool noInApp() override { return on("noInApp"); }
    bool playedPreApp() override { return on("playedPreApp"); }
    bool playedInApp() override { return on("playedInApp"); }
    bool noBanner() override { return on("noBanner"); }
    bool displayedBanner() override { return on("displayedBanner"); }
    bool noVIRAd() override { return on("noVIRAd"); }
    bool playedVIRAd() override { return on("playedVIRAd"); }
    bool bannerTapStarted() override { return on("bannerTapStarted"); }
    bool bannerTapEnded() override { return on("bannerTapEnded"); }
};

class FacadeTest : public ::testing::Test {
protected:
    // Clock, reachability and the store file outlive a single test, so each test starts from a
    // fixed time, a reachable network and no stored data left by an earlier one.
    void SetUp() override {
        platform::Clock::useManualTime(kStart);
        vireo::vir_Reachability::resetShared();
        platform::net::Reachability::setOverrideFlags(platform::net::kReachabilityReachable);
        (void)platform::FileManager::defaultManager().removeItem(
            platform::Paths::join(platform::Paths::caches(), vireo::kVireoStoreFileName));
    }
    // Undoes the process-wide overrides, so tests of other fixtures get the real clock and
    // reachability again.
    void TearDown() override {
        platform::net::Reachability::clearOverrides();
        vireo::vir_Reachability::resetShared();
        platform::Clock::useRealTime();
    }
};

// No playlist is stored, so each of the three play calls ends in a "no ad" notice; the cases
// differ only in which callbacks the delegate implements.
TEST_F(FacadeTest, MissingAdsFallBackToNoVIRAdOnlyWhenNotImplemented) {
    struct Case {
        const char* name;
        std::set<std::string> implemented;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"only noVIRAd", {"noVIRAd"}, {"noVIRAd", "noVIRAd", "noVIRAd"}},
        {"its own callbacks", {"noPreApp", "noInApp", "noVIRAd"}, {"noPreApp", "noInApp", "noVIRAd"}},
        {"nothing", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto delegate = std::make_shared<Partial>(c.implemented);
        vireo::VIRAds ads;
        ads.setDelegate(delegate);
        ads.openWithAppKey("dummyInit", false, {0, 0, 320, 48}, false, false);
        EXPECT_TRUE(WaitForStore(ads));
        ads.engine()->setLoaded(true);
        ads.playPreApp();
        ads.playInApp();
        ads.playVIRAd("Hello");
        // In the first case the pre-app and in-app notices both fall back, and playVIRAd adds its
        // own, giving noVIRAd three times. In the second, the specific callbacks take the first
        // two, so noVIRAd comes once. In the third nothing is recorded, and the calls must still
        // return normally.
        EXPECT_EQ(delegate->got, c.expected);
        // The message reaches the engine even though no ad was played.
        EXPECT_EQ(ads.engine()->getPubMessage(), "Hello");
        ads.close();
    }
}

TEST_F(FacadeTest, ABannerTapReachesTheFacadesDelegateAroundItsAction) {
    // Only the two tap callbacks are recorded, so other notices can't upset the exact comparisons
    // below.
    auto delegate = std::make_shared<Partial>(std::set<std::string>{"bannerTapStarted", "bannerTapEnded"});
    vireo::VIRAds ads;
    ads.setDelegate(delegate);
    ads.openWithAppKey("dummyInit", false, {0, 0, 320, 48}, false, false);
    EXPECT_TRUE(WaitForStore(ads));
    auto banner = vireo::BannerView::create({0, 0, 320, 48});
    // The banner reports to the engine, and the engine passes the tap on to the facade's delegate.
    banner->setDelegate(ads.engine());
    // An address no program takes: the action says so, and its alert ends it.
    platform::ui::Application::sharedApplication().setCanOpenURLAnswer([](const std::string&) { return false; });
    banner->setLastBannerAd(Value::dict({{"at", "banner"}, {"ci", 2}, {"cu", "tel:5550100"}}));
    ads.engine()->bannerAdTouched(*banner);
    // The end must not be told yet: the action lasts as long as its alert is up.
    EXPECT_EQ(delegate->got, std::vector<std::string>{"bannerTapStarted"});
    auto alerts = platform::ui::AlertView::visibleAlerts();
    // An assert rather than an expect, because the next line indexes the first alert.
    ASSERT_EQ(alerts.size(), 1u);
    alerts[0]->dismissWithClickedButtonIndex(0, false);
    // Gives work queued on the main loop a few turns to run before the end is checked.
    for (int i = 0; i < 3; ++i) platform::RunLoop::main().runPending();
    EXPECT_EQ(delegate->got, (std::vector<std::string>{"bannerTapStarted", "bannerTapEnded"}));
    // The application object is shared, so the canned answer is cleared before other tests use it.
    platform::ui::Application::sharedApplication().setCanOpenURLAnswer({});
    ads.close();
}

TEST_F(FacadeTest, OpenOnceCloseRemovesTheViewAndUnopenedFacadesDoNothing) {
    auto delegate = std::make_shared<Partial>(std::set<std::string>{"noPreApp", "noVIRAd"});
    vireo::VIRAds unopened;
    unopened.setDelegate(delegate);
    unopened.playPreApp();
    // The delegate does implement noPreApp, so the silence comes from the facade being unopened,
    // not from a missing callback.
    EXPECT_TRUE(delegate->got.empty());
    EXPECT_FALSE(unopened.isPreAppAvailable());
    EXPECT_FALSE(unopened.adObject());

    vireo::VIRAds ads;
    ads.openWithAppKey("dummyInit", false, {0, 0, 320, 48}, false, false);
    EXPECT_TRUE(WaitForStore(ads));
    auto first = ads.adObject();
    // The key, frame and last two flags all differ from the first call, so anything taken from
    // this one could show in the checks below.
    ads.openWithAppKey("other", false, {0, 0, 728, 90}, true, true);
    EXPECT_TRUE(WaitForStore(ads));
    EXPECT_EQ(ads.adObject(), first) << "a second open does nothing";
    EXPECT_EQ(ads.engine()->appKey, "dummyInit");
    EXPECT_TRUE(ads.engine()->userPauseBanners());

    auto window = std::make_shared<platform::ui::Window>(platform::ui::Rect{0, 0, 320, 480});
    // Gives the view a superview first; without it the check after close would pass even if close
    // removed nothing.
    window->addSubview(first);
    // Taken before close, so the stopped engine can still be examined afterwards.
    auto engine = ads.engine();
    ads.close();
    EXPECT_FALSE(first->superview());
    EXPECT_TRUE(engine->isExiting());
    EXPECT_FALSE(ads.adObject());
    EXPECT_FALSE(unopened.isInAppAvailable()) << "the slot is empty after close";
}

// The mediation layer's notices, recorded.
struct Broker : broker::VireoAdsDelegate {
    // Atomic, so a notice arriving on another thread would still be counted without a data race.
    std::atomic<int> noInApps{0};
    bool noInApp() override {
        ++noInApps;
        return true;
    }
};

TEST_F(FacadeTest, AdapterAnswersAvailabilityOnAWorkerWhileTheMainThreadCloses) {
    auto network = vireo::MakeVireoNetwork();
    auto ads = network->ads();
    auto delegate = std::make_shared<Broker>();
    ads->setDelegate(delegate);
    EXPECT_FALSE(ads->adObject());
    ads->openWithAppKey("dummyInit", false, {0, 0, 320, 48}, false, false);
    ASSERT_TRUE(ads->adObject());
    EXPECT_TRUE(WaitForStore(*std::static_pointer_cast<vireo::AnalyticsNVIRAds>(ads->adObject())));
    // The stored playlist does offer an in-app ad, so the "no" below comes from the close and not
    // from having nothing to show.
    PropertyHandler::setPropsObject(
        Value::dict({{"valid", 1}, {"ads", Value::array({Value::dict({{"at", "ininter"}, {"ci", 1}, {"ai", 1},
                                                                      {"cached", 1}})})}}),
        "current_playlist");

    // Not loaded yet: the worker waits for the playlist; the close ends the wait.
    std::atomic<int> answer{-1};
    // The worker may ask before, during or after the close, and the answer must be 0 in each case.
    // The initial -1 tells "answered no" from "never answered".
    std::thread worker([&] { answer = ads->isInAppAvailable() ? 1 : 0; });
    ads->close();
    worker.join();
    EXPECT_EQ(answer, 0);
    EXPECT_FALSE(ads->adObject());

    // Opened again and loaded: yes, from a worker.
    ads->openWithAppKey("dummyInit", false, {0, 0, 320, 48}, false, false);
    auto view = ads->adObject();
    EXPECT_TRUE(WaitForStore(*std::static_pointer_cast<vireo::AnalyticsNVIRAds>(view)));
    std::static_pointer_cast<vireo::AnalyticsNVIRAds>(view)->setLoaded(true);
    // Stored afresh for the second opening, so the test doesn't depend on the earlier playlist
    // outliving the close.
    PropertyHandler::setPropsObject(
        Value::dict({{"valid", 1}, {"ads", Value::array({Value::dict({{"at", "ininter"}, {"ci", 1}, {"ai", 1},
                                                                      {"cached", 1}})})}}),
        "current_playlist");
    std::thread asker([&] { answer = ads->isInAppAvailable() ? 1 : 0; });
    asker.join();
    EXPECT_EQ(answer, 1);

    // Detached, then shut down: nothing reaches the layer.
    PropertyHandler::removePropsObjectForKey("current_playlist");
    // With the playlist gone, playInApp has only a "no ad" notice to give. Detached, the count
    // stays 0; the same call after attaching again makes it 1, which shows the detaching caused
    // the silence.
    ads->setDelegate({});
    ads->playInApp();
    EXPECT_EQ(delegate->noInApps, 0);
    ads->setDelegate(delegate);
    ads->playInApp();
    EXPECT_EQ(delegate->noInApps, 1) << "no ad left";
    ads->setDelegate({});
    ads->close();
}

}  // namespace
}  // namespace vireotest

namespace vireotest {
namespace {

// A facade let go without close stops its engine as close would: the
// application's windows, hidden behind a full-screen ad, come back, and the
// engine's workers end.
TEST_F(FacadeTest, AFacadeDroppedWithoutCloseStopsItsEngineAndGivesTheWindowsBack) {
    auto app = std::make_shared<platform::ui::Window>(platform::ui::Rect{0, 0, 320, 480});
    app->makeKeyAndVisible();
    // Declared outside the scope so the engine outlives the facade: what is checked afterwards is
    // the facade's own destruction stopping it, not the engine's destructor.
    std::shared_ptr<vireo::AnalyticsNVIRAds> engine;
    {
        vireo::VIRAds ads;
        ads.openWithAppKey("dummyInit", false, {0, 0, 320, 48}, false, false);
        EXPECT_TRUE(WaitForStore(ads));
        engine = ads.engine();
        engine->initUI();  // a full-screen ad's backdrop: the other windows step aside
        // Proves the window really was hidden, otherwise finding it visible later would mean
        // nothing.
        ASSERT_TRUE(app->isHidden());
    }
    EXPECT_FALSE(app->isHidden()) << "the application's window is back";
    EXPECT_TRUE(engine->isExiting());
    EXPECT_FALSE(engine->tempWindow());
    // A facade that was never opened would still find an engine here if the dropped one had left
    // its own in the shared slot.
    vireo::VIRAds after;
    EXPECT_FALSE(after.isInAppAvailable()) << "the slot is empty";
    // Hides the window so later tests don't start with it on screen.
    app->setHidden(true);
}

// The engine itself, let go while started, stops the same way.
TEST_F(FacadeTest, AnEngineLetGoWhileStartedGivesTheWindowsBack) {
    auto app = std::make_shared<platform::ui::Window>(platform::ui::Rect{0, 0, 320, 480});
    app->makeKeyAndVisible();
    {
        // There is no facade here, and the test keeps no other pointer, so leaving the scope lets
        // the engine go without any explicit stop.
        auto engine = vireo::AnalyticsNVIRAds::create({0, 0, 320, 48});
        engine->initializeWithAppKey("dummyInit", false, false);
        EXPECT_TRUE(WaitForStore(*engine));
        engine->initUI();
        ASSERT_TRUE(app->isHidden());
    }
    EXPECT_FALSE(app->isHidden());
    EXPECT_TRUE(PropertyHandler::propsObjectForKey("apst").isNull()) << "the store was emptied";
    app->setHidden(true);
}

}  // namespace
}  // namespace vireotest
