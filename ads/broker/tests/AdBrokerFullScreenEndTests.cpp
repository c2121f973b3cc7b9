// Every full screen of the ad layer, ended in every way a screen can end: its
// own close, a dismissal of the application's screen under it (the whole
// chain goes), its presenter let go, the slot let go, the window gone; and,
// for those that show a page, the page unloaded for using too much of the
// main thread while it is up or before it is shown, and the page failing
// twice. Each ends its attempt exactly once: one closed notice, the
// full-screen mode down, nothing left on screen (an interstitial whose page
// went before it was shown is no longer ready and never comes up), and the
// next request is made and answered.

#include <algorithm>

#include "ads/broker/AdBrokerCustomAdView.h"
#include "ads/broker/AdBrokerFullScreenWebViewController.h"
#include "ads/broker/AdBrokerViewPrivate.h"
#include "ads/broker/AdBrokerWebView.h"
#include "ads/broker/tests/BrokerTestSupport.h"
#include "ads/broker/tests/MediationTestSupport.h"
#include "ads/broker/tests/RecordingAdNetworks.h"
#include "platform/foundation/Clock.h"
#include "platform/media/MoviePlayerViewController.h"
#include "platform/media/ScriptedMoviePlayer.h"
#include "platform/testing/Pump.h"
#include "platform/ui/Button.h"
#include "platform/ui/Control.h"
#include "platform/ui/Device.h"
#include "platform/web/WebView.h"
#include "sim/AdBrokerStaticService.h"
#include "sim/MediationService.h"
#include "sim/Misbehaviour.h"
#include "sim/Response.h"
#include "sim/Server.h"
#include "sim/ServiceState.h"

namespace brokertest {
namespace {

using broker::AdBrokerViewPrivate;
using sim::MediationAnswer;
using sim::MediationState;
using Lines = std::vector<std::string>;

class FullScreenEndTest : public MediationTest {
public:
    static bool pump(const std::function<bool()>& done) { return platform::testing::PumpUntil(done, 30, 0.005); }
    // (The clock stands still here, so that no bound passes while the test looks.)
    static void settle() { platform::testing::PumpUntil([] { return false; }, 0.2); }
    // Moves time on in steps (a page's timers run) until `done`.
    static bool advanceUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 40 && !done(); ++i) {
            platform::Clock::advance(1);
            platform::testing::PumpUntil(done, 0.2);
        }
        return done();
    }

    std::string htmlAd(const char* name) const {
        return MediationState::Ad("html")
            .withXhtml(std::string("<b>") + name + "</b>")
            .withClickURL(server.url(std::string("/fam/click/") + name))
            .document();
    }
    std::string customInterstitial() const {
        const std::string picture = server.url("/fam/image/good.png");
        return MediationState::Ad("custom")
            .withXhtml("<customad type=\"interstitial\"><views active=\"normal\">"
                       "<view id=\"normal\" x=\"0\" y=\"0\" width=\"320\" height=\"480\"><image>" +
                       picture +
                       "</image><buttons><button x=\"0\" y=\"0\" width=\"320\" height=\"480\">"
                       "<action type=\"open_url\">http://ad.example/go</action></button></buttons>"
                       "</view></views></customad>")
            .document();
    }
    // Asks for an ad (or an interstitial) answered by `document`; true once it succeeded.
    bool ask(const std::string& document, bool interstitial) {
        mediation->push(MediationAnswer::With(document));
        return answered(interstitial);
    }
    bool answered(bool interstitial) {
        delegate->notices.clear();
        interstitial ? view->getInterstitialAd() : view->getAdWithNotification();
        const char* success = interstitial ? "getInterstitialAdSucceeded" : "getAdSucceeded";
        if (!pump([&] { return !delegate->notices.empty(); })) return false;
        const bool ok = delegate->notices == Lines{success};
        if (!ok) ADD_FAILURE() << "heard " << platform::Join(delegate->notices, ",");
        delegate->notices.clear();
        return ok;
    }

    std::shared_ptr<platform::ui::Window>& theWindow() { return window; }
};

// What the page of a full screen that shows one does.
enum class Page {
    Quiet,
    SpinsOnTimer,       // spins on a timer once loaded: unloaded when time moves on
    SpinsWhileLoading,  // spins in its load-time scripts: unloaded before it finishes
};
// A timer long enough that the clock the pumps move on does not reach it
// while the screen comes up.
constexpr const char* kSpinOnTimer = "<script>setInterval(function () { for (;;) {} }, 3000);</script>";
constexpr const char* kSpinWhileLoading =
    "<script>for (;;) {}</script><script>for (;;) {}</script><script>for (;;) {}</script>";

TEST_F(FullScreenEndTest, EveryFullScreenEndsItsAttemptOnceHoweverItGoes) {
    platform::media::ScriptedMoviePlayer::Factory players(5);
    struct Kind {
        const char* name;
        const char* closed;  // the notice its end owes the application
        bool page;           // it shows a page (the ways of a page apply)
        // Brings it up with that page; false when it could not be brought up.
        std::function<bool(FullScreenEndTest&, Page)> open;
        std::function<void(FullScreenEndTest&)> ownClose;
    };
    auto browserUp = [](FullScreenEndTest& t) {
        return pump([&] { return t.view->state().adbrokerFullScreenViewController->isMaximized(); });
    };
    server.route("GET", "/fam/spin/timer", [](const sim::Request&) {
        return sim::Response::text(std::string("<html><head>") + kSpinOnTimer + "</head><body>landing</body></html>",
                                   "text/html; charset=utf-8");
    });
    server.route("GET", "/fam/spin/loading", [](const sim::Request&) {
        return sim::Response::text(std::string("<html><head>") + kSpinWhileLoading + "</head><body>landing</body></html>",
                                   "text/html; charset=utf-8");
    });
    const std::vector<Kind> kinds = {
        {"the click browser", "fullScreenWebViewClosed", true,
         [&](FullScreenEndTest& t, Page page) {
             if (!t.ask(t.htmlAd("banner"), false)) return false;
             t.view->openFullScreenViewWithClickURL(t.server.url(page == Page::SpinsOnTimer ? "/fam/spin/timer"
                                                                 : page == Page::SpinsWhileLoading
                                                                     ? "/fam/spin/loading"
                                                                     : "/fam/landing/banner"));
             // A page unloaded before it is shown may take it down before it is up.
             return page == Page::SpinsWhileLoading || browserUp(t);
         },
         [](FullScreenEndTest& t) { t.view->closeFullScreenView(); }},
        {"an HTML interstitial", "interstitialClosed", true,
         [&](FullScreenEndTest& t, Page page) {
             const std::string ad = MediationState::Ad("html")
                                        .withXhtml(std::string("<b>full</b>") + (page == Page::Quiet ? "" : kSpinOnTimer))
                                        .withClickURL(t.server.url("/fam/click/full"))
                                        .document();
             if (!t.ask(ad, true)) return false;
             if (page == Page::SpinsWhileLoading) {
                 // Its ready page is unloaded before it is shown: nothing is
                 // left to show, and nothing comes up.
                 if (!advanceUntil([&] { return !t.view->isInterstitialReady(); })) return false;
                 return !t.view->displayInterstitial();
             }
             return t.view->displayInterstitial() && browserUp(t);
         },
         [](FullScreenEndTest& t) { t.view->closeFullScreenView(); }},
        {"a custom interstitial", "interstitialClosed", false,
         [&](FullScreenEndTest& t, Page) {
             if (!t.ask(t.customInterstitial(), true)) return false;
             auto custom = t.view->state().adBrokerCustomAdView;
             return t.view->displayInterstitial() && pump([&] { return custom->window() != nullptr; });
         },
         [](FullScreenEndTest& t) { t.view->state().adBrokerCustomAdView->closeInterstitial(); }},
        {"a Meridian interstitial", "interstitialClosed", false,
         [&](FullScreenEndTest& t, Page) {
             t.mediation->push(MediationAnswer::With(
                 MediationState::SdkCallAd({{"network", "meridianinterstitial"}, {"apid", "m2"}}, {})));
             if (!t.answered(true)) return false;
             t.view->displayInterstitial();
             return pump([&] {
                 const auto& c = t.view->state().meridianInterstitialController;
                 return c && c->appearance() == platform::ui::ViewController::Appearance::Appeared;
             });
         },
         [](FullScreenEndTest& t) {
             // Its ✕.
             for (const auto& sub : t.view->state().meridianInterstitialController->view()->subviews())
                 if (auto button = std::dynamic_pointer_cast<platform::ui::Button>(sub))
                     button->sendActionsForControlEvents(platform::ui::kControlEventTouchUpInside);
         }},
        {"a video interstitial (the layer's own movie)", "interstitialClosed", false,
         [&](FullScreenEndTest& t, Page) {
             const std::string video =
                 "<customad type=\"video\"><video>" + t.server.url("/movie/ad.mp4") + "</video></customad>";
             if (!t.ask(MediationState::Ad("custom").withXhtml(video).document(), true)) return false;
             const std::size_t made = players.made().size();
             if (!t.view->displayInterstitial()) return false;
             if (!pump([&] { return players.made().size() == made + 1; })) return false;
             players.last()->finishLoading();
             return pump([&] {
                 auto top = broker::TopMostController(t.delegate->controller);
                 return std::dynamic_pointer_cast<platform::media::MoviePlayerViewController>(top) &&
                        top->appearance() == platform::ui::ViewController::Appearance::Appeared;
             });
         },
         [&](FullScreenEndTest&) { players.last()->exitByUser(); }},
        {"a page's video", "fullScreenWebViewClosed", false,
         [&](FullScreenEndTest& t, Page) {
             if (!t.ask(t.htmlAd("video"), false)) return false;
             t.view->handleCustomAdViewClick("adbrokervideo://media.example/clip.mp4");
             return pump([&] {
                 auto top = broker::TopMostController(t.delegate->controller);
                 return std::dynamic_pointer_cast<platform::media::MoviePlayerViewController>(top) &&
                        top->appearance() == platform::ui::ViewController::Appearance::Appeared;
             });
         },
         [&](FullScreenEndTest&) {
             players.last()->finishLoading();
             players.last()->play();
             platform::RunLoop::main().runPending();
             players.last()->exitByUser();
         }},
    };
    struct Way {
        const char* name;
        std::function<void(FullScreenEndTest&, const Kind&)> end;
        Page page = Page::Quiet;
        bool forPages = false;  // only for the kinds that show a page
    };
    const std::vector<Way> ways = {
        {"its own close", [](FullScreenEndTest& t, const Kind& k) { k.ownClose(t); }},
        {"the application's screen under it dismissed",
         [](FullScreenEndTest& t, const Kind&) { t.delegate->controller->dismissModalViewControllerAnimated(true); }},
        {"its page unloaded while it is up",
         [](FullScreenEndTest& t, const Kind& k) {
             // Its timer runs and spins until the page is unloaded.
             advanceUntil([&] { return t.delegate->count(k.closed) > 0; });
         },
         Page::SpinsOnTimer, true},
        {"its page unloaded before it is shown", [](FullScreenEndTest&, const Kind&) {}, Page::SpinsWhileLoading,
         true},
        {"its page failing twice",
         [](FullScreenEndTest& t, const Kind&) {
             const auto& browser = t.view->state().adbrokerFullScreenViewController;
             auto page = browser->getFullScreenWebView();
             ASSERT_TRUE(page);
             const platform::Error unloaded(platform::web::kWebKitErrorDomain,
                                            platform::web::kWebKitErrorPageScriptsTooBusy, "unloaded");
             auto delegate = page->delegate().lock();
             ASSERT_EQ(delegate.get(), static_cast<platform::web::WebViewDelegate*>(browser.get()));
             delegate->didFailLoadWithError(*page, unloaded);
             delegate->didFailLoadWithError(*page, unloaded);
         },
         Page::Quiet, true},
        {"its presenter let go",
         [](FullScreenEndTest& t, const Kind&) {
             // The application replaces its root controller and lets the old one go.
             auto fresh = std::make_shared<platform::ui::ViewController>();
             t.theWindow()->setRootViewController(fresh);
             t.delegate->controller = fresh;
         }},
        {"the slot let go",
         [](FullScreenEndTest& t, const Kind&) {
             t.view->removeFromSuperview();
             t.view.reset();
         }},
        {"the window gone",
         [](FullScreenEndTest& t, const Kind&) {
             t.theWindow()->setHidden(true);
             t.theWindow().reset();
         }},
    };
    for (const Kind& kind : kinds) {
        for (const Way& way : ways) {
            if (way.forPages && !kind.page) continue;
            SCOPED_TRACE(std::string(kind.name) + ", " + way.name);
            networks = std::make_unique<RecordingNetworks>();
            delegate->notices.clear();
            delegate->controller = showApplication();
            const bool screenUnder = std::string(way.name) == "the application's screen under it dismissed";
            if (screenUnder) {
                // The application shows a screen of its own; the ad comes over it.
                ASSERT_TRUE(delegate->controller->presentModalViewController(
                    std::make_shared<platform::ui::ViewController>(), false));
                platform::RunLoop::main().runPending();
            }
            std::weak_ptr<platform::ui::ViewController> presenter = broker::TopMostController(delegate->controller);
            view = AdBrokerViewPrivate::createAdBrokerViewWithDelegate(delegate);
            const bool interstitial = std::string(kind.closed) == "interstitialClosed";
            // An interstitial whose page went before it was shown never comes up.
            const bool neverUp = interstitial && way.page == Page::SpinsWhileLoading;
            ASSERT_TRUE(kind.open(*this, way.page));
            if (neverUp) {
                settle();
                EXPECT_FALSE(view->isInterstitialReady()) << "nothing blank stays ready";
                EXPECT_TRUE(delegate->notices.empty()) << platform::Join(delegate->notices, ",");
                EXPECT_FALSE(view->isInFullScreenMode());
                EXPECT_EQ(broker::TopMostController(delegate->controller), presenter.lock()) << "nothing came up";
            } else {
                ASSERT_TRUE(view->isInFullScreenMode() || view->state().displayingInterstitial);
                const auto screen = broker::TopMostController(delegate->controller);
                ASSERT_NE(screen, presenter.lock()) << "its screen is up";
                delegate->notices.clear();

                way.end(*this, kind);
                EXPECT_TRUE(pump([&] { return delegate->count(kind.closed) >= 1; })) << "its end is told";
                settle();
                EXPECT_EQ(delegate->count(kind.closed), 1) << "once";
                if (interstitial) {
                    EXPECT_LE(delegate->count("fullScreenWebViewClosed"), 1);
                }
                EXPECT_FALSE(screen->isInPresentation()) << "nothing left over the application";
                EXPECT_FALSE(screen->isViewLoaded() && screen->view()->window());
            }

            // The next request is made and answered.
            if (!view) view = AdBrokerViewPrivate::createAdBrokerViewWithDelegate(delegate);
            EXPECT_FALSE(view->isInFullScreenMode());
            EXPECT_FALSE(view->state().displayingInterstitial);
            const std::size_t requests = mediation->requestCount();
            EXPECT_TRUE(ask(htmlAd("next"), false));
            EXPECT_EQ(mediation->requestCount(), requests + 1);

            view->removeFromSuperview();
            view.reset();
            if (window) window->setHidden(true);
            window.reset();
            platform::RunLoop::main().runPending();
            networks.reset();
        }
    }
}

// A custom interstitial opens its own click in the browser and keeps its
// timers; its close timer then takes the whole chain down, the browser with
// it. Both end, each once, and the slot asks again.
TEST_F(FullScreenEndTest, ACustomInterstitialsCloseTimerTakesItsOwnBrowserDownWithIt) {
    delegate->controller = showApplication();
    const std::string picture = server.url("/fam/image/good.png");
    const std::string ad =
        MediationState::Ad("custom")
            .withXhtml("<customad type=\"interstitial\"><views active=\"normal\">"
                       "<view id=\"normal\" x=\"0\" y=\"0\" width=\"320\" height=\"480\"><image>" +
                       picture +
                       "</image><buttons><button x=\"0\" y=\"0\" width=\"320\" height=\"480\">"
                       "<action type=\"open_url\">http://ad.example/go</action></button></buttons>"
                       "<timers><timer interval=\"1\"><action type=\"open_url_keep_timers\">" +
                       server.url("/fam/landing/kept") +
                       "</action></timer><timer interval=\"5\"><action type=\"close\">now</action></timer>"
                       "</timers></view></views></customad>")
            .document();
    view = AdBrokerViewPrivate::createAdBrokerViewWithDelegate(delegate);
    ASSERT_TRUE(ask(ad, true));
    ASSERT_TRUE(view->displayInterstitial());
    const auto custom = view->state().adBrokerCustomAdView;
    ASSERT_TRUE(pump([&] { return custom->runningTimers("normal") == 2; }));
    platform::Clock::advance(1);
    ASSERT_TRUE(pump([&] { return view->state().adbrokerFullScreenViewController->isMaximized(); }));
    EXPECT_TRUE(view->isInFullScreenMode());
    platform::Clock::advance(4);
    EXPECT_TRUE(pump([&] { return delegate->count("interstitialClosed") == 1; }));
    EXPECT_TRUE(pump([&] { return !view->isInFullScreenMode(); })) << "the browser's end is heard too";
    settle();
    EXPECT_EQ(delegate->count("interstitialClosed"), 1);
    EXPECT_LE(delegate->count("fullScreenWebViewClosed"), 1);
    EXPECT_EQ(delegate->controller->modalViewController(), nullptr);
    EXPECT_FALSE(view->state().adbrokerFullScreenViewController->isUp());
    EXPECT_TRUE(ask(htmlAd("next"), false)) << "the slot asks again";
}

// While a page's video is up, an answer on its way waits and goes out once
// the video has closed, and a new request fails at once and asks nothing.
TEST_F(FullScreenEndTest, AVideoUpHoldsRequestsBack) {
    platform::media::ScriptedMoviePlayer::Factory players(5);
    delegate->controller = showApplication();
    view = AdBrokerViewPrivate::createAdBrokerViewWithDelegate(delegate);
    ASSERT_TRUE(ask(htmlAd("video"), false));
    auto playVideo = [&] {
        view->handleCustomAdViewClick("adbrokervideo://media.example/clip.mp4");
        ASSERT_TRUE(view->state().viewingVideo);
        ASSERT_TRUE(view->isInFullScreenMode());
    };
    auto closeVideo = [&] {
        players.last()->finishLoading();
        players.last()->play();
        platform::RunLoop::main().runPending();
        players.last()->exitByUser();
        ASSERT_TRUE(pump([&] { return !view->isInFullScreenMode(); }));
    };
    // A request on its way as the video comes up: its answer waits.
    mediation->push(MediationAnswer::With(htmlAd("during")).stalled());
    view->getAdWithNotification();
    ASSERT_TRUE(pump([&] { return view->state().adRequestActive && mediation->requestCount() == 2; }));
    playVideo();
    server.releaseStalls();
    ASSERT_TRUE(pump([&] { return !view->state().adRequestActive; }));
    settle();
    EXPECT_EQ(delegate->count("getAdSucceeded"), 0) << "its answer waits behind the video";
    closeVideo();
    EXPECT_TRUE(pump([&] { return delegate->count("getAdSucceeded") == 1; })) << "and goes out after it";
    settle();
    EXPECT_EQ(delegate->count("fullScreenWebViewClosed"), 1);

    // A new request while the video is up: refused at once, nothing asked.
    playVideo();
    delegate->notices.clear();
    view->getAdWithNotification();
    EXPECT_EQ(delegate->notices, Lines{"getAdFailed"});
    view->prefetchAd();
    settle();
    EXPECT_EQ(mediation->requestCount(), 2u) << "nothing asked while the video is up";
    closeVideo();
    EXPECT_TRUE(ask(htmlAd("after"), false)) << "asked again once it closed";
}

// However a video comes up (a page's video link in the platform player or,
// on older systems, in the layer's own movie view; a video ad on a banner
// request), while it is up every ask fails at once and asks nothing, and
// the slot asks again once it has closed.
TEST_F(FullScreenEndTest, EveryWayAVideoComesUpHoldsEveryAskBack) {
    struct Route {
        const char* name;
        const char* systemVersion;
        std::function<void(FullScreenEndTest&)> up;
    };
    const std::vector<Route> routes = {
        {"a page's video link, platform player", "4.1",
         [](FullScreenEndTest& t) { t.view->handleCustomAdViewClick("adbrokervideo://media.example/clip.mp4"); }},
        {"a page's video link, the layer's own movie view", "3.1",
         [](FullScreenEndTest& t) {
             t.view->handleCustomAdViewClick("adbrokervideo://media.example/clip.mp4");
             ASSERT_TRUE(t.view->state().adBrokerMovieView);
         }},
        {"a video ad on a banner request", "4.1",
         [](FullScreenEndTest& t) {
             t.mediation->push(MediationAnswer::With(
                 MediationState::Ad("custom")
                     .withXhtml("<customad type=\"video\"><video>" + t.server.url("/movie/ad.mp4") +
                                "</video></customad>")
                     .document()));
             t.view->getAdWithNotification();
             ASSERT_TRUE(pump([&] { return t.view->state().viewingVideo && !t.view->state().adRequestActive; }));
         }},
    };
    for (const Route& r : routes) {
        SCOPED_TRACE(r.name);
        platform::media::ScriptedMoviePlayer::Factory players(5);
        platform::ui::Device::currentDevice().setSystemVersion(r.systemVersion);
        delegate->notices.clear();
        delegate->controller = showApplication();
        view = AdBrokerViewPrivate::createAdBrokerViewWithDelegate(delegate);
        ASSERT_TRUE(ask(htmlAd("before"), false));
        r.up(*this);
        ASSERT_TRUE(view->state().viewingVideo);
        ASSERT_TRUE(pump([&] { return players.last() != nullptr; }));
        players.last()->finishLoading();
        settle();
        ASSERT_TRUE(view->state().viewingVideo) << "playing";
        delegate->notices.clear();
        const std::size_t asked = mediation->requestCount();
        view->getAdWithNotification();
        view->getInterstitialAd();
        view->prefetchAd();
        settle();
        EXPECT_EQ(delegate->notices, (Lines{"getAdFailed", "getInterstitialAdFailed"}));
        EXPECT_EQ(mediation->requestCount(), asked) << "nothing asked while the video is up";
        players.last()->exitByUser();
        ASSERT_TRUE(pump([&] { return !view->isInFullScreenMode(); })) << "the video closes";
        settle();
        EXPECT_TRUE(ask(htmlAd("after"), false)) << "asked again once it closed";
        view->removeFromSuperview();
        view.reset();
        settle();
        if (window) window->setHidden(true);
        window.reset();
        if (HasFatalFailure()) return;
    }
}

// A Lumina interstitial is one full screen for Lumina as well: it tells its
// full screen's start with the interstitial, and its end after the
// interstitial's dismissal. The application hears one close of each kind.
TEST_F(FullScreenEndTest, ALuminaInterstitialsFullScreenEndsWithItOnce) {
    networks = std::make_unique<RecordingNetworks>();
    delegate->controller = showApplication();
    view = AdBrokerViewPrivate::createAdBrokerViewWithDelegate(delegate);
    mediation->push(MediationAnswer::With(MediationState::SdkCallAd(
        {{"network", "lumina"}, {"appid", "l1"}, {"slotname", "s1"}, {"slottype", "LuminaInterstitial320x480"}}, {})));
    ASSERT_TRUE(answered(true));
    const auto lumina = networks->lumina->views.at(0);
    ASSERT_TRUE(view->displayInterstitial());
    auto d = lumina->delegate.lock();
    ASSERT_TRUE(d);
    d->adViewWillStartFullScreen(*lumina);  // as its screen's blocker is added
    d->adViewDidStartFullScreen(*lumina);
    settle();
    d->adViewWillDismissInterstitial(*lumina);
    d->adViewWillEndFullScreen(*lumina);
    d->adViewDidDismissInterstitial(*lumina);
    d->adViewDidEndFullScreen(*lumina);  // the blocker removed after the dismissal
    settle();
    EXPECT_EQ(delegate->count("interstitialClosed"), 1);
    EXPECT_EQ(delegate->count("fullScreenWebViewClosed"), 1) << platform::Join(delegate->notices, ",");
    EXPECT_FALSE(view->isInFullScreenMode());
    EXPECT_TRUE(ask(htmlAd("next"), false)) << "the slot asks again";
}

// A page may ask for a video again while its first one is up (two taps, or
// two calls in one turn): one player covers the screen, the application
// hears one start and one close, and the slot asks again afterwards.
TEST_F(FullScreenEndTest, AVideoAskedForAgainWhileOneIsUpIsOneFullScreen) {
    struct Case {
        const char* name;
        bool firstUp;  // the first player is on screen when the second is asked for
    };
    const Case cases[] = {{"in the same turn", false}, {"once the first is up", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::media::ScriptedMoviePlayer::Factory players(5);
        delegate->notices.clear();
        delegate->controller = showApplication();
        view = AdBrokerViewPrivate::createAdBrokerViewWithDelegate(delegate);
        ASSERT_TRUE(ask(htmlAd("video"), false));
        view->handleCustomAdViewClick("adbrokervideo://media.example/one.mp4");
        ASSERT_TRUE(view->state().viewingVideo);
        if (c.firstUp) settle();
        view->handleCustomAdViewClick("adbrokervideo://media.example/two.mp4");
        settle();
        EXPECT_EQ(delegate->count("fullScreenWebViewActivated"), 1);
        int playersUp = 0;
        for (auto screen = delegate->controller->modalViewController(); screen; screen = screen->modalViewController())
            ++playersUp;
        EXPECT_EQ(playersUp, 1) << "one player on screen";
        // The one on screen plays and is left by its user.
        const auto& first = players.made().front();
        first->finishLoading();
        first->play();
        platform::RunLoop::main().runPending();
        first->exitByUser();
        ASSERT_TRUE(pump([&] { return !view->isInFullScreenMode(); }));
        settle();
        EXPECT_EQ(delegate->count("fullScreenWebViewClosed"), 1);
        EXPECT_EQ(delegate->controller->modalViewController(), nullptr) << "no player left on screen";
        EXPECT_TRUE(ask(htmlAd("after"), false)) << "asked again once it closed";
        view->removeFromSuperview();
        view.reset();
        settle();
    }
}

// Two slots' full screens can be up at once, the second over the first: a
// Meridian interstitial and another slot's browser. The status bar both
// hide comes back once neither is up, whichever closes first.
TEST_F(FullScreenEndTest, AMeridianInterstitialAndAnotherSlotsBrowserShareTheStatusBar) {
    struct Case {
        const char* name;
        bool interstitialFirst;  // the interstitial underneath closes first (the browser goes with it)
    };
    const Case cases[] = {{"the browser closes first", false}, {"the interstitial closes first", true}};
    auto& application = platform::ui::Application::sharedApplication();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(application.isStatusBarHidden());
        networks = std::make_unique<RecordingNetworks>();
        delegate->controller = showApplication();
        view = AdBrokerViewPrivate::createAdBrokerViewWithDelegate(delegate);
        mediation->push(MediationAnswer::With(
            MediationState::SdkCallAd({{"network", "meridianinterstitial"}, {"apid", "m2"}}, {})));
        ASSERT_TRUE(answered(true));
        view->displayInterstitial();
        ASSERT_TRUE(pump([&] {
            const auto& shown = view->state().meridianInterstitialController;
            return shown && shown->appearance() == platform::ui::ViewController::Appearance::Appeared;
        }));
        const auto interstitial = view->state().meridianInterstitialController;
        auto other = AdBrokerViewPrivate::createAdBrokerViewWithDelegate(delegate);
        other->openFullScreenViewWithClickURL(server.url("/fam/landing/other"));
        const auto browser = other->state().adbrokerFullScreenViewController;
        ASSERT_TRUE(pump([&] { return browser->isMaximized(); }));
        ASSERT_EQ(interstitial->modalViewController(), browser) << "the browser over the interstitial";
        EXPECT_TRUE(application.isStatusBarHidden());
        auto closeInterstitial = [&] {
            for (const auto& sub : interstitial->view()->subviews())
                if (auto button = std::dynamic_pointer_cast<platform::ui::Button>(sub))
                    button->sendActionsForControlEvents(platform::ui::kControlEventTouchUpInside);
        };
        if (c.interstitialFirst) {
            closeInterstitial();
        } else {
            other->closeFullScreenView();
            ASSERT_TRUE(pump([&] { return !browser->isUp(); }));
            EXPECT_TRUE(application.isStatusBarHidden()) << "the interstitial is still up";
            closeInterstitial();
        }
        ASSERT_TRUE(pump([&] { return !browser->isUp() && !interstitial->isInPresentation(); }));
        settle();
        EXPECT_FALSE(application.isStatusBarHidden()) << "back once neither is up";
        application.setStatusBarHidden(false, false);
        other->removeFromSuperview();
        other.reset();
        view->removeFromSuperview();
        view.reset();
        if (window) window->setHidden(true);
        window.reset();
        platform::RunLoop::main().runPending();
        networks.reset();
    }
}

// A slot's page may start a video while the slot's browser is up: the
// player comes over the browser, and the application, told of one full
// screen, hears one close however the two go.
TEST_F(FullScreenEndTest, AVideoOverTheSlotsOwnBrowserIsOneFullScreen) {
    platform::media::ScriptedMoviePlayer::Factory players(5);
    struct Case {
        const char* name;
        std::function<void(FullScreenEndTest&, platform::media::ScriptedMoviePlayer&)> end;
    };
    const Case cases[] = {
        {"the browser closed under the video", [](FullScreenEndTest& t, auto&) { t.view->closeFullScreenView(); }},
        {"the video left, then the browser closed",
         [](FullScreenEndTest& t, platform::media::ScriptedMoviePlayer& player) {
             player.exitByUser();
             ASSERT_TRUE(pump([&] { return !t.view->state().viewingVideo; }));
             settle();
             t.view->closeFullScreenView();
         }},
        {"the application's screen under both dismissed",
         [](FullScreenEndTest& t, auto&) { t.delegate->controller->dismissModalViewControllerAnimated(false); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delegate->notices.clear();
        delegate->controller = showApplication();
        if (std::string(c.name) == "the application's screen under both dismissed") {
            ASSERT_TRUE(delegate->controller->presentModalViewController(std::make_shared<platform::ui::ViewController>(), false));
            platform::RunLoop::main().runPending();
        }
        view = AdBrokerViewPrivate::createAdBrokerViewWithDelegate(delegate);
        ASSERT_TRUE(ask(htmlAd("banner"), false));
        view->openFullScreenViewWithClickURL(server.url("/fam/landing/banner"));
        ASSERT_TRUE(pump([&] { return view->state().adbrokerFullScreenViewController->isMaximized(); }));
        view->handleCustomAdViewClick("adbrokervideo://media.example/clip.mp4");
        ASSERT_TRUE(pump([&] {
            auto top = broker::TopMostController(delegate->controller);
            return std::dynamic_pointer_cast<platform::media::MoviePlayerViewController>(top) &&
                   top->appearance() == platform::ui::ViewController::Appearance::Appeared;
        }));
        const auto player = players.last();
        player->finishLoading();
        player->play();
        platform::RunLoop::main().runPending();
        c.end(*this, *player);
        ASSERT_TRUE(pump([&] { return !view->isInFullScreenMode(); }));
        settle();
        EXPECT_EQ(delegate->count("fullScreenWebViewActivated"), 1);
        EXPECT_EQ(delegate->count("fullScreenWebViewClosed"), 1);
        EXPECT_EQ(broker::TopMostController(delegate->controller), delegate->controller) << "nothing left on screen";
        view->removeFromSuperview();
        view.reset();
        if (window) window->setHidden(true);
        window.reset();
        platform::RunLoop::main().runPending();
    }
}

// A video interstitial (the layer's own movie) whose click opens the slot's
// browser over it: both are the interstitial's screens. However the two go
// (the browser closed and then the movie, or both at once with a screen
// under them), the interstitial's close is told once, so that the station
// that waits for it starts, and nothing of it stays counted as up.
TEST_F(FullScreenEndTest, AVideoInterstitialsOwnBrowserEndsWithItAndItsCloseIsToldOnce) {
    platform::media::ScriptedMoviePlayer::Factory players(5);
    struct Case {
        const char* name;
        std::function<void(FullScreenEndTest&)> end;
    };
    const Case cases[] = {
        {"the browser closed, then the movie",
         [](FullScreenEndTest& t) {
             t.view->closeFullScreenView();
             ASSERT_TRUE(pump([&] { return !t.view->state().adbrokerFullScreenViewController->isUp(); }));
             settle();
             t.view->state().adBrokerMovieView->closeFullScreen();
         }},
        {"the application's screen under both dismissed",
         [](FullScreenEndTest& t) { t.delegate->controller->dismissModalViewControllerAnimated(false); }},
        {"the window gone",
         [](FullScreenEndTest& t) {
             t.theWindow()->setHidden(true);
             t.theWindow().reset();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delegate->notices.clear();
        delegate->controller = showApplication();
        const bool screenUnder = std::string(c.name) == "the application's screen under both dismissed";
        if (screenUnder) {
            ASSERT_TRUE(delegate->controller->presentModalViewController(std::make_shared<platform::ui::ViewController>(), false));
            platform::RunLoop::main().runPending();
        }
        view = AdBrokerViewPrivate::createAdBrokerViewWithDelegate(delegate);
        const std::string video = "<customad type=\"video\"><video>" + server.url("/movie/ad.mp4") + "</video></customad>";
        ASSERT_TRUE(ask(MediationState::Ad("custom").withXhtml(video).document(), true));
        const std::size_t made = players.made().size();
        ASSERT_TRUE(view->displayInterstitial());
        ASSERT_TRUE(pump([&] { return players.made().size() == made + 1; }));
        players.last()->finishLoading();
        ASSERT_TRUE(pump([&] { return view->state().adBrokerMovieView && view->state().adBrokerMovieView->isPlaying(); }));
        // Its overlay's address: the player goes down and the browser opens over the movie's screen.
        view->state().adBrokerMovieView->overlayOpenURLPress(server.url("/fam/landing/movie"));
        ASSERT_TRUE(pump([&] { return view->state().adbrokerFullScreenViewController->isMaximized(); }));
        settle();
        ASSERT_EQ(delegate->count("interstitialActivated"), 1) << platform::Join(delegate->notices, ",");

        c.end(*this);
        pump([&] { return delegate->count("interstitialClosed") > 0; });
        settle();
        EXPECT_EQ(delegate->count("interstitialClosed"), 1) << platform::Join(delegate->notices, ",");
        EXPECT_FALSE(view->state().displayingInterstitial);
        EXPECT_FALSE(view->isInFullScreenMode());

        view->removeFromSuperview();
        view.reset();
        if (window) window->setHidden(true);
        window.reset();
        platform::RunLoop::main().runPending();
        if (HasFatalFailure()) return;
    }
}

// A movie that does not start playing has an end. The video on a banner
// request and the video interstitial, each ended before it plays in every
// way (its bound, its load failing, the slot let go), while a second slot's
// browser is up under it: each gives every hold back once (one closed
// notice; "a movie is showing", the display and the slot's touches given
// back; its screen gone), the other slot keeps its own holds (its full
// screen, the status bar) until its own close, and both ask again with a
// request.
TEST_F(FullScreenEndTest, AMovieThatNeverPlaysGivesEveryHoldBackOnceHoweverItEnds) {
    platform::media::ScriptedMoviePlayer::Factory players(5);
    auto& application = platform::ui::Application::sharedApplication();
    struct Kind {
        const char* name;
        bool interstitial;
    };
    const Kind kinds[] = {{"a video banner", false}, {"a video interstitial", true}};
    struct Way {
        const char* name;
        std::function<void(FullScreenEndTest&)> end;
    };
    const Way ways[] = {
        {"its bound passes", [](FullScreenEndTest&) { platform::Clock::advance(broker::kDisplayTimeout + 1); }},
        {"its load fails",
         [&](FullScreenEndTest&) { players.last()->fail(platform::Error("NSURLErrorDomain", -1100, "not found")); }},
        {"the slot let go",
         [](FullScreenEndTest& t) {
             t.view->removeFromSuperview();
             t.view.reset();
         }},
    };
    for (const Kind& kind : kinds) {
        for (const Way& way : ways) {
            SCOPED_TRACE(std::string(kind.name) + ", " + way.name);
            const char* closed = kind.interstitial ? "interstitialClosed" : "fullScreenWebViewClosed";
            delegate->notices.clear();
            const auto root = showApplication();
            delegate->controller = root;
            view = AdBrokerViewPrivate::createAdBrokerViewWithDelegate(delegate);
            root->view()->addSubview(view);

            // The other slot's browser is up: its own holds.
            auto otherDelegate = std::make_shared<NoticeDelegate>();
            otherDelegate->controller = root;
            auto other = AdBrokerViewPrivate::createAdBrokerViewWithDelegate(otherDelegate);
            root->view()->addSubview(other);
            other->openFullScreenViewWithClickURL(server.url("/fam/landing/other"));
            const auto browser = other->state().adbrokerFullScreenViewController;
            ASSERT_TRUE(pump([&] { return browser->isMaximized(); }));

            const std::string video =
                "<customad type=\"video\"><video>" + server.url("/movie/ad.mp4") + "</video></customad>";
            const std::size_t made = players.made().size();
            if (kind.interstitial) {
                ASSERT_TRUE(ask(MediationState::Ad("custom").withXhtml(video).document(), true));
                ASSERT_TRUE(view->displayInterstitial());
            } else {
                mediation->push(MediationAnswer::With(MediationState::Ad("custom").withXhtml(video).document()));
                view->getAdWithNotification();
            }
            ASSERT_TRUE(pump([&] {
                return players.made().size() == made + 1 && broker::TopMostController(root) != browser;
            }));
            ASSERT_TRUE(view->state().viewingVideo);
            ASSERT_TRUE(view->isInFullScreenMode());

            way.end(*this);
            EXPECT_TRUE(pump([&] { return delegate->count(closed) >= 1; })) << "its close is told";
            settle();
            EXPECT_EQ(delegate->count(closed), 1) << "once";
            if (!kind.interstitial) EXPECT_LE(delegate->count("getAdFailed"), 1);
            EXPECT_EQ(delegate->count("getAdSucceeded"), 0);
            EXPECT_TRUE(pump([&] { return broker::TopMostController(root) == browser; })) << "its screen is gone";
            if (view) {
                EXPECT_FALSE(view->state().viewingVideo);
                EXPECT_FALSE(view->state().adBeingDisplayed);
                EXPECT_FALSE(view->isInFullScreenMode());
                EXPECT_TRUE(view->isUserInteractionEnabled()) << "the slot's touches are given back";
            }

            // The other slot's holds are its own, given back by its own close.
            EXPECT_TRUE(other->isInFullScreenMode());
            EXPECT_TRUE(application.isStatusBarHidden());
            EXPECT_TRUE(otherDelegate->notices.empty() ||
                        otherDelegate->notices == Lines{"fullScreenWebViewActivated"})
                << platform::Join(otherDelegate->notices, ",");
            other->closeFullScreenView();
            EXPECT_TRUE(pump([&] { return !other->isInFullScreenMode() && !browser->isUp(); }));
            settle();
            EXPECT_EQ(otherDelegate->count("fullScreenWebViewClosed"), 1);
            EXPECT_FALSE(application.isStatusBarHidden());
            EXPECT_EQ(root->modalViewController(), nullptr);

            // Both ask again, with a request each.
            if (!view) view = AdBrokerViewPrivate::createAdBrokerViewWithDelegate(delegate);
            std::size_t asked = mediation->requestCount();
            EXPECT_TRUE(ask(htmlAd("next"), false));
            EXPECT_EQ(mediation->requestCount(), asked + 1);
            asked = mediation->requestCount();
            otherDelegate->notices.clear();
            mediation->push(MediationAnswer::With(htmlAd("other-next")));
            other->getAdWithNotification();
            EXPECT_TRUE(pump([&] { return !otherDelegate->notices.empty(); }));
            EXPECT_EQ(otherDelegate->notices, Lines{"getAdSucceeded"});
            EXPECT_EQ(mediation->requestCount(), asked + 1);

            other->removeFromSuperview();
            other.reset();
            view->removeFromSuperview();
            view.reset();
            if (window) window->setHidden(true);
            window.reset();
            platform::RunLoop::main().runPending();
            application.setStatusBarHidden(false, false);
            if (HasFatalFailure()) return;
        }
    }
}

// While an ad comes on screen its slot holds its touches and every ask
// back: a hold of the attempt. An ad whose pictures never come, ended at
// the display's bound or by the slot's release, while a second slot's
// browser is up: the hold is given back once (touches on again, one failure
// notice), the other slot keeps its own, and the slot asks again.
TEST_F(FullScreenEndTest, AnAdThatNeverComesOnScreenGivesItsSlotBackHoweverItEnds) {
    struct Kind {
        const char* name;
        std::function<std::string(FullScreenEndTest&)> document;
    };
    const Kind kinds[] = {
        {"an image-view ad whose picture never comes",
         [](FullScreenEndTest& t) {
             return MediationState::Ad("imageview")
                 .withClickURL("http://c/i")
                 .withImageURL(t.server.url("/fam/image/good.png"))
                 .document();
         }},
        {"a custom banner whose pictures never come",
         [](FullScreenEndTest& t) {
             return MediationState::Ad("custom")
                 .withXhtml("<customad type=\"carousel\"><views active=\"normal\"><view id=\"normal\" x=\"0\" "
                            "y=\"0\" width=\"320\" height=\"50\"><image>" +
                            t.server.url("/fam/image/good.png") +
                            "</image><buttons><button x=\"0\" y=\"0\" width=\"320\" height=\"50\"><action "
                            "type=\"open_url\">http://c</action></button></buttons></view></views></customad>")
                 .document();
         }},
    };
    struct Way {
        const char* name;
        bool letGo;
    };
    const Way ways[] = {{"its bound passes", false}, {"the slot let go", true}};
    for (const Kind& kind : kinds) {
        for (const Way& way : ways) {
            SCOPED_TRACE(std::string(kind.name) + ", " + way.name);
            delegate->notices.clear();
            const auto root = showApplication();
            delegate->controller = root;
            view = AdBrokerViewPrivate::createAdBrokerViewWithDelegate(delegate);
            root->view()->addSubview(view);
            auto otherDelegate = std::make_shared<NoticeDelegate>();
            otherDelegate->controller = root;
            auto other = AdBrokerViewPrivate::createAdBrokerViewWithDelegate(otherDelegate);
            root->view()->addSubview(other);
            other->openFullScreenViewWithClickURL(server.url("/fam/landing/other"));
            const auto browser = other->state().adbrokerFullScreenViewController;
            ASSERT_TRUE(pump([&] { return browser->isMaximized(); }));

            server.setMisbehaviour("/fam/image/", sim::Misbehaviour::stallAfterHead());
            mediation->push(MediationAnswer::With(kind.document(*this)));
            view->getAdWithNotification();
            ASSERT_TRUE(pump([&] { return view->state().adBeingDisplayed; }));
            EXPECT_FALSE(view->isUserInteractionEnabled()) << "held while the ad comes";

            if (way.letGo) {
                view->removeFromSuperview();
                view.reset();
                settle();
            } else {
                platform::Clock::advance(broker::kDisplayTimeout + 1);
                EXPECT_TRUE(pump([&] { return !delegate->notices.empty(); }));
                settle();
                EXPECT_EQ(delegate->notices, Lines{"getAdFailed"});
                EXPECT_FALSE(view->state().adBeingDisplayed);
                EXPECT_TRUE(view->isUserInteractionEnabled()) << "the slot's touches are given back";
            }
            server.clearMisbehaviours();
            server.releaseStalls();

            // The other slot's holds are its own.
            EXPECT_TRUE(other->isInFullScreenMode());
            EXPECT_TRUE(other->isUserInteractionEnabled());
            other->closeFullScreenView();
            EXPECT_TRUE(pump([&] { return !other->isInFullScreenMode() && !browser->isUp(); }));
            settle();
            EXPECT_EQ(otherDelegate->count("fullScreenWebViewClosed"), 1);

            if (!view) view = AdBrokerViewPrivate::createAdBrokerViewWithDelegate(delegate);
            const std::size_t asked = mediation->requestCount();
            EXPECT_TRUE(ask(htmlAd("next"), false));
            EXPECT_EQ(mediation->requestCount(), asked + 1);

            other->removeFromSuperview();
            other.reset();
            view->removeFromSuperview();
            view.reset();
            if (window) window->setHidden(true);
            window.reset();
            platform::RunLoop::main().runPending();
            platform::ui::Application::sharedApplication().setStatusBarHidden(false, false);
            if (HasFatalFailure()) return;
        }
    }
}

}  // namespace
}  // namespace brokertest
