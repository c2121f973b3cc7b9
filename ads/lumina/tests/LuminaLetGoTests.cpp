// The ad views' objects let go while their callbacks are still due: the
// host (the ad view's delegate), the ad view, its controller and the
// embedded browser, each dropped at each phase of an ad (loading, on
// screen, full screen, browser up, closing). What stays behind runs its
// timers, animations and notifications to their end and reaches nothing
// freed (the sanitizer build runs this), and a host let go is told nothing.

#include <gtest/gtest.h>

#include "ads/lumina/LuminaAdServer.h"
#include "ads/lumina/LuminaAdView.h"
#include "ads/lumina/LuminaCachedCloseButtonDatabase.h"
#include "ads/lumina/LuminaJSBridge.h"
#include "ads/lumina/MMCachedAdLoader.h"
#include "ads/lumina/MMEmbeddedBrowserController.h"
#include "ads/lumina/MMFullscreenContainer.h"
#include "ads/lumina/MMImageAdViewController.h"
#include "ads/lumina/MMModalAdViewController.h"
#include "ads/lumina/tests/LuminaViewTestSupport.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Application.h"

namespace lumina {
namespace {

using platform::ui::Rect;

// Hears every notice; `gone` is set by the test once it has let it go.
struct Host : LuminaAdViewDelegate {
    int heard = 0;
    bool note() {
        ++heard;
        return true;
    }
    bool adViewWillDisplayInterstitial(LuminaAdView&) override { return note(); }
    bool adViewDidDisplayInterstitial(LuminaAdView&) override { return note(); }
    bool adViewWillDismissInterstitial(LuminaAdView&) override { return note(); }
    bool adViewDidDismissInterstitial(LuminaAdView&) override { return note(); }
    bool adViewWillStartFullScreen(LuminaAdView&) override { return note(); }
    bool adViewDidStartFullScreen(LuminaAdView&) override { return note(); }
    bool adViewWillEndFullScreen(LuminaAdView&) override { return note(); }
    bool adViewDidEndFullScreen(LuminaAdView&) override { return note(); }
    bool adViewWillDisplayEmbeddedBrowser(LuminaAdView&) override { return note(); }
    bool adViewDidDisplayEmbeddedBrowser(LuminaAdView&) override { return note(); }
    bool adViewWillDismissEmbeddedBrowser(LuminaAdView&) override { return note(); }
    bool adViewDidDismissEmbeddedBrowser(LuminaAdView&) override { return note(); }
    bool adViewDidBecomeAvailable(LuminaAdView&) override { return note(); }
    bool adViewDidFinishRendering(LuminaAdView&) override { return note(); }
    std::optional<bool> adViewShouldHide(LuminaAdView&) override {
        note();
        return true;
    }
};

enum class Phase { Loading, OnScreen, FullScreen, BrowserUp, Closing };
enum class Object { Host, AdView, Controller, Browser };

class LetGoTest : public testing::LuminaViewTest {
protected:
    void SetUp() override {
        LuminaViewTest::SetUp();
        MMFullscreenContainer::resetShared();
        MMEmbeddedBrowserController::resetShared();
        LuminaJSBridge::resetShared();
        MMModalAdViewController::installLinks();
        folder_ = platform::Paths::join(platform::Paths::temporary(), "let-go-pages");
        auto& files = platform::FileManager::defaultManager();
        files.createDirectory(folder_, true);
        files.writeAtomically(platform::Paths::join(folder_, "page.html"),
                              platform::Data::fromString("<html><body>landing</body></html>"));
    }
    void TearDown() override {
        if (auto page = LuminaAdView::interstitialPageView()) page->removeFromSuperview();
        MMEmbeddedBrowserController::resetShared();
        MMFullscreenContainer::resetShared();
        LuminaJSBridge::resetShared();
        // The loading phase starts the ad server and its close-button store
        // in this test's folder: later tests get their own.
        LuminaAdServer::resetShared();
        LuminaCachedCloseButtonDatabase::resetShared();
        LuminaViewTest::TearDown();
    }
    std::string page() const {
        return platform::net::URL::fileURLWithPath(platform::Paths::join(folder_, "page.html")).absoluteString();
    }
    // Everything due later: animations, the visibility monitor, the delayed
    // re-enabling of touches, the browser's fallback display, and the
    // application's own notices.
    void runOut() {
        auto& center = platform::NotificationCenter::defaultCenter();
        auto* app = &platform::ui::Application::sharedApplication();
        platform::RunLoop::main().runFor(3.0);
        center.post(platform::ui::kApplicationDidEnterBackgroundNotification, app);
        center.post(platform::ui::kApplicationWillEnterForegroundNotification, app);
        center.post(kNewAdDidDownloadNotification, nullptr);
        platform::RunLoop::main().runFor(3.0);
    }

    std::string folder_;
};

TEST_F(LetGoTest, EveryObjectLetGoAtEveryPhaseIsNeverReachedAgain) {
    const Phase phases[] = {Phase::Loading, Phase::OnScreen, Phase::FullScreen, Phase::BrowserUp, Phase::Closing};
    const Object objects[] = {Object::Host, Object::AdView, Object::Controller, Object::Browser};
    const char* phaseNames[] = {"loading", "on screen", "full screen", "browser up", "closing"};
    const char* objectNames[] = {"host", "ad view", "controller", "browser"};
    for (const Phase phase : phases) {
        for (const Object object : objects) {
            SCOPED_TRACE(std::string(objectNames[int(object)]) + " let go while " + phaseNames[int(phase)]);
            const bool fullScreen = phase == Phase::FullScreen || phase == Phase::Closing;
            auto host = std::make_shared<Host>();
            auto adView = std::make_shared<LuminaAdView>(fullScreen ? Rect{0, 0, 320, 480} : Rect{0, 100, 320, 50});
            adView->setAdSlotKey("slot");
            adView->setDelegate(host);
            window_->addSubview(adView);
            auto ad = fullScreen ? storedAd("int-1", 320, 480) : storedAd("banner-1", 320, 50);
            if (fullScreen) ad->adSlotType = LuminaInterstitial320x480;
            ad->clickThroughURLString = page();
            auto controller = MMImageAdViewController::create();
            controller->setAd(ad);
            controller->setEvent(std::make_shared<tracking::LuminaEvent>("MMAdViewed"));

            switch (phase) {
            case Phase::Loading:
                // No ad yet: the view waits for one, its placeholder's
                // appearance due to load the real ad on the next turn.
                adView->watchForAd();
                adView->initializeAdView();
                break;
            case Phase::OnScreen:
                adView->setAdVC(controller);
                Ticks(2);  // counted as seen
                controller->dismissAd();  // its fade-out under way
                break;
            case Phase::FullScreen:
                adView->setAdVC(controller);
                adView->displayInterstitial();  // its animation under way
                break;
            case Phase::BrowserUp:
                adView->setAdVC(controller);
                platform::ui::Application::sharedApplication().beginIgnoringInteractionEvents();
                MMEmbeddedBrowserController::sharedInstance()->showURL(page(), std::string("banner-1"), adView,
                                                                       controller->event());
                break;
            case Phase::Closing:
                adView->setAdVC(controller);
                adView->displayInterstitial();
                platform::RunLoop::main().runFor(0.31);
                adView->dismissInterstitial();  // the page's way out under way
                break;
            }

            std::weak_ptr<Host> weakHost = host;
            std::weak_ptr<LuminaAdViewController> weakController = controller;
            switch (object) {
            case Object::Host:
                host.reset();
                break;
            case Object::AdView:
                adView->removeFromSuperview();
                adView.reset();
                break;
            case Object::Controller:
                adView->setAdVC(nullptr);
                controller.reset();
                break;
            case Object::Browser:
                MMEmbeddedBrowserController::resetShared();
                break;
            }
            const int heardBefore = host ? host->heard : 0;
            runOut();
            EXPECT_TRUE(host || weakHost.expired()) << "the host let go is kept by the ad view";
            if (host) {
                EXPECT_GE(host->heard, heardBefore);
            }

            // Whatever is left goes down in order.
            if (adView) {
                adView->setAdVC(nullptr);
                adView->setDelegate({});
                adView->removeFromSuperview();
            }
            if (auto page = LuminaAdView::interstitialPageView()) page->removeFromSuperview();
            MMEmbeddedBrowserController::resetShared();
            MMFullscreenContainer::resetShared();
            adView.reset();
            controller.reset();
            host.reset();
            platform::ui::Application::sharedApplication().endIgnoringInteractionEvents();
            platform::RunLoop::main().runFor(3.0);
            EXPECT_TRUE(weakHost.expired());
        }
    }
}

}  // namespace
}  // namespace lumina
