/*
 * Lets a test drive the shared bridge from a live page and see both ends of each exchange. A
 * script in the web view navigates, RecordingPage hands the navigation to the bridge, and what the
 * bridge then asks of the page or tells its delegate lands in one vector, so the order across the
 * two is kept. Replies come back as script calls on the page's Device and are read with replies().
 * The bridge, the accelerometer and the device are shared by the whole process, so the fixture
 * resets them before and after each test.
 */
#pragma once
// A page in a web view wired to the shared bridge the way an ad controller
// wires it: the web view's delegate offers every navigation to the bridge
// and answers the bridge's questions (recording each), a recording bridge
// delegate, and a `Device` stand-in in the page that records every reply
// the bridge sends.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ads/lumina/LuminaAdView.h"
#include "ads/lumina/LuminaJSBridge.h"
#include "ads/lumina/MMCachedAd.h"
#include "ads/lumina/tests/LuminaViewTestSupport.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/URL.h"
#include "platform/web/WebView.h"
#include "tracking/LuminaEvent.h"

namespace lumina::testing {

// The web view's own delegate (D), recording what the bridge asks of it.
class RecordingPage : public platform::web::WebViewDelegate, public MMJSBridgeWebViewDelegate {
public:
    bool shouldStartLoadWithRequest(platform::web::WebView& webView, const platform::net::URLRequest& request,
                                    platform::web::WebViewNavigationType type) override {
        // Recorded before the bridge is asked, and the answer after, one entry each per
        // navigation, so the last answer belongs to the last address offered.
        offered.push_back(request.url().absoluteString());
        const bool answer =
            LuminaJSBridge::sharedInstance().webViewShouldStartLoadWithRequest(webView, request, type, adView, basePath);
        answers.push_back(answer);
        return answer;
    }
    void webViewDidFinishLoad(platform::web::WebView&) override { ++finished; }

    std::shared_ptr<tracking::LuminaEvent> event() override { return theEvent; }
    std::optional<std::string> strRequest() override { return request; }
    void setTHEStrRequest(const std::string& r) override { request = r; }
    std::shared_ptr<MMCachedAd> ad() override { return theAd; }
    void showClickThroughInMiniBrowser(const std::string& url) override { calls.push_back("browser(" + url + ")"); }
    void createAndPlayVideo(const platform::net::URL& url) override {
        calls.push_back("video(" + url.absoluteString() + ")");
    }
    bool downloadNewAdIntoBrowser(const std::string& adID, const std::optional<std::string>& parentID) override {
        calls.push_back("download(" + adID + "," + parentID.value_or("-") + ")");
        // False unless a test sets it: the bridge is told that the new ad was refused, and goes on
        // as for a failed download.
        return downloads;
    }
    void performClickThrough() override { calls.push_back("clickThrough()"); }
    void performClickThrough(const std::string& url) override { calls.push_back("clickThrough(" + url + ")"); }
    bool launchAnotherApp(const std::string& url, const std::optional<std::string>&) override {
        calls.push_back("launch(" + url + ")");
        // The launch is refused each time, which sends the bridge on to the alternate address. The
        // second argument is not logged.
        return false;
    }
    std::optional<bool> isModalAdVC() override { return false; }
    void screenCapture(const std::string& file) override { calls.push_back("capture(" + file + ")"); }
    std::shared_ptr<MM_JSBridgeDelegate> pageOwner() override { return owner.lock(); }

    // Not owned: a test that sets it must keep the view alive for as long as the page can offer
    // navigations.
    LuminaAdView* adView = nullptr;
    // Handed to the bridge as the ad's folder, so a sound named missing.wav is looked for at
    // /nowhere/missing.wav.
    std::string basePath = "/nowhere";
    // A test may put a new event here to count from nothing again.
    std::shared_ptr<tracking::LuminaEvent> theEvent = std::make_shared<tracking::LuminaEvent>(std::string("MMAdViewed"));
    std::shared_ptr<MMCachedAd> theAd;
    std::weak_ptr<MM_JSBridgeDelegate> owner;  // who owns the page (its sound)
    std::optional<std::string> request;
    bool downloads = false;
    int finished = 0;
    std::vector<std::string> offered;
    std::vector<bool> answers;
    std::vector<std::string> calls;
};

// The bridge's delegate (B).
class RecordingBridgeDelegate : public MM_JSBridgeDelegate {
public:
    // Writes into the vector it is given, here page_->calls, so the page must outlive this
    // delegate.
    explicit RecordingBridgeDelegate(std::vector<std::string>& log) : log_(log) {}
    void expandAdExternal() override { log_.push_back("B.expandAdExternal"); }
    void expandAd() override { log_.push_back("B.expandAd"); }
    void audioPlayBackDidFinish() override { log_.push_back("B.audioPlayBackDidFinish"); }
    void audioPlayBackDidStart() override { log_.push_back("B.audioPlayBackDidStart"); }
    void dismissEmbeddedBrowser() override { log_.push_back("B.dismissEmbeddedBrowser"); }
    bool handlesEmbeddedBrowser() const override { return true; }
    void adViewNo3rdPartyAdForDisplay() override { log_.push_back("B.noAd"); }
    void dismissAd() override { log_.push_back("B.dismissAd"); }
    void saveContentEventWithDictionary(const platform::Dictionary& d) override {
        std::string text = "B.sendData(";
        // Written in the dictionary's order, not the query's: sending b before a is expected as
        // "a=1;b=two words;".
        for (const auto& [key, value] : d) text += key + "=" + value.asString() + ";";
        log_.push_back(text + ")");
    }

private:
    std::vector<std::string>& log_;
};

// A page whose `Device` records the bridge's replies as "Member(args)".
inline constexpr const char* kRecordingDevicePage = R"HTML(<html><head><title>ad</title><script>
var replies = [];
function rec(name) {
  return { set: function () { replies.push(name + '(' + Array.prototype.slice.call(arguments).join(',') + ')'); } };
}
var Device = {
  init: function (v, model, version, uuid) { replies.push('init(' + [v, model, version, uuid].join(',') + ')'); },
  DeviceID: rec('DeviceID'), SDKVersion: rec('SDKVersion'), BatteryLevel: rec('BatteryLevel'),
  AdRequest: rec('AdRequest'), Location: rec('Location'), Orientation: rec('Orientation'),
  AdStartUp: rec('AdStartUp'), AdShutDown: rec('AdShutDown'),
  AdData: { adID: rec('adID'), onExpandStart: rec('onExpandStart'), onExpandComplete: rec('onExpandComplete'),
            onCollapseStart: rec('onCollapseStart'), onCollapseComplete: rec('onCollapseComplete') },
  Acceleration: { _callback: function () { replies.push('accel(' + Array.prototype.slice.call(arguments).join(',') + ')'); },
                  shakeCallback: function () { replies.push('shake()'); } }
};
</script></head><body>ad</body></html>)HTML";

// Wires the page, the bridge's delegate and the web view together for each test. The same delegate
// serves as the bridge's and as the page's owner, and a test can take away either role.
class LuminaJSBridgeTest : public LuminaViewTest {
protected:
    void SetUp() override {
        LuminaViewTest::SetUp();
        // The reset comes before setDelegate below, which would otherwise be undone by it.
        LuminaJSBridge::resetShared();
        platform::ui::Accelerometer::resetShared();
        platform::ui::Device::resetCurrent();
        page_ = std::make_shared<RecordingPage>();
        page_->theAd = std::make_shared<MMCachedAd>();
        page_->theAd->adID = "ad-1";
        bridgeDelegate_ = std::make_shared<RecordingBridgeDelegate>(page_->calls);
        LuminaJSBridge::sharedInstance().setDelegate(bridgeDelegate_);
        page_->owner = bridgeDelegate_;
        webView_ = std::make_shared<LuminaPageWebView>(platform::ui::Rect{0, 0, 320, 50});
        webView_->setDelegate(page_);
    }
    void TearDown() override {
        // The web view goes first, while the bridge it was used with is still in place.
        webView_.reset();
        LuminaJSBridge::resetShared();
        platform::ui::Accelerometer::resetShared();
        platform::ui::Device::resetCurrent();
        LuminaViewTest::TearDown();
    }

    // Loads the recording page (its own address: a local file-like base).
    void loadRecordingPage(const std::string& html = kRecordingDevicePage) {
        // Counted from here, so a second load in the same test waits for its own end and not for
        // an earlier one.
        const int before = page_->finished;
        webView_->loadHTMLString(html, platform::net::URL::fromString("file:///ad/index.html"));
        ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return page_->finished > before; }, 30));
        // The load itself may have been offered and answered; a test starts with empty records on
        // both sides.
        page_->offered.clear();
        page_->answers.clear();
        page_->calls.clear();
        js("replies = [];");
    }
    std::string js(const std::string& script) { return webView_->stringByEvaluatingJavaScriptFromString(script); }
    // The page navigates to `url` as a script would; waits for the offer.
    void navigate(const std::string& url) {
        const std::size_t before = page_->offered.size();
        // The literal function gives the escaped text without its quotes, which are added here. A
        // refused navigation is offered too, so bridge commands also end the wait below.
        js("document.location = '" + LuminaJSStringLiteral(url) + "';");
        ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return page_->offered.size() > before; }, 30)) << url;
    }
    std::string replies() { return js("replies.join('|')"); }
    double number(const std::string& key) {
        const auto& n = page_->theEvent->numbers();
        const auto it = n.find(key);
        // -1 stands for a key that was not counted, apart from a stored 0.
        return it == n.end() ? -1 : it->second;
    }

    // Declared before the delegate that writes into it, so it is destroyed after it.
    std::shared_ptr<RecordingPage> page_;
    std::shared_ptr<RecordingBridgeDelegate> bridgeDelegate_;
    // A LuminaPageWebView, as the bridge gives filled copies of local pages to this kind and not
    // to a plain WebView.
    std::shared_ptr<LuminaPageWebView> webView_;
};

}  // namespace lumina::testing
