// The full-screen container: its stack of views, entering and leaving full
// screen with the key window handed over and back, keeping key status while
// shown, rotation of its root view, and hosted modal controllers, under
// manual time.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

#include "ads/lumina/MMFullscreenContainer.h"
#include "ads/lumina/tests/LuminaViewTestSupport.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/NavigationController.h"

namespace lumina {
namespace {

using platform::ui::Rect;
using platform::ui::View;

class FullscreenContainerTest : public testing::LuminaViewTest {
protected:
    void SetUp() override {
        LuminaViewTest::SetUp();
        MMFullscreenContainer::resetShared();
        for (const char* name : {MMFullscreenContainerDidEnterFullscreen, MMFullscreenContainerDidExitFullscreen}) {
            platform::NotificationCenter::defaultCenter().addObserver(
                this, name, nullptr, [this](const platform::Notification& n) {
                    heard.push_back(n.name);
                    EXPECT_EQ(n.object, &MMFullscreenContainer::sharedContainer());
                });
        }
    }
    void TearDown() override {
        platform::NotificationCenter::defaultCenter().removeObserver(this);
        MMFullscreenContainer::resetShared();
        LuminaViewTest::TearDown();
    }
    static MMFullscreenContainer& container() { return MMFullscreenContainer::sharedContainer(); }
    static std::shared_ptr<View> page() { return std::make_shared<View>(Rect{5, 5, 10, 10}); }

    std::vector<std::string> heard;
};

TEST_F(FullscreenContainerTest, SitsJustBelowNineAboveANormalKeyWindow) {
    EXPECT_EQ(container().window()->windowLevel(), double(std::nextafter(9.0f, 0.0f)));
    EXPECT_EQ(container().window()->frame(), window_->frame());
    EXPECT_TRUE(container().window()->isHidden() || !container().window()->isKeyWindow());
    // Above an alert-level window the level stays below alerts.
    EXPECT_LT(MMFullscreenContainer::windowLevelAbove(platform::ui::kWindowLevelAlert),
              platform::ui::kWindowLevelAlert);
    EXPECT_GT(MMFullscreenContainer::windowLevelAbove(platform::ui::kWindowLevelStatusBar + 1),
              platform::ui::kWindowLevelStatusBar + 1);
}

TEST_F(FullscreenContainerTest, PushingTheSameViewTwiceEntersOnce) {
    auto a = page();
    container().pushView(a);
    container().pushView(a);
    ASSERT_EQ(container().views().size(), 1u);
    EXPECT_EQ(heard, std::vector<std::string>{MMFullscreenContainerDidEnterFullscreen});
    EXPECT_TRUE(container().window()->isKeyWindow());
    EXPECT_FALSE(container().window()->isHidden());
    // Laid over the whole root view, following its size.
    EXPECT_EQ(a->superview(), container().rootView());
    EXPECT_EQ(a->frame(), Rect({0, 0}, container().rootView()->bounds().size));
    EXPECT_EQ(a->autoresizingMask(), 18u);
}

TEST_F(FullscreenContainerTest, LeavesFullScreenWithTheLastViewAndGivesKeyStatusBack) {
    auto a = page();
    auto b = page();
    container().pushView(a);
    container().pushView(b);
    ASSERT_EQ(container().views(), (std::vector<std::shared_ptr<View>>{b, a}));

    container().popView(a.get());  // lower in the stack
    EXPECT_EQ(container().views(), std::vector<std::shared_ptr<View>>{b});
    EXPECT_FALSE(a->superview());
    EXPECT_TRUE(container().isFullscreen());
    EXPECT_TRUE(container().window()->isKeyWindow());

    auto stranger = page();
    container().popView(stranger.get());  // never pushed
    EXPECT_EQ(container().views().size(), 1u);

    container().popTopView();
    EXPECT_TRUE(container().views().empty());
    EXPECT_TRUE(window_->isKeyWindow());
    EXPECT_TRUE(container().window()->isHidden());
    EXPECT_FALSE(container().rootView()->superview());
    EXPECT_EQ(heard,
              (std::vector<std::string>{MMFullscreenContainerDidEnterFullscreen, MMFullscreenContainerDidExitFullscreen}));

    // A second showing enters again.
    container().pushView(a);
    EXPECT_EQ(heard.size(), 3u);
}

TEST_F(FullscreenContainerTest, TakesKeyStatusBackWhileAViewIsShown) {
    container().pushView(page());
    auto other = std::make_shared<platform::ui::Window>(Rect{0, 0, 320, 480});
    other->makeKeyAndVisible();
    EXPECT_TRUE(other->isKeyWindow());
    platform::RunLoop::main().runFor(0.05);
    EXPECT_TRUE(other->isKeyWindow());
    platform::RunLoop::main().runFor(0.1);
    EXPECT_TRUE(container().window()->isKeyWindow());

    // Not once the container has left full screen.
    container().popTopView();
    other->makeKeyAndVisible();
    platform::RunLoop::main().runFor(0.5);
    EXPECT_TRUE(other->isKeyWindow());
}

// The window key when the browser opened, and what became of it while the
// browser was up. At the browser's close key status goes to a window the
// listener sees: the former key window while it is on show, else the
// application's. Given back to a window hidden or let go meanwhile, it would
// leave the application with a hidden key window, or none: rotations, remote
// controls and every later full screen would go nowhere.
TEST_F(FullscreenContainerTest, GivesKeyStatusBackToAWindowOnShowWhateverBecameOfTheFormerOne) {
    struct Former {
        std::shared_ptr<platform::ui::Window> window;
        std::shared_ptr<platform::ui::AlertView> alert;
        platform::ui::WindowHiddenHold hold;
    };
    struct Case {
        const char* name;
        std::function<void(Former&)> before;     // makes the former key window
        std::function<void(Former&)> meanwhile;  // while the browser is up
        bool formerKeyAfter;
    };
    auto plain = [](Former& f) {
        f.window = std::make_shared<platform::ui::Window>(Rect{0, 0, 320, 480});
        f.window->makeKeyAndVisible();
    };
    const std::vector<Case> cases = {
        {"a plain window left as it was", plain, [](Former&) {}, true},
        {"an alert dismissed under the browser",
         [](Former& f) {
             f.alert = std::make_shared<platform::ui::AlertView>(
                 "Notice", "message", std::weak_ptr<platform::ui::AlertViewDelegate>(), std::string("OK"));
             f.alert->show();
         },
         [](Former& f) {
             f.alert->dismissWithClickedButtonIndex(0, false);
             f.alert.reset();
         },
         false},
        {"a window hidden by its owner", plain, [](Former& f) { f.window->setHidden(true); }, false},
        {"a window its owner hid and let go", plain,
         [](Former& f) {
             f.window->setHidden(true);
             f.window.reset();
         },
         false},
        {"a window held hidden (under another ad's video)", plain,
         [](Former& f) { f.hold = f.window->holdHidden(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window_->makeKeyWindow();
        Former former;
        c.before(former);
        for (int i = 0; i < 3; ++i) platform::RunLoop::main().runPending();
        const platform::ui::Window* formerKey = platform::ui::Window::keyWindow();
        ASSERT_NE(formerKey, window_.get());
        auto browser = page();
        container().pushView(browser);
        ASSERT_TRUE(container().window()->isKeyWindow());
        c.meanwhile(former);
        for (int i = 0; i < 3; ++i) platform::RunLoop::main().runPending();
        container().popView(browser.get());
        for (int i = 0; i < 3; ++i) platform::RunLoop::main().runPending();

        const platform::ui::Window* key = platform::ui::Window::keyWindow();
        ASSERT_TRUE(key) << "no key window left";
        EXPECT_FALSE(key->isHidden());
        EXPECT_EQ(key, c.formerKeyAfter ? former.window.get() : window_.get());
        former.hold.release();
        if (former.window) former.window->setHidden(true);
    }
}

// While the browser is up its window takes key status back from a window
// that hosts other screens, but not while it is held hidden itself (under
// another ad's video backdrop, which keeps it), and not from an attempt's own
// window, such as an alert over the browser, which gives it back at its end.
TEST_F(FullscreenContainerTest, TakesKeyStatusBackOnlyWhileOnShowAndNotFromAnAttemptsOwnWindow) {
    struct Case {
        const char* name;
        bool othersOwn;       // the window taking key status is an attempt's own
        bool containerHeld;   // the container's window held hidden meanwhile
        bool containerKeyAfter;
    };
    const Case cases[] = {
        {"a plain window", false, false, true},
        {"an attempt's own window (an alert, a backdrop)", true, false, false},
        {"a backdrop holding the container hidden", true, true, false},
        {"a plain window while the container is held hidden", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window_->makeKeyWindow();
        auto browser = page();
        container().pushView(browser);
        auto other = std::make_shared<platform::ui::Window>(Rect{0, 0, 320, 480});
        other->setHostsOtherScreens(!c.othersOwn);
        other->makeKeyAndVisible();
        platform::ui::WindowHiddenHold held;
        if (c.containerHeld) held = container().window()->holdHidden();
        platform::RunLoop::main().runFor(0.3);
        EXPECT_EQ(container().window()->isKeyWindow(), c.containerKeyAfter);
        EXPECT_FALSE(platform::ui::Window::keyWindow()->isHidden());
        held.release();
        other->setHidden(true);
        other.reset();
        container().popView(browser.get());
        EXPECT_TRUE(window_->isKeyWindow()) << "key status back with the application's window";
    }
}

TEST_F(FullscreenContainerTest, RotatesItsRootViewForTheOrientation) {
    const double w = window_->bounds().size.width;
    const double h = window_->bounds().size.height;
    const struct {
        const char* name;
        int orientation;
        int expected;
        platform::ui::Size bounds;
        double angle;
    } cases[] = {
        {"landscape 3", 3, 3, {h, w}, std::numbers::pi / 2},
        {"landscape 4", 4, 4, {h, w}, -std::numbers::pi / 2},
        {"upside down", 2, 2, {w, h}, std::numbers::pi},
        {"out of range", 5, 2, {w, h}, std::numbers::pi},
        {"zero", 0, 2, {w, h}, std::numbers::pi},
        {"portrait", 1, 1, {w, h}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        container().setOrientation(c.orientation, false);
        EXPECT_EQ(container().orientation(), c.expected);
        EXPECT_EQ(container().rootView()->bounds(), Rect({0, 0}, c.bounds));
        const auto expected = platform::ui::AffineTransform::makeRotation(c.angle);
        const auto& t = container().rootView()->transform();
        EXPECT_NEAR(t.a, expected.a, 1e-9);
        EXPECT_NEAR(t.b, expected.b, 1e-9);
        EXPECT_NEAR(t.c, expected.c, 1e-9);
        EXPECT_NEAR(t.d, expected.d, 1e-9);
    }
}

TEST_F(FullscreenContainerTest, TurningToTheOppositeSideTakesTwiceAsLong) {
    container().pushView(page());
    container().setOrientation(3);
    ASSERT_TRUE(View::lastAnimation());
    EXPECT_DOUBLE_EQ(View::lastAnimation()->duration, 0.3);
    container().setOrientation(4);
    EXPECT_DOUBLE_EQ(View::lastAnimation()->duration, 0.6);
}

TEST_F(FullscreenContainerTest, FollowsTheDeviceWhileTracking) {
    auto& device = platform::ui::Device::currentDevice();
    device.beginGeneratingDeviceOrientationNotifications();
    container().setTracksDeviceOrientation(true);
    device.setOrientation(platform::ui::DeviceOrientation::LandscapeLeft);
    EXPECT_EQ(container().orientation(), 3);
    device.setOrientation(platform::ui::DeviceOrientation::FaceUp);  // ignored
    EXPECT_EQ(container().orientation(), 3);
    container().setTracksDeviceOrientation(false);
    EXPECT_EQ(container().orientation(), 1);
    device.setOrientation(platform::ui::DeviceOrientation::PortraitUpsideDown);
    EXPECT_EQ(container().orientation(), 1);
    device.endGeneratingDeviceOrientationNotifications();
}

TEST_F(FullscreenContainerTest, AModalDismissalRemovesItsHostAtOnceOrAfterTheAnimation) {
    for (const bool animated : {false, true}) {
        SCOPED_TRACE(animated ? "animated" : "at once");
        auto modal = std::make_shared<platform::ui::ViewController>();
        (void)container().presentModalViewController(modal, false);
        auto host = container().hostOf(modal.get());
        ASSERT_TRUE(host);
        EXPECT_TRUE(host->isNavigationBarHidden());
        EXPECT_EQ(host->modalViewController(), modal);
        ASSERT_EQ(container().views(), std::vector<std::shared_ptr<View>>{host->view()});

        container().dismissModalViewController(modal.get(), animated);
        EXPECT_FALSE(container().hostOf(modal.get()));
        if (animated) {
            platform::RunLoop::main().runFor(1.9);
            EXPECT_EQ(container().views().size(), 1u);
            platform::RunLoop::main().runFor(0.2);
        }
        EXPECT_TRUE(container().views().empty());
        // A controller never presented: nothing.
        container().dismissModalViewController(modal.get(), animated);
    }
}

// A presentation counts only once the platform says the screen is up: a
// refused one leaves nothing behind and never reports; a taken one reports
// once, after it appeared.
TEST_F(FullscreenContainerTest, APresentationCountsOnlyOnceTheScreenIsUp) {
    auto modal = std::make_shared<platform::ui::ViewController>();
    std::vector<bool> first;
    const auto taken =
        container().presentModalViewController(modal, false, [&](bool appeared) { first.push_back(appeared); });
    ASSERT_TRUE(taken.presented());
    auto host = container().hostOf(modal.get());
    ASSERT_TRUE(host);
    EXPECT_TRUE(first.empty());  // not yet on screen

    // The same controller again: refused, the first host stays the only one.
    std::vector<bool> second;
    const auto refused =
        container().presentModalViewController(modal, false, [&](bool appeared) { second.push_back(appeared); });
    EXPECT_FALSE(refused.presented());
    EXPECT_EQ(container().hostOf(modal.get()), host);
    EXPECT_EQ(container().views(), std::vector<std::shared_ptr<View>>{host->view()});
    EXPECT_FALSE(container().presentModalViewController(nullptr, false).presented());

    platform::RunLoop::main().runFor(0.1);
    EXPECT_EQ(first, std::vector<bool>{true});
    EXPECT_TRUE(second.empty());
    container().dismissModalViewController(modal.get(), false);
    EXPECT_TRUE(container().views().empty());
}

}  // namespace
}  // namespace lumina
