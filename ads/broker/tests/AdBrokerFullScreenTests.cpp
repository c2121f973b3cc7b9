// The full-screen browser on screen over the application, its toolbar
// through page loads, back, forward, reload and a refused navigation, the
// toolbar statuses, the rotation lock, telephone pages that close it, movies
// started from it; the full-screen container. Pages come from the simulator.

#include <cstdlib>

#include "ads/broker/AdBrokerFullScreenController.h"
#include "ads/broker/AdBrokerToolBar.h"
#include "ads/broker/AdBrokerWebView.h"
#include "ads/broker/tests/BrokerTestSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/media/ScriptedMoviePlayer.h"
#include "platform/net/URLError.h"
#include "platform/testing/Pump.h"
#include "platform/ui/Image.h"
#include "platform/web/tests/WebTestSupport.h"
#include "sim/Misbehaviour.h"
#include "sim/Server.h"

namespace brokertest {
namespace {

using broker::AdBrokerFullScreenWebViewController;
using broker::AdBrokerWebView;
using platform::ui::Rect;

std::string Page(const std::string& title, const std::string& body, const std::string& colour = "#ffffff") {
    return "<html style=\"background-color:" + colour + "\"><head><title>" + title + "</title></head><body>" + body +
           "</body></html>";
}

class BrowserTest : public BrokerTest {
protected:
    void SetUp() override {
        BrokerTest::SetUp();
        std::string error;
        ASSERT_TRUE(server.start(&error)) << error;
        auto html = [](std::string body) { return sim::Response::text(std::move(body), "text/html; charset=utf-8"); };
        server.respond("GET", "/one",
                       html(Page("one", "<script>function shown() { document.title = 'shown'; }</script>"
                                        "<a href=\"/two\">two</a>",
                                 "#ff0000"))
                           .withDelay(0.15));
        // Every page takes a moment, so that a test sees each load under way.
        server.respond("GET", "/two",
                       html(Page("two", "<a href=\"/three\">three</a> <a href=\"about:blank\">refused</a>"))
                           .withDelay(0.2));
        server.respond("GET", "/three", html(Page("three", "end")).withDelay(0.2));
        root = showApplication();
        ad->controller = root;
        web = AdBrokerWebView::createAdBrokerWebViewWithDelegate(ad, true, engine);
        browser = AdBrokerFullScreenWebViewController::initWithDelegate(ad, engine);
        browser->setFullScreenView(web);
    }
    void TearDown() override {
        browser.reset();
        web.reset();
        BrokerTest::TearDown();
        server.stop();
    }

    void load(const std::string& path) {
        web->loadRequest(platform::net::URLRequest(server.url(path)));
        ASSERT_TRUE(runUntil([&] { return !web->isLoading() && web->request().url().path() == path; }));
        platform::RunLoop::main().runFor(0.05);
    }
    void maximize() {
        ASSERT_TRUE(browser->maximize());
        ASSERT_TRUE(runUntil([&] { return browser->isMaximized(); }, 5));
    }
    void minimize() {
        browser->minimize();
        ASSERT_TRUE(runUntil([&] { return engine->count("closeFullScreenViewFinished") > 0; }, 5));
    }
    // Follows a link and waits until its page has started and finished loading.
    void follow(const std::function<void()>& action, const std::string& path) {
        action();
        ASSERT_TRUE(runUntil([&] { return web->isLoading(); }, 5));
        ASSERT_TRUE(runUntil([&] { return bar()->activityIndicator()->isAnimating(); }, 5));
        ASSERT_TRUE(runUntil([&] { return !web->isLoading() && web->request().url().path() == path; }));
        ASSERT_TRUE(runUntil([&] { return !bar()->activityIndicator()->isAnimating(); }, 5));
    }
    broker::AdBrokerToolBar* bar() const { return browser->toolBar().get(); }

public:
    struct Buttons {
        bool back, forward, refresh;
        bool operator==(const Buttons&) const = default;
    };

protected:
    Buttons buttons() const {
        return {bar()->backButtonItem()->isEnabled(), bar()->forwardButtonItem()->isEnabled(), bar()->refreshEnabled()};
    }
    bool toolbarShown() const { return bar() && bar()->superviewPointer() == browser->view().get(); }

    sim::Server server;
    std::shared_ptr<RecordingAdDelegate> ad = std::make_shared<RecordingAdDelegate>();
    std::shared_ptr<RecordingFullScreenDelegate> engine = std::make_shared<RecordingFullScreenDelegate>();
    std::shared_ptr<platform::ui::ViewController> root;
    std::shared_ptr<AdBrokerWebView> web;
    std::shared_ptr<AdBrokerFullScreenWebViewController> browser;
};

std::ostream& operator<<(std::ostream& out, const BrowserTest::Buttons& b) {
    return out << "back " << b.back << " forward " << b.forward << " refresh " << b.refresh;
}

TEST_F(BrowserTest, ComesOnScreenOverTheApplicationWithItsToolbarAndGoesAway) {
    web->setDisplayedFunction("shown");
    load("/one");
    auto& application = platform::ui::Application::sharedApplication();
    EXPECT_FALSE(application.isStatusBarHidden());
    maximize();
    EXPECT_EQ(root->modalViewController(), browser);
    EXPECT_TRUE(application.isStatusBarHidden());
    EXPECT_EQ(web->superviewPointer(), browser->view().get());
    EXPECT_TRUE(toolbarShown());
    EXPECT_EQ(web->frame(), Rect(0, 0, 320, 440));
    EXPECT_EQ(browser->view()->alpha(), 1.0);
    EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString("document.title"), "shown")
        << "the page learns that it is on screen";

    // Look at it: the page's red above the black toolbar with its items
    // (the page is laid out and painted on a worker at its new size; the
    // window draws until that frame is in).
    ASSERT_TRUE(webtest::WaitForPageFrame(*web, [&] { window->renderToImage(); }));
    auto picture = window->renderToImage();
    ASSERT_TRUE(picture);
    if (const char* dir = std::getenv("TAVIO_BROKER_SCREENSHOTS")) {
        auto png = picture->pngRepresentation();
        ASSERT_TRUE(png);
        ASSERT_TRUE(platform::FileManager::defaultManager().writeAtomically(std::string(dir) + "/browser.png", *png));
    }
    const auto page = picture->pixelAt(160, 300), toolbar = picture->pixelAt(5, 470);
    EXPECT_TRUE(page.r > 200 && page.g < 60 && page.b < 60) << int(page.r) << "," << int(page.g) << "," << int(page.b);
    EXPECT_TRUE(toolbar.r < 90 && toolbar.g < 90 && toolbar.b < 90) << int(toolbar.r);
    // The close item is drawn light on the dark bar, somewhere in its left half.
    int light = 0;
    for (int x = 0; x < 160; ++x)
        for (int y = 445; y < 475; ++y) light += picture->pixelAt(x, y).r > 160 ? 1 : 0;
    EXPECT_GT(light, 10);

    minimize();
    EXPECT_EQ(root->modalViewController(), nullptr);
    EXPECT_FALSE(application.isStatusBarHidden()) << "the status bar comes back as it was";
    EXPECT_EQ(web->superviewPointer(), nullptr);
    EXPECT_EQ(browser->toolBar(), nullptr) << "released when the browser has gone";
    EXPECT_EQ(engine->notices, (std::vector<std::string>{"closeFullScreenViewFinished"}));
}

TEST_F(BrowserTest, ToolbarFollowsBackForwardReloadAndARefusedNavigation) {
    load("/one");
    maximize();
    EXPECT_EQ(buttons(), (Buttons{false, false, true}));

    follow([&] { web->clickLink(std::string_view("/two")); }, "/two");
    EXPECT_EQ(buttons(), (Buttons{true, false, true}));
    follow([&] { bar()->backButtonItem()->press(); }, "/one");
    EXPECT_EQ(buttons(), (Buttons{false, true, true}));
    follow([&] { bar()->forwardButtonItem()->press(); }, "/two");
    EXPECT_EQ(buttons(), (Buttons{true, false, true}));
    const auto before = server.requestsTo("/two").size();
    follow([&] { bar()->refreshButtonItem()->press(); }, "/two");
    EXPECT_EQ(server.requestsTo("/two").size(), before + 1);
    EXPECT_EQ(buttons(), (Buttons{true, false, true}));

    // A navigation the routing refuses (a blank page) starts nothing: the
    // page, the buttons and the indicator stay as they were.
    EXPECT_TRUE(web->clickLink(std::string_view("about:blank")));
    platform::RunLoop::main().runFor(0.3);
    EXPECT_FALSE(web->isLoading());
    EXPECT_FALSE(bar()->activityIndicator()->isAnimating());
    EXPECT_EQ(web->request().url().path(), "/two");
    EXPECT_EQ(buttons(), (Buttons{true, false, true}));

    follow([&] { web->clickLink(std::string_view("/three")); }, "/three");
    EXPECT_EQ(buttons(), (Buttons{true, false, true}));
}

TEST_F(BrowserTest, AHiddenToolbarComesBackOnTheNextPageOrOnlyWhenAsked) {
    load("/one");
    browser->setToolbarStatus(1);
    maximize();
    EXPECT_FALSE(toolbarShown());
    EXPECT_EQ(web->frame(), Rect(0, 0, 320, 480)) << "the page has the whole screen";
    follow([&] { web->clickLink(std::string_view("/two")); }, "/two");
    EXPECT_TRUE(toolbarShown()) << "status 1: shown as soon as the page navigates";
    EXPECT_EQ(browser->toolbarStatus(), 0);
    EXPECT_EQ(web->frame(), Rect(0, 0, 320, 440));
    minimize();

    engine->notices.clear();
    browser->setFullScreenView(web);
    browser->setToolbarStatus(2);
    maximize();
    EXPECT_FALSE(toolbarShown());
    follow([&] { web->clickLink(std::string_view("/three")); }, "/three");
    EXPECT_FALSE(toolbarShown()) << "status 2: hidden until asked for";
    browser->showToolbar();
    EXPECT_TRUE(toolbarShown());
    EXPECT_EQ(web->frame(), Rect(0, 0, 320, 440));
    browser->hideToolbar();
    browser->hideToolbar();
    EXPECT_FALSE(toolbarShown());
    EXPECT_EQ(web->frame(), Rect(0, 0, 320, 480));
}

TEST_F(BrowserTest, APageRotationLockLastsUntilTheNextPageHasLoaded) {
    using O = platform::ui::InterfaceOrientation;
    load("/one");
    EXPECT_TRUE(browser->shouldAutorotateToInterfaceOrientation(O::LandscapeRight));
    browser->setDisableRotation(true);
    browser->setLockedOrientatin(4);
    maximize();
    for (O o : {O::Portrait, O::PortraitUpsideDown, O::LandscapeRight, O::LandscapeLeft}) {
        SCOPED_TRACE(static_cast<int>(o));
        EXPECT_EQ(browser->shouldAutorotateToInterfaceOrientation(o), o == O::LandscapeLeft);
    }
    EXPECT_EQ(web->frame(), Rect(0, 0, 480, 280)) << "laid out for the locked orientation";
    follow([&] { web->clickLink(std::string_view("/two")); }, "/two");
    EXPECT_TRUE(browser->shouldAutorotateToInterfaceOrientation(O::LandscapeRight));
    browser->setDisableRotation(true);
    minimize();
    EXPECT_FALSE(browser->rotationDisabled());
    EXPECT_EQ(browser->lockedOrientation(), 1);
}

TEST_F(BrowserTest, ATelephoneAddressAsTheFirstPageClosesTheBrowser) {
    // Still coming on screen when the load fails: it closes as soon as it is up.
    EXPECT_TRUE(browser->maximize());
    platform::Error failure("NSURLErrorDomain", -1002, "unsupported URL");
    failure.userInfo.set(platform::net::kURLErrorFailingURLStringKey, "tel:5551234");
    browser->didFailLoadWithError(*web, failure);
    EXPECT_TRUE(browser->closeAppWhenMaximized());
    EXPECT_TRUE(engine->notices.empty());
    ASSERT_TRUE(runUntil([&] { return browser->isMaximized(); }, 5));
    EXPECT_EQ(engine->notices, (std::vector<std::string>{"closeFullScreenView"}));
    EXPECT_FALSE(browser->closeAppWhenMaximized());

    // On screen: a telephone address loaded as the first page closes it at once.
    engine->notices.clear();
    web->loadRequest(platform::net::URLRequest("tel:5551234"));
    ASSERT_TRUE(runUntil([&] { return engine->count("closeFullScreenView") == 1; }, 5));

    // Once a page has loaded, a failing telephone address leaves it alone.
    // (The routing sends a telephone link to the call confirmation and closes
    // the browser before it loads; this is the load that fails regardless.)
    engine->notices.clear();
    load("/one");
    browser->didFailLoadWithError(*web, failure);
    platform::RunLoop::main().runFor(0.3);
    EXPECT_TRUE(engine->notices.empty());
    EXPECT_FALSE(browser->closeAppWhenMaximized());
}

TEST_F(BrowserTest, AMovieStartedFromTheBrowserIsStoppedWhenItLeavesFullScreen) {
    platform::Clock::useManualTime();
    platform::media::ScriptedMoviePlayer::Factory factory(30);
    auto url = *platform::net::URL::fromString(server.url("/movie.mp4"));
    auto playing = platform::media::MoviePlayerController::create(url);
    auto interrupted = platform::media::MoviePlayerController::create(url);
    auto* scriptedInterrupted = static_cast<platform::media::ScriptedMoviePlayer*>(interrupted.get());
    auto* scriptedPlaying = static_cast<platform::media::ScriptedMoviePlayer*>(playing.get());
    for (auto* p : {scriptedPlaying, scriptedInterrupted}) {
        p->finishLoading();
        p->play();
    }
    scriptedInterrupted->interrupt();
    browser->setupMovieNotifications(playing);
    browser->setupMovieNotifications(interrupted);
    auto& center = platform::NotificationCenter::defaultCenter();
    center.post(platform::media::kMoviePlayerWillExitFullscreenNotification, playing.get());
    center.post(platform::media::kMoviePlayerPlaybackDidFinishNotification, interrupted.get());
    EXPECT_EQ(scriptedPlaying->calls().back(), "stop");
    EXPECT_NE(scriptedInterrupted->calls().back(), "stop") << "an interrupted movie is left as it is";
    // Both observations ended with the first notice.
    const auto calls = scriptedPlaying->calls().size();
    scriptedPlaying->play();
    center.post(platform::media::kMoviePlayerWillExitFullscreenNotification, playing.get());
    EXPECT_EQ(scriptedPlaying->calls().size(), calls + 1);
    platform::Clock::useRealTime();
}

// A video the browser's page links to plays in a player over the browser.
// However that player's screen ends (the movie left by its viewer, the
// browser closed under it, the application's screen under both closed),
// the player goes off screen and its movie stops: no sound plays on from a
// screen already gone, and the browser can show the next video.
TEST_F(BrowserTest, AVideoPlayedFromTheBrowserEndsWithItsScreenHoweverItEnds) {
    struct Case {
        const char* name;
        std::function<void(AdBrokerFullScreenWebViewController& browser, platform::ui::ViewController& root,
                           platform::media::ScriptedMoviePlayer& player)>
            end;
    };
    const Case cases[] = {
        {"its viewer leaves it", [](auto&, auto&, auto& player) { player.exitByUser(); }},
        {"the browser is closed under it", [](auto& browser, auto&, auto&) { browser.minimize(); }},
        {"the application's screen under both closes",
         [](auto&, auto& root, auto&) { root.dismissModalViewControllerAnimated(false); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::media::ScriptedMoviePlayer::Factory players(30);
        load("/one");
        maximize();
        EXPECT_FALSE(browser->shouldStartLoadWithRequest(
            *web, platform::net::URLRequest(server.url("/clip.mp4")), platform::web::WebViewNavigationType::Other));
        ASSERT_TRUE(players.last());
        const auto player = players.last();
        ASSERT_TRUE(runUntil([&] { return browser->modalViewController() != nullptr; }, 5));
        player->finishLoading();
        player->play();
        platform::RunLoop::main().runPending();
        c.end(*browser, *root, *player);
        EXPECT_TRUE(runUntil([&] { return browser->modalViewController() == nullptr; }, 5)) << "the player is off screen";
        platform::RunLoop::main().runFor(0.05);
        EXPECT_EQ(player->playbackState(), platform::media::MoviePlaybackState::Stopped) << "its movie stopped";
        if (browser->isUp()) minimize();
        ASSERT_TRUE(runUntil([&] { return root->modalViewController() == nullptr && !browser->isUp(); }, 5));
        engine->notices.clear();
    }
}

// Two slots' full screens can be up at once, one over the other. The status
// bar they hide is shared: it comes back once neither is up, whichever
// closes first, and not before.
TEST_F(BrowserTest, TwoFullScreensUpAtOnceGiveTheStatusBarBackOnceBothHaveGone) {
    struct Case {
        const char* name;
        bool lowerFirst;  // the one underneath closes first (the upper one goes with it)
    };
    const Case cases[] = {{"the upper one closes first", false}, {"the lower one closes first", true}};
    auto& application = platform::ui::Application::sharedApplication();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(application.isStatusBarHidden());
        auto otherEngine = std::make_shared<RecordingFullScreenDelegate>();
        auto otherWeb = AdBrokerWebView::createAdBrokerWebViewWithDelegate(ad, true, otherEngine);
        auto other = AdBrokerFullScreenWebViewController::initWithDelegate(ad, otherEngine);
        other->setFullScreenView(otherWeb);
        maximize();
        ASSERT_TRUE(other->maximize());
        ASSERT_TRUE(runUntil([&] { return other->isMaximized(); }, 5));
        EXPECT_EQ(browser->modalViewController(), other) << "the second over the first";
        if (c.lowerFirst) {
            browser->minimize();
        } else {
            other->minimize();
            ASSERT_TRUE(runUntil([&] { return !other->isUp(); }, 5));
            EXPECT_TRUE(application.isStatusBarHidden()) << "the first is still up";
            browser->minimize();
        }
        ASSERT_TRUE(runUntil([&] { return !browser->isUp() && !other->isUp(); }, 5));
        EXPECT_FALSE(application.isStatusBarHidden()) << "back once neither is up";
        EXPECT_EQ(root->modalViewController(), nullptr);
        engine->notices.clear();
    }
}

TEST_F(BrowserTest, TheContainerShowsAViewAndReportsItsComingAndGoing) {
    platform::Clock::useManualTime();
    auto container = broker::AdBrokerFullScreenController::initWithDelegate(ad, engine);
    auto shown = std::make_shared<platform::ui::View>(Rect(0, 0, 320, 480));
    container->setFullScreenView(nullptr);
    container->setFullScreenView(shown);
    EXPECT_TRUE(container->maximize());
    EXPECT_TRUE(platform::ui::Application::sharedApplication().isStatusBarHidden());
    platform::RunLoop::main().runFor(0.005);
    EXPECT_EQ(root->modalViewController(), container);
    EXPECT_EQ(shown->superviewPointer(), container->view().get());
    EXPECT_EQ(engine->notices, (std::vector<std::string>{"openFullScreenViewFinished"}));
    platform::RunLoop::main().runFor(0.02);
    EXPECT_EQ(engine->notices,
              (std::vector<std::string>{"openFullScreenViewFinished", "fullScreenControllerViewDidAppear"}));

    using O = platform::ui::InterfaceOrientation;
    EXPECT_TRUE(container->shouldAutorotateToInterfaceOrientation(O::LandscapeLeft));
    container->setDisableRotation(true);
    EXPECT_FALSE(container->shouldAutorotateToInterfaceOrientation(O::LandscapeLeft));
    EXPECT_TRUE(container->shouldAutorotateToInterfaceOrientation(O::Portrait));

    engine->notices.clear();
    container->minimize();
    platform::RunLoop::main().runFor(0.05);
    EXPECT_EQ(shown->superviewPointer(), nullptr);
    EXPECT_EQ(root->modalViewController(), nullptr);
    EXPECT_FALSE(platform::ui::Application::sharedApplication().isStatusBarHidden());
    EXPECT_EQ(engine->notices,
              (std::vector<std::string>{"fullScreenControllerViewDidDisappear", "closeFullScreenViewFinished"}));
    platform::Clock::useRealTime();
}

// A presentation the platform took can still be lost before its screen
// appears (here the presenter takes it down first): the container then
// neither appears nor disappears, so it closes itself, and whoever waits for
// its close hears it once, with the status bar back as it was. The browser
// asks the slot to close it, as any close does.
TEST_F(BrowserTest, APresentationLostBeforeItAppearedEndsOnce) {
    for (const bool plain : {true, false}) {
        SCOPED_TRACE(plain ? "the plain container" : "the browser");
        engine->notices.clear();
        std::shared_ptr<platform::ui::ViewController> container;
        if (plain) {
            auto made = broker::AdBrokerFullScreenController::initWithDelegate(ad, engine);
            made->setFullScreenView(std::make_shared<platform::ui::View>(Rect(0, 0, 320, 480)));
            ASSERT_TRUE(made->maximize());
            container = made;
        } else {
            ASSERT_TRUE(browser->maximize());
            container = browser;
        }
        EXPECT_TRUE(platform::ui::Application::sharedApplication().isStatusBarHidden());
        root->dismissModalViewControllerAnimated(false);  // before the presentation has run
        platform::RunLoop::main().runFor(0.1);
        EXPECT_EQ(root->modalViewController(), nullptr);
        EXPECT_EQ(engine->count("openFullScreenViewFinished"), 0);
        // Its end is told without anyone's close; a close after it changes nothing.
        EXPECT_EQ(engine->count("closeFullScreenViewFinished"), 1);
        if (plain) std::static_pointer_cast<broker::AdBrokerFullScreenController>(container)->minimize();
        else browser->minimize();
        platform::RunLoop::main().runFor(0.1);
        EXPECT_EQ(engine->count("closeFullScreenViewFinished"), 1);
        EXPECT_FALSE(platform::ui::Application::sharedApplication().isStatusBarHidden());
    }
}

// The click page in the browser (the slot's click-through fetch), in every
// way its server misbehaves: its load ends once the transfer's bound has
// passed on the platform clock, the main loop never waits on it, the
// toolbar's activity stops, and the browser still closes once.
TEST_F(BrowserTest, AClickPageWhoseServerMisbehavesEndsItsLoadAtItsBound) {
    const struct {
        const char* name;
        sim::Misbehaviour how;
    } modes[] = {
        {"trickle", sim::Misbehaviour::trickle(1)},
        {"endless body", sim::Misbehaviour::endlessBody(0.01)},
        {"stall after the head", sim::Misbehaviour::stallAfterHead()},
        {"huge declared length", sim::Misbehaviour::hugeDeclaredLength()},
    };
    // Real seconds bound each wait; the transfer's bound passes on the manual clock.
    auto pump = [](const std::function<bool()>& done) { return platform::testing::PumpUntil(done, 20); };
    platform::Clock::useManualTime();
    int n = 0;
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.name);
        const std::string path = "/click/page" + std::to_string(++n);
        server.respond("GET", path,
                       sim::Response::text(Page("click", "the advertiser's page"), "text/html; charset=utf-8"));
        server.setMisbehaviour(path, mode.how);
        engine->notices.clear();
        ASSERT_TRUE(browser->maximize());
        ASSERT_TRUE(pump([&] { return browser->isMaximized(); }));
        web->loadRequest(platform::net::URLRequest(server.url(path)));
        ASSERT_TRUE(pump([&] { return !server.requestsTo(path).empty(); }));
        bool ran = false;
        platform::RunLoop::main().post([&] { ran = true; });
        EXPECT_TRUE(pump([&] { return ran; })) << "the main loop goes on meanwhile";
        // Past the transfer's bound.
        platform::Clock::advance(platform::net::URLRequest::kMaximumDefaultDeadline + 1);
        EXPECT_TRUE(pump([&] { return !web->isLoading(); })) << "the load ends at its bound";
        EXPECT_TRUE(pump([&] { return !bar() || !bar()->activityIndicator()->isAnimating(); }));
        // Closed by the viewer: once.
        if (browser->isMaximized()) browser->minimize();
        ASSERT_TRUE(pump([&] { return engine->count("closeFullScreenViewFinished") > 0; }));
        platform::testing::PumpUntil([] { return false; }, 0.2);
        EXPECT_EQ(root->modalViewController(), nullptr);
        EXPECT_EQ(engine->notices, (std::vector<std::string>{"closeFullScreenViewFinished"}));
        server.clearMisbehaviours();
    }
    platform::Clock::useRealTime();
}

}  // namespace
}  // namespace brokertest
