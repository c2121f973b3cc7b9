// Every screen the Kestrel client puts over the application (the
// interstitial's canvas, a banner click's canvas, a banner click's browser),
// ended in every way it can end: its own close, the application's screen
// under it dismissed (the chain above goes with it), its page unloaded for
// using too much of the main thread while it is up, its page unloaded before
// it is shown, and its page failing twice. Each ends once: one "will
// dismiss", one "did dismiss", one full-screen notice, the status bar back,
// nothing left over the application and the screen let go; and the next
// request works. Time is manual.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ads/kestrel/KADBannerView.h"
#include "ads/kestrel/KADBrowserController.h"
#include "ads/kestrel/KADConstants.h"
#include "ads/kestrel/KADInterstitial.h"
#include "ads/kestrel/KADViewController.h"
#include "ads/kestrel/KADWebAppViewController.h"
#include "ads/kestrel/tests/KestrelTestSupport.h"
#include "ads/kestrel/tests/ServedKestrelTest.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/testing/Pump.h"
#include "platform/ui/Application.h"
#include "platform/ui/Control.h"
#include "platform/ui/Window.h"
#include "sim/Response.h"
#include "sim/Server.h"

namespace ads::kestrel {
namespace {

using platform::testing::PumpUntil;

// Spins on a timer once it has loaded: unloaded when time moves on.
constexpr const char* kSpinsOnATimer =
    "<html><head><title>spin</title><script>setInterval(function () { for (;;) {} }, 500);</script>"
    "</head><body>landing</body></html>";
// Spins in three load-time scripts: unloaded before it finishes loading.
constexpr const char* kSpinsWhileLoading =
    "<html><head><title>spin</title><script>for (;;) {}</script><script>for (;;) {}</script>"
    "<script>for (;;) {}</script></head><body>landing</body></html>";

// Public: the cases' steps take the fixture.
class KestrelFullScreenEndTest : public testing::ServedKestrelTest {
public:
    void SetUp() override {
        ServedKestrelTest::SetUp();
        auto& center = platform::NotificationCenter::defaultCenter();
        center.addObserver(this, KADViewControllerDidRelinquishFullScreen, nullptr,
                           [this](const platform::Notification&) { ++relinquished_; });
        // The screen as it is taken (it may go again before the test looks).
        center.addObserver(this, KADViewControllerWillPresentFullScreen, nullptr, [this](const platform::Notification& n) {
            auto* screen = static_cast<KADViewController*>(n.object);
            if (screen && screen->isFirstKADViewController())
                presented_ = std::static_pointer_cast<KADViewController>(screen->shared_from_this());
        });
    }
    // The ad's screen: the top of what the application shows, when it is one of ours.
    std::shared_ptr<KADViewController> Screen() const {
        std::shared_ptr<platform::ui::ViewController> top = root_;
        while (top->modalViewController()) top = top->modalViewController();
        return std::dynamic_pointer_cast<KADViewController>(top);
    }
    static std::shared_ptr<platform::web::WebView> PageOf(const std::shared_ptr<KADViewController>& screen) {
        if (auto canvas = std::dynamic_pointer_cast<KADWebAppViewController>(screen)) return canvas->webView();
        if (auto browser = std::dynamic_pointer_cast<KADBrowserController>(screen)) return browser->webView();
        return nullptr;
    }
    // Its page has finished loading (at least once).
    static bool HasLoaded(const std::shared_ptr<KADViewController>& screen) {
        if (auto canvas = std::dynamic_pointer_cast<KADWebAppViewController>(screen)) return canvas->isLoaded();
        auto page = PageOf(screen);
        return page && !page->request().url().absoluteString().empty() && !page->isLoading();
    }
    static bool IsUp(const std::shared_ptr<KADViewController>& screen) {
        return screen && screen->appearance() == platform::ui::ViewController::Appearance::Appeared;
    }

    std::shared_ptr<testing::Notices> notices_ = std::make_shared<testing::Notices>();
    // The controller the ad is shown from: the root, or the application's own screen.
    std::shared_ptr<platform::ui::ViewController> from_;
    std::shared_ptr<KADBannerView> banner_;
    std::shared_ptr<KADInterstitial> interstitial_;
    int relinquished_ = 0;
    std::weak_ptr<KADViewController> presented_;
};

TEST_F(KestrelFullScreenEndTest, EveryScreenEndsOnceHoweverItGoesAndTheNextRequestWorks) {
    struct Kind {
        const char* name;
        bool interstitial;
        const char* slot;  // a banner's: "a14e5f" opens its click in the canvas, "plain" in the browser
    };
    const Kind kinds[] = {
        {"the interstitial's canvas", true, "a14e5f"},
        {"a click's canvas", false, "a14e5f"},
        {"a click's browser", false, "plain"},
    };
    enum class Way { OwnClose, DismissedUnder, UnloadedWhileUp, UnloadedBeforeShown, FailsTwice };
    struct WayCase {
        const char* name;
        Way way;
    };
    const WayCase ways[] = {
        {"its own close", Way::OwnClose},
        {"the application's screen under it dismissed", Way::DismissedUnder},
        {"its page unloaded while it is up", Way::UnloadedWhileUp},
        {"its page unloaded before it is shown", Way::UnloadedBeforeShown},
        {"its page failing twice", Way::FailsTwice},
    };
    for (const Kind& kind : kinds) {
        for (const WayCase& w : ways) {
            SCOPED_TRACE(std::string(kind.name) + ", " + w.name);
            notices_->heard.clear();
            relinquished_ = 0;
            presented_.reset();
            server_.clearRequests();
            // The page of the screen: the interstitial's ad page (spinning
            // only once its canvas shows it, not in the hidden page that
            // makes it ready), or a click's landing page.
            const bool spinsOnTimer = w.way == Way::UnloadedWhileUp;
            const bool spinsBeforeShown = w.way == Way::UnloadedBeforeShown;
            if (kind.interstitial) {
                const std::string page =
                    spinsOnTimer ? "<html><head><script>function KADS_ReceiveMessage(name) { if (name == 'onshow') "
                                   "setInterval(function () { for (;;) {} }, 500); }</script></head><body>ad</body></html>"
                    : spinsBeforeShown ? kSpinsOnATimer
                                       : "<html><head><title>ad</title></head><body>ad</body></html>";
                auto served = std::make_shared<int>(0);
                server_.route("GET", "/kads/ad", [page, served](const sim::Request&) {
                    // The next request's page is a quiet one.
                    return sim::Response::text(++*served == 1 ? page : "<html><body>next</body></html>",
                                               "text/html; charset=utf-8");
                });
            } else {
                server_.installService("kestrel");  // its own ad page (a link to the landing page)
                const std::string page = spinsOnTimer       ? kSpinsOnATimer
                                         : spinsBeforeShown ? kSpinsWhileLoading
                                                            : "<html><body>landing</body></html>";
                server_.route("GET", "/kads/landing", [page](const sim::Request&) {
                    return sim::Response::text(page, "text/html; charset=utf-8");
                });
            }
            from_ = root_;
            if (w.way == Way::DismissedUnder) {
                // The application shows a screen of its own; the ad comes over it.
                from_ = std::make_shared<platform::ui::ViewController>();
                ASSERT_TRUE(root_->presentModalViewController(from_, false));
                platform::RunLoop::main().runPending();
            }

            // Brings the screen up (or, its page unloaded before it is
            // shown, finds it gone or never up).
            if (kind.interstitial) {
                interstitial_ = KADInterstitial::create();
                interstitial_->setAdUnitID("a14e5f");
                interstitial_->setDelegate(notices_);
                ASSERT_TRUE(interstitial_->loadRequest(nullptr));
                ASSERT_TRUE(PumpUntil([&] { return notices_->count("received") == 1; }, 60));
                if (spinsBeforeShown) {
                    // The ready page is unloaded: nothing is left to show.
                    ASSERT_TRUE(RunUntil([&] { return !interstitial_->isReady(); }));
                    EXPECT_FALSE(interstitial_->presentFromRootViewController(from_));
                } else {
                    ASSERT_TRUE(interstitial_->presentFromRootViewController(from_));
                }
            } else {
                banner_ = KADBannerView::create({0, 0, 320, 50});
                banner_->setAdUnitID(kind.slot);
                banner_->setRootViewController(from_);
                banner_->setDelegate(notices_);
                from_->view()->addSubview(banner_);
                ASSERT_TRUE(banner_->loadRequest(nullptr));
                ASSERT_TRUE(PumpUntil([&] { return notices_->count("received") == 1; }, 60));
                ASSERT_TRUE(banner_->webView()->clickLink(0));
                ASSERT_TRUE(PumpUntil([&] { return notices_->count("will present") == 1; }, 30));
            }
            std::weak_ptr<KADViewController> screen = presented_;
            const bool neverUp = kind.interstitial && spinsBeforeShown;
            if (!spinsBeforeShown) {
                ASSERT_TRUE(screen.lock());
                ASSERT_TRUE(PumpUntil([&] { return IsUp(screen.lock()) && HasLoaded(screen.lock()); }, 30));
            }

            switch (w.way) {
            case Way::OwnClose:
                if (auto canvas = std::dynamic_pointer_cast<KADWebAppViewController>(screen.lock())) {
                    canvas->closeButton()->sendActionsForControlEvents(platform::ui::kControlEventTouchUpInside);
                } else {
                    screen.lock()->relinquishScreen();
                }
                break;
            case Way::DismissedUnder:
                root_->dismissModalViewControllerAnimated(true);
                break;
            case Way::UnloadedWhileUp:
                // Its timer runs and spins until the page is unloaded.
                ASSERT_TRUE(RunUntil([&] { return notices_->count("did dismiss") > 0; }));
                break;
            case Way::UnloadedBeforeShown:
                break;  // already on its way
            case Way::FailsTwice: {
                auto s = screen.lock();
                auto page = PageOf(s);
                const platform::Error unloaded(platform::web::kWebKitErrorDomain,
                                               platform::web::kWebKitErrorPageScriptsTooBusy, "unloaded");
                auto delegate = page->delegate().lock();
                ASSERT_TRUE(delegate);
                delegate->didFailLoadWithError(*page, unloaded);
                delegate->didFailLoadWithError(*page, unloaded);
                break;
            }
            }
            if (neverUp) {
                Settle();
                EXPECT_EQ(notices_->count("will present"), 0u) << "nothing blank is shown";
                EXPECT_EQ(notices_->count("did dismiss"), 0u);
                EXPECT_EQ(relinquished_, 0);
                EXPECT_EQ(notices_->count("failed"), 0u) << "its attempt was told once, when it loaded";
            } else {
                EXPECT_TRUE(PumpUntil([&] { return notices_->count("did dismiss") >= 1; }, 30)) << "its end is told";
                Settle();
                EXPECT_EQ(notices_->count("will present"), 1u);
                EXPECT_EQ(notices_->count("will dismiss"), 1u) << "once";
                EXPECT_EQ(notices_->count("did dismiss"), 1u) << "once";
                EXPECT_EQ(relinquished_, 1) << "the banners' refresh resumes once";
            }
            EXPECT_FALSE(screen.lock()) << "the screen is let go";
            EXPECT_EQ(root_->modalViewController(), nullptr) << "nothing left over the application";
            EXPECT_FALSE(platform::ui::Application::sharedApplication().isStatusBarHidden());

            // The next request works, and its screen comes up and goes once.
            const std::size_t received = notices_->count("received");
            if (kind.interstitial) {
                ASSERT_TRUE(interstitial_->loadRequest(nullptr));
                ASSERT_TRUE(PumpUntil([&] { return notices_->count("received") == received + 1; }, 60));
                ASSERT_TRUE(interstitial_->presentFromRootViewController(root_));
            } else {
                root_->view()->addSubview(banner_);
                banner_->setRootViewController(root_);
                ASSERT_TRUE(banner_->loadRequest(nullptr));
                ASSERT_TRUE(PumpUntil([&] { return notices_->count("received") == received + 1; }, 60));
                ASSERT_TRUE(banner_->webView()->clickLink(0));
            }
            const std::size_t dismissed = notices_->count("did dismiss");
            ASSERT_TRUE(PumpUntil([&] { return IsUp(Screen()); }, 30));
            Screen()->relinquishScreen();
            EXPECT_TRUE(PumpUntil([&] { return notices_->count("did dismiss") == dismissed + 1; }, 30));
            Settle();
            EXPECT_EQ(root_->modalViewController(), nullptr);

            if (banner_) banner_->removeFromSuperview();
            banner_.reset();
            interstitial_.reset();
            from_.reset();
            Settle();
        }
    }
}

}  // namespace
}  // namespace ads::kestrel
