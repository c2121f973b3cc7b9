// The ad view putting downloaded ads on screen, with the simulated ad host
// behind the ad server: a host web page asking for an ad through its
// "lumina" links (noAd, launchAd shown over the page, launchAd falling back
// to the alternate HTML), an interstitial page closed by its built-in
// button, and preparing a slot.

#ifdef TAVIO_LUMINA_TESTS_HAVE_SIM

#include <gtest/gtest.h>

#include "ads/lumina/LuminaAdManager.h"
#include "ads/lumina/LuminaAdServer.h"
#include "ads/lumina/LuminaAdView.h"
#include "ads/lumina/LuminaCachedCloseButtonDatabase.h"
#include "ads/lumina/sim/LuminaAdHostService.h"
#include "ads/lumina/tests/LuminaViewTestSupport.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/URLRequest.h"
#include "platform/testing/Pump.h"
#include "platform/ui/Screen.h"
#include "platform/web/WebView.h"
#include "sim/Server.h"
#include "tracking/LuminaAnalyticsManager.h"
#include "tracking/MMBroadcaster.h"

namespace lumina {
namespace {

using platform::Value;
using platform::ui::Rect;
using tracking::LuminaAnalyticsManager;

// An image ad; a close button named by number for a full-screen one.
Value AdControl(const std::string& id, int slotType, int width, int height, std::optional<int> closeButton = {}) {
    Value control = Value::dict({{"adID", Value(id)},
                        {"adVersion", Value(1)},
                        {"adType", Value(1)},
                        {"adSlotType", Value(slotType)},
                        {"width", Value(width)},
                        {"height", Value(height)},
                        {"mainFile", Value("ad.png")},
                        {"maxImpressions", Value(50)}});
    if (closeButton) {
        (*control.dictionary())["displaysCloseButton"] = Value(true);
        (*control.dictionary())["closeButtonLibID"] = Value(*closeButton);
    }
    return control;
}

class DisplayDelegate : public LuminaAdViewDelegate {
public:
    bool adViewNo3rdPartyAdForDisplay(LuminaAdView&) override { return note("no ad"); }
    bool adViewWillDisplayInterstitial(LuminaAdView&) override { return note("will display"); }
    bool adViewDidDisplayInterstitial(LuminaAdView&) override { return note("did display"); }
    bool adViewWillDismissInterstitial(LuminaAdView&) override { return note("will dismiss"); }
    bool adViewDidDismissInterstitial(LuminaAdView&) override { return note("did dismiss"); }
    bool note(const std::string& call) {
        calls.push_back(call);
        return true;
    }
    std::vector<std::string> calls;
};

// A host page whose navigations the ad view interrogates first.
class HostPage : public platform::web::WebViewDelegate {
public:
    explicit HostPage(LuminaAdView& adView) : adView_(adView) {}
    bool shouldStartLoadWithRequest(platform::web::WebView& webView, const platform::net::URLRequest& request,
                                    platform::web::WebViewNavigationType type) override {
        asked.push_back(request.url().absoluteString());
        return !adView_.adInterrogator(request, webView, unsigned(type));
    }
    void webViewDidFinishLoad(platform::web::WebView&) override { ++loads; }
    std::vector<std::string> asked;
    int loads = 0;

private:
    LuminaAdView& adView_;
};

class AdViewDisplayTest : public testing::LuminaViewTest {
protected:
    void SetUp() override {
        LuminaViewTest::SetUp();
        platform::ui::Screen::mainScreen().setBounds({0, 0, 320, 480});
        LuminaAdServer::resetShared();
        LuminaCachedCloseButtonDatabase::resetShared();
        tracking::MMBroadcaster::resetShared();
        platform::FileManager::defaultManager().removeItem(platform::Paths::join(platform::Paths::library(), "Lumina"));
        for (const char* key : {kLastCacheLoadDateKey, kAttemptsSinceLastCacheLoadKey}) {
            platform::UserDefaults::standard().removeObjectForKey(key);
        }
        ASSERT_TRUE(server_.installService("lumina"));
        ASSERT_TRUE(server_.installService("tracking"));
        ASSERT_TRUE(server_.start());
        setEnv("TavioLuminaAdServerURL", server_.url(""));
        setEnv("TavioLuminaLibServerURL", server_.url(""));
        setEnv("TavioLuminaTrackingServerURL", server_.url(""));
        sim::LuminaConfiguration configuration;
        configuration.ads = {{"banner-1", 1, AdControl("banner-1", 3, 320, 50), ""},
                             {"int-1", 1, AdControl("int-1", 5, 320, 480, 5), ""}};
        sim::LuminaAdHost::Of(server_)->setConfiguration(configuration);
        LuminaAnalyticsManager::sharedInstance().initializeWithAppID("app-1", "1.0", false);
        LuminaAdServer::setCacheLoadAttemptIntervalToZero();
        auto server = LuminaAdServer::create();
        ASSERT_TRUE(server);
        server->start();
        // The downloads wait on nothing the platform clock times: it stays
        // put while they run, as moving it a second per step would end a
        // transfer a loaded machine holds up for a few dozen milliseconds
        // (its idle time-out is on the clock), and neither a failed
        // configuration fetch nor a failed close-button fetch is tried again.
        ASSERT_TRUE(platform::testing::PumpUntil(
            [&] { return db().haveAdWithIDAndVersion("banner-1", 1) && db().haveAdWithIDAndVersion("int-1", 1); }, 60,
            0));
        // The interstitial's close button, as its first qualification would
        // fetch it, under the name the cache settled on for the ad's number.
        const auto interstitial = db().adWithID("int-1");
        ASSERT_TRUE(interstitial && interstitial->closeButtonLibID);
        const std::string name = *interstitial->closeButtonLibID;
        server->verfiyThenDownloadCloseButtonByName(name);
        ASSERT_TRUE(platform::testing::PumpUntil(
            [&] { return LuminaCachedCloseButtonDatabase::sharedInstance().haveCloseButtonWithName(name); }, 60, 0));
        adView_ = std::make_shared<LuminaAdView>(Rect{0, 0, 0, 0});
        adView_->setDelegate(delegateOwner_);
    }
    void TearDown() override {
        if (adView_) {
            adView_->setDelegate({});
            adView_->setAdVC(nullptr);
        }
        adView_.reset();
        LuminaAdServer::resetShared();
        lumina::LuminaStoreThread::drain();  // its jobs log through the tracker
        LuminaAnalyticsManager::resetShared();
        tracking::MMBroadcaster::resetShared();
        platform::RunLoop::main().reset();
        server_.stop();
        LuminaCachedCloseButtonDatabase::resetShared();
        LuminaViewTest::TearDown();
    }

    sim::Server server_;
    std::shared_ptr<DisplayDelegate> delegateOwner_ = std::make_shared<DisplayDelegate>();
    DisplayDelegate& delegate_ = *delegateOwner_;
    std::shared_ptr<LuminaAdView> adView_;
};

TEST_F(AdViewDisplayTest, AHostPageAsksForAnAdThroughLuminaLinks) {
    auto webView = std::make_shared<platform::web::WebView>(Rect{0, 100, 320, 50});
    window_->addSubview(webView);
    auto hostPage = std::make_shared<HostPage>(*adView_);
    HostPage& host = *hostPage;
    webView->setDelegate(hostPage);
    // The host registered the page's slot (a new row answers false).
    const std::string key = LuminaAdManager::webViewKey(webView.get());
    (void)db().incrementWebViewLocatingForAdSlotID("page-slot", "", 3, {320, 50}, {}, {}, key);
    ASSERT_TRUE(db().slotWithWebView(key));
    webView->loadHTMLString("<html><body><a href=\"lumina:noAd\">none</a> "
                            "<a href=\"lumina:launchAd?adID=missing&amp;alternate=%3Ctitle%3EHouse%20ad%3C%2Ftitle%3E\">"
                            "alt</a> <a href=\"lumina:launchAd?adID=banner-1\">ad</a> "
                            "<a href=\"about:blank\">away</a></body></html>",
                            std::nullopt);
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return host.loads == 1; }));

    // noAd: handled, reported to the delegate, nothing loads.
    ASSERT_TRUE(webView->clickLink("lumina:noAd"));
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return !delegate_.calls.empty(); }));
    EXPECT_EQ(delegate_.calls, (std::vector<std::string>{"no ad"}));

    // launchAd of an ad the cache does not hold: the alternate HTML, unescaped.
    ASSERT_TRUE(webView->clickLink(1));
    // Its load has ended, not only its title come in: a page loaded before
    // that would cut it off, and its end would never be counted.
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return host.loads == 2; }));
    EXPECT_EQ(webView->title(), "House ad");
    EXPECT_FALSE(adView_->webPageView());

    // launchAd of a fitting ad: shown over the page, in the slot it registered.
    webView->loadHTMLString("<a href=\"lumina:launchAd?adID=banner-1\">ad</a>", std::nullopt);
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return host.loads == 3; }));
    ASSERT_TRUE(webView->clickLink("lumina:launchAd?adID=banner-1"));
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return adView_->webPageView() != nullptr; }));
    auto container = adView_->webPageView();
    EXPECT_EQ(container->superview(), webView);
    EXPECT_EQ(container->frame(), Rect(0, 0, 320, 50));
    EXPECT_EQ(container->subviews().front()->subviews().front(), adView_);
    ASSERT_TRUE(adView_->adVC() && adView_->adVC()->ad());
    EXPECT_EQ(adView_->adVC()->ad()->adID, std::optional<std::string>("banner-1"));
    EXPECT_EQ(adView_->adSlotKey(), std::optional<std::string>("page-slot"));
    EXPECT_EQ(adView_->adSlotType(), 3);
    EXPECT_EQ(adView_->frame(), Rect(0, 0, 320, 50));
    EXPECT_EQ(host.loads, 3);  // the link itself loaded nothing

    // Other schemes are left to the page. A launchAd is taken at once (its
    // ad is judged on the store thread): one whose ad cannot be placed and
    // whose alternate is one character long changes nothing.
    const auto ask = [&](const std::string& url) {
        return adView_->adInterrogator(platform::net::URLRequest(std::string_view(url)), *webView, 0);
    };
    EXPECT_FALSE(ask("http://example.invalid/lumina:noAd"));
    EXPECT_TRUE(ask("lumina:launchAd?adID=missing&alternate=x"));
    settle();
    EXPECT_EQ(adView_->webPageView(), container);
    EXPECT_EQ(adView_->adVC()->ad()->adID, std::optional<std::string>("banner-1"));
    EXPECT_EQ(host.loads, 3);
    EXPECT_FALSE(ask("lumina:somethingElse"));
    EXPECT_TRUE(ask("lumina::noAd"));

    adView_->dismissWebViewAd();
    EXPECT_FALSE(adView_->webPageView());
    EXPECT_FALSE(container->superview());
    EXPECT_FALSE(adView_->adVC());
    webView->setDelegate({});
}

TEST_F(AdViewDisplayTest, AnInterstitialPageClosesThroughItsDownloadedCloseButton) {
    ASSERT_TRUE(adView_->prepareWithSlotType(LuminaInterstitial320x480, "full", {}, {}, std::nullopt, true));
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return !adView_->loadPending(); }));  // picked on the store thread
    ASSERT_TRUE(adView_->adVC());
    EXPECT_EQ(adView_->adVC()->ad()->adID, std::optional<std::string>("int-1"));
    adView_->displayInterstitial();
    auto page = LuminaAdView::interstitialPageView();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->superview().get(), window_.get());
    EXPECT_EQ(adView_->superview()->superview(), page);
    EXPECT_TRUE(adView_->superview()->transform().isIdentity());
    platform::RunLoop::main().runFor(0.31);
    EXPECT_EQ(delegate_.calls, (std::vector<std::string>{"will display", "did display"}));
    EXPECT_EQ(adView_->blockers(), 1);

    // The package's button at the lower right: artwork 30 by 30 offset by 6
    // (36 by 36), kept whole on the page, the hit rectangle 40 by 40 above it.
    ASSERT_GE(page->subviews().size(), 3u);
    auto image = std::dynamic_pointer_cast<platform::ui::Button>(page->subviews()[1]);
    auto hit = std::dynamic_pointer_cast<platform::ui::Button>(page->subviews()[2]);
    ASSERT_TRUE(image && hit);
    EXPECT_EQ(image->frame(), Rect(284, 444, 36, 36));
    EXPECT_EQ(hit->frame(), Rect(284, 444, 40, 40));
    // close-hit.png, decoded on a worker.
    EXPECT_TRUE(platform::testing::PumpUntil(
        [&] { return image->imageForState(platform::ui::kControlStateSelected) != nullptr; }));
    window_->tap({150, 240});  // the ad itself does not close the page
    platform::RunLoop::main().runFor(0.31);
    EXPECT_EQ(LuminaAdView::interstitialPageView(), page);
    window_->tap({305, 465});
    platform::RunLoop::main().runFor(0.31);
    EXPECT_EQ(delegate_.calls,
              (std::vector<std::string>{"will display", "did display", "will dismiss", "did dismiss"}));
    EXPECT_FALSE(LuminaAdView::interstitialPageView());
    EXPECT_FALSE(page->superview());
    EXPECT_FALSE(adView_->adVC());
    EXPECT_EQ(adView_->blockers(), 0);
    ASSERT_TRUE(adView_->promoSlider());  // made for the dismissal, never shown
    EXPECT_FALSE(adView_->promoSlider()->superview());
}

// Asked for by its id, an interstitial is handed out while the close
// button's package it names is still on its way (or failed): the built-in
// button closes the page, in the same lower right corner, and a tap there
// never lands on the ad.
TEST_F(AdViewDisplayTest, AnInterstitialAskedByIdWhoseCloseButtonIsNotStoredClosesThroughTheBuiltInOne) {
    LuminaCachedCloseButtonDatabase::sharedInstance().deleteAllCloseButtons();
    adView_->setFrame({0, 0, 320, 480});
    ASSERT_TRUE(adView_->prepareWithadID("full", "int-1"));
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return !adView_->loadPending(); }));
    ASSERT_TRUE(adView_->adVC());
    ASSERT_TRUE(adView_->adVC()->ad()->closeButtonLibID);
    adView_->displayInterstitial();
    auto page = LuminaAdView::interstitialPageView();
    ASSERT_TRUE(page);
    platform::RunLoop::main().runFor(0.31);
    ASSERT_GE(page->subviews().size(), 2u);
    auto button = std::dynamic_pointer_cast<platform::ui::Button>(page->subviews().back());
    ASSERT_TRUE(button);
    EXPECT_TRUE(button->imageForState(platform::ui::kControlStateNormal));
    EXPECT_TRUE(button->frame().contains(platform::ui::Point{305, 465}))
        << button->frame().origin.x << "," << button->frame().origin.y;
    window_->tap({305, 465});
    platform::RunLoop::main().runFor(0.31);
    EXPECT_EQ(delegate_.calls,
              (std::vector<std::string>{"will display", "did display", "will dismiss", "did dismiss"}));
    EXPECT_FALSE(LuminaAdView::interstitialPageView());
    EXPECT_EQ(adView_->blockers(), 0);
}

TEST_F(AdViewDisplayTest, PreparingTakesTheFirstSlotTypeAndCountsTheRun) {
    adView_->setFrame({10, 20, 0, 0});
    EXPECT_TRUE(adView_->prepareWithSlotType(LuminaBanner320x50, "top", {"news"}, {}, std::nullopt, false));
    EXPECT_EQ(adView_->frame(), Rect(10, 20, 320, 50));
    EXPECT_TRUE(adView_->adIsCurrentlyLoaded());
    ASSERT_TRUE(adView_->adVC());
    EXPECT_FALSE(adView_->adVC()->ad());  // a placeholder until it appears
    EXPECT_TRUE(adView_->prepareWithSlotType(LuminaInterstitial320x480, "top", {}, {}, std::nullopt, true));
    EXPECT_EQ(adView_->adSlotType(), 3);
    EXPECT_EQ(adView_->frame(), Rect(10, 20, 320, 50));
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return !adView_->loadPending(); }));  // picked on the store thread
    ASSERT_TRUE(adView_->adVC()->ad());
    EXPECT_EQ(adView_->adVC()->ad()->adID, std::optional<std::string>("banner-1"));
    EXPECT_TRUE(delegate_.calls.empty());

    // By ad id: only an ad of the view's own size. The lookup is the store
    // thread's; the view hears "no ad" when it does not fit.
    auto other = std::make_shared<LuminaAdView>(Rect{0, 0, 320, 50});
    DisplayDelegate otherDelegate;
    auto otherHeard = std::shared_ptr<DisplayDelegate>(&otherDelegate, [](DisplayDelegate*) {});
    other->setDelegate(otherHeard);
    EXPECT_TRUE(other->prepareWithadID("slot", "int-1"));
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return !other->loadPending(); }));
    EXPECT_FALSE(other->adVC());
    EXPECT_EQ(otherDelegate.calls, (std::vector<std::string>{"no ad"}));
    EXPECT_TRUE(other->prepareWithadID("slot", "banner-1"));
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return !other->loadPending(); }));
    ASSERT_TRUE(other->adVC());
    EXPECT_EQ(other->adSlotType(), 3);
    EXPECT_EQ(otherDelegate.calls, (std::vector<std::string>{"no ad"})) << "the fitting ad is no failure";
    other->setAdVC(nullptr);
    other->setDelegate({});

    // The tracker shut down: nothing changes.
    lumina::LuminaStoreThread::drain();  // its jobs log through the tracker
    LuminaAnalyticsManager::resetShared();
    auto fresh = std::make_shared<LuminaAdView>(Rect{0, 0, 0, 0});
    EXPECT_FALSE(fresh->prepareWithSlotType(LuminaBanner320x50, "top", {}, {}, std::nullopt, true));
    EXPECT_EQ(fresh->adSlotType(), 0);
    EXPECT_EQ(fresh->frame(), Rect(0, 0, 0, 0));
}

}  // namespace
}  // namespace lumina

#endif  // TAVIO_LUMINA_TESTS_HAVE_SIM
