// The Meridian client wired to the mediation layer through its adapter, with
// the simulated mediation and Meridian servers behind them: a hand-off to
// Meridian ends in an ad shown in the slot, or in a failure the slot hears.

#include <cstdlib>

#include "ads/broker/AdBrokerViewPrivate.h"
#include "ads/broker/AdNetworks.h"
#include "ads/broker/tests/BrokerTestSupport.h"
#include "ads/meridian/MMAdView.h"
#include "ads/meridian/MMHandshake.h"
#include "ads/meridian/MeridianNetworkAdapter.h"
#include "ads/meridian/sim/MeridianAdServerService.h"
#include "platform/testing/Pump.h"
#include "sim/MediationService.h"
#include "sim/Server.h"
#include "sim/ServiceState.h"

namespace ads::meridian {
namespace {

struct SlotDelegate : brokertest::RecordingAdDelegate {
    bool getAdSucceeded() override { return note("getAdSucceeded"); }
    bool getAdFailed() override { return note("getAdFailed"); }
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

}  // namespace
}  // namespace ads::meridian
