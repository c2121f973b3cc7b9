// The ad view controller base in its ad view and window: the visibility
// monitor under manual time, the first display, the exits of a showing,
// tracked touches through the application's dispatch, expansion, the
// animated controllers' notices and the ad view's cover count.

#include <gtest/gtest.h>

#include "ads/lumina/LuminaAdView.h"
#include "ads/lumina/LuminaAdViewController.h"
#include "ads/lumina/MMImageAdViewController.h"
#include "ads/lumina/tests/LuminaViewTestSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/MainLoopTasks.h"
#include "platform/testing/Pump.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"

namespace lumina {
namespace {

using platform::ui::Rect;
using platform::ui::View;

// Drives ad view controllers inside a LuminaAdView in the fixture's window and judges them mainly
// by the notices they post and the events those carry. A showing opens when show() hands the
// controller to the ad view, and usually closes with setAdVC(nullptr), which unloads the
// controller and ends its monitoring. Time moves when a test calls Ticks or runs the main loop,
// while pictures decoded on a worker are awaited with PumpUntil. The monitor, its timer and the
// links are static on LuminaAdViewController, so what one showing leaves behind can be seen by the
// next.
class AdViewControllerTest : public testing::LuminaViewTest {
protected:
    // An ad view in the window at `frame`, showing `controller` with `ad`.
    std::shared_ptr<LuminaAdView> show(const std::shared_ptr<LuminaAdViewController>& controller,
                                       const std::shared_ptr<MMCachedAd>& ad, const Rect& frame) {
        auto adView = std::make_shared<LuminaAdView>(frame);
        adView->setAdSlotKey("banner");
        window_->addSubview(adView);
        controller->setAd(ad);
        // Handing over the controller opens the showing, so it comes last: when this returns, the
        // controller has already been tested for visibility and its event holds the slot key. The
        // ad, the key and the place in the window must be there by then.
        adView->setAdVC(controller);
        return adView;
    }
    // Answers -1 both when no showing has ended and when its event has no exit number, so a
    // missing exit cannot pass for one of the positive exits the tests expect.
    double exitOfLastShowing() const {
        const auto* viewed = notices_->last(AdVCAdViewedNotification);
        if (!viewed || !viewed->event) return -1;
        const auto& numbers = viewed->event->numbers();
        const auto it = numbers.find(tracking::MMAdExitKey);
        return it == numbers.end() ? -1 : it->second;
    }
};

TEST_F(AdViewControllerTest, AnAdIsSeenWhenOnScreenAndUnseenWhenCoveredScrolledAwayOrHidden) {
    auto ad = storedAd("img-1", 320, 50);
    auto controller = MMImageAdViewController::create();
    auto adView = show(controller, ad, {0, 100, 320, 50});
    // Tested at once: seen before the first tick, and counted once.
    EXPECT_TRUE(controller->visible());
    EXPECT_TRUE(controller->loaded());
    EXPECT_TRUE(controller->firstView());
    EXPECT_EQ(impressions("img-1"), 1);
    // The appearance precedes the load notice because the first visibility test is made during
    // loading, not at the next tick.
    EXPECT_EQ(notices_->names(), (std::vector<std::string>{AdVCDidAppear, AdVCDidLoad}));
    ASSERT_TRUE(controller->event());
    EXPECT_EQ(controller->event()->strings().at(tracking::MMAdSlotKey), "banner");
    EXPECT_EQ(controller->event()->strings().at(tracking::MMAdVersionKey), "3");
    // A showing that is still open carries exit 6. The notice posted when it ends carries the real
    // exit instead, as the end of this test checks.
    EXPECT_EQ(controller->event()->numbers().at(tracking::MMAdExitKey), 6);
    EXPECT_TRUE(LuminaAdViewController::visibilityTimerRunning());

    struct Step {
        const char* name;
        std::function<void()> change;
        bool visible;
    };
    // The ad's test point is its centre, (160, 25) in its own view and so (160, 125) in the
    // window. The cover spans y 90 to 170 and therefore lies over it.
    auto cover = std::make_shared<View>(Rect{0, 90, 320, 80});
    const Step steps[] = {
        {"covered by another view", [&] { window_->addSubview(cover); }, false},
        {"uncovered", [&] { cover->removeFromSuperview(); }, true},
        {"scrolled out of the window", [&] { adView->setFrame({0, 600, 320, 50}); }, false},
        {"scrolled back", [&] { adView->setFrame({0, 100, 320, 50}); }, true},
    };
    // The steps build on each other, and each must reverse the state before it, because a notice
    // is posted on a change of visibility. Two steps in a row with the same result would leave the
    // second without the notice expected below.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        notices_->clear();
        step.change();
        Ticks(1);
        EXPECT_EQ(controller->visible(), step.visible);
        // Comparing the whole list also proves that one change posts one notice and that no second
        // load or impression notice comes with it.
        EXPECT_EQ(notices_->names(), std::vector<std::string>{step.visible ? AdVCDidAppear : AdVCDidDisappear});
        ASSERT_TRUE(notices_->notices[0].event);
        EXPECT_EQ(*notices_->notices[0].event->strings().find(tracking::MMAdIDKey), (std::pair<const std::string, std::string>{tracking::MMAdIDKey, "img-1"}));
    }
    EXPECT_EQ(impressions("img-1"), 1);  // one impression in the controller's life

    // A hidden ad view is not tested: its state stays.
    notices_->clear();
    adView->setHidden(true);
    Ticks(3);
    EXPECT_TRUE(controller->visible());
    EXPECT_TRUE(notices_->names().empty());

    // The showing ends with the view's time on screen.
    adView->setHidden(false);
    // No tick passes between unhiding and this call, so the controller still counts as visible
    // from before it was hidden. That is why its removal has a disappearance to post before the
    // viewed and unload notices.
    adView->setAdVC(nullptr);
    // Taken out of its ad view, the ad is first seen to go.
    EXPECT_EQ(notices_->names(),
              (std::vector<std::string>{AdVCDidDisappear, AdVCAdViewedNotification, AdVCDidUnload}));
    EXPECT_EQ(exitOfLastShowing(), kAdExitEnded);
    const auto& durations = notices_->last(AdVCAdViewedNotification)->event->durations();
    ASSERT_TRUE(durations.count(tracking::MMAdViewDurationKey));
    // The ticks above moved the manual time while the ad was on screen, so the duration must be
    // more than zero.
    EXPECT_GT(durations.at(tracking::MMAdViewDurationKey), 0);
    EXPECT_FALSE(LuminaAdViewController::visibilityTimerRunning());
    EXPECT_EQ(LuminaAdViewController::monitoredAdCount(), 0u);
    EXPECT_EQ(controller->view()->superview(), nullptr);
}

TEST_F(AdViewControllerTest, WithTheVisibilityCheckDisabledTheImpressionCountsAtOnceEvenWhenCovered) {
    setDefault(kMMEnablePatch1, true);
    auto cover = std::make_shared<View>(Rect{0, 0, 320, 480});
    window_->addSubview(cover);
    auto ad = storedAd("img-1", 320, 50);
    auto controller = MMImageAdViewController::create();
    auto adView = show(controller, ad, {0, 100, 320, 50});
    // show() adds the ad view after the cover, which puts the ad on top, so the cover has to be
    // raised again. The ad was uncovered for that moment, yet it never becomes visible: with the
    // check disabled, not even the test made at loading takes place.
    window_->bringSubviewToFront(cover.get());
    Ticks(5);
    EXPECT_EQ(impressions("img-1"), 1);
    EXPECT_TRUE(controller->firstView());
    EXPECT_FALSE(controller->visible());
    // The impression and the first view are recorded without an appearance notice, so code that
    // waits for AdVCDidAppear hears nothing in this mode.
    EXPECT_EQ(notices_->count(AdVCDidAppear) + notices_->count(AdVCDidDisappear), 0);
}

TEST_F(AdViewControllerTest, TheTestPointLiesFiftyPointsAboveTheCentreOfATallAd) {
    // The x is half the width, 320 / 2 = 160. Heights 50 and 100 give their plain centres, 25 and
    // 50, while 150 has its centre at 75 and is tested at 75 - 50 = 25. The lift thus starts
    // somewhere above a height of 100.
    struct Case {
        double height;
        platform::ui::Point point;
    } cases[] = {{50, {160, 25}}, {100, {160, 50}}, {150, {160, 25}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.height);
        auto controller = MMImageAdViewController::create();
        auto adView = show(controller, storedAd("img", 320, int(c.height)), {0, 0, 320, c.height});
        EXPECT_EQ(controller->visibilityTestPoint(), c.point);
        EXPECT_EQ(controller->visibilityTestView(), controller->view().get());
        adView->setAdVC(nullptr);
        // Not loaded: the ad view's centre.
        EXPECT_EQ(controller->visibilityTestView(), nullptr);
        // Each case makes its own ad view at the same origin, so the old one is taken out before
        // the next is added.
        adView->removeFromSuperview();
    }
}

TEST_F(AdViewControllerTest, TheLastMonitoredAdStopsTheTimerAndTheNextOneStartsAnotherTestedAtOnce) {
    auto first = MMImageAdViewController::create();
    auto adView = show(first, storedAd("a", 320, 50), {0, 0, 320, 50});
    EXPECT_TRUE(LuminaAdViewController::visibilityTimerRunning());
    // This was the one monitored ad, so the timer stops in the same call, with no tick needed to
    // notice the empty list.
    adView->setAdVC(nullptr);
    EXPECT_FALSE(LuminaAdViewController::visibilityTimerRunning());
    auto second = MMImageAdViewController::create();
    second->setAd(storedAd("b", 320, 50));
    adView->setAdVC(second);
    EXPECT_TRUE(LuminaAdViewController::visibilityTimerRunning());
    EXPECT_TRUE(second->visible());  // before any tick
    // A controller that goes away leaves the monitor by itself.
    adView->removeFromSuperview();
    // The showing is not ended with setAdVC(nullptr) here. Both the ad view and the test's own
    // pointer are released instead, and the count can reach zero only if the monitor does not keep
    // its controllers alive.
    adView.reset();
    second.reset();
    Ticks(2);
    EXPECT_EQ(LuminaAdViewController::monitoredAdCount(), 0u);
}

TEST_F(AdViewControllerTest, AShowingRecordsHowItEnded) {
    struct Case {
        const char* name;
        bool browser;
        // Each `end` closes the showing in its own way, and `exit` is the number its viewed notice
        // must carry. The click-through case also calls setAdVC(nullptr), which alone gives 2, yet
        // expects 1: letting the ad go afterwards does not replace the exit set by the click.
        std::function<void(LuminaAdViewController&, LuminaAdView&)> end;
        int exit;
    };
    const Case cases[] = {
        {"ended by its ad view", false, [](LuminaAdViewController&, LuminaAdView& v) { v.setAdVC(nullptr); }, 2},
        {"dismissed", false,
         [](LuminaAdViewController& c, LuminaAdView&) {
             // The dismissal is given a second of main loop time to finish, since the checks after
             // each case need the controller unloaded and its viewed notice posted.
             c.dismissAd();
             platform::RunLoop::main().runFor(1);
         },
         3},
        {"clicked through into the browser", true,
         [](LuminaAdViewController& c, LuminaAdView& v) {
             c.performClickThrough();
             v.setAdVC(nullptr);
         },
         1},
        {"the application terminated", false,
         [](LuminaAdViewController&, LuminaAdView&) { platform::ui::Application::sharedApplication().terminate(); },
         4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> shown;
        LuminaAdViewController::Links links;
        if (c.browser) {
            // The link holds `shown` by reference and `shown` lives for one pass of the loop. The
            // setLinks call of the next pass replaces it, and the last case installs links without
            // showURL, so the loop leaves no reference to a dead vector behind.
            links.showURL = [&](LuminaAdViewController&, const std::string& url) {
                shown.push_back(url);
                return true;
            };
        }
        LuminaAdViewController::setLinks(links);
        auto ad = storedAd("ad", 320, 50);
        ad->clickThroughURLString = "http://example.invalid/landing";
        auto controller = LuminaAdViewController::create();
        controller->view()->setFrame({0, 0, 320, 50});
        auto adView = show(controller, ad, {0, 0, 320, 50});
        // The notices of the opening are dropped so that the count below covers the ending alone.
        // Exactly one viewed notice is allowed, even where a case does two things that could each
        // end a showing.
        notices_->clear();
        c.end(*controller, *adView);
        EXPECT_EQ(notices_->count(AdVCAdViewedNotification), 1);
        EXPECT_EQ(exitOfLastShowing(), c.exit);
        EXPECT_FALSE(controller->loaded());
        EXPECT_EQ(shown, c.browser ? std::vector<std::string>{"http://example.invalid/landing"}
                                   : std::vector<std::string>{});
        // The browser ends the blocking it asked for.
        platform::ui::Application::sharedApplication().endIgnoringInteractionEvents();
        adView->removeFromSuperview();
    }
}

TEST_F(AdViewControllerTest, ATouchOnATrackedAdReachesItsControllerThroughTheApplicationsDispatch) {
    auto ad = storedAd("ad", 320, 50);
    ad->clickThroughURLString = "http://example.invalid/landing";
    auto controller = LuminaAdViewController::create();
    controller->view()->setFrame({0, 0, 320, 50});
    // Registered again at the ad's size (the plain view was made screen-sized).
    controller->disableTouchCapture();
    controller->enableTouchCapture();
    auto adView = show(controller, ad, {0, 100, 320, 50});
    // Tracked rectangles are in the coordinates of the controller's view, so the origin is (0, 0)
    // although the ad view sits at y 100 in the window.
    EXPECT_EQ(LuminaAdViewController::trackedRects(*controller->view()), std::vector<Rect>{Rect(0, 0, 320, 50)});
    notices_->clear();

    // The ad covers y 100 to 150 of the window, so this tap lands at (100, 20) inside it. The
    // touch is announced before the click it causes.
    window_->tap({100, 120});
    EXPECT_EQ(notices_->names(), (std::vector<std::string>{AdVCWasTouched, AdVCAdClickedNotification}));
    EXPECT_EQ(notices_->last(AdVCAdClickedNotification)->event->strings().at(tracking::MMAdUrlStringKey),
              "http://example.invalid/landing");
    ASSERT_TRUE(LuminaAdViewController::storedTouchEvent());
    // Touches rest for two seconds after a click-through.
    notices_->clear();
    window_->tap({100, 120});
    EXPECT_TRUE(notices_->names().empty());
    // Slightly more than the two seconds of rest, so that the next tap is heard again.
    platform::RunLoop::main().runFor(2.1);
    window_->tap({100, 120});
    EXPECT_EQ(notices_->count(AdVCWasTouched), 1);

    // A touch beside the ad, or on a view over it, is not the ad's.
    notices_->clear();
    // The tap just heard clicked through as well and began another rest. Without waiting it out,
    // the taps below would be silent because of the rest and would prove nothing about where they
    // land.
    platform::RunLoop::main().runFor(2.1);
    window_->tap({100, 300});
    auto cover = std::make_shared<View>(Rect{0, 100, 320, 50});
    window_->addSubview(cover);
    window_->tap({100, 120});
    EXPECT_TRUE(notices_->names().empty());
    // Nor one while the application ignores touches.
    cover->removeFromSuperview();
    // The cover is gone and no click-through has happened since the last wait, so ignoring touches
    // is the one reason left for the silence. Begin and end are paired, or later taps would be
    // ignored too.
    platform::ui::Application::sharedApplication().beginIgnoringInteractionEvents();
    window_->tap({100, 120});
    platform::ui::Application::sharedApplication().endIgnoringInteractionEvents();
    EXPECT_TRUE(notices_->names().empty());

    // A new frame moves the tracked rectangle with it.
    adView->setFrame({0, 100, 300, 60});
    // The size follows the ad view's new 300 by 60 frame without another call to
    // enableTouchCapture.
    EXPECT_EQ(LuminaAdViewController::trackedRects(*controller->view()), std::vector<Rect>{Rect(0, 0, 300, 60)});
    adView->setAdVC(nullptr);
    // Letting the controller go also removes its tracked rectangles, so none remains for a view
    // that no longer shows an ad.
    EXPECT_TRUE(LuminaAdViewController::trackedRects(*controller->view()).empty());
}

TEST_F(AdViewControllerTest, ExpansionNeedsAnExpandedPageAndSizeAndHappensOnce) {
    int made = 0;
    int dismissed = 0;
    LuminaAdViewController::Links links;
    // Stands in for the modal page: `made` counts the expansions, and the returned pointer is the
    // kind of handle that dismissModal takes.
    links.expandModal = [&](LuminaAdViewController&) {
        ++made;
        return std::make_shared<int>(made);
    };
    links.dismissModal = [&](LuminaAdViewController&, const std::shared_ptr<void>&) { ++dismissed; };
    LuminaAdViewController::setLinks(links);
    auto ad = storedAd("ad", 320, 50);
    ad->expandedMainFile = "expanded.html";
    ASSERT_TRUE(platform::FileManager::defaultManager().createDirectory(*ad->path(), true));
    ASSERT_TRUE(platform::FileManager::defaultManager().writeAtomically(*ad->expandedMainFilePath(),
                                                                       platform::Data::fromString("<p>big</p>")));
    // The page exists and the height is set, so the zero width alone makes the first expandAd
    // fail. Both dimensions must be positive for the ad to expand.
    ad->expandedWidth = 0;
    ad->expandedHeight = 400;
    auto controller = MMImageAdViewController::create();
    auto adView = show(controller, ad, {0, 100, 320, 50});
    controller->expandAd();
    EXPECT_EQ(made, 0);
    // The frame is the ad view's place in the window, and it is recorded before the size is
    // judged, so having an original frame does not mean that the ad was expanded.
    EXPECT_EQ(controller->originalAdFrame(), std::optional<Rect>(Rect(0, 100, 320, 50)));  // stored all the same
    ad->expandedWidth = 320;
    // The first call expands. The second one and expandAdExternal find the ad already expanded and
    // do nothing, which leaves `made` at 1.
    controller->expandAd();
    controller->expandAd();
    controller->expandAdExternal();
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(controller->isExpanded());
    EXPECT_EQ(LuminaAdViewController::monitoredAdCount(), 0u);  // an expanded ad is not tested
    EXPECT_TRUE(controller->event()->numbers().count(tracking::MMAdExpandKey));
    EXPECT_TRUE(platform::ui::Application::sharedApplication().isIgnoringInteractionEvents());
    controller->dismissModalAd();
    EXPECT_EQ(dismissed, 1);
    EXPECT_FALSE(controller->isExpanded());
}

TEST_F(AdViewControllerTest, AnAnimatedAdPostsOneStartAndOneEnd) {
    auto controller = MMAnimatedAdViewController::create();
    controller->view()->setFrame({0, 0, 320, 50});
    auto adView = show(controller, storedAd("anim", 320, 50, 2), {0, 0, 320, 50});
    controller->startAnimation(platform::Value());
    EXPECT_TRUE(controller->animationIsRunning());
    // Both the unloading and the explicit stop after it could end the animation. The count of one
    // end below shows that whichever comes second posts nothing.
    adView->setAdVC(nullptr);
    controller->stopAnimation(platform::Value());
    EXPECT_EQ(notices_->count(AdVCAnimationDidStart), 1);
    EXPECT_EQ(notices_->count(AdVCAnimationDidEnd), 1);
    // This list is not a log of what was posted: the end has been announced by now, yet the last
    // entry is still the start.
    EXPECT_EQ(controller->notifications().back(), AdVCAnimationDidStart);
    EXPECT_EQ(controller->notifications().size(), 9u);
}

// A picture still decoding when its showing ends is that showing's: it
// arrives to tell nothing (no "rendered", no "no ad" for an ad that is
// gone), whoever ended it, and the ad view's next ad renders once.
TEST_F(AdViewControllerTest, APictureThatArrivesAfterItsShowingEndedTellsNothing) {
    struct Heard : LuminaAdViewDelegate {
        // The comma operator counts the call and then returns true, so each callback is a counter
        // that answers yes.
        bool adViewNo3rdPartyAdForDisplay(LuminaAdView&) override { return ++noAd, true; }
        bool adViewDidFinishRendering(LuminaAdView&) override { return ++rendered, true; }
        int noAd = 0;
        int rendered = 0;
    };
    auto& files = platform::FileManager::defaultManager();
    const struct {
        const char* name;
        std::string bytes;  // of the ad's main file
        std::function<void(LuminaAdView&, MMImageAdViewController&)> end;
    } cases[] = {
        {"unloaded in its ad view", testing::GreyPNG(640, 100),
         [](LuminaAdView&, MMImageAdViewController& c) { c.unloadAdViewController(); }},
        {"unloaded, its picture no picture", "<html>not a picture</html>",
         [](LuminaAdView&, MMImageAdViewController& c) { c.unloadAdViewController(); }},
        {"let go by its ad view", testing::GreyPNG(640, 100),
         [](LuminaAdView& v, MMImageAdViewController&) { v.setAdVC(nullptr); }},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets its own ad id, so a main file written for one case is not found by
        // another.
        auto ad = storedAd("late-pic-" + std::to_string(n++), 320, 50);
        ad->mainFile = "ad.png";
        ASSERT_TRUE(files.createDirectory(*ad->path(), true));
        ASSERT_TRUE(files.writeAtomically(*ad->mainFilePath(), platform::Data::fromString(c.bytes)));
        const auto heard = std::make_shared<Heard>();
        auto controller = MMImageAdViewController::create();
        auto adView = show(controller, ad, {0, 100, 320, 50});  // its picture decodes on a worker
        adView->setDelegate(heard);
        // The main loop has not run since show(), so the decoded picture cannot have been
        // delivered yet. The showing therefore ends with its picture still due, which is the
        // situation under test.
        c.end(*adView, *controller);
        // Its decoding ends meanwhile, and whatever it would have told is due.
        platform::testing::PumpUntil([] { return false; }, 1, 0.05);
        EXPECT_EQ(heard->rendered, 0);
        EXPECT_EQ(heard->noAd, 0);

        auto next = MMImageAdViewController::create();
        next->setAd(storedAd("late-pic-next-" + std::to_string(n), 320, 50));
        adView->setAdVC(next);
        ASSERT_TRUE(platform::testing::PumpUntil([&] { return heard->rendered > 0; }, 60, 0.05));
        // The wait above stops at the first rendering. This extra time lets a second one, or a
        // late notice from the ended showing, arrive and spoil the counts.
        platform::testing::PumpUntil([] { return false; }, 0.2, 0.05);
        EXPECT_EQ(heard->rendered, 1) << "the next ad renders once";
        EXPECT_EQ(heard->noAd, 0);
        adView->setAdVC(nullptr);
        adView->setDelegate({});
        adView->removeFromSuperview();
    }
}

TEST_F(AdViewControllerTest, APictureThatCannotBeShownLeavesTheSlotUnfilled) {
    struct Heard : LuminaAdViewDelegate {
        bool adViewNo3rdPartyAdForDisplay(LuminaAdView&) override { return ++noAd, true; }
        bool adViewDidFinishRendering(LuminaAdView&) override { return ++rendered, true; }
        int noAd = 0;
        int rendered = 0;
    };
    auto& files = platform::FileManager::defaultManager();
    // The byte string with an explicit length contains zero bytes, at which a plain C string
    // constructor would stop. Of the two large pictures, 8192 x 4096 is about 33.5 million pixels
    // and is shown, while 20000 x 20000 is 400 million and is refused.
    const struct {
        const char* name;
        std::string bytes;  // of the ad's main file; "" for an ad without its own image
        bool shown;
    } cases[] = {
        {"a picture", "", true},
        {"bytes that are no picture", "<html>not a picture</html>", false},
        {"a picture of 20000 x 20000",
         std::string("\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x4e\x20\x00\x00\x4e"
                     "\x20\x08\x02\x00\x00\x00\x6c\x12\xd1\x6e\x00\x00\x00\x0c\x49\x44\x41\x54\x78\x9c\x63\x60\xa0"
                     "\x3d\x00\x00\x00\x64\x00\x01\x86\x64\x3c\x35\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
                     69),
         false},
        // The largest picture drawn, decoded off the main loop.
        {"a picture of 8192 x 4096", testing::GreyPNG(8192, 4096), true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ad = storedAd("pic-" + std::to_string(n++), 320, 50);
        if (!c.bytes.empty()) {
            ad->mainFile = "ad.png";
            ASSERT_TRUE(files.createDirectory(*ad->path(), true));
            ASSERT_TRUE(files.writeAtomically(*ad->mainFilePath(), platform::Data::fromString(c.bytes)));
        }
        const auto heardOwner = std::make_shared<Heard>();
        auto& heard = *heardOwner;
        auto controller = MMImageAdViewController::create();
        auto adView = show(controller, ad, {0, 100, 320, 50});
        // The delegate can be set after show() because the outcome of the decoding arrives through
        // the main loop, which first runs in the wait below.
        adView->setDelegate(heardOwner);
        controller->view();
        // Waits for either outcome, so a refused picture ends the wait as quickly as a rendered
        // one. The short run after it would reveal a second report.
        ASSERT_TRUE(platform::testing::PumpUntil([&] { return heard.rendered + heard.noAd > 0; }, 60, 0.05));
        platform::RunLoop::main().runFor(0.1);
        EXPECT_EQ(heard.rendered, c.shown ? 1 : 0);
        EXPECT_EQ(heard.noAd, c.shown ? 0 : 1);
        // A picture that cannot be shown also hides the controller's view, so the slot is not left
        // with an empty image on screen.
        EXPECT_EQ(controller->view()->isHidden(), !c.shown);
        adView->setAdVC(nullptr);
        adView->setDelegate({});
        adView->removeFromSuperview();
    }
}

// A controller let go while its picture is decoded hears nothing of it, and
// only the latest refresh of one still held is shown.
TEST_F(AdViewControllerTest, APictureDecodedForAControllerLetGoIsDropped) {
    auto& files = platform::FileManager::defaultManager();
    auto ad = storedAd("pic-let-go", 320, 50);
    ad->image = nullptr;  // the picture is the main file's only
    ad->mainFile = "ad.png";
    ASSERT_TRUE(files.createDirectory(*ad->path(), true));
    ASSERT_TRUE(files.writeAtomically(*ad->mainFilePath(), platform::Data::fromString(testing::GreyPNG(320, 50))));
    const struct {
        const char* name;
        bool letGo;
    } cases[] = {{"let go", true}, {"held, refreshed twice", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto controller = MMImageAdViewController::create();
        controller->setAd(ad);
        controller->view();
        // Making the view already asks for the picture, so this refresh puts a second decoding
        // under way before the first has been delivered.
        controller->refresh();
        std::weak_ptr<MMImageAdViewController> weak = controller;
        // The test holds the image view itself, so it can still see whether a picture arrives
        // after the controller is gone.
        auto imageView = controller->imageView();
        if (c.letGo) controller.reset();
        // The controller must die at once, with its decodings possibly still running, so the
        // worker's job may not hold a strong reference to it.
        EXPECT_EQ(weak.expired(), c.letGo);
        EXPECT_FALSE(imageView->image());  // nothing decoded on the main loop
        // For the controller that was let go the condition must never come true, so this runs its
        // full second. For the held one it ends when the picture arrives.
        platform::testing::PumpUntil([&] { return imageView->image() != nullptr; }, 1, 0.05);
        EXPECT_EQ(imageView->image() != nullptr, !c.letGo);
        if (!c.letGo) {
            EXPECT_EQ(imageView->image()->pixelWidth(), 320);
        }
    }
}

// A picture an ad carries as bytes ("image" or "imageData" of its
// dictionary) is kept as bytes where the dictionary is read, and decoded on a
// worker by the controller that shows it.
TEST_F(AdViewControllerTest, APictureTheAdCarriesIsDecodedOffTheMainLoop) {
    const platform::Data png = platform::Data::fromString(testing::GreyPNG(320, 50));
    for (const char* key : {"image", "imageData"}) {
        SCOPED_TRACE(key);
        platform::Dictionary resources{{"adID", platform::Value("carried")},
                                       {"width", platform::Value(320)},
                                       {"height", platform::Value(50)},
                                       {key, platform::Value(png)}};
        const auto read = MMCachedAd::initWithDictionary(resources);
        // Reading the dictionary leaves `image` empty and keeps the undecoded bytes, whichever of
        // the two keys they came under.
        EXPECT_FALSE(read->image);
        EXPECT_TRUE(read->imageData && read->imageData->length() == png.length());
        auto controller = MMImageAdViewController::create();
        // No ad is set and no ad view is involved: the controller takes the picture straight from
        // the dictionary, and the same rule about decoding must hold on this path.
        controller->loadResourcesFromDict(&resources);
        controller->view();
        auto imageView = controller->imageView();
        EXPECT_FALSE(imageView->image());  // nothing decoded on the main loop
        ASSERT_TRUE(platform::testing::PumpUntil([&] { return imageView->image() != nullptr; }, 5, 0.05));
        EXPECT_EQ(imageView->image()->pixelWidth(), 320);
    }
}

// A picture much larger than its ad is scaled on the worker that decodes it,
// to the pixels its view draws (the view stretches it over its bounds):
// drawing a huge picture would scale it on the main loop at every draw.
TEST_F(AdViewControllerTest, APictureIsScaledOffTheMainLoopToThePixelsItsViewDraws) {
    auto& files = platform::FileManager::defaultManager();
    const platform::Data huge = platform::Data::fromString(testing::GreyPNG(2048, 2048));
    const struct {
        const char* name;
        bool carried;  // the ad carries the bytes, else its main file holds them
        // The expected size is the ad's size in points times this scale: 320 x 480 at scale 2
        // gives 640 x 960. The square 2048 x 2048 source does not keep its proportions, because
        // the view stretches it over its bounds anyway.
        double screenScale;
        int pixelWidth, pixelHeight;
    } cases[] = {
        {"main file, screen of scale 1", false, 1, 320, 480},
        {"main file, screen of scale 2", false, 2, 640, 960},
        {"carried bytes, screen of scale 1", true, 1, 320, 480},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The scale is set before the controller exists, because the target size has to be known
        // when the decoding starts.
        platform::ui::Screen::mainScreen().setScale(c.screenScale);
        auto ad = storedAd("huge-" + std::to_string(n++), 320, 480);
        // The ready picture that storedAd supplies is removed, or it could be shown in place of
        // the bytes under test.
        ad->image = nullptr;
        if (c.carried) {
            ad->imageData = huge;
        } else {
            ad->mainFile = "ad.png";
            ASSERT_TRUE(files.createDirectory(*ad->path(), true));
            ASSERT_TRUE(files.writeAtomically(*ad->mainFilePath(), huge));
        }
        auto controller = MMImageAdViewController::create();
        auto adView = show(controller, ad, {0, 0, 320, 480});
        controller->view();
        auto imageView = controller->imageView();
        ASSERT_TRUE(platform::testing::PumpUntil([&] { return imageView->image() != nullptr; }, 60, 0.05));
        EXPECT_EQ(imageView->image()->pixelWidth(), c.pixelWidth);
        EXPECT_EQ(imageView->image()->pixelHeight(), c.pixelHeight);
        adView->setAdVC(nullptr);
        adView->removeFromSuperview();
    }
    // The main screen is shared by the whole process, so the changed scale is undone for the tests
    // that follow.
    platform::ui::Screen::resetMain();
}

// Writes every callback into one list, so a test can compare the order across different callbacks
// and not just how often each came.
class CoverDelegate : public LuminaAdViewDelegate {
public:
    bool adViewWillStartFullScreen(LuminaAdView&) override { return note("will start"); }
    bool adViewDidStartFullScreen(LuminaAdView&) override { return note("did start"); }
    bool adViewWillEndFullScreen(LuminaAdView&) override { return note("will end"); }
    bool adViewDidEndFullScreen(LuminaAdView&) override { return note("did end"); }
    std::optional<bool> adViewDidStartPlayingAudio(LuminaAdView&) override {
        note("audio");
        return true;
    }
    bool note(const std::string& what) {
        calls.push_back(what);
        return true;
    }
    std::vector<std::string> calls;
};

TEST_F(AdViewControllerTest, OnlyTheFirstCoverAndTheLastUncoverAreReportedAndSoundKeepsTheCountBalanced) {
    const auto delegateOwner = std::make_shared<CoverDelegate>();
    auto& delegate = *delegateOwner;
    auto adView = std::make_shared<LuminaAdView>(Rect{0, 0, 320, 50});
    adView->setDelegate(delegateOwner);
    auto controller = LuminaAdViewController::create();
    adView->willDisplayInterstitialAd(*controller);
    adView->didDisplayInterstitialAd(*controller);
    // The page already covers the ad view, so the count goes from 1 to 2 and back to 1. The
    // delegate is asked about the audio but hears no start or end of full screen until the page
    // itself goes.
    adView->didStartAudioInAd();  // nested under the page
    adView->didFinishAudioInAd();
    adView->willDismissInterstitialAd(*controller);
    adView->didDismissInterstitialAd(*controller);
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{"will start", "did start", "audio", "will end", "did end"}));
    // A sound alone covers and uncovers; an extra end cannot go below zero.
    delegate.calls.clear();
    adView->didStartAudioInAd();
    adView->didFinishAudioInAd();
    // The count went from 0 to 1 and back to 0 with the pair above. This unmatched end leaves it
    // at 0 and reports nothing; a count of -1 would make the next cover go unreported.
    adView->didFinishAudioInAd();
    EXPECT_EQ(adView->blockers(), 0);
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{"audio", "will start", "did start", "will end", "did end"}));
    adView->setDelegate({});
}

}  // namespace
}  // namespace lumina
