// The in-app overlay: opened from a tapped ad over the application (the
// simulated server serving the ad and its landing pages), its bars and their
// sizes, link routing, the landing page's polls, load errors and closing.

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "ads/meridian/MMAdView.h"
#include "ads/meridian/MMOverlayView.h"
#include "ads/meridian/tests/MeridianTestSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Application.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Device.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/Window.h"
#include "platform/web/WebURL.h"
#include "platform/web/WebView.h"

namespace ads::meridian {
namespace {

using platform::ui::Rect;
using testing::MeridianTest;

class Delegate : public MMAdDelegate {
public:
    bool adRequestSucceeded(broker::MeridianAdView&) override { return ++succeeded, true; }
    bool adRequestFailed(broker::MeridianAdView&) override { return ++failed, true; }
    bool adWasTapped(broker::MeridianAdView&) override { return ++tapped, true; }
    bool applicationWillTerminateFromAd() override { return ++leaving, true; }
    bool adModalWillAppear(broker::MeridianAdView&) override { return ++willAppear, true; }
    bool adModalDidAppear(broker::MeridianAdView&) override { return ++didAppear, true; }
    bool adModalWasDismissed(broker::MeridianAdView&) override { return ++dismissed, true; }
    int succeeded = 0, failed = 0, tapped = 0, leaving = 0, willAppear = 0, didAppear = 0, dismissed = 0;
};

// What an overlay tells its delegate.
class OverlayRecorder : public MMOverlayDelegate {
public:
    void overlayWillAppear(MMOverlayView&) override { events.push_back("willAppear"); }
    void overlayDidAppear(MMOverlayView&) override { events.push_back("didAppear"); }
    void overlayWillDisappear(MMOverlayView&) override { events.push_back("willDisappear"); }
    void overlayDidDisappear(MMOverlayView&) override { events.push_back("didDisappear"); }
    void overlayWantsToTerminateAppToOpenURL(MMOverlayView&, const std::string& url) override {
        events.push_back("leave " + url);
    }
    std::vector<std::string> events;
};

class Overlay : public MeridianTest {
protected:
    void TearDown() override {
        if (view_) {
            view_->disableAdRefresh();
            view_->setDelegate({});
            view_.reset();
        }
        window_.reset();
        platform::Clock::useRealTime();
        platform::ui::Application::resetShared();
        MeridianTest::TearDown();
    }
    // The application: a window whose root controller's view fills it.
    std::shared_ptr<platform::ui::ViewController> ShowApplication() {
        auto root = std::make_shared<platform::ui::ViewController>();
        window_ = std::make_shared<platform::ui::Window>(platform::ui::Screen::mainScreen().bounds());
        window_->setRootViewController(root);
        window_->makeKeyAndVisible();
        platform::RunLoop::main().runPending();
        return root;
    }
    // Waits until the overlay's page has loaded (its spinner stops).
    static bool Loaded(MMOverlayView& overlay) {
        return Pump([&] { return !overlay.webView()->isLoading() && !overlay.spinner().isAnimating(); });
    }
    std::string Landing(const std::string& name) { return server_.baseURL() + sim::MeridianAdServer::kLandingPrefix + name; }

    std::shared_ptr<Delegate> delegate_ = std::make_shared<Delegate>();
    std::shared_ptr<MMAdView> view_;
    std::shared_ptr<platform::ui::Window> window_;
};

TEST_F(Overlay, ATappedAdOpensItsLandingPageOverTheApplication) {
    host_->setLandingPage("one",
                          "<html><head><script>function shouldShowBottomBar(){return 'true';}</script></head>"
                          "<body><a href=\"/landing/two\">two</a></body></html>");
    host_->setLandingPage("two", "<html><body>two</body></html>");
    host_->setAds({sim::Response::text(
        "<html><head><script>function shouldShowTitlebar(){return 'true';} function overlayTitle(){return 'Deal';}"
        "function shouldShowBottomBar(){return 'false';}</script></head><body><a href=\"" +
            Landing("one") + "\">go</a></body></html>",
        "text/html")});
    auto root = ShowApplication();
    view_ = MMAdView::adWithFrame({0, 0, 320, 53}, 1, "apid-1", delegate_, true, true);
    root->view()->addSubview(view_);
    ASSERT_TRUE(Pump([&] { return delegate_->succeeded == 1; }));
    ASSERT_TRUE(view_->htmlAdView().showingWebView().webView()->clickLink(0));
    ASSERT_TRUE(Pump([&] { return view_->overlayView() != nullptr; }));
    auto overlay = view_->overlayView();
    EXPECT_EQ(delegate_->tapped, 1);
    EXPECT_FALSE(view_->isRefreshTimerRunning());
    EXPECT_EQ(delegate_->willAppear, 1);
    // Told as appeared once the platform says its screen is up, once.
    EXPECT_TRUE(Pump([&] { return delegate_->didAppear == 1; }));
    // Presented from the application's own controller.
    EXPECT_EQ(overlay->parentViewController().get(), root.get());
    ASSERT_TRUE(root->modalViewController());
    EXPECT_EQ(root->modalViewController()->view(), overlay);
    ASSERT_TRUE(overlay->titleBar());
    EXPECT_EQ(overlay->titleBar()->items()[1]->title(), "Deal");
    EXPECT_FALSE(overlay->bottomBar());  // the ad asked for none

    // The landing page asks for the bar on load and again at the first poll:
    // the page shrinks once, for one bar.
    ASSERT_TRUE(Loaded(*overlay));
    const double height = overlay->frame().size.height;
    ASSERT_TRUE(overlay->bottomBar());
    EXPECT_EQ(overlay->webView()->frame(), Rect(0, 44, 320, height - 88));
    overlay->shouldShowBottomBar();
    EXPECT_TRUE(overlay->showBottomBar);
    EXPECT_EQ(overlay->webView()->frame(), Rect(0, 44, 320, height - 88));
    ASSERT_TRUE(overlay->bottomBar());
    EXPECT_EQ(overlay->bottomBar()->frame(), Rect(0, height - 44, 320, 44));
    EXPECT_EQ(overlay->bottomBar()->items().size(), 3u);  // no close of its own under a title bar

    // Inside the overlay a link loads there; the history enables back.
    ASSERT_TRUE(overlay->webView()->clickLink(0));
    ASSERT_TRUE(Pump([&] { return overlay->webView()->canGoBack() && !overlay->spinner().isAnimating(); }));
    EXPECT_EQ(overlay->webView()->request().url().absoluteString(), Landing("two"));
    EXPECT_TRUE(overlay->backItem()->isEnabled());
    EXPECT_FALSE(overlay->forwardItem()->isEnabled());

    // The title bar's close item closes it and the ad refreshes again.
    ASSERT_TRUE(overlay->titleBar()->items()[3]->press());
    EXPECT_EQ(delegate_->dismissed, 1);
    EXPECT_FALSE(view_->overlayView());
    EXPECT_TRUE(view_->isRefreshTimerRunning());
    ASSERT_TRUE(Pump([&] { return !root->modalViewController(); }));
}

// A second overlay while one is up (a page that names an address to open as
// it reloads), then the view let go by the mediation layer: neither overlay
// may reach the view any more, whatever closes it (its own close button, the
// page's "CloseMMOverlay"), and the replaced one is off the window.
TEST_F(Overlay, EveryOverlayTheViewMadeIsLetGoWhenReplacedAndWhenTheViewGoes) {
    host_->setLandingPage("one", "<html><body>one</body></html>");
    host_->setLandingPage("two", "<html><body>two</body></html>");
    struct Case {
        const char* name;
        bool applicationController;  // presented from it, else put on the window
    };
    const Case cases[] = {{"presented from the application's controller", true}, {"over the window", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<platform::ui::View> host;
        if (c.applicationController) {
            host = ShowApplication()->view();
        } else {
            window_ = std::make_shared<platform::ui::Window>(platform::ui::Screen::mainScreen().bounds());
            host = std::make_shared<platform::ui::View>(window_->bounds());
            window_->addSubview(host);
            window_->makeKeyAndVisible();
        }
        view_ = MMAdView::adWithFrame({0, 0, 320, 53}, 1, "apid-1", delegate_, false, false);
        host->addSubview(view_);
        view_->adViewWasTapped(Landing("one"));
        const auto first = view_->overlayView();
        ASSERT_TRUE(first);
        ASSERT_TRUE(Loaded(*first));
        view_->adViewWantsToOpenURL(Landing("two"));
        const auto second = view_->overlayView();
        ASSERT_TRUE(second);
        ASSERT_NE(first, second);
        EXPECT_EQ(first->delegate(), nullptr);
        if (!c.applicationController) {
            EXPECT_FALSE(first->superview());
        }
        EXPECT_EQ(second->delegate().get(), static_cast<MMOverlayDelegate*>(view_.get()));
        // The replaced one is let go, not closed: nothing hears a close.
        int closes = 0;
        platform::NotificationCenter::defaultCenter().addObserver(
            &closes, kMMOverlayWillCloseNotification, nullptr, [&closes](const platform::Notification&) { ++closes; });
        for (int i = 0; i < 3; ++i) platform::RunLoop::main().runPending();
        platform::NotificationCenter::defaultCenter().removeObserver(&closes);
        EXPECT_EQ(closes, 0);
        EXPECT_FALSE(first->isClosing());
        EXPECT_FALSE(second->isClosing());

        // The mediation layer lets the view go as it does a replaced banner.
        view_->setDelegate({});
        view_->removeFromSuperview();
        view_.reset();
        EXPECT_EQ(second->delegate(), nullptr);
        // Closing them now touches nothing of the view (the sanitizer build
        // sees any use of its memory). Each hears only its own senders: a
        // close from no one closes neither.
        platform::NotificationCenter::defaultCenter().post("CloseMMOverlay");
        EXPECT_FALSE(first->isClosing());
        EXPECT_FALSE(second->isClosing());
        platform::NotificationCenter::defaultCenter().post("CloseMMOverlay", first.get());
        EXPECT_TRUE(first->isClosing());
        EXPECT_FALSE(second->isClosing());
        platform::NotificationCenter::defaultCenter().post("CloseMMOverlay", second.get());
        EXPECT_TRUE(second->isClosing());
        platform::RunLoop::main().runFor(0.5);
        window_.reset();
        platform::ui::Application::resetShared();
    }
}

TEST_F(Overlay, FullScreenSizesAndBarsOverAWindow) {
    struct Case {
        const char* name;
        bool titlebar, bottomBar;
        Rect web;
        std::optional<Rect> bottom;
        std::size_t bottomItems;
    };
    // The window has two views, so the overlay goes on the window itself,
    // below the status bar: (0, 20, 320, 460).
    const Case cases[] = {
        {"both bars", true, true, {0, 44, 320, 372}, Rect(0, 416, 320, 44), 3},
        {"bottom bar only", false, true, {0, 0, 320, 416}, Rect(0, 416, 320, 44), 4},
        {"no bars", false, false, {0, 0, 320, 460}, std::nullopt, 0},
    };
    window_ = std::make_shared<platform::ui::Window>(Rect(0, 0, 320, 480));
    window_->addSubview(std::make_shared<platform::ui::View>(Rect(0, 0, 320, 480)));
    window_->addSubview(std::make_shared<platform::ui::View>(Rect(0, 0, 10, 10)));
    window_->makeKeyAndVisible();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto recorder = std::make_shared<OverlayRecorder>();
        auto overlay = MMOverlayView::create(1, recorder);
        overlay->showTitlebar = c.titlebar;
        overlay->showBottomBar = c.bottomBar;
        overlay->enableBottomBar = true;
        overlay->transition = "SlideLeft";
        overlay->showWithHTML("<html><body>page</body></html>");
        EXPECT_EQ(recorder->events, (std::vector<std::string>{"willAppear", "didAppear"}));
        EXPECT_EQ(overlay->superview(), window_);
        EXPECT_EQ(overlay->frame(), Rect(0, 20, 320, 460));
        EXPECT_EQ(overlay->webView()->frame(), c.web);
        EXPECT_EQ(static_cast<bool>(overlay->titleBar()), c.titlebar);
        ASSERT_EQ(static_cast<bool>(overlay->bottomBar()), c.bottom.has_value());
        if (c.bottom) {
            EXPECT_EQ(overlay->bottomBar()->frame(), *c.bottom);
            EXPECT_EQ(overlay->bottomBar()->items().size(), c.bottomItems);
            EXPECT_FALSE(overlay->backItem()->isEnabled());
        }
        // A second show of an attached overlay does nothing.
        overlay->showOverlayForType(1);
        EXPECT_EQ(recorder->events.size(), 2u);
        overlay->closeWithAnimation(false);
        EXPECT_FALSE(overlay->superview());
        EXPECT_EQ(recorder->events.back(), "didDisappear");
    }
}

TEST_F(Overlay, ModalOverlaySizesAndPopsIn) {
    platform::Clock::useManualTime();
    window_ = std::make_shared<platform::ui::Window>(Rect(0, 0, 320, 480));
    window_->makeKeyAndVisible();
    auto overlay = MMOverlayView::create(2, {});
    EXPECT_EQ(overlay->transitionDuration, 0.3);
    overlay->showWithHTML("<html><body>modal</body></html>");
    // The application frame is (0, 20, 320, 460): (10, 10, 300, 440), then centred.
    EXPECT_EQ(overlay->bounds().size.width, 300);
    EXPECT_EQ(overlay->bounds().size.height, 440);
    EXPECT_EQ(overlay->center().x, 160);
    EXPECT_EQ(overlay->center().y, 250);
    EXPECT_EQ(overlay->webView()->frame(), Rect(11, 10, 278, 419));
    EXPECT_NEAR(overlay->transform().a, 1.1, 1e-9);
    platform::Clock::advance(0.2 + 1e-6);
    platform::RunLoop::main().runPending();
    EXPECT_NEAR(overlay->transform().a, 0.9, 1e-9);
    platform::Clock::advance(0.15 + 1e-6);
    platform::RunLoop::main().runPending();
    EXPECT_NEAR(overlay->transform().a, 1.0, 1e-9);
}

TEST_F(Overlay, TransitionStyles) {
    const std::pair<std::optional<std::string>, platform::ui::ModalTransitionStyle> cases[] = {
        {"CurlUp", platform::ui::ModalTransitionStyle::PartialCurl},
        {"Curl", platform::ui::ModalTransitionStyle::PartialCurl},
        {"Dissolve", platform::ui::ModalTransitionStyle::CrossDissolve},
        {"FlipLeft", platform::ui::ModalTransitionStyle::FlipHorizontal},
        {"SlideUp", platform::ui::ModalTransitionStyle::CoverVertical},
        {std::nullopt, platform::ui::ModalTransitionStyle::CoverVertical},
    };
    for (const auto& [name, style] : cases) {
        SCOPED_TRACE(name.value_or("none"));
        auto overlay = MMOverlayView::create(1, {});
        overlay->transition = name;
        EXPECT_EQ(overlay->transitionStyle(), style);
    }
}

TEST_F(Overlay, LinksThatLeaveTheApplicationGoToTheDelegate) {
    struct Case {
        const char* name;
        std::string url;
        bool loads;
        std::optional<std::string> handedOver;
    };
    // The longest address a page may navigate to, all of it the prefix that
    // is taken out: handed over whole, rewritten in one pass.
    std::string chain;
    while (chain.size() + std::strlen("mmbrowser://") + std::strlen("http://example.invalid/c") <=
           platform::web::WebURL::kMaximumLength)
        chain += "mmbrowser://";
    const Case cases[] = {
        {"an ordinary page", "http://example.invalid/a", true, std::nullopt},
        {"the click handler, whatever it names", "http://ads.meridian.invalid/handleClick.php5?u=maps.example.com",
         true, std::nullopt},
        {"maps", "http://maps.example.com/?q=http://x", false, "maps://maps.example.com/?q=maps://x"},
        {"tel", "tel:5551234", false, "tel:5551234"},
        {"sms", "sms:5551234", false, "sms:5551234"},
        {"store scheme", "itms://store.example/app", false, "itms://store.example/app"},
        {"mmbrowser", "mmbrowser://http://example.invalid/b", false, "http://example.invalid/b"},
        {"mmbrowser, as long as a page address may be", chain + "http://example.invalid/c", false,
         "http://example.invalid/c"},
        {"store host", "http://store.example.com/app/x", false, "http://store.example.com/app/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto recorder = std::make_shared<OverlayRecorder>();
        auto overlay = MMOverlayView::create(1, recorder);
        const platform::net::URLRequest request{std::string_view(c.url)};
        EXPECT_EQ(overlay->shouldStartLoadWithRequest(*overlay->webView(), request,
                                                      platform::web::WebViewNavigationType::LinkClicked),
                  c.loads);
        if (c.handedOver) {
            EXPECT_EQ(recorder->events, (std::vector<std::string>{"leave " + *c.handedOver}));
            EXPECT_TRUE(overlay->lastURL());
        } else {
            EXPECT_TRUE(recorder->events.empty());
            EXPECT_FALSE(overlay->lastURL());
        }
    }
}

TEST_F(Overlay, LoadErrorsCloseItUnlessCancelledOrHandedToAPlugIn) {
    struct Case {
        const char* name;
        platform::Error error;
        bool closes;
    };
    const Case cases[] = {
        {"cancelled (a tap while loading)", {"NSURLErrorDomain", -999}, false},
        {"handed to a plug-in", {"WebKitErrorDomain", 204}, false},
        {"refused redirect", {"WebKitErrorDomain", 102}, true},
        {"no connection", {"NSURLErrorDomain", -1004}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto recorder = std::make_shared<OverlayRecorder>();
        auto overlay = MMOverlayView::create(1, recorder);
        overlay->spinner().startAnimating();
        overlay->didFailLoadWithError(*overlay->webView(), c.error);
        EXPECT_FALSE(overlay->spinner().isAnimating());
        EXPECT_EQ(overlay->isClosing(), c.closes);
        EXPECT_EQ(recorder->events.size(), c.closes ? 2u : 0u);
    }
}

TEST_F(Overlay, ThePageClosesItAtTheNextTickAndEveryOverlayHearsCloseNotices) {
    platform::Clock::useManualTime();
    auto recorder = std::make_shared<OverlayRecorder>();
    auto overlay = MMOverlayView::create(1, recorder);
    overlay->showWithHTML(
        "<html><head><script>var done = 'false'; function shouldCloseOverlay(){return done;}</script></head>"
        "<body>x</body></html>");
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return overlay->isClosePolling(); }, 30));
    EXPECT_TRUE(overlay->isShowBarPolling());
    const auto tick = [] {
        platform::Clock::advance(1.0);
        platform::RunLoop::main().runPending();
    };
    tick();
    EXPECT_FALSE(overlay->isClosing());
    EXPECT_FALSE(overlay->isShowBarPolling());  // the page says nothing of the bar
    EXPECT_FALSE(overlay->isEnableBarPolling());
    overlay->webView()->stringByEvaluatingJavaScriptFromString("done = 'true'");
    tick();
    EXPECT_TRUE(overlay->isClosing());
    EXPECT_FALSE(overlay->isClosePolling());
    EXPECT_EQ(recorder->events,
              (std::vector<std::string>{"willAppear", "didAppear", "willDisappear", "didDisappear"}));

    auto a = std::make_shared<OverlayRecorder>();
    auto b = std::make_shared<OverlayRecorder>();
    auto first = MMOverlayView::create(1, a);
    auto second = MMOverlayView::create(2, b);
    // Two up at once: each closes only from its own senders (itself, the ad
    // it was opened for), once.
    int ad = 0;
    second->listenTo(&ad);
    platform::NotificationCenter::defaultCenter().post("CloseMMOverlay");
    EXPECT_FALSE(first->isClosing());
    EXPECT_FALSE(second->isClosing());
    platform::NotificationCenter::defaultCenter().post("CloseMMOverlay", first.get());
    EXPECT_TRUE(first->isClosing());
    EXPECT_FALSE(second->isClosing());
    platform::NotificationCenter::defaultCenter().post("CloseMMOverlay", &ad);
    EXPECT_TRUE(second->isClosing());
    platform::NotificationCenter::defaultCenter().post("CloseMMOverlay", first.get());
    platform::NotificationCenter::defaultCenter().post("CloseMMOverlay", &ad);
    EXPECT_EQ(a->events.size(), 2u);  // one close each
    EXPECT_EQ(b->events.size(), 2u);
}

TEST_F(Overlay, BottomBarNoticesShowHideAndEnable) {
    auto overlay = MMOverlayView::create(1, {});
    overlay->webView()->setFrame(Rect(0, 0, 320, 460));
    auto& center = platform::NotificationCenter::defaultCenter();
    void* const self = overlay.get();
    // From no one (or another overlay) it hears nothing.
    center.post("MMBottomBarToBeShown", nullptr, platform::Value(true));
    EXPECT_FALSE(overlay->bottomBar());
    center.post("MMBottomBarToBeShown", self, platform::Value(true));
    ASSERT_TRUE(overlay->bottomBar());
    EXPECT_EQ(overlay->webView()->frame().size.height, 416);
    EXPECT_EQ(overlay->bottomBar()->items().size(), 4u);
    EXPECT_FALSE(overlay->closeItem()->isEnabled());
    center.post("MMBottomBarToBeEnabled", self, platform::Value(true));
    EXPECT_TRUE(overlay->closeItem()->isEnabled());
    EXPECT_FALSE(overlay->backItem()->isEnabled());  // no history
    center.post("MMBottomBarToBeShown", self, platform::Value(true));
    EXPECT_EQ(overlay->webView()->frame().size.height, 416);
    center.post("MMBottomBarToBeShown", self, platform::Value(false));
    EXPECT_FALSE(overlay->bottomBar());
    EXPECT_EQ(overlay->webView()->frame().size.height, 460);
    overlay->setBottomBarVisible(false);
    EXPECT_EQ(overlay->webView()->frame().size.height, 460);
}

TEST_F(Overlay, LeavingTheApplicationClosesTheOverlayFirst) {
    platform::Clock::useManualTime();
    view_ = MMAdView::adWithFrame({0, 0, 320, 53}, 1, "apid-1", delegate_, false, false);
    view_->adViewWasTapped("http://example.invalid/page");
    auto overlay = view_->overlayView();
    ASSERT_TRUE(overlay);
    auto& application = platform::ui::Application::sharedApplication();
    application.clearOpenedURLs();
    view_->overlayWantsToTerminateAppToOpenURL(*overlay, "tel:5551234");
    platform::Clock::advance(0.5);
    platform::RunLoop::main().runPending();
    EXPECT_TRUE(overlay->isClosing());
    EXPECT_FALSE(view_->overlayView());
    EXPECT_TRUE(application.openedURLs().empty());
    platform::Clock::advance(0.2);
    platform::RunLoop::main().runPending();
    EXPECT_EQ(application.openedURLs(), (std::vector<std::string>{"tel:5551234"}));
    EXPECT_EQ(delegate_->leaving, 1);
    EXPECT_EQ(delegate_->dismissed, 1);
}

}  // namespace
}  // namespace ads::meridian

namespace ads::meridian {
namespace {

// The overlays put straight into a window rather than presented (the modal
// box, a page with no controller to present from, one opened from a video,
// a transparent one) hear no presentation end: however they leave the
// window (their own close, taken out by someone else, the view they sit in
// taken out, the window freed) each ends once, as its close, nothing of it
// stays on a window and the next one shows. With their delegate let go
// first, nothing is told.
TEST_F(Overlay, EveryOverlayPutIntoAWindowEndsOnceHoweverItLeaves) {
    struct Kind {
        const char* name;
        int type;
        bool fromVideo = false;
        bool transparent = false;
    };
    const Kind kinds[] = {{"the modal box", 2},
                          {"a page with no controller to present from", 1},
                          {"a page opened from a video", 1, true},
                          {"a transparent page", 1, false, true}};
    struct Way {
        const char* name;
        std::function<void(MMOverlayView&)> end;
    };
    const std::vector<Way> ways = {
        {"its own close", [](MMOverlayView& overlay) { overlay.close(); }},
        {"taken out by someone else", [](MMOverlayView& overlay) { overlay.removeFromSuperview(); }},
        {"the view it sits in taken out",
         [](MMOverlayView& overlay) {
             auto super = overlay.superview();
             if (super && super.get() != overlay.window()) {
                 super->removeFromSuperview();
             } else {
                 overlay.removeFromSuperview();  // on the window itself: taken out alone
             }
         }},
        {"the window freed",
         [this](MMOverlayView&) {
             window_->setHidden(true);
             window_.reset();
         }},
    };
    platform::ui::View::setAnimationsEnabled(false);
    const auto show = [this](const Kind& kind, const std::shared_ptr<OverlayRecorder>& recorder) {
        if (!window_) {
            window_ = std::make_shared<platform::ui::Window>(Rect(0, 0, 320, 480));
            window_->makeKeyAndVisible();
        }
        // The application's one view: a page that is not turned goes into it.
        if (window_->subviews().empty()) {
            window_->addSubview(std::make_shared<platform::ui::View>(Rect(0, 0, 320, 480)));
        }
        auto overlay = MMOverlayView::create(kind.type, recorder);
        overlay->shownFromVideo = kind.fromVideo;
        if (kind.fromVideo) overlay->overlayOrientation = 3;
        overlay->setMakeOverlayTransparent(kind.transparent);
        overlay->showWithHTML("<html><body>page</body></html>");
        return overlay;
    };
    const auto count = [](const OverlayRecorder& recorder, const char* what) {
        return std::count(recorder.events.begin(), recorder.events.end(), what);
    };
    for (const Kind& kind : kinds) {
        for (const bool delegateGone : {false, true}) {
            for (const Way& way : ways) {
                SCOPED_TRACE(std::string(kind.name) + ", " + way.name +
                             (delegateGone ? ", its delegate let go first" : ""));
                auto recorder = std::make_shared<OverlayRecorder>();
                const auto overlay = show(kind, recorder);
                ASSERT_TRUE(overlay->window());
                ASSERT_EQ(count(*recorder, "didAppear"), 1);
                std::weak_ptr<OverlayRecorder> gone;
                if (delegateGone) {
                    gone = recorder;
                    recorder.reset();
                } else {
                    recorder->events.clear();
                }

                way.end(*overlay);
                for (int i = 0; i < 3; ++i) platform::RunLoop::main().runPending();
                if (recorder) {
                    EXPECT_EQ(count(*recorder, "didDisappear"), 1) << ::testing::PrintToString(recorder->events);
                    EXPECT_EQ(count(*recorder, "willDisappear"), 1);
                } else {
                    EXPECT_FALSE(gone.lock());
                }
                EXPECT_TRUE(overlay->isClosing()) << "ended as its close";
                EXPECT_FALSE(overlay->window()) << "nothing left on a window";
                EXPECT_FALSE(overlay->superview());
                overlay->close();  // a close after its end tells nothing more
                for (int i = 0; i < 3; ++i) platform::RunLoop::main().runPending();
                if (recorder) {
                    EXPECT_EQ(count(*recorder, "didDisappear"), 1);
                }

                // The next one shows, and ends by its close.
                auto nextRecorder = std::make_shared<OverlayRecorder>();
                const auto next = show(kind, nextRecorder);
                EXPECT_TRUE(next->window());
                EXPECT_EQ(count(*nextRecorder, "didAppear"), 1);
                next->close();
                for (int i = 0; i < 3; ++i) platform::RunLoop::main().runPending();
                EXPECT_FALSE(next->window());
                EXPECT_EQ(count(*nextRecorder, "didDisappear"), 1);
            }
        }
    }
    platform::ui::View::setAnimationsEnabled(true);
}

}  // namespace
}  // namespace ads::meridian

namespace ads::meridian {
namespace {

// An overlay hears rotations for as long as it is up: its orientation
// notices are one hold of its own in the device's count, taken when it is
// made and given back once when it goes, whoever else holds the count
// (another ad's expanded page) and whichever ends first. (It used to take
// none when someone else already had the notices on, so that one's end left
// the overlay deaf to rotations.)
TEST_F(Overlay, AnOverlayHearsRotationsWhileItIsUpWhoeverElseHoldsThem) {
    const struct {
        const char* name;
        bool otherFirst;      // the other holder began before the overlay was made
        bool otherEndsFirst;  // and ends while the overlay is up
    } rows[] = {
        {"another holder before it, ending while it is up", true, true},
        {"another holder before it, ending after it", true, false},
        {"another holder after it, ending while it is up", false, true},
        {"another holder after it, ending after it", false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        platform::ui::Device::resetCurrent();
        auto& device = platform::ui::Device::currentDevice();
        ASSERT_FALSE(device.isGeneratingDeviceOrientationNotifications());
        if (row.otherFirst) device.beginGeneratingDeviceOrientationNotifications();
        auto overlay = MMOverlayView::create(1, {});
        EXPECT_TRUE(device.isGeneratingDeviceOrientationNotifications());
        if (!row.otherFirst) device.beginGeneratingDeviceOrientationNotifications();
        if (row.otherEndsFirst) {
            device.endGeneratingDeviceOrientationNotifications();
            EXPECT_TRUE(device.isGeneratingDeviceOrientationNotifications()) << "the overlay no longer hears rotations";
            overlay.reset();
        } else {
            overlay.reset();
            EXPECT_TRUE(device.isGeneratingDeviceOrientationNotifications()) << "the overlay ended another's notices";
            device.endGeneratingDeviceOrientationNotifications();
        }
        EXPECT_FALSE(device.isGeneratingDeviceOrientationNotifications()) << "a hold was left";
    }
}

}  // namespace
}  // namespace ads::meridian
