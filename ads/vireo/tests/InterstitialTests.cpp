// Play requests handed to the web interstitial, against a page served by the
// simulator: the countdown under manual time, the skip, a click (after which
// load failures no longer end the ad), a page that fails to load, and the
// presentation: nothing counts until the platform says the screen is up, and
// a presentation refused or lost on its way ends the request as "no ad".

#include <cstdlib>
#include <functional>

#include "ads/vireo/AdMetrics.h"
#include "ads/vireo/tests/VireoTestSupport.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/testing/Pump.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "sim/Response.h"
#include "sim/Server.h"

namespace vireotest {
namespace {

using platform::Value;
using vireo::PropertyHandler;

using Calls = DelegateCalls;

// Once an ad has ended, however it ended, it holds no share of the
// network-activity indicator, and it took nobody else's: the indicator stays
// on for another loader's hold until that is given back too.
void ExpectNetworkActivityGivenBack(platform::ui::NetworkActivityHold& bystander) {
    auto& application = platform::ui::Application::sharedApplication();
    EXPECT_TRUE(application.isNetworkActivityIndicatorVisible()) << "another loader's share was taken";
    bystander.release();
    EXPECT_FALSE(application.isNetworkActivityIndicatorVisible()) << "the ad kept a share";
}

class InterstitialTest : public VireoTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        server.respond("GET", "/ad/page.html",
                       sim::Response::text("<html><body><a href=\"/ad/landing.html\">Go</a></body></html>",
                                           "text/html"));
        VireoTest::SetUp();
        platform::ui::View::setAnimationsEnabled(false);
        engine->setDelegate(calls);
        engine->setLoaded(true);
        window = std::make_shared<platform::ui::Window>(platform::ui::Rect{0, 0, 320, 480});
        window->setRootViewController(root);
        window->makeKeyAndVisible();
    }
    void TearDown() override {
        VireoTest::TearDown();
        window.reset();
        root.reset();
        platform::ui::View::setAnimationsEnabled(true);
    }
    void offer(const std::string& page, std::initializer_list<std::pair<const std::string, Value>> extra = {}) {
        Value ad = Value::dict(
            {{"at", "ininter"}, {"ci", 4}, {"ai", 40}, {"cached", 1}, {"fu", page}, {"size", "300X250"}});
        for (const auto& [k, v] : extra) ad.set(k, v);
        PropertyHandler::setPropsObject(Value::dict({{"valid", 1}, {"ads", Value::array({ad})}}), "current_playlist");
    }
    // Shows the interstitial and waits for its page.
    vireo::Interstitial& showLoaded() {
        engine->playInApp();
        EXPECT_TRUE(engine->intView());
        EXPECT_TRUE(platform::testing::PumpUntil([&] { return engine->intView() && engine->intView()->loaded(); }, 30));
        return *engine->intView();
    }
    void tick() {
        platform::Clock::advance(1.0);
        platform::RunLoop::main().runPending();
        platform::RunLoop::main().runPending();
    }
    // Whether the interstitial is among the window's views.
    bool inWindow() const {
        for (const auto& view : window->subviews())
            if (std::dynamic_pointer_cast<vireo::Interstitial>(view)) return true;
        return false;
    }
    bool impressionRecorded() const {
        const auto displays = engine->adMetrics() ? engine->adMetrics()->returnDisplayArray() : std::nullopt;
        return displays && !displays->empty();
    }
    sim::Server server;
    std::shared_ptr<Calls> calls = std::make_shared<Calls>();
    std::shared_ptr<platform::ui::ViewController> root = std::make_shared<platform::ui::ViewController>();
    std::shared_ptr<platform::ui::Window> window;
};

TEST_F(InterstitialTest, PlayInAppShowsThePageCountsDownAndEndsWithPlayedInApp) {
    offer(server.url("/ad/page.html"));
    auto& view = showLoaded();
    EXPECT_EQ(view.superview(), window);
    EXPECT_EQ(PropertyHandler::propsObjectForKey("kTempLinearAds"), Value(1));
    EXPECT_EQ(PropertyHandler::propsObjectForKey("kDC4"), Value(1)) << "the play is counted";

    // A second request while it is on screen: no ad, at once.
    engine->playInApp();
    EXPECT_EQ(calls->got, std::vector<std::string>{"noInApp"});

    tick();
    EXPECT_EQ(view.messageButton()->titleForState(0).value_or(""), "Ads By dIdided (00:15)");
    for (int i = 2; i <= 6; ++i) tick();
    EXPECT_TRUE(view.skipButton()->isHidden());
    tick();
    EXPECT_FALSE(view.skipButton()->isHidden()) << "the skip button comes on the seventh tick";
    for (int i = 8; i <= 14; ++i) tick();
    EXPECT_TRUE(engine->intView()) << "still on screen before the fifteenth tick";
    tick();
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return !engine->intView(); }, 10));
    EXPECT_EQ(calls->got, (std::vector<std::string>{"noInApp", "playedInApp"}));
    EXPECT_TRUE(PropertyHandler::propsObjectForKey("kTempLinearAds").isNull());
    EXPECT_FALSE(inWindow());
    EXPECT_FALSE(root->modalViewController()) << "its screen is dismissed";
    EXPECT_FALSE(engine->bannerThreadPaused()) << "banners resume";
}

TEST_F(InterstitialTest, SkipEndsItAsPlayed) {
    offer(server.url("/ad/page.html"), {{"skipas", 0}});
    auto& view = showLoaded();
    tick();
    tick();
    ASSERT_FALSE(view.skipButton()->isHidden()) << "with skipas 0 the skip button comes on the second tick";
    view.skipButton()->sendActionsForControlEvents(platform::ui::kControlEventTouchUpInside);
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return !engine->intView(); }, 10));
    EXPECT_EQ(calls->got, std::vector<std::string>{"playedInApp"});
}

TEST_F(InterstitialTest, AClickEndsItOnceAndLaterLoadFailuresAreIgnored) {
    offer(server.url("/ad/page.html"));
    auto& view = showLoaded();
    auto keep = engine->intView();
    // A touch on the page, then the page navigates: a click.
    const auto web = view.webView()->frame();
    (void)view.hitTest({160, 240}, nullptr);
    ASSERT_TRUE(web.size.width > 0);
    ASSERT_TRUE(view.webView()->clickLink(0));
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return view.clicked(); }, 10));
    EXPECT_FALSE(view.superview()) << "the clicked interstitial takes itself off at once";
    // The refused navigation and any late failure are no reason to end it again.
    view.didFailLoadWithError(*view.webView(), platform::Error("WebKitErrorDomain", 102));
    view.didFailLoadWithError(*view.webView(), platform::Error("NSURLErrorDomain", -1001));
    // The click-through opens the clicked address in the action handler's
    // browser; the interstitial ends when that closes.
    auto handler = engine->actionHandler();
    ASSERT_TRUE(handler);
    EXPECT_EQ(handler->action(), vireo::ActionHandler::Action::Browser);
    EXPECT_TRUE(platform::testing::PumpUntil(
        [&] { return handler->webView()->request().url().absoluteString() == server.url("/ad/landing.html"); }, 10));
    EXPECT_TRUE(engine->intView()) << "still there while the browser shows";
    handler->removeWeb();
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return !engine->intView(); }, 10));
    for (int i = 0; i < 20; ++i) tick();
    EXPECT_EQ(calls->got, std::vector<std::string>{"playedInApp"}) << "exactly one end";
}

TEST_F(InterstitialTest, APageThatFailsToLoadEndsItAtOnce) {
    offer("http://127.0.0.1:1/none.html");
    engine->playInApp();
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return !engine->intView(); }, 30));
    EXPECT_EQ(calls->got, std::vector<std::string>{"playedInApp"});
    EXPECT_TRUE(PropertyHandler::propsObjectForKey("kTempLinearAds").isNull());
}

TEST_F(InterstitialTest, StoppingTheEngineTakesItOffWithoutCallbacks) {
    offer(server.url("/ad/page.html"));
    (void)showLoaded();
    engine->uninit(true);
    EXPECT_FALSE(inWindow());
    EXPECT_TRUE(calls->got.empty());
    platform::RunLoop::main().runPending();
    EXPECT_FALSE(root->modalViewController());
}

TEST_F(InterstitialTest, NothingCountsUntilTheScreenIsUpAndASecondRequestMeanwhileIsNoAd) {
    offer(server.url("/ad/page.html"));
    engine->playInApp();
    ASSERT_TRUE(engine->intView());
    EXPECT_TRUE(PropertyHandler::propsObjectForKey("kDC4").isNull()) << "not on screen yet";
    EXPECT_FALSE(impressionRecorded());
    engine->playInApp();
    EXPECT_EQ(calls->got, std::vector<std::string>{"noInApp"}) << "the first one holds the screen";
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return engine->intView() && engine->intView()->loaded(); }, 30));
    EXPECT_TRUE(inWindow());
    EXPECT_EQ(PropertyHandler::propsObjectForKey("kDC4"), Value(1)) << "counted once, when it came up";
    EXPECT_EQ(PropertyHandler::propsObjectForKey("inappformsdaycounter"), Value(1));
    EXPECT_TRUE(impressionRecorded());
}

TEST_F(InterstitialTest, ARefusedPresentationIsNoAdAndCountsNothing) {
    offer(server.url("/ad/page.html"));
    // A window with no controller to present from refuses.
    window->setRootViewController(nullptr);
    engine->playInApp();
    EXPECT_EQ(calls->got, std::vector<std::string>{"noInApp"}) << "nothing to present from";
    EXPECT_FALSE(engine->intView());
    for (int i = 0; i < 3; ++i) platform::RunLoop::main().runPending();
    EXPECT_FALSE(inWindow());
    EXPECT_TRUE(PropertyHandler::propsObjectForKey("kDC4").isNull());
    EXPECT_TRUE(PropertyHandler::propsObjectForKey("kTempLinearAds").isNull());
    EXPECT_FALSE(impressionRecorded());
    EXPECT_FALSE(engine->bannerThreadPaused()) << "banners resume";

    // The next request, with somewhere to present it, shows.
    window->setRootViewController(root);
    calls->got.clear();
    (void)showLoaded();
    EXPECT_TRUE(inWindow());
    EXPECT_EQ(PropertyHandler::propsObjectForKey("kDC4"), Value(1));
    EXPECT_TRUE(calls->got.empty());
}

TEST_F(InterstitialTest, ClosedBeforeItAppearedIsNoAdOnceAndCountsNothing) {
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"its page fails at once", [this] { engine->intView()->dismissView(nullptr); }},
        {"its screen is dismissed by another", [this] { root->dismissModalViewControllerAnimated(false); }},
        {"its window goes", [this] { root->view()->removeFromSuperview(); }},
    };
    for (const auto& [name, close] : cases) {
        SCOPED_TRACE(name);
        window->setRootViewController(nullptr);
        window->setRootViewController(root);
        calls->got.clear();
        PropertyHandler::removePropsObjectForKey("kDC4");
        offer(server.url("/ad/page.html"));
        engine->playInApp();
        ASSERT_TRUE(engine->intView());
        close();
        for (int i = 0; i < 20; ++i) tick();
        EXPECT_EQ(calls->got, std::vector<std::string>{"noInApp"}) << "one end, as no ad";
        EXPECT_FALSE(engine->intView());
        EXPECT_FALSE(inWindow());
        EXPECT_FALSE(root->modalViewController());
        EXPECT_TRUE(PropertyHandler::propsObjectForKey("kDC4").isNull()) << "never on screen, never counted";
        EXPECT_TRUE(PropertyHandler::propsObjectForKey("kTempLinearAds").isNull());
        EXPECT_FALSE(impressionRecorded());
        EXPECT_FALSE(engine->bannerThreadPaused()) << "banners resume";
    }
    // The next one shows.
    window->setRootViewController(nullptr);
    window->setRootViewController(root);
    calls->got.clear();
    (void)showLoaded();
    EXPECT_EQ(PropertyHandler::propsObjectForKey("kDC4"), Value(1));
}

TEST_F(InterstitialTest, AnEngineLetGoWhileItsPresentationIsPendingLeavesNothing) {
    for (const bool stopFirst : {true, false}) {
        SCOPED_TRACE(stopFirst ? "stopped, then let go" : "let go");
        offer(server.url("/ad/page.html"));
        engine->playInApp();
        ASSERT_TRUE(engine->intView());
        std::weak_ptr<vireo::Interstitial> view = engine->intView();
        if (stopFirst) engine->uninit(true);
        engine.reset();
        for (int i = 0; i < 20; ++i) tick();
        EXPECT_TRUE(calls->got.empty());
        EXPECT_FALSE(inWindow());
        EXPECT_FALSE(root->modalViewController());
        EXPECT_FALSE(view.lock()) << "nothing keeps it";
        // A new engine for the next round (and the fixture's end).
        engine = vireo::AnalyticsNVIRAds::create({0, 0, 320, 48});
        engine->initializeWithAppKey("dummyInit", false, false);
        EXPECT_TRUE(WaitForStore(*engine));
        engine->setDelegate(calls);
        engine->setLoaded(true);
        EXPECT_TRUE(PropertyHandler::propsObjectForKey("kDC4").isNull());
        EXPECT_TRUE(PropertyHandler::propsObjectForKey("kTempLinearAds").isNull());
    }
}

}  // namespace
}  // namespace vireotest

namespace vireotest {
namespace {

// The interstitial's screen ended in every way a screen can end, before it
// came up and once it is up: each ends the play request once (as no ad when
// it never came up, as played once it had) and leaves the engine free for
// the next request; with the engine let go first, nothing calls into it.
TEST_F(InterstitialTest, EveryEndOfItsScreenEndsThePlayOnce) {
    struct Way {
        const char* name;
        std::function<void()> end;
        bool beforeUp = true;  // also while the screen is still coming up
    };
    // The application's own screen, when the ad comes over one.
    std::shared_ptr<platform::ui::ViewController> under;
    const std::vector<Way> ways = {
        {"its own close",
         [this] {
             if (engine && engine->intView() && engine->intView()->loaded()) {
                 engine->intView()->skipButton()->sendActionsForControlEvents(
                     platform::ui::kControlEventTouchUpInside);
             } else if (engine && engine->intView()) {
                 engine->intView()->dismissView(nullptr);
             }
         }},
        {"the application's screen under it dismissed",
         [this] { root->dismissModalViewControllerAnimated(false); }},
        {"its presenter let go",
         [this, &under] {
             // The application replaces its root controller and lets the old one go.
             auto fresh = std::make_shared<platform::ui::ViewController>();
             window->setRootViewController(fresh);
             root = fresh;
             under.reset();
         }},
        {"its view taken out of the window",
         [this] {
             for (const auto& view : std::vector(window->subviews()))
                 if (std::dynamic_pointer_cast<vireo::Interstitial>(view)) view->removeFromSuperview();
         },
         false},
        {"the window hidden while its time runs out",
         [this] {
             window->setHidden(true);
             for (int i = 0; i < 20; ++i) tick();
         },
         false},
        {"the window freed",
         [this] {
             window->setHidden(true);
             window.reset();
         }},
        {"the window hidden, then freed",
         [this] {
             window->setHidden(true);
             for (int i = 0; i < 3; ++i) platform::RunLoop::main().runPending();
             window.reset();
         },
         false},
        {"covered by another screen, then the screen under it dismissed",
         [this] {
             auto* screen = root->modalViewController() ? root->modalViewController()->modalViewController().get()
                                                        : nullptr;
             // (An engine let go has taken it down already.)
             if (!screen) return;
             auto cover = std::make_shared<platform::ui::ViewController>();
             ASSERT_TRUE(screen->presentModalViewController(cover, false));
             ASSERT_TRUE(platform::testing::PumpUntil(
                 [&] { return cover->appearance() == platform::ui::ViewController::Appearance::Appeared; }, 30));
             root->dismissModalViewControllerAnimated(false);
         },
         false},
    };
    for (const bool engineGone : {false, true}) {
        for (const bool up : {false, true}) {
            for (const Way& way : ways) {
                if (!up && !way.beforeUp) continue;
                SCOPED_TRACE(std::string(way.name) + (up ? ", once up" : ", while coming up") +
                             (engineGone ? ", the engine let go first" : ""));
                if (!window) window = std::make_shared<platform::ui::Window>(platform::ui::Rect{0, 0, 320, 480});
                window->setRootViewController(nullptr);
                window->setRootViewController(root);
                window->makeKeyAndVisible();
                under = std::make_shared<platform::ui::ViewController>();
                ASSERT_TRUE(root->presentModalViewController(under, false));
                platform::RunLoop::main().runPending();
                calls->got.clear();
                // Another loader's share of the network-activity indicator,
                // alive while the ad comes and goes.
                auto bystander = platform::ui::Application::sharedApplication().holdNetworkActivity();
                offer(server.url("/ad/page.html"));
                engine->playInApp();
                ASSERT_TRUE(engine->intView()) << "presented";
                std::weak_ptr<vireo::Interstitial> view = engine->intView();
                if (up) {
                    ASSERT_TRUE(platform::testing::PumpUntil(
                        [&] {
                            return engine->intView() && engine->intView()->loaded() &&
                                   PropertyHandler::propsObjectForKey("kDC4") == Value(1);
                        },
                        30));
                }
                std::weak_ptr<vireo::AnalyticsNVIRAds> gone;
                if (engineGone) {
                    gone = engine;
                    engine.reset();
                }

                way.end();
                // Without time moving on: its own countdown is no way out of a screen gone.
                (void)platform::testing::PumpUntil([&] { return engine ? !engine->intView() : false; },
                                                   engine ? 5 : 0.2);
                for (int i = 0; i < 3; ++i) platform::RunLoop::main().runPending();
                if (engineGone) {
                    EXPECT_TRUE(calls->got.empty()) << "an engine let go tells nothing";
                    EXPECT_FALSE(gone.lock());
                } else {
                    EXPECT_EQ(calls->got, std::vector<std::string>{up ? "playedInApp" : "noInApp"}) << "one end";
                    EXPECT_FALSE(engine->intView());
                    EXPECT_FALSE(engine->bannerThreadPaused()) << "banners resume";
                    EXPECT_TRUE(PropertyHandler::propsObjectForKey("kTempLinearAds").isNull());
                }
                EXPECT_FALSE(view.lock()) << "nothing keeps it";
                if (window) {
                    EXPECT_FALSE(inWindow());
                }
                ExpectNetworkActivityGivenBack(bystander);

                // The next request is taken.
                if (!engine) {
                    engine = vireo::AnalyticsNVIRAds::create({0, 0, 320, 48});
                    engine->initializeWithAppKey("dummyInit", false, false);
                    ASSERT_TRUE(WaitForStore(*engine));
                    engine->setDelegate(calls);
                    engine->setLoaded(true);
                }
                if (!window) window = std::make_shared<platform::ui::Window>(platform::ui::Rect{0, 0, 320, 480});
                window->setRootViewController(nullptr);
                window->setRootViewController(root);
                window->makeKeyAndVisible();
                platform::RunLoop::main().runPending();
                root->dismissModalViewControllerAnimated(false);
                platform::RunLoop::main().runPending();
                calls->got.clear();
                PropertyHandler::removePropsObjectForKey("kDC4");
                offer(server.url("/ad/page.html"));
                engine->playInApp();
                EXPECT_TRUE(engine->intView()) << "the next request is taken";
                EXPECT_TRUE(calls->got.empty());
                engine->uninit(true);
                engine.reset();
                engine = vireo::AnalyticsNVIRAds::create({0, 0, 320, 48});
                engine->initializeWithAppKey("dummyInit", false, false);
                ASSERT_TRUE(WaitForStore(*engine));
                engine->setDelegate(calls);
                engine->setLoaded(true);
                for (int i = 0; i < 3; ++i) platform::RunLoop::main().runPending();
            }
        }
    }
}

}  // namespace
}  // namespace vireotest

namespace vireotest {
namespace {

// A clicked interstitial has handed its play to the click-through; however
// that ends (the browser closed, the "Ads by" page closed, an address another
// program opens, the browser ended by the application going to the
// background) the interstitial ends once, then: its end record is made at
// that moment (not at the engine's stop, with the whole time since it was
// shown), the screen is given back, and the next request shows.
TEST_F(InterstitialTest, EveryEndOfItsClickThroughEndsItOnceWithItsEndRecord) {
    server.respond("GET", "/ad/tel.html",
                   sim::Response::text("<html><body><a href=\"tel:5550100\">Call</a></body></html>", "text/html"));
    auto& application = platform::ui::Application::sharedApplication();
    application.setCanOpenURLAnswer([](const std::string&) { return true; });
    struct Way {
        const char* name;
        const char* page;
        std::function<void(vireo::Interstitial&)> click;
        std::function<void()> end;  // after the click-through has started
    };
    auto touchAndFollow = [](vireo::Interstitial& view) {
        (void)view.hitTest({160, 240}, nullptr);
        ASSERT_TRUE(view.webView()->clickLink(0));
    };
    auto closeBrowser = [this] {
        auto handler = engine->actionHandler();
        ASSERT_TRUE(handler);
        ASSERT_EQ(handler->action(), vireo::ActionHandler::Action::Browser);
        handler->removeWeb();
    };
    const std::vector<Way> ways = {
        {"the browser closed", "/ad/page.html", touchAndFollow, closeBrowser},
        {"the \"Ads by\" page closed", "/ad/page.html", [](vireo::Interstitial& view) { view.handleAdsByClick(); },
         closeBrowser},
        {"an address another program opens", "/ad/tel.html", touchAndFollow, [] {}},
        {"the browser ended by going to the background", "/ad/page.html", touchAndFollow,
         [&application] {
             platform::NotificationCenter::defaultCenter().post(platform::ui::kApplicationWillResignActiveNotification,
                                                                &application);
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        calls->got.clear();
        auto bystander = application.holdNetworkActivity();
        offer(server.url(way.page));
        auto& view = showLoaded();
        ASSERT_TRUE(impressionRecorded());
        way.click(view);
        ASSERT_TRUE(platform::testing::PumpUntil([&] { return view.clicked(); }, 10));
        platform::Clock::advance(3.0);
        way.end();
        ASSERT_TRUE(platform::testing::PumpUntil([&] { return !engine->intView(); }, 10));
        for (int i = 0; i < 5; ++i) tick();
        EXPECT_EQ(calls->got, std::vector<std::string>{"playedInApp"}) << "exactly one end";
        const auto displays = engine->adMetrics()->returnDisplayArray();
        ASSERT_TRUE(displays && !displays->empty());
        EXPECT_EQ(displays->back().vi, 3) << "its end record, made when the click-through ended";
        EXPECT_TRUE(PropertyHandler::propsObjectForKey("kTempLinearAds").isNull()) << "the screen given back";
        EXPECT_FALSE(engine->actionHandler());
        EXPECT_FALSE(root->modalViewController());
        EXPECT_FALSE(engine->bannerThreadPaused()) << "banners resume";
        ExpectNetworkActivityGivenBack(bystander);
    }
    application.setCanOpenURLAnswer(nullptr);
    // The next request shows.
    calls->got.clear();
    offer(server.url("/ad/page.html"));
    (void)showLoaded();
    EXPECT_TRUE(inWindow());
}

}  // namespace
}  // namespace vireotest

namespace vireotest {
namespace {

// Notices are heard from their own sender only: another interstitial (one
// that ended, or made elsewhere) that names the engine as its delegate ends,
// skips or loads nothing of the one on screen.
// The window an interstitial went into is its play's only while it plays:
// the end of a later play (here a video whose movie cannot be made, which
// ends at once) does not make it key again over another ad's screen that
// holds key status now.
TEST_F(InterstitialTest, AnEndedInterstitialsWindowIsNotMadeKeyByALaterPlaysEnd) {
    offer(server.url("/ad/page.html"), {{"skipas", 0}});
    auto& view = showLoaded();
    tick();
    tick();
    view.skipButton()->sendActionsForControlEvents(platform::ui::kControlEventTouchUpInside);
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return !engine->intView(); }, 10));
    ASSERT_EQ(calls->got, std::vector<std::string>{"playedInApp"});

    auto cover = std::make_shared<platform::ui::Window>(platform::ui::Rect{0, 0, 320, 480});
    cover->setWindowLevel(platform::ui::kWindowLevelAlert - 0.5);
    cover->makeKeyAndVisible();
    PropertyHandler::setPropsObject(
        Value::dict({{"valid", 1},
                     {"ads", Value::array({Value::dict({{"at", "inapp"}, {"ci", 5}, {"ai", 50}, {"fu", "http://x.invalid/v.mp4"},
                                                        {"fu_low", ""}})})}}),
        "current_playlist");
    engine->playInApp();
    for (int i = 0; i < 3; ++i) platform::RunLoop::main().runPending();
    EXPECT_FALSE(engine->tempWindow());
    EXPECT_EQ(calls->got, (std::vector<std::string>{"playedInApp", "playedInApp"})) << "it ends as a video's end does";
    EXPECT_EQ(platform::ui::Window::keyWindow(), cover.get()) << "another ad's screen keeps key status";
    EXPECT_FALSE(window->isHidden());
    cover->setHidden(true);
}

TEST_F(InterstitialTest, NoticesFromAnotherInterstitialChangeNothing) {
    offer(server.url("/ad/page.html"));
    auto& shown = showLoaded();
    auto stranger = vireo::Interstitial::initWithWebFrame({300, 250}, *window, Value::dict({{"at", "ininter"}}));
    stranger->setDelegate(engine);
    engine->adSkipped(*stranger);
    engine->interstitialLoaded(*stranger);
    stranger->uriDone(nullptr);
    for (int i = 0; i < 3; ++i) platform::RunLoop::main().runPending();
    EXPECT_EQ(engine->intView().get(), &shown) << "still on screen";
    EXPECT_TRUE(calls->got.empty());
    EXPECT_FALSE(PropertyHandler::propsObjectForKey("kTempLinearAds").isNull());
    const auto displays = engine->adMetrics()->returnDisplayArray();
    ASSERT_TRUE(displays && displays->size() == 1u);
    EXPECT_EQ(displays->back().sk, -1) << "not skipped";
    EXPECT_EQ(displays->back().vi, -1) << "not ended";
}

}  // namespace
}  // namespace vireotest
