// Each of Lumina's observers of the device's turns holds one of the device's
// counts of orientation notices while it observes: it hears a turn whatever
// another holder of a count does, and when it stops (or goes) it gives back
// its own count once, no other.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "ads/lumina/LuminaAdView.h"
#include "ads/lumina/LuminaJSBridge.h"
#include "ads/lumina/MMBridgeLink.h"
#include "ads/lumina/MMFullscreenContainer.h"
#include "ads/lumina/MMHTMLAdViewController.h"
#include "ads/lumina/tests/LuminaViewTestSupport.h"
#include "platform/testing/Pump.h"
#include "platform/ui/Device.h"
#include "platform/web/WebView.h"
#include "tracking/LuminaAnalyticsManager.h"

namespace lumina {
namespace {

using platform::ui::DeviceOrientation;

// Its count only goes up. The fixture owns it through rendered_, because the ad view does not keep
// its delegate alive.
struct Rendered : LuminaAdViewDelegate {
    int count = 0;
    bool adViewDidFinishRendering(LuminaAdView&) override { return ++count, true; }
};

// The device, the full-screen container, the bridge and the analytics manager are shared by the
// whole process, so they are reset on both sides of the test. A count of orientation notices left
// by an earlier test would otherwise make the checks on the device meaningless.
class OrientationNoticeTest : public testing::LuminaViewTest {
public:
    // For the cases' steps, which take the fixture.
    using LuminaViewTest::storedAd;
    using LuminaViewTest::window_;
    void SetUp() override {
        LuminaViewTest::SetUp();
        platform::ui::Device::resetCurrent();
        MMFullscreenContainer::resetShared();
        UseSharedBridge();
        LuminaJSBridge::resetShared();
        tracking::LuminaAnalyticsManager::sharedInstance().initializeWithAppID("app-1", "1.0", false);
    }
    // The view goes before the fixture's own hold on the controller, and the run loop then gets
    // half a second for work still due, while the shared objects it may use still stand. The
    // device is reset after them.
    void TearDown() override {
        adView_.reset();
        page_.reset();
        platform::RunLoop::main().runFor(0.5);
        MMFullscreenContainer::resetShared();
        LuminaJSBridge::resetShared();
        tracking::LuminaAnalyticsManager::resetShared();
        platform::ui::Device::resetCurrent();
        LuminaViewTest::TearDown();
    }
    // Reads the bridge's log, since a turn reaches the page through the bridge. The total is never
    // cleared between cases, so callers compare it before and after a turn. A change to the logged
    // wording would leave it at 0 and fail the test.
    int pageHeardTurns() const {
        const auto lines = log_.lines();
        return int(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("LuminaJSBridge Orientation update") != std::string::npos;
        }));
    }

    std::shared_ptr<Rendered> rendered_ = std::make_shared<Rendered>();
    std::shared_ptr<LuminaAdView> adView_;
    std::shared_ptr<MMHTMLAdViewController> page_;
};

TEST_F(OrientationNoticeTest, EachObserverHearsTurnsWhateverAnotherHolderDoesAndGivesBackItsOwnCount) {
    // The steps capture nothing and get the fixture as an argument, so what one step creates stays
    // in the fixture for the next.
    struct Observer {
        const char* name;
        std::function<void(OrientationNoticeTest&)> start;
        // What it has heard: changes with each turn it hears.
        std::function<int(OrientationNoticeTest&)> heard;
        std::function<void(OrientationNoticeTest&)> stop;
    };
    const Observer observers[] = {
        {"the browser's full-screen container",
         [](OrientationNoticeTest&) { MMFullscreenContainer::sharedContainer().setTracksDeviceOrientation(true); },
         // It turns its page to each side the device turns to.
         [](OrientationNoticeTest&) { return MMFullscreenContainer::sharedContainer().orientation(); },
         [](OrientationNoticeTest&) { MMFullscreenContainer::sharedContainer().setTracksDeviceOrientation(false); }},
        {"an HTML ad's page",
         [](OrientationNoticeTest& t) {
             t.adView_ = std::make_shared<LuminaAdView>(platform::ui::Rect{0, 100, 320, 50});
             t.adView_->setDelegate(t.rendered_);
             t.window_->addSubview(t.adView_);
             auto ad = t.storedAd("turns", 320, 50, 3);
             ad->htmlResources = platform::Dictionary{{"htmlString", platform::Value("<html><body>ad</body></html>")}};
             t.page_ = MMHTMLAdViewController::create();
             t.page_->setAd(ad);
             t.adView_->setAdVC(t.page_);
             EXPECT_TRUE(platform::testing::PumpUntil([&] { return t.rendered_->count > 0; }));
         },
         [](OrientationNoticeTest& t) { return t.pageHeardTurns(); },
         [](OrientationNoticeTest& t) {
             // The view and the fixture each hold the controller. Both must let go here, because
             // the device's count is checked straight after this step, with no turn of the run
             // loop between.
             t.adView_->setAdVC(nullptr);
             t.page_.reset();  // the controller goes
         }},
    };
    auto& device = platform::ui::Device::currentDevice();
    // Turns from side to side: each turn differs from where any observer stood.
    int side = 0;
    // side runs on across the cases: 0 gives left, 1 right, 2 left. Starting again at 0 in each
    // case would repeat a side, as the second case ends on left, and a repeated side leaves the
    // container's orientation unchanged.
    auto turn = [&] {
        device.setOrientation(side++ % 2 ? DeviceOrientation::LandscapeRight : DeviceOrientation::LandscapeLeft);
    };
    for (const auto& o : observers) {
        for (const bool otherEndsFirst : {true, false}) {
            SCOPED_TRACE(std::string(o.name) + (otherEndsFirst ? ", another holder ends first" : ", it ends first"));
            // Each case must start from zero counts, or the checks below would see a count left by
            // the one before.
            ASSERT_FALSE(device.isGeneratingDeviceOrientationNotifications());
            // The counts go to 1 here and to 2 once the observer starts. If this holder ends first
            // they go 2, 1, 0 with the observer still hearing at 1; if the observer stops first,
            // the 1 left is this holder's.
            device.beginGeneratingDeviceOrientationNotifications();  // another screen's count
            o.start(*this);
            int before = o.heard(*this);
            turn();
            EXPECT_NE(o.heard(*this), before);
            if (otherEndsFirst) {
                device.endGeneratingDeviceOrientationNotifications();
                // Read again because the container's value is a side, not a total: after two turns
                // it is back where it began.
                before = o.heard(*this);
                turn();
                EXPECT_NE(o.heard(*this), before) << "it went deaf when another holder ended";
                o.stop(*this);
                EXPECT_FALSE(device.isGeneratingDeviceOrientationNotifications()) << "its count was left behind";
            } else {
                o.stop(*this);
                // An observer that gave back two counts would already show here as no notices.
                EXPECT_TRUE(device.isGeneratingDeviceOrientationNotifications()) << "it ended another's count";
                device.endGeneratingDeviceOrientationNotifications();
                EXPECT_FALSE(device.isGeneratingDeviceOrientationNotifications());
            }
        }
    }
}

}  // namespace
}  // namespace lumina
