// The public ad objects let go at every phase while their callbacks are
// still due (a fetch or build running, a refresh pending, the canvas or the
// browser up, a close under way): nothing is told about an ad that is gone
// and nothing reaches its memory (the sanitizer build sees any use). And a
// screen counts only once it is up: a presenter that refuses leaves nothing
// told, paused or counted.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

#include "ads/broker/AdBrokerPresentation.h"
#include "ads/kestrel/KADBannerView.h"
#include "ads/kestrel/KADBrowserController.h"
#include "ads/kestrel/KADCachedFile.h"
#include "ads/kestrel/KADConstants.h"
#include "ads/kestrel/KADInterstitial.h"
#include "ads/kestrel/KADStatisticsCore.h"
#include "ads/kestrel/KADViewController.h"
#include "ads/kestrel/KADWebAppViewController.h"
#include "ads/kestrel/tests/KestrelTestSupport.h"
#include "ads/kestrel/tests/ServedKestrelTest.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/testing/Pump.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "sim/Server.h"

namespace ads::kestrel {
namespace {

using platform::testing::PumpUntil;

// Public: the cases' steps take the fixture.
class KestrelLifecycleTest : public testing::ServedKestrelTest {
public:
    void SetUp() override {
        ServedKestrelTest::SetUp();
        platform::NotificationCenter::defaultCenter().addObserver(
            this, KADViewControllerWillPresentFullScreen, nullptr,
            [this](const platform::Notification&) { ++fullScreenNotices_; });
    }
    std::shared_ptr<KADBannerView> Banner(const std::string& slot) {
        return MakeBanner(slot, notices_, false);
    }
    std::shared_ptr<KADInterstitial> Interstitial() {
        auto ad = KADInterstitial::create();
        ad->setAdUnitID("a14e5f");
        ad->setDelegate(notices_);
        return ad;
    }
    std::shared_ptr<KADViewController> Screen() const {
        return std::dynamic_pointer_cast<KADViewController>(root_->modalViewController());
    }
    // Runs whatever was still due: fetches and builds, time-outs, a refresh.
    static void RunWhatIsDue() {
        PumpUntil([] { return false; }, 0.3);
        platform::Clock::advance(KADObjectPrivate::kBuildAdURLTimeout + KADCachedFile::kFetchDeadline + 60);
        PumpUntil([] { return false; }, 0.3);
    }
    // The click trackers' pings ("/kads/ct/T<n>").
    std::size_t ClickTrackerHits() const {
        std::size_t hits = 0;
        for (const auto& request : server_.requests()) hits += request.path.rfind("/kads/ct/", 0) == 0;
        return hits;
    }

    std::shared_ptr<testing::Notices> notices_ = std::make_shared<testing::Notices>();
    int fullScreenNotices_ = 0;
};

TEST_F(KestrelLifecycleTest, ABannerLetGoAtAnyPhaseIsToldNothingMore) {
    struct Case {
        const char* name;
        const char* slot;
        // Brings the banner to its phase; false when it could not.
        std::function<bool(KADBannerView&, KestrelLifecycleTest&)> reach;
        // After the banner is gone: what is still due runs.
        std::function<void(KestrelLifecycleTest&)> after;
    };
    const auto shown = [](KADBannerView& banner, KestrelLifecycleTest& t) {
        return banner.loadRequest(nullptr) && PumpUntil([&] { return t.notices_->count("received") == 1; }, 60);
    };
    const auto tapped = [shown](KADBannerView& banner, KestrelLifecycleTest& t) {
        return shown(banner, t) && banner.webView()->clickLink(0) &&
               PumpUntil([&] { return t.Screen() != nullptr; }, 30);
    };
    const auto closeTheScreen = [](KestrelLifecycleTest& t) {
        if (auto screen = t.Screen()) screen->relinquishScreen();
        RunWhatIsDue();
    };
    const Case cases[] = {
        {"loading", "a14e5f", [](KADBannerView& banner, KestrelLifecycleTest&) { return banner.loadRequest(nullptr); },
         [](KestrelLifecycleTest&) { RunWhatIsDue(); }},
        {"on screen, its refresh due", "a14e5f", shown, [](KestrelLifecycleTest&) { RunWhatIsDue(); }},
        {"canvas up", "a14e5f", tapped, closeTheScreen},
        {"browser up", "plain", tapped, closeTheScreen},
        // The application takes the screen down itself: it ends as a close.
        {"canvas up, taken down from outside", "a14e5f", tapped,
         [](KestrelLifecycleTest& t) {
             t.root_->dismissModalViewControllerAnimated(false);
             RunWhatIsDue();
         }},
        {"closing", "a14e5f",
         [tapped](KADBannerView& banner, KestrelLifecycleTest& t) {
             if (!tapped(banner, t)) return false;
             t.Screen()->relinquishScreen();  // "did dismiss" is due on the next turn
             return true;
         },
         [](KestrelLifecycleTest&) { RunWhatIsDue(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        notices_->heard.clear();
        auto banner = Banner(c.slot);
        ASSERT_TRUE(c.reach(*banner, *this));
        const auto heardBefore = notices_->heard;
        banner.reset();
        c.after(*this);
        EXPECT_EQ(notices_->heard, heardBefore);
        ASSERT_EQ(root_->modalViewController(), nullptr);
    }
}

TEST_F(KestrelLifecycleTest, AnInterstitialLetGoAtAnyPhaseIsToldNothingMore) {
    struct Case {
        const char* name;
        std::function<bool(const std::shared_ptr<KADInterstitial>&, KestrelLifecycleTest&)> reach;
    };
    const auto ready = [](const std::shared_ptr<KADInterstitial>& ad, KestrelLifecycleTest& t) {
        return ad->loadRequest(nullptr) && PumpUntil([&] { return t.notices_->count("received") == 1; }, 60);
    };
    const auto presented = [ready](const std::shared_ptr<KADInterstitial>& ad, KestrelLifecycleTest& t) {
        return ready(ad, t) && ad->presentFromRootViewController(t.root_) && t.Screen() != nullptr;
    };
    const Case cases[] = {
        {"loading", [](const std::shared_ptr<KADInterstitial>& ad, KestrelLifecycleTest&) {
             return ad->loadRequest(nullptr);
         }},
        {"ready", ready},
        {"canvas up", presented},
        {"closing",
         [presented](const std::shared_ptr<KADInterstitial>& ad, KestrelLifecycleTest& t) {
             if (!presented(ad, t)) return false;
             t.Screen()->relinquishScreen();
             return true;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        notices_->heard.clear();
        auto ad = Interstitial();
        ASSERT_TRUE(c.reach(ad, *this));
        const auto heardBefore = notices_->heard;
        ad.reset();
        if (auto screen = Screen()) screen->relinquishScreen();
        RunWhatIsDue();
        EXPECT_EQ(notices_->heard, heardBefore);
        ASSERT_EQ(root_->modalViewController(), nullptr);
    }
}

TEST_F(KestrelLifecycleTest, AScreenThePresenterRefusesIsNeitherToldNorCounted) {
    // The application shows a screen of its own already.
    auto own = std::make_shared<platform::ui::ViewController>();
    ASSERT_TRUE(root_->presentModalViewController(own, false));
    platform::RunLoop::main().runPending();
    ASSERT_EQ(root_->modalViewController(), own);

    auto ad = Interstitial();
    ASSERT_TRUE(ad->loadRequest(nullptr));
    ASSERT_TRUE(PumpUntil([&] { return notices_->count("received") == 1; }, 60));
    EXPECT_FALSE(ad->presentFromRootViewController(root_));
    PumpUntil([] { return false; }, 0.3);
    EXPECT_EQ(notices_->count("will present"), 0u);
    EXPECT_EQ(fullScreenNotices_, 0);  // no banner's refresh was stopped
    EXPECT_EQ(Hits("/kads/track"), 0u);
    EXPECT_TRUE(ad->isReady());  // not used up

    // A tap on a banner while the presenter is busy opens nothing either.
    auto banner = Banner("a14e5f");
    root_->view()->addSubview(banner);  // seen, so that it counts and refreshes
    ASSERT_TRUE(banner->loadRequest(nullptr));
    ASSERT_TRUE(PumpUntil([&] { return notices_->count("received") == 2; }, 60));
    ASSERT_TRUE(banner->webView()->clickLink(0));
    PumpUntil([] { return false; }, 0.3);
    EXPECT_EQ(notices_->count("will present"), 0u);
    EXPECT_EQ(fullScreenNotices_, 0);
    EXPECT_TRUE(banner->core().hasReloadTimer());
    EXPECT_EQ(ClickTrackerHits(), 0u) << "a click whose screen never came up counts nowhere";

    // Once the screen is free the interstitial shows, and counts, once.
    root_->dismissModalViewControllerAnimated(false);
    platform::RunLoop::main().runPending();
    ASSERT_EQ(root_->modalViewController(), nullptr);
    EXPECT_TRUE(ad->presentFromRootViewController(root_));
    EXPECT_EQ(notices_->count("will present"), 1u);
    EXPECT_EQ(fullScreenNotices_, 1);
    EXPECT_TRUE(PumpUntil([&] { return Hits("/kads/track") >= 2; }, 30));  // the banner's and the interstitial's
    ASSERT_TRUE(Screen());
    Screen()->relinquishScreen();
    EXPECT_TRUE(PumpUntil([&] { return notices_->count("did dismiss") == 1; }, 30));
}

// A screen the application takes down itself (its presenter dismissed, not
// the ad's own close) ends as the ad's own close does: told once, the
// banners' refresh back, the screen let go. And a click's trackers fire
// once its screen is up, not before.
TEST_F(KestrelLifecycleTest, AScreenDismissedFromOutsideEndsAsItsOwnCloseDoes) {
    struct Case {
        const char* name;
        bool interstitial;
        const char* slot;  // "plain": no click trackers, the browser opens
    };
    const Case cases[] = {
        {"banner click, canvas", false, "a14e5f"},
        {"banner click, browser", false, "plain"},
        {"interstitial", true, "a14e5f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        notices_->heard.clear();
        int relinquished = 0;
        int token = 0;
        platform::NotificationCenter::defaultCenter().addObserver(
            &token, KADViewControllerDidRelinquishFullScreen, nullptr,
            [&relinquished](const platform::Notification&) { ++relinquished; });
        std::shared_ptr<KADBannerView> banner;
        std::shared_ptr<KADInterstitial> ad;
        const std::size_t trackersBefore = ClickTrackerHits();
        if (c.interstitial) {
            ad = Interstitial();
            ASSERT_TRUE(ad->loadRequest(nullptr));
            ASSERT_TRUE(PumpUntil([&] { return notices_->count("received") == 1; }, 60));
            ASSERT_TRUE(ad->presentFromRootViewController(root_));
        } else {
            banner = Banner(c.slot);
            ASSERT_TRUE(banner->loadRequest(nullptr));
            ASSERT_TRUE(PumpUntil([&] { return notices_->count("received") == 1; }, 60));
            ASSERT_TRUE(banner->webView()->clickLink(0));
            ASSERT_TRUE(PumpUntil([&] { return Screen() != nullptr; }, 30));
        }
        std::weak_ptr<KADViewController> screen = Screen();
        ASSERT_TRUE(screen.lock());
        ASSERT_TRUE(PumpUntil([&] { return screen.lock()->isViewLoaded() && screen.lock()->view()->window(); }, 30));
        const std::size_t trackers = c.interstitial || std::string(c.slot) == "plain" ? 0u : 1u;
        PumpUntil([&] { return ClickTrackerHits() - trackersBefore >= trackers; }, 30);
        EXPECT_EQ(ClickTrackerHits() - trackersBefore, trackers);
        EXPECT_EQ(notices_->count("will present"), 1u);

        root_->dismissModalViewControllerAnimated(false);
        EXPECT_TRUE(PumpUntil([&] { return notices_->count("did dismiss") == 1; }, 30));
        PumpUntil([] { return false; }, 0.3);
        EXPECT_EQ(notices_->count("will dismiss"), 1u);
        EXPECT_EQ(notices_->count("did dismiss"), 1u);
        EXPECT_EQ(relinquished, 1);
        EXPECT_FALSE(screen.lock()) << "the screen is let go";
        if (banner) {
            EXPECT_TRUE(banner->core().hasReloadTimer()) << "the refresh runs again";
        }
        platform::NotificationCenter::defaultCenter().removeObserver(&token);
    }
}

// Two of Kestrel's screens up at once (an interstitial shown over a banner's
// click screen): the banners stay paused until the last of them has gone,
// not only the one that went first.
TEST_F(KestrelLifecycleTest, BannersRefreshAgainOnlyOnceTheLastScreenHasGone) {
    struct Case {
        const char* name;
        bool bannerScreenFirst;  // the banner's own screen goes first
    };
    const Case cases[] = {{"the interstitial over it goes first", false},
                          {"the banner's screen under it goes first", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        notices_->heard.clear();
        auto banner = Banner("plain");
        ASSERT_TRUE(banner->loadRequest(nullptr));
        ASSERT_TRUE(PumpUntil([&] { return notices_->count("received") == 1; }, 60));
        ASSERT_TRUE(banner->core().hasReloadTimer());
        ASSERT_TRUE(banner->webView()->clickLink(0));
        ASSERT_TRUE(PumpUntil([&] { return Screen() != nullptr; }, 30));
        std::weak_ptr<KADViewController> under = Screen();
        ASSERT_TRUE(PumpUntil([&] { return under.lock()->isViewLoaded() && under.lock()->view()->window(); }, 30));
        EXPECT_FALSE(banner->core().hasReloadTimer()) << "paused under the banner's screen";

        auto ad = Interstitial();
        ASSERT_TRUE(ad->loadRequest(nullptr));
        ASSERT_TRUE(PumpUntil([&] { return notices_->count("received") == 2; }, 60));
        ASSERT_TRUE(ad->presentFromRootViewController(under.lock()));
        std::weak_ptr<platform::ui::ViewController> over = under.lock()->modalViewController();
        ASSERT_TRUE(over.lock());
        ASSERT_TRUE(PumpUntil([&] { return over.lock()->isViewLoaded() && over.lock()->view()->window(); }, 30));

        if (c.bannerScreenFirst) {
            // Its own close takes the interstitial over it down with it.
            root_->dismissModalViewControllerAnimated(false);
            EXPECT_TRUE(PumpUntil([&] { return !over.lock() && !under.lock(); }, 30));
            EXPECT_TRUE(banner->core().hasReloadTimer()) << "both gone: the refresh runs again";
        } else {
            under.lock()->dismissModalViewControllerAnimated(false);
            EXPECT_TRUE(PumpUntil([&] { return !over.lock(); }, 30));
            PumpUntil([] { return false; }, 0.2);
            ASSERT_TRUE(under.lock());
            EXPECT_FALSE(banner->core().hasReloadTimer()) << "the banner's screen is still up over it";
            root_->dismissModalViewControllerAnimated(false);
            EXPECT_TRUE(PumpUntil([&] { return !under.lock(); }, 30));
            EXPECT_TRUE(banner->core().hasReloadTimer()) << "both gone: the refresh runs again";
        }
        PumpUntil([] { return false; }, 0.1);
    }
}

// The banners pause only for a screen of ours that is up, heard from the
// table of those screens: the screens' notices from no one, or from any
// other sender, pause and resume none.
TEST_F(KestrelLifecycleTest, OnlyAScreenOfOursThatIsUpPausesTheBanners) {
    auto banner = Banner("plain");
    ASSERT_TRUE(banner->loadRequest(nullptr));
    ASSERT_TRUE(PumpUntil([&] { return notices_->count("received") == 1; }, 60));
    ASSERT_TRUE(banner->core().hasReloadTimer());
    int other = 0;
    auto& center = platform::NotificationCenter::defaultCenter();
    center.post(KADViewControllerWillPresentFullScreen);
    center.post(KADViewControllerWillPresentFullScreen, &other);
    EXPECT_TRUE(banner->core().hasReloadTimer()) << "paused by a notice of no screen of ours";
    ASSERT_TRUE(banner->webView()->clickLink(0));
    ASSERT_TRUE(PumpUntil([&] { return Screen() != nullptr; }, 30));
    EXPECT_FALSE(banner->core().hasReloadTimer()) << "its own screen pauses it";
    center.post(KADViewControllerDidRelinquishFullScreen);
    center.post(KADViewControllerDidRelinquishFullScreen, &other);
    center.post(kKADFullScreensChangedNotification, &other);
    EXPECT_FALSE(banner->core().hasReloadTimer()) << "resumed by a notice while its screen is up";
    root_->dismissModalViewControllerAnimated(false);
    EXPECT_TRUE(PumpUntil([&] { return banner->core().hasReloadTimer(); }, 30));
}

// The status bar is one for every full screen up: a screen of the mediation
// layer over Kestrel's (another slot's) holds it hidden too. Kestrel's own
// close, under it, must not leave it hidden once both have gone.
TEST_F(KestrelLifecycleTest, TheStatusBarComesBackOnceEveryScreenOverItHasGone) {
    auto& app = platform::ui::Application::sharedApplication();
    app.setStatusBarHidden(false, false);
    auto banner = Banner("plain");
    ASSERT_TRUE(banner->loadRequest(nullptr));
    ASSERT_TRUE(PumpUntil([&] { return notices_->count("received") == 1; }, 60));
    ASSERT_TRUE(banner->webView()->clickLink(0));
    ASSERT_TRUE(PumpUntil([&] { return Screen() != nullptr; }, 30));
    std::weak_ptr<KADViewController> under = Screen();
    ASSERT_TRUE(PumpUntil([&] { return under.lock()->isViewLoaded() && under.lock()->view()->window(); }, 30));
    EXPECT_TRUE(app.isStatusBarHidden());

    // The mediation layer's screen over it, holding the status bar while up.
    auto hold = broker::HideStatusBar();
    auto over = std::make_shared<platform::ui::ViewController>();
    ASSERT_TRUE(under.lock()->presentModalViewController(over, false, {}, [&hold] { hold.reset(); }));
    ASSERT_TRUE(PumpUntil([&] { return over->isViewLoaded() && over->view()->window(); }, 30));

    under.lock()->relinquishScreen();  // its own close, the other screen still over it
    EXPECT_TRUE(PumpUntil([&] { return !under.lock() && !hold; }, 30));
    PumpUntil([] { return false; }, 0.1);
    EXPECT_FALSE(app.isStatusBarHidden()) << "every screen has gone";
}

// A click that leaves the application is shown by leaving: its trackers
// fire once, and the application is left after them, once.
TEST_F(KestrelLifecycleTest, AClickThatLeavesTheApplicationCountsAsItLeaves) {
    auto& application = platform::ui::Application::sharedApplication();
    application.clearOpenedURLs();
    auto banner = Banner("a14e5f");
    ASSERT_TRUE(banner->loadRequest(nullptr));
    ASSERT_TRUE(PumpUntil([&] { return notices_->count("received") == 1 && banner->core().pendingTrackers() == 0; }, 60));
    const std::size_t before = ClickTrackerHits();
    banner->webView()->stringByEvaluatingJavaScriptFromString(
        "window.location.href = 'kmsg://kads/open?a=app&u=' + encodeURIComponent('tel:5550100');");
    ASSERT_TRUE(PumpUntil([&] { return !application.openedURLs().empty(); }, 30));
    EXPECT_EQ(application.openedURLs(), std::vector<std::string>{"tel:5550100"});
    EXPECT_EQ(notices_->count("will leave"), 1u);
    EXPECT_TRUE(PumpUntil([&] { return ClickTrackerHits() - before == 1; }, 30));
    PumpUntil([] { return false; }, 0.3);
    EXPECT_EQ(ClickTrackerHits() - before, 1u);
    EXPECT_EQ(notices_->count("will present"), 0u);
}

TEST_F(KestrelLifecycleTest, ACoreScriptIsKeptOnlyOnceItHasBuiltAnAdAddress) {
    ForgetTheCoreScript();
    // A script that defines the function and never answers, then one that works.
    const std::string good = "function KADS_buildAdURL(p) { window.location.href = 'kmsg://kads/loadAdURL?url=' + "
                             "encodeURIComponent('" + server_.baseURL() + "/kads/ad?slotname=' + p.slotname) + "
                             "'&type=kestrel'; }";
    auto fetches = std::make_shared<std::atomic<int>>(0);
    server_.route("GET", "/kads/sdk-core-v40.js", [fetches, good](const sim::Request&) {
        return sim::Response::text(++*fetches == 1 ? "function KADS_buildAdURL(p) {}" : good,
                                   "application/javascript");
    });
    const auto kept = [] {
        auto store = KADStatisticsCore::initWithIdentifier("KADObjectPrivate");
        return store->dateForKey("expireDate").has_value() &&
               testing::CachedText(KADObjectPrivate::coreScriptURL()).has_value();
    };
    auto banner = Banner("a14e5f");
    ASSERT_TRUE(banner->loadRequest(nullptr));
    // Fetched (once the copy on disk was found missing), then building.
    ASSERT_TRUE(PumpUntil([&] { return fetches->load() == 1; }, 60));
    ASSERT_TRUE(PumpUntil([&] { return banner->core().state() == KADObjectPrivate::kStateBuildingAdURL; }, 60));
    EXPECT_FALSE(kept());  // fetched, not yet proven
    platform::Clock::advance(KADObjectPrivate::kBuildAdURLTimeout + 1);
    ASSERT_TRUE(PumpUntil([&] { return notices_->count("failed") == 1; }, 30));
    EXPECT_FALSE(kept());

    // The next request fetches it again; the one that works is kept.
    ASSERT_TRUE(banner->loadRequest(nullptr));
    ASSERT_TRUE(PumpUntil([&] { return notices_->count("received") == 1; }, 60));
    EXPECT_EQ(fetches->load(), 2);
    EXPECT_TRUE(kept());
    ASSERT_TRUE(banner->loadRequest(nullptr));
    ASSERT_TRUE(PumpUntil([&] { return notices_->count("received") == 2; }, 60));
    EXPECT_EQ(fetches->load(), 2);
}

// The application away (in the background) pauses the banners, and only its
// return resumes them: a screen of ours taken down meanwhile (the
// application dismisses it as it goes away) leaves them paused.
TEST_F(KestrelLifecycleTest, AScreenEndingWhileTheApplicationIsAwayLeavesTheBannersPaused) {
    auto banner = Banner("plain");
    root_->view()->addSubview(banner);
    ASSERT_TRUE(banner->loadRequest(nullptr));
    ASSERT_TRUE(PumpUntil([&] { return notices_->count("received") == 1; }, 60));
    ASSERT_TRUE(banner->webView()->clickLink(0));
    ASSERT_TRUE(PumpUntil([&] { return Screen() != nullptr; }, 30));
    ASSERT_TRUE(PumpUntil([&] { return Screen()->isViewLoaded() && Screen()->view()->window(); }, 30));
    EXPECT_FALSE(banner->core().hasReloadTimer()) << "paused under its screen";

    auto& app = platform::ui::Application::sharedApplication();
    app.enterBackground();
    root_->dismissModalViewControllerAnimated(false);
    ASSERT_TRUE(PumpUntil([&] { return notices_->count("did dismiss") == 1; }, 30));
    PumpUntil([] { return false; }, 0.2);
    EXPECT_FALSE(banner->core().hasReloadTimer()) << "the application is still away";

    app.enterForeground();
    PumpUntil([] { return false; }, 0.2);
    EXPECT_TRUE(banner->core().hasReloadTimer()) << "back with the application";
}

// The application's leaving and return are the application's own notices:
// the same names posted by anyone else neither pause nor resume a banner.
TEST_F(KestrelLifecycleTest, OnlyTheApplicationsOwnLeavingAndReturnPauseAndResumeTheBanners) {
    auto banner = Banner("plain");
    root_->view()->addSubview(banner);
    ASSERT_TRUE(banner->loadRequest(nullptr));
    ASSERT_TRUE(PumpUntil([&] { return notices_->count("received") == 1; }, 60));
    ASSERT_TRUE(banner->core().hasReloadTimer());

    auto& center = platform::NotificationCenter::defaultCenter();
    int stranger = 0;
    center.post(platform::ui::kApplicationDidEnterBackgroundNotification, &stranger);
    EXPECT_TRUE(banner->core().hasReloadTimer()) << "another sender's leaving pauses nothing";

    auto& app = platform::ui::Application::sharedApplication();
    app.enterBackground();
    ASSERT_FALSE(banner->core().hasReloadTimer());
    center.post(platform::ui::kApplicationWillEnterForegroundNotification, &stranger);
    EXPECT_FALSE(banner->core().hasReloadTimer()) << "another sender's return resumes nothing";
    app.enterForeground();
    EXPECT_TRUE(banner->core().hasReloadTimer());
}

}  // namespace
}  // namespace ads::kestrel

namespace ads::kestrel {
namespace {

// Before the application has finished launching, an inactive application
// still counts as active; once it has, an inactive one refuses a request.
// The answer is the application's own: a fresh application not yet launched
// (as each program start, and each test, makes) after one that launched is
// asked again, not judged by a mark the first launch left.
TEST_F(KestrelLifecycleTest, OnlyALaunchedApplicationThatIsNotActiveRefusesARequest) {
    const struct {
        const char* name;
        bool launch;
        bool resign;
        bool accepted;
    } rows[] = {
        {"launched and active", true, false, true},
        {"launched, then inactive", true, true, false},
        {"a fresh application, not yet launched (and inactive)", false, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        platform::ui::Application::resetShared();
        auto& app = platform::ui::Application::sharedApplication();
        if (row.launch) app.finishLaunching();
        if (row.resign) app.resignActive();
        auto banner = Banner("plain");
        EXPECT_EQ(banner->loadRequest(nullptr), row.accepted);
        banner.reset();
        RunWhatIsDue();
    }
}

}  // namespace
}  // namespace ads::kestrel
