/*
 * Checks what the shared bridge does with the navigations a page offers, whether commands, lumina
 * links, ordinary links or local files, and with the values it writes back into the page. A test
 * goes in through navigate(), where the page sets its own location, or asks
 * webViewShouldStartLoadWithRequest directly when the navigation type, the folder or the view
 * matters. An answer of false means that the bridge took the link. Results are read from the
 * fixture's records, the ad's event, the opened addresses, the log and the disk. Time moves by
 * hand, except in the two tests of filled copies, which use the real clock, and work done on other
 * threads is awaited by running the main loop.
 */
#include "ads/lumina/tests/LuminaJSBridgeTestSupport.h"

#include <filesystem>
#include <functional>
#include <optional>

#include "ads/lumina/MMBridgeLink.h"
#include "platform/foundation/FileManager.h"
#include "platform/media/AudioSession.h"
#include "platform/media/SystemSound.h"
#include "platform/media/tests/Mp3TestData.h"
#include "platform/testing/Pump.h"
#include "platform/ui/Application.h"
#include "tracking/LuminaAnalyticsManager.h"

namespace lumina::testing {
namespace {

using platform::web::WebViewNavigationType;

// Each "mmbridge" command (and "lumina" link) the page sends, and what it reaches: the calls of
// the page's controller and the bridge's delegate, and the replies the page
// received.
TEST_F(LuminaJSBridgeTest, CommandsSentByThePageReachTheirReceivers) {
    // The page must have loaded before the request is set and the commands are sent: its script
    // holds the Device that records the replies.
    loadRecordingPage();
    page_->request = "req-1";
    const std::string md5 = tracking::LuminaAnalyticsManager::sharedInstance().md5DeviceID();
    struct Case {
        const char* name;
        std::string url;
        std::vector<std::string> calls;
        std::string replies;
    };
    // Both lists are compared whole, so an empty one states that nothing arrived. The two
    // launchApp rows show the two ways: a web address goes to the browser at once and its
    // alternate "alt" is unused, while someapp: is tried first, refused by the page, and followed
    // by its alternate in the browser.
    const std::vector<Case> cases = {
        {"location without a fix", "mmbridge:getloc", {}, "Location(0.000000,0.000000,0)"},
        {"method names ignore case", "mmbridge:GETLOC", {}, "Location(0.000000,0.000000,0)"},
        {"battery while not monitored", "mmbridge:getBatteryLevel", {}, "BatteryLevel(-1.000000)"},
        {"device id", "mmbridge:getDeviceID", {}, "DeviceID(" + md5 + ")"},
        {"library version", "mmbridge:getSDKVersion", {}, "SDKVersion(2.4.8)"},
        {"ad id", "mmbridge:getAdID", {}, "adID(ad-1)"},
        {"request", "mmbridge:getAdRequest", {}, "AdRequest(req-1)"},
        {"portrait", "mmbridge:initOrientation", {}, "Orientation(0)"},
        {"the core script's start-up query is not a command", "mmbridge:initAdStartUp", {}, ""},
        {"dismiss", "mmbridge:dismissAd", {"B.dismissAd"}, ""},
        {"browser away", "mmbridge:dismissBrowser", {"B.dismissEmbeddedBrowser"}, ""},
        {"expand", "mmbridge:expandAd", {"B.expandAd"}, ""},
        {"forced expansion", "mmbridge:forceExpand", {"B.expandAdExternal"}, ""},
        // Only the bridge's own sound player says when a sound plays.
        {"the page saying a sound started", "mmbridge:audioPlayBackDidStart", {}, ""},
        {"the page saying a sound finished", "mmbridge:audioPlayBackDidFinish", {}, ""},
        {"content data", "mmbridge:sendData?b=two%20words&a=1", {"B.sendData(a=1;b=two words;)"}, ""},
        {"click-through to a page", "mmbridge:clickthrough?url=http%3A%2F%2Fclick.example%2Fx",
         {"clickThrough(http://click.example/x)"}, ""},
        {"click-through to the ad's target", "mmbridge:clickthrough", {"clickThrough()"}, ""},
        {"an application's web address opens in the browser",
         "mmbridge:launchApp?appURL=http%3A%2F%2Fapp.example%2F&alternateID=alt", {"browser(http://app.example/)"}, ""},
        {"an application that cannot launch falls back to its alternate",
         "mmbridge:launchApp?appURL=someapp%3A%2F%2Fopen&alternateID=http%3A%2F%2Falt.example%2F",
         {"launch(someapp://open)", "browser(http://alt.example/)"}, ""},
        {"video", "mmbridge:playVideo?videoURL=http%3A%2F%2Fv.example%2Fa.mp4&videoKey=intro",
         {"video(http://v.example/a.mp4)"}, ""},
        {"screen capture", "mmbridge:screenCapture?filename=shot.png", {"capture(shot.png)"}, ""},
        {"a video site link that is undefined does nothing", "mmbridge:launchYoutube?url=undefined", {}, ""},
        {"a video site link leaves the ad", "mmbridge:launchYoutube?url=http%3A%2F%2Fvideos.example%2Fw",
         {"B.dismissEmbeddedBrowser", "B.dismissAd"}, ""},
        {"an unknown command does nothing", "mmbridge:noSuchCommand?x=1", {}, ""},
        {"no ad", "lumina:noAd", {"B.noAd"}, ""},
        {"no ad with slashes", "lumina://noAd", {"B.noAd"}, ""},
        {"no ad with a colon", "lumina::noAd?why=none", {"B.noAd"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each command in an interval of its own: those that leave the
        // program pass the gate one per interval.
        platform::Clock::advance(kOutsideOpenInterval);
        page_->calls.clear();
        js("replies = [];");
        navigate(c.url);
        // This holds for the unknown command and the bare query too: a bridge address is refused
        // whether or not anything answers it.
        EXPECT_FALSE(page_->answers.back()) << "a bridge or lumina call never loads";
        EXPECT_EQ(page_->calls, c.calls);
        EXPECT_EQ(replies(), c.replies);
    }
    // The event is kept through the whole table, so this is the count of the one video row, stored
    // under "MMPlayVideo_" and its videoKey.
    EXPECT_EQ(number("MMPlayVideo_intro"), 1);
    // Of all the rows, one opens something outside: the video site link with an address. The row
    // with "undefined" adds nothing here.
    EXPECT_EQ(platform::ui::Application::sharedApplication().openedURLs(),
              std::vector<std::string>{"http://videos.example/w"});
}

// The embedded browser follows an application's fallback address once: the
// shared bridge link forgets it, so a later failing link is not sent there too.
TEST_F(LuminaJSBridgeTest, TheFallbackAddressIsForgottenOnceTheBrowserTakesIt) {
    loadRecordingPage();
    // RecordingPage refuses the launch, so the bridge turns to the alternate address and keeps it
    // for the link to hand out.
    navigate("mmbridge:launchApp?appURL=someapp%3A%2F%2Fopen&alternateID=http%3A%2F%2Falt.example%2F");
    UseSharedBridge();
    const MMBridgeLink& link = BridgeLink();
    // Both functions must be set before they are called below; calling an empty std::function
    // would throw.
    ASSERT_TRUE(link.alternateURL && link.clearAlternateURL);
    EXPECT_EQ(link.alternateURL(), std::optional<std::string>("http://alt.example/"));
    link.clearAlternateURL();
    // Forgotten means no value at all, not an empty address.
    EXPECT_EQ(link.alternateURL(), std::nullopt);
}

TEST_F(LuminaJSBridgeTest, TrackingCommandsFillTheAdsEvent) {
    loadRecordingPage();
    // Each address is a command of its own here, with no batch around it, and incrementKey is sent
    // twice to show that it adds up.
    for (const char* url : {"mmbridge:setTrackingEventString?key=colour&val=deep%20blue",
                            "mmbridge:setTrackingEventNumber?key=score&val=2.5",
                            "mmbridge:setDurationForKey?key=watched&val=1.25", "mmbridge:incrementKey?key=taps",
                            "mmbridge:incrementKey?key=taps", "mmbridge:log?message=twice%2520escaped"}) {
        navigate(url);
    }
    EXPECT_EQ(page_->theEvent->strings().at("colour"), "deep blue");
    EXPECT_EQ(number("score"), 2.5);
    EXPECT_EQ(page_->theEvent->durations().at("watched"), 1.25);
    EXPECT_EQ(number("taps"), 2);
    // The message is unescaped twice: reading the query turns twice%2520escaped into
    // twice%20escaped, and the log command turns that into "twice escaped".
    EXPECT_TRUE(log_.contains("twice escaped"));
}

// The core script escapes every queued call once more and joins them; a
// batch is run item by item in the order queued, repeats counted each time.
TEST_F(LuminaJSBridgeTest, BatchedTrackingCallsRunInOrderKeepingRepeats) {
    loadRecordingPage();
    // Each item is unescaped once to become a call, then read as a query of its own. The last
    // string item first becomes setTrackingEventString?key=last&val=second%20value, and its value
    // then "second value".
    navigate("mmbridge:batchedEvents?incrementKey%3Fkey%3Dtaps&incrementKey%3Fkey%3Dtaps&incrementKey%3Fkey%3Dtaps"
             "&setTrackingEventString%3Fkey%3Dlast%26val%3Dfirst"
             "&setTrackingEventString%3Fkey%3Dlast%26val%3Dsecond%2520value&dismissAd");
    EXPECT_EQ(number("taps"), 3);
    // The key is set twice in the batch, so the later value standing here shows that the items ran
    // in the order queued.
    EXPECT_EQ(page_->theEvent->strings().at("last"), "second value");
    EXPECT_EQ(page_->calls, std::vector<std::string>{"B.dismissAd"}) << "an item without a query runs with no arguments";
}

// Reads queries without a web view. No "?" gives no arguments at all, while a "?" with nothing
// after it gives one item with an empty key and value, so callers can tell the two apart.
TEST(LuminaJSBridgeArgumentsTest, QueriesReadAsOrderedItems) {
    struct Case {
        const char* name;
        const char* text;
        std::optional<std::vector<LuminaJSBridgeArguments::Item>> items;
    };
    using Items = std::vector<LuminaJSBridgeArguments::Item>;
    // Items are split at "&" and "=" before they are unescaped. So c%3Dd stays one value and
    // becomes "c=d", while the plain a=b=c is cut after its second part. Spaces around a key are
    // trimmed, as " a " shows.
    const Case cases[] = {
        {"no query", "mmbridge:getloc", std::nullopt},
        {"empty query", "mmbridge:x?", Items{{"", ""}}},
        {"a key without a value", "mmbridge:x?flag", Items{{"flag", ""}}},
        {"trimmed and unescaped", "mmbridge:x? a =%41%42&b=c%3Dd", Items{{"a", "AB"}, {"b", "c=d"}}},
        {"a third part is dropped", "mmbridge:x?a=b=c", Items{{"a", "b"}}},
        {"text after a second question mark is dropped", "mmbridge:x?a=1?b=2", Items{{"a", "1"}}},
        {"repeats kept in order", "mmbridge:x?k=1&k=2&j=3&k=1", Items{{"k", "1"}, {"k", "2"}, {"j", "3"}, {"k", "1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto arguments = LuminaJSBridge::argumentsFromBridgeString(c.text);
        // Presence is compared first and ends the test on a difference, so the expected items are
        // read below only when there are some.
        ASSERT_EQ(arguments.has_value(), c.items.has_value());
        if (arguments) {
            EXPECT_EQ(arguments->items(), *c.items);
        }
    }
    // The items keep both entries of a repeated key, but find and dictionary each give one answer,
    // the last: k=1&k=2 reads as "2".
    const auto repeated = LuminaJSBridge::argumentsFromBridgeString("x?k=1&k=2");
    EXPECT_EQ(repeated->find("k"), "2") << "lookup answers the last value";
    EXPECT_EQ(repeated->dictionary().at("k").asString(), "2");
    // The name ends at the "?". An address with nothing after the colon gives an empty name, not a
    // failure.
    EXPECT_EQ(LuminaJSBridge::methodFromBridgeURL("mmbridge:getloc?x=1"), "getloc");
    EXPECT_EQ(LuminaJSBridge::methodFromBridgeURL("mmbridge:"), "");
}

// Three spellings give the same method name, with the query cut off. The scheme must match
// exactly: a longer word, capitals, a host of that name or the bare word gives no method. This
// differs from the names of mmbridge commands, where capitals do not matter.
TEST(LuminaLinkMethodTest, LuminaLinksReadOneWayWithOrWithoutSlashesOrColon) {
    struct Case {
        const char* url;
        std::optional<std::string> method;
    };
    const Case cases[] = {
        {"lumina:noAd", "noAd"},
        {"lumina://noAd", "noAd"},
        {"lumina::noAd", "noAd"},
        {"lumina:launchAd?adID=1", "launchAd"},
        {"lumina://launchAd?adID=1", "launchAd"},
        {"lumina::launchAd?adID=1", "launchAd"},
        {"luminas:noAd", std::nullopt},
        {"LUMINA:noAd", std::nullopt},
        {"http://lumina/noAd", std::nullopt},
        {"lumina", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(LuminaLinkMethod(c.url), c.method);
    }
}

// Values written into the page's script are string literals, whatever they
// hold: a request string from a followed page cannot end the literal.
TEST_F(LuminaJSBridgeTest, ValuesFromFollowedPagesCannotInjectScript) {
    loadRecordingPage();
    // Each value below holds script that would set this variable if the value got out of its
    // string literal.
    js("var injected = false;");
    // The first value ends a literal whose quotes are left as they are. The second puts a
    // backslash before the quote, so escaping the quote alone would give two backslashes and a
    // quote that still ends the literal. The third holds a line break, U+2028, a double quote and
    // a closing script tag.
    const std::vector<std::string> hostile = {
        "http://x.example/?q=');injected=true;('",
        "http://x.example/?q=\\');injected=true;//",
        "line\nbreak\u2028and\"quotes\"</script>",
    };
    for (const auto& value : hostile) {
        SCOPED_TRACE(value);
        page_->request = value;
        js("replies = [];");
        // Called directly, since what matters is the value's way into the page, not the command
        // that asks for it.
        LuminaJSBridge::sharedInstance().getAdRequest(*webView_);
        EXPECT_EQ(js("injected"), "false");
        // One reply with exactly the value's text: it was neither cut short nor changed on its way
        // in.
        EXPECT_EQ(js("replies.length"), "1");
        EXPECT_EQ(js("replies[0]"), "AdRequest(" + value + ")");
    }
    // The ad's id is written into the page by another method than the request, so it is checked on
    // its own.
    page_->theAd->adID = "a'); injected = true; ('";
    js("replies = [];");
    LuminaJSBridge::sharedInstance().getadID(*webView_);
    EXPECT_EQ(js("injected"), "false");
    EXPECT_EQ(js("replies[0]"), "adID(a'); injected = true; (')");
}

TEST_F(LuminaJSBridgeTest, LoadingPagesInitialiseTheDeviceAndSendTheRequest) {
    struct Forward : RecordingPage {
        void webViewDidFinishLoad(platform::web::WebView& v) override {
            // The bridge is told before the count goes up, so once the wait below ends, its script
            // has already run in the page.
            LuminaJSBridge::sharedInstance().webViewDidFinishLoad(v);
            ++finished;
        }
    };
    auto forward = std::make_shared<Forward>();
    forward->request = "first";
    webView_->setDelegate(forward);
    webView_->loadHTMLString(kRecordingDevicePage, platform::net::URL::fromString("file:///ad/index.html"));
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return forward->finished > 0; }, 30));
    const std::string md5 = tracking::LuminaAnalyticsManager::sharedInstance().md5DeviceID();
    // The init must come before the request: the core script drops a request that is set while the
    // device is not yet available.
    EXPECT_EQ(replies(), "init(1.1,Phone,4.1," + md5 + ")|AdRequest(first)");
}

TEST_F(LuminaJSBridgeTest, OrientationCountsUpsideDownAsFlipped) {
    loadRecordingPage();
    struct Case {
        platform::ui::DeviceOrientation orientation;
        const char* reply;
    };
    using O = platform::ui::DeviceOrientation;
    // The order of the rows matters. Face up follows a landscape row and must answer 0, not the
    // angle before it, and upside down comes last because the check after the loop relies on the
    // device being left that way.
    const Case cases[] = {{O::Portrait, "Orientation(0)"},
                          {O::LandscapeLeft, "Orientation(90)"},
                          {O::LandscapeRight, "Orientation(-90)"},
                          {O::FaceUp, "Orientation(0)"},
                          {O::PortraitUpsideDown, "Orientation(360)"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        platform::ui::Device::currentDevice().setOrientation(c.orientation);
        js("replies = [];");
        navigate("mmbridge:initOrientation");
        EXPECT_EQ(replies(), c.reply);
    }
    // A later status-bar angle keeps the flip the device last reported.
    js("replies = [];");
    // The device is still upside down from the last row, so the angle passed in changes its sign:
    // 90 is answered as -90.
    LuminaJSBridge::sharedInstance().getOrientation(*webView_, 90);
    EXPECT_EQ(replies(), "Orientation(-90)");
}

TEST_F(LuminaJSBridgeTest, AccelerationReachesObservingPagesWithShakes) {
    loadRecordingPage();
    auto& accelerometer = platform::ui::Accelerometer::sharedAccelerometer();
    auto& bridge = LuminaJSBridge::sharedInstance();
    // Sent without arguments: the interval, threshold and factor checked below are then the
    // bridge's own, equal to those the core script sends by default.
    navigate("mmbridge:getaccel");
    const auto* observer = bridge.accelerationObserverOf(*webView_);
    ASSERT_NE(observer, nullptr);
    EXPECT_DOUBLE_EQ(accelerometer.updateInterval(), 0.025);
    EXPECT_FLOAT_EQ(observer->shakeThreshold, 2.0f);
    EXPECT_FLOAT_EQ(observer->filteringFactor, 0.1f);

    navigate("mmbridge:getaccel?start=true&freq=0.5&shakeThreshold=1&filteringFactor=0.5");
    // The second command changes the settings of the observation in place. Were it added as
    // another, each reading would be told twice and one stop would not end both.
    EXPECT_EQ(bridgeDelegate_->pagesObservingMotion(), 1u) << "a page observes once";
    EXPECT_DOUBLE_EQ(accelerometer.updateInterval(), 0.5);
    // The factor is now 0.5, and each filtered value is half the reading plus half the filtered
    // value before: 0.5 gives 0.25, then 4.5 gives 2.25 + 0.125 = 2.375. The reply carries the
    // three raw axes, then the three filtered ones, and the second reading passes the shake
    // threshold of 1.
    accelerometer.feed({0.5, 0, 0, 0});
    accelerometer.feed({4.5, 0, 0, 0});
    EXPECT_EQ(replies(),
              "accel(0.500000,0.000000,0.000000,0.250000,0.000000,0.000000)|"
              "accel(4.500000,0.000000,0.000000,2.375000,0.000000,0.000000)|shake()");

    navigate("mmbridge:getaccel?start=FALSE");
    // The comparison is by exact case, so "FALSE" leaves the observation running.
    EXPECT_TRUE(accelerometer.isHeld()) << "only \"false\" stops";
    navigate("mmbridge:getaccel?start=false");
    EXPECT_EQ(bridge.accelerationObserverOf(*webView_), nullptr);
    // Stopping must clear three places: the bridge's observer, the owner's count, and the hold on
    // the accelerometer once nobody observes.
    EXPECT_EQ(bridgeDelegate_->pagesObservingMotion(), 0u);
    EXPECT_FALSE(accelerometer.isHeld());
}

TEST_F(LuminaJSBridgeTest, VibrationAndSoundsStayInsideTheAdsFolder) {
    loadRecordingPage();
    // The list of played sounds belongs to the whole process, so the test counts from its present
    // length.
    const std::size_t before = platform::media::SystemSound::played().size();
    navigate("mmbridge:vibrate");
    ASSERT_EQ(platform::media::SystemSound::played().size(), before + 1);
    EXPECT_EQ(platform::media::SystemSound::played().back(), platform::media::kSystemSoundIDVibrate);

    // A sound file named by the page is one file of the ad's folder.
    for (const char* file : {"..%2F..%2Fsecret.wav", "%2Fetc%2Fpasswd", "..", "sub%2Fa.wav", ""}) {
        SCOPED_TRACE(file);
        log_.clear();
        // The names climb out of the folder, give a full path, name the parent, name a subfolder,
        // or are empty. Even sub/a.wav, which lies inside the ad's folder, is refused: a plain
        // file name is all that is accepted.
        navigate(std::string("mmbridge:playsound?file=") + file);
        EXPECT_EQ(LuminaJSBridge::sharedInstance().audioPlayer(), nullptr);
        // A missing player would prove little, as the folder has no such file anyway. The absent
        // log line shows that the name was refused before it was made into a path.
        EXPECT_FALSE(log_.contains("playing sound file"));
    }
    log_.clear();
    // By contrast a plain name is joined to the ad's folder and reaches the log, though no file is
    // there to play.
    navigate("mmbridge:playsound?file=missing.wav");
    EXPECT_TRUE(log_.contains("LuminaJSBridge playing sound file: /nowhere/missing.wav"));
}

// Links the ad's page opens: the "lumina" links, then the rules by host,
// scheme and navigation type, each counted in the ad's event.
TEST_F(LuminaJSBridgeTest, LinksAreClassifiedAndCounted) {
    loadRecordingPage();
    auto& app = platform::ui::Application::sharedApplication();
    // Decides between the two unfamiliar schemes in the table: someapp: is opened, unknown: loads
    // in place. The sms: and tel: rows open although this answer is no for them.
    app.setCanOpenURLAnswer([](const std::string& url) { return url.rfind("someapp:", 0) == 0 || url.rfind("mailto:", 0) == 0; });
    using T = WebViewNavigationType;
    struct Case {
        const char* name;
        std::string url;
        T type;
        bool answer;
        std::vector<std::string> calls;
        const char* counted;  // the event key counted once, or null
        bool opened;
    };
    // Links opened outside dismiss the ad, while those shown in the browser or as a video leave it
    // up. The capitals in the application store's host do not keep it from being recognised. The
    // script's own web address goes to the browser because a page has already been shown in this
    // view; the next test has the other case.
    const std::vector<Case> cases = {
        {"no ad", "lumina:noAd", T::Other, false, {"B.noAd"}, nullptr, false},
        {"no ad with slashes", "lumina://noAd", T::Other, false, {"B.noAd"}, nullptr, false},
        {"no ad with a colon", "lumina::noAd", T::Other, false, {"B.noAd"}, nullptr, false},
        {"launch refused loads the alternate", "lumina://launchAd?adID=child&alternate=%3Cp%3Ealt%3C%2Fp%3E",
         T::Other, false, {"download(child,ad-1)", "B.dismissAd"}, nullptr, false},
        {"music store", "http://music.phone.example/album", T::LinkClicked, false,
         {"B.dismissAd"}, "MMAdClickThru_MusicStore", true},
        {"application store", "https://APPS.phone.example/app", T::LinkClicked, false,
         {"B.dismissAd"}, "MMAdClickThru_AppStore", true},
        {"video site", "http://www.videos.example/watch", T::LinkClicked, false,
         {"B.dismissAd"}, "MMAdClickThru_YouTube", true},
        {"map", "http://maps.example/place", T::Other, false, {"B.dismissAd"}, "MMAdClickThru_KestrelMaps", true},
        {"mail", "mailto:someone@mail.example", T::LinkClicked, false, {"B.dismissAd"}, "MMAdClickThru_Email", true},
        {"text message", "sms:5551234", T::LinkClicked, false, {"B.dismissAd"}, "MMAdClickThru_SMS", true},
        {"phone", "tel:5551234", T::LinkClicked, false, {"B.dismissAd"}, "MMAdClickThru_Phone", true},
        {"video", "video:http://v.example/a.mp4", T::LinkClicked, false, {"video(http://v.example/a.mp4)"},
         "MMPlayVideo_http://v.example/a.mp4", false},
        {"a clicked web link", "https://shop.example/item", T::LinkClicked, false,
         {"browser(https://shop.example/item)"}, "MMAdClickThru_Browser", false},
        {"a script's web address once a page shows", "http://shop.example/other", T::Other, false,
         {"browser(http://shop.example/other)"}, "MMAdClickThru_Browser", false},
        {"another application", "someapp://open", T::LinkClicked, false, {"B.dismissAd"},
         "MMAdClickThru_ExternalApp", true},
        {"a scheme nobody opens loads in place", "unknown:thing", T::LinkClicked, true, {}, nullptr, false},
        {"a lumina link of another method loads in place", "lumina:other", T::LinkClicked, true, {}, nullptr, false},
        {"the ad's own files load in place", "file:///ad/page2.png", T::LinkClicked, true, {}, nullptr, false},
    };
    auto& bridge = LuminaJSBridge::sharedInstance();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::Clock::advance(kOutsideOpenInterval);  // each case a link of its own
        page_->calls.clear();
        // A new event for each row, so the checks below see what this link alone counted.
        page_->theEvent = std::make_shared<tracking::LuminaEvent>(std::string("MMAdViewed"));
        app.clearOpenedURLs();
        const auto url = platform::net::URL::fromString(c.url);
        ASSERT_TRUE(url);
        // Asked directly rather than by navigate(), because a script in the page cannot choose the
        // navigation type.
        EXPECT_EQ(bridge.webViewShouldStartLoadWithRequest(*webView_, platform::net::URLRequest(*url), c.type, nullptr,
                                                           "/ad"),
                  c.answer);
        EXPECT_EQ(page_->calls, c.calls);
        if (c.counted) {
            EXPECT_EQ(number(c.counted), 1);
            // One key in all: a link that fits several rules must be counted under one of them.
            EXPECT_EQ(page_->theEvent->numbers().size(), 1u);
        } else {
            EXPECT_TRUE(page_->theEvent->numbers().empty());
        }
        // The address is opened exactly as the page wrote it, capitals included.
        EXPECT_EQ(app.openedURLs(), c.opened ? std::vector<std::string>{c.url} : std::vector<std::string>{});
    }
}

TEST_F(LuminaJSBridgeTest, AScriptsWebAddressBeforeAnyPageIsNotABrowserLink) {
    // A fresh web view shows nothing yet: a script-set address is its own load.
    auto fresh = std::make_shared<platform::web::WebView>(platform::ui::Rect{0, 0, 10, 10});
    fresh->setDelegate(page_);
    // The same kind of request, a web address of type Other, goes to the browser in the table
    // above. Here it is let through, since otherwise a script's first load into an empty view
    // would end up in the browser.
    EXPECT_TRUE(LuminaJSBridge::sharedInstance().webViewShouldStartLoadWithRequest(
        *fresh, platform::net::URLRequest(*platform::net::URL::fromString("http://shop.example/")),
        WebViewNavigationType::Other, nullptr, "/ad"));
    EXPECT_TRUE(page_->calls.empty());
}

// A clicked local page is shown with its macros filled, as UTF-8. Two views
// of one ad opening the same page at once (two slots showing one campaign)
// each show the page filled with their own macros, never the other's; each
// filled copy is its web view's, kept while the web view lives (see
// AClickedLocalPagesCopyLivesAsLongAsItsWebView).
TEST_F(LuminaJSBridgeTest, AClickedLocalPageIsShownWithItsOwnViewsMacrosFilledAsUTF8) {
    platform::Clock::useRealTime();  // the file loads on the loader's thread
    const std::string folder = platform::Paths::join(platform::Paths::temporary(), "bridge-ad");
    auto& files = platform::FileManager::defaultManager();
    ASSERT_TRUE(files.createDirectory(folder, true));
    const std::string page2 = platform::Paths::join(folder, "page2.html");
    // The text holds a two-byte and a three-byte UTF-8 character beside the macro, so reading or
    // writing it in another encoding would change the bytes compared below.
    ASSERT_TRUE(files.writeAtomically(page2, platform::Data::fromString(
                                                 "<html><body>Caf\xC3\xA9 \xE2\x82\xAC $$_SLOTNAME_$$</body></html>")));
    const std::string page3 = platform::Paths::join(folder, "page3.html");
    ASSERT_TRUE(files.writeAtomically(page3, platform::Data::fromString("<html><body>three</body></html>")));
    auto& bridge = LuminaJSBridge::sharedInstance();
    struct Opening {
        const char* slot;
        std::shared_ptr<platform::web::WebView> webView;
        std::unique_ptr<LuminaAdView> adView;
    };
    // The first view uses the fixture's own web view, so there are two references to it, and both
    // must be dropped before it can go.
    Opening openings[] = {{"slot-a", webView_, nullptr},
                          {"slot-b", std::make_shared<LuminaPageWebView>(platform::ui::Rect{0, 0, 320, 50}), nullptr}};
    openings[1].webView->setDelegate(page_);
    // Both asked before either page is written.
    for (auto& o : openings) {
        o.adView = std::make_unique<LuminaAdView>(platform::ui::Rect{0, 0, 320, 50});
        o.adView->setAdSlotKey(o.slot);
        // False, because the page is not loaded as it stands: the bridge makes a filled copy and
        // loads that into the web view later.
        EXPECT_FALSE(bridge.webViewShouldStartLoadWithRequest(*o.webView,
                                                              platform::net::URLRequest(platform::net::URL::fileURLWithPath(page2)),
                                                              WebViewNavigationType::LinkClicked, o.adView.get(), folder));
    }
    // Read, filled and written on workers, then loaded.
    const auto shown = [](const Opening& o) {
        // Gives the path once the web view's request names a copy, page2.temp.<something>.html,
        // and an empty string until then, so the wait below can test for both views.
        const std::string loaded = o.webView->request().url().path();
        return loaded.find("/page2.temp.") != std::string::npos && loaded.ends_with(".html") ? loaded : std::string();
    };
    ASSERT_TRUE(platform::RunLoop::main().runUntil(
        [&] { return !shown(openings[0]).empty() && !shown(openings[1]).empty(); }, 30))
        << ::testing::PrintToString(page_->offered);
    std::vector<std::string> written;
    for (const auto& o : openings) {
        SCOPED_TRACE(o.slot);
        // Kept here because the first view moves on to another page below, and its request then
        // names a different file.
        written.push_back(shown(o));
        EXPECT_EQ(platform::Paths::deletingLastComponent(written.back()), folder) << "beside the page, for its own files";
        const auto bytes = files.contentsAtPath(written.back());
        ASSERT_TRUE(bytes);
        // Equal byte for byte: the macro has become this view's slot key and the rest is
        // untouched.
        EXPECT_EQ(bytes->toString(), std::string("<html><body>Caf\xC3\xA9 \xE2\x82\xAC ") + o.slot + "</body></html>");
    }
    ASSERT_NE(written[0], written[1]) << "one file for both: the later fill shows in both";

    // The first view shows another page of the ad: its first copy stays,
    // as its history can go back to it.
    EXPECT_FALSE(bridge.webViewShouldStartLoadWithRequest(*openings[0].webView,
                                                          platform::net::URLRequest(platform::net::URL::fileURLWithPath(page3)),
                                                          WebViewNavigationType::LinkClicked, openings[0].adView.get(), folder));
    ASSERT_TRUE(platform::RunLoop::main().runUntil(
        [&] { return openings[0].webView->request().url().path().find("/page3.temp.") != std::string::npos; }, 30));
    // The first view now has two copies, this one and written[0]; both must go when the web view
    // does.
    const std::string third = openings[0].webView->request().url().path();
    EXPECT_TRUE(files.fileExists(written[0])) << "the page before, in the first view's history";
    EXPECT_TRUE(files.fileExists(written[1])) << "the other view's page still shows";
    // The first view's web view goes: its copies go with it, the other's stay.
    openings[0].webView.reset();
    // The second reference to the same web view. Were it kept, the web view would live on and the
    // wait below would run out.
    webView_.reset();
    EXPECT_TRUE(platform::RunLoop::main().runUntil(
        [&] { return !files.fileExists(written[0]) && !files.fileExists(third); }, 30));
    EXPECT_TRUE(files.fileExists(written[1]));
    files.removeItem(folder);
}

// A clicked local page's filled copy is its web view's: the web view's
// history can load it again for as long as the web view lives (the page
// going back to it, a reload after the host hid and showed the ad), so
// neither the next page shown nor the ad's shutdown notice takes it away.
// The web view going takes its copies, and only its own. Two views of one
// ad at once, each its own history.
TEST_F(LuminaJSBridgeTest, AClickedLocalPagesCopyLivesAsLongAsItsWebView) {
    platform::Clock::useRealTime();  // the file loads on the loader's thread
    const std::string folder = platform::Paths::join(platform::Paths::temporary(), "bridge-history");
    auto& files = platform::FileManager::defaultManager();
    ASSERT_TRUE(files.createDirectory(folder, true));
    const std::string page2 = platform::Paths::join(folder, "page2.html");
    ASSERT_TRUE(files.writeAtomically(
        page2, platform::Data::fromString("<html><head><title>two $$_SLOTNAME_$$</title></head><body>2</body></html>")));
    const std::string page3 = platform::Paths::join(folder, "page3.html");
    ASSERT_TRUE(files.writeAtomically(
        page3, platform::Data::fromString("<html><head><title>three</title></head><body>3</body></html>")));
    auto& bridge = LuminaJSBridge::sharedInstance();
    auto& loop = platform::RunLoop::main();

    // One view of the ad: its slot name, its page's delegate, its web view and
    // the copies it was shown.
    struct Slot {
        const char* slot = nullptr;
        // Owned by the slot, since the web view holds its delegate weakly.
        std::shared_ptr<RecordingPage> page = std::make_shared<RecordingPage>();
        std::unique_ptr<LuminaAdView> adView;
        std::shared_ptr<LuminaPageWebView> webView;
        std::vector<std::string> copies;
        int loads = 0;  // loads begun, each told finished once
    };
    // What can happen to a view. HideAndShow sends the bridge's two notices for a hidden and a
    // shown ad without touching the web view, and LetGo drops the web view, which is what must
    // remove its copies.
    enum class Step { OpenTwo, OpenThree, GoBack, HideAndShow, Reload, LetGo };
    struct Action {
        int view;  // 0: A, 1: B
        Step step;
    };
    // The actions run in order over two views. In the fourth case both open page two, A moves on
    // to page three, B is hidden, shown and reloaded, and A goes back. Each must then show page
    // two with its own slot name, which needs both first copies still on disk.
    const struct {
        const char* name;
        std::vector<Action> actions;
        // The title each view shows at the end ("" for a view let go or unused).
        const char* titles[2];
    } cases[] = {
        {"the page goes back to the page before", {{0, Step::OpenTwo}, {0, Step::OpenThree}, {0, Step::GoBack}},
         {"two slot-a", ""}},
        {"a reload after the host hid and showed the ad",
         {{0, Step::OpenTwo}, {0, Step::HideAndShow}, {0, Step::Reload}}, {"two slot-a", ""}},
        {"going back after the host hid and showed the ad",
         {{0, Step::OpenTwo}, {0, Step::OpenThree}, {0, Step::HideAndShow}, {0, Step::GoBack}}, {"two slot-a", ""}},
        {"two views of one ad, each its own history",
         {{0, Step::OpenTwo}, {1, Step::OpenTwo}, {0, Step::OpenThree}, {1, Step::HideAndShow}, {1, Step::Reload},
          {0, Step::GoBack}},
         {"two slot-a", "two slot-b"}},
        {"a web view let go takes its own copies, not the other view's",
         {{0, Step::OpenTwo}, {0, Step::OpenThree}, {1, Step::OpenTwo}, {0, Step::LetGo}, {1, Step::Reload}},
         {"", "two slot-b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // New views for each case, so no history or copy is carried over from the case before.
        Slot views[2];
        views[0].slot = "slot-a";
        views[1].slot = "slot-b";
        for (auto& v : views) {
            v.adView = std::make_unique<LuminaAdView>(platform::ui::Rect{0, 0, 320, 50});
            v.adView->setAdSlotKey(v.slot);
            // The web view's later loads are offered through its delegate too, which passes this
            // view and this folder on to the bridge.
            v.page->adView = v.adView.get();
            v.page->basePath = folder;
            v.webView = std::make_shared<LuminaPageWebView>(platform::ui::Rect{0, 0, 320, 50});
            v.webView->setDelegate(v.page);
        }
        const auto open = [&](Slot& v, const std::string& page, const std::string& title) {
            EXPECT_FALSE(bridge.webViewShouldStartLoadWithRequest(
                *v.webView, platform::net::URLRequest(platform::net::URL::fileURLWithPath(page)),
                WebViewNavigationType::LinkClicked, v.adView.get(), folder));
            // The clicked page's own load is refused and does not finish; its copy's load does. So
            // each opening adds one.
            ++v.loads;
            // The title alone can be there before the load has ended, and a step begun then would
            // mix its finish with this one's. So the count and the loading state are awaited too.
            ASSERT_TRUE(loop.runUntil(
                [&] { return v.webView->title() == title && v.page->finished == v.loads && !v.webView->isLoading(); },
                30))
                << v.webView->title();
            // Read after the load, when the request names the filled copy and not the page that
            // was clicked.
            v.copies.push_back(v.webView->request().url().path());
        };
        // A load of the web view's own (back, reload) that must finish.
        const auto finishes = [&](Slot& v, const std::function<void()>& load) {
            load();
            ++v.loads;
            // If the copy were gone, going back or reloading would have nothing to load. The count
            // must match exactly, so a load reported twice is caught as well.
            EXPECT_TRUE(loop.runUntil([&] { return v.page->finished == v.loads && !v.webView->isLoading(); }, 10))
                << "the load never finished: " << v.webView->request().url().path();
        };
        for (std::size_t i = 0; i < c.actions.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i + 1));
            Slot& v = views[c.actions[i].view];
            switch (c.actions[i].step) {
                case Step::OpenTwo: open(v, page2, std::string("two ") + v.slot); break;
                case Step::OpenThree: open(v, page3, "three"); break;
                case Step::GoBack: finishes(v, [&] { v.webView->goBack(); }); break;
                case Step::HideAndShow:
                    // The shutdown notice is the moment at which removing the copies would seem
                    // natural, yet the steps that follow still need them.
                    bridge.getAdShutDown(*v.webView);
                    bridge.getAdStartUp(*v.webView);
                    break;
                case Step::Reload: finishes(v, [&] { v.webView->reload(); }); break;
                case Step::LetGo: v.webView.reset(); break;
            }
        }
        for (const auto& v : views) {
            SCOPED_TRACE(v.slot);
            // The view's place in the array picks its title. This works because v refers to the
            // element itself and is not a copy.
            const char* title = c.titles[&v - views];
            if (v.webView) EXPECT_EQ(v.webView->title(), title);
            for (const auto& copy : v.copies) {
                if (v.webView) {
                    EXPECT_TRUE(files.fileExists(copy)) << copy << ": its web view's history can load it";
                } else {
                    // The file may still be there for a while after the web view has gone, so its
                    // removal is awaited and not checked at once.
                    EXPECT_TRUE(loop.runUntil([&] { return !files.fileExists(copy); }, 30)) << copy << " left behind";
                }
            }
        }
        // Nothing is left once every web view has gone.
        for (auto& v : views) v.webView.reset();
        // Covers the views still alive at the end of the case; the paths outlive the web views
        // because they are kept in the slot.
        for (const auto& v : views) {
            for (const auto& copy : v.copies) {
                EXPECT_TRUE(loop.runUntil([&] { return !files.fileExists(copy); }, 30)) << copy << " left behind";
            }
        }
    }
    // A web view that keeps no copies gets none: it loads the page as it is.
    auto plain = std::make_shared<platform::web::WebView>(platform::ui::Rect{0, 0, 320, 50});
    LuminaAdView adView({0, 0, 320, 50});
    // True where a LuminaPageWebView gets false: nobody would remove a copy made for this view, so
    // the page loads with its macros as written.
    EXPECT_TRUE(bridge.webViewShouldStartLoadWithRequest(
        *plain, platform::net::URLRequest(platform::net::URL::fileURLWithPath(page2)), WebViewNavigationType::LinkClicked,
        &adView, folder));
    files.removeItem(folder);
}

// The page chooses the link, not which files it reaches: only an HTML page
// inside the ad's folder, once its links and ".." are resolved, is read and
// written again. Where it really lies is asked of the disk on a worker, never
// in the main loop's task that sorts the link, however deep a path the page
// makes up.
TEST_F(LuminaJSBridgeTest, OnlyTheAdsOwnFilesAreReadAsClickedLocalPages) {
    auto& files = platform::FileManager::defaultManager();
    // The ad's folder is root/ad, with two folders beside it that the page must not reach. One of
    // them, ad-evil, begins with the same letters, so comparing the paths as plain text without a
    // separator would take it for the ad's own.
    const std::string root = platform::Paths::join(platform::Paths::temporary(), "bridge-files");
    const std::string folder = root + "/ad";
    ASSERT_TRUE(files.createDirectory(folder + "/sub", true));
    ASSERT_TRUE(files.createDirectory(root + "/other", true));
    ASSERT_TRUE(files.createDirectory(root + "/ad-evil", true));
    ASSERT_TRUE(files.writeAtomically(root + "/other/secret.html", platform::Data::fromString("secret")));
    ASSERT_TRUE(files.writeAtomically(root + "/ad-evil/page.html", platform::Data::fromString("neighbour")));
    ASSERT_TRUE(files.writeAtomically(root + "/other/notes.txt", platform::Data::fromString("notes")));
    ASSERT_TRUE(files.writeAtomically(folder + "/sub/inner.html", platform::Data::fromString("inner")));
    ASSERT_TRUE(files.writeAtomically(folder + "/sub/deep.html", platform::Data::fromString("deep")));
    std::error_code error;
    // Two links that lie inside the ad's folder and lead out of it, one to a page and one to a
    // whole folder. Their paths look right until the links are resolved.
    std::filesystem::create_symlink(root + "/other/secret.html", folder + "/escape.html", error);
    ASSERT_FALSE(error) << error.message();
    std::filesystem::create_directory_symlink(root + "/other", folder + "/elsewhere", error);
    ASSERT_FALSE(error) << error.message();
    // Each "/." adds two characters and changes nothing about where the path leads. 1500 of them
    // add 3000, which can still be opened; 600 more make 4200, past the 4096 that Linux allows for
    // a path.
    std::string deep = folder + "/sub";
    for (int i = 0; i < 1500; ++i) deep += "/.";
    std::string tooDeep = deep;  // longer than any file's name
    for (int i = 0; i < 600; ++i) tooDeep += "/.";
    LuminaAdView adView({0, 0, 320, 50});
    auto& bridge = LuminaJSBridge::sharedInstance();
    // The column "written" names where a copy would land once links and dots are resolved, which
    // is why the rows through a link look in root/other. The row with a fragment ends in "html" as
    // an address, but the file it names is a text file.
    const struct {
        const char* name;
        std::string url;
        std::string written;  // the page that would be written
        bool inside;
    } cases[] = {
        {"a page of another folder", "file://" + root + "/other/secret.html", root + "/other/secret.temp.html", false},
        {"a folder whose name starts like the ad's", "file://" + root + "/ad-evil/page.html",
         root + "/ad-evil/page.temp.html", false},
        {"climbing out of the ad's folder", "file://" + folder + "/../other/secret.html",
         root + "/other/secret.temp.html", false},
        {"any file, with a fragment that ends in html", "file://" + root + "/other/notes.txt#html",
         root + "/other/notes.temp.html", false},
        {"a link in the ad's folder to a page outside it", "file://" + folder + "/escape.html",
         root + "/other/secret.temp.html", false},
        {"a page through a linked folder outside the ad's", "file://" + folder + "/elsewhere/secret.html",
         root + "/other/secret.temp.html", false},
        {"a page in a folder of the ad", "file://" + folder + "/sub/inner.html", folder + "/sub/inner.temp.html", true},
        {"a made-up path longer than any file's name", "file://" + tooDeep + "/deep.html",
         folder + "/sub/deep.temp.html", false},
        {"a deep made-up path to a page of the ad", "file://" + deep + "/deep.html", folder + "/sub/deep.temp.html",
         true},
    };
    // Whether a filled copy of the page `written` names ("<name>.temp.html")
    // stands beside it: each opening writes one of its own
    // ("<name>.temp.<process>-<opening>.html").
    const auto copies = [&files](const std::string& written) {
        const std::string folder = platform::Paths::deletingLastComponent(written);
        std::string stem = platform::Paths::lastComponent(written);
        // Cuts "html" from the end: inner.temp.html leaves "inner.temp.", which begins the name of
        // each copy of that page.
        stem.resize(stem.size() - std::string_view("html").size());
        std::vector<std::string> found;
        for (const auto& name : files.contentsOfDirectory(folder).value_or(std::vector<std::string>{})) {
            if (name.starts_with(stem) && name.ends_with(".html")) found.push_back(platform::Paths::join(folder, name));
        }
        return found;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Several rows share a page, and the web view that owns a copy lives through the whole
        // loop, so what an earlier row wrote must not count for this one.
        for (const auto& copy : copies(c.written)) files.removeItem(copy);
        log_.clear();
        const auto url = platform::net::URL::fromString(c.url);
        ASSERT_TRUE(url);
        // Sorted in a main-loop task, as a tap on the page's link is.
        std::optional<bool> load;
        // The task uses load, url and c by reference, so the wait below must see it run before
        // this turn of the loop ends.
        platform::RunLoop::main().post([&] {
            load = bridge.webViewShouldStartLoadWithRequest(*webView_, platform::net::URLRequest(*url),
                                                            WebViewNavigationType::LinkClicked, &adView, folder);
        });
        ASSERT_TRUE(platform::testing::PumpUntil([&] { return load.has_value(); }));
        // The same answer for both kinds of row, as the place on disk is not known yet. Whether
        // the page was taken or refused shows later, in the folder or in the log.
        EXPECT_FALSE(*load);  // shown as written, or not at all
        if (c.inside) {  // written on a worker
            EXPECT_TRUE(platform::testing::PumpUntil([&] { return !copies(c.written).empty(); }));
        } else {  // refused before anything is read
            // The refusal is awaited first. An empty folder seen before the worker had decided
            // would say nothing.
            EXPECT_TRUE(platform::testing::PumpUntil([&] { return log_.contains("refused the local page"); }));
            EXPECT_TRUE(copies(c.written).empty());
        }
    }
    files.removeItem(root);
}

TEST_F(LuminaJSBridgeTest, TheBridgesOwnSoundPlayerAloneReportsSoundsOnceEach) {
    auto& files = platform::FileManager::defaultManager();
    const std::string folder = platform::Paths::join(platform::Paths::home(), "sound-ad");
    ASSERT_TRUE(files.createDirectory(folder, true));
    // 5512 samples at 22050 a second, about a quarter of a second. The wave climbs from 0 to 49 *
    // 400 = 19600 and starts again, within the range of 16 bits.
    std::vector<std::int16_t> tone(22050 / 4);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = std::int16_t((i % 50) * 400);
    mediatest::WriteWav(folder + "/tone.wav", 22050, 1, tone);
    // Sends the sound into a file under the test's home folder. It must be set before the session
    // is reset, as the reset is what makes the session take it.
    setEnv("TAVIO_AUDIO", "wav:" + platform::Paths::home() + "/heard.wav");
    platform::media::AudioSession::shared().reset();  // takes the sink set here
    loadRecordingPage();
    auto& bridge = LuminaJSBridge::sharedInstance();
    // Asked directly so that the folder is the one holding the tone; navigate() would pass the
    // page's own basePath, which has no such file.
    auto offer = [&](const std::string& url) {
        bridge.webViewShouldStartLoadWithRequest(*webView_, platform::net::URLRequest(*platform::net::URL::fromString(url)),
                                                 WebViewNavigationType::Other, nullptr, folder);
    };
    // The page's word alone starts nothing, however often it is said.
    for (int i = 0; i < 3; ++i) offer("mmbridge:audioPlayBackDidStart");
    offer("mmbridge:audioPlayBackDidFinish");
    EXPECT_TRUE(page_->calls.empty());
    offer("mmbridge:playsound?file=tone.wav");
    // The sound is read on a worker: it plays once its player is made.
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return bridge.audioPlayer() != nullptr; }, 15));
    // More than the length of the tone, so it can play to its end.
    platform::Clock::advance(1);
    ASSERT_TRUE(mediatest::WaitUntil([&] {
        // The reports arrive through the main loop, which nothing else runs during this wait.
        platform::RunLoop::main().runPending();
        return page_->calls.size() >= 2;
    }));
    EXPECT_EQ(page_->calls, (std::vector<std::string>{"B.audioPlayBackDidStart", "B.audioPlayBackDidFinish"}));
    // A short sound may play out before the main loop hears that it started:
    // it was heard all the same, from start to finish.
    page_->calls.clear();
    offer("mmbridge:playsound?file=tone.wav");
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return bridge.audioPlayer() != nullptr; }, 15));
    // A reference of its own, so the player can still be asked whether it runs after the bridge
    // has let it go.
    const auto player = bridge.audioPlayer();
    platform::Clock::advance(1);
    // The main loop is left alone here on purpose: the sound is over before either report is
    // delivered, and both must still come, in order.
    ASSERT_TRUE(mediatest::WaitUntil([&] { return !player->isRunning(); }));
    EXPECT_TRUE(mediatest::WaitUntil([&] {
        platform::RunLoop::main().runPending();
        return page_->calls.size() >= 2;
    }));
    EXPECT_EQ(page_->calls, (std::vector<std::string>{"B.audioPlayBackDidStart", "B.audioPlayBackDidFinish"}));
    // A sound stopped half way is finished too, once.
    page_->calls.clear();
    offer("mmbridge:playsound?file=tone.wav");
    // Waits for the first report, the start, so that the stop below meets a sound that is playing.
    ASSERT_TRUE(mediatest::WaitUntil([&] {
        platform::RunLoop::main().runPending();
        return !page_->calls.empty();
    }));
    offer("mmbridge:playsound?file=undefined");  // no file: stops the page's own sound
    // Goes past the tone's natural end too, so a second report of its finish would have shown up
    // in the list.
    platform::Clock::advance(1);
    platform::RunLoop::main().runFor(0.1);
    EXPECT_EQ(page_->calls, (std::vector<std::string>{"B.audioPlayBackDidStart", "B.audioPlayBackDidFinish"}));
    // A sound stopped while its file is still being read never plays.
    page_->calls.clear();
    // The two commands follow each other without the main loop running between them, so the stop
    // arrives before the player can have been made.
    offer("mmbridge:playsound?file=tone.wav");
    offer("mmbridge:playsound?file=undefined");  // stops the sound
    // Gives the worker time to deliver the file it was reading, which must then be dropped. The
    // condition stays false, so the whole half second passes.
    platform::testing::PumpUntil([] { return false; }, 0.5);
    EXPECT_EQ(bridge.audioPlayer(), nullptr);
    EXPECT_TRUE(page_->calls.empty());
    files.removeItem(folder);
    // Lets go of the sink chosen above, so later tests do not write into this test's file.
    platform::media::AudioSession::shared().reset();
}

TEST_F(LuminaJSBridgeTest, WhatOpensOutsideTheProgramAndWhatThePageTracksAreRateLimited) {
    loadRecordingPage();
    auto& app = platform::ui::Application::sharedApplication();
    app.clearOpenedURLs();
    auto& bridge = LuminaJSBridge::sharedInstance();
    auto offer = [&](const std::string& url, WebViewNavigationType type) {
        return bridge.webViewShouldStartLoadWithRequest(
            *webView_, platform::net::URLRequest(*platform::net::URL::fromString(url)), type, nullptr, "/ad");
    };
    // A script that opens links outside in a loop gets one through per interval.
    for (int i = 0; i < 5; ++i) {
        // Both kinds of link share one gate: of the ten attempts in this loop the very first,
        // tel:5550, gets through. The refused ones still answer false, so they do not load in
        // place either.
        EXPECT_FALSE(offer("tel:555" + std::to_string(i), WebViewNavigationType::Other));
        EXPECT_FALSE(offer("mmbridge:launchYoutube?url=http%3A%2F%2Fvideos.example%2F" + std::to_string(i),
                           WebViewNavigationType::Other));
    }
    EXPECT_EQ(app.openedURLs(), std::vector<std::string>{"tel:5550"});
    EXPECT_TRUE(log_.contains("Lumina refused to open"));
    platform::Clock::advance(kOutsideOpenInterval);
    // After one interval the gate is open again, for a different kind of link as well. The opened
    // list was not cleared, so it shows both.
    EXPECT_FALSE(offer("mailto:a@mail.example", WebViewNavigationType::LinkClicked));
    EXPECT_EQ(app.openedURLs(), (std::vector<std::string>{"tel:5550", "mailto:a@mail.example"}));

    // Events the page tracks: a few a minute, not one per turn of its loop.
    auto tracked = [&] {
        // Counts the log lines of refused events, not of those accepted.
        const auto lines = log_.lines();
        return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("LuminaJSBridge refused the event") != std::string::npos;
        });
    };
    // Five more than a minute's budget, so exactly five are refused.
    for (int i = 0; i < kMaxPageEventsPerMinute + 5; ++i) offer("mmbridge:trackevent?eventKey=pageKey", WebViewNavigationType::Other);
    EXPECT_EQ(tracked(), 5);
    platform::Clock::advance(60);
    offer("mmbridge:trackevent?eventKey=pageKey", WebViewNavigationType::Other);
    // Still five: the event sent after a minute had passed was accepted.
    EXPECT_EQ(tracked(), 5);
}

// Each page has a budget of tracked events a minute of its own, measured on
// the monotonic clock: another page's events spend none of it, and a step
// of the wall clock either way neither renews it nor holds it longer.
TEST_F(LuminaJSBridgeTest, EachPageHasItsOwnEventBudgetOnTheMonotonicClock) {
    auto& bridge = LuminaJSBridge::sharedInstance();
    // A second page with its own web view. Both go through the same shared bridge, so a budget
    // kept for the bridge as a whole would show up here.
    auto otherPage = std::make_shared<RecordingPage>();
    auto otherWeb = std::make_shared<platform::web::WebView>(platform::ui::Rect{0, 0, 320, 50});
    otherWeb->setDelegate(otherPage);
    auto track = [&](platform::web::WebView& web) {
        (void)bridge.webViewShouldStartLoadWithRequest(
            web, platform::net::URLRequest(*platform::net::URL::fromString("mmbridge:trackevent?eventKey=pageKey")),
            WebViewNavigationType::Other, nullptr, "/ad");
    };
    auto refused = [&] {
        const auto lines = log_.lines();
        return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("LuminaJSBridge refused the event") != std::string::npos;
        });
    };
    const struct {
        const char* name;
        std::function<void()> meanwhile;
    } rows[] = {
        {"the clocks in step", [] {}},
        {"the wall clock set two minutes on", [] { platform::Clock::stepWallClock(120); }},
        {"the wall clock set two minutes back", [] { platform::Clock::stepWallClock(-120); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Longer than a minute, so what the row before spent no longer counts.
        platform::Clock::advance(61);  // a minute of its own for each page
        log_.clear();
        // Spends the whole budget and no more, so the next event of this page is the first that
        // can be refused.
        for (int i = 0; i < kMaxPageEventsPerMinute; ++i) track(*webView_);
        EXPECT_EQ(refused(), 0);
        track(*otherWeb);
        EXPECT_EQ(refused(), 0) << "another page's events spent this page's budget";
        // The wall clock moves while the minute is still running. Measured by it, a step of +120 s
        // would renew the budget at once, and one of -120 s would hold it long after the 60 s
        // below.
        row.meanwhile();
        track(*webView_);
        EXPECT_EQ(refused(), 1) << "a page's budget was renewed within its minute";
        platform::Clock::advance(60);
        track(*webView_);
        // Still the one refusal from before: the event after 60 s was accepted in each row.
        EXPECT_EQ(refused(), 1) << "a page's budget was held past its minute";
    }
}

TEST_F(LuminaJSBridgeTest, EveryAttemptToOpenOutsideCountsAgainstTheGateEvenWhenNothingOpensIt) {
    loadRecordingPage();
    auto& app = platform::ui::Application::sharedApplication();
    // Nothing on this machine opens anything: each attempt would still start
    // the desktop's opener, so a looping page must get one per interval.
    app.setCanOpenURLAnswer([](const std::string&) { return false; });
    auto& bridge = LuminaJSBridge::sharedInstance();
    const struct {
        const char* name;
        const char* url;
    } cases[] = {
        {"a telephone link", "tel:555"},
        {"a video site", "mmbridge:launchYoutube?url=http%3A%2F%2Fvideos.example%2Fv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives each case an open gate, as the case before has just used its interval.
        platform::Clock::advance(kOutsideOpenInterval);
        app.clearOpenedURLs();
        for (int i = 0; i < 5; ++i) {
            (void)bridge.webViewShouldStartLoadWithRequest(
                *webView_, platform::net::URLRequest(*platform::net::URL::fromString(c.url)),
                WebViewNavigationType::Other, nullptr, "/ad");
        }
        // At most one, not exactly one: the test leaves open whether an address that nothing can
        // open is tried at all, but five offers must not lead to more than one attempt.
        EXPECT_LE(app.openedURLs().size(), 1u);
    }
    // The application object is shared, so the answer set above is taken back for the tests that
    // follow.
    app.setCanOpenURLAnswer(nullptr);
}

// A page that launches applications in a loop makes one attempt per
// interval: each launch is counted at the gate when it is asked, whatever it
// ends in (the application, or the browser with the page's fallback).
TEST_F(LuminaJSBridgeTest, APageLaunchingApplicationsInALoopGetsOneAttemptPerInterval) {
    loadRecordingPage();
    auto& bridge = LuminaJSBridge::sharedInstance();
    // The column "once" is what a single attempt leaves behind. The first row has two entries for
    // one attempt, as the refused launch is followed by its fallback in the browser, and the gate
    // must not count that fallback as a second one.
    const struct {
        const char* name;
        const char* url;
        std::vector<std::string> once;
    } rows[] = {
        {"another application, then its fallback page",
         "mmbridge:launchApp?appURL=someapp%3A%2F%2Fopen&alternateID=http%3A%2F%2Falt.example%2F",
         {"launch(someapp://open)", "browser(http://alt.example/)"}},
        {"a web address, shown in the browser", "mmbridge:launchApp?appURL=http%3A%2F%2Fapp.example%2F&alternateID=alt",
         {"browser(http://app.example/)"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        platform::Clock::advance(kOutsideOpenInterval);
        page_->calls.clear();
        // Five offers with no time passing between them: the first is let through and the other
        // four must add nothing.
        for (int i = 0; i < 5; ++i) {
            (void)bridge.webViewShouldStartLoadWithRequest(
                *webView_, platform::net::URLRequest(*platform::net::URL::fromString(row.url)),
                WebViewNavigationType::Other, nullptr, "/ad");
        }
        std::vector<std::string> attempts;
        for (const auto& call : page_->calls) {
            // Other calls the bridge may make are left out, so the comparison is about launches
            // and the browser alone.
            if (call.rfind("launch(", 0) == 0 || call.rfind("browser(", 0) == 0) attempts.push_back(call);
        }
        EXPECT_EQ(attempts, row.once);
    }
}

TEST_F(LuminaJSBridgeTest, AnyTextThePageEscapesArrivesAsItWas) {
    // %E9 alone is not valid UTF-8 and is read as Latin-1, while %C3%A9 is read as UTF-8; both
    // give the same letter. %uD83D%uDE00 is a pair that joins into U+1F600, and half a pair
    // becomes U+FFFD. %u takes exactly four digits, so in a%uD83Db the b is a letter. The split
    // literal in that row keeps C++ from reading the b as part of the hex escape.
    const struct {
        const char* name;
        const char* query;
        std::string value;
    } cases[] = {
        {"the script's escape(): Latin-1 and a wide character", "k=caf%E9%20%u20AC", "caf\xC3\xA9 \xE2\x82\xAC"},
        {"encodeURIComponent's UTF-8", "k=caf%C3%A9%20%E2%82%AC", "caf\xC3\xA9 \xE2\x82\xAC"},
        {"a character outside the first plane", "k=%uD83D%uDE00", "\xF0\x9F\x98\x80"},
        {"a lone surrogate", "k=a%uD83Db", "a\xEF\xBF\xBD" "b"},
        {"upper-case u", "k=%U00E9", "\xC3\xA9"},
        {"a percent sign that escapes nothing", "k=50%25%20off%", "50% off%"},
        {"characters sent as they are", "k=caf\xC3\xA9%u20AC", "caf\xC3\xA9\xE2\x82\xAC"},
        {"ASCII", "k=plain%20text", "plain text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto args = LuminaJSBridge::argumentsFromBridgeString(std::string("mmbridge:sendData?") + c.query);
        ASSERT_TRUE(args);
        EXPECT_EQ(args->find("k"), std::optional<std::string>(c.value));
    }
    // A key escaped the same way.
    const auto args = LuminaJSBridge::argumentsFromBridgeString("mmbridge:sendData?cl%E9=%u00FC");
    ASSERT_TRUE(args);
    // Keys go through the same unescaping as values, so a lookup uses the plain UTF-8 name.
    EXPECT_EQ(args->find("cl\xC3\xA9"), std::optional<std::string>("\xC3\xBC"));
}

TEST_F(LuminaJSBridgeTest, ADismissedInterstitialStopsObservingAndSound) {
    loadRecordingPage();
    navigate("mmbridge:getaccel");
    auto& bridge = LuminaJSBridge::sharedInstance();
    ASSERT_NE(bridge.accelerationObserverOf(*webView_), nullptr);
    // The dismissal names the owner, not the web view. The page's observation ends because
    // bridgeDelegate_ is its owner, without the page sending a stop of its own.
    bridge.adDismissed(*bridgeDelegate_);
    EXPECT_EQ(bridge.accelerationObserverOf(*webView_), nullptr);
    EXPECT_FALSE(platform::ui::Accelerometer::sharedAccelerometer().isHeld());
    EXPECT_EQ(bridge.delegate(), nullptr) << "the bridge no longer serves the dismissed ad";
}

TEST_F(LuminaJSBridgeTest, APageWithoutAnOwnerObservesNothing) {
    // Nobody would end its observation: it is refused, not kept.
    loadRecordingPage();
    // Clears the page's weak link alone. bridgeDelegate_ still lives and still serves as the
    // bridge's delegate, so the refusal must go by the page's own owner.
    page_->owner.reset();
    navigate("mmbridge:getaccel");
    EXPECT_EQ(LuminaJSBridge::sharedInstance().accelerationObserverOf(*webView_), nullptr);
    EXPECT_FALSE(platform::ui::Accelerometer::sharedAccelerometer().isHeld());
}

TEST_F(LuminaJSBridgeTest, TheCoreScriptCanBeReplacedThroughUserDefaults) {
    // With nothing stored, the built-in script is the one in use.
    EXPECT_EQ(LuminaJSBridge::coreJS(), LuminaJSBridge::builtInCoreJS());
    LuminaJSBridge::setCoreJS("var Device = {};");
    EXPECT_EQ(LuminaJSBridge::coreJS(), "var Device = {};");
    // The scheme and the file name do not depend on the script that was put in place above.
    EXPECT_EQ(LuminaJSBridge::jsBridgeURLScheme(), "mmbridge");
    EXPECT_EQ(LuminaJSBridge::coreJSFileName(), "mmbridge.js");
}

}  // namespace
}  // namespace lumina::testing
