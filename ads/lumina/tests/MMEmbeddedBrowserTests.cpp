// The embedded browser under manual time: opening over the full-screen
// container and closing again with the ad view's reports, navigation inside
// it with its breadcrumbs and buttons, the sorting of the links it is asked
// to follow (stores, mail, telephone, other applications and their fallback,
// bridge calls handed to the bridge), and failed loads.

#include <gtest/gtest.h>

#include <functional>

#include "ads/broker/AdBrokerPresentation.h"
#include "ads/lumina/LuminaAdView.h"
#include "ads/lumina/LuminaJSBridge.h"
#include "ads/lumina/LuminaOutsideOpen.h"
#include "ads/lumina/MMBridgeLink.h"
#include "ads/lumina/MMEmbeddedBrowserController.h"
#include "ads/lumina/MMFullscreenContainer.h"
#include "ads/lumina/MMModalAdViewController.h"
#include "ads/lumina/MMWebViewContainer.h"
#include "ads/lumina/tests/LuminaViewTestSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/testing/Pump.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/web/WebView.h"
#include "sim/Server.h"
#include "tracking/LuminaAnalyticsManager.h"

namespace lumina {
namespace {

using platform::ui::Rect;

struct BrowserNotices : LuminaAdViewDelegate {
    std::vector<std::string> heard;
    std::optional<bool> allowLinks;  // the host's interrogator; nothing: not implemented
    bool adViewWillDisplayEmbeddedBrowser(LuminaAdView&) override { return note("willDisplay"); }
    bool adViewDidDisplayEmbeddedBrowser(LuminaAdView&) override { return note("didDisplay"); }
    bool adViewWillDismissEmbeddedBrowser(LuminaAdView&) override { return note("willDismiss"); }
    bool adViewDidDismissEmbeddedBrowser(LuminaAdView&) override { return note("didDismiss"); }
    std::optional<bool> adViewCustomInteractionInterrogator(LuminaAdView&, const platform::net::URLRequest&,
                                                            const std::string&, const std::string&, unsigned,
                                                            const std::string&) override {
        return allowLinks;
    }
    bool note(const char* what) {
        heard.emplace_back(what);
        return true;
    }
};

class EmbeddedBrowserTest : public testing::LuminaViewTest {
protected:
    void SetUp() override {
        LuminaViewTest::SetUp();
        MMFullscreenContainer::resetShared();
        MMEmbeddedBrowserController::resetShared();
        LuminaJSBridge::resetShared();
        SetBridgeLink({});  // a bridge with nothing to say, unless a case sets one
        folder_ = platform::Paths::join(platform::Paths::temporary(), "browser-pages");
        auto& files = platform::FileManager::defaultManager();
        files.createDirectory(folder_, true);
        write("one.html", "<html><body><a href=\"two.html\">two</a></body></html>");
        write("two.html", "<html><body>two</body></html>");

        adView_ = std::make_shared<LuminaAdView>(Rect{0, 100, 320, 50});
        adView_->setAdSlotKey("banner");
        adView_->setDelegate(noticesOwner_);
        window_->addSubview(adView_);
        controller_ = LuminaAdViewController::create();
        controller_->setAd(storedAd("ad-1", 320, 50));
        adView_->setAdVC(controller_);
        event_ = std::make_shared<tracking::LuminaEvent>("MMAdViewed");
    }
    void TearDown() override {
        UseSharedBridge();
        LuminaJSBridge::resetShared();
        for (const auto& alert : platform::ui::AlertView::visibleAlerts()) alert->dismissWithClickedButtonIndex(0, false);
        MMEmbeddedBrowserController::resetShared();
        MMFullscreenContainer::resetShared();
        adView_->setDelegate({});
        adView_->setAdVC(nullptr);
        LuminaViewTest::TearDown();
    }
    void write(const std::string& name, const std::string& html) {
        platform::FileManager::defaultManager().writeAtomically(platform::Paths::join(folder_, name),
                                                                 platform::Data::fromString(html));
    }
    std::string page(const std::string& name) const {
        return platform::net::URL::fileURLWithPath(platform::Paths::join(folder_, name)).absoluteString();
    }
    static std::shared_ptr<MMEmbeddedBrowserController> browser() { return MMEmbeddedBrowserController::sharedInstance(); }
    // The browser opened on `url` the way an ad controller opens it.
    void open(const std::string& url) {
        platform::ui::Application::sharedApplication().beginIgnoringInteractionEvents();
        browser()->showURL(url, std::string("ad-1"), adView_, event_);
    }
    bool loadedPage(const std::string& name) {
        return platform::testing::PumpUntil([&] {
            auto web = browser()->webView();
            return web && !web->isLoading() && web->request().url().absoluteString() == page(name) &&
                   !browser()->activityInd()->isAnimating();
        });
    }
    std::vector<std::string> breadcrumbs() const {
        std::vector<std::string> out;
        for (const auto& b : event_->breadcrumbs()) out.push_back(b.url);
        return out;
    }
    double number(const std::string& key) const {
        const auto it = event_->numbers().find(key);
        return it == event_->numbers().end() ? 0 : it->second;
    }
    bool ask(const std::string& url,
             platform::web::WebViewNavigationType type = platform::web::WebViewNavigationType::LinkClicked) {
        return browser()->shouldStartLoadWithRequest(*browser()->webView(), platform::net::URLRequest(url), type);
    }

    std::string folder_;
    std::shared_ptr<BrowserNotices> noticesOwner_ = std::make_shared<BrowserNotices>();
    BrowserNotices& notices_ = *noticesOwner_;
    std::shared_ptr<LuminaAdView> adView_;
    std::shared_ptr<LuminaAdViewController> controller_;
    std::shared_ptr<tracking::LuminaEvent> event_;
};

// The status bar is one for every screen up: another network's screen over
// the browser holds it hidden too. Whichever goes first, the bar comes back
// only once both have gone (the browser used to show it under the other
// screen, whose end then hid it for good).
TEST_F(EmbeddedBrowserTest, TheStatusBarComesBackOnlyOnceAnotherScreenHasGoneToo) {
    auto& app = platform::ui::Application::sharedApplication();
    for (const bool browserFirst : {true, false}) {
        SCOPED_TRACE(browserFirst ? "the browser goes first" : "the other screen goes first");
        app.setStatusBarHidden(false);
        open(page("one.html"));
        ASSERT_TRUE(loadedPage("one.html"));
        ASSERT_TRUE(app.isStatusBarHidden());
        auto otherScreen = broker::HideStatusBar();
        auto closeBrowser = [&] {
            browser()->dismissButton()->sendActionsForControlEvents(platform::ui::kControlEventTouchUpInside);
            platform::RunLoop::main().runFor(0.31);
        };
        if (browserFirst) {
            closeBrowser();
            EXPECT_TRUE(app.isStatusBarHidden()) << "shown under the other screen still up";
            otherScreen.reset();
        } else {
            otherScreen.reset();
            EXPECT_TRUE(app.isStatusBarHidden()) << "shown under the browser still up";
            closeBrowser();
        }
        EXPECT_FALSE(app.isStatusBarHidden());
        MMEmbeddedBrowserController::resetShared();
        MMFullscreenContainer::resetShared();
    }
}

TEST_F(EmbeddedBrowserTest, OpensNavigatesAndClosesWithItsReports) {
    auto& app = platform::ui::Application::sharedApplication();
    auto& container = MMFullscreenContainer::sharedContainer();
    open(page("one.html"));
    auto view = browser()->view();
    ASSERT_EQ(container.views(), std::vector<std::shared_ptr<platform::ui::View>>{view});
    EXPECT_TRUE(container.tracksDeviceOrientation());
    EXPECT_EQ(notices_.heard, std::vector<std::string>{"willDisplay"});
    ASSERT_TRUE(browser()->notifyDict());
    EXPECT_EQ(browser()->notifyDict()->at("MMAdID"), "ad-1");

    // The page loads; the toolbar comes in and touches are heard again.
    ASSERT_TRUE(loadedPage("one.html"));
    EXPECT_FALSE(app.isIgnoringInteractionEvents());
    EXPECT_EQ(browser()->toolbarView()->superview(), view);
    // Over the whole screen, the toolbar along its bottom edge.
    EXPECT_EQ(view->frame(), Rect(0, 0, 320, 480));
    EXPECT_EQ(browser()->toolbarView()->frame(), Rect(0, 450, 320, 30));
    EXPECT_EQ(browser()->webViewContainer()->frame(), Rect(0, 0, 320, 450));
    EXPECT_FALSE(browser()->backButton()->isEnabled());
    EXPECT_FALSE(browser()->activityInd()->isAnimating());
    // Touches on the page are told to the browser, which sets its buttons again.
    EXPECT_EQ(LuminaAdViewController::trackedRects(*view), std::vector<Rect>{Rect(0, 0, 320, 450)});
    browser()->backButton()->setEnabled(true);
    container.window()->tap({160, 200});
    EXPECT_FALSE(browser()->backButton()->isEnabled());
    browser()->backButton()->setEnabled(true);
    container.window()->tap({160, 465});  // on the toolbar, not the page
    EXPECT_TRUE(browser()->backButton()->isEnabled());
    browser()->updateNavigationButtons();
    platform::RunLoop::main().runFor(0.31);
    EXPECT_EQ(notices_.heard, (std::vector<std::string>{"willDisplay", "didDisplay"}));
    EXPECT_EQ(browser()->webViewContainer()->alpha(), 1);

    // A link inside: loaded there, each visit a breadcrumb.
    ASSERT_TRUE(browser()->webView()->clickLink("two.html"));
    ASSERT_TRUE(loadedPage("two.html"));
    EXPECT_EQ(breadcrumbs(), (std::vector<std::string>{page("one.html"), page("two.html")}));
    EXPECT_TRUE(browser()->backButton()->isEnabled());
    EXPECT_FALSE(browser()->forwardButton()->isEnabled());
    browser()->backButton()->sendActionsForControlEvents(platform::ui::kControlEventTouchUpInside);
    ASSERT_TRUE(loadedPage("one.html"));
    EXPECT_TRUE(browser()->forwardButton()->isEnabled());
    EXPECT_EQ(controller_->getStrRequest(), std::nullopt);  // nothing handed on

    // Closed by its button: it slides out, then leaves the container.
    notices_.heard.clear();
    browser()->dismissButton()->sendActionsForControlEvents(platform::ui::kControlEventTouchUpInside);
    EXPECT_EQ(notices_.heard, std::vector<std::string>{"willDismiss"});
    EXPECT_EQ(breadcrumbs().back(), MMEmbeddedBrowserClosedKey);
    EXPECT_FALSE(app.isIgnoringInteractionEvents());
    EXPECT_EQ(container.views().size(), 1u);
    platform::RunLoop::main().runFor(0.31);
    EXPECT_TRUE(container.views().empty());
    EXPECT_FALSE(container.tracksDeviceOrientation());
    EXPECT_FALSE(browser()->isViewLoaded());
    EXPECT_EQ(notices_.heard, (std::vector<std::string>{"willDismiss", "didDismiss"}));
    EXPECT_TRUE(browser()->dismissed());
}

TEST_F(EmbeddedBrowserTest, ShowsThePageAfterTwoSecondsWhenLoadingIsSlow) {
    // A page that is not answered: the browser still shows after 2 s.
    sim::Server server;
    server.respond("GET", "/slow", sim::Response::text("<html>late</html>", "text/html").stalled());
    ASSERT_TRUE(server.start());
    auto& app = platform::ui::Application::sharedApplication();
    open(server.url("/slow"));
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return browser()->activityInd()->isAnimating(); }));
    EXPECT_TRUE(browser()->activityInd()->isAnimating());
    EXPECT_FALSE(browser()->loadingMsg()->isHidden());
    platform::RunLoop::main().runFor(1.9);
    EXPECT_TRUE(app.isIgnoringInteractionEvents());
    EXPECT_FALSE(browser()->toolbarView()->superview());
    platform::RunLoop::main().runFor(0.2);
    EXPECT_FALSE(app.isIgnoringInteractionEvents());
    EXPECT_EQ(browser()->toolbarView()->superview(), browser()->view());

    // Closing while still loading: recorded, and a late finish changes nothing.
    browser()->dismiss();
    EXPECT_EQ(breadcrumbs().back(), MMEmbeddedBrowserClosedKey);
    platform::RunLoop::main().runFor(0.31);
    EXPECT_FALSE(browser()->isViewLoaded());
    auto stray = std::make_shared<platform::web::WebView>();
    browser()->webViewDidFinishLoad(*stray);
    EXPECT_FALSE(browser()->isViewLoaded());
    EXPECT_TRUE(MMFullscreenContainer::sharedContainer().views().empty());
    server.releaseStalls();
    server.stop();
}

TEST_F(EmbeddedBrowserTest, SortsTheLinksItIsAskedToFollow) {
    auto& app = platform::ui::Application::sharedApplication();
    app.setCanOpenURLAnswer([](const std::string& url) { return url.starts_with("known:"); });
    open(page("one.html"));
    ASSERT_TRUE(loadedPage("one.html"));
    const struct {
        const char* name;
        std::string url;
        bool loads;
        const char* counted;  // nullptr: nothing counted
        bool opened;          // handed to the platform
        bool handedOn;        // told to the ad's controller
    } cases[] = {
        {"secure web page", "https://example.org/a", true, nullptr, false, false},
        {"telephone", "tel:5551234", false, "MMAdClickThru_Phone", true, true},
        {"mail", "mailto:a@example.org", false, "MMAdClickThru_Email", true, true},
        {"text message", "sms:5551234", false, "MMAdClickThru_SMS", true, true},
        {"map service", "http://maps.example/place", false, "MMAdClickThru_KestrelMaps", true, true},
        {"music store", "http://MUSIC.phone.example/song", false, "MMAdClickThru_MusicStore", true, true},
        {"application store", "http://apps.phone.example/app", false, "MMAdClickThru_AppStore", true, true},
        {"video site", "http://www.videos.example/watch", false, "MMAdClickThru_YouTube", true, true},
        {"an application that opens", "known://x", false, "MMAdClickThru_ExternalApp", true, true},
        {"an application that does not", "unknown://x", true, nullptr, true, true},
        {"launchAd of the host-page scheme", "lumina://launchAd?adID=7", false, nullptr, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::Clock::advance(kOutsideOpenInterval);  // each case a link of its own
        app.clearOpenedURLs();
        controller_->setTHEStrRequest(std::nullopt);
        event_->setNumbers({});
        EXPECT_EQ(ask(c.url), c.loads);
        EXPECT_EQ(breadcrumbs().back(), c.url);
        if (c.counted) {
            EXPECT_EQ(number(c.counted), 1);
        } else {
            EXPECT_TRUE(event_->numbers().empty());
        }
        EXPECT_EQ(app.openedURLs().size(), c.opened ? 1u : 0u);
        EXPECT_EQ(controller_->getStrRequest(), c.handedOn ? std::optional<std::string>(c.url) : std::nullopt);
        EXPECT_FALSE(browser()->dismissed());
    }
}

TEST_F(EmbeddedBrowserTest, AHostThatRefusesTheLinkClosesTheBrowser) {
    open(page("one.html"));
    ASSERT_TRUE(loadedPage("one.html"));
    notices_.allowLinks = false;
    EXPECT_FALSE(ask("https://example.org/custom"));
    EXPECT_EQ(number("MMAdClickThru_CustomApp"), 1);
    EXPECT_TRUE(browser()->dismissed());
    EXPECT_EQ(breadcrumbs().back(), MMEmbeddedBrowserClosedKey);
}

TEST_F(EmbeddedBrowserTest, AnApplicationThatCannotOpenLoadsTheBridgesFallbackOnce) {
    std::optional<std::string> alternate = page("two.html");
    MMBridgeLink link;
    link.alternateURL = [&] { return alternate; };
    link.clearAlternateURL = [&] { alternate.reset(); };
    SetBridgeLink(link);
    open(page("one.html"));
    ASSERT_TRUE(loadedPage("one.html"));

    EXPECT_TRUE(ask("otherapp://launch"));
    EXPECT_TRUE(browser()->redirectPass());
    EXPECT_FALSE(alternate);
    EXPECT_EQ(browser()->currentURLString(), page("two.html"));
    // The failing load of the application link ends quietly.
    browser()->didFailLoadWithError(*browser()->webView(), platform::Error("WebKitErrorDomain", 101, "unsupported"));
    EXPECT_TRUE(platform::ui::AlertView::visibleAlerts().empty());
    EXPECT_FALSE(browser()->redirectPass());
    ASSERT_TRUE(loadedPage("two.html"));

    // Without a fallback now: the browser tries the link itself (once the
    // gate that the first attempt closed opens again).
    platform::Clock::advance(kOutsideOpenInterval);
    EXPECT_TRUE(ask("otherapp://launch"));
    EXPECT_FALSE(browser()->redirectPass());
}

// The browser does not own the ad view it was opened for: an ad view its
// host lets go while the browser is up is gone, and the browser's closing
// reports nothing to it or to its host.
TEST_F(EmbeddedBrowserTest, AnAdViewLetGoWhileTheBrowserIsUpHearsNothingMore) {
    const auto hostOwner = std::make_shared<BrowserNotices>();
    auto& host = *hostOwner;
    auto own = std::make_shared<LuminaAdView>(Rect{0, 200, 320, 50});
    own->setAdSlotKey("banner");
    own->setDelegate(hostOwner);
    window_->addSubview(own);
    auto controller = LuminaAdViewController::create();
    controller->setAd(storedAd("ad-2", 320, 50));
    own->setAdVC(controller);
    platform::ui::Application::sharedApplication().beginIgnoringInteractionEvents();
    browser()->showURL(page("one.html"), std::string("ad-2"), own, event_);
    ASSERT_TRUE(loadedPage("one.html"));
    EXPECT_EQ(browser()->adView(), own);
    const auto heardBefore = host.heard;

    std::weak_ptr<LuminaAdView> gone = own;
    own->removeFromSuperview();
    own.reset();
    EXPECT_TRUE(gone.expired());
    EXPECT_FALSE(browser()->adView());
    browser()->dismiss();
    platform::RunLoop::main().runFor(1.0);
    EXPECT_TRUE(browser()->dismissed());
    EXPECT_EQ(host.heard, heardBefore);
}

// Whatever becomes of the banner that opened it, the browser ends the
// opener's block on touches, shows its page with the toolbar and closes.
TEST_F(EmbeddedBrowserTest, TheBrowserStaysUsableAndClosableWhateverBecomesOfTheBannerThatOpenedIt) {
    auto& app = platform::ui::Application::sharedApplication();
    const struct {
        const char* name;
        bool withDelegate;
        bool letGoBeforeTheLoad;
        bool closeBeforeItShows;
    } cases[] = {
        {"let go before its page loads", true, true, false},
        {"let go after its page showed", true, false, false},
        {"a banner whose host has no delegate", false, false, false},
        {"let go, and the browser closed before it showed", true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto banner = std::make_shared<LuminaAdView>(Rect{0, 200, 320, 50});
        banner->setAdSlotKey("banner");
        if (c.withDelegate) banner->setDelegate(noticesOwner_);
        window_->addSubview(banner);
        auto controller = LuminaAdViewController::create();
        controller->setAd(storedAd("ad-3", 320, 50));
        banner->setAdVC(controller);
        app.beginIgnoringInteractionEvents();  // as the click-through does
        browser()->showURL(page("one.html"), std::string("ad-3"), banner, event_);
        auto letGo = [&] {
            banner->setAdVC(nullptr);
            banner->removeFromSuperview();
            banner.reset();
            controller.reset();
        };
        if (c.letGoBeforeTheLoad) letGo();
        if (c.closeBeforeItShows) {
            browser()->dismiss();
            platform::RunLoop::main().runFor(1.0);
            EXPECT_FALSE(app.isIgnoringInteractionEvents());
            EXPECT_TRUE(MMFullscreenContainer::sharedContainer().views().empty());
            continue;
        }
        ASSERT_TRUE(loadedPage("one.html"));
        platform::RunLoop::main().runFor(2.5);  // past the fallback display
        if (!c.letGoBeforeTheLoad) letGo();
        EXPECT_FALSE(app.isIgnoringInteractionEvents());
        ASSERT_TRUE(browser()->toolbarView());
        EXPECT_TRUE(browser()->toolbarView()->superview());  // the close button is there
        ASSERT_TRUE(browser()->dismissButton());
        EXPECT_TRUE(browser()->dismissButton()->isEnabled());
        browser()->dismiss();
        platform::RunLoop::main().runFor(1.0);
        EXPECT_TRUE(browser()->dismissed());
        EXPECT_FALSE(app.isIgnoringInteractionEvents());
        EXPECT_TRUE(MMFullscreenContainer::sharedContainer().views().empty());
    }
}

// Every way Lumina opens something outside the program goes through one
// gate: each path alone, asked five times in one instant, opens once; all of
// them in one instant open once together; the next interval opens again.
TEST_F(EmbeddedBrowserTest, EveryPathThatOpensOutsideTheProgramPassesOneGate) {
    auto& app = platform::ui::Application::sharedApplication();
    app.setCanOpenURLAnswer([](const std::string&) { return true; });
    open(page("one.html"));
    ASSERT_TRUE(loadedPage("one.html"));
    auto web = std::make_shared<platform::web::WebView>(Rect{0, 0, 320, 50});
    auto page = [&](const std::string& url) {
        LuminaJSBridge::sharedInstance().webViewShouldStartLoadWithRequest(
            *web, platform::net::URLRequest(url), platform::web::WebViewNavigationType::LinkClicked, nullptr, "/ad");
    };
    const struct {
        const char* name;
        std::function<void(int)> ask;
    } paths[] = {
        {"the browser's leaving link", [&](int i) { ask("tel:555" + std::to_string(i)); }},
        {"the browser's application link", [&](int i) { ask("otherapp://b" + std::to_string(i)); }},
        {"the page's leaving link", [&](int i) { page("sms:555" + std::to_string(i)); }},
        {"the page's application link", [&](int i) { page("otherapp://p" + std::to_string(i)); }},
        {"the page's video-site launch",
         [&](int i) { page("mmbridge:launchYoutube?url=http%3A%2F%2Fvideos.example%2F" + std::to_string(i)); }},
        {"the page's application launch", [&](int i) { controller_->launchAnotherApp("otherapp://l" + std::to_string(i), {}); }},
    };
    for (const auto& path : paths) {
        SCOPED_TRACE(path.name);
        platform::Clock::advance(kOutsideOpenInterval);
        app.clearOpenedURLs();
        for (int i = 0; i < 5; ++i) path.ask(i);
        EXPECT_EQ(app.openedURLs().size(), 1u) << ::testing::PrintToString(app.openedURLs());
    }
    platform::Clock::advance(kOutsideOpenInterval);
    app.clearOpenedURLs();
    for (const auto& path : paths) path.ask(9);
    EXPECT_EQ(app.openedURLs().size(), 1u) << ::testing::PrintToString(app.openedURLs());
    EXPECT_TRUE(log_.contains("Lumina refused to open"));
    platform::Clock::advance(kOutsideOpenInterval);
    paths[0].ask(7);
    EXPECT_EQ(app.openedURLs().size(), 2u);
    app.setCanOpenURLAnswer({});
}

// A bridge link inside the browser goes to the bridge: method, arguments and
// the ad's folder; the browser does not load it and hands it on.
// Two ads open the browser in turn. What an ad's page does to close the
// browser closes only an opening its own ad made: another ad's page (or
// another ad's controller the bridge serves) leaves the browser up; the
// page shown in the browser closes the opening it is in, whichever ad the
// bridge serves.
TEST_F(EmbeddedBrowserTest, AnAdsPageClosesOnlyAnOpeningOfItsOwnAd) {
    MMModalAdViewController::installLinks();  // the runtime's links: the browser is closed through them
    UseSharedBridge();
    auto otherView = std::make_shared<LuminaAdView>(Rect{0, 200, 320, 50});
    window_->addSubview(otherView);
    auto other = LuminaAdViewController::create();
    other->setAd(storedAd("ad-2", 320, 50));
    otherView->setAdVC(other);
    auto& bridge = LuminaJSBridge::sharedInstance();
    auto webOfOther = std::make_shared<platform::web::WebView>(Rect{0, 0, 320, 50});
    const struct {
        const char* name;
        std::function<void()> close;
        bool closes;
    } rows[] = {
        {"another ad's controller", [&] { other->dismissEmbeddedBrowser(); }, false},
        {"another ad's page, through the bridge",
         [&] {
             bridge.setDelegate(other);
             bridge.processMMBridgeMethod("dismissBrowser", *webOfOther, std::nullopt, "");
         },
         false},
        {"the opener's page, through the bridge",
         [&] {
             bridge.setDelegate(controller_);
             bridge.processMMBridgeMethod("dismissBrowser", *webOfOther, std::nullopt, "");
         },
         true},
        {"the page in the browser, the bridge serving another ad",
         [&] {
             bridge.setDelegate(other);
             EXPECT_FALSE(ask("mmbridge:dismissBrowser", platform::web::WebViewNavigationType::Other));
         },
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The other ad's opening first, then this ad's over it.
        platform::ui::Application::sharedApplication().beginIgnoringInteractionEvents();
        browser()->showURL(page("two.html"), std::string("ad-2"), otherView, event_);
        ASSERT_TRUE(loadedPage("two.html"));
        open(page("one.html"));
        ASSERT_TRUE(loadedPage("one.html"));
        platform::RunLoop::main().runFor(1);  // slid in
        notices_.heard.clear();
        row.close();
        platform::RunLoop::main().runFor(1);
        EXPECT_EQ(browser()->dismissed(), row.closes);
        EXPECT_EQ(MMFullscreenContainer::sharedContainer().isFullscreen(), !row.closes);
        EXPECT_EQ(notices_.heard, row.closes ? (std::vector<std::string>{"willDismiss", "didDismiss"})
                                             : std::vector<std::string>{});
        browser()->dismiss();
        platform::RunLoop::main().runFor(1);
        EXPECT_FALSE(MMFullscreenContainer::sharedContainer().isFullscreen());
    }
    bridge.setDelegate({});
    otherView->setAdVC(nullptr);
}

TEST_F(EmbeddedBrowserTest, HandsBridgeCallsToTheBridge) {
    struct Call {
        std::string method;
        MMBridgeLink::Arguments args;
        std::string basePath;
        platform::web::WebView* webView;
    };
    std::vector<Call> calls;
    MMBridgeLink link;
    link.processMMBridgeMethod = [&](const std::string& method, platform::web::WebView& webView,
                                     const MMBridgeLink::Arguments& args, const std::string& basePath) {
        calls.push_back({method, args, basePath, &webView});
    };
    SetBridgeLink(link);
    open(page("one.html"));
    ASSERT_TRUE(loadedPage("one.html"));

    const struct {
        const char* name;
        std::string url;
        std::string method;
        MMBridgeLink::Arguments args;
    } cases[] = {
        {"with arguments", "mmbridge:playsound?file=a%20b.mp3&x", "playsound",
         LuminaJSBridgeArguments({{"file", "a b.mp3"}, {"x", ""}})},
        {"without", "MMBRIDGE:vibrate", "vibrate", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        EXPECT_FALSE(ask(c.url));
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].method, c.method);
        ASSERT_EQ(calls[0].args.has_value(), c.args.has_value());
        if (c.args) {
            EXPECT_EQ(calls[0].args->items(), c.args->items());
        }
        EXPECT_EQ(calls[0].basePath, controller_->ad()->path().value_or(""));
        EXPECT_EQ(calls[0].webView, browser()->webView().get());
        EXPECT_EQ(controller_->getStrRequest(), std::optional<std::string>(c.url));
    }
}

// Through the shared bridge: a page in the browser asks for the device id
// and hears the answer in its Device object.
TEST_F(EmbeddedBrowserTest, APageInTheBrowserHearsTheBridgesReply) {
    UseSharedBridge();
    write("asks.html",
          "<html><head><script>var heard = 'nothing'; var Device = {DeviceID: {set: function (v) { heard = v; }}};"
          "</script></head><body><a href=\"mmbridge:getDeviceID\">id</a></body></html>");
    open(page("asks.html"));
    ASSERT_TRUE(loadedPage("asks.html"));
    ASSERT_TRUE(browser()->webView()->clickLink("mmbridge:getDeviceID"));
    ASSERT_TRUE(platform::testing::PumpUntil(
        [&] { return browser()->webView()->stringByEvaluatingJavaScriptFromString("heard") != "nothing"; }));
    EXPECT_EQ(browser()->webView()->stringByEvaluatingJavaScriptFromString("heard"),
              tracking::LuminaAnalyticsManager::sharedInstance().md5DeviceID());
    // Not loaded: the page stays.
    EXPECT_EQ(browser()->webView()->request().url().absoluteString(), page("asks.html"));
    EXPECT_EQ(controller_->getStrRequest(), std::optional<std::string>("mmbridge:getDeviceID"));
}

TEST_F(EmbeddedBrowserTest, AFailedLoadAlertsAndItsDismissalClosesTheBrowser) {
    open(page("one.html"));
    ASSERT_TRUE(loadedPage("one.html"));
    auto web = browser()->webView();
    for (const char* quiet : {"Frame load interrupted", "Plug-in handled load"}) {
        SCOPED_TRACE(quiet);
        browser()->didFailLoadWithError(*web, platform::Error("NSURLErrorDomain", -1, quiet));
        EXPECT_TRUE(platform::ui::AlertView::visibleAlerts().empty());
    }
    browser()->didFailLoadWithError(*web, platform::Error("NSURLErrorDomain", -1003, "A server with the specified hostname could not be found."));
    const auto alerts = platform::ui::AlertView::visibleAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->title(), "Couldn't load web page");
    EXPECT_EQ(alerts[0]->message(), "A server with the specified hostname could not be found.");
    EXPECT_FALSE(browser()->dismissed());
    ASSERT_TRUE(alerts[0]->pressButtonWithTitle("OK"));
    EXPECT_TRUE(browser()->dismissed());
}

TEST_F(EmbeddedBrowserTest, ToolbarFollowsTheDeviceKind) {
    const struct {
        const char* name;
        platform::ui::UserInterfaceIdiom idiom;
        double height;
        Rect back, forward;
        double closeFromRight, buttonWidth;
    } cases[] = {
        {"phone", platform::ui::UserInterfaceIdiom::Phone, 30, {20, 0, 40, 30}, {100, 0, 40, 30}, 60, 40},
        {"tablet", platform::ui::UserInterfaceIdiom::Pad, 49, {20, 0, 70, 49}, {100, 0, 70, 49}, 90, 70},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MMEmbeddedBrowserController::resetShared();
        platform::ui::Device::currentDevice().setUserInterfaceIdiom(c.idiom);
        auto b = browser();
        auto view = b->view();
        const Rect bounds = view->bounds();
        EXPECT_EQ(b->toolbarView()->frame(), Rect(0, bounds.size.height - c.height, bounds.size.width, c.height));
        EXPECT_EQ(b->webViewContainer()->frame(), Rect(0, 0, bounds.size.width, bounds.size.height - c.height));
        EXPECT_EQ(b->backButton()->frame(), c.back);
        EXPECT_EQ(b->forwardButton()->frame(), c.forward);
        EXPECT_EQ(b->dismissButton()->frame(),
                  Rect(bounds.size.width - c.closeFromRight, 0, c.buttonWidth, c.height));
        EXPECT_TRUE(b->toolbarView()->image());
    }
}

}  // namespace
}  // namespace lumina

namespace lumina {
namespace {

// Click-throughs that come faster than the browser shows (two before its
// page is up): each opening's block on touches is its own and is given back
// once, whichever way the browser then ends, and the host's full-screen
// count, told of both openings, is taken back to 0 by the one end; the
// touches come back and the next click-through works as the first did.
TEST_F(EmbeddedBrowserTest, ClickThroughsBeforeTheBrowserShowsEachGiveTheirTouchesBack) {
    auto& app = platform::ui::Application::sharedApplication();
    const struct {
        const char* name;
        bool closeBeforeItShows;
    } rows[] = {{"its page shows", false}, {"closed before it shows", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto banner = std::make_shared<LuminaAdView>(Rect{0, 200, 320, 50});
        banner->setDelegate(noticesOwner_);
        window_->addSubview(banner);
        auto controller = LuminaAdViewController::create();
        controller->setAd(storedAd("ad-3", 320, 50));
        banner->setAdVC(controller);
        for (int i = 0; i < 2; ++i) {
            app.beginIgnoringInteractionEvents();  // as each click-through does
            browser()->showURL(page("one.html"), std::string("ad-3"), banner, event_);
        }
        if (row.closeBeforeItShows) {
            browser()->dismiss();
        } else {
            ASSERT_TRUE(loadedPage("one.html"));
            platform::RunLoop::main().runFor(2.5);  // past the fallback display
            EXPECT_FALSE(app.isIgnoringInteractionEvents()) << "the touches are given back once the page shows";
            browser()->dismiss();
        }
        platform::RunLoop::main().runFor(1.0);
        EXPECT_FALSE(app.isIgnoringInteractionEvents()) << "a block was left after the browser ended";
        EXPECT_EQ(banner->blockers(), 0) << "the host's full-screen count was left up";
        // The next click-through.
        app.beginIgnoringInteractionEvents();
        browser()->showURL(page("one.html"), std::string("ad-3"), banner, event_);
        EXPECT_TRUE(app.isIgnoringInteractionEvents());
        browser()->dismiss();
        platform::RunLoop::main().runFor(1.0);
        EXPECT_FALSE(app.isIgnoringInteractionEvents());
        EXPECT_EQ(banner->blockers(), 0);
        EXPECT_TRUE(MMFullscreenContainer::sharedContainer().views().empty());
        banner->setAdVC(nullptr);
        banner->removeFromSuperview();
    }
}

}  // namespace
}  // namespace lumina

namespace lumina {
namespace {

// What one ad view's host hears of its full screen: the slot is in full
// screen from the start to the end (as the mediation layer keeps it).
struct FullScreenHost : LuminaAdViewDelegate {
    int started = 0, ended = 0, displayed = 0, dismissed = 0;
    bool adViewWillStartFullScreen(LuminaAdView&) override { return ++started, true; }
    bool adViewDidEndFullScreen(LuminaAdView&) override { return ++ended, true; }
    bool adViewWillDisplayEmbeddedBrowser(LuminaAdView&) override { return ++displayed, true; }
    bool adViewDidDismissEmbeddedBrowser(LuminaAdView&) override { return ++dismissed, true; }
    bool inFullScreen() const { return started > ended; }
};

// The one browser, opened again at every phase of the opening before
// (loading, shown, sliding out, gone), by the same ad view or by another:
// each opening's holds are its own. The newer opening comes up and works;
// an opener it replaced has its cover back at once (its slot leaves full
// screen); once the browser has gone no touch is ignored, the status bar is
// as it was, and no ad view keeps a cover or its slot in full screen. (A
// slide-out's end used to take down the page opened meanwhile and leave its
// touches blocked for good; a second ad's opening left the first's slot in
// full screen for good.)
TEST_F(EmbeddedBrowserTest, AnOpeningAtEveryPhaseOfThePreviousOneHoldsOnlyItsOwn) {
    // The newer opening's page is never answered: the opener's touches come
    // back only at the browser's fallback display, 2 s after it opened.
    sim::Server server;
    server.respond("GET", "/slow", sim::Response::text("<html>late</html>", "text/html").stalled());
    ASSERT_TRUE(server.start());
    auto& app = platform::ui::Application::sharedApplication();
    auto& container = MMFullscreenContainer::sharedContainer();
    enum class Phase { Loading, Shown, SlidingOut, Gone };
    const struct {
        const char* name;
        Phase phase;
        bool sameOpener;
    } rows[] = {
        {"loading, the same ad view", Phase::Loading, true},
        {"loading, another ad view", Phase::Loading, false},
        {"shown, the same ad view", Phase::Shown, true},
        {"shown, another ad view", Phase::Shown, false},
        {"sliding out, the same ad view", Phase::SlidingOut, true},
        {"sliding out, another ad view", Phase::SlidingOut, false},
        {"gone, the same ad view", Phase::Gone, true},
        {"gone, another ad view", Phase::Gone, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        app.setStatusBarHidden(false);
        struct Opener {
            std::shared_ptr<FullScreenHost> host = std::make_shared<FullScreenHost>();
            std::shared_ptr<LuminaAdView> view;
            std::shared_ptr<LuminaAdViewController> controller;
        } openers[2];
        for (int i = 0; i < 2; ++i) {
            auto& o = openers[i];
            o.view = std::make_shared<LuminaAdView>(Rect{0, 100.0 + 60 * i, 320, 50});
            o.view->setAdSlotKey("banner");
            o.view->setDelegate(o.host);
            window_->addSubview(o.view);
            o.controller = LuminaAdViewController::create();
            o.controller->setAd(storedAd("ad-" + std::to_string(i), 320, 50));
            o.view->setAdVC(o.controller);
        }
        auto openBy = [&](Opener& o, const std::string& url) {
            app.beginIgnoringInteractionEvents();  // as a click-through does
            browser()->showURL(url, std::string("ad"), o.view, event_);
        };
        Opener& first = openers[0];
        Opener& second = openers[row.sameOpener ? 0 : 1];

        openBy(first, page("one.html"));
        if (row.phase != Phase::Loading) {
            ASSERT_TRUE(loadedPage("one.html"));
            platform::RunLoop::main().runFor(0.31);  // slid in
            ASSERT_FALSE(app.isIgnoringInteractionEvents());
        }
        if (row.phase == Phase::SlidingOut || row.phase == Phase::Gone) {
            browser()->dismiss();
            platform::RunLoop::main().runFor(row.phase == Phase::SlidingOut ? 0.1 : 0.5);
        }

        openBy(second, server.url("/slow"));
        platform::RunLoop::main().runFor(2.5);  // past every slide and the fallback display
        EXPECT_FALSE(app.isIgnoringInteractionEvents()) << "the newer opening's touches were not given back";
        ASSERT_TRUE(browser()->isViewLoaded()) << "the newer opening was taken down";
        ASSERT_TRUE(browser()->toolbarView());
        EXPECT_TRUE(browser()->toolbarView()->superview()) << "the newer opening's page was not shown";
        EXPECT_EQ(container.views().size(), 1u);
        EXPECT_TRUE(app.isStatusBarHidden());
        EXPECT_EQ(second.view->blockers(), 1);
        EXPECT_TRUE(second.host->inFullScreen());
        if (!row.sameOpener) {
            EXPECT_EQ(first.view->blockers(), 0) << "the replaced opener kept its cover";
            EXPECT_FALSE(first.host->inFullScreen()) << "the replaced opener's slot stayed in full screen";
        }

        browser()->dismissButton()->sendActionsForControlEvents(platform::ui::kControlEventTouchUpInside);
        platform::RunLoop::main().runFor(1.0);
        EXPECT_FALSE(app.isIgnoringInteractionEvents());
        EXPECT_FALSE(app.isStatusBarHidden());
        EXPECT_FALSE(browser()->isViewLoaded());
        EXPECT_TRUE(container.views().empty());
        for (auto& o : openers) {
            SCOPED_TRACE(&o == &openers[0] ? "the first ad view" : "the other ad view");
            EXPECT_EQ(o.view->blockers(), 0);
            EXPECT_FALSE(o.host->inFullScreen());
            EXPECT_EQ(o.host->started, o.host->ended);
            EXPECT_EQ(o.host->displayed, o.host->dismissed) << "every display told is ended once";
        }
        // The next click-through works as the first did.
        openBy(first, page("one.html"));
        ASSERT_TRUE(loadedPage("one.html"));
        EXPECT_FALSE(app.isIgnoringInteractionEvents());
        EXPECT_TRUE(first.host->inFullScreen());
        browser()->dismiss();
        platform::RunLoop::main().runFor(1.0);
        EXPECT_FALSE(app.isIgnoringInteractionEvents());
        EXPECT_FALSE(app.isStatusBarHidden());
        EXPECT_EQ(first.view->blockers(), 0);
        EXPECT_FALSE(first.host->inFullScreen());
        for (auto& o : openers) {
            o.view->setDelegate({});
            o.view->setAdVC(nullptr);
            o.view->removeFromSuperview();
        }
    }
    server.releaseStalls();
    server.stop();
}

}  // namespace
}  // namespace lumina

namespace lumina {
namespace {

// The gate's interval is measured on the monotonic clock: the wall clock set
// forward or back (by the user or the network) lets no second link leave
// inside the interval, and does not keep the gate closed after it.
TEST_F(EmbeddedBrowserTest, TheOutsideGateIsNotOpenedByAWallClockStep) {
    auto& app = platform::ui::Application::sharedApplication();
    app.setCanOpenURLAnswer([](const std::string&) { return true; });
    for (const double step : {600.0, -600.0}) {
        SCOPED_TRACE(step > 0 ? "set forward" : "set back");
        LuminaOutsideOpen::resetShared();
        app.clearOpenedURLs();
        EXPECT_EQ(LuminaOutsideOpen::open("tel:1"), std::optional<bool>(true));
        platform::Clock::stepWallClock(step);
        platform::Clock::advance(kOutsideOpenInterval / 2);
        EXPECT_EQ(LuminaOutsideOpen::open("tel:2"), std::nullopt) << "a second link left inside the interval";
        platform::Clock::advance(kOutsideOpenInterval);
        EXPECT_EQ(LuminaOutsideOpen::open("tel:3"), std::optional<bool>(true)) << "the gate stayed closed";
        EXPECT_EQ(app.openedURLs().size(), 2u);
    }
    app.setCanOpenURLAnswer({});
}

}  // namespace
}  // namespace lumina
