// The banner and the interstitial driven as the mediation layer drives them,
// against the simulated ad server: the core script, its "kmsg" answer, the
// ad page with its control headers, the shown ad, clicks, presentation,
// refresh, and the ways a request fails. Time is manual: only the tests move
// the refresh and time-out timers on.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "ads/kestrel/KADBannerView.h"
#include "ads/kestrel/KADInterstitial.h"
#include "ads/kestrel/KADIntrinsicImages.h"
#include "ads/kestrel/KADBrowserController.h"
#include "ads/kestrel/KADCachedFile.h"
#include "ads/kestrel/KADConstants.h"
#include "ads/kestrel/KADStatisticsCore.h"
#include "ads/kestrel/KADWebAppViewController.h"
#include "ads/kestrel/KestrelNetworkAdapter.h"
#include "ads/kestrel/tests/KestrelTestSupport.h"
#include "ads/kestrel/tests/ServedKestrelTest.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/RunLoop.h"
#include "platform/testing/Pump.h"
#include "platform/ui/Window.h"
#include "platform/web/ScriptEngine.h"
#include "platform/web/WebPage.h"
#include "sim/Response.h"
#include "sim/Server.h"

namespace ads::kestrel {
namespace {

using platform::testing::PumpUntil;

// Counts an interstitial's notices, so that a test can pump the run loop until a count moves and
// then compare it exactly. received + failed is the number of requests that have ended. The error
// passed with a failure is dropped, so a test that cares about its code needs a different
// recorder.
struct InterstitialEvents : KADInterstitialDelegate {
    int received = 0, failed = 0, willPresent = 0, willDismiss = 0, didDismiss = 0;
    void interstitialDidReceiveAd(KADInterstitial&) override { ++received; }
    void interstitialDidFailToReceiveAdWithError(KADInterstitial&, const platform::Error&) override { ++failed; }
    void interstitialWillPresentScreen(KADInterstitial&) override { ++willPresent; }
    void interstitialWillDismissScreen(KADInterstitial&) override { ++willDismiss; }
    void interstitialDidDismissScreen(KADInterstitial&) override { ++didDismiss; }
};

// Adds one counting delegate to the served fixture, from which the simulated server, the window,
// the root controller and the Hits and Settle helpers come. Tests that loop over a table put a
// fresh object into events_ for each case, so that counts start from zero; that has to happen
// before Banner() is called.
class AdObjectTest : public testing::ServedKestrelTest {
protected:
    // Hands over whichever events_ is current at the call. Replacing events_ afterwards leaves
    // this banner reporting to the old object, and waits on the new one would run out.
    std::shared_ptr<KADBannerView> Banner(const std::string& slot) { return MakeBanner(slot, events_, true); }

    // The counts add up over the requests of a banner, refreshes included: after a first ad and
    // one refresh received is 2, which is why the waits below compare with 2 rather than looking
    // for a change.
    std::shared_ptr<testing::BannerEvents> events_ = std::make_shared<testing::BannerEvents>();
};

// Follows one request through to the shown ad and then one refresh, judging it by what the server
// was asked for: one script, one ad page, one impression ping and no click ping.
TEST_F(AdObjectTest, BannerLoadsItsAdEndToEndAndCountsOneImpression) {
    auto banner = Banner("a14e5f");
    EXPECT_TRUE(banner->webView()->isHidden());
    ASSERT_TRUE(banner->loadRequest(nullptr));
    // Waits for either outcome rather than for success, so that a failed load ends the wait at
    // once and shows up as a wrong count on the next line instead of using up the whole limit.
    ASSERT_TRUE(PumpUntil([&] { return events_->outcomes() > 0; }, 60));
    EXPECT_EQ(events_->received, 1);
    EXPECT_EQ(banner->core().state(), KADObjectPrivate::kStateShown);
    EXPECT_FALSE(banner->webView()->isHidden());
    EXPECT_EQ(banner->webView()->title(), "Kestrel ad 1");
    EXPECT_EQ(Hits("/kads/sdk-core-v40.js"), 1u);
    auto page = server_.requestsTo("/kads/ad");
    ASSERT_EQ(page.size(), 1u);
    EXPECT_EQ(page[0].queryValue("slotname"), "a14e5f");
    // The impression ping goes out apart from the notice that the ad was received, so it has to be
    // waited for; reading the count straight away would race with it.
    EXPECT_TRUE(PumpUntil([&] { return Hits("/kads/track") == 1; }, 30));
    EXPECT_EQ(Hits("/kads/ct/T1"), 0u);

    // The refresh brings the next ad with the cached script.
    platform::Clock::advance(31);
    // No second loadRequest is made, so only the reload timer can raise received from 1 to 2. The
    // clock step before this must be longer than the banner's refresh interval.
    ASSERT_TRUE(PumpUntil([&] { return events_->received == 2; }, 60));
    EXPECT_EQ(banner->webView()->title(), "Kestrel ad 2");
    EXPECT_EQ(Hits("/kads/sdk-core-v40.js"), 1u);
}

// The core script is compiled on a worker as soon as the core has its text,
// and its page runs it compiled there (waiting for the worker rather than
// compiling on the main loop); the refresh finds it compiled already. The
// ads are the same as ever.
TEST_F(AdObjectTest, TheCoreScriptIsCompiledOnAWorkerAndItsPageRunsItFromThere) {
    using platform::web::ScriptEngine;
    // The counter is static and keeps what earlier tests added, so only differences from here mean
    // anything. If it stands at 4, the first ad must bring it to 5 and the refresh to 6.
    const std::size_t before = ScriptEngine::runsCompiledAhead();
    auto banner = Banner("a14e5f");
    ASSERT_TRUE(banner->loadRequest(nullptr));
    ASSERT_TRUE(PumpUntil([&] { return events_->outcomes() > 0; }, 60));
    ASSERT_EQ(events_->received, 1);
    EXPECT_EQ(banner->webView()->title(), "Kestrel ad 1");
    EXPECT_EQ(ScriptEngine::runsCompiledAhead(), before + 1) << "the core script ran compiled by the worker";
    auto script = testing::CachedText(KADObjectPrivate::coreScriptURL());
    ASSERT_TRUE(script);
    // The engine is asked for a compiled script by its text and its name together. The name is
    // derived from the page's base URL, trailing slash included, and the script's number in that
    // page, so a change to how the core builds its page has to be followed here.
    const std::string name = platform::web::WebPage::inlineScriptName(
        *platform::net::URL::fromString(server_.baseURL() + "/"), 1);
    EXPECT_EQ(ScriptEngine::compiledAhead(*script, name), ScriptEngine::CompiledAhead::Ready);

    platform::Clock::advance(31);
    ASSERT_TRUE(PumpUntil([&] { return events_->received == 2; }, 60));
    EXPECT_EQ(banner->webView()->title(), "Kestrel ad 2");
    // What is counted is runs, not compilations: the refresh adds one more although the script had
    // already been compiled for the first ad.
    EXPECT_EQ(ScriptEngine::runsCompiledAhead(), before + 2);
}

// Calls the web view's delegate by hand with two load errors while a refresh is under way but its
// ad page is not loading yet. The core has to tell by its state that these belong to the old page
// and carry on with the request.
TEST_F(AdObjectTest, LoadFailuresOutsideTheAdPageLoadAreNoFailureOfTheRequest) {
    auto banner = Banner("a14e5f");
    banner->loadRequest(nullptr);
    ASSERT_TRUE(PumpUntil([&] { return events_->received == 1; }, 60));
    auto& webView = *banner->webView();
    // The web view hands out its delegate as a weak reference; the locked pointer keeps the
    // delegate alive for the two direct calls below.
    auto delegate = webView.delegate().lock();
    // While the refresh builds its request, the old page's frames fail and
    // its loads are cancelled.
    platform::Clock::advance(31);
    // Pumps only until the refresh has left the shown state. Pumping further could take the core
    // on to loading the ad page, where a load error does concern the request. The two assertions
    // that follow stop the test if that window was missed.
    ASSERT_TRUE(PumpUntil([&] { return banner->core().state() != KADObjectPrivate::kStateShown; }, 30));
    ASSERT_TRUE(banner->core().isMakingRequest());
    ASSERT_NE(banner->core().state(), KADObjectPrivate::kStateLoadingAdPage);
    delegate->didFailLoadWithError(webView, platform::Error("NSURLErrorDomain", -1004, "could not connect"));
    delegate->didFailLoadWithError(webView, platform::Error("NSURLErrorDomain", -999, "cancelled"));
    // Outcomes are counted from the banner's first request, so 2 means the first ad plus the
    // refresh's. Had an injected error been taken for the request's, the wait would end with one
    // received and one failed.
    ASSERT_TRUE(PumpUntil([&] { return events_->outcomes() == 2; }, 60));
    EXPECT_EQ(events_->received, 2);
    EXPECT_EQ(events_->failed, 0);
}

// The check for a controller comes before anything is fetched, and its failure is reported inside
// loadRequest: failed is already 1 on return, with no turn of the run loop.
TEST_F(AdObjectTest, BannerWithoutRootViewControllerFailsWithoutFetching) {
    auto banner = Banner("a14e5f");
    // Banner() supplies a controller, so taking it away is the one thing wrong with this request.
    banner->setRootViewController(nullptr);
    banner->loadRequest(nullptr);
    ASSERT_EQ(events_->failed, 1);
    EXPECT_EQ(events_->codes[0], kKADErrorInvalidRequest);
    // Gives a fetch that was started by mistake time to reach the server. Without this pause the
    // count would be zero whether or not one had been started.
    Settle();
    EXPECT_EQ(server_.requestCount(), 0u);
}

// Separates taps from the other navigations a page makes. Loads of type Other are put to the
// delegate directly and must open nothing and ping nothing; a click on the page's link must open
// one screen, fetch the target once and ping the tracker once.
TEST_F(AdObjectTest, TapOnTheShownAdIsOneClickWithItsTrackersOnce) {
    auto banner = Banner("a14e5f");
    banner->loadRequest(nullptr);
    ASSERT_TRUE(PumpUntil([&] { return events_->received == 1; }, 60));
    auto& webView = *banner->webView();
    auto& delegate = *webView.delegate().lock();
    using T = platform::web::WebViewNavigationType;

    // Loads that are no tap: a frame, a script navigation, the page's touch
    // and log messages.
    const char* notClicks[] = {"http://frames.example/frame.html", "kmsg://kads/touch?tx=1&ty=2",
                               "kmsg://kads/log?string=hello"};
    // The delegate's answer to each load is ignored here; what matters is that no tracker was
    // pinged and no screen was opened once things have settled.
    for (const char* url : notClicks) {
        SCOPED_TRACE(url);
        delegate.shouldStartLoadWithRequest(webView, platform::net::URLRequest(std::string_view(url)), T::Other);
    }
    Settle();
    EXPECT_EQ(Hits("/kads/ct/T1"), 0u);
    EXPECT_EQ(root_->modalViewController(), nullptr);

    // The tap: the ad had click trackers, so its target opens in the canvas.
    ASSERT_TRUE(webView.clickLink(0));
    ASSERT_TRUE(PumpUntil([&] { return root_->modalViewController() != nullptr; }, 30));
    // The kind of controller shows which way the click went: an ad with click trackers opens its
    // target in the canvas, while the ad of the slot \"plain\" in the next test opens the browser.
    auto canvas = std::dynamic_pointer_cast<KADWebAppViewController>(root_->modalViewController());
    ASSERT_NE(canvas, nullptr);
    EXPECT_EQ(events_->willPresent, 1);
    EXPECT_EQ(webView.title(), "Kestrel ad 1");  // the ad page itself never navigates
    EXPECT_TRUE(PumpUntil([&] { return Hits("/kads/ct/T1") == 1; }, 30));
    // The canvas may not have its web view yet at this point, so the pointer is tested before the
    // loaded state is asked for and the title is read only afterwards.
    ASSERT_TRUE(PumpUntil([&] { return canvas->webView() && canvas->isLoaded(); }, 60));
    EXPECT_EQ(canvas->webView()->title(), "");  // the landing page has no title
    EXPECT_EQ(Hits("/kads/click"), 1u);

    // A frame of the ad page loading later is still no click.
    delegate.shouldStartLoadWithRequest(
        webView, platform::net::URLRequest(std::string_view("http://frames.example/late")), T::Other);
    canvas->relinquishScreen();
    ASSERT_TRUE(PumpUntil([&] { return events_->didDismiss == 1; }, 30));
    EXPECT_EQ(events_->willDismiss, 1);
    // The totals are read again after the late frame load and the dismissal, with time for stray
    // requests to arrive, so that a second click or a second tracker ping would be caught.
    Settle();
    EXPECT_EQ(Hits("/kads/ct/T1"), 1u);
    EXPECT_EQ(Hits("/kads/click"), 1u);
}

// The other way a click can go: with no trackers to ping, the target opens in the browser. The
// click request must carry the ad page's URL as its referrer, as it would if the page itself had
// navigated.
TEST_F(AdObjectTest, TapOnAnAdWithoutClickTrackersOpensTheBrowserWithTheAdAsReferrer) {
    auto banner = Banner("plain");
    banner->loadRequest(nullptr);
    ASSERT_TRUE(PumpUntil([&] { return events_->received == 1; }, 60));
    ASSERT_TRUE(banner->webView()->clickLink(0));
    ASSERT_TRUE(PumpUntil([&] { return root_->modalViewController() != nullptr; }, 30));
    auto browser = std::dynamic_pointer_cast<KADBrowserController>(root_->modalViewController());
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(events_->willPresent, 1);
    ASSERT_TRUE(PumpUntil([&] { return Hits("/kads/click") == 1; }, 30));
    EXPECT_EQ(server_.requestsTo("/kads/click")[0].header("Referer"), banner->webView()->request().url().absoluteString());
    // The browser starts at /kads/click and ends at /kads/landing, so the final path is checked
    // along with the loading state; the latter alone would not show which of the two pages it had
    // got to.
    EXPECT_TRUE(PumpUntil(
        [&] { return !browser->webView()->isLoading() && browser->webView()->request().url().path() == "/kads/landing"; },
        60));
    browser->relinquishScreen();
    ASSERT_TRUE(PumpUntil([&] { return events_->didDismiss == 1; }, 30));
}

// The time-out is read from the user defaults on each call, so one interstitial is driven twice
// with different values. The first call starts nothing and so leaves it free to take the second.
TEST_F(AdObjectTest, AppOpenInterstitialKeepsToItsTimeOut) {
    auto& defaults = platform::UserDefaults::standard();
    // Stands for the application's own content. It is added last and is therefore the window's
    // topmost subview, so anything found above it later must be the wait's cover.
    auto appView = std::make_shared<platform::ui::View>(platform::ui::Rect{0, 0, 320, 480});
    window_->addSubview(appView);
    // Whether the wait's cover lies over the application's view.
    const auto covered = [&] { return window_->subviews().back() != appView; };

    // No time-out: nothing is requested and the window is not covered.
    auto interstitial = KADInterstitial::create();
    interstitial->setAdUnitID("a14e5f");
    defaults.setFloat("applicationTimeout", 0);
    interstitial->loadAndDisplayRequest(nullptr, *window_, nullptr);
    Settle();
    EXPECT_EQ(server_.requestCount(), 0u);
    EXPECT_FALSE(covered());

    // Under a second: a timer of no whole seconds, so the next turn gives up,
    // takes its cover away and records the time-out.
    defaults.setFloat("applicationTimeout", 0.9f);
    interstitial->loadAndDisplayRequest(nullptr, *window_, nullptr);
    // The cover and the hidden status bar are in place when the call returns, before the run loop
    // has turned, so the application's view is not seen in between.
    EXPECT_TRUE(covered());
    EXPECT_EQ(appView->superview().get(), window_.get()) << "the application's view stays where it is";
    EXPECT_TRUE(platform::ui::Application::sharedApplication().isStatusBarHidden());
    // 0.9 seconds cut to whole seconds is 0, so the timer is due at once and a step of 0.1 is
    // enough. Were the fraction kept, the clock would still be 0.8 short and the cover would stay.
    platform::Clock::advance(0.1);
    ASSERT_TRUE(PumpUntil([&] { return !covered(); }, 30));
    EXPECT_FALSE(platform::ui::Application::sharedApplication().isStatusBarHidden());
    // The statistics hold the time-out under a key of its own, and only its presence is checked,
    // not its value.
    EXPECT_EQ(KADStatistics::sharedStatistics().parameters().count("aoi_timedout"), 1u);
}

// The stored value of 1e10 seconds would keep the window covered practically for good, so the
// interstitial cuts it to its maximum. The stalled ad page ensures that only the timer can take
// the cover away.
TEST_F(AdObjectTest, AppOpenTimeOutFromTheServerIsHeldToAMinute) {
    auto appView = std::make_shared<platform::ui::View>(platform::ui::Rect{0, 0, 320, 480});
    window_->addSubview(appView);
    server_.respond("GET", "/kads/ad", sim::Response::text("").stalled());  // the ad never comes
    auto interstitial = KADInterstitial::create();
    interstitial->setAdUnitID("a14e5f");
    platform::UserDefaults::standard().setFloat("applicationTimeout", 1e10f);
    // Whether the wait's cover lies over the application's view.
    const auto covered = [&] { return window_->subviews().back() != appView; };
    interstitial->loadAndDisplayRequest(nullptr, *window_, nullptr);
    EXPECT_TRUE(covered());
    // Halfway checkpoint: the cover must last at least this long. The next step adds the whole
    // maximum, so the clock ends 30 seconds past the limit, where a wait held to the maximum is
    // over and one of 1e10 seconds is not.
    platform::Clock::advance(30);
    Settle();
    EXPECT_TRUE(covered());
    platform::Clock::advance(KADInterstitial::kMaximumApplicationTimeout);
    EXPECT_TRUE(PumpUntil([&] { return !covered(); }, 30));
}

// A banner counts its impression once its ad is shown, an interstitial only when it is presented,
// since a loaded one may never be seen. The test looks for the ping before, during and after
// presentation.
TEST_F(AdObjectTest, InterstitialCountsItsImpressionOnceAtPresentation) {
    auto events = std::make_shared<InterstitialEvents>();
    auto interstitial = KADInterstitial::create();
    interstitial->setAdUnitID("a14e5f");
    interstitial->setDelegate(events);
    EXPECT_FALSE(interstitial->isReady());
    ASSERT_TRUE(interstitial->loadRequest(nullptr));
    ASSERT_TRUE(PumpUntil([&] { return events->received + events->failed > 0; }, 60));
    ASSERT_EQ(events->received, 1);
    EXPECT_TRUE(interstitial->isReady());
    EXPECT_EQ(server_.requestsTo("/kads/ad")[0].queryValue("format"), "interstitial_mb");
    // Time for a ping sent too early to reach the server; the zero that follows would prove
    // nothing without it.
    Settle();
    EXPECT_EQ(Hits("/kads/track"), 0u);

    interstitial->presentFromRootViewController(root_);
    // The canvas is the root's modal controller as soon as the call returns, though its page is
    // still to load. Readiness is given up at the same moment, which is what keeps the second call
    // below from presenting the ad again.
    auto canvas = std::dynamic_pointer_cast<KADWebAppViewController>(root_->modalViewController());
    ASSERT_NE(canvas, nullptr);
    EXPECT_EQ(events->willPresent, 1);
    EXPECT_FALSE(interstitial->isReady());
    ASSERT_TRUE(PumpUntil([&] { return canvas->webView() && canvas->isLoaded(); }, 60));
    EXPECT_EQ(canvas->webView()->title(), "Kestrel ad 1");
    EXPECT_TRUE(PumpUntil([&] { return Hits("/kads/track") == 1; }, 30));

    interstitial->presentFromRootViewController(root_);  // shown once: only logs
    EXPECT_EQ(events->willPresent, 1);
    canvas->relinquishScreen();
    ASSERT_TRUE(PumpUntil([&] { return events->didDismiss == 1; }, 30));
    EXPECT_EQ(events->willDismiss, 1);
    // Lets a ping caused by the second present call or by the dismissal arrive, so that the final
    // count of one covers the interstitial's whole life.
    Settle();
    EXPECT_EQ(Hits("/kads/track"), 1u);
}

// A cached core script is used until its revalidation date; a date further
// ahead than a script is ever kept was set while the clock ran ahead (set
// back since): the script is revalidated now, not once the clock catches up.
TEST_F(AdObjectTest, ACoreScriptDatedByAClockFarAheadIsRevalidated) {
    const struct {
        const char* name;
        double expiresIn;
        int state;  // where the request goes first
    } cases[] = {{"fresh for an hour", 3600, KADObjectPrivate::kStateBuildingAdURL},
                 {"dated by a clock a year ahead", 365 * 86400.0, KADObjectPrivate::kStateFetchingScript}};
    // Both cases store the same script and differ only in its date. 3600 seconds ahead is
    // believed, so the core goes straight to building the ad URL; 365 * 86400 = 31536000 seconds
    // ahead is more than a script is kept for, so it goes to fetching first.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made only to learn where the cache keeps the script. Writing the file there puts a copy
        // in the cache without a request to the server.
        auto script = KADCachedFile::initWithDelegate({}, KADObjectPrivate::coreScriptURL());
        auto& files = platform::FileManager::defaultManager();
        files.createDirectory(platform::Paths::deletingLastComponent(script->filePath()), true);
        ASSERT_TRUE(
            files.writeAtomically(script->filePath(), platform::Data::fromString("function KADS_buildAdURL(p) {}")));
        {
            // The identifier and the key have to be the ones the core reads its date from, or the
            // fresh case would be fetched too. The scope ends the store's life, after its date has
            // been synchronized, before the banner is made.
            auto store = KADStatisticsCore::initWithIdentifier("KADObjectPrivate");
            store->setDate(platform::Value(platform::Date::now().addingTimeInterval(c.expiresIn)), "expireDate");
            store->synchronize();
        }
        auto banner = Banner("a14e5f");
        ASSERT_TRUE(banner->loadRequest(nullptr));
        // Decided once the copy on disk has been read (on the files' worker).
        KADCachedFile::waitForFiles();
        // The order matters: the worker finishes reading first, then the run loop delivers what it
        // read. Only pending work is run, so that the state is seen at its first stop and not
        // after a fetch has moved it on.
        platform::RunLoop::main().runPending();
        EXPECT_EQ(banner->core().state(), c.state);
        // The banner has to be gone and its work done before the next case writes to the same
        // script file and the same stored date.
        banner.reset();
        Settle();
    }
}

// The cached script defines the function the core calls, but the function does nothing, so no
// \"kmsg\" answer comes and no error is raised. Only the time-out on building the URL can end such
// a request.
TEST_F(AdObjectTest, ScriptThatNeverAnswersTimesOutAndTheNextRequestIsTaken) {
    // A cached core script, still fresh, that names no ad URL.
    auto script = KADCachedFile::initWithDelegate({}, KADObjectPrivate::coreScriptURL());
    auto& files = platform::FileManager::defaultManager();
    files.createDirectory(platform::Paths::deletingLastComponent(script->filePath()), true);
    ASSERT_TRUE(
        files.writeAtomically(script->filePath(), platform::Data::fromString("function KADS_buildAdURL(p) {}")));
    {
        auto store = KADStatisticsCore::initWithIdentifier("KADObjectPrivate");
        store->setDate(platform::Value(platform::Date::now().addingTimeInterval(3600)), "expireDate");
        store->synchronize();
    }
    auto banner = Banner("a14e5f");
    ASSERT_TRUE(banner->loadRequest(nullptr));
    KADCachedFile::waitForFiles();
    platform::RunLoop::main().runPending();
    EXPECT_EQ(banner->core().state(), KADObjectPrivate::kStateBuildingAdURL);
    Settle();
    EXPECT_EQ(events_->outcomes(), 0);
    // A refused call returns false and tells the delegate nothing: the count of failures below is
    // exactly 1, and that one is the time-out's.
    EXPECT_FALSE(banner->loadRequest(nullptr));  // still building

    platform::Clock::advance(KADObjectPrivate::kBuildAdURLTimeout + 1);
    ASSERT_TRUE(PumpUntil([&] { return events_->outcomes() > 0; }, 30));
    ASSERT_EQ(events_->failed, 1);
    EXPECT_EQ(events_->codes[0], kKADErrorNetworkError);
    EXPECT_EQ(banner->core().state(), KADObjectPrivate::kStateFailed);
    // The script came from disk throughout; the time-out by itself does not make the core fetch it
    // again before failing.
    EXPECT_EQ(Hits("/kads/sdk-core-v40.js"), 0u);
    EXPECT_TRUE(banner->loadRequest(nullptr));
}

// A script that cannot run must not stay in the cache, where it would fail each request until its
// date passed. The first request is given a broken script and fails; the second must fetch a new
// copy and succeed without help.
TEST_F(AdObjectTest, ACoreScriptThatFailsToRunIsDroppedAndFetchedAgain) {
    struct Case {
        const char* name;
        std::string body;
    };
    std::string noise;
    // Gives the same 600 bytes on each run. The remainder lies between 0 and 250 and the 1 added
    // makes it 1 to 251, so no zero byte occurs: i = 0 gives 14, i = 1 gives 7932 % 251 + 1 = 152.
    for (int i = 0; i < 600; ++i) noise += static_cast<char>((i * 7919 + 13) % 251 + 1);
    const Case cases[] = {
        {"truncated", "function KADS_send(name, pairs) { var q = [];\nfunction KADS_buildAdURL(p) { if (!p"},
        {"random bytes", noise},
    };
    // A script that works, served after the broken one.
    const std::string good = "function KADS_buildAdURL(p) { window.location.href = 'kmsg://kads/loadAdURL?url=' + "
                             "encodeURIComponent('" + server_.baseURL() + "/kads/ad?slotname=' + p.slotname) + "
                             "'&type=kestrel'; }";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events_ = std::make_shared<testing::BannerEvents>();
        server_.clearRequests();
        // The copy cached by an earlier case is the working script; left in place, it would be
        // used and the broken one never asked for.
        ForgetTheCoreScript();
        // Shared with the route's handler, which stays registered beyond this iteration's locals,
        // and atomic so that the count holds if the server answers on a thread of its own.
        auto fetches = std::make_shared<std::atomic<int>>(0);
        // The count is raised before it is compared, so the first fetch sees 1 and gets the broken
        // body; the second sees 2 and gets the working one.
        server_.route("GET", "/kads/sdk-core-v40.js", [fetches, body = c.body, good](const sim::Request&) {
            return sim::Response::text(++*fetches == 1 ? body : good, "application/javascript");
        });
        auto banner = Banner("a14e5f");
        ASSERT_TRUE(banner->loadRequest(nullptr));
        // Told at once, not after the build's time-out.
        ASSERT_TRUE(PumpUntil([&] { return events_->outcomes() > 0; }, 60));
        ASSERT_EQ(events_->failed, 1);
        EXPECT_EQ(events_->codes[0], kKADErrorNetworkError);
        EXPECT_EQ(banner->core().state(), KADObjectPrivate::kStateFailed);
        // The file must be gone by the time the failure is reported, since the request made next
        // relies on finding no copy.
        EXPECT_FALSE(testing::CachedText(KADObjectPrivate::coreScriptURL()).has_value());

        // The next request fetches the script again, and it works.
        ASSERT_TRUE(banner->loadRequest(nullptr));
        ASSERT_TRUE(PumpUntil([&] { return events_->outcomes() > 1; }, 60));
        EXPECT_EQ(events_->received, 1);
        EXPECT_EQ(fetches->load(), 2);
        EXPECT_EQ(Hits("/kads/sdk-core-v40.js"), 2u);
    }
}

// Here the script itself runs well but turns the request down, once for an empty slot and once for
// lack of an ad. Both reach the delegate as the same error code.
TEST_F(AdObjectTest, ScriptRefusalsEndInTheFailedStateAndLaterRequestsAreTaken) {
    struct Case {
        const char* name;
        const char* slot;
    };
    const Case cases[] = {{"invalid request", ""}, {"unable to serve", "nofill"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events_ = std::make_shared<testing::BannerEvents>();
        auto banner = Banner(c.slot);
        ASSERT_TRUE(banner->loadRequest(nullptr));
        ASSERT_TRUE(PumpUntil([&] { return events_->outcomes() > 0; }, 60));
        Settle();
        ASSERT_EQ(events_->failed, 1);
        EXPECT_EQ(events_->codes[0], kKADErrorInvalidRequest);
        EXPECT_EQ(banner->core().state(), KADObjectPrivate::kStateFailed);
        // A request refused by the script is not tried again by the banner on its own. This
        // differs from a failure at the ad page, after which the reload timer is kept.
        EXPECT_FALSE(banner->core().hasReloadTimer());

        banner->setAdUnitID("a14e5f");
        ASSERT_TRUE(banner->loadRequest(nullptr));
        ASSERT_TRUE(PumpUntil([&] { return events_->received == 1; }, 60));
    }
}

// The slot's name carries the refresh value to be served. 1 and 0.01 are raised to the minimum, 45
// is kept, 1e10 and infinity are cut to the maximum. Zero, a negative value and NaN give no timer;
// NaN compares false with both bounds, so comparing alone does not settle it.
TEST_F(AdObjectTest, RefreshRateIsHeldBetweenTheMinimumAndTheMaximum) {
    struct Case {
        const char* slot;
        bool timer;
        double seconds;
    };
    const Case cases[] = {
        {"refresh-1", true, KADObjectPrivate::kMinimumRefreshSeconds},
        {"refresh-0.01", true, KADObjectPrivate::kMinimumRefreshSeconds},
        {"refresh-0", false, 0},
        {"refresh--5", false, 0},
        {"refresh-45", true, 45},
        {"refresh-1e10", true, KADObjectPrivate::kMaximumRefreshSeconds},
        {"refresh-inf", true, KADObjectPrivate::kMaximumRefreshSeconds},
        {"refresh-nan", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slot);
        events_ = std::make_shared<testing::BannerEvents>();
        auto banner = Banner(c.slot);
        ASSERT_TRUE(banner->loadRequest(nullptr));
        ASSERT_TRUE(PumpUntil([&] { return events_->received == 1; }, 60));
        EXPECT_EQ(banner->core().hasReloadTimer(), c.timer);
        if (!c.timer) continue;
        EXPECT_DOUBLE_EQ(banner->core().reloadSeconds(), c.seconds);
        // One second short of the interval nothing may happen, and two seconds later the ad must
        // come. For 45 the clock stands at 44 and then at 46, which pins the real timer and not
        // just the number reported.
        platform::Clock::advance(c.seconds - 1);
        Settle();
        EXPECT_EQ(events_->received, 1);
        platform::Clock::advance(2);
        EXPECT_TRUE(PumpUntil([&] { return events_->received == 2; }, 60));
    }
}

// The slot's page starts loading but never completes. The ad page's own time-out must then report
// one failure, stop the load, leave the banner hidden and still arm the refresh.
TEST_F(AdObjectTest, AdPageThatNeverFinishesLoadingFailsInTimeAndTheBannerRefreshes) {
    auto banner = Banner("endless-image");
    ASSERT_TRUE(banner->loadRequest(nullptr));
    // Waits on the state because no notice marks this moment. The clock may only be moved once the
    // page is loading; otherwise the step could run out an earlier stage's time-out.
    ASSERT_TRUE(PumpUntil([&] { return banner->core().state() == KADObjectPrivate::kStateLoadingAdPage; }, 60));
    Settle();
    EXPECT_EQ(events_->outcomes(), 0);
    EXPECT_FALSE(banner->loadRequest(nullptr));  // still loading

    platform::Clock::advance(KADObjectPrivate::kAdPageLoadTimeout + 1);
    ASSERT_TRUE(PumpUntil([&] { return events_->outcomes() > 0; }, 30));
    ASSERT_EQ(events_->failed, 1);
    EXPECT_EQ(events_->codes[0], kKADErrorNetworkError);
    EXPECT_EQ(banner->core().state(), KADObjectPrivate::kStateFailed);
    EXPECT_TRUE(banner->webView()->isHidden());
    // A failure at the ad page keeps the banner refreshing.
    EXPECT_TRUE(banner->core().hasReloadTimer());
    Settle();
    EXPECT_EQ(events_->outcomes(), 1);  // the stopped load is no second failure
    // Takes the interval from the banner itself. Only the second request for an ad page is
    // awaited, not an ad, since this slot's page would again fail to finish.
    platform::Clock::advance(banner->core().reloadSeconds() + 1);
    ASSERT_TRUE(PumpUntil([&] { return Hits("/kads/ad") == 2; }, 60));
}

// Checks for a reload timer at the two moments one might be set: after the ad is received and
// after the screen is given up. The clock is then moved as far as suffices for a banner's refresh
// in the tests above.
TEST_F(AdObjectTest, InterstitialNeverReloadsItself) {
    auto events = std::make_shared<InterstitialEvents>();
    auto interstitial = KADInterstitial::create();
    interstitial->setAdUnitID("a14e5f");
    interstitial->setDelegate(events);
    ASSERT_TRUE(interstitial->loadRequest(nullptr));
    ASSERT_TRUE(PumpUntil([&] { return events->received == 1; }, 60));
    EXPECT_FALSE(interstitial->core().hasReloadTimer());

    interstitial->presentFromRootViewController(root_);
    auto canvas = std::dynamic_pointer_cast<KADWebAppViewController>(root_->modalViewController());
    ASSERT_NE(canvas, nullptr);
    canvas->relinquishScreen();
    ASSERT_TRUE(PumpUntil([&] { return events->didDismiss == 1; }, 30));
    // Giving up the screen wakes the banners' refresh, not this one's.
    EXPECT_FALSE(interstitial->core().hasReloadTimer());
    platform::Clock::advance(31);
    Settle();
    EXPECT_EQ(events->received, 1);
    EXPECT_EQ(Hits("/kads/ad"), 1u);
}

// Presenting with no controller must change nothing: the ad stays ready, no notice is sent and no
// impression is counted. The later call with a real controller then presents that same ad and
// counts it once.
TEST_F(AdObjectTest, InterstitialPresentedWithoutAControllerIsNotUsedUp) {
    auto events = std::make_shared<InterstitialEvents>();
    auto interstitial = KADInterstitial::create();
    interstitial->setAdUnitID("a14e5f");
    interstitial->setDelegate(events);
    ASSERT_TRUE(interstitial->loadRequest(nullptr));
    ASSERT_TRUE(PumpUntil([&] { return events->received == 1; }, 60));

    interstitial->presentFromRootViewController(nullptr);
    EXPECT_TRUE(interstitial->isReady());
    EXPECT_EQ(events->willPresent, 0);
    Settle();
    EXPECT_EQ(Hits("/kads/track"), 0u);

    interstitial->presentFromRootViewController(root_);
    EXPECT_FALSE(interstitial->isReady());
    EXPECT_EQ(events->willPresent, 1);
    EXPECT_TRUE(PumpUntil([&] { return Hits("/kads/track") == 1; }, 30));
    auto canvas = std::dynamic_pointer_cast<KADWebAppViewController>(root_->modalViewController());
    ASSERT_NE(canvas, nullptr);
    canvas->relinquishScreen();
    ASSERT_TRUE(PumpUntil([&] { return events->didDismiss == 1; }, 30));
}

// The click's timings run in the shared statistics from the tap on, so something has to stop them
// when the user leaves. The test closes the browser, moves the clock a long way and checks that
// the report did not grow with it.
TEST_F(AdObjectTest, TheBrowserEndsTheClickTimingsWhenItGoesAway) {
    auto banner = Banner("plain");
    banner->loadRequest(nullptr);
    ASSERT_TRUE(PumpUntil([&] { return events_->received == 1; }, 60));
    ASSERT_TRUE(banner->webView()->clickLink(0));
    ASSERT_TRUE(PumpUntil([&] { return root_->modalViewController() != nullptr; }, 30));
    auto browser = std::dynamic_pointer_cast<KADBrowserController>(root_->modalViewController());
    ASSERT_NE(browser, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return browser->webView() && !browser->webView()->isLoading() &&
                                       browser->webView()->request().url().path() == "/kads/landing"; },
                          60));
    auto& stats = KADStatistics::sharedStatistics();
    ASSERT_TRUE(stats.isTimingClick());
    browser->relinquishScreen();
    ASSERT_TRUE(PumpUntil([&] { return events_->didDismiss == 1; }, 30));
    EXPECT_FALSE(stats.isTimingClick());
    // Asserted rather than expected because the next line dereferences the pointer.
    ASSERT_NE(stats.timingNamed("plpd"), nullptr);
    EXPECT_FALSE(stats.timingNamed("plpd")->isActive());

    // Time spent after the browser went away is not the click's.
    platform::Clock::advance(100);
    const platform::Dictionary report = stats.parameters();
    for (const char* name : {"pcl", "plpd"}) {
        SCOPED_TRACE(name);
        // The key must be known to exist before it is read with at(). The clock moved by 100
        // seconds, which is 100000 in the report's milliseconds, so a timing still running would
        // reach the limit and a stopped one stays below it.
        ASSERT_EQ(report.count(name), 1u);
        EXPECT_LT(report.at(name).asInt(), 100000);
    }
}

// A tracker ping is fetched like a cached file and so can leave its answer on disk. Once the ping
// has finished, nothing may remain under its URL.
TEST_F(AdObjectTest, FinishedPingsLeaveNoFilesBehind) {
    auto banner = Banner("a14e5f");
    banner->loadRequest(nullptr);
    ASSERT_TRUE(PumpUntil([&] { return events_->received == 1; }, 60));
    ASSERT_EQ(banner->core().pendingTrackingURLs().size(), 1u);
    // Copied, not bound by reference, because the core's list may change once the ping is done,
    // while the URL is still needed for the last check.
    const platform::net::URL ping = banner->core().pendingTrackingURLs()[0];
    ASSERT_TRUE(PumpUntil([&] { return Hits("/kads/track") == 1; }, 30));
    // The server sees the request before the client has dealt with the answer, so a hit alone is
    // too early to look at the disk; the core must first have no tracker pending.
    ASSERT_TRUE(PumpUntil([&] { return banner->core().pendingTrackers() == 0; }, 30));
    EXPECT_FALSE(testing::CachedText(ping).has_value());
}

// Each case sets the device and orientation, opens a slow page and reads the toolbar twice: during
// the load, with the spinner in it, and after, with the reload button back. A phone on its side
// gets the lower bar; a tablet keeps the full height.
TEST_F(AdObjectTest, BrowserToolbarFollowsTheLoadAndFitsTheDevice) {
    struct Case {
        const char* name;
        bool tablet;
        bool landscape;
        double toolbarHeight;
    };
    const Case cases[] = {
        {"phone, portrait", false, false, 44},
        {"phone, landscape", false, true, 30},
        {"tablet, landscape", true, true, 44},
    };
    auto& app = platform::ui::Application::sharedApplication();
    // A landing page slow enough to be seen loading.
    server_.respond("GET", "/slow-landing",
                    sim::Response::text("<html><body>landing</body></html>", "text/html").withDelay(0.5));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Device and orientation must be set before the browser is made and presented, as the
        // toolbar's height is checked straight after that.
        platform::ui::Device::currentDevice().setUserInterfaceIdiom(c.tablet ? platform::ui::UserInterfaceIdiom::Pad
                                                                            : platform::ui::UserInterfaceIdiom::Phone);
        app.setStatusBarOrientation(c.landscape ? platform::ui::InterfaceOrientation::LandscapeRight
                                                : platform::ui::InterfaceOrientation::Portrait);
        auto browser = KADBrowserController::create();
        browser->load(platform::net::URL::fromString(server_.url("/slow-landing")));
        browser->presentFromViewController(root_);
        ASSERT_NE(browser->webView(), nullptr);
        EXPECT_DOUBLE_EQ(browser->toolbar()->frame().size.height, c.toolbarHeight);
        EXPECT_EQ(browser->webView()->dataDetectorTypes(), platform::web::kDataDetectorTypeAll);
        EXPECT_TRUE(browser->webView()->allowsInlineMediaPlayback());
        EXPECT_FALSE(browser->webView()->mediaPlaybackRequiresUserAction());

        // Loading: the spinner turns in the reload item's place, and the page
        // cannot be opened outside yet.
        const auto& items = browser->toolbar()->items();
        // Looks for the very item by address in the toolbar's current list. The list is held by
        // reference, so the same check follows the browser as it swaps the spinner and the reload
        // button.
        auto shows = [&](const platform::ui::BarButtonItem& item) {
            return std::find_if(items.begin(), items.end(), [&](const auto& i) { return i.get() == &item; }) !=
                   items.end();
        };
        ASSERT_TRUE(PumpUntil([&] { return shows(browser->spinnerItem()); }, 30));
        EXPECT_TRUE(browser->webView()->isLoading());
        EXPECT_FALSE(shows(browser->reloadButton()));
        EXPECT_TRUE(browser->spinner()->isAnimating());
        EXPECT_FALSE(browser->safariButton().isEnabled());
        // This is the first page the browser has loaded, so there is nothing to go back to.
        EXPECT_FALSE(browser->backButton().isEnabled());

        ASSERT_TRUE(PumpUntil([&] { return shows(browser->reloadButton()); }, 60));
        EXPECT_FALSE(browser->webView()->isLoading());
        EXPECT_FALSE(shows(browser->spinnerItem()));
        EXPECT_FALSE(browser->spinner()->isAnimating());
        EXPECT_TRUE(browser->safariButton().isEnabled());

        // Pictures at double resolution, and names for those who cannot see them.
        ASSERT_NE(browser->backButton().image(), nullptr);
        EXPECT_EQ(browser->backButton().image()->size().width, 27);
        EXPECT_EQ(browser->backButton().image()->size().height, 27);
        const std::pair<const platform::ui::BarButtonItem*, const char*> labels[] = {
            {&browser->backButton(), "Back"}, {&browser->forwardButton(), "Forward"},
            {&browser->reloadButton(), "Reload"}, {&browser->safariButton(), "View in Safari"},
            {&browser->doneButton(), "Done"},
        };
        // Done only after the load, when the reload button is in the toolbar again; while the
        // spinner has its place, the button would have no view to carry a label.
        for (const auto& [item, label] : labels) {
            auto view = browser->toolbar()->viewForItem(item);
            ASSERT_NE(view, nullptr) << label;
            EXPECT_EQ(view->accessibilityLabel(), label);
        }
        browser->relinquishScreen();
        // The next case presents from the same root controller, which must be free of this browser
        // first.
        ASSERT_TRUE(PumpUntil([&] { return root_->modalViewController() == nullptr; }, 30));
    }
}

TEST_F(AdObjectTest, CanvasCloseButtonIsTheBuiltInPictureAtItsSize) {
    const std::pair<std::shared_ptr<platform::ui::Image>, double> images[] = {
        {KADIntrinsicImages::closeButton(), 25},
        {KADIntrinsicImages::browserBackButton(), 27},
        {KADIntrinsicImages::browserForwardButton(), 27},
    };
    // The size is what the layout sees: a picture at double resolution that measures 27 holds 54
    // pixels a side.
    for (const auto& [image, side] : images) {
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->size().width, side);
        EXPECT_EQ(image->size().height, side);
    }
    // Comparing the shared pointers compares addresses, so this passes only if both calls return
    // one and the same image.
    EXPECT_EQ(KADIntrinsicImages::closeButton(), KADIntrinsicImages::closeButton());  // made once

    auto canvas = KADWebAppViewController::create();
    canvas->loadHTML(std::make_shared<const std::string>("<html><body>ad</body></html>"), std::nullopt);
    canvas->presentFromViewController(root_);
    // The button is made with the canvas's view, so there is none until that is up.
    ASSERT_TRUE(PumpUntil([&] { return canvas->closeButton() != nullptr; }, 30));
    const auto frame = canvas->closeButton()->frame();
    // Four points in from the corner and exactly as large as its picture, the button covers 4 to
    // 29 on both axes, and the picture is not stretched.
    EXPECT_EQ(frame.origin.x, 4);
    EXPECT_EQ(frame.origin.y, 4);
    EXPECT_EQ(frame.size.width, 25);
    EXPECT_EQ(frame.size.height, 25);
    canvas->relinquishScreen();
    ASSERT_TRUE(PumpUntil([&] { return root_->modalViewController() == nullptr; }, 30));
}

// The adapter as the mediation layer uses it.
struct BrokerBannerEvents : broker::KestrelBannerViewDelegate {
    int received = 0, failed = 0;
    // The sender of the last notice, kept as a bare pointer for comparing identities; it owns
    // nothing and is not to be used once the ad is gone.
    broker::KestrelAd* sender = nullptr;
    bool adViewDidReceiveAd(broker::KestrelAd& s) override {
        ++received;
        sender = &s;
        return true;
    }
    bool adViewDidFailToReceiveAd(broker::KestrelAd& s) override {
        ++failed;
        sender = &s;
        return true;
    }
};

// Each method answers with the raised count turned into a bool, which is true from the first
// notice on. dismissals takes both the will and the did notice, so an ordinary dismissal adds 2,
// and 0 means that neither was sent.
struct BrokerInterstitialEvents : broker::KestrelInterstitialDelegate {
    int received = 0, failed = 0, presented = 0, dismissals = 0;
    bool interstitialDidReceiveAd(broker::KestrelAd&) override { return ++received; }
    bool interstitialDidFailToReceiveAd(broker::KestrelAd&) override { return ++failed; }
    bool interstitialDidPresentScreen(broker::KestrelAd&) override { return ++presented; }
    bool interstitialWillDismissScreen(broker::KestrelAd&) override { return ++dismissals; }
    bool interstitialDidDismissScreen(broker::KestrelAd&) override { return ++dismissals; }
};

// The client refuses a second request by returning false and says nothing more, but the mediation
// layer waits for an answer to each hand-off. The adapter has to turn that refusal into a failure
// notice without disturbing the request already running.
TEST_F(AdObjectTest, AdapterReportsARefusedRequestAsAFailure) {
    auto network = CreateKestrelNetwork();
    auto banner = network->bannerViewWithFrame({0, 0, 320, 50});
    auto events = std::make_shared<BrokerBannerEvents>();
    banner->setAdUnitID("a14e5f");
    banner->setRootViewController(root_);
    banner->setDelegate(events);
    broker::KestrelRequest request;
    request.keywords = {"jazz"};
    banner->loadRequest(request);
    banner->loadRequest(request);  // one is running: refused, and said so
    EXPECT_EQ(events->failed, 1);
    // The notice must name the object the layer was given, not the client's own view behind it, so
    // that the layer can match it to its slot.
    EXPECT_EQ(events->sender, static_cast<broker::KestrelAd*>(banner.get()));
    ASSERT_TRUE(PumpUntil([&] { return events->received == 1; }, 60));
    // Keywords travel as the text of a JSON array, so the single keyword jazz arrives with its
    // brackets and quotes.
    EXPECT_EQ(server_.requestsTo("/kads/ad")[0].queryValue("kw"), "[\"jazz\"]");

    auto interstitialEvents = std::make_shared<BrokerInterstitialEvents>();
    auto interstitial = network->interstitial();
    interstitial->setAdUnitID("a14e5f");
    interstitial->setDelegate(interstitialEvents);
    interstitial->loadRequest(request);
    ASSERT_TRUE(PumpUntil([&] { return interstitialEvents->received == 1; }, 60));
    EXPECT_TRUE(interstitial->isReady());
    interstitial->presentFromRootViewController(root_);
    EXPECT_FALSE(interstitial->isReady());
    auto canvas = std::dynamic_pointer_cast<KADWebAppViewController>(root_->modalViewController());
    ASSERT_NE(canvas, nullptr);
    canvas->relinquishScreen();
    // Not a check, so the result is dropped; the wait only lets the screen go before the test
    // ends.
    PumpUntil([&] { return root_->modalViewController() == nullptr; }, 30);
}

// The mediation layer's slot going takes the interstitial's screen with it:
// the screen goes at once, up or still coming up, and its place among
// Kestrel's screens up (which pauses every banner's refresh) is given back
// before dismiss returns; the layer, going, hears nothing of it.
TEST_F(AdObjectTest, AnInterstitialTheLayerDismissesGoesAtOnceAndQuietly) {
    struct Case {
        const char* name;
        bool waitUntilUp;
    };
    const std::vector<Case> cases = {{"its screen up", true}, {"its screen coming up", false}};
    auto network = CreateKestrelNetwork();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto events = std::make_shared<BrokerInterstitialEvents>();
        auto interstitial = network->interstitial();
        interstitial->setAdUnitID("a14e5f");
        interstitial->setDelegate(events);
        interstitial->loadRequest({});
        ASSERT_TRUE(PumpUntil([&] { return events->received == 1; }, 60));
        // The count is static and shared by Kestrel's screens, so it is compared with its value
        // here. From 0 it must go to 1 on presenting and back to 0 on dismissing.
        const int before = KADViewController::screensUp();
        interstitial->presentFromRootViewController(root_);
        ASSERT_NE(root_->modalViewController(), nullptr);
        // The controller is set before its screen has finished coming up; the presented notice
        // marks the end of that. Skipping this wait is what makes the second case dismiss a screen
        // still on its way.
        if (c.waitUntilUp) ASSERT_TRUE(PumpUntil([&] { return events->presented == 1; }, 30));
        EXPECT_EQ(KADViewController::screensUp(), before + 1);

        interstitial->dismiss();
        // Read with no turn of the run loop in between, so the place must be given back by dismiss
        // itself and not by a later notice.
        EXPECT_EQ(KADViewController::screensUp(), before) << "banners stay paused for a screen that is going";
        EXPECT_TRUE(PumpUntil([&] { return root_->modalViewController() == nullptr; }, 30));
        // The condition is never true, so this just runs the loop for 0.2, giving a late dismissal
        // notice the chance to arrive before the count is expected to be zero.
        platform::testing::PumpUntil([] { return false; }, 0.2);
        EXPECT_EQ(events->dismissals, 0);
        interstitial->dismiss();  // nothing up: nothing
        // A second dismiss must not give the place back again: the count would fall below its
        // starting value, and a later screen would then fail to pause the banners.
        EXPECT_EQ(KADViewController::screensUp(), before);
    }
}

// A page's "settings" reach the interstitial that shows it, never another
// one alive at the same time, nor any sender that is no page of theirs.
TEST_F(AdObjectTest, AnInterstitialHearsOnlyItsOwnPagesSettings) {
    auto& defaults = platform::UserDefaults::standard();
    // Both must stay alive for the whole test, because the point is that each listens to the same
    // notification name and picks its own by the sender.
    auto one = KADInterstitial::create();
    auto two = KADInterstitial::create();
    auto& center = platform::NotificationCenter::defaultCenter();
    // The page sends its numbers as text, so the value is built from a string and has to be
    // converted on the way to the defaults: \"7\" is read back as 7.0.
    const auto settings = [](const char* seconds) {
        return platform::Value::dict({{"applicationtimeout", platform::Value(seconds)}});
    };
    defaults.setFloat("applicationTimeout", 5);
    int other = 0;
    center.post("settings", nullptr, settings("9"));
    // The address of a local integer serves as a sender that exists but is no web view of either
    // interstitial. Senders are told apart by address, and both interstitials write the same
    // default, so a 9 there would mean that one of them took it.
    center.post("settings", &other, settings("9"));
    EXPECT_EQ(defaults.floatForKey("applicationTimeout"), 5.0f) << "a notice of no page of theirs was taken";
    center.post("settings", two->core().webView().get(), settings("7"));
    EXPECT_EQ(defaults.floatForKey("applicationTimeout"), 7.0f);
    // The defaults are shared beyond this test. Zero means no wait at application open, so a later
    // test does not inherit the 7.
    defaults.setFloat("applicationTimeout", 0);
}

}  // namespace
}  // namespace ads::kestrel
