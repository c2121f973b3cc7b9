// What an ad in the slot can do beyond showing itself, against the simulated
// mediation server in manual time: the page's "adbrokerjavascript:" commands
// (each to its action), expansion and collapse with their geometry, the
// browser opened only when a view is really presented, the link routing of
// the slot (a touch counted once as a click and routed to the browser through
// the click address's redirect) and of the browser, videos played by the
// platform movie player (a scripted one), and the shake and motion readings
// fed to the accelerometer.

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <utility>
#include <vector>

#include "ads/broker/AdBrokerCustomAdView.h"
#include "ads/broker/AdBrokerFullScreenController.h"
#include "ads/broker/AdBrokerMovieView.h"
#include "ads/broker/AdBrokerViewPrivate.h"
#include "ads/broker/AdBrokerWebView.h"
#include "ads/broker/tests/BrokerTestSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/media/MoviePlayerView.h"
#include "platform/media/MoviePlayerViewController.h"
#include "platform/media/ScriptedMoviePlayer.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/testing/MainThreadViolations.h"
#include "platform/testing/Pump.h"
#include "platform/ui/Accelerometer.h"
#include "platform/ui/Event.h"
#include "platform/ui/View.h"
#include "sim/AdBrokerStaticService.h"
#include "sim/MediationService.h"
#include "sim/Misbehaviour.h"
#include "sim/Server.h"
#include "sim/ServiceState.h"

namespace brokertest {
namespace {

using broker::AdBrokerViewPrivate;
using platform::ui::Rect;
using platform::web::WebViewNavigationType;
using sim::MediationAnswer;
using sim::MediationState;

struct SlotDelegate : RecordingAdDelegate {
    bool getAdSucceeded() override { return note("getAdSucceeded"); }
    bool getAdFailed() override { return note("getAdFailed"); }
    bool getInterstitialAdSucceeded() override { return note("getInterstitialAdSucceeded"); }
    bool getInterstitialAdFailed() override { return note("getInterstitialAdFailed"); }
    bool disableRotations() override { return note("disableRotations"); }
    bool enableRotations() override { return note("enableRotations"); }
    bool adBrokerViewWasClicked() override { return note("adBrokerViewWasClicked"); }
    bool handleAdBrokerSDKClick(const std::string& text) override { return note("sdk " + text); }
    bool fullScreenWebViewActivated() override { return note("fullScreenWebViewActivated"); }
    bool fullScreenWebViewClosed() override { return note("fullScreenWebViewClosed"); }
    std::optional<bool> animationsEnabled() override { return false; }
    bool heard(const std::string& notice) const {
        return std::find(notices.begin(), notices.end(), notice) != notices.end();
    }
};

// A page whose functions record how they were called.
constexpr const char* kRecordingPage =
    "<script>var got = [];function f(a){got.push('f:' + a);}function c(){got.push('c');}"
    "function s(){got.push('s');}</script><b>ad</b>";

class SlotTest : public BrokerTest {
public:  // the table's checks reach in
    void SetUp() override {
        BrokerTest::SetUp();
        platform::Clock::useManualTime();
        platform::ui::Accelerometer::resetShared();
        std::string error;
        ASSERT_TRUE(server.start(&error)) << error;
        ASSERT_TRUE(server.installService("mediation"));
        ASSERT_TRUE(server.installService("adbroker-static"));
        mediation = sim::ServiceState<MediationState>::Of(server);
        pixels = sim::ServiceState<sim::AdBrokerPixelState>::Of(server);
        setenv(broker::kMediationServerURLKey, server.baseURL().c_str(), 1);
        platform::net::Reachability::setOverrideFlags(platform::net::kReachabilityReachable);
        delegate = std::make_shared<SlotDelegate>();
        root = showApplication();
        delegate->controller = root;
    }
    void TearDown() override {
        if (view) view->removeFromSuperview();
        view.reset();
        unsetenv(broker::kMediationServerURLKey);
        platform::ui::Accelerometer::resetShared();
        BrokerTest::TearDown();
        server.stop();
        platform::Clock::useRealTime();
    }

    static bool pump(const std::function<bool()>& done) { return platform::testing::PumpUntil(done, 30); }
    std::string click(const std::string& name) const { return server.baseURL() + "/fam/click/" + name; }

    // The slot, on screen in the application's view, showing one ad.
    void showAd(const std::string& document) {
        mediation->push(MediationAnswer::With(document));
        view = AdBrokerViewPrivate::createAdBrokerViewWithDelegate(delegate);
        root->view()->addSubview(view);
        view->getAdWithNotification();
        ASSERT_TRUE(pump([&] { return delegate->heard("getAdSucceeded") || delegate->heard("getAdFailed"); }));
        ASSERT_TRUE(delegate->heard("getAdSucceeded"));
        delegate->notices.clear();
    }
    void showHtmlAd(const std::string& markup = kRecordingPage) { showAd(MediationState::HtmlAd(markup, click("a"))); }
    std::shared_ptr<broker::AdBrokerWebView> page() const { return view->state().adBrokerMinimizedWebView; }
    std::string got() const { return page()->stringByEvaluatingJavaScriptFromString("got.join('|')"); }
    // What the slot's routing answers for an address (true: it loads).
    bool navigate(const std::string& address, WebViewNavigationType type = WebViewNavigationType::Other) {
        return view->shouldStartLoadWithRequest(*page(), platform::net::URLRequest(address), type);
    }
    bool command(const std::string& text) { return navigate("adbrokerjavascript:" + text); }
    void touch(platform::ui::TouchPhase phase) {
        platform::ui::Touch t;
        t.phase = phase;
        t.locationInWindow = view->convertRect({10, 10, 0, 0}, nullptr).origin;
        t.window = window;
        auto event = platform::ui::Event::touchEvent({t});
        if (phase == platform::ui::TouchPhase::Began) view->touchesBegan({t}, *event);
        else if (phase == platform::ui::TouchPhase::Ended) view->touchesEnded({t}, *event);
        else view->touchesCancelled({t}, *event);
    }
    bool browserUp() const { return root->modalViewController() == view->state().adbrokerFullScreenViewController; }

    sim::Server server;
    std::shared_ptr<MediationState> mediation;
    std::shared_ptr<sim::AdBrokerPixelState> pixels;
    std::shared_ptr<SlotDelegate> delegate;
    std::shared_ptr<platform::ui::ViewController> root;
    std::shared_ptr<AdBrokerViewPrivate> view;
};

// --- the page's commands ---

TEST_F(SlotTest, EachCommandOfThePageIsCarriedOutAndItsNavigationCancelled) {
    struct Case {
        const char* name;
        std::vector<std::string> commands;
        std::function<void(SlotTest&)> check;
    };
    const std::vector<Case> cases = {
        {"checkNetworkAvailable calls the function with YES", {"checkNetworkAvailable?callbackFn=f"},
         [](SlotTest& t) { EXPECT_EQ(t.got(), "f:YES"); }},
        {"init hands the page its geometry and turns the bridge on",
         {"init?callbackFn=f&displayCallbackFn=shown&hiddenCallbackFn=gone&detectShakeCallbackFn=s"},
         [](SlotTest& t) {
             const std::string g = t.got();
             EXPECT_NE(g.find("f:{'x':0.000000,'y':0.000000,'width':320.000000,'height':50.000000,"), std::string::npos)
                 << g;
             EXPECT_NE(g.find("'network':'YES','orientation':'0'}"), std::string::npos) << g;
             EXPECT_TRUE(t.page()->isAdBrokerJavascript());
             EXPECT_EQ(t.page()->getDisplayedFunction(), "shown");
             EXPECT_EQ(t.page()->getHiddenFunction(), "gone");
             EXPECT_EQ(t.view->state().shakeCallbackFn, "s");
         }},
        {"init without its callback does nothing", {"init?displayCallbackFn=shown"},
         [](SlotTest& t) {
             EXPECT_FALSE(t.page()->isAdBrokerJavascript());
             EXPECT_EQ(t.page()->getDisplayedFunction(), std::nullopt);
         }},
        {"detectDisplay and detectHidden name the page's functions",
         {"detectDisplay?callbackFn=d", "detectHidden?callbackFn=h"},
         [](SlotTest& t) {
             EXPECT_EQ(t.page()->getDisplayedFunction(), "d");
             EXPECT_EQ(t.page()->getHiddenFunction(), "h");
         }},
        {"disableRotations locks to the named orientation, once",
         {"disableRotations?lockedOrientation=LandscapeLeft", "disableRotations?lockedOrientation=Portrait"},
         [](SlotTest& t) {
             EXPECT_TRUE(t.view->state().adDisabledRotations);
             EXPECT_EQ(t.view->state().lockedOrientation, 4);
             EXPECT_EQ(t.delegate->notices, std::vector<std::string>{"disableRotations"});
         }},
        {"an unknown orientation disables rotation without a lock",
         {"disableRotations?lockedOrientation=Sideways"},
         [](SlotTest& t) {
             EXPECT_TRUE(t.view->state().adDisabledRotations);
             EXPECT_EQ(t.view->state().lockedOrientation, 1);
         }},
        {"enableRotations undoes it", {"disableRotations?lockedOrientation=Portrait", "enableRotations", "enableRotations"},
         [](SlotTest& t) {
             EXPECT_FALSE(t.view->state().adDisabledRotations);
             EXPECT_EQ(t.delegate->notices, (std::vector<std::string>{"disableRotations", "enableRotations"}));
         }},
        {"disableToolbarUntilEnabled", {"disableToolbarUntilEnabled"},
         [](SlotTest& t) { EXPECT_EQ(t.view->state().toolBarStatus, 2); }},
        {"disableToolbarUntilClick", {"disableToolbarUntilClick"},
         [](SlotTest& t) { EXPECT_EQ(t.view->state().toolBarStatus, 1); }},
        {"enableToolbar", {"disableToolbar", "enableToolbar"},
         [](SlotTest& t) { EXPECT_EQ(t.view->state().toolBarStatus, 0); }},
        {"firePixel fires it", {"firePixel?pixelURL=PIXEL"},
         [](SlotTest& t) { EXPECT_TRUE(pump([&] { return t.pixels->count("/adbroker/pixel/p1") == 1; })); }},
        {"enableInlineVideo", {"enableInlineVideo"},
         [](SlotTest& t) { EXPECT_TRUE(t.page()->allowsInlineMediaPlayback()); }},
        {"setBackgroundColor paints the slot", {"setBackgroundColor?red=0.5&blue=0.25"},
         [](SlotTest& t) {
             const auto c = t.view->backgroundColor().value_or(platform::ui::Color{});
             EXPECT_DOUBLE_EQ(c.red, 0.5);
             EXPECT_DOUBLE_EQ(c.green, 0);
             EXPECT_DOUBLE_EQ(c.blue, 0.25);
             EXPECT_DOUBLE_EQ(c.alpha, 1.0);
         }},
        {"a component above 1 is ignored entirely", {"setBackgroundColor?red=1.5&green=0.5"},
         [](SlotTest& t) { EXPECT_DOUBLE_EQ(t.view->backgroundColor().value_or(platform::ui::Color{}).green, 0); }},
        {"maximize with parameters is still maximize", {"maximize?any=1"},
         [](SlotTest& t) {
             EXPECT_TRUE(t.view->state().inFullScreenMode);
             EXPECT_TRUE(pump([&] { return t.browserUp(); }));
         }},
        {"two question marks leave a command without parameters", {"checkNetworkAvailable?callbackFn=f?x"},
         [](SlotTest& t) { EXPECT_EQ(t.got(), ""); }},
        {"an unknown word does nothing", {"teleport?callbackFn=f"},
         [](SlotTest& t) {
             EXPECT_EQ(t.got(), "");
             EXPECT_FALSE(t.view->state().inFullScreenMode);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        showHtmlAd();
        for (std::string text : c.commands) {
            if (auto at = text.find("PIXEL"); at != std::string::npos)
                text.replace(at, 5, broker::AdBrokerUtilities::urlEncode(server.baseURL() + "/adbroker/pixel/p1"));
            EXPECT_FALSE(command(text)) << text << ": a command never loads in the slot";
        }
        c.check(*this);
        if (view->state().inFullScreenMode) {
            view->closeFullScreenView();
            pump([&] { return root->modalViewController() == nullptr; });
        }
        view->removeFromSuperview();
        view.reset();
        delegate->notices.clear();
    }
}

TEST_F(SlotTest, InlineVideoStaysAsItWasOnSystemsBeforeFour) {
    platform::ui::Device::currentDevice().setSystemVersion("3.1");
    showHtmlAd();
    const bool before = page()->allowsInlineMediaPlayback();
    EXPECT_FALSE(command("enableInlineVideo"));
    EXPECT_EQ(page()->allowsInlineMediaPlayback(), before);
}

TEST_F(SlotTest, InlineVideoFollowsTheCommandFromSystemFourOnVersionTenToo) {
    for (const char* version : {"4.0", "10.0"}) {
        SCOPED_TRACE(version);
        platform::ui::Device::currentDevice().setSystemVersion(version);
        showHtmlAd();
        EXPECT_FALSE(command("disableInlineVideo"));
        EXPECT_FALSE(page()->allowsInlineMediaPlayback());
        EXPECT_FALSE(command("enableInlineVideo"));
        EXPECT_TRUE(page()->allowsInlineMediaPlayback());
        view->removeFromSuperview();
        view.reset();
    }
}

// --- expansion ---

TEST_F(SlotTest, ExpandToMovesThePageOverTheApplicationAndCollapseBringsItBack) {
    showHtmlAd();
    view->setFrame({0, 380, 320, 50});
    EXPECT_FALSE(command("expandTo?x=10&y=20&width=300&height=250.5&collapseFn=c"));
    EXPECT_EQ(page()->superviewPointer(), root->view().get());
    EXPECT_EQ(page()->frame(), Rect(10, 20, 300, 250.5));
    EXPECT_TRUE(view->isAdExpanded());
    EXPECT_EQ(delegate->notices, std::vector<std::string>{"adDidExpand"});

    // The application collapses it: back into the slot, the page told.
    view->collapseAd();
    EXPECT_EQ(page()->superviewPointer(), view.get());
    EXPECT_EQ(page()->frame(), Rect(0, 0, 320, 50));
    EXPECT_FALSE(view->isAdExpanded());
    EXPECT_EQ(got(), "c");
    EXPECT_EQ(delegate->notices, (std::vector<std::string>{"adDidExpand", "adDidCollapse"}));

    // The page collapses itself; a missing value leaves it in place.
    EXPECT_FALSE(command("expandTo?x=0&y=0&width=320&height=480&collapseFn=c();"));
    EXPECT_FALSE(command("collapse"));
    EXPECT_EQ(page()->superviewPointer(), view.get());
    EXPECT_FALSE(page()->isExpanded());
    EXPECT_FALSE(command("expandTo?x=0&y=0&width=320&collapseFn=c"));
    EXPECT_FALSE(page()->isExpanded()) << "height is required";
}

// A page expanded over the application belongs to its slot: however the
// slot lets it go (taken out of the application's view, let go itself, its
// page replaced by the next ad), the page leaves the application's view
// with it, and the expansion the application heard of is told over. Left
// there, a page no slot hears any more covers part of the application and
// takes its touches for good.
TEST_F(SlotTest, AnExpandedPageLeavesTheApplicationWithItsSlot) {
    struct Case {
        const char* name;
        std::function<void(SlotTest&)> end;
    };
    const std::vector<Case> cases = {
        {"the slot taken out of the application's view", [](SlotTest& t) { t.view->removeFromSuperview(); }},
        {"the slot let go",
         [](SlotTest& t) {
             t.view->removeFromSuperview();
             t.view.reset();
         }},
        {"the next ad takes the slot",
         [](SlotTest& t) {
             t.mediation->push(MediationAnswer::With(MediationState::HtmlAd("<b>next</b>", t.click("n"))));
             t.view->getAdWithNotification();
             ASSERT_TRUE(pump([&] { return t.delegate->heard("getAdSucceeded") || t.delegate->heard("getAdFailed"); }));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate->notices.clear();
        showHtmlAd();
        EXPECT_FALSE(command("expandTo?x=10&y=20&width=300&height=250&collapseFn=c"));
        const std::weak_ptr<broker::AdBrokerWebView> expanded = page();
        ASSERT_EQ(page()->superviewPointer(), root->view().get());

        c.end(*this);
        platform::testing::PumpUntil([] { return false; }, 0.2);
        const auto& over = root->view()->subviews();
        const auto left = expanded.lock();
        EXPECT_FALSE(left && std::find(over.begin(), over.end(), left) != over.end())
            << "the expanded page is left over the application";
        EXPECT_EQ(std::count(delegate->notices.begin(), delegate->notices.end(), "adDidExpand"),
                  std::count(delegate->notices.begin(), delegate->notices.end(), "adDidCollapse"))
            << platform::Join(delegate->notices, ",");

        if (view) view->removeFromSuperview();
        view.reset();
        if (left) left->removeFromSuperview();  // the next case starts with the application's view clear
    }
}

// A page another ad has replaced (here a picture ad) is no longer the slot's:
// its own timers still run, and a command it sends then must change nothing
// of the slot or the application. Heard, it brings itself back over the
// application, opens the browser with no touch (and the full screen refuses
// every ask until someone closes it), or locks the application's rotation
// for an ad that is not on show.
TEST_F(SlotTest, APageAnotherAdReplacedCommandsNothing) {
    struct Case {
        const char* name;
        const char* command;
        std::function<void(SlotTest&, const std::shared_ptr<broker::AdBrokerWebView>&)> check;
    };
    const std::vector<Case> cases = {
        {"expandTo", "expandTo?x=0&y=0&width=320&height=480&collapseFn=c",
         [](SlotTest& t, const std::shared_ptr<broker::AdBrokerWebView>& old) {
             EXPECT_NE(old->superviewPointer(), t.root->view().get()) << "the replaced page is back over the application";
             EXPECT_FALSE(t.delegate->heard("adDidExpand"));
         }},
        {"maximize", "maximize",
         [](SlotTest& t, const std::shared_ptr<broker::AdBrokerWebView>&) {
             EXPECT_FALSE(t.view->isInFullScreenMode()) << "a browser opened with no touch";
             EXPECT_FALSE(t.delegate->heard("fullScreenWebViewActivated"));
         }},
        {"disableRotations", "disableRotations?lockedOrientation=landscape",
         [](SlotTest& t, const std::shared_ptr<broker::AdBrokerWebView>&) {
             EXPECT_FALSE(t.delegate->heard("disableRotations")) << "rotations locked for an ad not on show";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The page sends its command on its own timer, a few seconds after it loaded.
        showHtmlAd(std::string(kRecordingPage) + "<script>setTimeout(function () { document.location = "
                                                 "'adbrokerjavascript:" +
                   c.command + "'; }, 3000);</script>");
        const auto old = page();
        mediation->push(MediationAnswer::With(MediationState::Ad("imageview")
                                                  .withClickURL(click("p"))
                                                  .withImageURL(server.url("/fam/image/good.png"))
                                                  .document()));
        view->getAdWithNotification();
        ASSERT_TRUE(pump([&] { return delegate->heard("getAdSucceeded") || delegate->heard("getAdFailed"); }));
        ASSERT_TRUE(delegate->heard("getAdSucceeded"));
        ASSERT_EQ(view->state().activeMinimizedView, view->state().imageViewAd) << "the picture ad is on show";
        delegate->notices.clear();

        for (int second = 0; second < 5; ++second) {
            platform::Clock::advance(1);
            platform::testing::PumpUntil([] { return false; }, 0.1);
        }
        c.check(*this, old);

        if (view && view->state().adbrokerFullScreenViewController->isUp()) view->closeFullScreenView();
        platform::testing::PumpUntil([] { return false; }, 0.2);
        old->removeFromSuperview();
        view->removeFromSuperview();
        view.reset();
        platform::RunLoop::main().runPending();
    }
}

// The application's rotation is a hold of the ad whose page locked it: it
// hears "disableRotations" once and "enableRotations" once, however the
// lock ends (the page's own ask, the next ad, the slot let go). An
// interstitial's page locks its own screen only: none of its ends unlocks
// the application, which would hear an unlock it never heard locked.
TEST_F(SlotTest, TheApplicationsRotationIsUnlockedOnlyWhereItWasLocked) {
    const std::function<void(SlotTest&)> pageAsks = [](SlotTest& t) { EXPECT_FALSE(t.command("enableRotations")); };
    const std::function<void(SlotTest&)> nextAd = [](SlotTest& t) {
        t.mediation->push(MediationAnswer::With(MediationState::HtmlAd("<b>next</b>", t.click("n"))));
        t.view->getAdWithNotification();
        EXPECT_TRUE(pump([&] { return t.delegate->heard("getAdSucceeded") || t.delegate->heard("getAdFailed"); }));
        EXPECT_TRUE(t.delegate->heard("getAdSucceeded"));
    };
    const std::function<void(SlotTest&)> letGo = [](SlotTest& t) {
        t.view->removeFromSuperview();
        t.view.reset();
        platform::RunLoop::main().runPending();
    };
    using Lines = std::vector<std::string>;
    const struct {
        const char* name;
        bool interstitial;
        const std::function<void(SlotTest&)>& end;
        Lines heard;
    } cases[] = {
        {"a banner's page unlocks it itself", false, pageAsks, {"disableRotations", "enableRotations"}},
        {"a banner's lock ends with the next ad", false, nextAd, {"disableRotations", "enableRotations"}},
        {"a banner's lock ends with its slot", false, letGo, {"disableRotations", "enableRotations"}},
        {"an interstitial's page unlocks itself", true, pageAsks, {}},
        {"an interstitial's lock ends with the next ad", true, nextAd, {}},
        {"an interstitial's lock ends with its slot", true, letGo, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.interstitial) {
            mediation->push(MediationAnswer::With(MediationState::HtmlAd(kRecordingPage, click("i"))));
            view = AdBrokerViewPrivate::createAdBrokerViewWithDelegate(delegate);
            root->view()->addSubview(view);
            view->getInterstitialAd();
            ASSERT_TRUE(pump([&] {
                return delegate->heard("getInterstitialAdSucceeded") || delegate->heard("getInterstitialAdFailed");
            }));
            ASSERT_TRUE(delegate->heard("getInterstitialAdSucceeded"));
            delegate->notices.clear();
        } else {
            showHtmlAd();
        }
        EXPECT_FALSE(command("disableRotations?lockedOrientation=Portrait"));
        EXPECT_TRUE(view->state().adDisabledRotations) << "the page's ask is kept for its own screens";
        c.end(*this);
        Lines heard;
        for (const auto& notice : delegate->notices)
            if (notice == "disableRotations" || notice == "enableRotations") heard.push_back(notice);
        EXPECT_EQ(heard, c.heard);
        if (view) view->removeFromSuperview();
        view.reset();
        platform::RunLoop::main().runPending();
        delegate->notices.clear();
    }
}

// --- the browser ---

TEST_F(SlotTest, TheFullScreenFlagRisesOnlyWithABrowserOnScreen) {
    showHtmlAd();
    struct Case {
        const char* name;
        std::optional<std::string> url;
    };
    for (const Case& c : {Case{"no address", std::nullopt}, Case{"an address another application opens",
                                                                    std::string("mailto:ads@example.org")}}) {
        SCOPED_TRACE(c.name);
        view->openFullScreenViewWithClickURL(c.url);
        EXPECT_FALSE(view->isInFullScreenMode());
        EXPECT_EQ(root->modalViewController(), nullptr);
    }
    // So the slot still takes requests.
    mediation->push(MediationAnswer::With(MediationState::HtmlAd("<b>next</b>", click("b"))));
    view->getAdWithNotification();
    EXPECT_TRUE(pump([&] { return delegate->heard("getAdSucceeded"); }));

    view->openFullScreenViewWithClickURL(click("b"));
    EXPECT_TRUE(view->isInFullScreenMode());
    EXPECT_TRUE(pump([&] { return browserUp() && view->state().adbrokerFullScreenViewController->isMaximized(); }));
    const auto shown = view->state().adBrokerFullScreenWebView;
    view->openFullScreenViewWithClickURL(click("c"));  // already open: nothing
    EXPECT_EQ(view->state().adBrokerFullScreenWebView, shown);
    view->closeFullScreenView();
    EXPECT_FALSE(view->isInFullScreenMode());
    EXPECT_TRUE(pump([&] { return root->modalViewController() == nullptr && delegate->heard("fullScreenWebViewClosed"); }));
    EXPECT_TRUE(server.requestsTo("/fam/click/c").empty());
}

TEST_F(SlotTest, AScriptAdGoesFullScreenAndComesBackByReloadingItsPage) {
    showAd(MediationState::Ad("javascript").withXhtml("<b>script ad</b>").withClickURL(click("s")).document());
    const auto slotPage = page();
    EXPECT_EQ(slotPage->stringByEvaluatingJavaScriptFromString("String(adBrokerIsInitialLoad)"), "1");
    EXPECT_FALSE(command("maximize"));
    EXPECT_TRUE(pump([&] { return browserUp(); }));
    EXPECT_EQ(view->state().adbrokerFullScreenViewController->getFullScreenWebView(), slotPage)
        << "the slot's own page is what goes full screen";
    view->closeFullScreenView();
    EXPECT_TRUE(pump([&] { return root->modalViewController() == nullptr && !view->state().javascriptRefreshing; }));
    EXPECT_EQ(slotPage->superviewPointer(), view.get());
    EXPECT_EQ(slotPage->stringByEvaluatingJavaScriptFromString("String(adBrokerIsInitialLoad)"), "0");
    EXPECT_TRUE(delegate->heard("fullScreenWebViewClosed"));
}

// --- routing in the slot ---

TEST_F(SlotTest, ATouchIsOneClickWhoseRedirectEndsInTheBrowser) {
    showAd(MediationState::Ad("html").withXhtml("<b>campaign</b>").withClickURL(click("t")).withSource("campaign").document());
    touch(platform::ui::TouchPhase::Began);
    EXPECT_EQ(view->state().touchSensorView->superviewPointer(), view.get()) << "the dark feedback while down";
    touch(platform::ui::TouchPhase::Ended);
    EXPECT_EQ(view->state().touchSensorView->superviewPointer(), nullptr);
    EXPECT_TRUE(view->state().adViewClicked);
    touch(platform::ui::TouchPhase::Began);
    touch(platform::ui::TouchPhase::Ended);  // the click is already under way: not a second one

    // The click address loads in place once; its redirect opens the browser.
    EXPECT_TRUE(pump([&] { return browserUp(); }));
    EXPECT_FALSE(view->state().adViewClicked);
    EXPECT_EQ(server.requestsTo("/fam/click/t").size(), 1u);
    const auto browserPage = view->state().adBrokerFullScreenWebView;
    ASSERT_TRUE(browserPage);
    EXPECT_TRUE(pump([&] { return browserPage->request().url().path() == "/fam/landing/t" && !browserPage->isLoading(); }));
}

// A click on an image-view ad loads its address off screen and waits for
// the redirect that opens the browser. A page that fails, or an address that
// never redirects, must not leave the slot clicked (every later request
// refused without being sent): the click ends on the failure, and in any
// case once the request bound has passed.
TEST_F(SlotTest, AnImageAdsClickThatFailsOrNeverRedirectsGivesTheSlotBack) {
    struct Case {
        const char* name;
        std::string clickAddress;
        double waitSeconds;  // manual time before the next request
        double wallClockStep = 0;  // the wall clock set meanwhile (by the user, the network)
    };
    const Case cases[] = {
        {"the click's page fails", "http://127.0.0.1:1/nothing-listens-here", 0},
        {"the click's page never redirects", server.baseURL() + "/fam/landing/direct", 61},
        // The wait is an interval: the wall clock set back changes nothing.
        {"the click's page never redirects, the wall clock set back 600 s", server.baseURL() + "/fam/landing/direct",
         61, -600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate->notices.clear();
        showAd(MediationState::Ad("imageview").withClickURL(c.clickAddress).withImageURL(server.url("/fam/image/good.png")).document());
        touch(platform::ui::TouchPhase::Began);
        touch(platform::ui::TouchPhase::Ended);
        ASSERT_TRUE(view->state().adViewClicked);
        const auto clickPage = view->state().adBrokerFullScreenWebView;
        ASSERT_TRUE(clickPage);
        EXPECT_TRUE(pump([&] { return !clickPage->isLoading(); }));
        platform::testing::PumpUntil([] { return false; }, 0.2);
        EXPECT_FALSE(browserUp());
        platform::Clock::stepWallClock(c.wallClockStep);
        platform::Clock::advance(c.waitSeconds);

        mediation->push(MediationAnswer::With(MediationState::HtmlAd("<b>next</b>", click("n"))));
        view->getAdWithNotification();
        EXPECT_TRUE(pump([&] { return !delegate->notices.empty(); }));
        EXPECT_EQ(delegate->notices, std::vector<std::string>{"getAdSucceeded"}) << "the slot asks again";
        EXPECT_FALSE(view->state().adViewClicked);
        view->removeFromSuperview();
        view.reset();
    }
}

// An answer that arrives while the in-app browser is up waits for it to
// close; then it is shown, and the attempt's one notice goes out.
TEST_F(SlotTest, AnAnswerParkedWhileTheBrowserIsUpEndsItsAttemptWhenTheBrowserCloses) {
    showHtmlAd();
    mediation->push(MediationAnswer::With(MediationState::HtmlAd("<b>later</b>", click("l"))).delayed(0.3));
    view->getAdWithNotification();
    ASSERT_TRUE(view->state().adRequestActive);
    view->openFullScreenViewWithClickURL(click("b"));
    ASSERT_TRUE(pump([&] { return browserUp() && !view->state().adRequestActive; }));
    EXPECT_TRUE(view->state().pendingAd) << "parked";
    EXPECT_FALSE(delegate->heard("getAdSucceeded"));

    view->closeFullScreenView();
    EXPECT_TRUE(pump([&] { return delegate->heard("getAdSucceeded") || delegate->heard("getAdFailed"); }));
    platform::testing::PumpUntil([] { return false; }, 0.2);
    EXPECT_EQ(std::count(delegate->notices.begin(), delegate->notices.end(), "getAdSucceeded"), 1);
    EXPECT_FALSE(delegate->heard("getAdFailed"));
    EXPECT_EQ(view->state().pendingAd, nullptr);
    EXPECT_NE(page()->stringByEvaluatingJavaScriptFromString("document.body.innerHTML").find("later"), std::string::npos);
}

// A click can end through the page's own links as well as through the
// browser: each way runs the same end, so an answer parked while the click
// was under way is shown and its attempt's one notice goes out.
TEST_F(SlotTest, EveryWayAClickEndsDeliversTheAnswerParkedMeanwhile) {
    const std::string host = server.baseURL().substr(std::string("http://").size());
    const struct {
        const char* name;
        std::string address;
    } cases[] = {
        {"the page's own sdk link", "adbrokersdk://offer/1"},
        {"the page's own video link", "adbrokervideo://" + host + "/fam/video/clip.mp4"},
        {"a video file", server.url("/fam/video/clip.mp4")},
        {"an address another application opens", "mailto:ads@example.org"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate->notices.clear();
        // The click's own page never answers: only the link can end the click.
        showAd(MediationState::Ad("html")
                   .withXhtml("<b>campaign</b>")
                   .withClickURL(server.url("/adbroker/pixel/stall/click"))
                   .withSource("campaign")
                   .document());
        mediation->push(MediationAnswer::With(MediationState::HtmlAd("<b>parked</b>", click("p"))).delayed(0.3));
        view->getAdWithNotification();
        ASSERT_TRUE(view->state().adRequestActive);
        touch(platform::ui::TouchPhase::Began);
        touch(platform::ui::TouchPhase::Ended);
        ASSERT_TRUE(view->state().adViewClicked);
        ASSERT_TRUE(pump([&] { return !view->state().adRequestActive; }));
        EXPECT_TRUE(view->state().pendingAd) << "parked while the click is under way";
        EXPECT_FALSE(delegate->heard("getAdSucceeded"));

        navigate(c.address, WebViewNavigationType::LinkClicked);
        EXPECT_TRUE(pump([&] { return delegate->heard("getAdSucceeded") || delegate->heard("getAdFailed"); }));
        platform::testing::PumpUntil([] { return false; }, 0.2);
        EXPECT_EQ(std::count(delegate->notices.begin(), delegate->notices.end(), "getAdSucceeded"), 1);
        EXPECT_FALSE(delegate->heard("getAdFailed"));
        EXPECT_FALSE(view->state().adViewClicked);

        if (root->modalViewController()) root->dismissModalViewControllerAnimated(false);
        server.releaseStalls();
        view->removeFromSuperview();
        view.reset();
        platform::testing::PumpUntil([] { return false; }, 0.2);
    }
}

TEST_F(SlotTest, ATouchOnAPlainAdOpensTheBrowserAndACancelledTouchForgetsTheClick) {
    showHtmlAd();
    touch(platform::ui::TouchPhase::Began);
    touch(platform::ui::TouchPhase::Cancelled);
    EXPECT_EQ(root->modalViewController(), nullptr);
    touch(platform::ui::TouchPhase::Began);
    touch(platform::ui::TouchPhase::Ended);
    EXPECT_TRUE(pump([&] { return browserUp(); }));
    EXPECT_TRUE(delegate->heard("fullScreenWebViewActivated"));
}

TEST_F(SlotTest, TheSlotRoutesEachKindOfAddress) {
    showHtmlAd();
    EXPECT_FALSE(navigate("mailto:ads@example.org"));
    EXPECT_TRUE(delegate->heard("adBrokerViewWasClicked"));
    EXPECT_FALSE(navigate("adbrokersdk://offer/7"));
    EXPECT_TRUE(delegate->heard("sdk offer/7"));
    EXPECT_TRUE(navigate("file:///tmp/ad.html"));
    EXPECT_FALSE(view->isInFullScreenMode());

    // Without a touch, an ordinary link leaves for the browser.
    EXPECT_FALSE(navigate(click("x"), WebViewNavigationType::LinkClicked));
    EXPECT_TRUE(view->isInFullScreenMode());
}

// A video click's address is the ad page's choice, and what is refused is
// logged from the main loop, where only short lines may go: the address is
// clipped in the line, whatever its length.
TEST_F(SlotTest, ARefusedVideoClickLogsItsAddressClipped) {
    struct Case {
        const char* name;
        bool videoUp;         // a video is on screen when the click comes
        const char* address;  // after "adbrokervideo://", before the long path
    };
    const Case cases[] = {
        {"an address that does not parse", false, "media.example:99999/"},
        {"a second video while one is up", true, "media.example/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::media::ScriptedMoviePlayer::Factory players(5);
        if (view) view->removeFromSuperview();
        showHtmlAd();
        if (c.videoUp) {
            EXPECT_FALSE(navigate("http://media.example/clip.mp4"));
            ASSERT_TRUE(pump([&] { return root->modalViewController() != nullptr; }));
        }
        platform::testing::MainThreadViolations violations;
        platform::LogCapture log;
        const std::string click = "adbrokervideo://" + std::string(c.address) + std::string(6000, 'v');
        bool clicked = false;
        platform::RunLoop::main().post([&] {
            view->handleCustomAdViewClick(click);
            clicked = true;
        });
        ASSERT_TRUE(pump([&] { return clicked; }));
        EXPECT_TRUE(violations.take().empty());
        bool logged = false;
        for (const auto& line : log.lines()) {
            if (line.find("vvv") == std::string::npos) continue;
            logged = true;
            EXPECT_LE(line.size(), 1024u);
        }
        EXPECT_TRUE(logged);
        if (c.videoUp) {
            players.last()->exitByUser();
            EXPECT_TRUE(pump([&] { return !view->isInFullScreenMode() && root->modalViewController() == nullptr; }));
        }
    }
}

TEST_F(SlotTest, VideosPlayInThePlatformPlayerAndOnOlderSystemsInTheAdLayersOwnView) {
    platform::media::ScriptedMoviePlayer::Factory players(5);
    showHtmlAd();
    EXPECT_FALSE(navigate("http://media.example/clip.mp4"));
    ASSERT_TRUE(players.last());
    auto presented = std::dynamic_pointer_cast<platform::media::MoviePlayerViewController>(root->modalViewController());
    ASSERT_TRUE(presented);
    EXPECT_EQ(presented->moviePlayer(), players.last());
    EXPECT_TRUE(view->isInFullScreenMode()) << "viewing a video";
    EXPECT_TRUE(delegate->heard("fullScreenWebViewActivated"));

    // The viewer leaves: the player is stopped, dismissed, the video over.
    players.last()->finishLoading();
    players.last()->play();
    platform::RunLoop::main().runPending();
    players.last()->exitByUser();
    EXPECT_TRUE(pump([&] { return !view->isInFullScreenMode() && root->modalViewController() == nullptr; }));
    EXPECT_TRUE(delegate->heard("fullScreenWebViewClosed"));

    // A custom ad's video click: "adbrokervideo://" and the address without its scheme.
    view->handleCustomAdViewClick("adbrokervideo://media.example/other.mov");
    ASSERT_EQ(players.made().size(), 2u);
    EXPECT_TRUE(pump([&] { return root->modalViewController() != nullptr; }));
    players.last()->finishLoading();
    players.last()->play();
    platform::Clock::advance(6);  // the movie ends by itself
    EXPECT_TRUE(pump([&] { return !view->isInFullScreenMode() && root->modalViewController() == nullptr; }));

    // Too short to hold an address: refused, nothing played.
    view->handleCustomAdViewClick("adbrokervideo:/");
    view->handleCustomAdViewClick("adbrokervideo");
    EXPECT_EQ(players.made().size(), 2u);
    EXPECT_FALSE(view->isInFullScreenMode());

    // Before 3.2 the ad layer's own movie view plays it, in a full screen of its own.
    platform::ui::Device::currentDevice().setSystemVersion("3.1");
    EXPECT_FALSE(navigate("http://media.example/clip.mp4"));
    ASSERT_EQ(players.made().size(), 3u);
    const auto movie = view->state().adBrokerMovieView;
    ASSERT_TRUE(movie);
    EXPECT_TRUE(view->isInFullScreenMode());
    EXPECT_TRUE(pump([&] { return root->modalViewController() == movie->fullScreenController(); }));
    players.last()->finishLoading();
    EXPECT_TRUE(pump([&] { return movie->isPlaying(); }));
    EXPECT_EQ(movie->moviePlayerController(), nullptr) << "no presented player before 3.2";
    EXPECT_EQ(players.last()->view()->superviewPointer(), movie->backgroundView().get());
    platform::Clock::advance(6);
    EXPECT_TRUE(pump([&] { return !view->isInFullScreenMode() && root->modalViewController() == nullptr; }));
    EXPECT_EQ(view->state().adBrokerMovieView, nullptr);
}

// --- routing in the browser ---

TEST_F(SlotTest, TheBrowserLetsCommandsGoOnExceptMinimize) {
    showHtmlAd();
    view->openFullScreenViewWithClickURL(click("b"));
    ASSERT_TRUE(pump([&] { return browserUp() && view->state().adbrokerFullScreenViewController->isMaximized(); }));
    auto browser = view->state().adbrokerFullScreenViewController;
    auto shown = view->state().adBrokerFullScreenWebView;
    auto route = [&](const std::string& address, WebViewNavigationType type = WebViewNavigationType::Other) {
        return browser->shouldStartLoadWithRequest(*shown, platform::net::URLRequest(address), type);
    };
    EXPECT_TRUE(route("adbrokerjavascript:teleport")) << "an unknown word lets the navigation go on";
    EXPECT_TRUE(route("adbrokerjavascript:disableRotations?lockedOrientation=LandscapeLeft"));
    EXPECT_TRUE(browser->rotationDisabled());
    EXPECT_EQ(browser->lockedOrientation(), 4);
    EXPECT_TRUE(route("adbrokerjavascript:disableToolbarUntilEnabled"));
    EXPECT_EQ(browser->toolbarStatus(), 2);
    EXPECT_TRUE(route("adbrokerjavascript:enableToolbar"));
    EXPECT_TRUE(browser->isToolbarVisible());
    EXPECT_TRUE(route("adbrokerjavascript:detectShake?callbackFn=s"));
    EXPECT_EQ(view->state().shakeCallbackFn, "s") << "through the engine";
    EXPECT_FALSE(route("about:blank"));
    EXPECT_TRUE(route(click("y")));

    EXPECT_FALSE(route("adbrokerjavascript:minimize"));
    EXPECT_FALSE(view->isInFullScreenMode());
    EXPECT_TRUE(pump([&] { return root->modalViewController() == nullptr; }));
}

TEST_F(SlotTest, TheBrowserClosesForAnAddressAnotherApplicationOpens) {
    showHtmlAd();
    view->openFullScreenViewWithClickURL(click("b"));
    ASSERT_TRUE(pump([&] { return browserUp() && view->state().adbrokerFullScreenViewController->isMaximized(); }));
    auto browser = view->state().adbrokerFullScreenViewController;
    EXPECT_FALSE(browser->shouldStartLoadWithRequest(*view->state().adBrokerFullScreenWebView,
                                                     platform::net::URLRequest("mailto:ads@example.org"),
                                                     WebViewNavigationType::Other));
    EXPECT_FALSE(view->isInFullScreenMode());
    EXPECT_TRUE(pump([&] { return root->modalViewController() == nullptr; }));
}

// --- motion ---

struct RecordingAccelerometerDelegate : platform::ui::AccelerometerDelegate {
    int readings = 0;
    void didAccelerate(platform::ui::Accelerometer&, const platform::ui::Acceleration&) override { ++readings; }
};

TEST_F(SlotTest, ShakesAndReadingsReachThePageAndTheAccelerometerGoesBack) {
    auto& accelerometer = platform::ui::Accelerometer::sharedAccelerometer();
    auto other = std::make_shared<RecordingAccelerometerDelegate>();
    const auto otherHold = accelerometer.hold(other, 1.0 / 30.0);
    showHtmlAd();
    EXPECT_FALSE(command("detectShake?callbackFn=s&threshold=1.5"));
    EXPECT_FALSE(command("detectShake?threshold=1.5")) << "without its callback: nothing";

    // Low-pass 0.1: a jump of 10 g leaves a high-pass magnitude of 9.
    accelerometer.feed({10, 0, 0});
    platform::Clock::advance(0.5);
    accelerometer.feed({-10, 0, 0});  // within a second of the last: no second shake
    EXPECT_EQ(got(), "s");
    EXPECT_EQ(other->readings, 2) << "the other holder hears every reading";
    platform::Clock::advance(0.6);
    accelerometer.feed({10, 0, 0});
    EXPECT_EQ(got(), "s|s");

    // Readings: raw, low-pass and high-pass values, in that order.
    EXPECT_FALSE(command("detectAcceleration?callbackFn=f&filter=0.5"));
    page()->stringByEvaluatingJavaScriptFromString(
        "got = []; function f(){ got.push(Array.prototype.join.call(arguments, '|')); }");
    const double before[3] = {view->state().accelerationX, view->state().accelerationY, view->state().accelerationZ};
    accelerometer.feed({1, 2, 3});
    std::vector<double> values;
    const std::string text = got();
    for (const char* p = text.c_str(); values.size() < 9; ++p) {
        char* end = nullptr;
        values.push_back(std::strtod(p, &end));
        if (*end != '|') break;
        p = end;
    }
    ASSERT_EQ(values.size(), 9u) << got();
    const double raw[3] = {1, 2, 3};
    for (int axis = 0; axis < 3; ++axis) {
        const double low = raw[axis] * 0.5 + before[axis] * 0.5;
        EXPECT_NEAR(values[axis], raw[axis], 1e-9);
        EXPECT_NEAR(values[3 + axis], low, 1e-9);
        EXPECT_NEAR(values[6 + axis], raw[axis] - low, 1e-9);
    }

    // The next ad gives the slot's hold back; the other holder still hears.
    view->cleanupAccelerometerMonitoring();
    const double low = view->state().accelerationX;
    const int otherBefore = other->readings;
    platform::Clock::advance(1.0 / 30.0);
    accelerometer.feed({5, 0, 0});
    EXPECT_EQ(other->readings, otherBefore + 1);
    EXPECT_EQ(view->state().accelerationX, low) << "the slot no longer hears";
    EXPECT_FALSE(view->state().shakeCallbackFn);
}

// A slot holds the accelerometer at 1/30 s; once the last slot listening
// gives its hold back, whichever slot ends first and however (its ad
// replaced, or the slot let go), the sensor runs at what the application's
// own hold asks, or idles when nobody else holds it.
TEST_F(SlotTest, TheAccelerometersIntervalGoesBackWithIt) {
    auto& accelerometer = platform::ui::Accelerometer::sharedAccelerometer();
    constexpr double kBefore = 0.25, kAds = 1.0 / 30.0;
    struct Case {
        const char* name;
        bool applicationDelegate;  // the application listens first, at 0.25 s (else nobody does)
        int slots;
        bool firstEndsFirst;
        bool letGo;  // the slots are let go (else a new ad replaces their ads)
    };
    const Case cases[] = {
        {"one slot, replaced", false, 1, true, false},
        {"one slot, let go", false, 1, true, true},
        {"two slots, the first ends first, replaced", false, 2, true, false},
        {"two slots, the second ends first, replaced", false, 2, false, false},
        {"two slots, the first ends first, let go", false, 2, true, true},
        {"two slots, the second ends first, let go", false, 2, false, true},
        {"one slot borrowing the application's", true, 1, true, false},
        {"two slots borrowing the application's, the first ends first", true, 2, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto app = std::make_shared<RecordingAccelerometerDelegate>();
        platform::ui::Accelerometer::Hold appHold;
        if (c.applicationDelegate) appHold = accelerometer.hold(app, kBefore);
        const double listening = kAds;
        const double idle = c.applicationDelegate ? kBefore : platform::ui::Accelerometer::kIdleInterval;
        std::vector<std::shared_ptr<AdBrokerViewPrivate>> slots;
        for (int i = 0; i < c.slots; ++i) {
            showHtmlAd();
            EXPECT_FALSE(command("detectAcceleration?callbackFn=f"));
            slots.push_back(std::exchange(view, nullptr));
            EXPECT_DOUBLE_EQ(accelerometer.updateInterval(), listening);
        }
        if (!c.firstEndsFirst) std::reverse(slots.begin(), slots.end());
        for (std::size_t i = 0; i < slots.size(); ++i) {
            if (c.letGo) {
                slots[i]->removeFromSuperview();
                slots[i].reset();
            } else {
                slots[i]->cleanupPreviousAdState();  // what a new ad does to the old one's
            }
            const bool last = i + 1 == slots.size();
            EXPECT_DOUBLE_EQ(accelerometer.updateInterval(), last ? idle : listening)
                << (last ? "the last slot gave it back" : "a slot still listens");
        }
        EXPECT_EQ(accelerometer.isHeld(), c.applicationDelegate);
        for (auto& slot : slots)
            if (slot) slot->removeFromSuperview();
        slots.clear();
        platform::RunLoop::main().runPending();
        delegate->notices.clear();
    }
}

// --- letting go ---

// The application may let go of the slot (and of what it lent the slot) at
// any phase, while the slot's callbacks are still due: a request, a picture
// or a custom ad's pictures under way, an ad on screen with its bounds and
// timers running, the browser up, the browser closing, the accelerometer
// held. Nothing the slot scheduled may reach it (or what it was lent)
// afterwards, and what it was lent is not kept alive by it: clean under ASan.
// Two slots hold the accelerometer in turn (the application's own hold
// first): whichever gives its hold back first, and whether it is replaced or
// let go, each reading still reaches everyone still listening, and in the
// end the application alone hears.
TEST_F(SlotTest, TwoSlotsGiveTheAccelerometerBackInAnyOrder) {
    auto& accelerometer = platform::ui::Accelerometer::sharedAccelerometer();
    struct Case {
        const char* name;
        bool firstEndsFirst;
        bool letGo;  // the slot is let go (else a new ad replaces its ad)
    };
    const Case cases[] = {
        {"the first slot ends first, replaced", true, false},
        {"the first slot ends first, let go", true, true},
        {"the second slot ends first, replaced", false, false},
        {"the second slot ends first, let go", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto app = std::make_shared<RecordingAccelerometerDelegate>();
        const auto appHold = accelerometer.hold(app, 1.0 / 30.0);
        showHtmlAd();
        auto first = view;
        EXPECT_FALSE(command("detectAcceleration?callbackFn=a"));
        view = nullptr;
        showHtmlAd();
        auto second = view;
        EXPECT_FALSE(command("detectAcceleration?callbackFn=b"));
        view = nullptr;

        auto end = [&](std::shared_ptr<AdBrokerViewPrivate>& slot) {
            if (c.letGo) {
                slot->removeFromSuperview();
                slot.reset();
            } else {
                slot->cleanupPreviousAdState();  // what a new ad does to the old one's
            }
        };
        auto& early = c.firstEndsFirst ? first : second;
        auto& late = c.firstEndsFirst ? second : first;
        // Whether a slot heard the last reading: its low-pass value moved.
        auto heard = [](const std::shared_ptr<AdBrokerViewPrivate>& slot, double& low) {
            const double before = std::exchange(low, slot->state().accelerationX);
            return low != before;
        };
        double earlyLow = early->state().accelerationX, lateLow = late->state().accelerationX;
        end(early);
        const int before = app->readings;
        platform::Clock::advance(1.0 / 30.0);
        accelerometer.feed({1, 0, 0});
        EXPECT_EQ(app->readings, before + 1) << "the application still hears every reading";
        EXPECT_TRUE(heard(late, lateLow)) << "the slot still listening hears it";
        if (early) EXPECT_FALSE(heard(early, earlyLow)) << "the slot that ended does not";
        end(late);
        platform::Clock::advance(1.0 / 30.0);
        accelerometer.feed({1, 0, 0});
        EXPECT_EQ(app->readings, before + 2) << "the application alone hears";
        if (late) EXPECT_FALSE(heard(late, lateLow));
        if (first) first->removeFromSuperview();
        if (second) second->removeFromSuperview();
        first.reset();
        second.reset();
        platform::RunLoop::main().runPending();
        delegate->notices.clear();
    }
}

TEST_F(SlotTest, TheSlotLetGoAtAnyPhaseIsReachedByNothing) {
    const std::string picture = server.url("/fam/image/good.png");
    const std::string custom =
        MediationState::Ad("custom")
            .withXhtml("<customad type=\"carousel\"><views active=\"normal\"><view id=\"normal\" x=\"0\" y=\"0\" "
                       "width=\"320\" height=\"50\"><image>" +
                       picture +
                       "</image><buttons><button x=\"0\" y=\"0\" width=\"320\" height=\"50\"><action "
                       "type=\"open_url\">http://c</action></button></buttons></view></views></customad>")
            .document();
    struct Phase {
        const char* name;
        std::function<void()> reach;  // brings the slot to the phase
        // What the application is still owed: the close of a browser it was told of.
        std::vector<std::string> owed = {};
    };
    const Phase phases[] = {
        {"loading: its request under way",
         [&] {
             mediation->push(MediationAnswer::With(MediationState::HtmlAd("<b>late</b>", click("l"))).stalled());
             view = AdBrokerViewPrivate::createAdBrokerViewWithDelegate(delegate);
             root->view()->addSubview(view);
             view->getAdWithNotification();
             ASSERT_TRUE(pump([&] { return mediation->requestCount() > 0 && view->state().adRequestActive; }));
         }},
        {"loading: an image ad's picture under way",
         [&] {
             server.setMisbehaviour("/fam/image/", sim::Misbehaviour::stallAfterHead());
             mediation->push(MediationAnswer::With(
                 MediationState::Ad("imageview").withClickURL("http://c").withImageURL(picture).document()));
             view = AdBrokerViewPrivate::createAdBrokerViewWithDelegate(delegate);
             root->view()->addSubview(view);
             view->getAdWithNotification();
             ASSERT_TRUE(pump([&] { return view->state().imageLoad != nullptr; }));
         }},
        {"loading: a custom ad's pictures under way",
         [&] {
             server.setMisbehaviour("/fam/image/", sim::Misbehaviour::stallAfterHead());
             mediation->push(MediationAnswer::With(custom));
             view = AdBrokerViewPrivate::createAdBrokerViewWithDelegate(delegate);
             root->view()->addSubview(view);
             view->getAdWithNotification();
             ASSERT_TRUE(pump([&] {
                 return view->state().adBrokerCustomAdView && view->state().adBrokerCustomAdView->isLoadingPictures();
             }));
         }},
        {"on screen, its bounds and refresh due", [&] { showHtmlAd(); }},
        {"the browser up",
         [&] {
             showHtmlAd();
             view->openFullScreenViewWithClickURL(click("b"));
             ASSERT_TRUE(pump([&] { return browserUp(); }));
         },
         {"fullScreenWebViewClosed"}},
        {"the browser closing",
         [&] {
             showHtmlAd();
             view->openFullScreenViewWithClickURL(click("b"));
             ASSERT_TRUE(pump([&] { return browserUp(); }));
             view->closeFullScreenView();
         },
         {"fullScreenWebViewClosed"}},
        {"the accelerometer held", [&] {
             showHtmlAd();
             EXPECT_FALSE(command("detectShake?callbackFn=s&threshold=1.5"));
         }},
    };
    auto& accelerometer = platform::ui::Accelerometer::sharedAccelerometer();
    for (const auto& phase : phases) {
        SCOPED_TRACE(phase.name);
        server.clearMisbehaviours();
        delegate->notices.clear();
        // The application's own accelerometer listener, which it lets go with the slot.
        auto lent = std::make_shared<RecordingAccelerometerDelegate>();
        const auto lentHold = accelerometer.hold(lent, 1.0 / 30.0);
        phase.reach();
        if (HasFatalFailure()) return;
        delegate->notices.clear();

        std::weak_ptr<AdBrokerViewPrivate> slot = view;
        std::weak_ptr<RecordingAccelerometerDelegate> borrowed = lent;
        lent.reset();
        EXPECT_TRUE(borrowed.expired()) << "nothing of the slot's keeps the application's listener";
        accelerometer.feed({10, 0, 0});
        view->removeFromSuperview();
        view.reset();
        accelerometer.feed({10, 0, 0});
        // Every callback still due comes now: answers, pictures, bounds, timers, the close.
        server.clearMisbehaviours();
        server.releaseStalls();
        for (int i = 0; i < 8; ++i) platform::testing::PumpUntil([] { return false; }, 0.05, 10);
        accelerometer.feed({-10, 0, 0});
        EXPECT_TRUE(pump([&] { return slot.expired(); })) << "nothing the slot scheduled keeps it";
        platform::testing::PumpUntil([] { return false; }, 0.1);
        EXPECT_EQ(delegate->notices, phase.owed);
        EXPECT_EQ(root->modalViewController(), nullptr) << "nothing of the slot's is left over the application";
        if (root->modalViewController()) root->dismissModalViewControllerAnimated(false);
        platform::testing::PumpUntil([] { return false; }, 0.1);
    }
}

TEST_F(SlotTest, AHighPassMagnitudeEqualToTheThresholdIsAShake) {
    showHtmlAd();
    EXPECT_FALSE(command("detectShake?callbackFn=s&threshold=0.9&filter=0.1"));
    EXPECT_DOUBLE_EQ(platform::ui::Accelerometer::sharedAccelerometer().updateInterval(), 1.0 / 30.0);
    platform::ui::Accelerometer::sharedAccelerometer().feed({1, 0, 0});  // low 0.1, high exactly 0.9
    EXPECT_EQ(got(), "s");
}

}  // namespace
}  // namespace brokertest
