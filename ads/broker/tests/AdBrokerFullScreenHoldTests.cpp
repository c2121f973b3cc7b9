// Two screens of one slot up at once: a network banner's own page and an
// interstitial over it, ended in either order. Each screen holds the
// full-screen mode for itself; the first one's end leaves the mode up for
// the other, and the last one's end takes it down, after which the slot asks
// again.

#include <algorithm>
#include <functional>

#include "ads/broker/AdBrokerViewPrivate.h"
#include "ads/broker/tests/BrokerTestSupport.h"
#include "ads/broker/tests/MediationTestSupport.h"
#include "ads/broker/tests/RecordingAdNetworks.h"
#include "platform/foundation/Clock.h"
#include "platform/testing/Pump.h"
#include "sim/AdBrokerStaticService.h"
#include "sim/MediationService.h"
#include "sim/Server.h"
#include "sim/ServiceState.h"

namespace brokertest {
namespace {

using broker::AdBrokerViewPrivate;
using sim::MediationAnswer;
using sim::MediationState;
using Lines = std::vector<std::string>;

class FullScreenHoldTest : public MediationTest {
public:
    static bool pump(const std::function<bool()>& done) { return platform::testing::PumpUntil(done, 30, 0.005); }
    static void settle() { platform::testing::PumpUntil([] { return false; }, 0.2); }
    bool ask(const std::string& document, bool interstitial) {
        mediation->push(MediationAnswer::With(document));
        delegate->notices.clear();
        interstitial ? view->getInterstitialAd() : view->getAdWithNotification();
        const char* success = interstitial ? "getInterstitialAdSucceeded" : "getAdSucceeded";
        if (!pump([&] { return !delegate->notices.empty(); })) return false;
        const bool ok = delegate->notices == Lines{success};
        if (!ok) ADD_FAILURE() << "heard " << platform::Join(delegate->notices, ",");
        delegate->notices.clear();
        return ok;
    }
    std::string htmlAd(const char* name) const {
        return MediationState::Ad("html").withXhtml(std::string("<b>") + name + "</b>").withClickURL("http://c/x").document();
    }

};

TEST_F(FullScreenHoldTest, EachScreenHoldsTheFullScreenModeForItself) {
    struct Case {
        const char* name;
        bool pageEndsFirst;  // the banner's page closes before the interstitial
    };
    const std::vector<Case> cases = {
        {"the interstitial outlives the banner's page", true},
        {"the banner's page outlives the interstitial", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        networks = std::make_unique<RecordingNetworks>();
        delegate = std::make_shared<NoticeDelegate>();
        delegate->controller = showApplication();
        view = AdBrokerViewPrivate::createAdBrokerViewWithDelegate(delegate);
        delegate->controller->view()->addSubview(view);

        ASSERT_TRUE(ask(MediationState::SdkCallAd({{"network", "kestrel"}, {"pubid", "a1"}}, {}), false));
        const auto banner = networks->kestrel->banners.at(0);
        ASSERT_TRUE(banner->listener());
        ASSERT_TRUE(ask(MediationState::SdkCallAd({{"network", "kestrelinterstitial"}, {"pubid", "i1"}}, {}), true));
        const auto interstitial = networks->kestrel->interstitials.at(0);

        banner->listener()->adViewWillPresentScreen(*banner);  // its landing page comes up
        ASSERT_TRUE(view->displayInterstitial());
        settle();
        ASSERT_TRUE(view->isInFullScreenMode());
        const auto closeInterstitial = [&] {
            delegate->controller->dismissModalViewControllerAnimated(false);
            if (auto d = interstitial->delegate.lock()) {
                d->interstitialWillDismissScreen(*interstitial);
                d->interstitialDidDismissScreen(*interstitial);
            }
            settle();
        };
        const auto closePage = [&] {
            banner->listener()->adViewWillDismissScreen(*banner);
            banner->listener()->adViewDidDismissScreen(*banner);
            settle();
        };
        if (c.pageEndsFirst) {
            closePage();
            EXPECT_TRUE(view->isInFullScreenMode()) << "the interstitial is still up";
            EXPECT_EQ(delegate->count("interstitialClosed"), 0);
            closeInterstitial();
        } else {
            closeInterstitial();
            EXPECT_TRUE(view->isInFullScreenMode()) << "the banner's page is still up";
            closePage();
        }
        EXPECT_FALSE(view->isInFullScreenMode());
        EXPECT_EQ(delegate->count("interstitialClosed"), 1) << platform::Join(delegate->notices, ",");
        EXPECT_GE(delegate->count("fullScreenWebViewClosed"), 1) << platform::Join(delegate->notices, ",");
        EXPECT_TRUE(ask(htmlAd("next"), false)) << "the slot asks again";

        view->removeFromSuperview();
        view.reset();
        settle();
        networks.reset();
    }
}

// Vireo's notices name no sender: a banner's tap ending under the slot's own
// interstitial (its page in the slot's browser) ends the tap's page only; the
// interstitial stays up and closes by its own close, told once.
TEST_F(FullScreenHoldTest, ANetworkPageEndingUnderTheSlotsOwnInterstitialLeavesItUp) {
    networks = std::make_unique<RecordingNetworks>();
    delegate->controller = showApplication();
    view = AdBrokerViewPrivate::createAdBrokerViewWithDelegate(delegate);
    delegate->controller->view()->addSubview(view);
    ASSERT_TRUE(ask(htmlAd("interstitial"), true));
    ASSERT_TRUE(view->displayInterstitial());
    settle();
    ASSERT_TRUE(view->isInFullScreenMode());
    ASSERT_EQ(delegate->count("interstitialActivated"), 1);

    view->bannerTapStarted();
    view->bannerTapEnded();
    settle();
    EXPECT_TRUE(view->isInFullScreenMode()) << "the interstitial is still up";
    EXPECT_EQ(delegate->count("interstitialClosed"), 0) << platform::Join(delegate->notices, ",");

    view->closeFullScreenView();
    settle();
    EXPECT_FALSE(view->isInFullScreenMode());
    EXPECT_FALSE(view->state().adbrokerFullScreenViewController->isUp());
    EXPECT_EQ(delegate->count("interstitialClosed"), 1) << platform::Join(delegate->notices, ",");
    EXPECT_TRUE(ask(htmlAd("next"), false)) << "the slot asks again";
}


// A network object the slot gave up on is kept until the next hand-off
// replaces it, and its own timers may still open a page (a sound, an
// expansion) long after. Such a page is not the slot's: it must not hold
// the full-screen mode, or every later ask is refused at once, for good.
// Nor does a page an awaited object opened outlive its attempt.
TEST_F(FullScreenHoldTest, AnAdGivenUpTakesNoFullScreenAndLeavesNoneBehind) {
    struct Case {
        const char* name;
        bool interstitial;
        std::string handOff;
        std::function<void(RecordingNetworks&)> silence;  // the network never reports
        bool pageWhileAwaited;  // it opens its page before its bound (else after)
        std::function<void(RecordingNetworks&)> openPage;
    };
    const auto lumina = [](const char* slotType) {
        return MediationState::SdkCallAd({{"network", "lumina"}, {"appid", "tavio"}, {"slotname", "s"},
                                          {"slottype", slotType}},
                                         {});
    };
    const auto luminaPage = [](RecordingNetworks& n) {
        auto& v = *n.lumina->views.back();
        if (auto d = v.delegate.lock()) d->adViewWillStartFullScreen(v);
    };
    const auto luminaSilent = [](RecordingNetworks& n) {
        n.lumina->renders = false;
        n.lumina->pending = true;
    };
    const auto kestrelPage = [](RecordingNetworks& n) {
        auto& b = *n.kestrel->banners.back();
        if (auto d = b.listener()) d->adViewWillPresentScreen(b);
    };
    const auto meridianPage = [](RecordingNetworks& n) {
        auto& v = *n.meridian->views.back();
        if (auto d = v.delegate.lock()) d->adModalWillAppear(v);
    };
    const std::string kestrel = MediationState::SdkCallAd({{"network", "kestrel"}, {"pubid", "a1"}}, {});
    const std::string meridian = MediationState::SdkCallAd({{"network", "meridian"}, {"apid", "m1"}}, {});
    const std::vector<Case> cases = {
        {"Lumina banner, page after its bound", false, lumina("LuminaBanner320x50"), luminaSilent, false, luminaPage},
        {"Lumina banner, page while awaited", false, lumina("LuminaBanner320x50"), luminaSilent, true, luminaPage},
        {"Lumina interstitial, page after its bound", true, lumina("LuminaInterstitial320x480"), luminaSilent, false,
         luminaPage},
        {"Lumina interstitial, page while awaited", true, lumina("LuminaInterstitial320x480"), luminaSilent, true,
         luminaPage},
        {"Kestrel banner, page after its bound", false, kestrel,
         [](RecordingNetworks& n) { n.kestrel->bannerOutcome = Outcome::Silent; }, false, kestrelPage},
        {"Kestrel banner, page while awaited", false, kestrel,
         [](RecordingNetworks& n) { n.kestrel->bannerOutcome = Outcome::Silent; }, true, kestrelPage},
        {"Meridian banner, page after its bound", false, meridian,
         [](RecordingNetworks& n) { n.meridian->outcome = Outcome::Silent; }, false, meridianPage},
        {"Meridian banner, page while awaited", false, meridian,
         [](RecordingNetworks& n) { n.meridian->outcome = Outcome::Silent; }, true, meridianPage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        networks = std::make_unique<RecordingNetworks>();
        delegate = std::make_shared<NoticeDelegate>();
        delegate->controller = showApplication();
        view = AdBrokerViewPrivate::createAdBrokerViewWithDelegate(delegate);
        delegate->controller->view()->addSubview(view);
        c.silence(*networks);

        mediation->push(MediationAnswer::With(c.handOff));
        c.interstitial ? view->getInterstitialAd() : view->getAdWithNotification();
        ASSERT_TRUE(pump([&] { return view->state().awaitedNetworkObject != nullptr; }));
        if (c.pageWhileAwaited) {
            c.openPage(*networks);
            settle();
            EXPECT_TRUE(view->isInFullScreenMode()) << "the awaited ad's page holds the slot";
        }
        platform::Clock::advance(c.interstitial ? broker::kInterstitialTimeout : broker::kNetworkHandOffTimeout);
        const char* failed = c.interstitial ? "getInterstitialAdFailed" : "getAdFailed";
        ASSERT_TRUE(pump([&] { return delegate->count(failed) > 0; })) << platform::Join(delegate->notices, ",");
        if (!c.pageWhileAwaited) c.openPage(*networks);
        settle();

        EXPECT_FALSE(view->isInFullScreenMode()) << "no hold is left";
        EXPECT_EQ(delegate->count("fullScreenWebViewActivated"), delegate->count("fullScreenWebViewClosed"))
            << platform::Join(delegate->notices, ",");
        const std::size_t before = mediation->requestCount();
        EXPECT_TRUE(ask(htmlAd("next"), false)) << "the slot asks again";
        EXPECT_GT(mediation->requestCount(), before);

        view->removeFromSuperview();
        view.reset();
        settle();
        networks.reset();
        if (HasFailure()) return;
    }
}

}  // namespace
}  // namespace brokertest
