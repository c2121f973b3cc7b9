// The mediation layer with the networks the player links, all served by the
// simulator in this process, on a clock only the test moves: a slot handed
// to a network whose client never reports (its server never answers) is
// given up at its bound, and the slot's next ask, ten minutes later, is a
// new request with its own notice, whatever the client does meanwhile on
// its own timers. And a slot let go while a network's interstitial is up
// takes that screen down with it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ads/broker/AdBrokerDelegate.h"
#include "ads/broker/AdBrokerViewPrivate.h"
#include "ads/broker/AdNetworks.h"
#include "apps/shell/AdNetworks.h"
#include "apps/tests/SlotDelegate.h"
#include "apps/tests/TavioRunner.h"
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

namespace apptest {
namespace {

using platform::testing::PumpUntil;
using sim::MediationAnswer;
using sim::MediationState;
using Lines = std::vector<std::string>;

class AdHandOffGiveUpTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Clock::useManualTime();
        server.installAllServices();
        std::string error;
        ASSERT_TRUE(server.start(&error)) << error;
        mediation = sim::ServiceState<MediationState>::Of(server);
        for (const char* key : kServiceKeys) setenv(key, server.baseURL().c_str(), 1);
        platform::net::Reachability::setOverrideFlags(platform::net::kReachabilityReachable);
        networks = std::make_unique<broker::AdNetworkRegistry::Registration>(shell::LinkedAdNetworks());
    }
    void TearDown() override {
        dropSlot();
        networks.reset();
        platform::RunLoop::main().runPending();
        for (const char* key : kServiceKeys) unsetenv(key);
        platform::net::Reachability::clearOverrides();
        server.stop();
        platform::Clock::useRealTime();
    }
    static void settle() { PumpUntil([] { return false; }, 0.3); }
    void setStanding(std::string document) {
        std::lock_guard lock(mediation->mutex);
        mediation->standing = MediationAnswer::With(std::move(document));
    }
    // Hands every request to the network, retry allowed once, as a server
    // does: the answer carries the retry number it was asked with.
    void handOffEveryRequest(MediationState::Attributes attributes) {
        mediation->setChooser([attributes](const MediationState::Fields& request) {
            auto answer = attributes;
            answer.push_back({"retry", "YES"});
            for (const auto& [name, value] : request)
                if (name == "retrynum" && value != "0") answer.push_back({"retrynum", value});
            return std::optional<MediationAnswer>(MediationAnswer::With(MediationState::SdkCallAd(answer, {})));
        });
    }
    // A window with the application's screen, and the delegate's slot on it.
    void showSlot() {
        window = std::make_shared<platform::ui::Window>(platform::ui::Rect{0, 0, 320, 480});
        delegate->controller = std::make_shared<platform::ui::ViewController>();
        window->setRootViewController(delegate->controller);
        window->makeKeyAndVisible();
        view = broker::AdBrokerViewPrivate::createAdBrokerViewWithDelegate(delegate);
        delegate->controller->view()->addSubview(view);
    }
    void dropSlot() {
        if (view) view->removeFromSuperview();
        view.reset();
        server.clearMisbehaviours();
        server.releaseStalls();
        settle();
        if (window) window->setHidden(true);
        window.reset();
    }

    sim::Server server;
    std::shared_ptr<MediationState> mediation;
    std::unique_ptr<broker::AdNetworkRegistry::Registration> networks;
    std::shared_ptr<SlotDelegate> delegate = std::make_shared<SlotDelegate>();
    std::shared_ptr<platform::ui::Window> window;
    std::shared_ptr<broker::AdBrokerViewPrivate> view;
};

TEST_F(AdHandOffGiveUpTest, AfterANetworkThatNeverReportsTheNextAskIsMadeAndAnswered) {
    struct Case {
        const char* name;
        MediationState::Attributes handOff;  // the network the slot is handed to
        std::string answer;                  // else the mediation's own ad
        const char* silentPath;   // the path of the network's server that never answers
        bool interstitial;
        double bound;             // the bound the attempt is given up at
    };
    const std::string picture = server.url("/fam/image/good.png");
    const std::vector<Case> cases = {
        {"Kestrel banner", {{"network", "kestrel"}, {"pubid", "a1"}}, "", "/kads/ad", false,
         broker::kNetworkHandOffTimeout},
        {"Kestrel interstitial", {{"network", "kestrelinterstitial"}, {"pubid", "i1"}}, "", "/kads/ad", true,
         broker::kInterstitialTimeout},
        {"Meridian banner", {{"network", "meridian"}, {"apid", "m1"}}, "", "/getAd.php5", false,
         broker::kNetworkHandOffTimeout},
        {"Vireo banner", {{"network", "didided"}, {"appid", "v1"}}, "", "/adserver/", false,
         broker::kNetworkHandOffTimeout},
        {"Vireo interstitial", {{"network", "ivireointerstitial"}, {"appid", "v1"}, {"inttype", "inapp"}}, "",
         "/adserver/", true, broker::kInterstitialTimeout},
        {"Lumina banner", {{"network", "lumina"}, {"appid", "tavio"}, {"slotname", "banner"}}, "", "/ad", false,
         broker::kNetworkHandOffTimeout},
        {"Lumina interstitial",
         {{"network", "lumina"}, {"appid", "tavio"}, {"slotname", "interstitial"},
                  {"slottype", "LuminaInterstitial320x480"}}, "",
         "/ad", true, broker::kInterstitialTimeout},
        {"custom banner", {},
         MediationState::Ad("custom")
             .withXhtml("<customad type=\"carousel\"><views active=\"normal\"><view id=\"normal\" x=\"0\" y=\"0\" "
                        "width=\"320\" height=\"50\"><image>" +
                        picture +
                        "</image><buttons><button x=\"0\" y=\"0\" width=\"320\" height=\"50\"><action "
                        "type=\"open_url\">http://c</action></button></buttons></view></views></customad>")
             .document(),
         "/fam/image/", false, broker::kDisplayTimeout},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delegate->notices.clear();
        showSlot();

        server.setMisbehaviour(c.silentPath, sim::Misbehaviour::stallAfterHead());
        if (c.handOff.empty()) setStanding(c.answer);
        else handOffEveryRequest(c.handOff);
        const std::size_t first = mediation->requestCount();
        c.interstitial ? view->getInterstitialAd() : view->getAdWithNotification();
        ASSERT_TRUE(PumpUntil([&] { return mediation->requestCount() > first && !view->state().adRequestActive; }, 30));
        settle();
        // A network's failure asks again (retry allowed); the retry's
        // hand-off waits on its own bound.
        for (int step = 0; step < 3 && delegate->notices.empty(); ++step) {
            platform::Clock::advance(c.bound);
            PumpUntil([&] { return !delegate->notices.empty(); }, 10);
        }
        settle();
        // One outcome: the bound's failure, or the network's own word (a
        // Lumina interstitial is ready as soon as it is prepared).
        EXPECT_EQ(delegate->notices.size(), 1u) << platform::Join(delegate->notices, ",");

        // Ten minutes pass: the client's own timers fire just before the
        // slot asks again.
        platform::Clock::advance(600);
        platform::RunLoop::main().runPending();
        delegate->notices.clear();
        setStanding(MediationState::ErrorAd());
        mediation->setChooser(nullptr);
        mediation->push(MediationAnswer::With(
            MediationState::Ad("html").withXhtml("<b>later</b>").withClickURL("http://c/later").document()));
        const std::size_t before = mediation->requestCount();
        view->getAdWithNotification();
        EXPECT_TRUE(PumpUntil([&] { return mediation->requestCount() > before; }, 10, 0.01)) << "a request is made";
        EXPECT_TRUE(PumpUntil([&] { return !delegate->notices.empty(); }, 10, 0.01)) << "and answered";
        settle();
        EXPECT_EQ(delegate->notices, Lines{"getAdSucceeded"}) << platform::Join(delegate->notices, ",");
        {
            std::lock_guard lock(mediation->mutex);
            mediation->script.clear();
        }
        dropSlot();
        if (HasFailure()) return;
    }
}

// The slot's delegate that also hears the interstitial's notices.
struct InterstitialDelegate : SlotDelegate {
    bool interstitialActivated() override { return note("interstitialActivated"); }
    bool interstitialClosed() override { return note("interstitialClosed"); }
    int count(const std::string& notice) const {
        return static_cast<int>(std::count(notices.begin(), notices.end(), notice));
    }
};

// A slot let go takes every screen it put over the application with it and
// tells the interstitial's close once, on a later turn: the application
// then starts the station the interstitial stood before. Each network's
// interstitial, shown by the network's own client, is one of those screens:
// left up, it covers the station its close has started, and nothing that
// still hears it is left to end it.
TEST_F(AdHandOffGiveUpTest, ASlotLetGoTakesEachNetworksInterstitialDownWithIt) {
    struct Case {
        const char* name;
        MediationState::Attributes handOff;
    };
    const std::vector<Case> cases = {
        {"Kestrel interstitial", {{"network", "kestrelinterstitial"}, {"pubid", "i1"}}},
        {"Meridian interstitial", {{"network", "meridianinterstitial"}, {"apid", "m2"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto slotDelegate = std::make_shared<InterstitialDelegate>();
        delegate = slotDelegate;
        showSlot();

        mediation->push(MediationAnswer::With(MediationState::SdkCallAd(c.handOff, {})));
        view->getInterstitialAd();
        ASSERT_TRUE(PumpUntil([&] { return !delegate->notices.empty(); }, 30));
        ASSERT_EQ(delegate->notices, Lines{"getInterstitialAdSucceeded"});
        view->displayInterstitial();
        ASSERT_TRUE(PumpUntil([&] { return slotDelegate->count("interstitialActivated") == 1; }, 30));
        // Its screen comes over the application's.
        ASSERT_TRUE(PumpUntil([&] { return delegate->controller->modalViewController() != nullptr; }, 30));
        settle();

        view->removeFromSuperview();
        view.reset();
        settle();
        EXPECT_EQ(slotDelegate->count("interstitialClosed"), 1) << platform::Join(delegate->notices, ",");
        EXPECT_FALSE(delegate->controller->modalViewController()) << "nothing of the slot is left over the application";

        dropSlot();
        if (HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace apptest
