// The mediation layer handing its slot to the real Kestrel client, both
// served by the simulator: a Kestrel ad that never reports (its page never
// finishes loading, its core script or its ad page never comes) is given up
// at the hand-off's bound, and the slot's next ask, ten minutes later, is a
// new request with its own notice, whatever the client does meanwhile on
// its own timers.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ads/broker/AdBrokerDelegate.h"
#include "ads/broker/AdBrokerViewPrivate.h"
#include "ads/broker/AdNetworks.h"
#include "ads/kestrel/KADConstants.h"
#include "ads/kestrel/KestrelNetworkAdapter.h"
#include "ads/kestrel/tests/KestrelTestSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/net/Reachability.h"
#include "platform/testing/Pump.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "sim/MediationService.h"
#include "sim/Misbehaviour.h"
#include "sim/Server.h"
#include "sim/ServiceState.h"

namespace ads::kestrel {
namespace {

using platform::testing::PumpUntil;
using sim::MediationAnswer;
using sim::MediationState;
using Lines = std::vector<std::string>;

// Puts a broker slot through hand-offs that stay silent and checks that each costs the slot one
// failure notice and leaves it free to ask again. The delegate turns the view's calls into a list
// of notices, which the test empties between steps. The fixture owns the server, the network
// registration, the window and the view, and runs on a manual clock, so a time-out comes due when
// the test moves the clock. Server, mediation state and delegate are shared by all rounds of the
// test, so a round has to undo its own changes before the next one starts.
struct SlotDelegate : broker::AdBrokerDelegate {
    std::shared_ptr<platform::ui::ViewController> controller;
    Lines notices;
    bool animations = false;
    std::shared_ptr<platform::ui::ViewController> applicationUIViewController() override { return controller; }
    std::string siteId() override { return "site"; }
    std::string partnerId() override { return "partner"; }
    std::optional<bool> animationsEnabled() override { return animations; }
    bool getAdSucceeded() override { return note("getAdSucceeded"); }
    bool getAdFailed() override { return note("getAdFailed"); }
    bool getInterstitialAdSucceeded() override { return note("getInterstitialAdSucceeded"); }
    bool getInterstitialAdFailed() override { return note("getInterstitialAdFailed"); }
    // Kept in order of arrival and compared as a whole list, so a second notice or one of the
    // wrong kind fails the test as surely as a missing one.
    bool note(std::string notice) {
        notices.push_back(std::move(notice));
        return true;
    }
};

class KestrelHandOffTest : public testing::KestrelTest {
public:
    void SetUp() override {
        KestrelTest::SetUp();
        platform::Clock::useManualTime();
        std::string error;
        ASSERT_TRUE(server.start(&error)) << error;
        ASSERT_TRUE(server.installService("kestrel"));
        ASSERT_TRUE(server.installService("mediation"));
        ASSERT_TRUE(server.installService("adbroker-static"));
        mediation = sim::ServiceState<MediationState>::Of(server);
        // The environment points both clients at the simulator before any view exists; TearDown
        // unsets the same two variables so that later tests in the process do not inherit them.
        setenv(kKADAdServerURLKey, server.baseURL().c_str(), 1);
        setenv(broker::kMediationServerURLKey, server.baseURL().c_str(), 1);
        platform::net::Reachability::setOverrideFlags(platform::net::kReachabilityReachable);
        broker::AdNetworks linked;
        linked.kestrel = CreateKestrelNetwork();
        networks = std::make_unique<broker::AdNetworkRegistry::Registration>(std::move(linked));
    }
    void TearDown() override {
        // A round that ran to its end has already dropped the view and the window, while a failed
        // ASSERT leaves them set, hence the null checks.
        if (view) view->removeFromSuperview();
        view.reset();
        server.clearMisbehaviours();
        // Held answers are let go while the loop can still be pumped, so what they set off is
        // delivered before the window, the networks and the server go.
        server.releaseStalls();
        settle();
        if (window) window->setHidden(true);
        window.reset();
        networks.reset();
        platform::RunLoop::main().runPending();
        unsetenv(kKADAdServerURLKey);
        unsetenv(broker::kMediationServerURLKey);
        server.stop();
        platform::Clock::useRealTime();
        KestrelTest::TearDown();
    }
    // The clock stands still while the test waits: only the test moves it.
    static bool pump(const std::function<bool()>& done, double seconds = 30) { return PumpUntil(done, seconds); }
    // The condition is false on purpose: the loop is pumped for the full 0.3 seconds, which gives
    // an unwanted notice or request the time to show itself.
    static void settle() { PumpUntil([] { return false; }, 0.3); }
    // Empties the list as it reads it, so the next comparison sees just what came since.
    Lines take() { return std::exchange(delegate->notices, {}); }
    // The delegate gets its controller before the view is created, as the view may ask for it from
    // then on. A later call replaces window, controller and view, but keeps the delegate.
    void showSlot() {
        window = std::make_shared<platform::ui::Window>(platform::ui::Rect{0, 0, 320, 480});
        delegate->controller = std::make_shared<platform::ui::ViewController>();
        window->setRootViewController(delegate->controller);
        window->makeKeyAndVisible();
        view = broker::AdBrokerViewPrivate::createAdBrokerViewWithDelegate(delegate);
        delegate->controller->view()->addSubview(view);
    }
    std::string htmlAd(const std::string& name) const {
        return MediationState::Ad("html").withXhtml("<b>" + name + "</b>").withClickURL("http://c/" + name).document();
    }

    sim::Server server;
    std::shared_ptr<MediationState> mediation;
    std::unique_ptr<broker::AdNetworkRegistry::Registration> networks;
    std::shared_ptr<SlotDelegate> delegate = std::make_shared<SlotDelegate>();
    std::shared_ptr<platform::ui::Window> window;
    std::shared_ptr<broker::AdBrokerViewPrivate> view;
};

// Three silences by five kinds make fifteen rounds. In a plain banner round the notices go from
// none, to getAdFailed once the bound has passed, to getAdSucceeded for the ask ten minutes later,
// and the server counts one request for the first ask and one for the last.
TEST_F(KestrelHandOffTest, AfterAKestrelAdThatNeverReportsTheNextAskIsMadeAndAnswered) {
    struct Silence {
        const char* name;
        std::string slot;                        // the ad unit asked for
        // Empty for the endless image, where the ad unit itself keeps the page loading.
        std::function<void(sim::Server&)> mute;  // how the client is kept from reporting
    };
    const std::vector<Silence> silences = {
        // First, while the client has no copy of its script to fall back on.
        {"its core script never comes", "a1",
         [](sim::Server& s) { s.setMisbehaviour("/kads/sdk-core", sim::Misbehaviour::stallAfterHead()); }},
        {"its page never finishes loading", "endless-image", [](sim::Server&) {}},
        {"its ad page never comes", "a1",
         [](sim::Server& s) { s.setMisbehaviour("/kads/ad", sim::Misbehaviour::stallAfterHead()); }},
    };
    struct Kind {
        const char* name;
        bool interstitial;
        bool retry;
        // Also switches the delegate's animations on for the round.
        bool shownBefore;
    };
    const std::vector<Kind> kinds = {
        {"banner", false, false, false},
        {"banner, retry allowed", false, true, false},
        {"banner over an ad shown before, flips animated", false, false, true},
        {"interstitial", true, false, false},
        {"interstitial, retry allowed", true, true, false},
    };
    for (const Silence& s : silences) for (const Kind& k : kinds) {
        SCOPED_TRACE(std::string(s.name) + ", " + k.name);
        delegate->notices.clear();
        delegate->animations = k.shownBefore;
        showSlot();
        if (k.shownBefore) {
            mediation->push(MediationAnswer::With(htmlAd("before")));
            view->getAdWithNotification();
            ASSERT_TRUE(pump([&] { return !delegate->notices.empty(); }));
            ASSERT_EQ(take(), Lines{"getAdSucceeded"});
        }
        s.mute(server);
        MediationState::Attributes attributes = {{"network", k.interstitial ? "kestrelinterstitial" : "kestrel"},
                                                 {"pubid", s.slot}};
        if (k.retry) attributes.push_back({"retry", "YES"});
        // The retry's answer hands off to the same silent network again.
        const std::string handOff = MediationState::SdkCallAd(attributes, {});
        {
            std::lock_guard lock(mediation->mutex);
            // A standing answer serves however many requests come, so a retry meets the hand-off
            // again; a pushed one would be used up by the first.
            mediation->standing = MediationAnswer::With(handOff);
        }
        const std::size_t first = mediation->requestCount();
        k.interstitial ? view->getInterstitialAd() : view->getAdWithNotification();
        // Waits until the answer is in and the slot's own request is over. Moving the clock
        // earlier could run out the request's time instead of the hand-off's.
        ASSERT_TRUE(pump([&] { return mediation->requestCount() == first + 1 && !view->state().adRequestActive; }));
        settle();
        // With the clock still, a notice here would mean that the client had reported after all,
        // and the round would prove nothing about the bound.
        ASSERT_TRUE(delegate->notices.empty()) << platform::Join(delegate->notices, ",");
        platform::Clock::advance(broker::kNetworkHandOffTimeout);
        ASSERT_TRUE(pump([&] { return !delegate->notices.empty(); })) << "given up at the hand-off's bound";
        ASSERT_EQ(take(), Lines{k.interstitial ? "getInterstitialAdFailed" : "getAdFailed"});

        // Ten minutes pass: the client's own timers (its refresh, its
        // fetches' bounds) fire, just before the slot asks again.
        platform::Clock::advance(600);
        // Runs what the jump in time made due before the slot asks, so a late timer of the old
        // hand-off cannot be mistaken for part of the new request.
        platform::RunLoop::main().runPending();
        {
            std::lock_guard lock(mediation->mutex);
            // The good answer is pushed for one request and the error stands behind it. Should the
            // old hand-off ask as well, one of the two requests would get the error, and the count
            // would be one too high.
            mediation->standing = MediationAnswer::With(MediationState::ErrorAd());
        }
        mediation->push(MediationAnswer::With(htmlAd("ten-minutes-later")));
        const std::size_t before = mediation->requestCount();
        view->getAdWithNotification();
        // From here on the checks are EXPECTs, so a failing round still reaches the clean-up
        // below.
        EXPECT_TRUE(PumpUntil([&] { return mediation->requestCount() > before; }, 5, 0.01)) << "a request is made";
        EXPECT_TRUE(PumpUntil([&] { return !delegate->notices.empty(); }, 5, 0.01)) << "and answered";
        settle();
        EXPECT_EQ(take(), Lines{"getAdSucceeded"}) << "once, by its own answer";
        EXPECT_EQ(mediation->requestCount(), before + 1) << "the given-up hand-off asked nothing more";

        {
            std::lock_guard lock(mediation->mutex);
            // An answer left unused would otherwise be served to the next round's first request.
            mediation->script.clear();
        }
        view->removeFromSuperview();
        view.reset();
        server.clearMisbehaviours();
        server.releaseStalls();
        settle();
        window->setHidden(true);
        window.reset();
        // True after a failed EXPECT too: the first bad round ends the test, since the rounds
        // after it would run on the same server and client state.
        if (HasFailure()) return;
    }
}

}  // namespace
}  // namespace ads::kestrel
