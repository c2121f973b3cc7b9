// Close buttons of full-screen pages: the artwork rectangle for every corner
// and orientation (a corner outside 0-3 gets a zero rectangle), the hit
// rectangle over it, the built-in button's corner, and that only a touch on
// the hit button closes the ad, also through a page the ad view put up.

#include <gtest/gtest.h>


#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "ads/lumina/LuminaAdView.h"
#include "ads/lumina/LuminaCachedCloseButton.h"
#include "ads/lumina/LuminaCachedCloseButtonDatabase.h"
#include "ads/lumina/LuminaCustomCloseButton.h"
#include "ads/lumina/LuminaStoreThread.h"
#include "ads/lumina/MMAdServerLink.h"
#include "ads/lumina/MMImageAdViewController.h"
#include "ads/lumina/tests/LuminaViewTestSupport.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/MainLoopTasks.h"
#include "platform/foundation/TestGate.h"
#include "platform/testing/MainThreadViolations.h"
#include "platform/testing/Pump.h"
#include "platform/ui/Screen.h"
#include "tracking/LuminaAnalyticsManager.h"

namespace lumina {
namespace {

using platform::ui::AffineTransform;
using platform::ui::Rect;
using platform::ui::View;

// Offsets 3 and 5, artwork 30 by 20, in both orientations.
LuminaCachedCloseButton Record(int corner) {
    LuminaCachedCloseButton r;
    r.closebuttonName = "corner";
    r.verticalCornerPlacement = r.horizonalCornerPlacement = corner;
    r.verticalCornerOffsetX = r.horizonalCornerOffsetX = 3;
    r.verticalCornerOffsetY = r.horizonalCornerOffsetY = 5;
    r.verticalWidth = r.horizonalWidth = 30;
    r.verticalHeight = r.horizonalHeight = 20;
    return r;
}

TEST(CloseButtonCorners, EachCornerAndOrientationOnA320By480Screen) {
    platform::ui::Screen::mainScreen().setBounds({0, 0, 320, 480});
    using Place = Rect (*)(const LuminaCachedCloseButton&, float, float);
    struct Case {
        const char* name;
        Place place;
        int corner;
        Rect expected;
    };
    const Place portrait = &LuminaCustomCloseButton::verticalPlaceCustomCloseButtonInCorner;
    const Place right = &LuminaCustomCloseButton::horizonalRightPlaceCustomCloseButtonInCorner;
    const Place left = &LuminaCustomCloseButton::horizonalLeftPlaceCustomCloseButtonInCorner;
    const Case cases[] = {
        {"portrait 0", portrait, 0, {323, 5, 33, 25}},
        {"portrait 1", portrait, 1, {293, 465, 33, 25}},
        {"portrait 2", portrait, 2, {3, 5, 33, 25}},
        {"portrait 3", portrait, 3, {3, 485, 33, 25}},
        {"landscape 0", right, 0, {293, 465, 33, 25}},
        {"landscape 1", right, 1, {3, 465, 33, 25}},
        {"landscape 2 turns the size", right, 2, {305, 3, 25, 33}},
        {"landscape 3", right, 3, {3, 5, 33, 25}},
        {"rotated 0", left, 0, {5, 3, 25, 33}},
        {"rotated 1", left, 1, {305, 3, 25, 33}},
        {"rotated 2", left, 2, {5, 453, 25, 33}},
        {"rotated 3", left, 3, {305, 453, 25, 33}},
        {"portrait corner 4", portrait, 4, {}},
        {"landscape corner -1", right, -1, {}},
        {"rotated corner 9", left, 9, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.place(Record(c.corner), 480, 320), c.expected);
    }
}

class CloseButtonPlacementTest : public testing::LuminaViewTest {
protected:
    void SetUp() override {
        LuminaViewTest::SetUp();
        platform::ui::Screen::mainScreen().setBounds({0, 0, 320, 480});
        LuminaCachedCloseButtonDatabase::resetShared();
        page_ = std::make_shared<View>(Rect{0, 0, 320, 480});
        window_->addSubview(page_);
    }
    void TearDown() override {
        page_.reset();
        lumina::LuminaStoreThread::drain();  // its jobs log through the tracker
        tracking::LuminaAnalyticsManager::resetShared();
        LuminaCachedCloseButtonDatabase::resetShared();
        LuminaViewTest::TearDown();
    }
    // A stored close button with its two pictures in the cache folder.
    void storeButton(LuminaCachedCloseButton record, const std::string& image, const std::string& hitImage) {
        record.verticalImageName = record.horizonalImageName = image;
        record.verticalHitImageName = record.horizonalHitImageName = hitImage;
        ASSERT_TRUE(LuminaCachedCloseButtonDatabase::sharedInstance().insertCachedCloseButton(record));
        const std::string folder = platform::Paths::join(MMAdServerLink::current().cachedCloseButtonsFolderPath(),
                                                         record.closebuttonName.value_or(""));
        auto& files = platform::FileManager::defaultManager();
        ASSERT_TRUE(files.createDirectory(folder, true));
        for (const auto& [name, colour] : {std::pair{image, platform::ui::Color::redColor()},
                                           std::pair{hitImage, platform::ui::Color::blueColor()}}) {
            // Pictures larger than the descriptor says, as packages bring them.
            auto png = platform::ui::ImagePNGRepresentation(*testing::SolidImage({120, 80}, colour));
            ASSERT_TRUE(png);
            ASSERT_TRUE(files.writeAtomically(platform::Paths::join(folder, name), *png));
        }
    }
    tracking::LuminaAnalyticsManager& tracker() { return tracking::LuminaAnalyticsManager::sharedInstance(); }
    static MMCachedAd AdOfType(int slotType) {
        MMCachedAd ad;
        ad.adSlotType = slotType;
        return ad;
    }
    // An ad naming the button `name`, handed out to be shown as the store
    // hands ads out: with the button's record, read on the store thread.
    static MMCachedAd AdOfType(int slotType, const std::string& name) {
        MMCachedAd ad = AdOfType(slotType);
        ad.displaysCloseButton = true;
        ad.closeButtonLibID = name;
        LuminaStoreThread::run([&] { ad.prepareForShowing(); });
        return ad;
    }

    std::shared_ptr<View> page_;
};

// Whatever corner and outward offsets a package's record gives, its close
// button lies whole on the page, its hit rectangle moved with it.
TEST_F(CloseButtonPlacementTest, TheButtonIsAlwaysWholeOnThePage) {
    for (int slotType : {5, 6}) {
        for (int corner = 0; corner < 4; ++corner) {
            SCOPED_TRACE(std::to_string(slotType) + " corner " + std::to_string(corner));
            auto record = Record(corner);
            record.verticalCornerOffsetX = record.horizonalCornerOffsetX = 6;
            record.verticalCornerOffsetY = record.horizonalCornerOffsetY = 6;
            record.verticalHitX2 = record.horizonalHitX2 = 40;
            record.verticalHitY2 = record.horizonalHitY2 = 40;
            const std::string name = "outward-" + std::to_string(slotType) + "-" + std::to_string(corner);
            record.closebuttonName = name;
            storeButton(record, "close.png", "close-hit.png");
            const MMCachedAd ad = AdOfType(slotType, name);
            const auto placed = LuminaCustomCloseButton::place(*page_, name, false, &ad, [] {});
            const Rect f = placed.image->frame();
            const Rect page = page_->bounds();
            EXPECT_GE(f.minX(), page.minX());
            EXPECT_GE(f.minY(), page.minY());
            EXPECT_LE(f.maxX(), page.maxX());
            EXPECT_LE(f.maxY(), page.maxY());
            EXPECT_GT(f.size.width, 0);
            // The hit rectangle keeps its place over the artwork.
            EXPECT_TRUE(placed.hit->frame().intersects(f));
            placed.image->removeFromSuperview();
            placed.hit->removeFromSuperview();
        }
    }
}

TEST_F(CloseButtonPlacementTest, OnlyATouchOnThePortraitHitButtonCloses) {
    auto record = Record(2);  // upper left: artwork (3, 5, 33, 25)
    record.verticalHitX1 = 10;
    record.verticalHitY1 = 4;
    record.verticalHitX2 = 30;
    record.verticalHitY2 = 20;
    storeButton(record, "close.png", "close-hit.png");
    int closes = 0;
    const MMCachedAd ad = AdOfType(5, "corner");
    const auto placed = LuminaCustomCloseButton::place(*page_, "corner", false, &ad, [&] { ++closes; });
    ASSERT_TRUE(placed.image && placed.hit);
    EXPECT_EQ(placed.image->frame(), Rect(3, 5, 33, 25));
    EXPECT_EQ(placed.hit->frame(), Rect(13, 9, 20, 16));
    // The hit button lies above the artwork, and only it has the picture states.
    EXPECT_EQ(page_->subviews().back(), placed.hit);
    // The artwork is decoded on a worker and arrives on the main loop.
    ASSERT_TRUE(platform::testing::PumpUntil([&] {
        return placed.image->imageForState(platform::ui::kControlStateNormal) != nullptr;
    }));
    EXPECT_NE(placed.image->imageForState(platform::ui::kControlStateSelected),
              placed.image->imageForState(platform::ui::kControlStateNormal));
    EXPECT_FALSE(placed.image->adjustsImageWhenHighlighted());
    // The artwork is drawn at the descriptor's size, whatever the picture's own.
    EXPECT_EQ(placed.image->imageForState(platform::ui::kControlStateNormal)->size(), (platform::ui::Size{30, 20}));
    EXPECT_EQ(placed.image->imageForState(platform::ui::kControlStateSelected)->size(), (platform::ui::Size{30, 20}));

    window_->tap({5, 7});  // artwork outside the hit rectangle
    EXPECT_EQ(closes, 0);
    window_->touch(platform::ui::TouchPhase::Began, {20, 15});  // closes on touch down
    EXPECT_EQ(closes, 1);
    window_->touch(platform::ui::TouchPhase::Ended, {20, 15});
    EXPECT_EQ(closes, 1);
}

TEST_F(CloseButtonPlacementTest, LandscapeButtonsTurnWithTheirCornerAndOrientation) {
    struct Case {
        const char* name;
        int corner;
        bool rotated;
        int degrees;
        Rect image;
        Rect hit;
    };
    // Hit rectangle x 2..12, y 1..9. Where the turned artwork would run past
    // the page's edge (the first and last cases, by 14 and by 10 and 6
    // points), both buttons move in by as much.
    const Case cases[] = {
        {"corner 1, not rotated", 1, false, 90, {3, 451, 33, 25}, {4, 453, 8, 10}},
        {"corner 3, not rotated", 3, false, 180, {3, 5, 33, 25}, {4, 7, 8, 10}},
        {"corner 0, rotated: from the screen's bottom", 0, true, 180, {5, 3, 25, 33}, {6, 471, 8, 10}},
        {"corner 3, rotated", 3, true, 0, {295, 447, 25, 33}, {296, 449, 8, 10}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = Record(c.corner);
        const std::string name = "landscape-" + std::to_string(++n);
        record.closebuttonName = name;
        record.horizonalHitX1 = 2;
        record.horizonalHitY1 = 1;
        record.horizonalHitX2 = 12;
        record.horizonalHitY2 = 9;
        storeButton(record, "close.png", "close.png");
        const MMCachedAd ad = AdOfType(6, name);
        const auto placed = LuminaCustomCloseButton::place(*page_, name, c.rotated, &ad, [] {});
        const float angle = float(double(c.degrees) * M_PI / 180.0);
        EXPECT_EQ(placed.image->transform(), AffineTransform::identity().rotated(angle));
        EXPECT_EQ(placed.hit->transform(), AffineTransform::identity().rotated(angle));
        // The frames were set on the turned buttons: their bounds keep the sizes.
        EXPECT_EQ(placed.image->bounds().size, c.image.size);
        // (A move measured on a turned button's box carries the turn's rounding.)
        EXPECT_NEAR(placed.image->center().x, Rect(c.image).center().x, 1e-3);
        EXPECT_NEAR(placed.image->center().y, Rect(c.image).center().y, 1e-3);
        EXPECT_EQ(placed.hit->bounds().size, c.hit.size);
        EXPECT_NEAR(placed.hit->center().x, Rect(c.hit).center().x, 1e-3);
        EXPECT_NEAR(placed.hit->center().y, Rect(c.hit).center().y, 1e-3);
        // The same name for both pictures: no selected picture of its own.
        EXPECT_EQ(placed.image->imageForState(platform::ui::kControlStateSelected),
                  placed.image->imageForState(platform::ui::kControlStateNormal));
        placed.image->removeFromSuperview();
        placed.hit->removeFromSuperview();
    }
}

// A package's artwork may be the largest picture drawn: it is decoded and
// scaled off the main loop, and a button let go meanwhile gets nothing.
TEST_F(CloseButtonPlacementTest, LargeArtworkIsDecodedOffTheMainLoop) {
    auto record = Record(2);
    storeButton(record, "close.png", "close-hit.png");
    const std::string folder = platform::Paths::join(MMAdServerLink::current().cachedCloseButtonsFolderPath(),
                                                     record.closebuttonName.value_or(""));
    ASSERT_TRUE(platform::FileManager::defaultManager().writeAtomically(
        platform::Paths::join(folder, "close.png"), platform::Data::fromString(testing::GreyPNG(8192, 4096))));
    const MMCachedAd ad = AdOfType(5, "corner");
    for (const bool letGo : {false, true}) {
        SCOPED_TRACE(letGo ? "let go" : "kept");
        auto placed = LuminaCustomCloseButton::place(*page_, "corner", false, &ad, [] {});
        std::weak_ptr<platform::ui::Button> image = placed.image;
        EXPECT_FALSE(placed.image->imageForState(platform::ui::kControlStateNormal));  // not decoded here
        placed.image->removeFromSuperview();
        placed.hit->removeFromSuperview();
        if (letGo) placed = {};
        EXPECT_EQ(image.expired(), letGo);
        if (!letGo) {
            ASSERT_TRUE(platform::testing::PumpUntil(
                [&] { return placed.image->imageForState(platform::ui::kControlStateNormal) != nullptr; }, 60));
            EXPECT_EQ(placed.image->imageForState(platform::ui::kControlStateNormal)->size(),
                      (platform::ui::Size{30, 20}));
        } else {
            platform::testing::PumpUntil([] { return false; }, 1);
        }
    }
}

TEST_F(CloseButtonPlacementTest, ACornerOutsideTheTableOrAnUnknownNameStillPlacesAWorkingHitButton) {
    auto record = Record(7);
    record.closebuttonName = "odd";
    storeButton(record, "close.png", "close-hit.png");
    for (int slotType : {5, 6}) {
        SCOPED_TRACE(slotType);
        int closes = 0;
        const MMCachedAd ad = AdOfType(slotType, "odd");
        const auto placed = LuminaCustomCloseButton::place(*page_, "odd", false, &ad, [&] { ++closes; });
        EXPECT_EQ(placed.image->frame().size, (platform::ui::Size{0, 0}));
        EXPECT_TRUE(placed.image->transform().isIdentity());
        placed.hit->sendActionsForControlEvents(platform::ui::kControlEventTouchDown);
        EXPECT_EQ(closes, 1);
    }
    // A name the cache does not know: fields of 0, no pictures.
    const MMCachedAd ad = AdOfType(5, "missing");
    const auto placed = LuminaCustomCloseButton::place(*page_, "missing", false, &ad, [] {});
    EXPECT_FALSE(placed.image->imageForState(platform::ui::kControlStateNormal));
    EXPECT_EQ(placed.image->frame(), Rect(320, 0, 0, 0));
}

TEST_F(CloseButtonPlacementTest, TheBuiltInButtonSitsBottomRightOrTurnedBottomLeftOnALandscapePage) {
    for (int slotType : {5, 6, 0}) {
        SCOPED_TRACE(slotType);
        int closes = 0;
        auto button = LuminaCustomCloseButton::placeBuiltIn(*page_, slotType, [&] { ++closes; });
        auto artwork = button->imageForState(platform::ui::kControlStateNormal);
        ASSERT_TRUE(artwork);
        const auto size = artwork->size();
        if (slotType == 6) {
            EXPECT_EQ(button->center(), Rect(0, 480 - size.height, size.width, size.height).center());
            EXPECT_EQ(button->transform(), AffineTransform::identity().rotated(M_PI / 2));
        } else {
            EXPECT_EQ(button->frame(), Rect(320 - size.width, 480 - size.height, size.width, size.height));
        }
        button->sendActionsForControlEvents(platform::ui::kControlEventTouchDown);
        EXPECT_EQ(closes, 0);
        button->sendActionsForControlEvents(platform::ui::kControlEventTouchUpInside);
        EXPECT_EQ(closes, 1);
        button->removeFromSuperview();
    }
}

// The delegate calls of a page, in order.
class PageDelegate : public LuminaAdViewDelegate {
public:
    bool adViewWillDisplayInterstitial(LuminaAdView&) override { return note("will display"); }
    bool adViewDidDisplayInterstitial(LuminaAdView&) override { return note("did display"); }
    bool adViewWillDismissInterstitial(LuminaAdView&) override { return note("will dismiss"); }
    bool adViewDidDismissInterstitial(LuminaAdView&) override { return note("did dismiss"); }
    bool adViewWillStartFullScreen(LuminaAdView&) override { return note("will start full screen"); }
    bool adViewDidStartFullScreen(LuminaAdView&) override { return note("did start full screen"); }
    bool adViewWillEndFullScreen(LuminaAdView&) override { return note("will end full screen"); }
    bool adViewDidEndFullScreen(LuminaAdView&) override { return note("did end full screen"); }
    bool note(const std::string& call) {
        calls.push_back(call);
        return true;
    }
    std::vector<std::string> calls;
};

TEST_F(CloseButtonPlacementTest, APageWithACustomButtonClosesOnlyThroughItsHitButton) {
    page_->removeFromSuperview();
    tracker().initializeWithAppID("app-1", "1.0", false);
    auto record = Record(2);
    record.closebuttonName = "7";
    record.verticalHitX1 = 10;
    record.verticalHitY1 = 4;
    record.verticalHitX2 = 30;
    record.verticalHitY2 = 20;
    storeButton(record, "close.png", "close-hit.png");
    auto ad = storedAd("int-1", 320, 480);
    ad->adSlotType = 5;
    ad->displaysCloseButton = true;
    ad->closeButtonLibID = "7";
    auto adView = std::make_shared<LuminaAdView>(Rect{0, 0, 320, 480});
    const auto delegateOwner = std::make_shared<PageDelegate>();
    auto& delegate = *delegateOwner;
    adView->setDelegate(delegateOwner);
    auto controller = std::make_shared<MMImageAdViewController>();
    controller->setAd(ad);
    adView->setAdVC(controller);

    adView->displayInterstitial();
    auto page = LuminaAdView::interstitialPageView();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->superview().get(), window_.get());
    EXPECT_EQ(page->backgroundColor(), platform::ui::Color::colorWithWhite(0, 0.35));
    EXPECT_TRUE(platform::ui::Application::sharedApplication().isStatusBarHidden());
    // The button's record is read on the store thread and placed on the main
    // loop: read before the taps, however long a busy machine takes.
    LuminaStoreThread::drain();
    platform::RunLoop::main().runFor(0.31);
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{"will display", "will start full screen", "did display",
                                                        "did start full screen"}));
    delegate.calls.clear();

    window_->tap({5, 7});  // the artwork beside the hit rectangle
    platform::RunLoop::main().runFor(0.31);
    EXPECT_TRUE(delegate.calls.empty());
    EXPECT_EQ(LuminaAdView::interstitialPageView(), page);

    window_->tap({20, 15});
    // The page's way out is animated in real time: waited for by what it
    // says, not for a fixed time a busy machine may overrun.
    platform::RunLoop::main().runUntil([&] { return delegate.calls.size() >= 4; }, 10);
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{"will dismiss", "will end full screen", "did dismiss",
                                                        "did end full screen"}));
    EXPECT_FALSE(LuminaAdView::interstitialPageView());
    EXPECT_FALSE(page->superview());
    EXPECT_FALSE(adView->superview());
    EXPECT_FALSE(adView->adVC());
    EXPECT_FALSE(platform::ui::Application::sharedApplication().isStatusBarHidden());
    adView->setDelegate({});
}

// An interstitial page comes up in a main-loop task while the store thread
// is held (a long job, another process's lock): its custom close button is
// whole on the page at once, from the record that came with the ad when the
// store handed it out, and the main loop never waits for the store. The
// hold lets go by itself after a bound, so a path that waits fails (its
// wait is reported) instead of hanging.
TEST_F(CloseButtonPlacementTest, AnInterstitialPlacesItsButtonWhileTheStoreThreadIsHeld) {
    page_->removeFromSuperview();
    tracker().initializeWithAppID("app-1", "1.0", false);
    auto record = Record(2);  // upper left: artwork (3, 5, 33, 25)
    record.closebuttonName = "7";
    record.verticalHitX1 = 10;
    record.verticalHitY1 = 4;
    record.verticalHitX2 = 30;
    record.verticalHitY2 = 20;
    storeButton(record, "close.png", "close-hit.png");
    auto stored = storedAd("int-1", 320, 480);
    stored->adSlotType = 5;
    stored->displaysCloseButton = true;
    stored->closeButtonLibID = "7";
    ASSERT_TRUE(db().updateOrInsertCachedAd(*stored));
    const auto ad = db().adWithID("int-1");  // handed out as a pick or a lookup hands it out
    ASSERT_TRUE(ad);
    auto adView = std::make_shared<LuminaAdView>(Rect{0, 0, 320, 480});
    auto controller = std::make_shared<MMImageAdViewController>();
    controller->setAd(ad);
    adView->setAdVC(controller);

    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    platform::TestGate gate;
    gate.set([&] {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(5), [&] { return open; });
    });
    std::atomic<bool> held{false};
    LuminaStoreThread::perform([&] {
        held = true;
        gate.pass();
        held = false;
    });
    while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    platform::testing::MainThreadViolations violations;
    std::optional<Rect> hitFrame;
    bool placedWhileHeld = false;
    platform::RunLoop::main().post([&] {
        adView->displayInterstitial();
        placedWhileHeld = held;
        const auto page = LuminaAdView::interstitialPageView();
        if (!page || page->subviews().size() < 3) return;
        const auto hit = std::dynamic_pointer_cast<platform::ui::Button>(page->subviews().back());
        if (hit) hitFrame = hit->frame();
    });
    platform::testing::PumpUntil([&] { return LuminaAdView::interstitialPageView() != nullptr; }, 10, 0);
    {
        std::lock_guard lock(mutex);
        open = true;
    }
    changed.notify_all();
    LuminaStoreThread::drain();
    EXPECT_TRUE(violations.take().empty()) << "the page waited for the store thread";
    EXPECT_TRUE(placedWhileHeld);
    ASSERT_TRUE(hitFrame) << "no close button on the page";
    EXPECT_EQ(*hitFrame, Rect(13, 9, 20, 16)) << "the hit button where its record puts it, at once";

    adView->dismissInterstitialAnimated(false);
    adView->setAdVC(nullptr);
}

}  // namespace
}  // namespace lumina
