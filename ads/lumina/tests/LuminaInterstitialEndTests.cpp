// A Lumina interstitial's full-screen page, ended in every way it can end:
// its close, its page unloaded for using too much of the main thread while
// it is up, its page unloaded after it rendered but before it is shown, and
// its page failing twice. Up, it ends once (one "will dismiss", one "did
// dismiss", the page gone, the status bar back); unloaded before it is
// shown, it is no longer shown (one "no ad" when displayed, nothing comes
// up). The next ad of the same view is shown and closed. Time is manual.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ads/lumina/LuminaAdView.h"
#include "ads/lumina/LuminaJSBridge.h"
#include "ads/lumina/MMHTMLAdViewController.h"
#include "ads/lumina/tests/LuminaViewTestSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/testing/Pump.h"
#include "platform/ui/Application.h"
#include "platform/web/WebView.h"
#include "tracking/LuminaAnalyticsManager.h"

namespace lumina {
namespace {

using platform::Value;

struct Heard : LuminaAdViewDelegate {
    std::vector<std::string> calls;
    bool note(const char* what) {
        calls.emplace_back(what);
        return true;
    }
    bool adViewDidFinishRendering(LuminaAdView&) override { return note("rendered"); }
    bool adViewNo3rdPartyAdForDisplay(LuminaAdView&) override { return note("no ad"); }
    bool adViewWillDisplayInterstitial(LuminaAdView&) override { return note("will display"); }
    bool adViewDidDisplayInterstitial(LuminaAdView&) override { return note("did display"); }
    bool adViewWillDismissInterstitial(LuminaAdView&) override { return note("will dismiss"); }
    bool adViewDidDismissInterstitial(LuminaAdView&) override { return note("did dismiss"); }
    int count(const std::string& what) const { return int(std::count(calls.begin(), calls.end(), what)); }
};

class InterstitialEndTest : public testing::LuminaViewTest {
protected:
    void SetUp() override {
        LuminaViewTest::SetUp();
        LuminaJSBridge::resetShared();
        tracking::LuminaAnalyticsManager::sharedInstance().initializeWithAppID("app-1", "1.0", false);
        platform::Clock::useManualTime();
    }
    void TearDown() override {
        if (auto page = LuminaAdView::interstitialPageView()) page->removeFromSuperview();
        LuminaJSBridge::resetShared();
        tracking::LuminaAnalyticsManager::resetShared();
        platform::Clock::useRealTime();
        LuminaViewTest::TearDown();
    }
    // Pumps with the clock moving on (animations and page timers run).
    static bool Pump(const std::function<bool()>& done, double seconds = 10) {
        return platform::testing::PumpUntil(done, seconds, 0.1);
    }
    static void Settle() { platform::testing::PumpUntil([] { return false; }, 0.3, 0.1); }
    // An HTML interstitial with `page`, rendered in `adView`.
    static std::shared_ptr<MMHTMLAdViewController> Rendered(LuminaAdView& adView, const Heard& heard,
                                                            const std::string& id, const std::string& page) {
        auto ad = std::make_shared<MMCachedAd>();
        ad->adID = id;
        ad->adType = 3;
        ad->adSlotType = LuminaInterstitial320x480;
        ad->width = 320;
        ad->height = 480;
        ad->htmlResources = platform::Dictionary{{"htmlString", Value(page)}};
        auto controller = MMHTMLAdViewController::create();
        controller->setAd(ad);
        const int rendered = heard.count("rendered");
        adView.setAdVC(controller);
        if (!Pump([&] { return heard.count("rendered") > rendered; }, 30)) return nullptr;
        return controller;
    }
};

TEST_F(InterstitialEndTest, AnInterstitialsPageEndsOnceHoweverItGoesAndTheNextAdShows) {
    // Spins on a timer once loaded; the timer is long enough that the
    // pumps' clock does not reach it while the page comes up.
    const std::string spins =
        "<html><head><script>setInterval(function () { for (;;) {} }, 3000);</script></head><body>ad</body></html>";
    const std::string quiet = "<html><body>ad</body></html>";
    enum class Way { OwnClose, UnloadedWhileUp, UnloadedBeforeShown, FailsTwice };
    struct Case {
        const char* name;
        Way way;
    };
    const Case cases[] = {
        {"its close", Way::OwnClose},
        {"its page unloaded while it is up", Way::UnloadedWhileUp},
        {"its page unloaded before it is shown", Way::UnloadedBeforeShown},
        {"its page failing twice", Way::FailsTwice},
    };
    auto& app = platform::ui::Application::sharedApplication();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app.setStatusBarHidden(false, false);
        auto heard = std::make_shared<Heard>();
        auto adView = std::make_shared<LuminaAdView>(platform::ui::Rect{0, 0, 320, 480});
        adView->setDelegate(heard);
        const bool spinning = c.way == Way::UnloadedWhileUp || c.way == Way::UnloadedBeforeShown;
        auto controller = Rendered(*adView, *heard, std::string("int-") + c.name, spinning ? spins : quiet);
        ASSERT_TRUE(controller);
        // Advances the clock until the page is unloaded (it evaluates nothing any more).
        auto unload = [&] {
            for (int i = 0; i < 40 && controller->webView()->stringByEvaluatingJavaScriptFromString("1 + 1") == "2"; ++i) {
                platform::Clock::advance(1);
                Settle();
            }
            return controller->webView()->stringByEvaluatingJavaScriptFromString("1 + 1") != "2";
        };

        if (c.way == Way::UnloadedBeforeShown) {
            ASSERT_TRUE(unload());
            Settle();
            heard->calls.clear();
            adView->displayInterstitial();
            Settle();
            EXPECT_EQ(heard->calls, std::vector<std::string>{"no ad"}) << "refused once, nothing blank shown";
            EXPECT_FALSE(LuminaAdView::interstitialPageView());
            EXPECT_FALSE(app.isStatusBarHidden());
        } else {
            heard->calls.clear();
            adView->displayInterstitial();
            ASSERT_TRUE(Pump([&] { return heard->count("did display") == 1; }));
            ASSERT_TRUE(LuminaAdView::interstitialPageView());
            EXPECT_TRUE(app.isStatusBarHidden());
            switch (c.way) {
            case Way::OwnClose:
                adView->dismissInterstitial();  // its close button's action
                break;
            case Way::UnloadedWhileUp:
                ASSERT_TRUE(unload());
                break;
            case Way::FailsTwice: {
                auto page = controller->webView();
                auto delegate = page->delegate().lock();
                ASSERT_TRUE(delegate);
                const platform::Error unloaded(platform::web::kWebKitErrorDomain,
                                               platform::web::kWebKitErrorPageScriptsTooBusy, "unloaded");
                delegate->didFailLoadWithError(*page, unloaded);
                delegate->didFailLoadWithError(*page, unloaded);
                break;
            }
            case Way::UnloadedBeforeShown:
                break;
            }
            EXPECT_TRUE(Pump([&] { return heard->count("did dismiss") >= 1; })) << "its end is told";
            Settle();
            EXPECT_EQ(heard->count("will dismiss"), 1) << "once";
            EXPECT_EQ(heard->count("did dismiss"), 1) << "once";
            EXPECT_EQ(heard->count("no ad"), 0);
            EXPECT_FALSE(LuminaAdView::interstitialPageView()) << "nothing left over the application";
            EXPECT_FALSE(app.isStatusBarHidden());
            EXPECT_EQ(adView->blockers(), 0);
        }

        // The next ad of the same view is shown, and closed once.
        heard->calls.clear();
        auto next = Rendered(*adView, *heard, std::string("next-") + c.name, quiet);
        ASSERT_TRUE(next);
        adView->displayInterstitial();
        ASSERT_TRUE(Pump([&] { return heard->count("did display") == 1; }));
        adView->dismissInterstitial();
        EXPECT_TRUE(Pump([&] { return heard->count("did dismiss") == 1; }));
        Settle();
        EXPECT_EQ(heard->count("did dismiss"), 1);
        EXPECT_FALSE(LuminaAdView::interstitialPageView());

        adView->setAdVC(nullptr);
        adView->removeFromSuperview();
    }
}

}  // namespace
}  // namespace lumina
