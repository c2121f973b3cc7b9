// Two of Lumina's showings alive at once, each ended its own way: each hold
// (the page up, the host's full-screen count, the status bar, the touches)
// is its own showing's and is given back once, and what ends one never ends
// the other. The image interstitial whose picture fails once its page is up
// ends as its close ends it. Time is manual.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ads/lumina/LuminaAdView.h"
#include "ads/lumina/MMImageAdViewController.h"
#include "ads/lumina/tests/LuminaViewTestSupport.h"
#include "platform/foundation/FileManager.h"
#include "platform/testing/Pump.h"
#include "platform/ui/Application.h"
#include "tracking/LuminaAnalyticsManager.h"

namespace lumina {
namespace {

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

class TwoShowingsTest : public testing::LuminaViewTest {
protected:
    void SetUp() override {
        LuminaViewTest::SetUp();
        tracking::LuminaAnalyticsManager::sharedInstance().setTrackingFlag(true);  // as once started
    }
    void TearDown() override {
        tracking::LuminaAnalyticsManager::sharedInstance().setTrackingFlag(false);
        LuminaViewTest::TearDown();
    }
    // An image ad whose main file holds `bytes`, loaded into a new ad view.
    std::shared_ptr<LuminaAdView> imageAd(const std::string& adID, int slotType, platform::ui::Rect frame,
                                          const std::string& bytes, const std::shared_ptr<Heard>& heard) {
        auto ad = storedAd(adID, int(frame.size.width), int(frame.size.height));
        ad->adSlotType = slotType;
        ad->mainFile = "ad.png";
        auto& files = platform::FileManager::defaultManager();
        EXPECT_TRUE(files.createDirectory(*ad->path(), true));
        EXPECT_TRUE(files.writeAtomically(*ad->mainFilePath(), platform::Data::fromString(bytes)));
        auto view = std::make_shared<LuminaAdView>(frame);
        view->setAdSlotType(slotType);
        view->setDelegate(heard);
        window_->addSubview(view);
        auto controller = MMImageAdViewController::create();
        controller->setAd(ad);
        view->setAdVC(controller);
        return view;
    }
};

// The picture of an interstitial already up turns out not to be one: its
// page goes as its close takes it (one dismissal, nothing left over the
// application), not a "no ad" with an empty page left up.
TEST_F(TwoShowingsTest, AnInterstitialWhosePictureFailsOnceItIsUpIsDismissed) {
    auto heard = std::make_shared<Heard>();
    auto view = imageAd("bad-pic", 5, {0, 0, 320, 480}, "<html>not a picture</html>", heard);
    view->displayInterstitial();  // up before its picture is decoded
    ASSERT_TRUE(LuminaAdView::interstitialPageView());
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return heard->count("did dismiss") > 0; }, 30, 0.05));
    platform::RunLoop::main().runFor(1);
    // Each once, the display first and the dismissal last (the picture may
    // fail while the page is still sliding in).
    for (const char* once : {"will display", "did display", "will dismiss", "did dismiss"}) EXPECT_EQ(heard->count(once), 1) << once;
    EXPECT_EQ(heard->calls.front(), "will display");
    EXPECT_EQ(heard->calls.back(), "did dismiss");
    EXPECT_EQ(heard->count("no ad"), 0);
    EXPECT_FALSE(LuminaAdView::interstitialPageView()) << "an empty page was left up";
    EXPECT_FALSE(platform::ui::Application::sharedApplication().isStatusBarHidden());
    EXPECT_FALSE(platform::ui::Application::sharedApplication().isIgnoringInteractionEvents());
}

// A banner's click-through while another ad's interstitial is up leaves
// that interstitial up; the interstitial's own close still ends it once,
// and gives back the status bar.
TEST_F(TwoShowingsTest, ABannersClickThroughLeavesAnotherAdsInterstitialUp) {
    auto shownHeard = std::make_shared<Heard>();
    auto bannerHeard = std::make_shared<Heard>();
    auto interstitial = imageAd("page-ad", 5, {0, 0, 320, 480}, testing::GreyPNG(320, 480), shownHeard);
    auto banner = imageAd("banner-ad", 3, {0, 430, 320, 50}, testing::GreyPNG(320, 50), bannerHeard);
    ASSERT_TRUE(platform::testing::PumpUntil(
        [&] { return shownHeard->count("rendered") > 0 && bannerHeard->count("rendered") > 0; }, 30, 0.05));
    interstitial->displayInterstitial();
    platform::RunLoop::main().runFor(1);
    ASSERT_TRUE(LuminaAdView::interstitialPageView());
    EXPECT_TRUE(platform::ui::Application::sharedApplication().isStatusBarHidden());
    banner->adVCClickedThroughTo(*banner->adVC(), "http://click.example/", 0);
    platform::RunLoop::main().runFor(1);
    EXPECT_TRUE(LuminaAdView::interstitialPageView()) << "the banner's click-through took another ad's page down";
    EXPECT_EQ(shownHeard->count("will dismiss"), 0);
    EXPECT_TRUE(platform::ui::Application::sharedApplication().isStatusBarHidden());
    interstitial->dismissInterstitial();
    platform::RunLoop::main().runFor(1);
    EXPECT_EQ(shownHeard->count("did dismiss"), 1);
    EXPECT_FALSE(LuminaAdView::interstitialPageView());
    EXPECT_FALSE(platform::ui::Application::sharedApplication().isStatusBarHidden());
}

}  // namespace
}  // namespace lumina
