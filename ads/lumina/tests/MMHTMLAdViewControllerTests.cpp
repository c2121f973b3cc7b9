// The HTML ad format: its files, its page and its dismissal, and the
// User-Agent rewrite of the runtime's web views.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "ads/lumina/LuminaAdView.h"
#include "ads/lumina/LuminaMutableURLRequest.h"
#include "ads/lumina/LuminaJSBridge.h"
#include "ads/lumina/MMHTMLAdViewController.h"
#include "ads/lumina/tests/LuminaViewTestSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/testing/Pump.h"
#include "platform/net/URL.h"
#include "platform/net/URLRequest.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/web/WebView.h"
#include "tracking/LuminaEvent.h"

#ifdef TAVIO_LUMINA_TESTS_HAVE_SIM
#include "ads/lumina/LuminaAdServer.h"
#include "ads/lumina/LuminaCachedCloseButtonDatabase.h"
#include "ads/lumina/sim/LuminaAdHostService.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Screen.h"
#include "sim/Server.h"
#include "tracking/LuminaAnalyticsManager.h"
#include "tracking/MMBroadcaster.h"
#endif

namespace lumina {
namespace {

using platform::Value;

// The agent's text between "AppleWebKit" and the next blank is copied behind a new " Safari" at
// the end: "AppleWebKit/528.18 (KHTML) Mobile" yields "/528.18", hence " Safari/528.18". The table
// pins that rule and its refusals; the checks after it pin which header field the rule applies to.
TEST(LuminaUserAgentTest, WebKitAgentsWithoutSafariGainIt) {
    struct Case {
        const char* name;
        const char* value;
        // Null stands for an agent that must come back unchanged, so such a row need not repeat
        // its input.
        const char* rewritten;
    };
    // The refusals each break one condition. An agent that already names Safari keeps its 528.16
    // and gains no second entry. With WebKit as the last word no blank ends the version.
    // "/123456789012345678901" is 22 characters long, so its blank lies beyond the limit of 20. A
    // blank right after the name is accepted and gives an empty version, so the bare word "
    // Safari" is added.
    const Case cases[] = {
        {"the usual agent", "Mozilla/5.0 (Phone) AppleWebKit/528.18 (KHTML) Mobile",
         "Mozilla/5.0 (Phone) AppleWebKit/528.18 (KHTML) Mobile Safari/528.18"},
        {"WebKit named in any case", "X applewebkit/1.2 y", "X applewebkit/1.2 y Safari/1.2"},
        {"already Safari", "Mozilla/5.0 AppleWebKit/528.18 (KHTML) Safari/528.16", nullptr},
        {"no WebKit", "Mozilla/5.0 (Linux; U; en-us) Tavio/0.1 Mobile", nullptr},
        {"WebKit as the last word", "Mozilla/5.0 AppleWebKit/528.18", nullptr},
        {"no blank within 20 characters", "Mozilla AppleWebKit/123456789012345678901 x", nullptr},
        {"a blank right after", "A AppleWebKit b", "A AppleWebKit b Safari"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LuminaMutableURLRequest::rewrittenUserAgent(c.value), c.rewritten ? c.rewritten : c.value);
    }
    LuminaMutableURLRequest::setupUserAgentOverwrite();
    // The same value goes in under three field names, and just the exact spelling "User-Agent" is
    // rewritten. The comparison minds case: "user-agent" passes through as "Accept" does.
    EXPECT_EQ(LuminaMutableURLRequest::valueForHeaderField("Accept", "A AppleWebKit b"), "A AppleWebKit b");
    EXPECT_EQ(LuminaMutableURLRequest::valueForHeaderField("user-agent", "A AppleWebKit b"), "A AppleWebKit b");
    EXPECT_EQ(LuminaMutableURLRequest::valueForHeaderField("User-Agent", "A AppleWebKit b"), "A AppleWebKit b Safari");
}

// The JavaScript bridge is one shared instance that remembers its delegate, so it is reset on both
// sides of a test; a controller from one test would otherwise still be the bridge's delegate in
// the next.
class HTMLAdTest : public testing::LuminaViewTest {
protected:
    void SetUp() override {
        LuminaViewTest::SetUp();
        LuminaJSBridge::resetShared();
    }
    // Undoes the set-up in reverse: the bridge goes while the base fixture's surroundings still
    // stand.
    void TearDown() override {
        LuminaJSBridge::resetShared();
        LuminaViewTest::TearDown();
    }
    // A file that is not there reads as "<missing>" and not as an empty string, so a failed
    // comparison tells an absent file from an empty one.
    static std::string read(const std::string& path) {
        auto data = platform::FileManager::defaultManager().contentsAtPath(path);
        return data ? data->toString() : std::string("<missing>");
    }
    static bool exists(const std::string& path) { return platform::FileManager::defaultManager().fileExists(path); }
};

// Loads two dictionaries into one controller, the first with good and bad entries side by side,
// the second with a count that does not match. Then it lets the controller go and looks for its
// folder.
TEST_F(HTMLAdTest, ResourceFilesAreWrittenToThePrivateFolderUnderSafeNamesOnly) {
    // One check below searches the log for the message about a single file, so the level is
    // lowered before the controller does anything.
    setDefault("LuminaLogLevel", "DEBUG");
    auto controller = MMHTMLAdViewController::create();
    const std::string folder = controller->resourcesPath();
    EXPECT_EQ(folder, controller->instanceTmpPath());
    // Contents and names are paired by position. In this dictionary "a.png", "x.js" and "t.txt"
    // are good pairs; 42 is not image data, "../escape.js" and "sub/y.js" leave the folder or go
    // below it, and the last text file has an empty name. A bad entry must not stop the good ones
    // of its group.
    const platform::Dictionary resources = {
        {"htmlString", Value("<html><script src=\"mmbridge.js\"></script></html>")},
        {"localImages", Value::array({Value(platform::Data::fromString("PNG")), Value(42)})},
        {"localImageNames", Value::array({Value("a.png"), Value("b.png")})},
        {"jsFiles", Value::array({Value("var x = 'caf\xC3\xA9';"), Value("evil();"), Value("e2();")})},
        {"jsFileNames", Value::array({Value("x.js"), Value("../escape.js"), Value("sub/y.js")})},
        {"otherTextFiles", Value::array({Value("t"), Value("u")})},
        {"otherTextFileNames", Value::array({Value("t.txt"), Value("")})},
    };
    controller->loadResourcesFromDict(&resources);
    MMHTMLAdViewController::waitForResourceWrites();  // written on a worker, never on the main loop
    EXPECT_EQ(controller->htmlString(), std::optional<std::string>("<html><script src=\"mmbridge.js\"></script></html>"));
    // The dictionary has no such file: the controller adds the bridge's script itself, so that the
    // page's relative script tag finds it.
    EXPECT_EQ(read(platform::Paths::join(folder, "mmbridge.js")), LuminaJSBridge::coreJS());
    EXPECT_EQ(read(platform::Paths::join(folder, "a.png")), "PNG");
    EXPECT_FALSE(exists(platform::Paths::join(folder, "b.png"))) << "a number is no image";
    // The two bytes of the accented letter must reach the disk as they were given, with no change
    // of encoding.
    EXPECT_EQ(read(platform::Paths::join(folder, "x.js")), "var x = 'caf\xC3\xA9';");
    // "../escape.js" would resolve to the folder's parent, so that is where its absence is
    // checked.
    EXPECT_FALSE(exists(platform::Paths::join(platform::Paths::deletingLastComponent(folder), "escape.js")));
    // Not even the subfolder is made for "sub/y.js".
    EXPECT_FALSE(exists(platform::Paths::join(folder, "sub")));
    EXPECT_EQ(read(platform::Paths::join(folder, "t.txt")), "t");
    EXPECT_TRUE(log_.contains("writing js file " + platform::Paths::join(folder, "../escape.js") + " - FAILED"));

    // Three images with two names: nothing of any group is written.
    const platform::Dictionary mismatched = {
        {"htmlString", Value("<html></html>")},
        {"images", Value::array({Value(platform::Data::fromString("1")), Value(platform::Data::fromString("2")),
                                 Value(platform::Data::fromString("3"))})},
        {"imageNames", Value::array({Value("1.png"), Value("2.png")})},
        {"jsFiles", Value::array({Value("x")})},
        {"jsFileNames", Value::array({Value("x.js")})},
    };
    // The same controller and folder are used again, so what the first load wrote is still in
    // place when this one starts.
    controller->loadResourcesFromDict(&mismatched);
    MMHTMLAdViewController::waitForResourceWrites();
    EXPECT_FALSE(exists(platform::Paths::join(folder, "1.png")));
    // The script group has one file and one name and would be fine alone, but the images' mismatch
    // stops it too. The first load did write an "x.js", so its absence also shows that a new load
    // clears out the earlier files.
    EXPECT_FALSE(exists(platform::Paths::join(folder, "x.js")));
    // The bridge's script belongs to no group of the dictionary, and a mismatch does not keep it
    // away.
    EXPECT_TRUE(exists(platform::Paths::join(folder, "mmbridge.js")));
    // The dictionary says "images" and "imageNames" while the message speaks of "localImages":
    // both spellings of the keys lead to the same group.
    EXPECT_TRUE(log_.contains("localImages and localImageNames have different count!"));

    // This is the last reference, and the folder is checked with no wait in between: once the
    // writes are done, the removal is finished when the destructor returns.
    controller.reset();
    EXPECT_FALSE(exists(folder)) << "the private folder goes with the controller";
}

// Follows a page given as a string from its written files through the web view to the bridge and
// back to the controller.
TEST_F(HTMLAdTest, AnHTMLStringPageFindsItsWrittenFilesAndTalksToTheBridge) {
    platform::Clock::useRealTime();  // the page's files load on the loader's thread
    auto adView = std::make_shared<LuminaAdView>(platform::ui::Rect{0, 0, 320, 50});
    window_->addSubview(adView);
    auto ad = std::make_shared<MMCachedAd>();
    ad->adID = "html-str";
    ad->adType = 3;
    ad->adSlotType = 3;
    ad->width = 320;
    ad->height = 50;
    // Scripts run in document order, so "own.js" can use Device because "mmbridge.js" comes before
    // it. Its callback sets the title to 'ready' plus its argument; a title of exactly "ready"
    // therefore shows both that the bridge answered and that the argument adds no text. An
    // undefined one would give "readyundefined".
    ad->htmlResources = platform::Dictionary{
        {"htmlString", Value("<html><head><script src=\"mmbridge.js\"></script><script src=\"own.js\"></script>"
                             "</head><body>ad</body></html>")},
        {"jsFiles", Value::array({Value("Device.AdRequest.init(function (r) { document.title = 'ready' + r; });")})},
        {"jsFileNames", Value::array({Value("own.js")})},
    };
    auto controller = MMHTMLAdViewController::create();
    // The ad is set before the view takes the controller, because the web view is expected to
    // exist as soon as the view has it.
    controller->setAd(ad);
    adView->setAdVC(controller);
    ASSERT_TRUE(controller->webView());
    // Asked through the base class, the controller must hand out the very same web view.
    EXPECT_EQ(static_cast<LuminaAdViewController&>(*controller).getWebView(), controller->webView().get());
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return controller->webView()->title() == "ready"; }, 30));
    EXPECT_EQ(controller->webView()->alpha(), 1) << "a banner shows at once once loaded";
    // Both sides are compared as the delegate interface. A base's address may differ from that of
    // the whole object, so the cast matters if other types are compared here.
    EXPECT_EQ(LuminaJSBridge::sharedInstance().delegate().get(), static_cast<MM_JSBridgeDelegate*>(controller.get()));
    EXPECT_EQ(controller->webView()->stringByEvaluatingJavaScriptFromString("Device.available"), "true");

    // A banner's dismissal from its page leaves it as it is.
    controller->webView()->stringByEvaluatingJavaScriptFromString("Device.dismissAd();");
    // The script call reaches the controller as a page load that it recognises as the bridge's, on
    // a later turn of the loop, hence the pumping before the state is checked.
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return controller->lastURLLoadWasMMBridge(); }, 30));
    EXPECT_TRUE(controller->loaded());
    // The exit stays at "loaded"; an interstitial closed by its page records "dismissed" instead,
    // as the package test further down checks. The event keeps its numbers as doubles, hence the
    // conversion.
    EXPECT_EQ(controller->event()->numbers().at(tracking::MMAdExitKey), double(kAdExitLoaded));
    adView->setAdVC(nullptr);
}

// A page the web view unloads for using too much of the main thread: before
// it finished, the ad ends once as one with nothing to display; after it
// rendered, it is made transparent with no second outcome. Either way the
// controller's next page loads and renders.
TEST_F(HTMLAdTest, AnUnloadedPageEndsTheAdOnceAndTheNextPageRenders) {
    // Counts the two ways an ad can end, so that a second report shows up as a 2 and is not lost
    // in a flag.
    struct Outcomes : LuminaAdViewDelegate {
        int rendered = 0, nothing = 0;
        // The comma counts first and then returns true.
        bool adViewDidFinishRendering(LuminaAdView&) override { return ++rendered, true; }
        bool adViewNo3rdPartyAdForDisplay(LuminaAdView&) override { return ++nothing, true; }
    };
    struct Case {
        const char* name;
        const char* page;
        int rendered, nothing;
    };
    // The first page spins in its head, so it never finishes and counts as 0 rendered, 1 nothing.
    // The second starts spinning from a timer of 500 milliseconds, which leaves it time to render
    // before it is unloaded: 1 rendered, 0 nothing.
    const Case cases[] = {
        {"while loading",
         "<html><head><script>for (;;) {}</script><script>for (;;) {}</script><script>for (;;) {}</script>"
         "</head><body>spin</body></html>",
         0, 1},
        {"after finishing",
         "<html><head><script>setInterval(function () { for (;;) {} }, 500);</script></head><body>spin</body></html>",
         1, 0},
    };
    // The clock is moved by the pumps, which is why those in this test pass a step of 0.1.
    platform::Clock::useManualTime();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcomes = std::make_shared<Outcomes>();
        auto adView = std::make_shared<LuminaAdView>(platform::ui::Rect{0, 0, 320, 50});
        // Set before the controller is attached, so that no outcome can come before there is
        // someone to count it.
        adView->setDelegate(outcomes);
        window_->addSubview(adView);
        auto ad = std::make_shared<MMCachedAd>();
        ad->adID = "spin";
        ad->adType = 3;
        ad->adSlotType = 3;
        ad->width = 320;
        ad->height = 50;
        ad->htmlResources = platform::Dictionary{{"htmlString", Value(c.page)}};
        auto controller = MMHTMLAdViewController::create();
        controller->setAd(ad);
        adView->setAdVC(controller);
        ASSERT_TRUE(controller->webView());
        // Time runs on until the page is gone.
        ASSERT_TRUE(platform::testing::PumpUntil(
            [&] {
                // Two conditions: the expected number of outcomes has come, whichever kind they
                // are, and the page is gone. A living page answers "1 + 1" with "2"; an unloaded
                // one does not. The kinds are told apart by the exact checks below.
                return outcomes->nothing + outcomes->rendered >= c.rendered + c.nothing &&
                       controller->webView()->stringByEvaluatingJavaScriptFromString("1 + 1") != "2";
            },
            10, 0.1));
        // The condition never holds, so this pumps for its full span and gives an unwanted second
        // outcome the time to arrive.
        platform::testing::PumpUntil([] { return false; }, 0.3, 0.1);
        EXPECT_EQ(outcomes->rendered, c.rendered);
        EXPECT_EQ(outcomes->nothing, c.nothing);
        // Holds for both rows: the page that rendered was visible and must have been hidden again.
        EXPECT_EQ(controller->webView()->alpha(), 0) << "nothing blank is shown";

        // The next page of the same controller renders, once.
        const platform::Dictionary next = {{"htmlString", Value("<html><body>next</body></html>")}};
        // Replaces only the resources; the refresh after it is what makes the web view load them.
        controller->loadResourcesFromDict(&next);
        controller->refresh();
        // Counted on top of the row's own outcomes: 0 + 1 in the first row, 1 + 1 in the second.
        ASSERT_TRUE(platform::testing::PumpUntil([&] { return outcomes->rendered == c.rendered + 1; }, 30, 0.1));
        // Again a full span, now to catch the new page being reported twice.
        platform::testing::PumpUntil([] { return false; }, 0.3, 0.1);
        EXPECT_EQ(outcomes->rendered, c.rendered + 1);
        EXPECT_EQ(outcomes->nothing, c.nothing);
        EXPECT_EQ(controller->webView()->alpha(), 1);
        // The window is shared by the rows, so each takes its view away before the next adds its
        // own.
        adView->setAdVC(nullptr);
        adView->removeFromSuperview();
    }
}

#ifdef TAVIO_LUMINA_TESTS_HAVE_SIM

// An HTML interstitial from a package the simulated ad host serves, through
// the ad server's download and qualification, shown on its full-screen page
// and closed by its own page's script.
class HTMLAdFromPackageTest : public HTMLAdTest {
protected:
    // The order matters: state left by earlier cases is cleared, the simulated server is started,
    // the addresses are published, and only then is the ad server made and started. The set-up
    // ends when the ad is in the database, so a test can ask for it at once.
    void SetUp() override {
        HTMLAdTest::SetUp();
        // The same size as the ad configured below, 320 by 480.
        platform::ui::Screen::mainScreen().setBounds({0, 0, 320, 480});
        LuminaAdServer::resetShared();
        tracking::MMBroadcaster::resetShared();
        // Takes away ads stored by an earlier case, so that the ad found at the end was really
        // downloaded in this one.
        platform::FileManager::defaultManager().removeItem(platform::Paths::join(platform::Paths::library(), "Lumina"));
        // The date of the last load and the count of attempts are kept in the user defaults and
        // would outlive the folder removed above.
        for (const char* key : {kLastCacheLoadDateKey, kAttemptsSinceLastCacheLoadKey}) {
            platform::UserDefaults::standard().removeObjectForKey(key);
        }
        ASSERT_TRUE(server_.installService("lumina"));
        ASSERT_TRUE(server_.installService("tracking"));
        ASSERT_TRUE(server_.start());
        // The server's address can be asked for once it runs, and it has to be in the environment
        // before the ad server is created.
        setEnv("TavioLuminaAdServerURL", server_.url(""));
        setEnv("TavioLuminaLibServerURL", server_.url(""));
        setEnv("TavioLuminaTrackingServerURL", server_.url(""));
        // The page starts with the title "waiting" and turns to "shown" when the bridge answers,
        // which is what the tests wait for. It refers to "mmbridge.js", which the package does not
        // hold, and its $$_SLOTNAME_$$ is replaced by the slot's name when the page is filled.
        sim::LuminaPackage package;
        package.entries = {
            {"html-1/", "", sim::LuminaZipEntry::Kind::Folder, std::nullopt},
            {"html-1/index.html",
             "<html><head><title>waiting</title><script src=\"mmbridge.js\"></script><script>"
             "Device.AdRequest.init(function (r) { document.title = 'shown'; });"
             "</script></head><body><p>Caf\xC3\xA9 $$_SLOTNAME_$$</p>"
             "<a href=\"javascript:Device.dismissAd()\">close</a></body></html>",
             sim::LuminaZipEntry::Kind::File, std::nullopt},
        };
        auto host = sim::LuminaAdHost::Of(server_);
        host->setAdPackage("html-1", package);
        sim::LuminaConfiguration configuration;
        // The identifier must be the one the package was registered under, and version 1 is what
        // the wait below asks the database for.
        configuration.ads = {{"html-1", 1,
                              Value::dict({{"adID", Value("html-1")},
                                           {"adVersion", Value(1)},
                                           {"adType", Value(3)},
                                           {"adSlotType", Value(5)},
                                           {"width", Value(320)},
                                           {"height", Value(480)},
                                           {"mainFile", Value("index.html")},
                                           {"maxImpressions", Value(50)}}),
                              ""}};
        host->setConfiguration(configuration);
        tracking::LuminaAnalyticsManager::sharedInstance().initializeWithAppID("app-1", "1.0", false);
        // Without this the first load could be held back by the interval between attempts.
        LuminaAdServer::setCacheLoadAttemptIntervalToZero();
        auto server = LuminaAdServer::create();
        ASSERT_TRUE(server);
        server->start();
        // Download and storing go on in the background; a view prepared before they are done would
        // find no ad to pick.
        ASSERT_TRUE(platform::testing::PumpUntil([&] { return db().haveAdWithIDAndVersion("html-1", 1); }, 60, 1));
        adView_ = std::make_shared<LuminaAdView>(platform::ui::Rect{0, 0, 0, 0});
    }
    // Users go before what they use: the view's controller, the ad server and its queued jobs
    // first, then the tracker they log through, and the simulated server after them.
    void TearDown() override {
        // The view is made last in the set-up, and a failed assertion there returns early while
        // this still runs, so it may be null.
        if (adView_) adView_->setAdVC(nullptr);
        adView_.reset();
        LuminaAdServer::resetShared();
        lumina::LuminaStoreThread::drain();  // its jobs log through the tracker
        tracking::LuminaAnalyticsManager::resetShared();
        tracking::MMBroadcaster::resetShared();
        platform::RunLoop::main().reset();
        server_.stop();
        // The caches' folders went with this case: the next one opens its own store.
        LuminaCachedCloseButtonDatabase::resetShared();
        HTMLAdTest::TearDown();
    }

    sim::Server server_;
    std::shared_ptr<LuminaAdView> adView_;
};

// A filled copy of the package's main page ("index.html") in `folder`: one
// of the ad's own, named for its opening.
bool IsFilledCopyIn(const std::string& folder, const std::string& path) {
    // A match lies directly in the folder, not in a subfolder, and is named like
    // "index.temp.7.html". The middle part is not checked, as it differs from copy to copy.
    const std::string name = platform::Paths::lastComponent(path);
    return platform::Paths::deletingLastComponent(path) == folder && name.starts_with("index.temp.") &&
           name.ends_with(".html");
}

// Follows an interstitial through its whole life: picked, displayed, filled, faded in, closed by a
// link in its page and reported as viewed.
TEST_F(HTMLAdFromPackageTest, IsShownFromItsFilledMainFileAndClosedByItsPage) {
    ASSERT_TRUE(adView_->prepareWithSlotType(LuminaInterstitial320x480, "full screen", {}, {}, std::nullopt, true));
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return !adView_->loadPending(); }));  // picked on the store thread
    auto controller = std::dynamic_pointer_cast<MMHTMLAdViewController>(adView_->adVC());
    ASSERT_TRUE(controller) << "HTML is the ad server's class for ad type 3";
    adView_->displayInterstitial();
    ASSERT_TRUE(LuminaAdView::interstitialPageView());
    ASSERT_TRUE(controller->webView());
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return controller->webView()->title() == "shown"; }, 30, 0.05));
    const std::string folder = *controller->ad()->path();
    // Written beside the package's own files, since the page asks for it by a relative name.
    EXPECT_EQ(read(platform::Paths::join(folder, "mmbridge.js")), LuminaJSBridge::coreJS());
    // The web view's request tells which file is really shown; the copy's name cannot be known
    // beforehand.
    const std::string shown = controller->webView()->request().url().path();
    EXPECT_TRUE(IsFilledCopyIn(folder, shown)) << shown;
    const std::string page = read(shown);
    // One comparison for two things: the slot's name given to prepareWithSlotType stands in place
    // of the marker, and the accented letter has survived reading, filling and writing.
    EXPECT_NE(page.find("<p>Caf\xC3\xA9 full screen</p>"), std::string::npos) << page;
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return controller->webView()->alpha() == 1; }, 30, 0.05))
        << "an interstitial fades in";

    // The text must equal the link's href in the package's page.
    ASSERT_TRUE(controller->webView()->clickLink("javascript:Device.dismissAd()"));
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return !LuminaAdView::interstitialPageView(); }, 30, 0.05));
    // The page view's going and the notice are awaited one by one, as the notice need not be there
    // yet when the page view is gone.
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return notices_->count(AdVCAdViewedNotification) > 0; }, 30, 0.05));
    const auto* viewed = notices_->last(AdVCAdViewedNotification);
    ASSERT_TRUE(viewed && viewed->event);
    EXPECT_EQ(viewed->event->numbers().at(tracking::MMAdExitKey), double(kAdExitDismissed));
}

// The page is read and written on workers and loaded back on the main loop:
// a controller let go meanwhile loads nothing, and of loads asked for one
// after another only the latest is begun.
TEST_F(HTMLAdFromPackageTest, APagePreparedMeanwhileIsLoadedOnlyForTheLatestLoadOfALivingController) {
    ASSERT_TRUE(adView_->prepareWithSlotType(LuminaInterstitial320x480, "full screen", {}, {}, std::nullopt, true));
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return !adView_->loadPending(); }));  // picked on the store thread
    auto controller = std::dynamic_pointer_cast<MMHTMLAdViewController>(adView_->adVC());
    ASSERT_TRUE(controller);
    (void)controller->view();  // begins the page's load
    // An own reference keeps the web view alive after its controller, so that its request can
    // still be looked at.
    const auto webView = controller->webView();
    ASSERT_TRUE(webView);
    std::weak_ptr<MMHTMLAdViewController> watch = controller;
    adView_->setAdVC(nullptr);
    controller.reset();
    // Also shows that the load under way holds no strong reference; otherwise the controller would
    // live on until the workers were done.
    ASSERT_TRUE(watch.expired());
    // Pumps for its full span, time enough for a late result to come back and be loaded by
    // mistake.
    platform::testing::PumpUntil([] { return false; }, 0.3);
    // An empty address means that no page was ever begun in this web view.
    EXPECT_EQ(webView->request().url().absoluteString(), "");

    ASSERT_TRUE(adView_->prepareWithSlotType(LuminaInterstitial320x480, "again", {}, {}, std::nullopt, true));
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return !adView_->loadPending(); }));  // picked on the store thread
    controller = std::dynamic_pointer_cast<MMHTMLAdViewController>(adView_->adVC());
    ASSERT_TRUE(controller);
    (void)controller->view();
    // With the load begun by view() this makes three, asked for with no turn of the loop in
    // between.
    controller->refresh();
    controller->refresh();
    const std::string folder = *controller->ad()->path();
    ASSERT_TRUE(platform::testing::PumpUntil(
        [&] { return IsFilledCopyIn(folder, controller->webView()->request().url().path()); }, 30, 0.05));
    const std::string page = controller->webView()->request().url().path();
    EXPECT_NE(read(page).find("<p>Caf\xC3\xA9 again</p>"), std::string::npos) << read(page);
}

// Two views of one ad fill its main page each with their own values (the
// slot's name among them): each web view shows a copy of its own, never the
// other's, and a copy goes with the controller that showed it.
TEST_F(HTMLAdFromPackageTest, TwoViewsOfOneAdEachShowTheirOwnFilledCopy) {
    // This view is not the fixture's, so the test itself has to detach its controller further
    // down.
    auto other = std::make_shared<LuminaAdView>(platform::ui::Rect{0, 0, 0, 0});
    ASSERT_TRUE(adView_->prepareWithSlotType(LuminaInterstitial320x480, "slot A", {}, {}, std::nullopt, true));
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return !adView_->loadPending(); }));
    ASSERT_TRUE(other->prepareWithSlotType(LuminaInterstitial320x480, "slot B", {}, {}, std::nullopt, true));
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return !other->loadPending(); }));
    auto a = std::dynamic_pointer_cast<MMHTMLAdViewController>(adView_->adVC());
    auto b = std::dynamic_pointer_cast<MMHTMLAdViewController>(other->adVC());
    ASSERT_TRUE(a && b);
    const std::string folder = *a->ad()->path();
    // The precondition of the test: with one folder for both, just the copies' names keep the two
    // pages apart.
    ASSERT_EQ(folder, *b->ad()->path()) << "one ad, one folder";
    (void)a->view();  // each begins its page's load, in one turn
    (void)b->view();
    auto shown = [&](MMHTMLAdViewController& c) { return c.webView()->request().url().path(); };
    ASSERT_TRUE(platform::testing::PumpUntil(
        [&] { return IsFilledCopyIn(folder, shown(*a)) && IsFilledCopyIn(folder, shown(*b)); }, 30, 0.05));
    EXPECT_NE(shown(*a), shown(*b));
    EXPECT_NE(read(shown(*a)).find("<p>Caf\xC3\xA9 slot A</p>"), std::string::npos) << read(shown(*a));
    EXPECT_NE(read(shown(*b)).find("<p>Caf\xC3\xA9 slot B</p>"), std::string::npos) << read(shown(*b));

    // Kept as a string, because the web view that could tell the path goes with the controller.
    const std::string bCopy = shown(*b);
    // The view and the local variable each hold the controller; both must let go before it is
    // destroyed.
    other->setAdVC(nullptr);
    b.reset();
    auto& files = platform::FileManager::defaultManager();
    // The copy is removed some time after the controller has gone, so its absence is awaited and
    // not checked at once.
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return !files.fileExists(bCopy); }, 30, 0.05));
    EXPECT_TRUE(files.fileExists(shown(*a))) << "the other view's copy stays while it is shown";
}

// The ad's own page filled again (a refresh) is a new copy; the one before
// stays in the web view's history and is its web view's as long as that
// lives: the page going back finds it, filled as it was. The controller
// going takes its web view and every copy with it.
TEST_F(HTMLAdFromPackageTest, AnAdsOwnPageCopiesLiveAsLongAsItsWebView) {
    ASSERT_TRUE(adView_->prepareWithSlotType(LuminaInterstitial320x480, "slot A", {}, {}, std::nullopt, true));
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return !adView_->loadPending(); }));
    auto controller = std::dynamic_pointer_cast<MMHTMLAdViewController>(adView_->adVC());
    ASSERT_TRUE(controller);
    (void)controller->view();
    const std::string folder = *controller->ad()->path();
    auto shown = [&] { return controller->webView()->request().url().path(); };
    // The request names the copy as soon as the load begins; the title shows that the page has
    // also run, so there is a finished page to go back to.
    ASSERT_TRUE(platform::testing::PumpUntil(
        [&] { return IsFilledCopyIn(folder, shown()) && controller->webView()->title() == "shown"; }, 30, 0.05));
    const std::string first = shown();
    controller->refresh();
    // The title is no help here, as the first page has already set it to "shown"; a new path and
    // the end of loading tell the second page instead.
    ASSERT_TRUE(platform::testing::PumpUntil(
        [&] { return IsFilledCopyIn(folder, shown()) && shown() != first && !controller->webView()->isLoading(); },
        30, 0.05));
    const std::string second = shown();
    EXPECT_TRUE(exists(first)) << "the page before, in the web view's history";
    ASSERT_TRUE(controller->webView()->canGoBack());
    controller->webView()->goBack();
    // The path must be exactly the first copy's: going back loads the old file again and does not
    // fill a new one.
    ASSERT_TRUE(platform::testing::PumpUntil(
        [&] { return shown() == first && controller->webView()->title() == "shown"; }, 30, 0.05))
        << shown() << " " << controller->webView()->title();
    EXPECT_NE(read(first).find("<p>Caf\xC3\xA9 slot A</p>"), std::string::npos) << read(first);
    EXPECT_TRUE(exists(second)) << "and the page after, to go forward to";

    // Weak, so that the test does not keep alive the web view whose end it checks.
    std::weak_ptr<platform::web::WebView> webView = controller->webView();
    adView_->setAdVC(nullptr);
    controller.reset();
    ASSERT_TRUE(webView.expired()) << "the controller's web view goes with it";
    EXPECT_TRUE(platform::testing::PumpUntil([&] { return !exists(first) && !exists(second); }, 30, 0.05));
}

TEST_F(HTMLAdFromPackageTest, SharedSwipesAreRecognisedTogetherWithTheApplicationsOwnGestures) {
    // Set before the view is prepared, since the swipes are there as soon as the controller has
    // been picked.
    setDefault("LuminaShareGesturesWithApp", Value(true));
    ASSERT_TRUE(adView_->prepareWithSlotType(LuminaInterstitial320x480, "full screen", {}, {}, std::nullopt, true));
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return !adView_->loadPending(); }));  // picked on the store thread
    ASSERT_TRUE(std::dynamic_pointer_cast<MMHTMLAdViewController>(adView_->adVC()));
    // The recognisers are reached through static members that give the latest ones made, so they
    // belong to this controller only while no other is made after it.
    const auto left = MMHTMLAdViewController::lastLeftSwipeRecognizer();
    const auto right = MMHTMLAdViewController::lastRightSwipeRecognizer();
    ASSERT_TRUE(left && right);
    platform::ui::GestureRecognizer appsOwn;
    for (const auto& swipe : {left, right}) {
        // The recogniser refers to its delegate weakly; a failed lock would mean that nobody
        // answers for the swipe.
        const auto delegate = swipe->delegate().lock();
        ASSERT_TRUE(delegate) << "the swipes have the controller's answers";
        // The answer is optional: a definite yes is wanted, which is not the same as giving no
        // answer.
        EXPECT_EQ(delegate->shouldRecognizeSimultaneously(*swipe, appsOwn), std::optional<bool>(true));
    }
}

#endif

// Carries the rule of the first test to its two places of use, a web view's agent and a request's
// header field.
TEST(LuminaUserAgentTest, EveryWebViewOfTheRuntimeSendsTheRewrittenAgent) {
    LuminaMutableURLRequest::setupUserAgentOverwrite();
    platform::web::WebView webView(platform::ui::Rect{0, 0, 10, 10});
    webView.setUserAgent("Mozilla/5.0 (Phone) AppleWebKit/528.18 (KHTML) Mobile");
    LuminaMutableURLRequest::applyToWebView(webView);
    EXPECT_EQ(webView.userAgent(), "Mozilla/5.0 (Phone) AppleWebKit/528.18 (KHTML) Mobile Safari/528.18");
    LuminaMutableURLRequest::applyToWebView(webView);  // twice: unchanged, it names Safari now
    EXPECT_EQ(webView.userAgent(), "Mozilla/5.0 (Phone) AppleWebKit/528.18 (KHTML) Mobile Safari/528.18");
    platform::net::URLRequest request(*platform::net::URL::fromString("http://127.0.0.1/pixel"));
    // The version "/2" is taken over, so " Safari/2" is added; the same value set as "Accept"
    // stays as it is. The request is never sent.
    LuminaMutableURLRequest::setValue(request, "X AppleWebKit/2 y", "User-Agent");
    LuminaMutableURLRequest::setValue(request, "X AppleWebKit/2 y", "Accept");
    EXPECT_EQ(request.valueForHTTPHeaderField("User-Agent"), std::optional<std::string>("X AppleWebKit/2 y Safari/2"));
    EXPECT_EQ(request.valueForHTTPHeaderField("Accept"), std::optional<std::string>("X AppleWebKit/2 y"));
}


// One slot of memory handed out again and again, as the allocator may hand a
// freed controller's place to the next one: a controller made with it lies
// at the address of the one let go before it. Made again only once the one
// before has wholly gone (no weak reference left); otherwise from the heap.
struct SameSlot {
    // Aligned for any ordinary type. The 65536 bytes have to hold the controller together with the
    // shared pointer's control block, as allocate_shared puts both into one allocation.
    alignas(std::max_align_t) static inline std::byte bytes[1 << 16];
    static inline bool inUse = false;
};
// Holds no state of its own; what it knows is in SameSlot. An allocation that finds the slot taken
// or too small falls back to the heap without a word, so a test that needs the same address must
// check for it.
template <class T>
struct SameSlotAllocator {
    using value_type = T;
    SameSlotAllocator() = default;
    // allocate_shared rebinds the allocator to its own internal type and needs this conversion to
    // do so.
    template <class U>
    SameSlotAllocator(const SameSlotAllocator<U>&) {}
    T* allocate(std::size_t n) {
        if (SameSlot::inUse || n * sizeof(T) > sizeof(SameSlot::bytes)) {
            return static_cast<T*>(::operator new(n * sizeof(T)));
        }
        SameSlot::inUse = true;
        return reinterpret_cast<T*>(SameSlot::bytes);
    }
    // The address tells where the memory came from. For a shared pointer this runs when the last
    // weak reference is gone, not when the object is destroyed.
    void deallocate(T* p, std::size_t) {
        if (reinterpret_cast<std::byte*>(p) == SameSlot::bytes) {
            SameSlot::inUse = false;
        } else {
            ::operator delete(p);
        }
    }
    // Equal allocators may free each other's memory, which holds here because the slot is shared
    // and the heap is common to them.
    template <class U>
    bool operator==(const SameSlotAllocator<U>&) const { return true; }
};

// A controller let go while its files still wait for the writer: they land
// neither in a later controller's folder (one made at its address) nor in a
// folder of its own that outlives it.
TEST_F(HTMLAdTest, FilesOfAControllerLetGoBeforeTheyAreWrittenLandInNoOtherFolderAndLeaveNone) {
    const struct {
        const char* name;
        bool another;  // a controller made at its address after it
    } rows[] = {
        {"a later controller at its address", true},
        {"nothing after it", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The writer held at its next write until opened (at the latest
        // when the row ends, however it ends).
        struct Gate {
            // The hook runs on the writer's thread and waits there, while the test lets the
            // controller go and makes another.
            std::mutex mutex;
            std::condition_variable opened;
            bool isOpen = false;
            Gate() {
                MMHTMLAdViewController::resourceWriterGateForTesting().set([this] {
                    std::unique_lock lock(mutex);
                    // The flag is tested under the lock, so neither a stray wake-up nor a gate
                    // opened before the writer arrives can upset the wait.
                    opened.wait(lock, [this] { return isOpen; });
                });
            }
            // The hook refers to this gate, so it is taken away only after the waiting writes have
            // passed through it. Opening twice does no harm, as happens when the destructor
            // follows the call in the test.
            void open() {
                {
                    std::lock_guard lock(mutex);
                    isOpen = true;
                }
                opened.notify_all();
                MMHTMLAdViewController::waitForResourceWrites();
                MMHTMLAdViewController::resourceWriterGateForTesting().set({});
            }
            // A failed assertion leaves the row early; without this the writer would wait for ever
            // on a gate that is gone.
            ~Gate() { open(); }
        } gate;
        // "common.js" is a name the later controller does not use itself, so finding it in that
        // one's folder could only be the first one's doing.
        const platform::Dictionary first = {
            {"htmlString", Value("<html></html>")},
            {"jsFiles", Value::array({Value("first();"), Value("common('first');")})},
            {"jsFileNames", Value::array({Value("first.js"), Value("common.js")})},
        };
        auto controller = std::allocate_shared<MMHTMLAdViewController>(SameSlotAllocator<MMHTMLAdViewController>());
        // Kept for comparison alone; the object behind it is gone when it is used.
        const void* address = controller.get();
        const std::string folder = controller->resourcesPath();
        controller->loadResourcesFromDict(&first);
        controller.reset();  // its files wait for the writer

        std::shared_ptr<MMHTMLAdViewController> later;
        if (row.another) {
            later = std::allocate_shared<MMHTMLAdViewController>(SameSlotAllocator<MMHTMLAdViewController>());
            // Holds only if the slot was free again, so it also shows that the waiting writes keep
            // neither a strong nor a weak reference to the first controller.
            ASSERT_EQ(static_cast<const void*>(later.get()), address) << "the later one lies where the first lay";
            const platform::Dictionary second = {
                {"htmlString", Value("<html></html>")},
                {"jsFiles", Value::array({Value("second();")})},
                {"jsFileNames", Value::array({Value("second.js")})},
            };
            later->loadResourcesFromDict(&second);
        }
        // Returns after the held writes have run, so the files are checked in their final state.
        gate.open();
        if (later) {
            const std::string own = later->resourcesPath();
            EXPECT_EQ(read(platform::Paths::join(own, "second.js")), "second();");
            EXPECT_FALSE(exists(platform::Paths::join(own, "first.js"))) << "the first controller's file";
            EXPECT_FALSE(exists(platform::Paths::join(own, "common.js"))) << "the first controller's file";
            // The later controller's folder goes too before the last check; the wait lets the
            // writer finish whatever is still queued.
            later.reset();
            MMHTMLAdViewController::waitForResourceWrites();
        }
        // Checked in both rows: a late write must not bring back the folder of a controller that
        // has gone.
        EXPECT_FALSE(exists(folder)) << "a folder outlived its controller";
    }
}

}  // namespace
}  // namespace lumina
