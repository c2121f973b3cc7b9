// The page polls of an overlay and of an HTML ad, each asked while their
// page is too busy to answer: a busy page has said nothing, so the poll
// keeps its timer and asks again at its next tick (only the page's own ""
// ends it), and once the page is free it is heard as ever.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "ads/meridian/MMHTMLAd.h"
#include "ads/meridian/MMOverlayView.h"
#include "ads/meridian/tests/MeridianTestSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Text.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Application.h"
#include "platform/web/WebView.h"
#include "platform/web/tests/BusyPage.h"

namespace ads::meridian {
namespace {

using testing::MeridianTest;

class BusyPagePolls : public MeridianTest {
protected:
    void TearDown() override {
        platform::NotificationCenter::defaultCenter().removeObserver(this);
        platform::Clock::useRealTime();
        platform::ui::Application::resetShared();
        MeridianTest::TearDown();
    }
    void Count(const char* name, int* count) {
        platform::NotificationCenter::defaultCenter().addObserver(
            this, name, nullptr, [count](const platform::Notification&) { ++*count; });
    }
};

TEST_F(BusyPagePolls, APollAskedWhileItsPageIsBusyKeepsItsTimerAndIsHeardOnceThePageIsFree) {
    platform::Clock::useManualTime();
    int closes = 0, shows = 0, enables = 0, resizes = 0;
    Count("CloseMMOverlay", &closes);
    Count("MMBottomBarToBeShown", &shows);
    Count("MMBottomBarToBeEnabled", &enables);
    Count("MMResizeAdToHeight", &resizes);

    // Each page keeps every poll going, and answers yes once told `yes`.
    const std::string script = "var yes = false; function say() { return yes ? 'true' : 'false'; }"
                               "function shouldCloseOverlay() { return say(); }"
                               "function shouldEnableBottomBar() { return say(); }"
                               "function shouldShowBottomBar() { return say(); }"
                               "function shouldResizeAdTo() { return yes ? '250' : '0'; }";
    auto overlay = MMOverlayView::create(1, {});
    overlay->showWithHTML("<html><head><script>" + script + "</script></head><body>x</body></html>");
    ASSERT_TRUE(Pump([&] { return !overlay->webView()->isLoading() && !overlay->spinner().isAnimating(); }));
    auto adView = std::make_shared<platform::web::WebView>(platform::ui::Rect(0, 0, 320, 53));
    auto ad = MMHTMLAd::create("<script>" + script + "</script>ad", adView, false);
    ASSERT_TRUE(Pump(
        [&] { return !adView->isLoading() && adView->stringByEvaluatingJavaScriptFromString("say()") == "false"; }));
    ad->startCloseOverlayTimer();
    ad->startBottomBarTimer();

    struct Case {
        const char* name;
        std::function<void()> poll;
        std::function<bool()> polling;
        std::function<int()> heard;  // what the poll made of the page's answers
        std::shared_ptr<platform::web::WebView> page;
    };
    const Case cases[] = {
        {"the overlay's bar enable poll", [&] { overlay->shouldEnableBottomBar(); },
         [&] { return overlay->isEnableBarPolling(); }, [&] { return enables; }, overlay->webView()},
        {"the overlay's bar show poll", [&] { overlay->shouldShowBottomBar(); },
         [&] { return overlay->isShowBarPolling(); }, [&] { return shows; }, overlay->webView()},
        // Last of the overlay's: a yes closes it.
        {"the overlay's close poll", [&] { overlay->shouldCloseOverlay(); }, [&] { return overlay->isClosePolling(); },
         [&] { return overlay->isClosing() ? 1 : 0; }, overlay->webView()},
        {"the ad's close poll", [&] { ad->shouldCloseOverlay(); }, [&] { return ad->isClosePolling(); },
         [&] { return closes; }, adView},
        {"the ad's bar show poll", [&] { ad->shouldShowBottomBar(); }, [&] { return ad->isShowBarPolling(); },
         [&] { return shows; }, adView},
        {"the ad's resize poll", [&] { ad->shouldResizeAdTo(); }, [&] { return ad->isResizePolling(); },
         [&] { return resizes; }, adView},
    };
    platform::LogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.polling());
        const int before = c.heard();
        {
            webtest::BusyPages busy(1);
            c.poll();
        }
        EXPECT_TRUE(c.polling()) << "a busy page ended its poll";
        EXPECT_EQ(c.heard(), before);
        c.page->evaluateJavaScript("yes = true");
        c.poll();
        EXPECT_EQ(c.heard(), before + 1) << "the page was not heard once free";
        c.page->evaluateJavaScript("yes = false");
    }
    EXPECT_TRUE(log.contains("was busy")) << platform::Join(log.lines(), "\n");
}

// Counted in turns: a sample is handed to the page and not waited for, so
// what the page does with it (here its title) reaches the view on a later
// turn, never inside the call that handed it over.
TEST_F(BusyPagePolls, AnAccelerometerSampleIsHandedToThePageAndNotWaitedFor) {
    auto adView = std::make_shared<platform::web::WebView>(platform::ui::Rect(0, 0, 320, 53));
    auto ad = MMHTMLAd::create("<script>function shouldAccelerate() { return 'true'; }"
                               "var samples = 0;"
                               "function didAccelerate(x, y, z) { document.title = 'sample ' + (++samples); }"
                               "</script>ad",
                               adView, false);
    ASSERT_TRUE(Pump([&] {
        return !adView->isLoading() && adView->stringByEvaluatingJavaScriptFromString("samples") == "0";
    }));
    ad->htmlDidLoad();
    ASSERT_TRUE(ad->shouldAccelerate());
    ad->didAccelerate(platform::ui::Acceleration{0.1, 0.2, 0.9});
    EXPECT_EQ(adView->title(), "") << "the sample was waited for";
    ASSERT_TRUE(Pump([&] { return adView->title() == "sample 1"; }));
}

}  // namespace
}  // namespace ads::meridian
