// The HTML ad: double buffering in the ad view's two web views, the page
// bridge's answers and polls, and taps.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "ads/meridian/MMHTMLAdView.h"
#include "ads/meridian/MMHTMLAd.h"
#include "ads/meridian/tests/MeridianTestSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/web/WebView.h"

namespace ads::meridian {
namespace {

using testing::MeridianTest;

// Neither argument is escaped, so a script holding a closing script tag would end the element
// early. The script stands in the head and so runs before the body is parsed; the functions it
// declares are globals that can be called once the page has loaded.
std::string Page(const std::string& script, const std::string& body = "ad") {
    return "<html><head><script>" + script + "</script></head><body>" + body + "</body></html>";
}

class HTMLAd : public MeridianTest {
protected:
    // The observers go first because the handlers made by Count write through pointers to the test
    // body's locals, which are gone by now. The clock's mode is shared by the whole process, so a
    // test that left it manual would stop time for the tests after it.
    void TearDown() override {
        platform::NotificationCenter::defaultCenter().removeObserver(this);
        platform::Clock::useRealTime();
        MeridianTest::TearDown();
    }
    // An ad whose page has loaded in a web view of its own.
    std::shared_ptr<MMHTMLAd> Loaded(const std::string& script) {
        struct Finish : platform::web::WebViewDelegate {
            void webViewDidFinishLoad(platform::web::WebView&) override { done = true; }
            bool done = false;
        };
        // The delegate is in place before the ad is made, because making the ad is what starts the
        // load: nothing else here does, and a finish reported earlier would leave the wait below
        // to time out.
        auto finish = std::make_shared<Finish>();
        auto webView = std::make_shared<platform::web::WebView>(platform::ui::Rect(0, 0, 320, 53));
        webView->setDelegate(finish);
        auto ad = MMHTMLAd::create(Page(script), webView, false);
        // An ASSERT cannot be used in a function that returns a value, so a load that never
        // finishes is recorded as a failure and the ad is still returned.
        EXPECT_TRUE(Pump([&] { return finish->done; }));
        // The delegate lives only as long as this call, so it is detached before the ad, which
        // goes on using the web view, is handed to the test.
        webView->setDelegate({});
        return ad;
    }
    // Counts a notice's posts and keeps the last userInfo.
    void Count(const char* name, int* count, platform::Value* last = nullptr) {
        // The fixture itself is the observer, which lets the single removal in TearDown drop every
        // handler added here. Both pointers must stay valid for as long as notices may be posted
        // in the test.
        platform::NotificationCenter::defaultCenter().addObserver(this, name, nullptr,
                                                                  [count, last](const platform::Notification& n) {
                                                                      ++*count;
                                                                      if (last) *last = n.userInfo;
                                                                  });
    }
    // Needs the manual clock. Time moves first so that the timers are due when the loop runs; the
    // other way round they would fire a tick late. In the polling test below one tick makes one
    // round of polls.
    static void Tick() {
        platform::Clock::advance(1.0);
        platform::RunLoop::main().runPending();
    }
};

struct Colour {
    double r, g, b, a;
};

// The ASSERT leaves only this helper when there is no colour, so the calling test goes on to its
// other checks.
void ExpectColour(const std::optional<platform::ui::Color>& color, Colour want) {
    ASSERT_TRUE(color);
    const auto c = color->components();
    // Two components are a grey and its alpha, so the grey is repeated for the three channels: {0,
    // 1} becomes {0, 0, 0, 1}. Any other count is read as red, green, blue and alpha.
    const Colour got = c.size() == 2 ? Colour{c[0], c[0], c[0], c[1]} : Colour{c[0], c[1], c[2], c[3]};
    EXPECT_NEAR(got.r, want.r, 1e-6);
    EXPECT_NEAR(got.g, want.g, 1e-6);
    EXPECT_NEAR(got.b, want.b, 1e-6);
    EXPECT_NEAR(got.a, want.a, 1e-6);
}

// Each case makes one ad and asks it every question, so a row holds the defaults as well as the
// page's own answers. The defaults differ with the reason for silence: with no web view the ad is
// modal and its transition lasts 0.6, while a loaded page without the functions gives not modal
// and 0.8.
TEST_F(HTMLAd, BridgeAnswersFollowThePage) {
    struct Case {
        const char* name;
        const char* script;  // null: no web view at all
        std::string title, transition;
        double duration;
        bool modal, bottomBar, barEnabled, titlebar;
        Colour titlebarColour;
        platform::ui::Size modalSize;
        int orientationLock;
        std::optional<std::string> openURL;
    };
    const Colour black{0, 0, 0, 1};
    // The answers are texts that the ad has to read. In the full case ' #ff8000 ' loses its spaces
    // and its middle pair 80 is 128 of 255, 'no' counts as false and 'YES' as true, and the space
    // in the address becomes %20. A size with one part, '200', gives no size at all. The lock is 0
    // when the page names none, 1 for portrait and 3 for landscape.
    const Case cases[] = {
        {"no page", nullptr, "Advertisement", "SlideUp", 0.6, true, true, true, false, black, {}, 0, {}},
        {"a page without functions", "", "Advertisement", "SlideUp", 0.8, false, true, true, false, black, {}, 0, {}},
        {"a page that answers everything",
         "function overlayTitle(){return 'Deal';} function overlayTransition(){return 'CurlUp';}"
         "function transitionDuration(){return '1.5';} function shouldShowModal(){return 'true';}"
         "function shouldShowBottomBar(){return 'false';} function shouldEnableBottomBar(){return 'no';}"
         "function shouldShowTitlebar(){return 'YES';} function titleBarColor(){return ' #ff8000 ';}"
         "function modalSize(){return '200,300';} function orientationLock(){return 'landscape';}"
         "function shouldOpen(){return 'http://example.invalid/a b';}",
         "Deal", "CurlUp", 1.5, true, false, false, true, {1, 128 / 255.0, 0, 1}, {200, 300}, 3,
         "http://example.invalid/a%20b"},
        {"three colour parts, one size part",
         "function titleBarColor(){return '0.5,0.5,0.5';} function modalSize(){return '200';}"
         "function orientationLock(){return 'portrait';}",
         "Advertisement", "SlideUp", 0.8, false, true, true, false, {0.5, 0.5, 0.5, 1}, {}, 1, {}},
        {"a colour name is black", "function titleBarColor(){return 'red';}", "Advertisement", "SlideUp", 0.8,
         false, true, true, false, black, {}, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A null script must not reach Loaded, which builds a std::string from it; that case makes
        // an ad with no web view to ask.
        auto ad = c.script ? Loaded(c.script) : MMHTMLAd::create("", nullptr, false);
        EXPECT_EQ(ad->overlayTitle(), c.title);
        EXPECT_EQ(ad->overlayTransition(), std::optional<std::string>(c.transition));
        EXPECT_NEAR(ad->transitionDuration(), c.duration, 1e-9);
        EXPECT_EQ(ad->shouldShowModal(), c.modal);
        EXPECT_EQ(ad->showBottomBar(), c.bottomBar);
        EXPECT_EQ(ad->isBottomBarEnabled(), c.barEnabled);
        EXPECT_EQ(ad->showTitlebar(), c.titlebar);
        ExpectColour(ad->titlebarColor(), c.titlebarColour);
        // No case's page names a border colour, so black is expected throughout.
        ExpectColour(ad->modalBorderColor(), black);
        EXPECT_EQ(ad->modalSize().width, c.modalSize.width);
        EXPECT_EQ(ad->modalSize().height, c.modalSize.height);
        EXPECT_EQ(ad->orientationLock(), c.orientationLock);
        // An empty entry in the table is an empty optional: the page named no address, which is
        // not the same as naming an empty one.
        EXPECT_EQ(ad->openURL(), c.openURL);
    }
}

TEST_F(HTMLAd, YesAnswersAreKeptOnceGiven) {
    auto ad = Loaded("var modal = 'true'; function shouldShowModal(){return modal;}");
    EXPECT_TRUE(ad->shouldShowModal());
    // The function reads the variable at each call, so from here on the page itself would say
    // false. Only an answer the ad has kept can still be true.
    ad->webView()->stringByEvaluatingJavaScriptFromString("modal = 'false'");
    EXPECT_TRUE(ad->shouldShowModal());
    // A second ad is needed because the first has already kept its yes.
    auto other = Loaded("var modal = 'false'; function shouldShowModal(){return modal;}");
    EXPECT_FALSE(other->shouldShowModal());
    other->webView()->stringByEvaluatingJavaScriptFromString("modal = 'true'");
    EXPECT_TRUE(other->shouldShowModal());  // a no is asked again
}

TEST_F(HTMLAd, PollsPostWhatThePageAsksAndStopOnSilence) {
    // The clock is made manual before any poll starts, so that the polls come due by the ticks
    // below and the counts can be exact.
    platform::Clock::useManualTime();
    int closes = 0, shows = 0, resizes = 0;
    platform::Value height;
    Count("CloseMMOverlay", &closes);
    Count("MMBottomBarToBeShown", &shows);
    Count("MMResizeAdToHeight", &resizes, &height);
    auto ad = Loaded(
        "var close = 'false'; function shouldCloseOverlay(){return close;}"
        "function shouldShowBottomBar(){return 'true';} function shouldResizeAdTo(){return '250';}");
    // This one call starts the resize polls as well as the close polls, which is why resizes are
    // counted below without a start of their own.
    ad->startCloseOverlayTimer();
    ad->startBottomBarTimer();
    // The first tick asks all three questions: close says 'false' and posts nothing, the bottom
    // bar is shown once, and the resize carries 250 in its userInfo.
    Tick();
    EXPECT_EQ(closes, 0);
    EXPECT_EQ(shows, 1);
    EXPECT_FALSE(ad->isShowBarPolling());  // one show is enough
    EXPECT_EQ(resizes, 1);
    EXPECT_EQ(height.asDouble(), 250.0);
    ad->webView()->stringByEvaluatingJavaScriptFromString("close = 'true'");
    // Two ticks with the page now saying 'true' take the closes from 0 to 2 and the resizes from 1
    // to 3.
    Tick();
    Tick();
    EXPECT_EQ(closes, 2);  // every tick while the page says so
    EXPECT_EQ(resizes, 3);
    // Only the closing of the overlay opened for this ad stops its polls.
    int another = 0, opened = 0;
    platform::NotificationCenter::defaultCenter().post("MMOverlayWillClose");
    // The addresses of two locals stand in for overlays as senders; only their identity matters,
    // never their values.
    platform::NotificationCenter::defaultCenter().post("MMOverlayWillClose", &another);
    EXPECT_TRUE(ad->isClosePolling()) << "another overlay's closing, or no sender's";
    // From here the ad knows which overlay is its own, so the same notice that was ignored twice
    // above now ends the close polls. The resize polls are not tied to the overlay and go on.
    ad->watchOverlay(&opened);
    platform::NotificationCenter::defaultCenter().post("MMOverlayWillClose", &opened);
    EXPECT_FALSE(ad->isClosePolling());
    EXPECT_TRUE(ad->isResizePolling());

    // A page without the functions gives no answer, and one silent tick ends both of its polls.
    auto silent = Loaded("");
    silent->startCloseOverlayTimer();
    EXPECT_TRUE(silent->isResizePolling());
    Tick();
    EXPECT_FALSE(silent->isResizePolling());
    EXPECT_FALSE(silent->isClosePolling());
    // The step from 3 to 4 comes from the first ad, which is still polling for its height; the
    // silent one adds nothing.
    EXPECT_EQ(resizes, 4);
    // A dropped ad polls no more.
    ad.reset();
    Tick();
    EXPECT_EQ(resizes, 4);
}

// Records what the HTML ad view tells the ad view.
class Recorder : public MMHTMLAdViewDelegate {
public:
    // Calls are kept as texts in the order they come, addresses included, so one comparison with a
    // list checks order, number and address together. The accelerometer question is answered but
    // not recorded.
    void htmlAdViewRequestSucceeded(MMHTMLAdView&) override { events.push_back("succeeded"); }
    void htmlAdViewRequestFailed(MMHTMLAdView&) override { events.push_back("failed"); }
    bool htmlAdViewAccelerometerEnabled() override { return false; }
    void htmlAdViewWasTapped(MMHTMLAdView&, const std::string& url) override { events.push_back("tap " + url); }
    void htmlAdViewWantsToOpenURL(MMHTMLAdView&, const std::string& url) override { events.push_back("open " + url); }
    void htmlAdViewTransitionAnimationWillBegin(MMHTMLAdView&) override { events.push_back("fade"); }
    void htmlAdViewTransitionAnimationDidEnd(MMHTMLAdView&) override { events.push_back("faded"); }
    std::vector<std::string> events;
};

TEST_F(HTMLAd, NewAdsLoadHiddenThenCrossFade) {
    platform::Clock::useManualTime();
    auto held = std::make_shared<Recorder>();
    Recorder& recorder = *held;
    auto view = MMHTMLAdView::create(platform::ui::Rect(0, 0, 320, 53), held);
    // Waits for at least the given number of events, as several may come in one turn. Surplus ones
    // are caught by the exact comparison that follows each wait.
    const auto settle = [&](std::size_t events) {
        return platform::testing::PumpUntil([&] { return recorder.events.size() >= events; }, 30, 0.1);
    };
    view->loadWithAdContents(platform::Data::fromString(Page("", "first")));
    ASSERT_TRUE(settle(3));
    // Success is reported after the fade has begun and before it has ended, so a listener hears of
    // the ad while it is still fading in.
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"fade", "succeeded", "faded"}));
    // The address tells which of the two web views is in front; the checks below compare it to see
    // whether they have changed places.
    MMWebView* first = &view->showingWebView();
    EXPECT_FALSE(first->isHidden());
    EXPECT_TRUE(view->hiddenWebView().isHidden());
    EXPECT_NE(view->getAd()->ad().find("first"), std::string::npos);

    // The second ad loads out of sight; the first stays until it has loaded.
    recorder.events.clear();
    view->loadWithAdContents(platform::Data::fromString(Page("", "second")));
    // Checked before the loop turns again: starting a load must not swap the views by itself.
    EXPECT_EQ(&view->showingWebView(), first);
    ASSERT_TRUE(settle(3));
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"fade", "succeeded", "faded"}));
    EXPECT_NE(&view->showingWebView(), first);
    EXPECT_TRUE(first->isHidden());
    EXPECT_NE(view->getAd()->ad().find("second"), std::string::npos);

    // A load the showing view reports again (a frame of its page) is no new ad.
    recorder.events.clear();
    // The load report is made by a direct call, so anything the view told its delegate during that
    // call is already recorded and no waiting is needed.
    view->webViewDidLoad(view->showingWebView());
    EXPECT_TRUE(recorder.events.empty());

    // Bytes that are no UTF-8 text load nothing, and the request still fails.
    view->loadWithAdContents(platform::Data(std::vector<std::uint8_t>{'<', 0xff, 0xfe, '>'}));
    ASSERT_TRUE(settle(1));
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"failed"}));
    // The failed request leaves the ad on screen as the current one.
    EXPECT_NE(view->getAd()->ad().find("second"), std::string::npos);
}

// The ad is counted as its fade begins: whatever the page says the fade
// lasts, it ends (and the ad is in sight) within the bound.
TEST_F(HTMLAd, EveryFadeEndsWithinItsBoundWhateverThePageAsks) {
    struct Case {
        const char* name;
        const char* answer;
        double seconds;
    };
    // The seconds are what the ad gives back after reading the page's answer, not the time
    // measured. Too large an answer, infinity included, becomes the bound, a negative one becomes
    // 0, and one that is no number falls back to 0.8, the value for a page without the function.
    const Case cases[] = {
        {"a billion seconds", "1e9", MMHTMLAd::kMaximumTransitionDuration},
        {"infinity", "Infinity", MMHTMLAd::kMaximumTransitionDuration},
        {"just over the bound", "2.5", MMHTMLAd::kMaximumTransitionDuration},
        {"negative", "-30", 0},
        {"not a number", "NaN", 0.8},
        {"within the bound", "1.5", 1.5},
    };
    platform::Clock::useManualTime();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto held = std::make_shared<Recorder>();
        auto view = MMHTMLAdView::create(platform::ui::Rect(0, 0, 320, 53), held);
        const std::string script = std::string("function transitionDuration(){return '") + c.answer + "';}";
        view->loadWithAdContents(platform::Data::fromString(Page(script, "ad")));
        ASSERT_TRUE(platform::testing::PumpUntil(
            [&] { return std::count(held->events.begin(), held->events.end(), "succeeded") == 1; }, 30));
        // With no ad the value is -1, which no case expects, so the check fails instead of calling
        // through a null pointer.
        EXPECT_NEAR(view->getAd() ? view->getAd()->transitionDuration() : -1, c.seconds, 1e-9);
        // Success is reported as the fade begins, so the time is taken from there. The steps that
        // follow are short, 0.05, and the 0.2 allowed on top of the bound leaves room for the
        // turns in which both events are noticed.
        const double counted = platform::Clock::now();
        ASSERT_TRUE(platform::testing::PumpUntil(
            [&] { return std::count(held->events.begin(), held->events.end(), "faded") == 1; }, 30, 0.05));
        EXPECT_LE(platform::Clock::now() - counted, MMHTMLAd::kMaximumTransitionDuration + 0.2);
        EXPECT_FALSE(view->showingWebView().isHidden());
    }
}

TEST_F(HTMLAd, TapsAreReportedNotFollowed) {
    struct Case {
        const char* name;
        std::string script;
        std::vector<std::string> events;
    };
    // Both pages hold the same link. In the second case the address the page names takes the place
    // of the link's in the report.
    const Case cases[] = {
        {"the clicked link", "", {"tap http://example.invalid/landing"}},
        // Named on load as well: the page wants it opened at once.
        {"the page's own address", "function shouldOpen(){return 'http://example.invalid/own';}",
         {"tap http://example.invalid/own"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto held = std::make_shared<Recorder>();
        Recorder& recorder = *held;
        auto view = MMHTMLAdView::create(platform::ui::Rect(0, 0, 320, 53), held);
        view->loadWithAdContents(
            platform::Data::fromString(Page(c.script, "<a href=\"http://example.invalid/landing\">go</a>")));
        ASSERT_TRUE(Pump([&] { return recorder.events.size() >= 2; }));
        recorder.events.clear();
        auto& page = *view->showingWebView().webView();
        ASSERT_TRUE(page.clickLink(0));
        ASSERT_TRUE(Pump([&] { return !recorder.events.empty(); }));
        EXPECT_EQ(recorder.events, c.events);
        // The web view's own request must not have become the link's address, which shows that the
        // click was reported instead of loaded.
        EXPECT_NE(page.request().url().absoluteString(), "http://example.invalid/landing");
    }
}

}  // namespace
}  // namespace ads::meridian

namespace ads::meridian {
namespace {

// A page the web view unloads for using too much of the main thread ends its
// request once: as a failure while it loads, and not at all once it was
// reported loaded (the view shows nothing until the next ad, which loads as
// ever), whether it is the page on screen or the one behind it.
TEST_F(HTMLAd, AnUnloadedPageEndsItsRequestOnceAndTheNextAdLoads) {
    // Three endless scripts, because a stop ends only the script that is running and the page then
    // goes on to its next one while it is still loading.
    const std::string spinsWhileLoading =
        "<html><head><script>for (;;) {}</script><script>for (;;) {}</script><script>for (;;) {}</script>"
        "</head><body>spin</body></html>";
    // The first spin comes half a second after the script runs, which leaves the load time to
    // finish and be reported. The interval repeats, so a stopped spin is followed by another until
    // the page is unloaded.
    const std::string spinsLater = Page("setInterval(function () { for (;;) {} }, 500);", "spin");
    struct Case {
        const char* name;
        bool afterFinishing;
        bool behind;  // a good ad is loaded over the spinning one before it goes
        std::vector<std::string> events;
    };
    // Neither of the cases that finish loading expects a "failed": losing a page already reported
    // is silent. The last one has six events, three for each of its two ads.
    const Case cases[] = {
        {"while loading", false, false, {"failed"}},
        {"on screen, after finishing", true, false, {"fade", "succeeded", "faded"}},
        {"behind the ad on screen", true, true, {"fade", "succeeded", "faded", "fade", "succeeded", "faded"}},
    };
    platform::Clock::useManualTime();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto held = std::make_shared<Recorder>();
        auto view = MMHTMLAdView::create(platform::ui::Rect(0, 0, 320, 53), held);
        view->loadWithAdContents(platform::Data::fromString(c.afterFinishing ? spinsLater : spinsWhileLoading));
        // Taken right after the load starts, while the page is still in the hidden view. The
        // pointer goes on naming that web view after the two change places, so it follows the
        // spinning page whether it ends up in front or behind.
        MMWebView* spinning = &view->hiddenWebView();
        if (c.behind) {
            // The spinning ad must have finished its fade first, so that the good ad loads into
            // the other web view and leaves this one behind it.
            ASSERT_TRUE(platform::testing::PumpUntil([&] { return held->events.size() >= 3; }, 30, 0.1));
            view->loadWithAdContents(platform::Data::fromString(Page("", "good")));
        }
        // Time runs on until the spinning page is gone.
        ASSERT_TRUE(platform::testing::PumpUntil(
            [&] {
                // A live page answers "2", so any other answer means it is gone. The events are
                // awaited too, since the page may go before the last of them has been reported.
                return spinning->webView()->stringByEvaluatingJavaScriptFromString("1 + 1") != "2" &&
                       held->events.size() >= c.events.size();
            },
            10, 0.1));
        // The condition is never true, so this lets the full 0.3 pass: a second report for the
        // same request would arrive now and break the exact comparison below.
        platform::testing::PumpUntil([] { return false; }, 0.3, 0.1);
        EXPECT_EQ(held->events, c.events);

        // The next ad loads and is reported once.
        held->events.clear();
        view->loadWithAdContents(platform::Data::fromString(Page("", "next")));
        ASSERT_TRUE(platform::testing::PumpUntil([&] { return held->events.size() >= 3; }, 30, 0.1));
        EXPECT_EQ(held->events, (std::vector<std::string>{"fade", "succeeded", "faded"}));
        // Shows that the current ad is the new one and not what was left from before the page was
        // unloaded.
        EXPECT_NE(view->getAd()->ad().find("next"), std::string::npos);
    }
}

}  // namespace
}  // namespace ads::meridian
