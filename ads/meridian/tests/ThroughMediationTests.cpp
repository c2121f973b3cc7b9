// The Meridian client wired to the mediation layer through its adapter, with
// the simulated mediation and Meridian servers behind them: a hand-off to
// Meridian ends in an ad shown in the slot, or in a failure the slot hears.

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "ads/broker/AdBrokerViewPrivate.h"
#include "ads/broker/AdNetworks.h"
#include "ads/broker/tests/BrokerTestSupport.h"
#include "ads/meridian/MMAdView.h"
#include "ads/meridian/MMHandshake.h"
#include "ads/meridian/MeridianNetworkAdapter.h"
#include "ads/meridian/sim/MeridianAdServerService.h"
#include "platform/foundation/Clock.h"
#include "platform/testing/Pump.h"
#include "platform/ui/Button.h"
#include "platform/web/WebView.h"
#include "sim/MediationService.h"
#include "sim/Server.h"
#include "sim/ServiceState.h"

namespace ads::meridian {
namespace {

struct SlotDelegate : brokertest::RecordingAdDelegate {
    bool getAdSucceeded() override { return note("getAdSucceeded"); }
    bool getAdFailed() override { return note("getAdFailed"); }
    bool getInterstitialAdSucceeded() override { return note("getInterstitialAdSucceeded"); }
    bool getInterstitialAdFailed() override { return note("getInterstitialAdFailed"); }
    bool interstitialActivated() override { return note("interstitialActivated"); }
    bool interstitialClosed() override { return note("interstitialClosed"); }
    std::optional<bool> animationsEnabled() override { return false; }
    std::optional<std::map<std::string, std::string>> targetingParameters() override { return targeting; }
    std::map<std::string, std::string> targeting;
};

class ThroughMediation : public brokertest::BrokerTest {
protected:
    void SetUp() override {
        BrokerTest::SetUp();
        MMHandshake::resetShared();
        ASSERT_TRUE(server.start());
        for (const char* service : {"mediation", "adbroker-static", "meridian"})
            ASSERT_TRUE(server.installService(service));
        mediation = sim::ServiceState<sim::MediationState>::Of(server);
        meridian = sim::MeridianAdServer::Of(server);
        setenv(broker::kMediationServerURLKey, server.baseURL().c_str(), 1);
        setenv("TavioMeridianAdServerURL", server.baseURL().c_str(), 1);
        platform::net::Reachability::setOverrideFlags(platform::net::kReachabilityReachable);
        delegate = std::make_shared<SlotDelegate>();
        delegate->controller = std::make_shared<platform::ui::ViewController>();
    }
    void TearDown() override {
        view.reset();
        platform::testing::PumpUntil([] { return false; }, 0.3);
        MMHandshake::resetShared();
        unsetenv(broker::kMediationServerURLKey);
        unsetenv("TavioMeridianAdServerURL");
        BrokerTest::TearDown();
        server.stop();
    }
    bool noticed(const std::string& notice) {
        return platform::testing::PumpUntil(
            [&] {
                return std::find(delegate->notices.begin(), delegate->notices.end(), notice) != delegate->notices.end();
            },
            30);
    }

    broker::AdNetworkRegistry::Registration networks{{.kestrel = nullptr,
                                                      .meridian = std::make_shared<MeridianNetworkAdapter>(),
                                                      .vireo = nullptr,
                                                      .lumina = nullptr}};
    sim::Server server;
    std::shared_ptr<sim::MediationState> mediation;
    std::shared_ptr<sim::MeridianAdServer> meridian;
    std::shared_ptr<SlotDelegate> delegate;
    std::shared_ptr<broker::AdBrokerViewPrivate> view;
};

TEST_F(ThroughMediation, HandOffShowsTheMeridianAdInTheSlot) {
    delegate->targeting = {{"kw", "R&B"}};
    mediation->push(sim::MediationAnswer::With(
        sim::MediationState::SdkCallAd({{"network", "meridian"}, {"apid", "m1"}, {"adtype", "MMBannerAdBottom"}})));
    view = broker::AdBrokerViewPrivate::createAdBrokerViewWithDelegate(delegate, false);
    view->getAdWithNotification();
    ASSERT_TRUE(noticed("getAdSucceeded"));
    auto shown = std::dynamic_pointer_cast<MMAdView>(view->state().activeMinimizedView);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->adType(), "MMBannerAdBottom");
    EXPECT_FALSE(shown->refreshTimerEnabled());
    const auto requests = server.requestsTo(sim::MeridianAdServer::kAdPath);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].queryValue("sdkapid"), std::optional<std::string>("m1"));
    EXPECT_EQ(requests[0].queryValue("kw"), std::optional<std::string>("R&B"));
}

TEST_F(ThroughMediation, MeridianErrorPageIsAFailureTheSlotHears) {
    meridian->setAds({sim::Response::withStatus(500, "<html>oops</html>")});
    mediation->push(
        sim::MediationAnswer::With(sim::MediationState::SdkCallAd({{"network", "meridian"}, {"apid", "m1"}})));
    view = broker::AdBrokerViewPrivate::createAdBrokerViewWithDelegate(delegate, false);
    view->getAdWithNotification();
    ASSERT_TRUE(noticed("getAdFailed"));
    EXPECT_EQ(std::count(delegate->notices.begin(), delegate->notices.end(), "getAdSucceeded"), 0);
    EXPECT_FALSE(std::dynamic_pointer_cast<MMAdView>(view->state().activeMinimizedView));
}

// --- the full-screen interstitial before a station ---

// The first view under `view` (itself included) that `match` accepts.
std::shared_ptr<platform::ui::View> Find(const std::shared_ptr<platform::ui::View>& view,
                                         const std::function<bool(platform::ui::View&)>& match) {
    if (!view) return nullptr;
    if (match(*view)) return view;
    for (const auto& child : view->subviews())
        if (auto found = Find(child, match)) return found;
    return nullptr;
}

// A hand-off of the interstitial to Meridian, shown as the player shows it:
// once the slot says it is ready, displayInterstitial. The application waits
// for interstitialClosed before its station starts, so every way it ends
// must send it, once.
class MeridianInterstitial : public ThroughMediation {
protected:
    void SetUp() override {
        ThroughMediation::SetUp();
        platform::Clock::useManualTime();
        root = showApplication();
        delegate->controller = root;
    }
    void TearDown() override {
        server.releaseStalls();
        ThroughMediation::TearDown();
    }
    // The hand-off is taken and displayInterstitial asked; the answer.
    bool Display(const std::string& adType) {
        mediation->push(sim::MediationAnswer::With(sim::MediationState::SdkCallAd(
            {{"network", "meridianinterstitial"}, {"apid", "mi"}, {"adtype", adType}})));
        view = broker::AdBrokerViewPrivate::createAdBrokerViewWithDelegate(delegate, false);
        view->getInterstitialAd();
        EXPECT_TRUE(noticed("getInterstitialAdSucceeded"));
        return view->displayInterstitial();
    }
    // A moment of real time for anything still on its way (the clock stands).
    static void Settle() { platform::testing::PumpUntil([] { return false; }, 0.3); }
    int count(const std::string& notice) const {
        return int(std::count(delegate->notices.begin(), delegate->notices.end(), notice));
    }
    std::shared_ptr<platform::ui::View> shownAd() const {
        const auto& modal = root->modalViewController();
        if (!modal || !modal->isViewLoaded() || !modal->view()->window()) return nullptr;
        return Find(modal->view(), [](platform::ui::View& v) { return dynamic_cast<MMAdView*>(&v) != nullptr; });
    }
    std::shared_ptr<platform::ui::Button> closeButton() const {
        const auto& modal = root->modalViewController();
        if (!modal || !modal->isViewLoaded()) return nullptr;
        return std::dynamic_pointer_cast<platform::ui::Button>(Find(modal->view(), [](platform::ui::View& v) {
            auto* button = dynamic_cast<platform::ui::Button*>(&v);
            return button && button->currentTitle() == "\u2715";
        }));
    }

    std::shared_ptr<platform::ui::ViewController> root;
};

TEST_F(MeridianInterstitial, ItsAdComesUpFullScreenAndItsCloseButtonEndsIt) {
    EXPECT_FALSE(Display("MMFullScreenAdTransition"));  // it comes up once loaded
    EXPECT_EQ(count("interstitialActivated"), 1);
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return shownAd() != nullptr; }, 30));
    const auto ad = std::dynamic_pointer_cast<MMAdView>(shownAd());
    EXPECT_EQ(ad->adType(), "MMFullScreenAdTransition");
    const auto screen = platform::ui::Screen::mainScreen().bounds().size;
    EXPECT_EQ(ad->frame().size.width, screen.width);
    EXPECT_EQ(ad->frame().size.height, screen.height);
    // Its page fills the screen too (it was made before it had a size).
    const auto page = Find(ad, [](platform::ui::View& v) {
        return dynamic_cast<platform::web::WebView*>(&v) && !v.superview()->isHidden();
    });
    ASSERT_TRUE(page);
    EXPECT_EQ(page->frame().size.width, screen.width);
    EXPECT_EQ(page->frame().size.height, screen.height);
    EXPECT_EQ(count("interstitialClosed"), 0);
    // A page the ad opened over itself closes: the ad itself stays up.
    view->adModalWillAppear(*ad);
    view->adModalWasDismissed(*ad);
    EXPECT_EQ(count("interstitialClosed"), 0);
    EXPECT_TRUE(shownAd());
    // A tap on the ad opens its page over it, from the interstitial's own
    // screen (the application's controller presents that one already);
    // the page's close leaves the interstitial up.
    ad->adViewWasTapped(server.baseURL() + "/landing/offer");
    const auto& interstitialScreen = root->modalViewController();
    ASSERT_TRUE(interstitialScreen);
    ASSERT_TRUE(platform::testing::PumpUntil(
        [&] {
            const auto& page = interstitialScreen->modalViewController();
            return page && page->isViewLoaded() && page->view()->window();
        },
        30));
    ASSERT_TRUE(ad->overlayView());
    EXPECT_EQ(interstitialScreen->modalViewController()->view(), ad->overlayView());
    ad->overlayView()->closeWithAnimation(false);
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return !interstitialScreen->modalViewController(); }, 30));
    EXPECT_EQ(count("interstitialClosed"), 0);
    EXPECT_TRUE(shownAd());
    auto close = closeButton();
    ASSERT_TRUE(close);
    EXPECT_GT(close->frame().minX(), screen.width / 2) << "clear of the ad's title at its top left";
    close->sendActionsForControlEvents(platform::ui::kControlEventTouchUpInside);
    EXPECT_EQ(count("interstitialClosed"), 1);
    platform::RunLoop::main().runPending();
    EXPECT_FALSE(root->modalViewController());
    EXPECT_FALSE(view->state().meridianInterstitialAdView);
    EXPECT_FALSE(view->state().displayingInterstitial);
}

// Whatever keeps the ad off the screen ends the interstitial at once (or,
// for a load that never reports, at its deadline), so the station starts.
TEST_F(MeridianInterstitial, AnAdThatCannotComeUpClosesTheInterstitial) {
    struct Case {
        const char* name;
        sim::Response answer;
        bool onScreen;        // the application's controller is in a window
        double clockToClose;  // seconds the platform clock must pass
    };
    const Case cases[] = {
        {"error page", sim::Response::withStatus(500, "<html>oops</html>"), true, 0},
        {"empty answer", sim::Response::text("", "text/html"), true, 0},
        {"nothing on screen to present from", sim::MeridianAdServer::DefaultAd(), false, 0},
        {"an answer that never comes", sim::Response::text("<html></html>", "text/html").stalled(), true,
         broker::kMeridianInterstitialLoadTimeout},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate->notices.clear();
        delegate->controller = c.onScreen ? root : std::make_shared<platform::ui::ViewController>();
        meridian->setAds({c.answer});
        EXPECT_FALSE(Display("MMFullScreenAdTransition"));
        EXPECT_EQ(count("interstitialActivated"), 1);
        if (c.clockToClose > 0) {
            ASSERT_TRUE(platform::testing::PumpUntil(
                [&] { return !server.requestsTo(sim::MeridianAdServer::kAdPath).empty(); }, 30));
            Settle();
            EXPECT_EQ(count("interstitialClosed"), 0);  // not before its deadline
            platform::Clock::advance(c.clockToClose);
        }
        ASSERT_TRUE(noticed("interstitialClosed"));
        Settle();
        EXPECT_EQ(count("interstitialClosed"), 1);
        EXPECT_FALSE(root->modalViewController());
        EXPECT_FALSE(view->state().meridianInterstitialAdView);
        server.releaseStalls();
        view.reset();
        server.clearRequests();
    }
}

// A hand-off that names a banner type has no full-screen ad: the slot says
// at once that nothing is shown, and announces nothing the application would
// wait on.
TEST_F(MeridianInterstitial, ABannerTypeShowsNothingAndAnnouncesNothing) {
    EXPECT_FALSE(Display("MMBannerAdTop"));
    EXPECT_EQ(count("interstitialActivated"), 0);
    EXPECT_FALSE(view->state().displayingInterstitial);
    Settle();
    EXPECT_TRUE(server.requestsTo(sim::MeridianAdServer::kAdPath).empty());
}

}  // namespace
}  // namespace ads::meridian
