// Two of Lumina's showings alive at once, each ended its own way: each hold
// (the page up, the host's full-screen count, the status bar, the touches)
// is its own showing's and is given back once, and what ends one never ends
// the other. The image interstitial whose picture fails once its page is up
// ends as its close ends it. Time is manual.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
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

struct ShowingsHeard : LuminaAdViewDelegate {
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
                                          const std::string& bytes, const std::shared_ptr<ShowingsHeard>& heard) {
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
    auto heard = std::make_shared<ShowingsHeard>();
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
    auto shownHeard = std::make_shared<ShowingsHeard>();
    auto bannerHeard = std::make_shared<ShowingsHeard>();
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

// Two interstitials asked at once: the second is refused while the first
// is up (it holds nothing), and the first ends once whichever way it ends;
// no hold is left (the host's full-screen count, the status bar, the
// touches) and the second, asked again, comes up and ends in turn.
TEST_F(TwoShowingsTest, EachInterstitialEndsItsOwnShowingOnceAndTheNextComesUp) {
    const struct {
        const char* name;
        std::function<void(LuminaAdView& view)> end;
    } rows[] = {
        {"its close", [](LuminaAdView& view) { view.dismissInterstitial(); }},
        {"taken out of its window", [](LuminaAdView&) { LuminaAdView::interstitialPageView()->removeFromSuperview(); }},
        // (hidden for a while is no end: the page is there again when its window is)
        {"its window hidden and freed",
         [this](LuminaAdView&) {
             window_->setHidden(true);
             window_ = std::make_shared<platform::ui::Window>(platform::ui::Rect{0, 0, 320, 480});
         }},
    };
    auto& app = platform::ui::Application::sharedApplication();
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        window_->setHidden(false);
        window_->makeKeyAndVisible();
        auto firstHeard = std::make_shared<ShowingsHeard>();
        auto secondHeard = std::make_shared<ShowingsHeard>();
        const std::string id = std::to_string(n++);
        auto first = imageAd("first-" + id, 5, {0, 0, 320, 480}, testing::GreyPNG(320, 480), firstHeard);
        auto second = imageAd("second-" + id, 5, {0, 0, 320, 480}, testing::GreyPNG(320, 480), secondHeard);
        ASSERT_TRUE(platform::testing::PumpUntil(
            [&] { return firstHeard->count("rendered") > 0 && secondHeard->count("rendered") > 0; }, 30, 0.05));
        first->displayInterstitial();
        second->displayInterstitial();  // refused: a page is up
        platform::RunLoop::main().runFor(1);
        EXPECT_EQ(secondHeard->count("no ad"), 1);
        EXPECT_EQ(second->blockers(), 0);
        EXPECT_EQ(first->blockers(), 1);
        row.end(*first);
        platform::RunLoop::main().runFor(1);
        EXPECT_EQ(firstHeard->count("will dismiss"), 1);
        EXPECT_EQ(firstHeard->count("did dismiss"), 1);
        EXPECT_EQ(first->blockers(), 0);
        EXPECT_FALSE(LuminaAdView::interstitialPageView());
        EXPECT_FALSE(app.isStatusBarHidden());
        EXPECT_FALSE(app.isIgnoringInteractionEvents());
        // The next request.
        window_->setHidden(false);
        window_->makeKeyAndVisible();
        second->displayInterstitial();
        platform::RunLoop::main().runFor(1);
        EXPECT_EQ(secondHeard->count("did display"), 1);
        EXPECT_EQ(second->blockers(), 1);
        EXPECT_TRUE(app.isStatusBarHidden());
        second->dismissInterstitial();
        platform::RunLoop::main().runFor(1);
        EXPECT_EQ(secondHeard->count("did dismiss"), 1);
        EXPECT_EQ(second->blockers(), 0);
        EXPECT_FALSE(app.isStatusBarHidden());
        EXPECT_EQ(firstHeard->count("did dismiss"), 1) << "the second's end was heard by the first";
    }
}

}  // namespace
}  // namespace lumina
