// A full-screen page that cannot come up (no key window, or another ad's
// page already up) is refused: the host hears that the ad cannot be shown,
// and nothing of a showing (the interstitial and full-screen notices, the
// status bar, the page slot, an impression) happens.

#include <gtest/gtest.h>

#include "ads/lumina/LuminaAdView.h"
#include "ads/lumina/MMImageAdViewController.h"
#include "ads/lumina/tests/LuminaViewTestSupport.h"
#include "platform/ui/Application.h"
#include "tracking/LuminaAnalyticsManager.h"

namespace lumina {
namespace {

using platform::ui::Rect;

struct PresentationHeard : LuminaAdViewDelegate {
    std::vector<std::string> calls;
    bool note(const char* what) {
        calls.emplace_back(what);
        return true;
    }
    bool adViewNo3rdPartyAdForDisplay(LuminaAdView&) override { return note("no ad"); }
    bool adViewWillDisplayInterstitial(LuminaAdView&) override { return note("will display"); }
    bool adViewDidDisplayInterstitial(LuminaAdView&) override { return note("did display"); }
    bool adViewWillStartFullScreen(LuminaAdView&) override { return note("will start full screen"); }
    bool adViewDidStartFullScreen(LuminaAdView&) override { return note("did start full screen"); }
};

class PagePresentationTest : public testing::LuminaViewTest {
protected:
    void SetUp() override {
        LuminaViewTest::SetUp();
        tracking::LuminaAnalyticsManager::sharedInstance().initializeWithAppID("app-1", "1.0", false);
    }
    void TearDown() override {
        if (auto page = LuminaAdView::interstitialPageView()) page->removeFromSuperview();
        lumina::LuminaStoreThread::drain();  // its jobs log through the tracker
        tracking::LuminaAnalyticsManager::resetShared();
        LuminaViewTest::TearDown();
    }
    struct Shown {
        std::shared_ptr<PresentationHeard> heard = std::make_shared<PresentationHeard>();
        std::shared_ptr<LuminaAdView> adView;
        std::shared_ptr<MMImageAdViewController> controller;
    };
    Shown make(const std::string& adID, bool interstitial) {
        Shown shown;
        shown.adView = std::make_shared<LuminaAdView>(interstitial ? Rect{0, 0, 320, 480} : Rect{0, 100, 320, 50});
        shown.adView->setDelegate(shown.heard);  // held off screen until its page is up
        auto ad = interstitial ? storedAd(adID, 320, 480) : storedAd(adID, 320, 50);
        if (interstitial) ad->adSlotType = LuminaInterstitial320x480;
        shown.controller = MMImageAdViewController::create();
        shown.controller->setAd(ad);
        shown.adView->setAdVC(shown.controller);
        return shown;
    }
};

TEST_F(PagePresentationTest, APageThatCannotComeUpIsRefusedWithTheFailureNoticeOnly) {
    const struct {
        const char* name;
        bool interstitial;  // displayInterstitial, else a banner shown full screen
        bool otherPageUp;   // else: no window on show
    } cases[] = {
        {"an interstitial over another ad's page", true, true},
        {"an interstitial with no window on show", true, false},
        {"a banner shown full screen over another ad's page", false, true},
        {"a banner shown full screen with no window on show", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& app = platform::ui::Application::sharedApplication();
        app.setStatusBarHidden(false, false);
        window_->makeKeyAndVisible();
        Shown first;
        if (c.otherPageUp) {
            first = make("int-0", true);
            first.adView->displayInterstitial();
            platform::RunLoop::main().runFor(0.31);
            ASSERT_TRUE(LuminaAdView::interstitialPageView());
        } else {
            // The key window went away and the application's is hidden:
            // nothing on show to put the page in.
            auto gone = std::make_shared<platform::ui::Window>(Rect{0, 0, 320, 480});
            gone->makeKeyWindow();
            gone.reset();
            window_->setHidden(true);
            ASSERT_FALSE(platform::ui::Window::keyWindow());
            ASSERT_TRUE(platform::ui::Window::visibleWindows().empty());
        }
        const auto pageBefore = LuminaAdView::interstitialPageView();
        const bool statusBarHidden = app.isStatusBarHidden();
        Shown second = make("ad-1", c.interstitial);
        if (c.interstitial) second.adView->displayInterstitial();
        else second.adView->displayNonInterstitial();
        Ticks(3);
        EXPECT_EQ(second.heard->calls, std::vector<std::string>{"no ad"});
        EXPECT_EQ(LuminaAdView::interstitialPageView(), pageBefore);
        EXPECT_EQ(app.isStatusBarHidden(), statusBarHidden);
        EXPECT_EQ(second.adView->blockers(), 0);
        EXPECT_EQ(impressions("ad-1"), 0);
        for (auto* shown : {&first, &second}) {
            if (!shown->adView) continue;
            shown->adView->setAdVC(nullptr);
            shown->adView->removeFromSuperview();
        }
        if (auto page = LuminaAdView::interstitialPageView()) page->removeFromSuperview();
    }
}

}  // namespace
}  // namespace lumina
