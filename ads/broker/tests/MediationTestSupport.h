#pragma once
// The fixture of the tests that drive a whole attempt: the mediation
// service and the layer's static pages on loopback, in manual time, the
// view under test and the networks it hands off to, and a delegate that
// records every notice of the ad and its full screens.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ads/broker/AdBrokerViewPrivate.h"
#include "ads/broker/tests/BrokerTestSupport.h"
#include "ads/broker/tests/RecordingAdNetworks.h"
#include "platform/foundation/Clock.h"
#include "platform/testing/Pump.h"
#include "sim/AdBrokerStaticService.h"
#include "sim/MediationService.h"
#include "sim/Server.h"
#include "sim/ServiceState.h"

namespace brokertest {

struct NoticeDelegate : RecordingAdDelegate {
    bool getAdSucceeded() override { return note("getAdSucceeded"); }
    bool getAdFailed() override { return note("getAdFailed"); }
    bool getInterstitialAdSucceeded() override { return note("getInterstitialAdSucceeded"); }
    bool getInterstitialAdFailed() override { return note("getInterstitialAdFailed"); }
    bool interstitialActivated() override { return note("interstitialActivated"); }
    bool interstitialClosed() override { return note("interstitialClosed"); }
    bool fullScreenWebViewActivated() override { return note("fullScreenWebViewActivated"); }
    bool fullScreenWebViewClosed() override { return note("fullScreenWebViewClosed"); }
    std::optional<bool> animationsEnabled() override { return animations; }
    int count(const std::string& notice) const {
        return static_cast<int>(std::count(notices.begin(), notices.end(), notice));
    }
    bool animations = false;
};

class MediationTest : public BrokerTest {
public:
    void SetUp() override {
        BrokerTest::SetUp();
        platform::Clock::useManualTime();
        std::string error;
        ASSERT_TRUE(server.start(&error)) << error;
        ASSERT_TRUE(server.installService("mediation"));
        ASSERT_TRUE(server.installService("adbroker-static"));
        mediation = sim::ServiceState<sim::MediationState>::Of(server);
        pixels = sim::ServiceState<sim::AdBrokerPixelState>::Of(server);
        setenv(broker::kMediationServerURLKey, server.baseURL().c_str(), 1);
        platform::net::Reachability::setOverrideFlags(platform::net::kReachabilityReachable);
    }
    // What a case left under way (a stalled answer, a page's timers) ends
    // here, before the networks and the server go.
    void TearDown() override {
        if (view) view->removeFromSuperview();
        view.reset();
        server.clearMisbehaviours();
        server.releaseStalls();
        platform::testing::PumpUntil([] { return false; }, 0.3);
        networks.reset();
        unsetenv(broker::kMediationServerURLKey);
        BrokerTest::TearDown();
        server.stop();
        platform::Clock::useRealTime();
    }

    sim::Server server;
    std::shared_ptr<sim::MediationState> mediation;
    std::shared_ptr<sim::AdBrokerPixelState> pixels;
    std::shared_ptr<NoticeDelegate> delegate = std::make_shared<NoticeDelegate>();
    std::shared_ptr<broker::AdBrokerViewPrivate> view;
    std::unique_ptr<RecordingNetworks> networks;
};

}  // namespace brokertest
