// The ad record, the ad web view (frames, expand and collapse, the page told
// its orientation, media settings by system version) and the toolbar.

#include "ads/broker/AdBrokerAd.h"
#include "ads/broker/AdBrokerToolBar.h"
#include "ads/broker/AdBrokerWebView.h"
#include "ads/broker/tests/BrokerTestSupport.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"

namespace brokertest {
namespace {

using broker::AdBrokerAd;
using broker::AdBrokerWebView;
using platform::ui::Rect;

// Checks an ad record's kind and campaign answers, then the ad web view and its toolbar, by
// calling them directly and reading back state, recorded notices and script results. The fixture
// hands each ad web view two recorders: one stands for the application and supplies frame, colour
// and bar style, the other hears the request to close. Tests that need a page load it first and
// pump until its script has run, because orientation is read back through that script. Screen and
// device settings belong to shared platform objects, so a test sets them before the call that
// reads them.
TEST(AdBrokerAd, KindsAndCampaigns) {
    struct Case {
        const char* name;
        AdBrokerAd::Fields fields;
        bool standard;
        bool campaign;
    };
    // Starts from default fields and applies one change, so a case shows just the field that
    // decides its answers.
    auto with = [](auto change) {
        AdBrokerAd::Fields f;
        change(f);
        return f;
    };
    // The kind and the campaign answer are independent: a campaign is still a standard web view
    // ad. The source is compared with its case, so "campaign" counts and "Campaign" does not.
    for (const Case& c : {
             Case{"plain html", with([](auto& f) { f.html = "<b>ad</b>"; }), true, false},
             Case{"custom", with([](auto& f) { f.customAd = true; }), false, false},
             Case{"network call", with([](auto& f) { f.adNetworkSDKCall = true; }), false, false},
             Case{"script", with([](auto& f) { f.javascript = true; }), false, false},
             Case{"image view", with([](auto& f) { f.imageViewAd = true; }), true, false},
             Case{"campaign", with([](auto& f) { f.source = "campaign"; }), true, true},
             Case{"other source", with([](auto& f) { f.source = "Campaign"; }), true, false},
         }) {
        SCOPED_TRACE(c.name);
        AdBrokerAd ad(c.fields);
        EXPECT_EQ(ad.isStandardWebViewAd(), c.standard);
        EXPECT_EQ(ad.isAdBrokerCampaign(), c.campaign);
    }
    AdBrokerAd::Fields fields;
    fields.clickURL = "http://a";
    fields.pixels = {"p1", "p2"};
    AdBrokerAd ad(fields);
    ad.setClickURL("http://b");
    EXPECT_EQ(ad.getClickURL(), "http://b");
    EXPECT_EQ(ad.getPixels(), (std::vector<std::string>{"p1", "p2"}));
}

// Both recorders are held here because the tests read them after the view has used them. A test
// can also drop one to see how the view copes without it.
class AdWebViewTest : public BrokerTest {
protected:
    std::shared_ptr<RecordingAdDelegate> ad = std::make_shared<RecordingAdDelegate>();
    std::shared_ptr<RecordingFullScreenDelegate> engine = std::make_shared<RecordingFullScreenDelegate>();
};

TEST_F(AdWebViewTest, BannerAndFullScreenFrames) {
    auto& application = platform::ui::Application::sharedApplication();
    auto banner = AdBrokerWebView::createAdBrokerWebViewWithDelegate(ad, false, engine);
    EXPECT_EQ(banner->frame(), Rect(0, 0, 320, 50));
    EXPECT_FALSE(banner->isUserInteractionEnabled()) << "the ad view takes the banner's touches";
    EXPECT_FALSE(banner->isOpaque());
    EXPECT_EQ(banner->backgroundColor(), platform::ui::Color::clearColor());
    ad->frame = Rect(10, 20, 300, 250);
    banner->setupFrame();
    EXPECT_EQ(banner->frame(), Rect(0, 0, 300, 250)) << "the delegate's size, at the origin";

    auto full = AdBrokerWebView::createAdBrokerWebViewWithDelegate(ad, true, engine);
    EXPECT_TRUE(full->isUserInteractionEnabled());
    EXPECT_TRUE(full->scalesPageToFit());
    struct Case {
        const char* name;
        bool toolbar;
        int orientation;
        bool statusBarHidden;
        Rect frame;
    };
    // Heights follow from a 320 by 480 screen. A toolbar takes 40, so portrait gives 480 - 40 =
    // 440. Landscape also gives up 20 to a visible status bar: 320 - 40 - 20 = 260, or 280 once
    // the bar is hidden. Portrait does not subtract the status bar, and an unknown orientation
    // such as 7 is laid out as portrait.
    for (const Case& c : {
             Case{"portrait with toolbar", true, 1, false, Rect(0, 0, 320, 440)},
             Case{"upside down without toolbar", false, 2, false, Rect(0, 0, 320, 480)},
             Case{"landscape right", true, 3, false, Rect(0, 0, 480, 260)},
             Case{"landscape left, status bar hidden", true, 4, true, Rect(0, 0, 480, 280)},
             Case{"landscape left without toolbar", false, 4, false, Rect(0, 0, 480, 300)},
             Case{"any other value", true, 7, false, Rect(0, 0, 320, 440)},
         }) {
        SCOPED_TRACE(c.name);
        // The status bar's state is read from the shared application while the frame is computed,
        // so it has to be set before the call below.
        application.setStatusBarHidden(c.statusBarHidden);
        full->setupFrameWithToolbar(c.toolbar, c.orientation);
        EXPECT_EQ(full->frame(), c.frame);
    }
}

TEST_F(AdWebViewTest, ExpandAndCollapseTellTheDelegateOncePerChange) {
    auto view = AdBrokerWebView::createAdBrokerWebViewWithDelegate(ad, false, engine);
    // Collapsing a view that is not expanded must stay silent; otherwise the list below would
    // begin with an extra adDidCollapse.
    view->collapseAd();
    view->expandAd();
    view->expandAd();
    EXPECT_TRUE(view->isExpanded());
    view->collapseAd();
    view->collapseAd();
    EXPECT_FALSE(view->isExpanded());
    EXPECT_EQ(ad->notices, (std::vector<std::string>{"adDidExpand", "adDidCollapse"}));

    view->closeWebView();
    EXPECT_EQ(engine->notices, (std::vector<std::string>{"closeFullScreenView"}));
    engine.reset();
    view->closeWebView();  // the handler is gone: nothing
}

TEST_F(AdWebViewTest, TheStatusBarTurningTellsThePageItsOrientation) {
    auto view = AdBrokerWebView::createAdBrokerWebViewWithDelegate(ad, true, engine);
    view->loadHTMLString("<html><body><script>var turns = [];"
                         "window.onorientationchange = function() { turns.push(window.orientation); };"
                         "</script></body></html>",
                         std::nullopt);
    // An array's typeof is "object", while an undeclared name gives "undefined", so the second
    // condition holds only after the page's script has run. Turning earlier would lose entries.
    ASSERT_TRUE(runUntil([&] { return !view->isLoading() && view->stringByEvaluatingJavaScriptFromString("typeof turns") == "object"; }, 10));
    auto& application = platform::ui::Application::sharedApplication();
    using O = platform::ui::InterfaceOrientation;
    // The expected string follows this order: landscape right is 90, upside down 180, landscape
    // left -90 and portrait 0.
    for (O o : {O::LandscapeRight, O::PortraitUpsideDown, O::LandscapeLeft, O::Portrait})
        application.setStatusBarOrientation(o);
    view->updateWebViewOrientation(9);  // no such orientation: nothing
    EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("turns.join(',')"), "90,180,-90,0");

    // Once the view stops listening, a further turn must leave the count at the four recorded
    // above.
    view->removeNotifications();
    application.setStatusBarOrientation(O::LandscapeRight);
    EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("turns.length"), "4");
}

// A page need not handle turns: it still learns its orientation, and is not
// made to call a handler it lacks (no script error).
TEST_F(AdWebViewTest, APageWithoutATurnHandlerLearnsItsOrientationQuietly) {
    auto view = AdBrokerWebView::createAdBrokerWebViewWithDelegate(ad, false, engine);
    view->loadHTMLString("<html><body><p>ad</p><script>var ready = 1;</script></body></html>", std::nullopt);
    ASSERT_TRUE(runUntil([&] { return !view->isLoading() && view->stringByEvaluatingJavaScriptFromString("ready") == "1"; }, 10));
    // Capture begins after the page has loaded, so that messages from loading cannot be taken for
    // ones caused by the orientation update.
    platform::LogCapture log;
    view->updateWebViewOrientation(3);
    EXPECT_FALSE(log.contains("script error")) << platform::Join(log.lines(), "\n");
    EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("window.orientation"), "90");
}

TEST_F(AdWebViewTest, InlineMediaSettingsFollowTheSystemVersion) {
    auto& device = platform::ui::Device::currentDevice();
    struct Case {
        const char* version;
        bool touched;
    };
    // "10.0" is here because a comparison as text would sort it before "4.0" and leave the
    // settings untouched.
    for (const Case& c : {Case{"3.1", false}, Case{"3.0", false}, Case{"2.2.1", false}, Case{"4.0", true},
                          Case{"4.1", true}, Case{"10.0", true}}) {
        SCOPED_TRACE(c.version);
        device.setSystemVersion(c.version);
        auto view = AdBrokerWebView::createAdBrokerWebViewWithDelegate(ad, false, engine);
        // Below 4.0 the ad view must match an ordinary web view made under the same version, so
        // the expected values are read from one instead of being written down.
        platform::web::WebView plain;
        EXPECT_EQ(view->allowsInlineMediaPlayback(), c.touched ? true : plain.allowsInlineMediaPlayback());
        EXPECT_EQ(view->mediaPlaybackRequiresUserAction(), c.touched ? true : plain.mediaPlaybackRequiresUserAction());
    }
}

TEST_F(AdWebViewTest, TheToolbarHasItsItemsInOrderDisabledAlongTheBottom) {
    auto view = AdBrokerWebView::createAdBrokerWebViewWithDelegate(ad, true, engine);
    auto bar = broker::AdBrokerToolBar::initWithDelegate(ad, view);
    using platform::ui::BarButtonSystemItem;
    const auto& items = bar->items();
    // Five flexible spaces at the even places hold the four buttons apart, which is why the
    // buttons sit at 1, 3, 5 and 7.
    ASSERT_EQ(items.size(), 9u);
    for (std::size_t i : {0u, 2u, 4u, 6u, 8u}) EXPECT_EQ(items[i]->systemItem(), BarButtonSystemItem::FlexibleSpace);
    EXPECT_EQ(items[1], bar->closeButtonItem());
    EXPECT_EQ(items[1]->systemItem(), BarButtonSystemItem::Stop);
    EXPECT_EQ(items[3], bar->backButtonItem());
    EXPECT_EQ(items[3]->image(), broker::AdBrokerUtilities::sharedUtility().createBackArrowImageRef());
    EXPECT_EQ(items[5], bar->forwardButtonItem());
    EXPECT_EQ(items[7], bar->refreshButtonItem());
    EXPECT_EQ(items[7]->systemItem(), BarButtonSystemItem::Refresh);
    EXPECT_TRUE(bar->closeButtonItem()->isEnabled());
    EXPECT_FALSE(bar->backButtonItem()->isEnabled());
    EXPECT_FALSE(bar->forwardButtonItem()->isEnabled());
    EXPECT_FALSE(bar->refreshEnabled());

    // The bar is 40 high, so it starts at 480 - 40 = 440. The 20-point indicator has 10 left
    // above, below and to its right: 290 + 20 + 10 = 320.
    EXPECT_EQ(bar->frame(), Rect(0, 440, 320, 40));
    EXPECT_EQ(bar->activityIndicator()->frame(), Rect(290, 10, 20, 20));
    EXPECT_EQ(bar->activityIndicator()->superviewPointer(), bar.get());
    EXPECT_EQ(bar->tintColor(), platform::ui::Color::blackColor());

    // The close item reaches the close handler through the web view.
    EXPECT_TRUE(bar->closeButtonItem()->press());
    EXPECT_EQ(engine->notices, (std::vector<std::string>{"closeFullScreenView"}));

    // Colour and style are taken from the delegate when a bar is made, so a second bar is needed
    // to see them.
    ad->toolBarColor = platform::ui::Color::colorWithRed(0.2, 0.4, 0.6);
    ad->toolBarStyle = 1;
    auto tinted = broker::AdBrokerToolBar::initWithDelegate(ad, view);
    EXPECT_EQ(tinted->tintColor(), ad->toolBarColor);
    EXPECT_EQ(tinted->barStyle(), platform::ui::BarStyle::Black);
}

}  // namespace
}  // namespace brokertest
