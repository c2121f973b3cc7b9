// Lumina's full screens that show a page (an HTML interstitial's page, the
// click-through browser, an ad's expansion), ended in every way they can end: their close, the
// page unloaded for using too much of the main thread while it is up, the
// page unloaded before it is shown, the page failing twice, and, for the
// interstitial's page, taken away by someone else (out of its window, its
// window freed, or so after its own close). Up, each
// ends once (one "will dismiss", one "did dismiss", nothing left over the
// application); an interstitial whose page went after it rendered but before
// it was shown is no longer shown (one "no ad" when displayed, nothing comes
// up), and an expansion whose page went before it showed leaves unheard. The next one of the same ad view is shown and closed.
// Another attempt's doings are no end of the interstitial: its window hidden
// for a while (by its owner, or held hidden under another ad's video
// backdrop), or another ad's browser, up when the page came, closed. The page
// is still in sight afterwards and ends once, by its own close. Time is manual.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ads/lumina/LuminaAdView.h"
#include "ads/lumina/LuminaJSBridge.h"
#include "ads/lumina/MMBridgeLink.h"
#include "ads/lumina/MMEmbeddedBrowserController.h"
#include "ads/lumina/MMFullscreenContainer.h"
#include "ads/lumina/MMHTMLAdViewController.h"
#include "ads/lumina/MMImageAdViewController.h"
#include "ads/lumina/MMModalAdViewController.h"
#include "ads/lumina/tests/LuminaViewTestSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/net/URL.h"
#include "platform/testing/Pump.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Control.h"
#include "platform/ui/Window.h"
#include "platform/web/WebView.h"
#include "tracking/LuminaAnalyticsManager.h"
#include "tracking/LuminaEvent.h"

namespace lumina {
namespace {

using platform::Value;

struct Heard : LuminaAdViewDelegate {
    std::vector<std::string> calls;
    bool note(const char* what) {
        calls.emplace_back(what);
        return true;
    }
    bool adViewDidFinishRendering(LuminaAdView&) override { return note("rendered"); }
    bool adViewNo3rdPartyAdForDisplay(LuminaAdView&) override { return note("no ad"); }
    bool adViewWillDisplayInterstitial(LuminaAdView&) override { return note("will display"); }
    bool adViewDidDisplayInterstitial(LuminaAdView&) override { return note("did display"); }
    bool adViewWillDismissInterstitial(LuminaAdView&) override { return note("will dismiss"); }
    bool adViewDidDismissInterstitial(LuminaAdView&) override { return note("did dismiss"); }
    bool adViewWillDisplayEmbeddedBrowser(LuminaAdView&) override { return note("will display"); }
    bool adViewDidDisplayEmbeddedBrowser(LuminaAdView&) override { return note("did display"); }
    bool adViewWillDismissEmbeddedBrowser(LuminaAdView&) override { return note("will dismiss"); }
    bool adViewDidDismissEmbeddedBrowser(LuminaAdView&) override { return note("did dismiss"); }
    bool adViewWillExpand(LuminaAdView&) override { return note("will display"); }
    bool adViewDidExpand(LuminaAdView&) override { return note("did display"); }
    bool adViewWillCollapse(LuminaAdView&) override { return note("will dismiss"); }
    bool adViewDidCollapse(LuminaAdView&) override { return note("did dismiss"); }
    int count(const std::string& what) const { return int(std::count(calls.begin(), calls.end(), what)); }
};

// Spins on a timer once loaded; the timer is long enough that the pumps'
// clock does not reach it while the screen comes up.
constexpr const char* kSpinsOnATimer =
    "<html><head><script>setInterval(function () { for (;;) {} }, 3000);</script></head><body>ad</body></html>";
// Spins in its load-time scripts: unloaded before it finishes.
constexpr const char* kSpinsWhileLoading =
    "<html><head><script>for (;;) {}</script><script>for (;;) {}</script><script>for (;;) {}</script>"
    "</head><body>ad</body></html>";
constexpr const char* kQuiet = "<html><body>ad</body></html>";

enum class Page { Quiet, SpinsOnTimer, SpinsWhileLoading };

// Public: the cases' steps take the fixture.
class FullScreenPageEndTest : public testing::LuminaViewTest {
public:
    void SetUp() override {
        LuminaViewTest::SetUp();
        MMFullscreenContainer::resetShared();
        MMEmbeddedBrowserController::resetShared();
        MMModalAdViewController::installLinks();
        LuminaJSBridge::resetShared();
        SetBridgeLink({});
        tracking::LuminaAnalyticsManager::sharedInstance().initializeWithAppID("app-1", "1.0", false);
        platform::Clock::useManualTime();
        folder_ = platform::Paths::join(platform::Paths::temporary(), "full-screen-pages");
        platform::FileManager::defaultManager().createDirectory(folder_, true);
        write("quiet.html", kQuiet);
        write("timer.html", kSpinsOnATimer);
        write("loading.html", kSpinsWhileLoading);
    }
    void TearDown() override {
        if (adView_ && adView_->adVC()) adView_->adVC()->dismissModalAd();
        for (const auto& alert : platform::ui::AlertView::visibleAlerts()) alert->dismissWithClickedButtonIndex(0, false);
        if (auto page = LuminaAdView::interstitialPageView()) page->removeFromSuperview();
        MMEmbeddedBrowserController::resetShared();
        MMFullscreenContainer::resetShared();
        UseSharedBridge();
        LuminaJSBridge::resetShared();
        tracking::LuminaAnalyticsManager::resetShared();
        platform::Clock::useRealTime();
        LuminaViewTest::TearDown();
    }
    void write(const std::string& name, const std::string& html) {
        platform::FileManager::defaultManager().writeAtomically(platform::Paths::join(folder_, name),
                                                                 platform::Data::fromString(html));
    }
    std::string pageURL(Page page) const {
        const char* name = page == Page::SpinsOnTimer ? "timer.html" : page == Page::SpinsWhileLoading ? "loading.html"
                                                                                                      : "quiet.html";
        return platform::net::URL::fileURLWithPath(platform::Paths::join(folder_, name)).absoluteString();
    }
    // Pumps with the clock moving on (animations run).
    static bool Pump(const std::function<bool()>& done, double seconds = 10) {
        return platform::testing::PumpUntil(done, seconds, 0.1);
    }
    static void Settle() { platform::testing::PumpUntil([] { return false; }, 0.3, 0.1); }
    // Advances the clock until `page` is unloaded (it evaluates nothing any more).
    static bool Unload(platform::web::WebView& page) {
        for (int i = 0; i < 40 && page.stringByEvaluatingJavaScriptFromString("1 + 1") == "2"; ++i) {
            platform::Clock::advance(1);
            Settle();
        }
        return page.stringByEvaluatingJavaScriptFromString("1 + 1") != "2";
    }
    // An HTML interstitial with `page`, rendered in `adView_`.
    std::shared_ptr<MMHTMLAdViewController> Rendered(const std::string& id, const std::string& page) {
        auto ad = std::make_shared<MMCachedAd>();
        ad->adID = id;
        ad->adType = 3;
        ad->adSlotType = LuminaInterstitial320x480;
        ad->width = 320;
        ad->height = 480;
        ad->htmlResources = platform::Dictionary{{"htmlString", Value(page)}};
        auto controller = MMHTMLAdViewController::create();
        controller->setAd(ad);
        const int rendered = heard_->count("rendered");
        adView_->setAdVC(controller);
        if (!Pump([&] { return heard_->count("rendered") > rendered; }, 30)) return nullptr;
        return controller;
    }
    static std::shared_ptr<MMEmbeddedBrowserController> Browser() { return MMEmbeddedBrowserController::sharedInstance(); }
    // A banner's ad in `adView_`, in the window: what opens the browser.
    void GiveABanner() {
        adView_->setFrame({0, 100, 320, 50});
        window_->addSubview(adView_);
        auto banner = LuminaAdViewController::create();
        banner->setAd(storedAd("banner-1", 320, 50));
        adView_->setAdVC(banner);
    }

    // An expandable banner ad shown in `adView_`, its expanded page `html`.
    void GiveAnExpandable(const std::string& html) {
        adView_->setFrame({0, 100, 320, 50});
        window_->addSubview(adView_);
        auto ad = storedAd("exp-1", 320, 50);
        ad->expandedMainFile = "main.html";
        ad->expandedWidth = 320;
        ad->expandedHeight = 300;
        auto& files = platform::FileManager::defaultManager();
        files.createDirectory(*ad->path(), true);
        files.writeAtomically(*ad->expandedMainFilePath(), platform::Data::fromString(html));
        auto banner = MMImageAdViewController::create();
        banner->setAd(ad);
        adView_->setAdVC(banner);
        banner->setEvent(std::make_shared<tracking::LuminaEvent>("MMAdViewed"));
    }
    MMModalAdViewController* Expansion() const {
        return adView_ && adView_->adVC() ? MMModalAdViewController::of(adView_->adVC()->modalAdVC()) : nullptr;
    }

    std::string folder_;
    std::shared_ptr<Heard> heard_;
    std::shared_ptr<LuminaAdView> adView_;
    std::shared_ptr<MMHTMLAdViewController> interstitial_;
};

TEST_F(FullScreenPageEndTest, EveryFullScreenPageEndsOnceHoweverItGoesAndTheNextOneShows) {
    struct Kind {
        const char* name;
        // Brings it up with that page (or, its page unloaded before it is
        // shown, as far as it comes); false when it could not.
        std::function<bool(FullScreenPageEndTest&, Page)> open;
        std::function<void(FullScreenPageEndTest&)> close;
        std::function<std::shared_ptr<platform::web::WebView>(FullScreenPageEndTest&)> page;
        // Whether it is still there, over the application (null: its expansion is held).
        std::function<bool()> up;
    };
    const Kind kinds[] = {
        {"an HTML interstitial",
         [](FullScreenPageEndTest& t, Page page) {
             t.interstitial_ = t.Rendered("int", page == Page::Quiet ? kQuiet : kSpinsOnATimer);
             if (!t.interstitial_) return false;
             if (page == Page::SpinsWhileLoading) {
                 // Unloaded after it rendered, before it is shown: refused once.
                 if (!Unload(*t.interstitial_->webView())) return false;
                 Settle();
                 t.heard_->calls.clear();
                 t.adView_->displayInterstitial();
                 Settle();
                 EXPECT_EQ(t.heard_->calls, std::vector<std::string>{"no ad"}) << "refused once, nothing blank shown";
                 return true;
             }
             t.heard_->calls.clear();
             t.adView_->displayInterstitial();
             return Pump([&] { return t.heard_->count("did display") == 1; });
         },
         [](FullScreenPageEndTest& t) { t.adView_->dismissInterstitial(); },  // its close button's action
         [](FullScreenPageEndTest& t) { return t.interstitial_->webView(); },
         [] { return LuminaAdView::interstitialPageView() != nullptr; }},
        {"the click-through browser",
         [](FullScreenPageEndTest& t, Page page) {
             if (!t.adView_->adVC()) t.GiveABanner();  // a banner's ad opens it, as an ad controller does
             t.heard_->calls.clear();
             platform::ui::Application::sharedApplication().beginIgnoringInteractionEvents();
             Browser()->showURL(t.pageURL(page), std::string("ad-1"), t.adView_,
                                std::make_shared<tracking::LuminaEvent>("MMAdViewed"));
             if (page == Page::SpinsWhileLoading) return true;  // it may go before it is up
             return Pump([&] {
                 auto web = Browser()->webView();
                 return t.heard_->count("did display") == 1 && web && !web->isLoading() &&
                        !web->request().url().absoluteString().empty();
             });
         },
         [](FullScreenPageEndTest&) {
             Browser()->dismissButton()->sendActionsForControlEvents(platform::ui::kControlEventTouchUpInside);
         },
         [](FullScreenPageEndTest&) { return Browser()->webView(); },
         [] { return MMFullscreenContainer::sharedContainer().isFullscreen(); }},
        {"an ad's expansion",
         [](FullScreenPageEndTest& t, Page page) {
             t.GiveAnExpandable(page == Page::SpinsOnTimer ? kSpinsOnATimer
                                : page == Page::SpinsWhileLoading ? kSpinsWhileLoading
                                                                  : kQuiet);
             t.heard_->calls.clear();
             t.adView_->adVC()->expandAd();
             if (page == Page::SpinsWhileLoading) return true;  // it goes before it shows
             return Pump([&] { return t.heard_->count("did display") == 1; });
         },
         [](FullScreenPageEndTest& t) { t.Expansion()->doneButtonAction(); },
         [](FullScreenPageEndTest& t) { return t.Expansion()->webView(); },
         nullptr},  // up while the ad's controller holds it (see `up` below)
    };
    enum class Way {
        OwnClose,
        UnloadedWhileUp,
        UnloadedBeforeShown,
        FailsTwice,
        TakenOutOfItsWindow,
        WindowHiddenAndShownAgain,
        WindowHeldHiddenByAnotherAd,
        AnotherAdsBrowserClosed,
        WindowFreed,
        OwnCloseThenTakenOut
    };
    struct WayCase {
        const char* name;
        Way way;
        Page page;
        bool interstitialOnly = false;  // taken away by someone else: the interstitial's page is a plain view
    };
    const WayCase ways[] = {
        {"its close", Way::OwnClose, Page::Quiet},
        {"its page unloaded while it is up", Way::UnloadedWhileUp, Page::SpinsOnTimer},
        {"its page unloaded before it is shown", Way::UnloadedBeforeShown, Page::SpinsWhileLoading},
        {"its page failing twice", Way::FailsTwice, Page::Quiet},
        {"taken out of its window by someone else", Way::TakenOutOfItsWindow, Page::Quiet, true},
        {"its window hidden and shown again", Way::WindowHiddenAndShownAgain, Page::Quiet, true},
        {"its window held hidden under another ad's video backdrop", Way::WindowHeldHiddenByAnotherAd, Page::Quiet,
         true},
        {"another ad's browser, up when it came, closed", Way::AnotherAdsBrowserClosed, Page::Quiet, true},
        {"its window hidden and freed", Way::WindowFreed, Page::Quiet, true},
        {"its close, then taken out of its window", Way::OwnCloseThenTakenOut, Page::Quiet, true},
    };
    auto& app = platform::ui::Application::sharedApplication();
    for (const Kind& kind : kinds) {
        for (const WayCase& w : ways) {
            SCOPED_TRACE(std::string(kind.name) + ", " + w.name);
            app.setStatusBarHidden(false, false);
            heard_ = std::make_shared<Heard>();
            adView_ = std::make_shared<LuminaAdView>(platform::ui::Rect{0, 0, 320, 480});
            adView_->setDelegate(heard_);
            const bool interstitial = std::string(kind.name) == "an HTML interstitial";
            const bool expansion = std::string(kind.name) == "an ad's expansion";
            if (w.interstitialOnly && !interstitial) continue;
            const bool neverUp = (interstitial || expansion) && w.way == Way::UnloadedBeforeShown;
            const auto up = [&] { return kind.up ? kind.up() : Expansion() != nullptr; };

            // Another ad's banner, whose click-through browser is up before this one comes.
            auto otherHeard = std::make_shared<Heard>();
            auto otherView = std::make_shared<LuminaAdView>(platform::ui::Rect{0, 100, 320, 50});
            otherView->setDelegate(otherHeard);
            if (w.way == Way::AnotherAdsBrowserClosed) {
                window_->addSubview(otherView);
                auto banner = LuminaAdViewController::create();
                banner->setAd(storedAd("banner-2", 320, 50));
                otherView->setAdVC(banner);
                app.beginIgnoringInteractionEvents();  // as its tap does, until the browser is up
                Browser()->showURL(pageURL(Page::Quiet), std::string("ad-2"), otherView,
                                   std::make_shared<tracking::LuminaEvent>("MMAdViewed"));
                ASSERT_TRUE(Pump([&] { return otherHeard->count("did display") == 1; }));
            }
            ASSERT_TRUE(kind.open(*this, w.page));
            // Another attempt's doing, then this one's own close.
            const auto outlives = [&](const std::function<void()>& other) {
                other();
                Settle();
                const auto page = LuminaAdView::interstitialPageView();
                EXPECT_EQ(heard_->count("did dismiss"), 0) << "ended by another attempt";
                EXPECT_TRUE(page && page->window() && !page->window()->isHidden()) << "not in sight";
                kind.close(*this);
            };
            switch (w.way) {
            case Way::OwnClose:
                kind.close(*this);
                break;
            case Way::UnloadedWhileUp:
                // Its timer runs and spins until the page is unloaded.
                for (int i = 0; i < 40 && heard_->count("did dismiss") == 0; ++i) {
                    platform::Clock::advance(1);
                    Settle();
                }
                break;
            case Way::UnloadedBeforeShown:
                break;  // already on its way
            case Way::TakenOutOfItsWindow:
                LuminaAdView::interstitialPageView()->removeFromSuperview();
                break;
            case Way::WindowHiddenAndShownAgain:
                outlives([&] {
                    window_->setHidden(true);
                    Settle();
                    window_->makeKeyAndVisible();
                });
                break;
            case Way::WindowHeldHiddenByAnotherAd:
                outlives([&] {
                    auto backdrop = std::make_shared<platform::ui::Window>(platform::ui::Rect{0, 0, 320, 480});
                    backdrop->setHostsOtherScreens(false);
                    backdrop->makeKeyAndVisible();
                    {
                        auto held = window_->holdHidden();
                        Settle();
                    }
                    backdrop->setHidden(true);
                    window_->makeKeyWindow();
                });
                break;
            case Way::AnotherAdsBrowserClosed:
                outlives([&] {
                    Browser()->dismissButton()->sendActionsForControlEvents(platform::ui::kControlEventTouchUpInside);
                    EXPECT_TRUE(Pump([&] { return otherHeard->count("did dismiss") == 1; })) << "the browser closed";
                });
                break;
            case Way::WindowFreed: {
                window_->setHidden(true);  // (a window on show is held by the application)
                window_.reset();
                Settle();
                window_ = std::make_shared<platform::ui::Window>(platform::ui::Rect{0, 0, 320, 480});
                window_->makeKeyAndVisible();
                break;
            }
            case Way::OwnCloseThenTakenOut: {
                const auto page = LuminaAdView::interstitialPageView();
                kind.close(*this);  // on its way out
                if (page) page->removeFromSuperview();
                break;
            }
            case Way::FailsTwice: {
                auto page = kind.page(*this);
                ASSERT_TRUE(page);
                auto delegate = page->delegate().lock();
                ASSERT_TRUE(delegate);
                const platform::Error unloaded(platform::web::kWebKitErrorDomain,
                                               platform::web::kWebKitErrorPageScriptsTooBusy, "unloaded");
                delegate->didFailLoadWithError(*page, unloaded);
                delegate->didFailLoadWithError(*page, unloaded);
                break;
            }
            }
            if (neverUp) {
                if (expansion) {
                    EXPECT_TRUE(Pump([&] { return !up(); })) << "it leaves";
                    Settle();
                }
                EXPECT_EQ(heard_->count("will display"), 0);
                EXPECT_EQ(heard_->count("did dismiss"), 0);
            } else {
                EXPECT_TRUE(Pump([&] { return heard_->count("did dismiss") >= 1; })) << "its end is told";
                Settle();
                EXPECT_EQ(heard_->count("will display"), 1);
                EXPECT_EQ(heard_->count("will dismiss"), 1) << "once";
                EXPECT_EQ(heard_->count("did dismiss"), 1) << "once";
                EXPECT_EQ(heard_->count("no ad"), 0);
            }
            EXPECT_FALSE(up()) << "nothing left over the application";
            EXPECT_TRUE(platform::ui::AlertView::visibleAlerts().empty()) << "no alert over a blank page";
            EXPECT_FALSE(app.isStatusBarHidden());
            EXPECT_FALSE(app.isIgnoringInteractionEvents());
            EXPECT_EQ(adView_->blockers(), 0);

            // The next one of the same ad view is shown, and closed once.
            ASSERT_TRUE(kind.open(*this, Page::Quiet));
            kind.close(*this);
            EXPECT_TRUE(Pump([&] { return heard_->count("did dismiss") == 1; }));
            Settle();
            EXPECT_EQ(heard_->count("did dismiss"), 1);
            EXPECT_FALSE(up());

            adView_->setAdVC(nullptr);
            adView_->removeFromSuperview();
            adView_.reset();
            interstitial_.reset();
            otherView->setAdVC(nullptr);
            otherView->removeFromSuperview();
        }
    }
}

}  // namespace
}  // namespace lumina
