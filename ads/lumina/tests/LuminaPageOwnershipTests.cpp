// What a Lumina page starts and closes is its own ad's: its acceleration is
// held by the page's owner (the banner's or interstitial's controller, or
// the expansion) and ends with that owner's end of the page, never with
// another ad's; an ad's close puts its promo slider on its own page only;
// a page's "dismissBrowser" closes the opening its own ad made, whichever
// ad the bridge serves meanwhile. Two Lumina ads are alive in every case,
// each with a page of its own. Time is manual.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "ads/lumina/LuminaAdView.h"
#include "ads/lumina/LuminaJSBridge.h"
#include "ads/lumina/MMAdNetworkPromoSlider.h"
#include "ads/lumina/MMBridgeLink.h"
#include "ads/lumina/MMEmbeddedBrowserController.h"
#include "ads/lumina/MMFullscreenContainer.h"
#include "ads/lumina/MMHTMLAdViewController.h"
#include "ads/lumina/MMImageAdViewController.h"
#include "ads/lumina/MMModalAdViewController.h"
#include "ads/lumina/tests/LuminaTwoPagesTestSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/net/URL.h"
#include "platform/net/URLRequest.h"
#include "platform/testing/Pump.h"
#include "platform/ui/Accelerometer.h"
#include "platform/ui/Application.h"
#include "platform/web/WebView.h"
#include "tracking/LuminaAnalyticsManager.h"
#include "tracking/LuminaEvent.h"

namespace lumina {
namespace {

using platform::Value;
using platform::ui::Accelerometer;

// What the host's slot hears of its ad view.
struct Slot : LuminaAdViewDelegate {
    int fullScreen = 0;  // started and not ended
    int rendered = 0;
    int displayed = 0;
    int dismissed = 0;
    int browserDismissed = 0;
    bool adViewWillStartFullScreen(LuminaAdView&) override { return ++fullScreen, true; }
    bool adViewDidEndFullScreen(LuminaAdView&) override { return --fullScreen, true; }
    bool adViewDidFinishRendering(LuminaAdView&) override { return ++rendered, true; }
    bool adViewDidDisplayInterstitial(LuminaAdView&) override { return ++displayed, true; }
    bool adViewDidDismissInterstitial(LuminaAdView&) override { return ++dismissed, true; }
    bool adViewDidDismissEmbeddedBrowser(LuminaAdView&) override { return ++browserDismissed, true; }
};

// A page that counts the readings it hears.
constexpr const char* kListeningPage = R"HTML(<html><head><script>
var heard = 0;
var Device = { init: function () {}, AdRequest: {}, AdStartUp: {}, AdShutDown: {}, Orientation: {},
  AdData: { onExpandStart: {}, onExpandComplete: {}, onCollapseStart: {}, onCollapseComplete: {} },
  Acceleration: { _callback: function () { heard++; } } };
</script></head><body>ad</body></html>)HTML";

// A page of the ad, and who owns it.
struct OwnedPage {
    std::shared_ptr<platform::web::WebView> web;
    std::shared_ptr<MM_JSBridgeDelegate> owner;
};

class PageOwnershipTest : public testing::TwoPagesTest {
public:
    void SetUp() override {
        TwoPagesTest::SetUp();
        Accelerometer::resetShared();
        // On, so that where a close puts it can be seen.
        MMAdNetworkPromoSlider::setPromoSliderEnabledForTesting(true);
        auto& files = platform::FileManager::defaultManager();
        folder_ = platform::Paths::join(platform::Paths::temporary(), "clicked-pages");
        files.createDirectory(folder_, true);
        files.writeAtomically(platform::Paths::join(folder_, "clicked.html"),
                              platform::Data::fromString("<html><body>clicked</body></html>"));
    }
    void TearDown() override {
        TwoPagesTest::TearDown();
        MMAdNetworkPromoSlider::setPromoSliderEnabledForTesting(false);
        Accelerometer::resetShared();
    }

    // An HTML ad of `slotType` rendered in `into`, its page listening.
    std::shared_ptr<MMHTMLAdViewController> htmlAd(const std::string& id, int slotType, LuminaAdView& into,
                                                   Slot& slot) {
        return TwoPagesTest::htmlAd(id, slotType, into, slot.rendered, kListeningPage);
    }
    // An image banner in `into`, expanded: its expanded page listening.
    OwnedPage expandedPage(const std::string& id, LuminaAdView& into) {
        auto ad = storedAd(id, 320, 50);
        ad->expandedMainFile = "main.html";
        ad->expandedWidth = 320;
        ad->expandedHeight = 300;
        auto& files = platform::FileManager::defaultManager();
        EXPECT_TRUE(files.createDirectory(*ad->path(), true));
        files.writeAtomically(*ad->expandedMainFilePath(), platform::Data::fromString(kListeningPage));
        auto banner = MMImageAdViewController::create();
        banner->setAd(ad);
        into.setAdVC(banner);
        banner->setEvent(std::make_shared<tracking::LuminaEvent>("MMAdViewed"));
        banner->expandAd();
        auto* m = MMModalAdViewController::of(banner->modalAdVC());
        if (!m) return {};
        EXPECT_TRUE(platform::testing::PumpUntil([&] { return !m->view()->isHidden(); }));
        platform::RunLoop::main().runFor(0.55);  // slid in
        return {m->webView(), m->pageOwner()};
    }
    static int heard(platform::web::WebView& page) {
        return std::atoi(page.stringByEvaluatingJavaScriptFromString("String(heard)").c_str());
    }
    // `n` readings, one sensor step apart.
    void feed(int n) {
        auto& accelerometer = Accelerometer::sharedAccelerometer();
        for (int i = 0; i < n; ++i) {
            platform::Clock::advance(accelerometer.updateInterval());
            accelerometer.feed({double(++readings_), 0, 0});
        }
    }
    static std::shared_ptr<MMEmbeddedBrowserController> browser() { return MMEmbeddedBrowserController::sharedInstance(); }
    std::string clickedPage() const {
        return platform::net::URL::fileURLWithPath(platform::Paths::join(folder_, "clicked.html")).absoluteString();
    }
    bool browserShows() {
        return platform::testing::PumpUntil([&] {
            auto web = browser()->webView();
            return web && !web->isLoading() && web->request().url().absoluteString() == clickedPage() &&
                   MMFullscreenContainer::sharedContainer().isFullscreen();
        });
    }

    std::string folder_;
    int readings_ = 0;
    std::shared_ptr<Slot> askingSlot_;
    std::shared_ptr<Slot> otherSlot_;
};

struct AdKind {
    const char* name;
    // Shows the asking ad in `asking_` and answers its page.
    std::function<OwnedPage(PageOwnershipTest&)> show;
    bool interstitial;
    // The ad's own close, if it has one: the page's close button, the
    // expansion's Done.
    std::function<void(PageOwnershipTest&, OwnedPage&)> close;
    // Its page taken away by someone else, if that can be.
    std::function<void(PageOwnershipTest&, OwnedPage&)> takeAway;
};

const AdKind kKinds[] = {
    {"a banner's page",
     [](PageOwnershipTest& t) {
         auto c = t.htmlAd("banner", LuminaBanner320x50, *t.asking_, *t.askingSlot_);
         return OwnedPage{c->webView(), c};
     },
     false, nullptr, nullptr},
    {"an expanded page", [](PageOwnershipTest& t) { return t.expandedPage("expands", *t.asking_); }, false,
     [](PageOwnershipTest&, OwnedPage& p) { static_cast<MMModalAdViewController&>(*p.owner).dismissAd(); },
     [](PageOwnershipTest&, OwnedPage& p) { static_cast<MMModalAdViewController&>(*p.owner).view()->removeFromSuperview(); }},
    {"an interstitial's page",
     [](PageOwnershipTest& t) {
         auto c = t.htmlAd("page", LuminaInterstitial320x480, *t.asking_, *t.askingSlot_);
         t.asking_->displayInterstitial();
         platform::RunLoop::main().runFor(1);  // slid in
         EXPECT_EQ(t.askingSlot_->displayed, 1);
         return OwnedPage{c->webView(), c};
     },
     true, [](PageOwnershipTest& t, OwnedPage&) { t.asking_->dismissInterstitial(); },
     [](PageOwnershipTest&, OwnedPage&) { LuminaAdView::interstitialPageView()->removeFromSuperview(); }},
};

// Each kind of page observes the device's motion beside another ad's
// interstitial page that observes it too, and ends each way. Only the page
// that ended stops hearing (its hold given back at once, none kept for a
// page gone); the other hears every reading. A close covers only its own
// page with its promo slider. At the end nothing holds the accelerometer,
// the touches or the host's full screen, and the next interstitial comes up
// and ends in turn.
TEST_F(PageOwnershipTest, APagesMotionEndsWithItsOwnAdOnlyWhicheverWayItEnds) {
    enum class End { OwnStop, AdLetGo, AdReplaced, OwnClose, TakenAway, OtherInterstitialClosed };
    const struct {
        const char* name;
        End end;
        bool endsAsking;  // the asking page stops hearing
        bool endsOther;   // the other ad's page stops hearing
    } ends[] = {
        {"its own stop", End::OwnStop, true, false},
        {"its ad let go", End::AdLetGo, true, false},
        {"its ad replaced", End::AdReplaced, true, false},
        {"its own close", End::OwnClose, true, false},
        {"its page taken away", End::TakenAway, true, false},
        {"the other ad's interstitial closed", End::OtherInterstitialClosed, false, true},
    };
    auto& app = platform::ui::Application::sharedApplication();
    auto& accelerometer = Accelerometer::sharedAccelerometer();
    int n = 0;
    for (const AdKind& kind : kKinds) {
        for (const auto& end : ends) {
            if ((end.end == End::OwnClose && !kind.close) || (end.end == End::TakenAway && !kind.takeAway)) continue;
            SCOPED_TRACE(std::string(kind.name) + ", " + end.name);
            const std::string id = std::to_string(n++);
            askingSlot_ = std::make_shared<Slot>();
            otherSlot_ = std::make_shared<Slot>();
            asking_ = kind.interstitial ? view(askingSlot_, LuminaInterstitial320x480, {0, 0, 320, 480})
                                        : view(askingSlot_, LuminaBanner320x50, {0, 100, 320, 50});
            other_ = view(otherSlot_, LuminaInterstitial320x480, {0, 0, 320, 480});
            auto otherAd = htmlAd("other-" + id, LuminaInterstitial320x480, *other_, *otherSlot_);
            ASSERT_TRUE(otherAd);
            // The other ad's interstitial is up, unless the asking one is
            // (one page is up at a time).
            if (!kind.interstitial) {
                other_->displayInterstitial();
                platform::RunLoop::main().runFor(1);  // slid in
                ASSERT_EQ(otherSlot_->displayed, 1);
            }
            const std::shared_ptr<platform::ui::View> pageUp = LuminaAdView::interstitialPageView();
            OwnedPage asker = kind.show(*this);
            ASSERT_TRUE(asker.web);
            ASSERT_TRUE(asker.owner);
            const auto otherPage = otherAd->webView();

            pageAsks(*asker.web, "mmbridge:getaccel");
            pageAsks(*otherPage, "mmbridge:getaccel?freq=0.05");
            ASSERT_NE(bridge().accelerationObserverOf(*asker.web), nullptr);
            EXPECT_EQ(asker.owner->pagesObservingMotion(), 1u);
            EXPECT_EQ(otherAd->pagesObservingMotion(), 1u);
            // The other ad's page called back last: the bridge serves it.
            otherAd->webViewDidStartLoad(*otherPage);
            feed(4);
            EXPECT_EQ(heard(*asker.web), 4);
            EXPECT_EQ(heard(*otherPage), 2) << "it hears at its own interval";

            switch (end.end) {
            case End::OwnStop: pageAsks(*asker.web, "mmbridge:getaccel?start=false"); break;
            case End::AdLetGo: asking_->setAdVC(nullptr); break;
            case End::AdReplaced: {
                auto next = LuminaAdViewController::create();
                next->setAd(storedAd("next-" + id, 320, 50));
                asking_->setAdVC(next);
                break;
            }
            case End::OwnClose: kind.close(*this, asker); break;
            case End::TakenAway: kind.takeAway(*this, asker); break;
            case End::OtherInterstitialClosed: other_->dismissInterstitial(); break;
            }
            // A close covers its own page, and only that one, with its slider.
            if (pageUp) {
                const auto slider = asking_->promoSlider();
                EXPECT_FALSE(slider && slider->superview() == pageUp)
                    << "the asking ad's close covered the other ad's page";
            }
            if (kind.interstitial && end.end == End::OtherInterstitialClosed) {
                const auto slider = other_->promoSlider();
                EXPECT_FALSE(slider && slider->superview()) << "a close with no page of its own covered another's";
            }
            if (kind.interstitial && end.end == End::OwnClose) {
                const auto slider = asking_->promoSlider();
                ASSERT_TRUE(slider);
                EXPECT_TRUE(slider->superview()) << "its close showed nothing over its own page";
            }
            platform::RunLoop::main().runPending();

            // The ended page's observer is gone at once, with its hold.
            EXPECT_EQ(asker.owner->pagesObservingMotion(), end.endsAsking ? 0u : 1u);
            EXPECT_EQ(otherAd->pagesObservingMotion(), end.endsOther ? 0u : 1u);
            // The sensor runs for the pages still listening, each hearing
            // at its own interval.
            const double otherInterval = double(0.05f);  // the page's frequency is read as a float
            EXPECT_DOUBLE_EQ(accelerometer.updateInterval(), end.endsAsking ? otherInterval : 0.025);
            const int askerBefore = heard(*asker.web), otherBefore = heard(*otherPage);
            feed(4);
            EXPECT_EQ(heard(*asker.web), askerBefore + (end.endsAsking ? 0 : 4));
            EXPECT_EQ(heard(*otherPage), otherBefore + (end.endsOther ? 0 : end.endsAsking ? 4 : 2))
                << "another ad's end silenced it";

            // Everything ends: the pages go, then both ads.
            if (other_->showsPageUp()) other_->dismissInterstitial();
            if (asking_->showsPageUp()) asking_->dismissInterstitial();
            if (auto c = asking_->adVC(); c && c->isExpanded()) c->dismissModalAd();
            platform::RunLoop::main().runFor(2);
            asking_->setAdVC(nullptr);
            other_->setAdVC(nullptr);
            asker = {};
            otherAd.reset();
            platform::RunLoop::main().runFor(1);
            EXPECT_FALSE(accelerometer.isHeld()) << "a hold was left";
            EXPECT_FALSE(LuminaAdView::interstitialPageView());
            for (const auto* v : {asking_.get(), other_.get()}) EXPECT_EQ(v->blockers(), 0);
            EXPECT_EQ(askingSlot_->fullScreen, 0) << "the asking ad's slot was left in full screen";
            EXPECT_EQ(otherSlot_->fullScreen, 0) << "the other slot was left in full screen";
            EXPECT_EQ(askingSlot_->dismissed, kind.interstitial ? 1 : 0) << "its end was told once";
            EXPECT_EQ(otherSlot_->dismissed, kind.interstitial ? 0 : 1) << "the other's end was told once";
            EXPECT_FALSE(app.isIgnoringInteractionEvents()) << "the touches were not given back";
            EXPECT_FALSE(app.isStatusBarHidden());

            // The next request comes up, listens and ends in turn.
            auto next = htmlAd("again-" + id, LuminaInterstitial320x480, *other_, *otherSlot_);
            ASSERT_TRUE(next);
            const int displayedBefore = otherSlot_->displayed;
            other_->displayInterstitial();
            platform::RunLoop::main().runFor(1);
            EXPECT_EQ(otherSlot_->displayed, displayedBefore + 1);
            pageAsks(*next->webView(), "mmbridge:getaccel");
            EXPECT_TRUE(accelerometer.isHeld());
            other_->dismissInterstitial();
            platform::RunLoop::main().runFor(2);
            EXPECT_FALSE(accelerometer.isHeld());
            EXPECT_EQ(otherSlot_->fullScreen, 0);
            other_->setAdVC(nullptr);
            next.reset();
            asking_->removeFromSuperview();
            other_->removeFromSuperview();
            asking_.reset();
            other_.reset();
            platform::RunLoop::main().runFor(0.5);
            Accelerometer::resetShared();
        }
    }
}

// An ad's page opens the browser; a page's "dismissBrowser" closes that
// opening only when the page is the opening ad's own, whichever ad the
// bridge serves when it comes. Each opening ends once, gives the touches
// back, and the next opening comes up and closes from its page in turn.
TEST_F(PageOwnershipTest, APagesDismissBrowserClosesOnlyItsOwnAdsOpening) {
    const struct {
        const char* name;
        bool ownPage;      // the opening ad's page asks (else the other ad's)
        bool otherServed;  // the bridge serves the other ad when it asks (else the opening ad)
    } closers[] = {
        {"its own page", true, false},
        {"its own page, the bridge serving another ad", true, true},
        {"another ad's page", false, true},
        {"another ad's page, the bridge serving the opening ad", false, false},
    };
    auto& app = platform::ui::Application::sharedApplication();
    int n = 0;
    for (const AdKind& kind : kKinds) {
        if (kind.interstitial) continue;  // the browser opens over the banner or its expansion
        const bool expanded = kind.close != nullptr;
        for (const auto& closer : closers) {
            SCOPED_TRACE(std::string(kind.name) + ", closed by " + closer.name);
            const std::string id = std::to_string(n++);
            askingSlot_ = std::make_shared<Slot>();
            otherSlot_ = std::make_shared<Slot>();
            asking_ = view(askingSlot_, LuminaBanner320x50, {0, 100, 320, 50});
            other_ = view(otherSlot_, LuminaBanner320x50, {0, 200, 320, 50});
            auto otherAd = htmlAd("other-" + id, LuminaBanner320x50, *other_, *otherSlot_);
            ASSERT_TRUE(otherAd);
            OwnedPage asker = kind.show(*this);
            ASSERT_TRUE(asker.web);
            auto* opener = dynamic_cast<MMJSBridgeWebViewDelegate*>(asker.web->delegate().lock().get());
            ASSERT_TRUE(opener);

            for (const bool next : {false, true}) {
                SCOPED_TRACE(next ? "the next opening" : "the first opening");
                const int dismissedBefore = askingSlot_->browserDismissed;
                opener->showClickThroughInMiniBrowser(clickedPage());
                ASSERT_TRUE(browserShows());
                platform::RunLoop::main().runFor(1);  // slid in
                EXPECT_FALSE(app.isIgnoringInteractionEvents());
                if (closer.otherServed) otherAd->webViewDidStartLoad(*otherAd->webView());
                else bridge().setDelegate(asker.owner);
                const bool closes = next || closer.ownPage;
                pageAsks(closes ? *asker.web : *otherAd->webView(), "mmbridge:dismissBrowser");
                platform::RunLoop::main().runFor(1);
                EXPECT_EQ(browser()->dismissed(), closes);
                EXPECT_EQ(MMFullscreenContainer::sharedContainer().isFullscreen(), !closes);
                if (!closes) {
                    EXPECT_EQ(askingSlot_->browserDismissed, dismissedBefore) << "another ad's page closed it";
                    browser()->dismiss();  // its own close
                    platform::RunLoop::main().runFor(1);
                }
                EXPECT_EQ(askingSlot_->browserDismissed, dismissedBefore + 1) << "its end was told once";
                EXPECT_EQ(otherSlot_->browserDismissed, 0);
                EXPECT_FALSE(MMFullscreenContainer::sharedContainer().isFullscreen());
                EXPECT_FALSE(app.isIgnoringInteractionEvents()) << "the touches were not given back";
                EXPECT_EQ(askingSlot_->fullScreen, expanded ? 1 : 0) << "only the expansion still covers";
                EXPECT_EQ(otherSlot_->fullScreen, 0);
            }

            if (auto c = asking_->adVC(); c && c->isExpanded()) c->dismissModalAd();
            platform::RunLoop::main().runFor(1);
            asking_->setAdVC(nullptr);
            other_->setAdVC(nullptr);
            asker = {};
            otherAd.reset();
            platform::RunLoop::main().runFor(1);
            EXPECT_EQ(askingSlot_->fullScreen, 0);
            EXPECT_FALSE(app.isIgnoringInteractionEvents());
            asking_->removeFromSuperview();
            other_->removeFromSuperview();
            asking_.reset();
            other_.reset();
            bridge().setDelegate({});
            platform::RunLoop::main().runFor(0.5);
        }
    }
}

}  // namespace
}  // namespace lumina
