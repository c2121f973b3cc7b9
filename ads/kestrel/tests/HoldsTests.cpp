// Every hold the Kestrel client takes on what the program shares, taken by
// two owners alive at once: the one that ends first (told its end twice)
// leaves the other's hold standing, and the last puts things back as they
// were. And every notice the client listens to is heard from its own sender
// only.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "ads/broker/AdBrokerPresentation.h"
#include "ads/kestrel/KADBrowserController.h"
#include "ads/kestrel/KADClickTracker.h"
#include "ads/kestrel/KADConstants.h"
#include "ads/kestrel/KADHolds.h"
#include "ads/kestrel/KADInterstitial.h"
#include "ads/kestrel/KADInterstitialAppController.h"
#include "ads/kestrel/KADTimingManager.h"
#include "ads/kestrel/KADViewController.h"
#include "ads/kestrel/tests/KestrelTestSupport.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Image.h"
#include "platform/ui/Window.h"

namespace ads::kestrel {
namespace {

class KestrelHoldsTest : public testing::KestrelTest {
protected:
    void SetUp() override {
        KestrelTest::SetUp();
        window_ = std::make_shared<platform::ui::Window>(platform::ui::Rect{0, 0, 320, 480});
        window_->makeKeyAndVisible();
    }
    void TearDown() override {
        platform::RunLoop::main().runPending();
        window_.reset();
        platform::ui::Window::resetAll();
        KestrelTest::TearDown();
    }

    // Takes a hold; the answer ends it (and may be told so again).
    using Taker = std::function<std::function<void()>(KestrelHoldsTest&)>;

    static std::function<void()> AppOpenWait(KestrelHoldsTest& test) {
        auto ad = KADInterstitial::create();
        auto controller = KADInterstitialAppController::create(
            *test.window_, platform::ui::Image::blank(320, 480), 60, ad);
        // Its ad's screen going: the wait ends as the ad's dismissal ends it.
        return [controller, ad] { controller->interstitialWillDismissScreen(*ad); };
    }
    static std::function<void()> KestrelScreenStatusBar(KestrelHoldsTest&) {
        auto hold = std::make_shared<KADHold>(KADHoldStatusBar());
        return [hold] { hold->release(); };
    }
    static std::function<void()> MediationScreenStatusBar(KestrelHoldsTest&) {
        auto hold = std::make_shared<std::shared_ptr<void>>(broker::HideStatusBar());
        return [hold] { hold->reset(); };
    }
    static std::function<void()> ScreenUp(KestrelHoldsTest&) {
        auto owner = std::make_shared<int>(0);
        auto hold = std::make_shared<KADHold>(KADFullScreens::shared().take(owner.get()));
        return [owner, hold] { hold->release(); };
    }
    static std::function<void()> BackgroundTime(KestrelHoldsTest&) {
        auto hold = std::make_shared<KADHold>(KADHoldBackgroundTime({}));
        return [hold] { hold->release(); };
    }

    std::shared_ptr<platform::ui::Window> window_;
};

TEST_F(KestrelHoldsTest, EachOwnerGivesBackItsOwnHoldOnceWhicheverEndsFirst) {
    auto& app = platform::ui::Application::sharedApplication();
    struct Case {
        const char* name;
        Taker first, second;
        std::function<bool()> held;  // whether the shared thing is held now
        bool multitasking = true;
    };
    const auto barHidden = [&app] { return app.isStatusBarHidden(); };
    const Case cases[] = {
        // Each wait kept how the bar was and put that back: the first to end
        // showed it under the other, which then hid it for good.
        {"two app-open waits", AppOpenWait, AppOpenWait, barHidden},
        // The wait ended as its ad's screen left and showed the bar under
        // that screen, whose end then hid it for good.
        {"an app-open wait and its ad's screen", AppOpenWait, KestrelScreenStatusBar, barHidden},
        {"a Kestrel screen and the mediation layer's", KestrelScreenStatusBar, MediationScreenStatusBar, barHidden},
        {"two Kestrel screens up", ScreenUp, ScreenUp, [] { return KADViewController::screensUp() > 0; }},
        {"two pings under background tasks", BackgroundTime, BackgroundTime,
         [&app] { return app.runningBackgroundTaskCount() > 0; }},
        {"two pings without background tasks", BackgroundTime, BackgroundTime,
         [] { return KADClickTracker::activeTrackings(); }, false},
    };
    for (const Case& c : cases) {
        for (const bool firstEndsFirst : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (firstEndsFirst ? ", the first ends first" : ", the second ends first"));
            platform::ui::Device::currentDevice().setMultitaskingSupported(c.multitasking);
            app.setStatusBarHidden(false);
            ASSERT_FALSE(c.held());
            auto endFirst = c.first(*this);
            auto endSecond = c.second(*this);
            EXPECT_TRUE(c.held());
            auto& endsFirst = firstEndsFirst ? endFirst : endSecond;
            auto& endsLast = firstEndsFirst ? endSecond : endFirst;
            endsFirst();
            endsFirst();  // told twice
            platform::RunLoop::main().runPending();
            EXPECT_TRUE(c.held()) << "the other's hold was taken with the first's";
            endsLast();
            platform::RunLoop::main().runPending();
            EXPECT_FALSE(c.held()) << "a hold was left once both had gone";
            EXPECT_FALSE(app.isStatusBarHidden());
            endsLast();
            EXPECT_FALSE(c.held());
        }
    }
    platform::ui::Device::currentDevice().setMultitaskingSupported(true);
}

// A bar the application hid itself stays hidden whoever ends first.
TEST_F(KestrelHoldsTest, ABarHiddenBeforeStaysHiddenOnceEveryHoldHasGone) {
    auto& app = platform::ui::Application::sharedApplication();
    app.setStatusBarHidden(true);
    auto endWait = AppOpenWait(*this);
    auto endScreen = KestrelScreenStatusBar(*this);
    endWait();
    endScreen();
    platform::RunLoop::main().runPending();
    EXPECT_TRUE(app.isStatusBarHidden());
}

// A hold taken twice by one screen is one hold; none is taken for no screen.
TEST_F(KestrelHoldsTest, AScreenHoldsItsPlaceOnce) {
    int screen = 0;
    auto hold = KADFullScreens::shared().take(&screen);
    EXPECT_TRUE(hold.held());
    EXPECT_FALSE(KADFullScreens::shared().take(&screen).held());
    EXPECT_EQ(KADViewController::screensUp(), 1);
    EXPECT_FALSE(KADFullScreens::shared().take(nullptr).held());
    hold.release();
    EXPECT_EQ(KADViewController::screensUp(), 0);
}

TEST_F(KestrelHoldsTest, EveryNoticeIsHeardFromItsOwnSenderOnly) {
    auto& center = platform::NotificationCenter::defaultCenter();
    auto& app = platform::ui::Application::sharedApplication();
    int stranger = 0;
    struct Case {
        const char* name;
        // Posts the notice from `sender` (the stranger, or the notice's own
        // sender when null) and answers whether it was heard.
        std::function<bool(void* stranger)> heard;
    };
    const Case cases[] = {
        {"a screen's page settings",
         [&](void* sender) {
             auto browser = KADBrowserController::create();
             void* own = browser->view().get();
             center.post("settings", sender ? sender : own,
                         platform::Value::dict({{kKADSupportedOrientationsKey, "landscape"}}));
             return browser->supportedOrientations() == kKADOrientationLandscape;
         }},
        {"the screens up changing (what pauses the banners)",
         [&](void* sender) {
             int heard = 0, observer = 0;
             center.addObserver(&observer, kKADFullScreensChangedNotification, &KADFullScreens::shared(),
                                [&heard](const platform::Notification&) { ++heard; });
             if (sender) {
                 center.post(kKADFullScreensChangedNotification, sender);
             } else {
                 int screen = 0;
                 KADFullScreens::shared().take(&screen);  // taken and given back
             }
             center.removeObserver(&observer);
             return heard > 0;
         }},
        {"the application's end (the timings saved)",
         [&](void* sender) {
             auto timings = KADTimingManager::initWithIdentifier("holds");
             timings->addTimingWithCategory("plpl");
             center.post(platform::ui::kApplicationWillTerminateNotification, sender ? sender : &app);
             return platform::UserDefaults::standard().dictionaryForKey(KADTimingManager::defaultsKey("holds", "plpl"))
                 .has_value();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::UserDefaults::standard().removeObjectForKey(KADTimingManager::defaultsKey("holds", "plpl"));
        EXPECT_FALSE(c.heard(&stranger)) << "heard from another sender";
        platform::UserDefaults::standard().removeObjectForKey(KADTimingManager::defaultsKey("holds", "plpl"));
        EXPECT_TRUE(c.heard(nullptr)) << "not heard from its own sender";
    }
}

}  // namespace
}  // namespace ads::kestrel
