#pragma once
// The Kestrel client served by the simulator: manual time, the "kestrel"
// service on loopback named as the ad server, and a key window with a root
// controller to show ads from; and the recorders of what an ad tells its
// delegate. A case that observes notices does so with the fixture as the
// observer: TearDown stops hearing them before anything else goes.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ads/kestrel/KADBannerView.h"
#include "ads/kestrel/KADConstants.h"
#include "ads/kestrel/KADInterstitial.h"
#include "ads/kestrel/KADObjectPrivate.h"
#include "ads/kestrel/KADStatisticsCore.h"
#include "ads/kestrel/tests/KestrelTestSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/testing/Pump.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "sim/Response.h"
#include "sim/Server.h"

namespace ads::kestrel::testing {

// Public: the cases' steps take the fixture.
class ServedKestrelTest : public KestrelTest {
public:
    void SetUp() override {
        KestrelTest::SetUp();
        platform::Clock::useManualTime();
        ASSERT_TRUE(server_.start());
        ASSERT_TRUE(server_.installService("kestrel"));
        setenv(kKADAdServerURLKey, server_.baseURL().c_str(), 1);
        window_ = std::make_shared<platform::ui::Window>(platform::ui::Rect{0, 0, 320, 480});
        root_ = std::make_shared<platform::ui::ViewController>();
        window_->setRootViewController(root_);
        window_->makeKeyAndVisible();
    }
    void TearDown() override {
        platform::NotificationCenter::defaultCenter().removeObserver(this);
        // A screen still up is taken down, and what its end posts runs.
        if (root_ && root_->modalViewController()) root_->dismissModalViewControllerAnimated(false);
        platform::RunLoop::main().runFor(0.1);
        window_.reset();
        root_.reset();
        platform::RunLoop::main().runPending();
        unsetenv(kKADAdServerURLKey);
        server_.clearMisbehaviours();
        server_.stop();
        platform::Clock::useRealTime();
        KestrelTest::TearDown();
    }

    // Moves time on in steps, so that a page's timers run (and a spinning
    // page is unloaded), until `done`.
    static bool RunUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 40 && !done(); ++i) {
            platform::Clock::advance(0.5);
            platform::testing::PumpUntil(done, 0.2);
        }
        return done();
    }
    // Runs the loop a little, so that what should not happen has had its chance.
    static void Settle() {
        platform::testing::PumpUntil([] { return false; }, 0.3);
    }
    std::size_t Hits(std::string_view path) const { return server_.requestsTo(path).size(); }
    // A core script that builds the ad address at once (with the ad's
    // format, when it has one).
    std::string CoreScriptBuildingAtOnce() const {
        return "function KADS_buildAdURL(p) { window.location.href = 'kmsg://kads/loadAdURL?url=' + "
               "encodeURIComponent('" + server_.baseURL() + "/kads/ad?slotname=' + p.slotname + "
               "(p.format ? '&format=' + p.format : '')) + '&type=kestrel'; }";
    }
    // The first ad page served is `first`; every later one is a plain page
    // of its own, refreshed every 30 s, with a tracking URL of its own.
    void ServeFirstAdPage(std::string first) {
        auto served = std::make_shared<std::atomic<int>>(0);
        server_.route("GET", "/kads/ad", [served, first = std::move(first), base = server_.baseURL()](const sim::Request&) {
            const int n = ++*served;
            sim::Response response = sim::Response::text(
                n == 1 ? first : "<html><head><title>good " + std::to_string(n) + "</title></head><body></body></html>",
                "text/html; charset=utf-8");
            response.withHeader("X-Kads-Refresh-Rate", "30");
            response.withHeader("X-Kads-Tracking-Urls", base + "/kads/track?imp=" + std::to_string(n));
            return response;
        });
    }
    // Nothing cached: the next request fetches the core script again.
    static void ForgetTheCoreScript() {
        ForgetCached(KADObjectPrivate::coreScriptURL());
        KADStatisticsCore::initWithIdentifier("KADObjectPrivate")->removeObjectForKey("expireDate");
    }
    // A banner of `slot` shown from the root controller, telling `delegate`;
    // `onScreen`, on the root's view: a banner off screen neither counts nor
    // refreshes.
    std::shared_ptr<KADBannerView> MakeBanner(const std::string& slot, std::weak_ptr<KADBannerViewDelegate> delegate,
                                              bool onScreen) {
        auto banner = KADBannerView::create({0, 0, 320, 50});
        banner->setAdUnitID(slot);
        banner->setRootViewController(root_);
        banner->setDelegate(std::move(delegate));
        if (onScreen) root_->view()->addSubview(banner);
        return banner;
    }

    sim::Server server_;
    std::shared_ptr<platform::ui::Window> window_;
    std::shared_ptr<platform::ui::ViewController> root_;
};

// What a banner told its delegate, counted by kind.
struct BannerEvents : KADBannerViewDelegate {
    int received = 0, failed = 0, willPresent = 0, willDismiss = 0, didDismiss = 0, willLeave = 0;
    std::vector<std::int64_t> codes;  // of each failure
    void adViewDidReceiveAd(KADBannerView&) override { ++received; }
    void adViewDidFailToReceiveAdWithError(KADBannerView&, const platform::Error& e) override {
        ++failed;
        codes.push_back(e.code);
    }
    void adViewWillPresentScreen(KADBannerView&) override { ++willPresent; }
    void adViewWillDismissScreen(KADBannerView&) override { ++willDismiss; }
    void adViewDidDismissScreen(KADBannerView&) override { ++didDismiss; }
    void adViewWillLeaveApplication(KADBannerView&) override { ++willLeave; }
    int outcomes() const { return received + failed; }
};

// How the attempts of a banner or an interstitial ended.
struct Outcomes : KADBannerViewDelegate, KADInterstitialDelegate {
    int received = 0, failed = 0;
    void adViewDidReceiveAd(KADBannerView&) override { ++received; }
    void adViewDidFailToReceiveAdWithError(KADBannerView&, const platform::Error&) override { ++failed; }
    void interstitialDidReceiveAd(KADInterstitial&) override { ++received; }
    void interstitialDidFailToReceiveAdWithError(KADInterstitial&, const platform::Error&) override { ++failed; }
    int total() const { return received + failed; }
};

// Every notice of both kinds, into one list.
struct Notices : KADBannerViewDelegate, KADInterstitialDelegate {
    std::vector<std::string> heard;
    void adViewDidReceiveAd(KADBannerView&) override { heard.push_back("received"); }
    void adViewDidFailToReceiveAdWithError(KADBannerView&, const platform::Error&) override { heard.push_back("failed"); }
    void adViewWillPresentScreen(KADBannerView&) override { heard.push_back("will present"); }
    void adViewWillDismissScreen(KADBannerView&) override { heard.push_back("will dismiss"); }
    void adViewDidDismissScreen(KADBannerView&) override { heard.push_back("did dismiss"); }
    void adViewWillLeaveApplication(KADBannerView&) override { heard.push_back("will leave"); }
    void interstitialDidReceiveAd(KADInterstitial&) override { heard.push_back("received"); }
    void interstitialDidFailToReceiveAdWithError(KADInterstitial&, const platform::Error&) override {
        heard.push_back("failed");
    }
    void interstitialWillPresentScreen(KADInterstitial&) override { heard.push_back("will present"); }
    void interstitialWillDismissScreen(KADInterstitial&) override { heard.push_back("will dismiss"); }
    void interstitialDidDismissScreen(KADInterstitial&) override { heard.push_back("did dismiss"); }
    void interstitialWillLeaveApplication(KADInterstitial&) override { heard.push_back("will leave"); }
    std::size_t count(std::string_view what) const { return std::count(heard.begin(), heard.end(), what); }
};

}  // namespace ads::kestrel::testing
