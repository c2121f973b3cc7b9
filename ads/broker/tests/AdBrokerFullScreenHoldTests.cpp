// Two screens of one slot up at once: a network banner's own page and an
// interstitial over it, ended in either order. Each screen holds the
// full-screen mode for itself; the first one's end leaves the mode up for
// the other, and the last one's end takes it down, after which the slot asks
// again. A hold is its screen's alone: an ad given up takes none and leaves
// none behind, every interstitial up holds the asks back, and a slot let go
// takes its screens with it.

#include <algorithm>
#include <functional>

#include "ads/broker/AdBrokerCustomAdView.h"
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
    // New networks, a new delegate and a new slot on the application's screen.
    void freshSlot() {
        networks = std::make_unique<RecordingNetworks>();
        delegate = std::make_shared<NoticeDelegate>();
        delegate->controller = showApplication();
        view = AdBrokerViewPrivate::createAdBrokerViewWithDelegate(delegate);
        delegate->controller->view()->addSubview(view);
    }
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
    std::string customInterstitial() const {
        return MediationState::Ad("custom")
            .withXhtml("<customad type=\"interstitial\"><views active=\"normal\">"
                       "<view id=\"normal\" x=\"0\" y=\"0\" width=\"320\" height=\"480\"><image>" +
                       server.url("/fam/image/good.png") +
                       "</image><buttons><button x=\"0\" y=\"0\" width=\"320\" height=\"480\">"
                       "<action type=\"open_url\">http://ad.example/go</action></button></buttons>"
                       "</view></views></customad>")
            .document();
    }
    void clearScript() {
        std::lock_guard lock(mediation->mutex);
        mediation->script.clear();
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
        freshSlot();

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
    freshSlot();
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
    // Vireo's notices name no sender: its banner's tap page is told by the
    // slot's one Vireo facade, given up or not.
    const auto vireoPage = [](RecordingNetworks& n) {
        auto& a = *n.vireo->made.back();
        if (auto d = a.delegate.lock()) d->bannerTapStarted();
    };
    const auto vireoSilent = [](RecordingNetworks& n) {
        n.vireo->bannerOutcome = Outcome::Silent;
        n.vireo->gate->hold();  // an interstitial's availability answer never comes
    };
    const std::string kestrel = MediationState::SdkCallAd({{"network", "kestrel"}, {"pubid", "a1"}}, {});
    const std::string meridian = MediationState::SdkCallAd({{"network", "meridian"}, {"apid", "m1"}}, {});
    const std::string vireo = MediationState::SdkCallAd({{"network", "didided"}, {"appid", "v1"}}, {});
    const std::string vireoInterstitial =
        MediationState::SdkCallAd({{"network", "ivireointerstitial"}, {"appid", "v1"}, {"inttype", "inapp"}}, {});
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
        {"Vireo banner, tap page after its bound", false, vireo, vireoSilent, false, vireoPage},
        {"Vireo banner, tap page while awaited", false, vireo, vireoSilent, true, vireoPage},
        {"Vireo interstitial, tap page after its bound", true, vireoInterstitial, vireoSilent, false, vireoPage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshSlot();
        c.silence(*networks);

        clearScript();  // an answer an earlier case's refused ask left queued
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
        networks->vireo->gate->release();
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
        if (HasFatalFailure()) return;
    }
}

// An interstitial up covers the application. Whatever shows it, an ask
// made meanwhile (another station chosen from the media keys while the
// preroll is up) is refused at once and reaches no server, as it is while
// any other screen of the slot is up: taken, its answer is made ready and
// told while the first is still up, and the application, which shows what
// it is told is ready, puts a second interstitial over the first, whose
// close is then told for the other.
TEST_F(FullScreenHoldTest, AnInterstitialUpHoldsEveryAskBackWhateverShowsIt) {
    struct Case {
        const char* name;
        std::function<bool(FullScreenHoldTest&)> bringUp;  // true once it is up
    };
    const std::vector<Case> cases = {
        {"an HTML interstitial",
         [](FullScreenHoldTest& t) { return t.ask(t.htmlAd("first"), true) && t.view->displayInterstitial(); }},
        {"a custom interstitial",
         [](FullScreenHoldTest& t) {
             if (!t.ask(t.customInterstitial(), true) || !t.view->displayInterstitial()) return false;
             const auto custom = t.view->state().adBrokerCustomAdView;
             return pump([&] { return custom->window() != nullptr; });
         }},
        {"a Kestrel interstitial",
         [](FullScreenHoldTest& t) {
             return t.ask(MediationState::SdkCallAd({{"network", "kestrelinterstitial"}, {"pubid", "i1"}}, {}), true) &&
                    t.view->displayInterstitial();
         }},
        {"a Meridian interstitial",
         [](FullScreenHoldTest& t) {
             if (!t.ask(MediationState::SdkCallAd({{"network", "meridianinterstitial"}, {"apid", "m2"}}, {}), true))
                 return false;
             t.view->displayInterstitial();  // it comes up once its request succeeds
             return pump([&] { return t.view->state().meridianInterstitialController != nullptr; });
         }},
        {"a Vireo interstitial",
         [](FullScreenHoldTest& t) {
             t.networks->vireo->inApp = true;
             if (!t.ask(MediationState::SdkCallAd(
                            {{"network", "ivireointerstitial"}, {"appid", "v1"}, {"inttype", "inapp"}}, {}),
                        true))
                 return false;
             t.networks->vireo->made.back()->play = RecordingVireoAds::Play::Silent;  // up until it played
             return t.view->displayInterstitial();
         }},
        {"a Lumina interstitial",
         [](FullScreenHoldTest& t) {
             if (!t.ask(MediationState::SdkCallAd({{"network", "lumina"},
                                                   {"appid", "l1"},
                                                   {"slotname", "s1"},
                                                   {"slottype", "LuminaInterstitial320x480"}},
                                                  {}),
                        true))
                 return false;
             if (!t.view->displayInterstitial()) return false;
             // Its cover goes up with it, as the network's view tells.
             auto& lumina = *t.networks->lumina->views.back();
             if (auto d = lumina.delegate.lock()) d->adViewWillStartFullScreen(lumina);
             return true;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshSlot();
        ASSERT_TRUE(c.bringUp(*this));
        settle();
        ASSERT_TRUE(view->state().displayingInterstitial);
        ASSERT_EQ(delegate->count("interstitialActivated"), 1) << platform::Join(delegate->notices, ",");
        delegate->notices.clear();

        const std::size_t requests = mediation->requestCount();
        mediation->push(MediationAnswer::With(htmlAd("second")));
        view->getInterstitialAd();
        pump([&] { return !delegate->notices.empty(); });
        settle();
        EXPECT_EQ(delegate->notices, Lines{"getInterstitialAdFailed"}) << "refused while one is up";
        EXPECT_EQ(mediation->requestCount(), requests) << "no server is asked";
        EXPECT_TRUE(view->state().displayingInterstitial) << "the one up stays up";

        clearScript();
        view->removeFromSuperview();
        view.reset();
        settle();
        networks.reset();
        if (HasFatalFailure()) return;
    }
}

// A slot let go takes every screen it put up with it, and the application
// hears the interstitial's close once and starts its station. A network's
// interstitial up is one of the slot's screens: left up, it covers the
// station that its close has just started, with no slot left to hear it go.
TEST_F(FullScreenHoldTest, ASlotLetGoTakesANetworksInterstitialDownWithIt) {
    freshSlot();
    ASSERT_TRUE(ask(MediationState::SdkCallAd({{"network", "kestrelinterstitial"}, {"pubid", "i1"}}, {}), true));
    const auto shown = networks->kestrel->interstitials.at(0);
    ASSERT_TRUE(view->displayInterstitial());
    settle();
    ASSERT_TRUE(shown->screen && shown->screen->isInPresentation());

    view->removeFromSuperview();
    view.reset();
    settle();
    EXPECT_EQ(delegate->count("interstitialClosed"), 1) << platform::Join(delegate->notices, ",");
    EXPECT_FALSE(shown->screen->isInPresentation()) << "nothing of the slot is left over the application";
}

}  // namespace
}  // namespace brokertest
