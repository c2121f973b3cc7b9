#pragma once
// A fixture for cases with two Lumina ads alive at once, each with a page of
// its own: LuminaViewTest with the full-screen container, the embedded
// browser and the shared bridge fresh, the modal links installed and the
// tracker started; ad views in the key window and HTML ads rendered in
// them; a page's bridge links asked as its script asks them.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "ads/lumina/LuminaAdView.h"
#include "ads/lumina/LuminaJSBridge.h"
#include "ads/lumina/MMBridgeLink.h"
#include "ads/lumina/MMEmbeddedBrowserController.h"
#include "ads/lumina/MMFullscreenContainer.h"
#include "ads/lumina/MMHTMLAdViewController.h"
#include "ads/lumina/MMModalAdViewController.h"
#include "ads/lumina/tests/LuminaViewTestSupport.h"
#include "platform/net/URL.h"
#include "platform/net/URLRequest.h"
#include "platform/testing/Pump.h"
#include "platform/web/WebView.h"
#include "tracking/LuminaAnalyticsManager.h"

namespace lumina::testing {

// Public: the cases' steps, tables of functions outside the fixture, take it.
class TwoPagesTest : public LuminaViewTest {
public:
    using LuminaViewTest::storedAd;
    using LuminaViewTest::window_;

    void SetUp() override {
        LuminaViewTest::SetUp();
        MMFullscreenContainer::resetShared();
        MMEmbeddedBrowserController::resetShared();
        MMModalAdViewController::installLinks();
        UseSharedBridge();
        LuminaJSBridge::resetShared();
        tracking::LuminaAnalyticsManager::sharedInstance().initializeWithAppID("app-1", "1.0", false);
    }
    // The two views go first, and what their ends left runs out, while the
    // shared pieces still stand.
    void TearDown() override {
        asking_.reset();
        other_.reset();
        platform::RunLoop::main().runFor(1);
        if (auto page = LuminaAdView::interstitialPageView()) page->removeFromSuperview();
        LuminaJSBridge::resetShared();
        MMEmbeddedBrowserController::resetShared();
        MMFullscreenContainer::resetShared();
        tracking::LuminaAnalyticsManager::resetShared();
        LuminaViewTest::TearDown();
    }

    std::shared_ptr<LuminaAdView> view(const std::shared_ptr<LuminaAdViewDelegate>& slot, int slotType,
                                       platform::ui::Rect frame) {
        auto v = std::make_shared<LuminaAdView>(frame);
        v->setAdSlotType(slotType);
        v->setDelegate(slot);
        window_->addSubview(v);
        return v;
    }
    // An HTML ad of `slotType` showing `html`, rendered in `into` (`rendered`
    // counts its slot's renderings); `prepare` readies the stored ad first.
    std::shared_ptr<MMHTMLAdViewController> htmlAd(const std::string& id, int slotType, LuminaAdView& into,
                                                   const int& rendered, const std::string& html,
                                                   const std::function<void(MMCachedAd&)>& prepare = {}) {
        auto ad = storedAd(id, int(into.frame().size.width), int(into.frame().size.height), 3);
        ad->adSlotType = slotType;
        ad->htmlResources = platform::Dictionary{{"htmlString", platform::Value(html)}};
        if (prepare) prepare(*ad);
        auto controller = MMHTMLAdViewController::create();
        controller->setAd(ad);
        const int before = rendered;
        into.setAdVC(controller);
        EXPECT_TRUE(platform::testing::PumpUntil([&] { return rendered > before; }));
        return controller;
    }
    // The page navigates to a bridge link, as its script does.
    static void pageAsks(platform::web::WebView& page, const std::string& link) {
        const auto delegate = page.delegate().lock();
        ASSERT_TRUE(delegate);
        (void)delegate->shouldStartLoadWithRequest(
            page, platform::net::URLRequest(*platform::net::URL::fromString(link)),
            platform::web::WebViewNavigationType::Other);
    }
    static LuminaJSBridge& bridge() { return LuminaJSBridge::sharedInstance(); }

    std::shared_ptr<LuminaAdView> asking_;
    std::shared_ptr<LuminaAdView> other_;
};

}  // namespace lumina::testing
