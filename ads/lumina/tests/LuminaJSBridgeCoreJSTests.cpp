// The core script, run in the web view's own script engine: what it sends
// (the navigations it makes), and with the real bridge behind it, what
// reaches the ad's event and what comes back to the page.

#include "ads/lumina/tests/LuminaJSBridgeTestSupport.h"

#include "platform/foundation/Clock.h"
#include "tracking/LuminaAnalyticsManager.h"

namespace lumina::testing {
namespace {

// A page that includes the core script (as the ad's pages do) and its own
// script after it.
std::string CorePage(const std::string& pageScript = "") {
    // The core script has its own script element ahead of the page's, so Device exists when
    // pageScript runs. pageScript is pasted in as it is, so a closing script tag inside it would
    // end the element early.
    return "<html><head><script>" + LuminaJSBridge::coreJS() + "</script><script>" + pageScript +
           "</script></head><body>ad</body></html>";
}

// A web view's delegate that records the bridge URLs the page navigates to
// and refuses them, as the bridge would, without running them.
class SentCommands : public platform::web::WebViewDelegate {
public:
    bool shouldStartLoadWithRequest(platform::web::WebView&, const platform::net::URLRequest& request,
                                    platform::web::WebViewNavigationType) override {
        const std::string& url = request.url().absoluteString();
        // Other addresses are let through. The bridge's are kept still escaped, so a test compares
        // the very text the script built.
        if (!url.starts_with("mmbridge:")) return true;
        sent.push_back(url);
        return false;
    }
    void webViewDidFinishLoad(platform::web::WebView&) override { ++finished; }
    std::vector<std::string> sent;
    int finished = 0;
};

// Adds a choice of what stands behind the page. loadAlone puts the recorder where the base class
// put page_, so the bridge sees none of the navigations. commands_ keeps the recorder alive, since
// the web view's delegate is a weak reference.
class CoreScriptTest : public LuminaJSBridgeTest {
protected:
    void SetUp() override {
        LuminaJSBridgeTest::SetUp();
        commands_ = std::make_shared<SentCommands>();
    }
    // The core page with only the recorder behind it.
    void loadAlone(const std::string& pageScript = "") {
        webView_->setDelegate(commands_);
        webView_->loadHTMLString(CorePage(pageScript), platform::net::URL::fromString("file:///ad/index.html"));
        // The count starts at 0 in each test, so this waits for the first load alone; a second
        // loadAlone in one test would return at once.
        ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return commands_->finished > 0; }, 30));
    }
    // Does the native side's part by hand: with the recorder as delegate, nothing calls
    // Device.init when the page has loaded.
    void init() { js("Device.init('1.1', 'Phone', '4.1', 'uuid');"); }
    // Lets navigations and timers due within `seconds` happen.
    static void settle(double seconds = 0) { platform::RunLoop::main().runFor(seconds); }

    std::shared_ptr<SentCommands> commands_;
};

TEST_F(CoreScriptTest, OperationsSendTheirCommands) {
    loadAlone();
    init();
    struct Case {
        const char* call;
        const char* sent;
    };
    // Each row fixes the exact text: the order of the query's items, and an escaping that turns
    // ":" into %3A but leaves "/" alone. An observe frequency of 0 gives way to 0.025 while '0.5'
    // is kept, 'yes' is sent as true, and an empty value still goes as "b=".
    const Case cases[] = {
        {"Device.log('hi there')", "mmbridge:log?message=hi%20there"},
        {"Device.exec('goback')", "mmbridge:goback"},
        {"Device.vibrate()", "mmbridge:vibrate"},
        {"Device.launchYoutube('http://videos.example/w?v=1')", "mmbridge:launchYoutube?url=http%3A//videos.example/w%3Fv%3D1"},
        {"Device.Acceleration.observe()", "mmbridge:getaccel?start=true&freq=0.025&filteringFactor=0.1&shakeThreshold=2"},
        {"Device.observeAccel(false, '0.5')", "mmbridge:getaccel?start=false&freq=0.5&filteringFactor=0.1&shakeThreshold=2"},
        {"Device.Acceleration.observe('yes', 0)", "mmbridge:getaccel?start=true&freq=0.025&filteringFactor=0.1&shakeThreshold=2"},
        {"Device.playsound('a b.wav')", "mmbridge:playsound?file=a%20b.wav"},
        {"Device.sendData({a: '1', b: '', c: 'x&y'}, 3)", "mmbridge:sendData?a=1&b=&c=x%26y&MMUserDuration=3"},
        {"Device.dismissBrowser()", "mmbridge:dismissBrowser"},
        {"Device.audioPlayBackDidStart()", "mmbridge:audioPlayBackDidStart"},
        {"Device.audioPlayBackDidFinish()", "mmbridge:audioPlayBackDidFinish"},
        {"Device.expandAd()", "mmbridge:expandAd"},
        {"Device.forceExpand()", "mmbridge:forceExpand"},
        {"Device.screenCapture('shot.png')", "mmbridge:screenCapture?filename=shot.png"},
        {"Device.launchApp('someapp://open', 'alt')", "mmbridge:launchApp?appURL=someapp%3A//open&alternateID=alt"},
        {"Device.passThruClickEvent(3, 4)", "mmbridge:passThruClickEvent?x=3&y=4"},
        {"Device.playVideo('http://v.example/a.mp4')", "mmbridge:playVideo?videoURL=http%3A//v.example/a.mp4"},
        {"Device.playVideo('http://v.example/a.mp4', 'intro')",
         "mmbridge:playVideo?videoURL=http%3A//v.example/a.mp4&videoKey=intro"},
        {"Device.DeviceID.get()", "mmbridge:getDeviceID"},
        {"Device.SDKVersion.get()", "mmbridge:getSDKVersion"},
        {"Device.BatteryLevel.get()", "mmbridge:getBatteryLevel"},
        {"Device.AdRequest.get()", "mmbridge:getAdRequest"},
        {"Device.AdData.adID.get()", "mmbridge:getAdID"},
        {"MMBridge.Location.get()", "mmbridge:getloc"},
        {"Device.Orientation.init(function () {})", "mmbridge:initOrientation"},
        {"Device.AdStartUp.init(function () {})", "mmbridge:initAdStartUp"},
        {"Device.AdShutDown.init(function () {})", "mmbridge:initAdShutDown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        // Drops what the case before sent, so comparing the whole list also shows that one call
        // sends exactly one command.
        commands_->sent.clear();
        js(c.call);
        settle();
        EXPECT_EQ(commands_->sent, std::vector<std::string>{c.sent});
    }
}

TEST_F(CoreScriptTest, BeforeTheNativeInitOnlyOrientationAnswersAndSoundsWait) {
    loadAlone(
        "var heard = [];"
        "Device.AdRequest.init(function (r) { heard.push('request ' + r); });"
        "Device.Orientation.init(function (a) { heard.push('angle ' + a); });"
        "Device.initCallback = function () { heard.push('ready'); };");
    settle();
    // Drops whatever the registrations in the page sent while loading, so the emptiness checked
    // below speaks for the calls made from here on.
    commands_->sent.clear();
    js("Device.log('x'); Device.exec('vibrate'); Device.vibrate(); Device.launchYoutube('u');");
    js("Device.AdRequest.set('r'); Device.Orientation.set('90');");
    js("Device.playsound('ding.wav');");
    // Long enough for a sound that waited merely for time to have gone: still nothing is sent, so
    // it waits for Device.init.
    settle(1.2);
    EXPECT_TRUE(commands_->sent.empty());
    EXPECT_EQ(js("heard.join('|')"), "angle 90");

    init();
    settle(0.5);
    // One command in all: the log, vibrate and video calls made before the init are dropped, not
    // kept for later as the sound is.
    EXPECT_EQ(commands_->sent, std::vector<std::string>{"mmbridge:playsound?file=ding.wav"})
        << "the waiting sound goes once the device is available";
    // The request is set again because the first one was dropped. One "request r" at the end shows
    // the early value was not kept, and one "ready" that the second init did not run the callback
    // again.
    js("Device.AdRequest.set('r'); Device.init('1.1', 'Phone', '4.1', 'uuid');");
    EXPECT_EQ(js("heard.join('|')"), "angle 90|ready|request r") << "the init callback runs once";
    EXPECT_EQ(js("Device.available + ' ' + Device.model + ' ' + Device.uuid"), "true Phone uuid");
}

TEST_F(CoreScriptTest, TrackingCallsWithinAFlushGoAsOneBatch) {
    loadAlone();
    init();
    // The second argument of incrementKey leaves no trace in what is sent, and a number of 0 goes
    // without a "val" item.
    js("Device.trackingEvent.incrementKey('taps', 250);"
       "Device.trackingEvent.incrementKey('taps');"
       "Device.trackingEvent.setString('colour', 'deep blue');"
       "Device.trackingEvent.setNumber('score', 0);");
    // The flush is due between these two waits: nothing has gone after 0.05 s, everything has
    // after 0.11 s.
    settle(0.05);
    EXPECT_TRUE(commands_->sent.empty()) << "queued, not sent at once";
    settle(0.06);
    // Each queued call is escaped whole before it is joined with "&", so values are escaped twice:
    // "deep blue" becomes deep%20blue in its own call and deep%2520blue in the batch.
    EXPECT_EQ(commands_->sent,
              std::vector<std::string>{"mmbridge:batchedEvents?incrementKey%3Fkey%3Dtaps&incrementKey%3Fkey%3Dtaps"
                                       "&setTrackingEventString%3Fkey%3Dcolour%26val%3Ddeep%2520blue"
                                       "&setTrackingEventNumber%3Fkey%3Dscore"});
    settle(1);
    EXPECT_EQ(commands_->sent.size(), 1u) << "one flush per batch";
}

TEST_F(CoreScriptTest, DismissalAndUnloadSendQueuedCallsFirst) {
    loadAlone("var unloaded = 0; window.onunload = function () {"
              " unloaded++; Device.trackingEvent.incrementKey('leaving'); };");
    init();
    // The dismissal comes well before the flush is due, so the queued call must be sent ahead of
    // it or it would go with the page.
    js("Device.trackingEvent.incrementKey('a'); Device.dismissAd();");
    settle();
    EXPECT_EQ(commands_->sent,
              (std::vector<std::string>{"mmbridge:batchedEvents?incrementKey%3Fkey%3Da", "mmbridge:dismissAd"}));
    commands_->sent.clear();
    // The page's handler returns nothing, so "true" comes from the core script's own function
    // around it. The batch holds the call which that handler queued, so the flush follows the
    // handler.
    EXPECT_EQ(js("window.onunload()"), "true");
    settle();
    EXPECT_EQ(js("unloaded"), "1") << "the page's own handler still runs";
    EXPECT_EQ(commands_->sent, std::vector<std::string>{"mmbridge:batchedEvents?incrementKey%3Fkey%3Dleaving"});
    settle(1);
    // The flush timer that was still due after the unload must not send a second batch.
    EXPECT_EQ(commands_->sent.size(), 1u);
}

TEST_F(CoreScriptTest, TimestampsFollowSentData) {
    loadAlone();
    init();
    js("Device.sendTimestamps(false); Device.sendData({k: 'v'}); Device.sendData({});");
    settle();
    ASSERT_EQ(commands_->sent.size(), 2u);
    // The stamp's value changes from run to run, so only the text before it is compared.
    EXPECT_TRUE(commands_->sent[0].starts_with("mmbridge:sendData?k=v&_MM_Timestamp=")) << commands_->sent[0];
    // Without data the stamp starts the query, so the command keeps its name.
    EXPECT_TRUE(commands_->sent[1].starts_with("mmbridge:sendData?_MM_Timestamp=")) << commands_->sent[1];
}

// The core script with the real bridge behind it, as in an ad.
TEST_F(CoreScriptTest, ThePageAndTheBridgeTalkBothWays) {
    page_->request = "http://ads.example/req?a='b'";
    webView_->setDelegate(page_);
    webView_->loadHTMLString(CorePage("var heard = [];"
                                      "Device.DeviceID.init(function (id) { heard.push('id ' + id); });"
                                      "Device.AdData.adID.init(function (id) { heard.push('ad ' + id); });"
                                      "Device.AdRequest.init(function (r) { heard.push('request ' + r); });"),
                             platform::net::URL::fromString("file:///ad/index.html"));
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return page_->finished > 0; }, 30));
    auto& bridge = LuminaJSBridge::sharedInstance();
    // RecordingPage counts finished loads but does not pass them on, so the bridge is told here.
    // That makes it call Device.init and send the request, which the page needs before its own
    // calls do anything.
    bridge.webViewDidFinishLoad(*webView_);
    EXPECT_EQ(js("Device.available"), "true");

    js("Device.DeviceID.get(); Device.AdData.adID.get();"
       "Device.trackingEvent.incrementKey('taps'); Device.trackingEvent.incrementKey('taps');"
       "Device.trackingEvent.incrementKey('taps'); Device.trackingEvent.setString('note', \"it's\");"
       "Device.dismissAd();");
    settle(0.2);
    const std::string md5 = tracking::LuminaAnalyticsManager::sharedInstance().md5DeviceID();
    // The request comes first because the bridge sent it when the load finished; the two ids
    // follow in the order asked. The quotes in the request arrive unchanged.
    EXPECT_EQ(js("heard.join('|')"), "request http://ads.example/req?a='b'|id " + md5 + "|ad ad-1");
    EXPECT_EQ(number("taps"), 3);
    EXPECT_EQ(page_->theEvent->strings().at("note"), "it's");
    EXPECT_EQ(page_->calls, std::vector<std::string>{"B.dismissAd"});
}

}  // namespace
}  // namespace lumina::testing
