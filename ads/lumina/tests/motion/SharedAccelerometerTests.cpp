// Every network's listeners of the one accelerometer at once: the mediation
// slot's page, a Meridian HTML ad, a Meridian overlay and a Lumina page each
// hold it with their own interval. Whichever of two ends, and however (its
// close, its owner letting it go, its page's stop), the other still hears
// every reading at its own interval, and the one that ended hears nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ads/broker/AdBrokerDelegate.h"
#include "ads/broker/AdBrokerViewPrivate.h"
#include "ads/lumina/LuminaJSBridge.h"
#include "ads/lumina/tests/LuminaJSBridgeTestSupport.h"
#include "ads/lumina/tests/LuminaViewTestSupport.h"
#include "ads/meridian/MMHTMLAd.h"
#include "ads/meridian/MMOverlayView.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Accelerometer.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/web/WebView.h"

namespace lumina::testing {
namespace {

using platform::ui::Accelerometer;

// The page functions both Meridian pages answer: they want readings, and count them.
constexpr const char* kMeridianPage =
    "<html><head><script>var heard = 0; function shouldAccelerate(){ return 'true'; }"
    " function didAccelerate(x, y, z){ heard++; }</script></head><body>ad</body></html>";

bool Pump(const std::function<bool()>& done) { return platform::RunLoop::main().runUntil(done, 30); }

int Count(platform::web::WebView& webView, const std::string& script) {
    return std::stoi("0" + webView.stringByEvaluatingJavaScriptFromString(script));
}

enum class End { Close, LetGo, PageStop };

// One network's listener.
class Holder {
public:
    virtual ~Holder() = default;
    virtual double interval() const = 0;
    virtual void end(End end) = 0;
    // Readings it heard so far; asked after every reading.
    virtual int heard() = 0;
};

// The mediation slot whose page asked for readings; it heard one when its
// low-pass value moved (every reading here differs from the last).
class SlotHolder : public Holder {
public:
    struct Application : broker::AdBrokerDelegate {
        std::shared_ptr<platform::ui::ViewController> applicationUIViewController() override { return nullptr; }
        std::string siteId() override { return "site"; }
        std::string partnerId() override { return "partner"; }
    };
    SlotHolder() {
        slot_ = broker::AdBrokerViewPrivate::createAdBrokerViewWithDelegate(application_, false);
        slot_->setupAccelerometerDetection({{"callbackFn", "f"}});
    }
    double interval() const override { return 1.0 / 30; }
    void end(End end) override {
        if (end == End::Close) slot_->cleanupPreviousAdState();  // what the slot's next ad does
        else slot_.reset();
    }
    int heard() override {
        if (slot_ && slot_->state().accelerationX != low_) {
            low_ = slot_->state().accelerationX;
            ++heard_;
        }
        return heard_;
    }

private:
    std::shared_ptr<Application> application_ = std::make_shared<Application>();
    std::shared_ptr<broker::AdBrokerViewPrivate> slot_;
    double low_ = 0;
    int heard_ = 0;
};

// A Meridian banner's HTML ad. Its close is its ad view's next ad, which
// lets it go: one end.
class HTMLAdHolder : public Holder {
public:
    HTMLAdHolder() {
        struct Finish : platform::web::WebViewDelegate {
            void webViewDidFinishLoad(platform::web::WebView&) override { done = true; }
            bool done = false;
        };
        auto finish = std::make_shared<Finish>();
        webView_ = std::make_shared<platform::web::WebView>(platform::ui::Rect(0, 0, 320, 53));
        webView_->setDelegate(finish);
        ad_ = ads::meridian::MMHTMLAd::create(kMeridianPage, webView_, true);
        EXPECT_TRUE(Pump([&] { return finish->done; }));
        webView_->setDelegate({});
        ad_->htmlDidLoad();
    }
    double interval() const override { return 1.0 / 60; }
    void end(End) override {
        std::weak_ptr<ads::meridian::MMHTMLAd> gone = ad_;
        ad_.reset();
        EXPECT_TRUE(gone.expired());
    }
    int heard() override { return Count(*webView_, "heard"); }

private:
    std::shared_ptr<platform::web::WebView> webView_;
    std::shared_ptr<ads::meridian::MMHTMLAd> ad_;
};

// A Meridian overlay over the window, fed readings from its page's first load.
class OverlayHolder : public Holder {
public:
    OverlayHolder() {
        overlay_ = ads::meridian::MMOverlayView::create(1, {});
        overlay_->isAccelerometerEnabled = true;
        overlay_->showWithHTML(kMeridianPage);
        webView_ = overlay_->webView();
        EXPECT_TRUE(Pump([&] { return !webView_->isLoading() && !overlay_->spinner().isAnimating(); }));
    }
    ~OverlayHolder() override {
        if (overlay_) overlay_->closeWithAnimation(false);
    }
    double interval() const override { return 1.0 / 60; }
    void end(End end) override {
        if (end == End::Close) {
            overlay_->closeWithAnimation(false);
            return;
        }
        // Let go by whoever showed it, without a close.
        overlay_->stopWatchingWindow();
        overlay_->removeFromSuperview();
        std::weak_ptr<ads::meridian::MMOverlayView> gone = overlay_;
        overlay_.reset();
        EXPECT_TRUE(gone.expired());
    }
    int heard() override { return Count(*webView_, "heard"); }

private:
    std::shared_ptr<ads::meridian::MMOverlayView> overlay_;
    std::shared_ptr<platform::web::WebView> webView_;
};

// A Lumina page observing through the shared bridge, at its own frequency.
class LuminaPageHolder : public Holder {
public:
    LuminaPageHolder() {
        page_->theAd = std::make_shared<MMCachedAd>();
        page_->owner = owner_;
        webView_ = std::make_shared<platform::web::WebView>(platform::ui::Rect{0, 0, 320, 50});
        webView_->setDelegate(page_);
        webView_->loadHTMLString(kRecordingDevicePage, platform::net::URL::fromString("file:///ad/index.html"));
        EXPECT_TRUE(Pump([&] { return page_->finished > 0; }));
        navigate("mmbridge:getaccel?freq=0.05");
    }
    double interval() const override { return double(0.05f); }  // the page's frequency is read as a float
    void end(End end) override {
        switch (end) {
        case End::Close:  // its controller's end
            owner_->endPageHolds();
            break;
        case End::LetGo:  // its page goes without a word to the bridge
            webView_->setDelegate({});
            replies_ = heard();
            webView_.reset();
            break;
        case End::PageStop:
            navigate("mmbridge:getaccel?start=false");
            break;
        }
    }
    int heard() override {
        if (!webView_) return replies_;
        return Count(*webView_, "replies.filter(function (r) { return r.indexOf('accel(') == 0; }).length");
    }

private:
    void navigate(const std::string& url) {
        const std::size_t before = page_->offered.size();
        webView_->stringByEvaluatingJavaScriptFromString("document.location = '" + url + "';");
        EXPECT_TRUE(Pump([&] { return page_->offered.size() > before; })) << url;
    }
    std::shared_ptr<MM_JSBridgeDelegate> owner_ = std::make_shared<MM_JSBridgeDelegate>();  // the page's controller
    std::shared_ptr<RecordingPage> page_ = std::make_shared<RecordingPage>();
    std::shared_ptr<platform::web::WebView> webView_;
    int replies_ = 0;
};

struct Kind {
    const char* name;
    std::function<std::unique_ptr<Holder>()> make;
    std::vector<End> ends;  // the ways it ends
};

class SharedAccelerometer : public LuminaViewTest {
protected:
    void SetUp() override {
        LuminaViewTest::SetUp();
        LuminaJSBridge::resetShared();
        Accelerometer::resetShared();
    }
    void TearDown() override {
        LuminaJSBridge::resetShared();
        Accelerometer::resetShared();
        LuminaViewTest::TearDown();
    }
    // `count` readings, one sensor step apart, each different from the last;
    // every holder is asked after each one.
    void feed(int count, const std::vector<Holder*>& holders) {
        auto& accelerometer = Accelerometer::sharedAccelerometer();
        for (int i = 0; i < count; ++i) {
            platform::Clock::advance(accelerometer.updateInterval());
            accelerometer.feed({double(++readings_), 0, 0});
            for (Holder* h : holders) h->heard();
        }
    }
    int readings_ = 0;
};

TEST_F(SharedAccelerometer, OneListenersEndLeavesEveryOtherHearingAtItsOwnInterval) {
    const Kind kinds[] = {
        {"the mediation slot", [] { return std::make_unique<SlotHolder>(); }, {End::Close, End::LetGo}},
        {"a Meridian HTML ad", [] { return std::make_unique<HTMLAdHolder>(); }, {End::LetGo}},
        {"a Meridian overlay", [] { return std::make_unique<OverlayHolder>(); }, {End::Close, End::LetGo}},
        {"a Lumina page", [] { return std::make_unique<LuminaPageHolder>(); }, {End::Close, End::LetGo, End::PageStop}},
    };
    const char* const endNames[] = {"its close", "let go", "its page's stop"};
    auto& accelerometer = Accelerometer::sharedAccelerometer();
    for (const Kind& ending : kinds) {
        for (const Kind& staying : kinds) {
            for (const bool endingFirst : {true, false}) {
                for (const End end : ending.ends) {
                    SCOPED_TRACE(std::string(ending.name) + (endingFirst ? " (listening first)" : " (listening second)") +
                                 ", ended by " + endNames[int(end)] + ", beside " + staying.name);
                    std::unique_ptr<Holder> a, b;
                    (endingFirst ? a : b) = ending.make();
                    (endingFirst ? b : a) = staying.make();
                    Holder& gone = endingFirst ? *a : *b;
                    Holder& stays = endingFirst ? *b : *a;
                    if (HasFailure()) return;

                    // Both hear, each at its own interval.
                    EXPECT_DOUBLE_EQ(accelerometer.updateInterval(), std::min(gone.interval(), stays.interval()));
                    const int steps = int(0.3 / accelerometer.updateInterval() + 0.5);
                    feed(steps, {&gone, &stays});
                    EXPECT_NEAR(gone.heard(), 0.3 / gone.interval(), 1);
                    EXPECT_NEAR(stays.heard(), 0.3 / stays.interval(), 1);

                    gone.end(end);
                    EXPECT_DOUBLE_EQ(accelerometer.updateInterval(), stays.interval()) << "the sensor runs for it now";
                    const int goneBefore = gone.heard(), staysBefore = stays.heard();
                    feed(5, {&gone, &stays});
                    EXPECT_EQ(stays.heard(), staysBefore + 5) << "every reading reaches the one still listening";
                    EXPECT_EQ(gone.heard(), goneBefore) << "the one that ended hears nothing";
                    a.reset();
                    b.reset();
                    platform::RunLoop::main().runPending();
                    EXPECT_FALSE(accelerometer.isHeld()) << "nothing held once both have gone";
                    Accelerometer::resetShared();
                }
            }
        }
    }
}

}  // namespace
}  // namespace lumina::testing
