// The Lumina ad runtime wired to the mediation layer through its adapter,
// with the simulated mediation server and Lumina ad host behind them: a
// hand-off to Lumina ends in the cached ad shown in the slot, or in a
// failure the slot hears; the ad view's reports reach the mediation layer.

#ifdef TAVIO_LUMINA_TESTS_HAVE_SIM

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <optional>

#include "ads/broker/AdBrokerReachability.h"
#include "ads/broker/AdBrokerUtilities.h"
#include "ads/broker/AdBrokerViewPrivate.h"
#include "ads/broker/AdNetworks.h"
#include "ads/broker/tests/BrokerTestSupport.h"
#include "ads/broker/tests/RecordingAdNetworks.h"
#include "ads/lumina/LuminaAdManager.h"
#include "ads/lumina/LuminaAdServer.h"
#include "ads/lumina/LuminaAdView.h"
#include "ads/lumina/LuminaCachedCloseButtonDatabase.h"
#include "ads/lumina/LuminaNetworkAdapter.h"
#include "ads/lumina/LuminaStoreThread.h"
#include "ads/lumina/MMEmbeddedBrowserController.h"
#include "ads/lumina/MMFullscreenContainer.h"
#include "ads/lumina/MMImageAdViewController.h"
#include "ads/lumina/MMMovieAdViewController.h"
#include "ads/lumina/sim/LuminaAdHostService.h"
#include "ads/lumina/tests/LuminaViewTestSupport.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/TestGate.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/ScriptedMoviePlayer.h"
#include "platform/net/Reachability.h"
#include "platform/testing/Pump.h"
#include "sim/MediationService.h"
#include "sim/Server.h"
#include "sim/ServiceState.h"
#include "tracking/LuminaAnalyticsManager.h"
#include "tracking/MMBroadcaster.h"

namespace lumina {
namespace {

using platform::Value;

struct SlotDelegate : brokertest::RecordingAdDelegate {
    bool getAdSucceeded() override { return note("getAdSucceeded"); }
    bool getAdFailed() override { return note("getAdFailed"); }
    bool getInterstitialAdSucceeded() override { return note("getInterstitialAdSucceeded"); }
    bool getInterstitialAdFailed() override { return note("getInterstitialAdFailed"); }
    bool interstitialActivated() override { return note("interstitialActivated"); }
    bool interstitialClosed() override { return note("interstitialClosed"); }
    bool fullScreenWebViewClosed() override { return note("fullScreenWebViewClosed"); }
    int count(const std::string& notice) const { return int(std::count(notices.begin(), notices.end(), notice)); }
    std::optional<bool> animationsEnabled() override { return animations; }
    bool animations = false;
};

class ThroughMediation : public testing::LuminaViewTest {
protected:
    void SetUp() override {
        LuminaViewTest::SetUp();
        platform::ui::Device::resetCurrent();
        broker::AdBrokerReachability::resetShared();
        broker::AdBrokerUtilities::resetShared();
        LuminaAdManager::resetShared();
        LuminaAdServer::resetShared();
        LuminaCachedCloseButtonDatabase::resetShared();
        tracking::MMBroadcaster::resetShared();
        platform::FileManager::defaultManager().removeItem(platform::Paths::join(platform::Paths::library(), "Lumina"));
        for (const char* key : {kLastCacheLoadDateKey, kAttemptsSinceLastCacheLoadKey}) {
            platform::UserDefaults::standard().removeObjectForKey(key);
        }
        for (const char* service : {"mediation", "adbroker-static", "lumina", "tracking"})
            ASSERT_TRUE(server_.installService(service));
        ASSERT_TRUE(server_.start());
        mediation_ = sim::ServiceState<sim::MediationState>::Of(server_);
        setEnv(broker::kMediationServerURLKey, server_.baseURL());
        setEnv("TavioLuminaAdServerURL", server_.url(""));
        setEnv("TavioLuminaLibServerURL", server_.url(""));
        setEnv("TavioLuminaTrackingServerURL", server_.url(""));
        platform::net::Reachability::setOverrideFlags(platform::net::kReachabilityReachable);
        delegate_ = std::make_shared<SlotDelegate>();
        delegate_->controller = std::make_shared<platform::ui::ViewController>();
    }
    void TearDown() override {
        view_.reset();
        platform::testing::PumpUntil([] { return false; }, 0.2);
        LuminaAdManager::resetShared();
        LuminaAdServer::resetShared();
        lumina::LuminaStoreThread::drain();  // its jobs log through the tracker
        tracking::LuminaAnalyticsManager::resetShared();
        tracking::MMBroadcaster::resetShared();
        platform::RunLoop::main().reset();
        server_.stop();
        LuminaCachedCloseButtonDatabase::resetShared();
        platform::net::Reachability::clearOverrides();
        broker::AdBrokerReachability::resetShared();
        broker::AdBrokerUtilities::resetShared();
        LuminaViewTest::TearDown();
    }

    // The image ad "img-1" for banner slots, downloaded into the ad cache.
    void cacheBannerAd() {
        sim::LuminaConfiguration configuration;
        configuration.ads = {{"img-1", 2,
                              Value::dict({{"adID", Value("img-1")},
                                           {"adVersion", Value(2)},
                                           {"adType", Value(1)},
                                           {"adSlotType", Value(3)},
                                           {"width", Value(320)},
                                           {"height", Value(50)},
                                           {"mainFile", Value("ad.png")},
                                           {"maxImpressions", Value(50)}}),
                              ""}};
        sim::LuminaAdHost::Of(server_)->setConfiguration(configuration);
        tracking::LuminaAnalyticsManager::sharedInstance().initializeWithAppID("app-1", "1.0", false);
        LuminaAdServer::setCacheLoadAttemptIntervalToZero();
        auto server = LuminaAdServer::create();
        ASSERT_TRUE(server);
        server->start();
        ASSERT_TRUE(platform::testing::PumpUntil([&] { return db().haveAdWithIDAndVersion("img-1", 2); }, 60, 1));
    }
    // The image interstitial "int-1" (320 by 480), downloaded into the ad cache.
    void cacheInterstitialAd() {
        sim::LuminaConfiguration configuration;
        configuration.ads = {{"int-1", 1,
                              Value::dict({{"adID", Value("int-1")},
                                           {"adVersion", Value(1)},
                                           {"adType", Value(1)},
                                           {"adSlotType", Value(5)},
                                           {"width", Value(320)},
                                           {"height", Value(480)},
                                           {"mainFile", Value("ad.png")},
                                           {"maxImpressions", Value(50)}}),
                              ""}};
        sim::LuminaAdHost::Of(server_)->setConfiguration(configuration);
        tracking::LuminaAnalyticsManager::sharedInstance().initializeWithAppID("app-1", "1.0", false);
        LuminaAdServer::setCacheLoadAttemptIntervalToZero();
        auto server = LuminaAdServer::create();
        ASSERT_TRUE(server);
        server->start();
        ASSERT_TRUE(platform::testing::PumpUntil([&] { return db().haveAdWithIDAndVersion("int-1", 1); }, 60, 1));
    }
    bool noticed(const std::string& notice) {
        return platform::testing::PumpUntil(
            [&] { return std::count(delegate_->notices.begin(), delegate_->notices.end(), notice) > 0; }, 30, 0.05);
    }
    void handOff(const sim::MediationState::Attributes& attributes) {
        mediation_->push(sim::MediationAnswer::With(sim::MediationState::SdkCallAd(attributes)));
        view_ = broker::AdBrokerViewPrivate::createAdBrokerViewWithDelegate(delegate_, false);
        view_->getAdWithNotification();
    }

    // Kestrel (recording) beside the real Lumina network, for a slot that
    // goes from one network's banner to the other's.
    void linkKestrel() {
        kestrel_ = std::make_shared<brokertest::RecordingKestrel>(journal_);
        withKestrel_.emplace(broker::AdNetworks{
            .kestrel = kestrel_, .meridian = nullptr, .vireo = nullptr, .lumina = CreateLuminaNetwork()});
    }
    // The next answer of the mediation server, asked for by the slot's next refresh.
    void nextHandOff(const sim::MediationState::Attributes& attributes) {
        delegate_->notices.clear();
        mediation_->push(sim::MediationAnswer::With(sim::MediationState::SdkCallAd(attributes)));
        view_->getAdWithNotification();
    }

    broker::AdNetworkRegistry::Registration networks_{
        {.kestrel = nullptr, .meridian = nullptr, .vireo = nullptr, .lumina = CreateLuminaNetwork()}};
    brokertest::Journal journal_;  // outlives the engine, which detaches its Kestrel banner last
    std::shared_ptr<brokertest::RecordingKestrel> kestrel_;
    std::optional<broker::AdNetworkRegistry::Registration> withKestrel_;
    sim::Server server_;
    std::shared_ptr<sim::MediationState> mediation_;
    std::shared_ptr<SlotDelegate> delegate_;
    std::shared_ptr<broker::AdBrokerViewPrivate> view_;
};

TEST_F(ThroughMediation, HandOffShowsTheCachedLuminaAdInTheSlot) {
    ASSERT_NO_FATAL_FAILURE(cacheBannerAd());
    handOff({{"network", "lumina"}, {"appid", "app-1"}, {"slotname", "banner"}, {"slottype", "LuminaBanner320x50"}});
    ASSERT_TRUE(noticed("getAdSucceeded"));
    EXPECT_EQ(std::count(delegate_->notices.begin(), delegate_->notices.end(), "getAdFailed"), 0);

    auto shown = std::dynamic_pointer_cast<broker::LuminaView>(view_->state().activeMinimizedView);
    ASSERT_TRUE(shown);
    auto adView = AdViewOf(*shown);
    ASSERT_TRUE(adView);
    EXPECT_EQ(adView->adSlotKey(), std::optional<std::string>("banner"));
    EXPECT_EQ(adView->superview(), shown);
    auto controller = std::dynamic_pointer_cast<MMImageAdViewController>(adView->adVC());
    ASSERT_TRUE(controller);
    EXPECT_EQ(controller->ad()->adID, std::optional<std::string>("img-1"));
    EXPECT_TRUE(shown->isUserInteractionEnabled());
}

// A refresh that hands the slot to Lumina while another banner is up: the
// Lumina view takes the slot's place, the earlier banner leaves it, and that
// banner's own later refresh does not bring it back over the Lumina ad.
TEST_F(ThroughMediation, ALuminaBannerReplacesTheBannerShownBefore) {
    const sim::MediationState::Attributes lumina{
        {"network", "lumina"}, {"appid", "app-1"}, {"slotname", "banner"}, {"slottype", "LuminaBanner320x50"}};
    const sim::MediationState::Attributes kestrel{{"network", "kestrel"}, {"pubid", "k-1"}};
    const struct {
        const char* name;
        sim::MediationState::Attributes first;
        bool animations;  // the view change flips the slot over
    } cases[] = {{"after a Kestrel banner", kestrel, false},
                 {"after a Lumina banner", lumina, false},
                 {"after a Kestrel banner, animated", kestrel, true},
                 {"after a Lumina banner, animated", lumina, true}};
    ASSERT_NO_FATAL_FAILURE(cacheBannerAd());
    linkKestrel();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate_->notices.clear();
        delegate_->animations = c.animations;
        handOff(c.first);
        ASSERT_TRUE(noticed("getAdSucceeded"));
        const std::shared_ptr<platform::ui::View> earlier = view_->state().activeMinimizedView;
        ASSERT_TRUE(earlier);
        ASSERT_EQ(earlier->superview().get(), view_.get());

        nextHandOff(lumina);
        ASSERT_TRUE(noticed("getAdSucceeded"));
        EXPECT_EQ(std::count(delegate_->notices.begin(), delegate_->notices.end(), "getAdFailed"), 0);
        auto shown = std::dynamic_pointer_cast<broker::LuminaView>(view_->state().activeMinimizedView);
        ASSERT_TRUE(shown);
        EXPECT_NE(shown, earlier);
        EXPECT_EQ(shown->superview().get(), view_.get());
        EXPECT_EQ(earlier->superview(), nullptr);
        auto adView = AdViewOf(*shown);
        ASSERT_TRUE(adView);
        EXPECT_EQ(adView->superview(), shown);
        auto controller = std::dynamic_pointer_cast<MMImageAdViewController>(adView->adVC());
        ASSERT_TRUE(controller);
        EXPECT_EQ(controller->ad()->adID, std::optional<std::string>("img-1"));
        EXPECT_TRUE(shown->isUserInteractionEnabled());

        // The earlier banner's network refreshes it on its own timer (Kestrel's
        // pages ask for one): a slot that has moved on does not take it back.
        for (const auto& banner : kestrel_->banners) {
            if (auto listener = banner->listener()) listener->adViewDidReceiveAd(*banner);
        }
        platform::testing::PumpUntil([] { return false; }, 0.5);
        EXPECT_EQ(view_->state().activeMinimizedView.get(), shown.get());
        EXPECT_EQ(shown->superview().get(), view_.get());
        EXPECT_EQ(earlier->superview(), nullptr);
        view_.reset();
    }
}

TEST_F(ThroughMediation, NoQualifyingAdIsAFailureTheSlotHears) {
    // Nothing in the cache: the slot's view cannot load, and the hand-off fails.
    handOff({{"network", "lumina"}, {"appid", "app-1"}, {"slotname", "banner"}});
    ASSERT_TRUE(noticed("getAdFailed"));
    EXPECT_EQ(std::count(delegate_->notices.begin(), delegate_->notices.end(), "getAdSucceeded"), 0);
    EXPECT_FALSE(std::dynamic_pointer_cast<broker::LuminaView>(view_->state().activeMinimizedView));
}

// What the runtime's ad view reports reaches the mediation layer with the
// network's view as sender, while a delegate is set, and not after.
TEST_F(ThroughMediation, AdViewReportsReachTheMediationLayerWhileAttached) {
    struct Recorder : broker::LuminaViewDelegate {
        std::vector<std::string> heard;
        broker::LuminaView* sender = nullptr;
        bool note(broker::LuminaView& s, const char* what) {
            sender = &s;
            heard.emplace_back(what);
            return true;
        }
        bool adViewWillExpand(broker::LuminaView& s) override { return note(s, "willExpand"); }
        bool adViewDidCollapse(broker::LuminaView& s) override { return note(s, "didCollapse"); }
        bool adViewDidDisplayEmbeddedBrowser(broker::LuminaView& s) override { return note(s, "didDisplayBrowser"); }
        bool adViewNo3rdPartyAdForDisplay(broker::LuminaView& s) override { return note(s, "no3rdParty"); }
        std::optional<bool> adViewDetectedGestureEvent(broker::LuminaView& s, int gesture) override {
            note(s, gesture == 1 ? "gesture left" : "gesture right");
            return false;
        }
    };
    auto recorder = std::make_shared<Recorder>();
    auto view = CreateLuminaNetwork()->adView();
    view->setDelegate(recorder);
    auto adView = AdViewOf(*view);
    ASSERT_TRUE(adView);
    ASSERT_TRUE(adView->delegate());
    auto& d = *adView->delegate();
    const struct {
        const char* name;
        std::function<bool()> report;
        bool implemented;
    } cases[] = {
        {"willExpand", [&] { return d.adViewWillExpand(*adView); }, true},
        {"didCollapse", [&] { return d.adViewDidCollapse(*adView); }, true},
        {"didDisplayBrowser", [&] { return d.adViewDidDisplayEmbeddedBrowser(*adView); }, true},
        {"no3rdParty", [&] { return d.adViewNo3rdPartyAdForDisplay(*adView); }, true},
        {"gesture right", [&] { return d.adViewDetectedGestureEvent(*adView, 2); }, true},
        {"didExpand", [&] { return d.adViewDidExpand(*adView); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorder->heard.clear();
        recorder->sender = nullptr;
        EXPECT_EQ(c.report(), c.implemented);
        if (c.implemented) {
            EXPECT_EQ(recorder->heard, std::vector<std::string>{c.name});
            EXPECT_EQ(recorder->sender, view.get());
        }
    }
    view->setDelegate({});
    recorder->heard.clear();
    EXPECT_FALSE(d.adViewWillExpand(*adView));
    EXPECT_TRUE(recorder->heard.empty());
    view->setAdVC(nullptr);  // shut down with no delegate set
}

// A movie interstitial shown through the network's view, once played to its
// end and once closed by "Done": the mediation layer hears it come up and go
// once each, and then that the full-screen ad has ended (so what waits for
// it, a station switch, goes on).
TEST_F(ThroughMediation, AMovieInterstitialIsAnnouncedOnceAndEndsFullScreen) {
    struct Recorder : broker::LuminaViewDelegate {
        std::vector<std::string> heard;
        bool note(const char* what) {
            heard.emplace_back(what);
            return true;
        }
        bool adViewWillDisplayInterstitial(broker::LuminaView&) override { return note("will display"); }
        bool adViewDidDisplayInterstitial(broker::LuminaView&) override { return note("did display"); }
        bool adViewWillDismissInterstitial(broker::LuminaView&) override { return note("will dismiss"); }
        bool adViewDidDismissInterstitial(broker::LuminaView&) override { return note("did dismiss"); }
        bool adViewWillStartFullScreen(broker::LuminaView&) override { return note("will start"); }
        bool adViewDidStartFullScreen(broker::LuminaView&) override { return note("did start"); }
        bool adViewWillEndFullScreen(broker::LuminaView&) override { return note("will end"); }
        bool adViewDidEndFullScreen(broker::LuminaView&) override { return note("did end"); }
    };
    const struct {
        const char* name;
        bool done;
    } cases[] = {{"played to its end", false}, {"closed by Done", true}};
    tracking::LuminaAnalyticsManager::sharedInstance().setTrackingFlag(true);  // as once started
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::media::ScriptedMoviePlayer::Factory players(15);
        auto recorder = std::make_shared<Recorder>();
        auto view = CreateLuminaNetwork()->adView();
        view->setDelegate(recorder);
        auto ad = storedAd("mov-1", 480, 320, 10);
        ad->adSlotType = LuminaMovie480x320;
        ad->mainFile = "spot.mp4";
        auto controller = MMMovieAdViewController::create();
        controller->setAd(ad);
        view->setAdVC(controller);
        EXPECT_TRUE(recorder->heard.empty());

        view->displayInterstitial();
        ASSERT_EQ(players.made().size(), 1u);
        players.last()->finishLoading();
        platform::RunLoop::main().runFor(3);
        EXPECT_EQ(recorder->heard, (std::vector<std::string>{"will display", "will start", "did display", "did start"}));
        if (c.done) controller->doneButtonAction();
        platform::RunLoop::main().runFor(20);
        EXPECT_EQ(recorder->heard, (std::vector<std::string>{"will display", "will start", "did display", "did start",
                                                             "will dismiss", "will end", "did dismiss", "did end"}));
        EXPECT_EQ(AdViewOf(*view)->blockers(), 0);
        view->setDelegate({});
        view->setAdVC(nullptr);
    }
}

// An interstitial handed to Lumina before the runtime's copy of the
// qualified ads is read (the first request of a run) is picked on the
// store thread, held here as a long job would hold it: the one ask gets
// exactly one answer, once the pick is known (ready with the cached ad, or
// failed without one), and the mediation server is asked once.
TEST_F(ThroughMediation, AnInterstitialPickedOnTheStoreThreadIsAnsweredOnceAndAskedForOnce) {
    const struct {
        const char* name;
        bool cached;
    } cases[] = {{"nothing in the cache", false}, {"an interstitial in the cache", true}};
    const sim::MediationState::Attributes attributes{{"network", "lumina"},
                                                     {"appid", "app-1"},
                                                     {"slotname", "interstitial"},
                                                     {"slottype", "LuminaInterstitial320x480"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.cached) {
            ASSERT_NO_FATAL_FAILURE(cacheInterstitialAd());
        }
        // A new run: no copy of the qualified ads read yet.
        view_.reset();
        platform::testing::PumpUntil([] { return false; }, 0.2);
        LuminaAdManager::resetShared();
        LuminaAdServer::resetShared();
        LuminaStoreThread::drain();
        ASSERT_FALSE(LuminaAdServer::hasPickSnapshot());
        delegate_->notices.clear();
        const std::size_t asked = mediation_->requestCount();

        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
        platform::TestGate gate;
        gate.set([&] {
            std::unique_lock lock(mutex);
            changed.wait_for(lock, std::chrono::seconds(20), [&] { return open; });
        });
        std::atomic<bool> held{false};
        LuminaStoreThread::perform([&] {
            held = true;
            gate.pass();
        });
        while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));

        mediation_->push(sim::MediationAnswer::With(sim::MediationState::SdkCallAd(attributes)));
        view_ = broker::AdBrokerViewPrivate::createAdBrokerViewWithDelegate(delegate_);
        view_->getInterstitialAd();
        // The hand-off is made; its answer waits for the pick. (The clock
        // stands still: the interstitial's own time-out is not the case.)
        ASSERT_TRUE(platform::testing::PumpUntil([&] { return view_->state().mmAdView != nullptr; }, 30, 0));
        platform::testing::PumpUntil([] { return false; }, 0.5, 0);
        EXPECT_EQ(delegate_->count("getInterstitialAdSucceeded") + delegate_->count("getInterstitialAdFailed"), 0)
            << "answered before the pick was known: " << ::testing::PrintToString(delegate_->notices);
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        changed.notify_all();
        const char* expected = c.cached ? "getInterstitialAdSucceeded" : "getInterstitialAdFailed";
        ASSERT_TRUE(platform::testing::PumpUntil([&] { return delegate_->count(expected) > 0; }, 30, 0))
            << ::testing::PrintToString(delegate_->notices);
        platform::testing::PumpUntil([] { return false; }, 1, 0);
        EXPECT_EQ(delegate_->count("getInterstitialAdSucceeded"), c.cached ? 1 : 0);
        EXPECT_EQ(delegate_->count("getInterstitialAdFailed"), c.cached ? 0 : 1);
        EXPECT_EQ(mediation_->requestCount(), asked + 1) << "no second request";
        if (c.cached) {
            // The answer was true: the interstitial comes up.
            EXPECT_TRUE(view_->displayInterstitial());
            EXPECT_EQ(delegate_->count("interstitialActivated"), 1);
            ASSERT_TRUE(
                platform::testing::PumpUntil([] { return LuminaAdView::interstitialPageView() != nullptr; }, 5));
            // Taken out of its window by someone else: its attempt ends once,
            // as its own close ends it, and the slot leaves full screen.
            LuminaAdView::interstitialPageView()->removeFromSuperview();
            platform::testing::PumpUntil([] { return false; }, 0.5, 0.1);
            EXPECT_EQ(delegate_->count("interstitialClosed"), 1);
            EXPECT_EQ(delegate_->count("fullScreenWebViewClosed"), 1);
            EXPECT_FALSE(view_->isInFullScreenMode());
            EXPECT_FALSE(LuminaAdView::interstitialPageView());
        }
        view_.reset();
    }
}

// An interstitial page up is its ad's: let go of the ad, with nothing in
// its place, and the page goes with it at once, whenever that comes (the
// slot let go once the page is up, or while it comes in; the ad view's ad
// let go without a slot). Left up, it stood over the application with
// nothing in it, the status bar hidden, after the application had heard the
// interstitial close and started its station, until someone tapped its close.
TEST_F(ThroughMediation, AnInterstitialPageGoesWithItsAdHoweverTheAdIsLetGo) {
    const sim::MediationState::Attributes attributes{{"network", "lumina"},
                                                     {"appid", "app-1"},
                                                     {"slotname", "interstitial"},
                                                     {"slottype", "LuminaInterstitial320x480"}};
    const struct {
        const char* name;
        bool throughTheSlot;  // else the ad view alone, as an application without the slot uses it
        bool waitsUntilUp;    // else let go while its page comes in
    } cases[] = {
        {"the slot let go once its page is up", true, true},
        {"the slot let go while its page comes in", true, false},
        {"the ad view's ad let go once its page is up", false, true},
    };
    ASSERT_NO_FATAL_FAILURE(cacheInterstitialAd());
    tracking::LuminaAnalyticsManager::sharedInstance().setTrackingFlag(true);  // as once started
    auto& app = platform::ui::Application::sharedApplication();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate_->notices.clear();
        std::shared_ptr<LuminaAdView> adView;
        if (c.throughTheSlot) {
            mediation_->push(sim::MediationAnswer::With(sim::MediationState::SdkCallAd(attributes)));
            view_ = broker::AdBrokerViewPrivate::createAdBrokerViewWithDelegate(delegate_);
            view_->getInterstitialAd();
            ASSERT_TRUE(noticed("getInterstitialAdSucceeded")) << ::testing::PrintToString(delegate_->notices);
            ASSERT_TRUE(view_->displayInterstitial());
        } else {
            adView = std::make_shared<LuminaAdView>(platform::ui::Rect{0, 0, 320, 480});
            auto ad = storedAd("int-2", 320, 480);
            ad->adSlotType = LuminaInterstitial320x480;
            auto controller = MMImageAdViewController::create();
            controller->setAd(ad);
            adView->setAdVC(controller);
            adView->displayInterstitial();
        }
        ASSERT_TRUE(LuminaAdView::interstitialPageView() && LuminaAdView::interstitialPageView()->window());
        ASSERT_TRUE(app.isStatusBarHidden());
        if (c.waitsUntilUp) platform::RunLoop::main().runFor(0.5);
        if (c.throughTheSlot) {
            view_.reset();
        } else {
            adView->setAdVC(nullptr);
        }
        platform::testing::PumpUntil([] { return false; }, 1, 0.1);
        const auto page = LuminaAdView::interstitialPageView();
        EXPECT_FALSE(page && page->window()) << "the page of an ad let go is still over the application";
        EXPECT_FALSE(app.isStatusBarHidden());
        if (c.throughTheSlot) EXPECT_EQ(delegate_->count("interstitialClosed"), 1);
        if (page) page->removeFromSuperview();
        adView.reset();
        platform::testing::PumpUntil([] { return false; }, 0.5, 0.1);
    }
    tracking::LuminaAnalyticsManager::sharedInstance().setTrackingFlag(false);
}

// The slot's Lumina banner has its click-through browser up when another
// Lumina ad view's page opens the one browser too: the slot's full screen
// ends at once with its own opening, and stays ended once the browser has
// gone (the browser used to tell the end to the other view only, and the
// slot stayed in full screen for good, failing every later ask).
TEST_F(ThroughMediation, TheSlotLeavesFullScreenWhenAnotherAdViewTakesTheBrowserOver) {
    MMFullscreenContainer::resetShared();
    MMEmbeddedBrowserController::resetShared();
    ASSERT_NO_FATAL_FAILURE(cacheBannerAd());
    handOff({{"network", "lumina"}, {"appid", "app-1"}, {"slotname", "banner"}, {"slottype", "LuminaBanner320x50"}});
    ASSERT_TRUE(noticed("getAdSucceeded"));
    auto shown = std::dynamic_pointer_cast<broker::LuminaView>(view_->state().activeMinimizedView);
    ASSERT_TRUE(shown);
    auto slotAdView = AdViewOf(*shown);
    ASSERT_TRUE(slotAdView);
    auto& app = platform::ui::Application::sharedApplication();
    auto browser = MMEmbeddedBrowserController::sharedInstance();
    const auto event = std::make_shared<tracking::LuminaEvent>("MMAdViewed");

    app.beginIgnoringInteractionEvents();  // as the banner's click-through does
    browser->showURL("about:blank", std::string("img-1"), slotAdView, event);
    EXPECT_TRUE(view_->isInFullScreenMode());

    auto other = std::make_shared<LuminaAdView>(platform::ui::Rect{0, 200, 320, 50});
    window_->addSubview(other);
    app.beginIgnoringInteractionEvents();
    browser->showURL("about:blank", std::string("other"), other, event);
    EXPECT_FALSE(view_->isInFullScreenMode()) << "the slot stayed in full screen under another view's browser";

    browser->dismiss();
    platform::testing::PumpUntil([] { return false; }, 0.5, 0.1);
    EXPECT_FALSE(view_->isInFullScreenMode());
    EXPECT_FALSE(app.isIgnoringInteractionEvents());
    EXPECT_EQ(slotAdView->blockers(), 0);
    EXPECT_EQ(other->blockers(), 0);
    other->removeFromSuperview();
    MMEmbeddedBrowserController::resetShared();
    MMFullscreenContainer::resetShared();
}

}  // namespace
}  // namespace lumina

#endif  // TAVIO_LUMINA_TESTS_HAVE_SIM
