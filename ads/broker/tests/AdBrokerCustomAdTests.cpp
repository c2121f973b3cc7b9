// Custom ads and movie ads, against the simulated mediation server (their
// pictures come from it) in manual time: the custom-ad XML and what it
// rejects, views, buttons and timers, expansion with its geometry, the
// custom ad in the slot and as an interstitial (its timers stopped when it
// closes), a video custom ad on a banner request ending its attempt once,
// and the movie view's overlay, paths and "play_movie".

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "ads/broker/AdBrokerCustomAdView.h"
#include "ads/broker/AdBrokerFullScreenController.h"
#include "ads/broker/AdBrokerFullScreenWebViewController.h"
#include "ads/broker/AdBrokerMovieView.h"
#include "ads/broker/AdBrokerPresentation.h"
#include "ads/broker/AdBrokerViewPrivate.h"
#include "ads/broker/AdBrokerXMLReader.h"
#include "ads/broker/tests/BrokerTestSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/media/MoviePlayerViewController.h"
#include "platform/media/ScriptedMoviePlayer.h"
#include "platform/testing/Pump.h"
#include "platform/ui/Event.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Toolbar.h"
#include "sim/AdBrokerStaticService.h"
#include "sim/MediationService.h"
#include "sim/Misbehaviour.h"
#include "sim/Server.h"
#include "sim/ServiceState.h"

namespace brokertest {
namespace {

using broker::AdBrokerCustomAdView;
using broker::AdBrokerMovieView;
using broker::AdBrokerViewPrivate;
using platform::ui::Rect;
using sim::MediationAnswer;
using sim::MediationState;

// Records callbacks by name in `notices`, in call order, so comparing the whole list proves the
// order and the absence of further callbacks at once. Expansion notices such as "adDidExpand" land
// in the same list without an override here, because the base records them.
struct CustomDelegate : RecordingAdDelegate {
    bool getAdSucceeded() override { return note("getAdSucceeded"); }
    bool getAdFailed() override { return note("getAdFailed"); }
    bool getInterstitialAdSucceeded() override { return note("getInterstitialAdSucceeded"); }
    bool getInterstitialAdFailed() override { return note("getInterstitialAdFailed"); }
    bool interstitialActivated() override { return note("interstitialActivated"); }
    bool interstitialClosed() override { return note("interstitialClosed"); }
    // An explicit no, not an empty optional. Tests read frames and superviews straight after an
    // expansion or a collapse, so the views must already be at their final place, with no
    // animation in between.
    std::optional<bool> animationsEnabled() override { return false; }
    // For tests where other notices may come in between. The match is on the exact string, so a
    // misspelt name counts 0 and an expectation of 0 would pass without proving anything.
    int count(const std::string& notice) const { return static_cast<int>(std::count(notices.begin(), notices.end(), notice)); }
};

// The engine's side as a custom-ad view or movie view sees it.
struct RecordingURLHandler : RecordingFullScreenDelegate {
    // Addresses from both kinds of view, in the order they were handed over. They are kept apart
    // from `notices`, so clearing the notices between rounds leaves the clicks standing.
    std::vector<std::string> clicks;
    // Answers true and opens nothing, so a test on a bare view sees just the address. Tests that
    // go through AdBrokerViewPrivate do not use this handler: there the engine itself takes the
    // click and opens its browser.
    bool handleCustomAdViewClick(const std::string& url) override {
        clicks.push_back(url);
        return true;
    }
    bool handleMovieViewClick(const std::string& url) override {
        clicks.push_back(url);
        return true;
    }
    bool handleInterstitialActivatedNotification() override { return note("interstitialActivated"); }
    bool handleInterstitialClosedNotification() override { return note("interstitialClosed"); }
    bool closeFullScreenVideo() override { return note("closeFullScreenVideo"); }
    bool movieViewDidStartPlaying() override { return note("movieViewDidStartPlaying"); }
};

// Serves two kinds of test. Some build a bare custom-ad or movie view on `handler` with read() or
// parsed(). The others drive the whole engine through `view`, with answers queued in `mediation`
// before the ad is asked for. Both kinds present their screens from `root`, through the delegate's
// controller.
class CustomAdTest : public BrokerTest {
protected:
    // Manual time starts before the server and before a view exists, so the timers a test sets up
    // follow Clock::advance from the start. The server's address has to be in the environment
    // before a test asks for an ad.
    void SetUp() override {
        BrokerTest::SetUp();
        platform::Clock::useManualTime();
        std::string error;
        // A fatal failure here keeps the test body from running, but TearDown still runs. That is
        // one reason why TearDown tests `view` before it uses it.
        ASSERT_TRUE(server.start(&error)) << error;
        ASSERT_TRUE(server.installService("mediation"));
        ASSERT_TRUE(server.installService("adbroker-static"));
        // Fetched after the service is installed, as this is the state of that running service. A
        // test pushes its answers into it and reads the number of requests from it.
        mediation = sim::ServiceState<MediationState>::Of(server);
        // The last argument makes it overwrite a value already in the environment, so a run
        // started with another server configured still talks to the simulated one.
        setenv(broker::kMediationServerURLKey, server.baseURL().c_str(), 1);
        // Fixes the reachability answer, so that the outcome does not depend on the network of the
        // machine that runs the tests.
        platform::net::Reachability::setOverrideFlags(platform::net::kReachabilityReachable);
        root = showApplication();
        // Full-screen ads are presented from this controller. A test that wants no presenter sets
        // it to null after the ad has been prepared.
        delegate->controller = root;
    }
    // The view goes while the server and the manual clock are still there, since its loads and
    // timers refer to them. Real time comes back last, after the server has stopped.
    void TearDown() override {
        // Taken out of the view tree as well as reset: the view it was added to may hold it too,
        // and reset() gives up just the fixture's own reference.
        if (view) view->removeFromSuperview();
        view.reset();
        unsetenv(broker::kMediationServerURLKey);
        BrokerTest::TearDown();
        server.stop();
        platform::Clock::useRealTime();
    }
    // Runs the main loop until `done` holds and answers false when the bound of 30 passes first. A
    // wait that runs out does not fail the test by itself, so the answer has to be wrapped in
    // ASSERT_TRUE or EXPECT_TRUE.
    static bool pump(const std::function<bool()>& done) { return platform::testing::PumpUntil(done, 30); }
    // For what waits on the full-screen container's short timers as well.
    static bool pumpUI(const std::function<bool()>& done) { return platform::testing::PumpUntil(done, 30, 0.005); }
    // The name picks how the image service behaves. The tests use "good" for a picture that loads,
    // "none" for one that is not there and "broken" for one that does not decode.
    std::string picture(const char* name = "good") const { return server.url(std::string("/fam/image/") + name + ".png"); }

    // A custom ad: views "normal" (320 x 50) and "expanded" (320 x 250).
    std::string customAd(const std::string& attributes, const std::string& normalExtra = "",
                         const std::string& initial = "", const char* image = "good") const {
        // `attributes` is pasted in as it stands, so it brings its own quotes. `normalExtra` lands
        // inside the "normal" view after its buttons, which is where timers belong. `image`
        // changes the picture of "normal" alone; "expanded" keeps the good one. In "normal" the
        // left half, x from 0 to 160, changes the view and the right half, from 160 to 320, opens
        // the address.
        return "<customad " + attributes + ">" + initial +
               "<views active=\"normal\">"
               "<view id=\"normal\" x=\"0\" y=\"0\" width=\"320\" height=\"50\"><image>" +
               picture(image) +
               "</image><buttons><button x=\"0\" y=\"0\" width=\"160\" height=\"50\">"
               "<action type=\"change_view\">expanded</action></button>"
               "<button x=\"160\" y=\"0\" width=\"160\" height=\"50\"><action type=\"open_url\">http://ad.example/go</action>"
               "</button></buttons>" +
               normalExtra +
               "</view>"
               "<view id=\"expanded\" x=\"0\" y=\"0\" width=\"320\" height=\"250\"><image>" +
               picture() +
               "</image><buttons><button x=\"0\" y=\"0\" width=\"320\" height=\"250\">"
               "<action type=\"change_view\">normal</action></button></buttons></view>"
               "</views></customad>";
    }
    // The "customad" record of a document.
    const broker::AdBrokerXMLRecord* read(const std::string& xml) {
        // The record returned below lies inside this reader's data, and the next read() replaces
        // the reader. A test must therefore be done with one record before it reads the next
        // document; the pointer it held until then is no longer valid.
        reader = std::make_unique<broker::AdBrokerXMLReader>();
        // Read as the engine reads it: on a worker.
        platform::testing::OnWorker([&] { reader->parseXMLFileData(platform::Data(xml.data(), xml.size())); });
        return broker::AdBrokerXMLReader::getFirstElementByName("customad", &reader->getParsedXMLData());
    }
    std::shared_ptr<AdBrokerCustomAdView> parsed(const std::string& xml, bool* ok,
                                                 std::shared_ptr<platform::ui::View> parent = nullptr) {
        // EXPECT_TRUE does not stop the function on a null record. The `record &&` in the
        // assignment to `*ok` does that work: it leaves `*ok` false and keeps the null pointer
        // from being dereferenced.
        const auto* record = read(xml);
        EXPECT_TRUE(record);
        auto custom = AdBrokerCustomAdView::initWithAdBrokerDelegate(delegate, handler, parent);
        custom->setFrame({0, 0, 320, 50});
        *ok = record && custom->parseCustomAdXMLData(*record, record->attributes, record->attribute("type"));
        // So a false `*ok` has two sources: the parse refused the XML, or the parse passed and a
        // picture failed to load afterwards. An ad with the "none" or "broken" picture takes the
        // second way.
        if (*ok) {
            // The pictures come on later turns of the main loop, never while parsing.
            std::optional<bool> loaded;
            // The optional keeps "not answered yet" apart from "answered no". A plain bool
            // starting at false could not show that the callback had come at all when the load
            // fails.
            custom->loadPictures([&](bool done) { loaded = done; });
            EXPECT_FALSE(loaded) << "not answered on the asking turn";
            EXPECT_TRUE(pump([&] { return loaded.has_value(); }));
            *ok = loaded.value_or(false);
            // The view's own state has to agree with what the callback said, and loading has to be
            // over after a failure just as after a success.
            EXPECT_EQ(custom->picturesLoaded(), *ok);
            EXPECT_FALSE(custom->isLoadingPictures());
        }
        return custom;
    }
    // Wraps the custom-ad XML in the answer the mediation server gives, as an ad of type "custom".
    // Without pixels the call is left out, so the document is built as for an ad that names none.
    static std::string document(const std::string& customXml, std::vector<std::string> pixels = {}) {
        auto ad = MediationState::Ad("custom").withXhtml(customXml);
        if (!pixels.empty()) ad.withPixels(std::move(pixels));
        return ad.document();
    }
    // A tap at a point in the ad's own coordinates. It is converted to window coordinates, so the
    // same numbers work whether the ad sits in its slot or has been lifted out of it. The handlers
    // are called directly with no hit test, so isUserInteractionEnabled() plays no part here and
    // needs an expectation of its own.
    void touch(AdBrokerCustomAdView& custom, platform::ui::Point at) {
        platform::ui::Touch t;
        t.locationInWindow = custom.convertPoint(at, nullptr);
        t.window = window;
        auto event = platform::ui::Event::touchEvent({t});
        custom.touchesBegan({t}, *event);
        t.phase = platform::ui::TouchPhase::Ended;
        custom.touchesEnded({t}, *event);
    }

    // Declared first and so destroyed last. The view, the handler and the delegate below are gone
    // before the server object is.
    sim::Server server;
    std::shared_ptr<MediationState> mediation;
    std::shared_ptr<CustomDelegate> delegate = std::make_shared<CustomDelegate>();
    std::shared_ptr<RecordingURLHandler> handler = std::make_shared<RecordingURLHandler>();
    std::shared_ptr<platform::ui::ViewController> root;
    std::shared_ptr<AdBrokerViewPrivate> view;
    std::unique_ptr<broker::AdBrokerXMLReader> reader;
};

// --- the XML ---

TEST_F(CustomAdTest, TheParseTakesWhatIsWholeAndRejectsWhatIsMissing) {
    // The broken ads are made from the good one with a single change, so a refusal points at one
    // cause. The timer case shows the other rule: an incomplete timer is dropped and the ad still
    // stands, while an incomplete button or view spoils the whole ad.
    struct Case {
        const char* name;
        std::string xml;
        bool ok;
    };
    const std::string good = customAd("type=\"carousel\"");
    // Changes the first match. If customAd() is edited and `from` no longer occurs, find() answers
    // npos and replace() throws std::out_of_range. The table then fails loudly instead of testing
    // an unchanged, good ad under the wrong name.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string xml = good;
        xml.replace(xml.find(from), from.size(), to);
        return xml;
    };
    const std::vector<Case> cases = {
        {"a whole ad", good, true},
        {"an action name in other letter case", replaced("type=\"open_url\"", "type=\"OPEN_URL\""), false},
        {"a button without its action's data", replaced("http://ad.example/go", ""), false},
        {"a view without buttons",
         replaced("<button x=\"0\" y=\"0\" width=\"320\" height=\"250\"><action type=\"change_view\">normal</action></button>",
                  ""),
         false},
        {"views without an active one", replaced("<views active=\"normal\">", "<views>"), false},
        {"a view without its height", replaced("width=\"320\" height=\"50\"><image>", "width=\"320\"><image>"), false},
        {"a picture that is not there", customAd("type=\"carousel\"", "", "", "none"), false},
        {"a picture that does not decode", customAd("type=\"carousel\"", "", "", "broken"), false},
        {"a timer without its interval is left out",
         customAd("type=\"carousel\"", "<timers><timer><action type=\"close\">x</action></timer></timers>"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool ok = false;
        auto custom = parsed(c.xml, &ok);
        EXPECT_EQ(ok, c.ok);
        // A refused ad is checked for its refusal and no further; nothing is expected of the
        // half-read view.
        if (c.ok) {
            EXPECT_EQ(custom->activeViewId(), "normal");
            ASSERT_TRUE(custom->imageView("normal"));
            EXPECT_EQ(custom->imageView("normal")->superviewPointer(), custom.get()) << "the active view is shown";
            // Its picture was loaded along with the active one, so a later change of view needs no
            // fetch. Until then it has no superview.
            EXPECT_EQ(custom->imageView("expanded")->superviewPointer(), nullptr);
            EXPECT_EQ(custom->buttons("normal").size(), 2u);
            EXPECT_EQ(custom->runningTimers("normal"), 0) << "timers wait for the ad to show";
        }
    }
}

// --- timers, buttons and expansion ---

TEST_F(CustomAdTest, AOneShotTimerFiresOnceAndARepeatingOneUntilItsViewGoes) {
    bool ok = false;
    auto custom = parsed(customAd("type=\"carousel\"",
                                  "<timers><timer interval=\"2\"><action type=\"open_url_keep_timers\">http://t/once</action>"
                                  "</timer><timer interval=\"1\" repeats=\"YES\"><action type=\"open_url_keep_timers\">"
                                  "http://t/tick</action></timer></timers>"),
                         &ok);
    ASSERT_TRUE(ok);
    // This starts the timers of the active view: none run after the parse, both run after this
    // call. Their actions are "open_url_keep_timers", so a click from one leaves the other
    // running.
    custom->performInitialAction();
    EXPECT_EQ(custom->runningTimers("normal"), 2);
    // One second at a time, with the loop run after each step, so the repeating timer gets its
    // turn at each second. Over five seconds the timer with interval 2 would come due again at 4
    // if it repeated; it has to stay at one click.
    for (int i = 0; i < 5; ++i) {
        platform::Clock::advance(1);
        platform::RunLoop::main().runPending();
    }
    auto count = [&](const std::string& url) { return std::count(handler->clicks.begin(), handler->clicks.end(), url); };
    EXPECT_EQ(count("http://t/once"), 1);
    // The timer with interval 1 can fire at 1, 2, 3, 4 and 5 seconds. The bound of 4 leaves room
    // for the last firing, which falls right on the edge of the loop.
    EXPECT_GE(count("http://t/tick"), 4);
    const auto ticks = count("http://t/tick");
    // Leaving "normal" stops its timers. The three seconds that follow would otherwise add about
    // three ticks to the number noted just before.
    custom->setActiveImageView("expanded");
    EXPECT_EQ(custom->runningTimers("normal"), 0);
    platform::Clock::advance(3);
    platform::RunLoop::main().runPending();
    EXPECT_EQ(count("http://t/tick"), ticks) << "stopped with its view";
    custom->setActiveImageView("nowhere");
    EXPECT_EQ(custom->activeViewId(), "expanded") << "an unknown view id changes nothing";
}

// Follows one expandable ad from its slot up into the application's view and back, then tries its
// right button and a point outside the buttons. The taps reuse the same view, so the checks depend
// on the collapse having restored it.
TEST_F(CustomAdTest, ATouchRunsItsButtonAndAnExpandableAdGrowsUpIntoTheApplicationsView) {
    // The slot's top lies at y = 400 in the application's view.
    auto slot = std::make_shared<platform::ui::View>(Rect(0, 400, 320, 50));
    root->view()->addSubview(slot);
    bool ok = false;
    // The slot is given as the parent and the ad is also added to it below. The expansion takes
    // the ad out of the slot, and the collapse has to find the way back into it.
    auto custom = parsed(customAd("type=\"expandable\" direction=\"up\""), &ok, slot);
    ASSERT_TRUE(ok);
    slot->addSubview(custom);
    custom->performInitialAction();

    touch(*custom, {40, 20});  // the left button: the expanded view
    EXPECT_EQ(custom->activeViewId(), "expanded");
    EXPECT_TRUE(custom->isAdCurrentlyExpanded());
    EXPECT_EQ(custom->superviewPointer(), root->view().get()) << "lifted out of the slot";
    // The frame is now in the coordinates of the application's view. Growing up keeps the bottom
    // edge in place: the slot ends at 400 + 50 = 450, and a view 250 high that ends there starts
    // at 450 - 250 = 200.
    EXPECT_EQ(custom->frame(), Rect(0, 200, 320, 250));
    EXPECT_EQ(custom->touchSensorView()->superviewPointer(), nullptr) << "the highlight goes with the touch";

    custom->collapseAd();
    EXPECT_EQ(custom->superviewPointer(), slot.get());
    // Back in the slot's coordinates, so y is 0 again and not 400, and the height is that of
    // "normal".
    EXPECT_EQ(custom->frame(), Rect(0, 0, 320, 50));
    EXPECT_EQ(delegate->notices, (std::vector<std::string>{"adDidExpand", "adDidCollapse"}));

    touch(*custom, {200, 20});  // the right button opens its address
    EXPECT_EQ(handler->clicks, std::vector<std::string>{"http://ad.example/go"});
    // y = 60 lies below the 50 points of "normal". The touch still reaches the view, as touch()
    // does no hit test, so it is the view's own search among its buttons that has to find nothing.
    touch(*custom, {200, 60});  // outside every button
    EXPECT_EQ(handler->clicks.size(), 1u);

    // "close" on an ad never shown as an interstitial does nothing.
    custom->handleActionType(broker::CustomActionType::Close, "");
    EXPECT_EQ(root->modalViewController(), nullptr);
    EXPECT_TRUE(handler->notices.empty());
}

// --- in the engine ---

TEST_F(CustomAdTest, ACustomBannerShowsInTheSlotAndItsClickOpensTheBrowser) {
    // The answer is queued before the view asks. The same order holds in the other engine tests,
    // as the request goes out as soon as an ad is asked for.
    mediation->push(MediationAnswer::With(document(customAd("type=\"carousel\""))));
    view = AdBrokerViewPrivate::createAdBrokerViewWithDelegate(delegate);
    root->view()->addSubview(view);
    view->getAdWithNotification();
    // Waits for whichever notice comes first, not for success. A failed attempt then shows up at
    // once as a wrong list in the next check, instead of as a wait that ran out.
    ASSERT_TRUE(pump([&] { return !delegate->notices.empty(); }));
    EXPECT_EQ(delegate->notices, std::vector<std::string>{"getAdSucceeded"});
    const auto& custom = view->state().adBrokerCustomAdView;
    ASSERT_TRUE(custom);
    EXPECT_EQ(view->state().activeMinimizedView, custom);
    EXPECT_EQ(custom->frame(), Rect(0, 0, 320, 50));
    EXPECT_TRUE(custom->isUserInteractionEnabled()) << "touchable once it is the current ad";

    // x = 200 falls in the right button, from 160 to 320. The engine is in full-screen mode as
    // soon as the touch returns, while the browser's presentation comes on later turns of the loop
    // and is waited for.
    touch(*custom, {200, 20});
    EXPECT_TRUE(view->isInFullScreenMode()) << "the address opens in the in-app browser";
    EXPECT_TRUE(pump([&] { return root->modalViewController() == view->state().adbrokerFullScreenViewController; }));
}

// A custom banner that another ad replaces is let go as such: its timers
// stop for good. Only collapsed, its timers went on: its "change_view" put
// it back over the ad that replaced it, its "open_url" opened the browser
// with no touch, and every ask after failed at once without a request.
TEST_F(CustomAdTest, ACustomBannerReplacedByAnotherAdActsNoMore) {
    // Both timers would do visible harm if they outlived the banner. The first asks each second
    // for "normal", the view already active, which could put the ad back in the slot; the second
    // opens an address after 2 seconds without a touch.
    const std::string ad = customAd(
        "type=\"carousel\"",
        "<timers><timer interval=\"1\" repeats=\"YES\"><action type=\"change_view\">normal</action></timer>"
        "<timer interval=\"2\"><action type=\"open_url_keep_timers\">http://ad.example/timer</action></timer>"
        "</timers>");
    mediation->push(MediationAnswer::With(document(ad)));
    view = AdBrokerViewPrivate::createAdBrokerViewWithDelegate(delegate);
    root->view()->addSubview(view);
    view->getAdWithNotification();
    ASSERT_TRUE(pump([&] { return !delegate->notices.empty(); }));
    ASSERT_EQ(delegate->notices, std::vector<std::string>{"getAdSucceeded"});
    // A copy of the pointer, not a reference into the state. It keeps the replaced ad alive, so
    // the test can still ask about its timers and its superview after the engine has moved on.
    const auto custom = view->state().adBrokerCustomAdView;
    ASSERT_TRUE(custom);
    // Makes sure both timers really run before the ad is replaced. Without this the later
    // expectation of 0 could hold merely because they had not started yet.
    ASSERT_TRUE(pump([&] { return custom->runningTimers("normal") == 2; }));

    // The waits look for a non-empty list, so the first ad's notice has to go; left there, it
    // would end the next wait at once.
    delegate->notices.clear();
    mediation->push(MediationAnswer::With(MediationState::HtmlAd("<b>next</b>", "http://c/next")));
    view->getAdWithNotification();
    ASSERT_TRUE(pump([&] { return !delegate->notices.empty(); }));
    ASSERT_EQ(delegate->notices, std::vector<std::string>{"getAdSucceeded"});
    const auto replacement = view->state().activeMinimizedView;
    ASSERT_NE(replacement, custom);
    EXPECT_EQ(custom->runningTimers("normal"), 0) << "its timers stop with it";

    // Five seconds cover five firings of the repeating timer and the single one at 2 seconds. The
    // wait with a condition that stays false simply runs the loop for a while, which is how these
    // tests give something unwanted the chance to happen.
    for (int second = 0; second < 5; ++second) {
        platform::Clock::advance(1);
        platform::testing::PumpUntil([] { return false; }, 0.05);
    }
    EXPECT_EQ(view->state().activeMinimizedView, replacement) << "the replaced ad does not come back";
    EXPECT_NE(custom->superviewPointer(), view.get());
    EXPECT_FALSE(view->isInFullScreenMode()) << "no browser without a touch";
    EXPECT_EQ(root->modalViewController(), nullptr);

    delegate->notices.clear();
    // A success notice alone would not show that the server was asked. The count has to rise by
    // exactly one from here.
    const std::size_t asked = mediation->requestCount();
    mediation->push(MediationAnswer::With(MediationState::HtmlAd("<b>after</b>", "http://c/after")));
    view->getAdWithNotification();
    ASSERT_TRUE(pump([&] { return !delegate->notices.empty(); }));
    EXPECT_EQ(delegate->notices, std::vector<std::string>{"getAdSucceeded"});
    EXPECT_EQ(mediation->requestCount(), asked + 1) << "the next ask is a request";
}

TEST_F(CustomAdTest, ACustomInterstitialWaitsForDisplayAndItsTimersStopWhenItCloses) {
    // Two timers with different roles: the ticking one shows that timers run while the ad is up,
    // and the "close" one at 5 seconds ends the interstitial from within.
    const std::string ad = customAd(
        "type=\"interstitial\"",
        "<timers><timer interval=\"1\" repeats=\"YES\"><action type=\"open_url_keep_timers\">http://t/tick</action>"
        "</timer><timer interval=\"5\"><action type=\"close\">now</action></timer></timers>");
    mediation->push(MediationAnswer::With(document(ad, {server.url("/adbroker/pixel/ci")})));
    // Not added to a superview: preparing and showing an interstitial needs no slot on screen.
    view = AdBrokerViewPrivate::createAdBrokerViewWithDelegate(delegate);
    view->getInterstitialAd();
    ASSERT_TRUE(pump([&] { return !delegate->notices.empty(); }));
    EXPECT_EQ(delegate->notices, std::vector<std::string>{"getInterstitialAdSucceeded"});
    const auto custom = view->state().adBrokerCustomAdView;
    ASSERT_TRUE(custom);
    EXPECT_EQ(view->state().activeInterstitialObject, custom);
    EXPECT_EQ(custom->superviewPointer(), nullptr) << "not put into the slot";

    delegate->notices.clear();
    EXPECT_TRUE(view->displayInterstitial());
    EXPECT_FALSE(view->displayInterstitial()) << "one display per prepared interstitial";
    // The timers start when the interstitial is on screen, not when it was prepared and not when
    // displayInterstitial() returns, so this is waited for.
    EXPECT_TRUE(pump([&] { return custom->runningTimers("normal") == 2; }));
    // The full 320 x 480 screen. The 320 x 50 that the XML gives for "normal" does not decide the
    // size of an interstitial.
    EXPECT_EQ(custom->frame(), Rect(0, 0, 320, 480));
    EXPECT_EQ(delegate->count("interstitialActivated"), 1);
    auto pixels = sim::ServiceState<sim::AdBrokerPixelState>::Of(server);
    EXPECT_TRUE(pump([&] { return pixels->count("/adbroker/pixel/ci") == 1; }));

    // The "close" timer fires: the interstitial goes, and with it every timer.
    platform::Clock::advance(5);
    EXPECT_TRUE(pump([&] { return delegate->count("interstitialClosed") == 1; }));
    EXPECT_EQ(custom->runningTimers("normal"), 0);
    EXPECT_FALSE(custom->isDisplayingInterstitial());
    EXPECT_EQ(root->modalViewController(), nullptr);

    // The engine lets the view go: nothing it scheduled can call into it.
    std::weak_ptr<AdBrokerCustomAdView> gone = custom;
    // After this, ten more seconds would cover ten ticks and the "close" action again. The closed
    // notice has to stay at one.
    view.reset();
    platform::RunLoop::main().runPending();
    platform::Clock::advance(10);
    platform::RunLoop::main().runPending();
    EXPECT_EQ(delegate->count("interstitialClosed"), 1);
}

TEST_F(CustomAdTest, AVideoOnABannerRequestEndsItsAttemptOnceWhenItStartsPlaying) {
    // Scripted players stand in for real ones while this object is in scope; last() is the newest
    // and made() lists them. A movie does not start until the test calls finishLoading(), and
    // fail() ends it instead, so the test decides the moment of each outcome.
    platform::media::ScriptedMoviePlayer::Factory players(5);
    const std::string video = "<customad type=\"video\"><video>" + server.url("/movie/ad.mp4") + "</video></customad>";
    mediation->push(MediationAnswer::With(document(video)));
    view = AdBrokerViewPrivate::createAdBrokerViewWithDelegate(delegate);
    root->view()->addSubview(view);
    view->getAdWithNotification();
    // The player exists before the movie has loaded, which gives the test a moment in which the ad
    // is in full screen and the attempt is still open.
    ASSERT_TRUE(pump([&] { return players.last() != nullptr; }));
    EXPECT_TRUE(view->isInFullScreenMode()) << "viewing the video";
    EXPECT_TRUE(delegate->notices.empty()) << "not yet: it has not started";
    ASSERT_TRUE(pump([&] { return root->modalViewController() != nullptr; }));

    players.last()->finishLoading();
    ASSERT_TRUE(pump([&] { return !delegate->notices.empty(); }));
    EXPECT_EQ(delegate->notices, std::vector<std::string>{"getAdSucceeded"});
    EXPECT_FALSE(view->state().adBeingDisplayed) << "later requests go on";
    // Two screens are stacked: the root presents the ad's full screen, and that one presents the
    // player. The inner test covers the moment when the root presents nothing yet.
    EXPECT_TRUE(pump([&] {
        return std::dynamic_pointer_cast<platform::media::MoviePlayerViewController>(
                   root->modalViewController() ? root->modalViewController()->modalViewController() : nullptr) != nullptr;
    }));

    // The movie ends by itself: the full screen closes, nothing more is said.
    platform::Clock::advance(6);
    // pumpUI() and not pump(), since the closing waits on the full screen's short timers. The
    // advance of 6 above runs past the 5 given to the factory, which brings the movie to its end.
    EXPECT_TRUE(pumpUI([&] { return !view->isInFullScreenMode() && root->modalViewController() == nullptr; }));
    EXPECT_EQ(view->state().adBrokerMovieView, nullptr);
    EXPECT_EQ(delegate->notices, std::vector<std::string>{"getAdSucceeded"});

    // A video that fails before it plays ends its attempt as a failure.
    delegate->notices.clear();
    mediation->push(MediationAnswer::With(document(video)));
    view->getAdWithNotification();
    // The first player is still the last one made until the second appears, so a test for a
    // non-null last() would pass too early and fail() would hit the old movie. Counting to 2
    // avoids that.
    ASSERT_TRUE(pump([&] { return players.made().size() == 2 && root->modalViewController() != nullptr; }));
    players.last()->fail(platform::Error("NSURLErrorDomain", -1100, "not found"));
    ASSERT_TRUE(pump([&] { return !delegate->notices.empty(); }));
    EXPECT_EQ(delegate->notices, std::vector<std::string>{"getAdFailed"});
    EXPECT_TRUE(pumpUI([&] { return !view->isInFullScreenMode() && root->modalViewController() == nullptr; }));
}

// A video on a banner request whose movie is slow to start is given up at
// the display's bound; when it does start, later, that attempt is over: no
// second outcome, no pixel, and the slot's record of its ad stays as it was.
TEST_F(CustomAdTest, AVideoBannerThatStartsAfterItsBoundEndsNothing) {
    // An HTML ad fills the slot first, so there is a record that the late video could wrongly
    // overwrite.
    platform::media::ScriptedMoviePlayer::Factory players(5);
    auto pixels = sim::ServiceState<sim::AdBrokerPixelState>::Of(server);
    view = AdBrokerViewPrivate::createAdBrokerViewWithDelegate(delegate);
    root->view()->addSubview(view);
    mediation->push(MediationAnswer::With(
        MediationState::Ad("html").withXhtml("<b>before</b>").withClickURL("http://c/before").document()));
    view->getAdWithNotification();
    ASSERT_TRUE(pump([&] { return !delegate->notices.empty(); }));
    ASSERT_EQ(delegate->notices, std::vector<std::string>{"getAdSucceeded"});
    // Kept for the comparison at the end. The video's attempt fails, so it has to leave the HTML
    // ad as the current one.
    const auto before = view->state().currentAd;
    delegate->notices.clear();

    const std::string video = "<customad type=\"video\"><video>" + server.url("/movie/ad.mp4") + "</video></customad>";
    mediation->push(MediationAnswer::With(document(video, {server.url("/adbroker/pixel/late-video")})));
    view->getAdWithNotification();
    ASSERT_TRUE(pump([&] { return players.last() != nullptr && root->modalViewController() != nullptr; }));
    // Moves the clock by exactly the display's bound while the movie is still loading. Neither
    // finishLoading() nor fail() has been called, so the timeout is what ends the attempt.
    platform::Clock::advance(broker::kDisplayTimeout);
    ASSERT_TRUE(pump([&] { return !delegate->notices.empty(); })) << "given up at the display's bound";
    EXPECT_EQ(delegate->notices, std::vector<std::string>{"getAdFailed"});

    players.last()->finishLoading();  // it starts, late
    // A plain wait with small steps, to let a second notice or a pixel arrive if one were going
    // to. The three checks after it are about things that must not have happened.
    platform::testing::PumpUntil([] { return false; }, 0.3, 0.005);
    EXPECT_EQ(delegate->notices, std::vector<std::string>{"getAdFailed"}) << "no second outcome";
    EXPECT_EQ(view->state().currentAd, before) << "the slot's record of its ad stays";
    EXPECT_EQ(pixels->count("/adbroker/pixel/late-video"), 0);
}

// A video interstitial counts (its pixels) once it starts playing: one that
// fails before it plays is no ad on screen.
TEST_F(CustomAdTest, AVideoInterstitialCountsOnceItPlays) {
    // One factory serves both rounds, so its list of players grows from one round to the next.
    platform::media::ScriptedMoviePlayer::Factory players(5);
    auto pixels = sim::ServiceState<sim::AdBrokerPixelState>::Of(server);
    for (const bool plays : {true, false}) {
        SCOPED_TRACE(plays ? "plays" : "fails before it plays");
        delegate->notices.clear();
        // A pixel path for each round. The counts live in the server's state and go on across
        // rounds, so a shared path would let the first round's pixel count in the second.
        const std::string pixel = std::string("/adbroker/pixel/video/") + (plays ? "plays" : "fails");
        const std::string video = "<customad type=\"video\"><video>" + server.url("/movie/ad.mp4") + "</video></customad>";
        mediation->push(MediationAnswer::With(document(video, {server.url(pixel)})));
        view = AdBrokerViewPrivate::createAdBrokerViewWithDelegate(delegate);
        view->getInterstitialAd();
        ASSERT_TRUE(pump([&] { return !delegate->notices.empty(); }));
        ASSERT_EQ(delegate->notices, std::vector<std::string>{"getInterstitialAdSucceeded"});
        // Read just before the display: 0 in the first round, 1 in the second. Waiting for one
        // more than this makes sure last() is the player of this round.
        const std::size_t made = players.made().size();
        EXPECT_TRUE(view->displayInterstitial());
        ASSERT_TRUE(pump([&] { return players.made().size() == made + 1 && root->modalViewController() != nullptr; }));
        platform::testing::PumpUntil([] { return false; }, 0.2, 0.005);
        EXPECT_EQ(pixels->count(pixel), 0) << "not yet: it has not started";
        if (plays) {
            players.last()->finishLoading();
            EXPECT_TRUE(pump([&] { return pixels->count(pixel) == 1; }));
        } else {
            players.last()->fail(platform::Error("NSURLErrorDomain", -1100, "not found"));
            // Failing before the start still closes an interstitial that was activated, though no
            // pixel is sent for it.
            EXPECT_TRUE(pumpUI([&] { return delegate->count("interstitialClosed") == 1; }));
        }
        platform::testing::PumpUntil([] { return false; }, 0.2, 0.005);
        EXPECT_EQ(pixels->count(pixel), plays ? 1 : 0);
        // Let go while its movie may still be up, and the screen dismissed
        // from outside: nothing of the slot outlives it.
        std::weak_ptr<AdBrokerViewPrivate> slot = view;
        // Weak pointers, because the question is who else keeps these objects. A shared pointer
        // here would keep them alive by itself.
        std::weak_ptr<broker::AdBrokerMovieView> movie = view->state().adBrokerMovieView;
        // In the round that plays, the movie has started and has not reached its end when the slot
        // goes, which is the harder case. In the failing round the screen has already closed, so
        // there may be nothing left to dismiss.
        view.reset();
        if (root->modalViewController()) root->dismissModalViewControllerAnimated(false);
        pumpUI([&] { return root->modalViewController() == nullptr; });
        EXPECT_TRUE(pumpUI([&] { return slot.expired(); })) << "the slot is not kept alive by its movie";
        EXPECT_TRUE(pumpUI([&] { return movie.expired(); })) << "nor its movie by the views it sits in";
        // Activated, it is closed once, also when the slot went first.
        platform::testing::PumpUntil([] { return false; }, 0.2, 0.005);
        // In the failing round the notice came earlier, and letting the slot go must not add a
        // second. In the playing round it comes from the dismissal above.
        EXPECT_EQ(delegate->count("interstitialClosed"), 1);
    }
}

TEST_F(CustomAdTest, AnHtmlInterstitialThatClosesItselfOpensWithoutItsToolbar) {
    struct Case {
        const char* name;
        std::string markup;
        int toolbarStatus;
    };
    // The page's own markup decides. A link to "adbrokerjavascript:minimize" means the page brings
    // its own way to close, which gives toolbar status 1; a page without one gets 0.
    const Case cases[] = {
        {"closes itself through the page", "<a href=\"adbrokerjavascript:minimize\">close</a>", 1},
        {"a plain page", "<b>plain</b>", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate->notices.clear();
        mediation->push(MediationAnswer::With(MediationState::HtmlAd(c.markup, server.url("/fam/click/i"))));
        view = AdBrokerViewPrivate::createAdBrokerViewWithDelegate(delegate);
        view->getInterstitialAd();
        ASSERT_TRUE(pump([&] { return !delegate->notices.empty(); }));
        ASSERT_EQ(delegate->notices, std::vector<std::string>{"getInterstitialAdSucceeded"});
        EXPECT_TRUE(view->displayInterstitial());
        const auto& browser = view->state().adbrokerFullScreenViewController;
        // Read straight after displayInterstitial(), with no pumping in between, so the toolbar is
        // settled before the screen comes up.
        EXPECT_EQ(browser->toolbarStatus(), c.toolbarStatus);
        EXPECT_TRUE(browser->rotationDisabled()) << "a plain web interstitial does not turn";
        EXPECT_TRUE(view->isInFullScreenMode());
        // Waits until the screen is fully up, so this is an ordinary close. Closing before the
        // presentation has run is a case of its own in the next test.
        ASSERT_TRUE(pumpUI([&] { return browser->isMaximized(); }));
        view->closeFullScreenView();
        EXPECT_TRUE(pumpUI([&] { return delegate->count("interstitialClosed") == 1; }));
        EXPECT_EQ(root->modalViewController(), nullptr);
        view.reset();
    }
}

// --- presenting an interstitial ---

// An interstitial goes over whatever the application has on screen, however
// many screens deep; where nothing can present it, the display fails and no
// activation is announced, so the application starts its station at once.
// Each activated interstitial ends with exactly one closed notice, even when
// it is closed before its presentation has run.
TEST_F(CustomAdTest, AnInterstitialGoesOverTheTopMostScreenOrFailsAndEndsWithOneCloseNotice) {
    // `shown` is what displayInterstitial() has to answer. It is true for the cases closed at once
    // as well: the display was accepted and activated, it just did not last until the screen came
    // up.
    struct Case {
        const char* name;
        bool custom;          // a custom-ad interstitial (its own container) or an HTML one
        int screensOver;      // screens the application has presented over its root
        bool presenter;       // the application answers a controller
        bool closeAtOnce;     // closed before the presentation has run
        bool shown;
    };
    const Case cases[] = {
        {"html over the root", false, 0, true, false, true},
        {"html over two presented screens", false, 2, true, false, true},
        {"html without a presenter", false, 0, false, false, false},
        {"html closed before it came up", false, 1, true, true, true},
        {"custom over two presented screens", true, 2, true, false, true},
        {"custom without a presenter", true, 0, false, false, false},
        {"custom closed before it came up", true, 0, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate->notices.clear();
        delegate->controller = root;
        std::shared_ptr<platform::ui::ViewController> top = root;
        // Each screen is presented by the one before it, and the loop runs so that this has taken
        // effect before the next one is added. `top` ends as the last in the chain, or stays the
        // root when there are none.
        for (int i = 0; i < c.screensOver; ++i) {
            auto screen = std::make_shared<platform::ui::ViewController>();
            (void)top->presentModalViewController(screen, false);
            platform::RunLoop::main().runPending();
            top = screen;
        }
        // The position of the case in the table, found from its address, gives each case a pixel
        // path of its own. This needs `c` to be a reference into `cases`; with a copy the
        // subtraction would mean nothing.
        const std::string pixel = "/adbroker/pixel/over/" + std::to_string(&c - cases);
        const std::string ad = c.custom ? document(customAd("type=\"interstitial\""), {server.url(pixel)})
                                        : MediationState::Ad("html")
                                              .withXhtml("<b>full</b>")
                                              .withClickURL(server.url("/fam/click/i"))
                                              .withPixels({server.url(pixel)})
                                              .document();
        mediation->push(MediationAnswer::With(ad));
        view = AdBrokerViewPrivate::createAdBrokerViewWithDelegate(delegate);
        view->getInterstitialAd();
        ASSERT_TRUE(pump([&] { return !delegate->notices.empty(); }));
        ASSERT_EQ(delegate->notices, std::vector<std::string>{"getInterstitialAdSucceeded"});
        delegate->notices.clear();
        // Taken away after the ad was prepared, so loading succeeds in these cases too and it is
        // the display alone that has to fail.
        if (!c.presenter) delegate->controller = nullptr;

        EXPECT_EQ(view->displayInterstitial(), c.shown);
        if (!c.shown) {
            EXPECT_EQ(delegate->count("interstitialActivated"), 0);
            EXPECT_FALSE(view->isInFullScreenMode()) << "later requests must not be refused";
        } else {
            EXPECT_EQ(delegate->count("interstitialActivated"), 1);
            const auto custom = view->state().adBrokerCustomAdView;
            // The two kinds close in different ways: a custom ad through its own view, an HTML one
            // through the engine's full screen. Both have to lead to the same single notice.
            auto close = [&] {
                if (c.custom) custom->closeInterstitial();
                else view->closeFullScreenView();
            };
            if (c.closeAtOnce) {
                close();
            } else {
                // Checked on `top` and not on the root. With screens stacked, the root presents
                // one of them anyway, so its modal controller would say nothing about the ad.
                EXPECT_TRUE(pumpUI([&] { return top->modalViewController() != nullptr; })) << "over the top screen";
                if (c.custom) EXPECT_TRUE(pumpUI([&] { return custom->window() != nullptr; }));
                else EXPECT_TRUE(pumpUI([&] { return view->state().adbrokerFullScreenViewController->isMaximized(); }));
                close();
            }
            // The wait ends at the first notice. The pause after it gives a second one time to
            // arrive, and the exact count then rules it out.
            EXPECT_TRUE(pumpUI([&] { return delegate->count("interstitialClosed") >= 1; }));
            platform::testing::PumpUntil([] { return false; }, 0.2, 0.005);
            EXPECT_EQ(delegate->count("interstitialClosed"), 1);
            // The ad is gone from above the top screen, while the application's own screens stay
            // as they were.
            EXPECT_EQ(top->modalViewController(), nullptr);
        }
        // Counted once its screen has appeared, and only then.
        auto pixels = sim::ServiceState<sim::AdBrokerPixelState>::Of(server);
        // Shown and left to come up gives 1. "html closed before it came up" is shown but closed
        // at once, so it gives 0, as do the cases without a presenter.
        const int counted = c.shown && !c.closeAtOnce ? 1 : 0;
        if (counted) {
            EXPECT_TRUE(pump([&] { return pixels->count(pixel) == 1; }));
        }
        platform::testing::PumpUntil([] { return false; }, 0.2, 0.005);
        EXPECT_EQ(pixels->count(pixel), counted) << "no pixel for an ad not on screen";
        view.reset();
        // Dismissing from the root clears the stack of screens this case built, so the next one
        // starts from a bare root.
        if (root->modalViewController()) root->dismissModalViewControllerAnimated(false);
        platform::RunLoop::main().runPending();
    }
}

// --- the movie view ---

TEST_F(CustomAdTest, TheOverlayIsBuiltFromTheItemsThatCanBeMade) {
    auto movie = AdBrokerMovieView::initWithWithAdBrokerDelegate(delegate, handler);
    // Five items go in and two come out. "Done" and "Visit" are whole; the picture item has an
    // "open_url" without an address, "Odd" asks for the unknown action "dance", and the "Undo"
    // item is left out too. A bad item costs just itself, not the movie.
    const std::string xml =
        "<customad type=\"video\"><video scaling=\"MPMovieScalingModeFill\">http://m/a.mp4</video><toolbar>"
        "<item type=\"SystemItem\" subtype=\"UIBarButtonSystemItemDone\"><action type=\"done\"/></item>"
        "<item type=\"Image\" image=\"" +
        picture() +
        "\"><action type=\"open_url\"></action></item>"
        "<item type=\"Title\" title=\"Visit\" style=\"UIBarButtonItemStyleBordered\" width=\"80\">"
        "<action type=\"open_url\">http://ad.example/visit</action></item>"
        "<item type=\"Title\" title=\"Odd\"><action type=\"dance\">x</action></item>"
        "<item type=\"SystemItem\" subtype=\"UIBarButtonSystemItemUndo\"><action type=\"replay\"/></item>"
        "</toolbar></customad>";
    const auto* record = read(xml);
    ASSERT_TRUE(record);
    ASSERT_TRUE(movie->parseCustomAdXMLData(*record, "video"));
    EXPECT_EQ(movie->movieURL(), "http://m/a.mp4");
    EXPECT_EQ(movie->scalingMode(), platform::media::MovieScalingMode::Fill);
    EXPECT_TRUE(movie->displayOverlayView());
    const auto& items = movie->overlayToolBar()->items();
    ASSERT_EQ(items.size(), 2u) << "the image item without its address and the unknown ones are left out";
    EXPECT_EQ(items[0]->systemItem(), platform::ui::BarButtonSystemItem::Done);
    EXPECT_EQ(items[1]->title(), "Visit");
    EXPECT_EQ(items[1]->style(), platform::ui::BarButtonItemStyle::Bordered);
    // The title item, pressed while nothing plays, hands its address on.
    items[1]->press();
    EXPECT_EQ(handler->clicks, std::vector<std::string>{"http://ad.example/visit"});

    auto empty = AdBrokerMovieView::initWithWithAdBrokerDelegate(delegate, handler);
    // Spaces alone count as no address. This read() also replaces the reader, so `record` from
    // above must not be used from here on.
    const auto* none = read("<customad type=\"video\"><video>  </video></customad>");
    EXPECT_FALSE(empty->parseCustomAdXMLData(*none, "video")) << "a video without its address";
}

// The movie's own pictures (its loading picture, a toolbar item's picture)
// in every way a server misbehaves: the parse answers at once, the main loop
// goes on, the movie is whole without them once their bound has passed, and
// the next movie gets its pictures.
TEST_F(CustomAdTest, AMoviesPicturesNeverHoldTheMainLoopWhateverTheServerDoes) {
    // Four ways to misbehave and then a well-behaved server. The last round shows that the earlier
    // ones left nothing behind that would keep a movie from getting its pictures.
    const struct {
        const char* name;
        sim::Misbehaviour how;
    } modes[] = {
        {"trickle", sim::Misbehaviour::trickle(1)},
        {"endless body", sim::Misbehaviour::endlessBody(0.01)},
        {"stall after the head", sim::Misbehaviour::stallAfterHead()},
        {"huge declared length", sim::Misbehaviour::hugeDeclaredLength()},
        {"none", {}},
    };
    // The same picture address appears twice, as the loading picture and as the toolbar item's
    // picture. The title item has no picture and is there to show what remains when the other one
    // goes.
    const std::string xml = "<customad type=\"video\"><video>http://m/a.mp4</video><loadingimage>" + picture() +
                            "</loadingimage><toolbar><item type=\"Image\" image=\"" + picture() +
                            "\"><action type=\"done\"/></item><item type=\"Title\" title=\"Visit\"><action "
                            "type=\"open_url\">http://ad.example/visit</action></item></toolbar></customad>";
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.name);
        const bool good = mode.how.mode == sim::Misbehaviour::Mode::None;
        // Removes the previous round's behaviour first. The good round sets none of its own, so
        // without this it would run against the one before it.
        server.clearMisbehaviours();
        if (!good) server.setMisbehaviour("/fam/image/", mode.how);
        // The server's request log goes on across rounds, so the test compares with the number
        // from before. Two more are expected, one for each place that uses the address.
        const std::size_t before = server.requestsTo("/fam/image/good.png").size();
        auto movie = AdBrokerMovieView::initWithWithAdBrokerDelegate(delegate, handler);
        const auto* record = read(xml);
        ASSERT_TRUE(record);
        ASSERT_TRUE(movie->parseCustomAdXMLData(*record, "video"));
        ASSERT_EQ(movie->overlayToolBar()->items().size(), 2u);
        EXPECT_EQ(movie->overlayToolBar()->items()[0]->image(), nullptr) << "not fetched while parsing";
        ASSERT_TRUE(pump([&] { return server.requestsTo("/fam/image/good.png").size() == before + 2; }));
        // Posts a task while the pictures are under way. It can run only if the main loop is free,
        // which it would not be if a fetch were waited for on it.
        bool ran = false;
        platform::RunLoop::main().post([&] { ran = true; });
        EXPECT_TRUE(pump([&] { return ran; })) << "the main loop goes on meanwhile";
        // Three times the bound of one fetch, so that the picture loads are past their limit in
        // the misbehaving rounds. The good round needs no time to pass.
        if (!good) platform::Clock::advance(broker::AdBrokerUtilities::kImageFetchTimeout * 3);
        // In the good round this holds from the start, as both items are there after the parse;
        // the wait for the item's image below does the real work. In the other rounds the count
        // has to drop from 2 to 1.
        EXPECT_TRUE(pump([&] { return movie->overlayToolBar()->items().size() == (good ? 2u : 1u); }));
        if (good) {
            EXPECT_TRUE(pump([&] { return movie->overlayToolBar()->items()[0]->image() != nullptr; }));
            EXPECT_TRUE(pump([&] { return movie->loadingImageView() != nullptr; }));
        } else {
            // With the picture item gone, "Visit" has moved from index 1 to index 0.
            EXPECT_EQ(movie->overlayToolBar()->items()[0]->title(), "Visit") << "the item without its picture left";
            EXPECT_EQ(movie->loadingImageView(), nullptr);
        }
    }
}

// Whoever asked for pictures may go first: the loads stop and nothing calls back.
TEST_F(CustomAdTest, AViewLetGoWhileItsPicturesLoadHearsNothing) {
    // The server answers with the head and then holds the body back, so the loads are sure to be
    // still under way when the views are let go.
    server.setMisbehaviour("/fam/image/", sim::Misbehaviour::stallAfterHead());
    for (const char* kind : {"custom", "movie"}) {
        SCOPED_TRACE(kind);
        bool called = false;
        // Typed as the common base, so one variable can follow both the custom ad and the movie.
        std::weak_ptr<platform::ui::View> gone;
        if (kind == std::string("custom")) {
            const auto* record = read(customAd("type=\"carousel\""));
            ASSERT_TRUE(record);
            auto custom = AdBrokerCustomAdView::initWithAdBrokerDelegate(delegate, handler, {});
            ASSERT_TRUE(custom->parseCustomAdXMLData(*record, record->attributes, "carousel"));
            // The custom ad loads on request and reports back; the movie starts its loads with the
            // parse and takes no callback. For the movie, then, the check of `called` holds
            // anyway, and the rest of the round shows that late answers do no harm.
            custom->loadPictures([&](bool) { called = true; });
            gone = custom;
        } else {
            const auto* record = read("<customad type=\"video\"><video>http://m/a.mp4</video><loadingimage>" + picture() +
                                      "</loadingimage></customad>");
            ASSERT_TRUE(record);
            auto movie = AdBrokerMovieView::initWithWithAdBrokerDelegate(delegate, handler);
            ASSERT_TRUE(movie->parseCustomAdXMLData(*record, "video"));
            gone = movie;
        }
        // The last shared pointer went at the end of the block above and the loop has not run
        // since. The view therefore has to go at once, not when its load ends.
        EXPECT_TRUE(gone.expired()) << "a load under way does not keep its view";
        platform::testing::PumpUntil([] { return false; }, 0.1);
        // Lets the held bodies through, and then the clock passes the fetch bound. Both ways a
        // forgotten load could end are tried before `called` is read.
        server.releaseStalls();
        platform::Clock::advance(broker::AdBrokerUtilities::kImageFetchTimeout * 3);
        platform::testing::PumpUntil([] { return false; }, 0.2);
        EXPECT_FALSE(called);
    }
}

TEST_F(CustomAdTest, PlayAnotherMovieReplacesTheKeptMovieOnEachPlayerPath) {
    platform::media::ScriptedMoviePlayer::Factory players(5);
    // One system version on each side of 3.2, where the presented player begins. The rest of the
    // test is the same for both, so the two paths have to behave alike towards the toolbar and the
    // handler.
    for (const char* version : {"4.1", "3.1"}) {
        SCOPED_TRACE(version);
        platform::ui::Device::currentDevice().setSystemVersion(version);
        const bool older = std::string(version) == "3.1";
        EXPECT_EQ(AdBrokerMovieView::usesOlderPlayerPath(), older);
        handler->notices.clear();
        auto movie = AdBrokerMovieView::initWithWithAdBrokerDelegate(delegate, handler);
        const auto* record = read("<customad type=\"video\"><video>http://m/first.mp4</video><toolbar>"
                                  "<item type=\"Title\" title=\"Next\"><action type=\"play_movie\">http://m/second.mp4"
                                  "</action></item><item type=\"Title\" title=\"Again\"><action type=\"replay\"/></item>"
                                  "<item type=\"Title\" title=\"Done\"><action type=\"done\"/></item></toolbar></customad>");
        ASSERT_TRUE(movie->parseCustomAdXMLData(*record, "video"));
        ASSERT_TRUE(movie->loadAndPlayMovie(std::nullopt));
        ASSERT_TRUE(pump([&] { return root->modalViewController() == movie->fullScreenController(); }));
        players.last()->finishLoading();
        ASSERT_TRUE(pump([&] { return movie->isPlaying(); }));
        EXPECT_EQ(movie->moviePlayerController() != nullptr, !older) << "a presented player only from 3.2";
        EXPECT_EQ(handler->count("movieViewDidStartPlaying"), 1);

        // The movie ends; the overlay stays for the viewer's choice.
        platform::Clock::advance(6);
        ASSERT_TRUE(pump([&] { return !movie->isPlaying() && !movie->overlayToolBar()->isHidden(); }));
        // A copy of the list, so the items can be pressed later whatever the movie does with its
        // toolbar in between.
        const auto items = movie->overlayToolBar()->items();
        items[0]->press();  // "Next"
        EXPECT_EQ(movie->movieURL(), "http://m/second.mp4") << "the new movie replaces the kept one";
        EXPECT_EQ(players.last()->contentURL().absoluteString(), "http://m/second.mp4");
        players.last()->finishLoading();
        ASSERT_TRUE(pump([&] { return movie->isPlaying(); }));
        platform::Clock::advance(6);
        ASSERT_TRUE(pump([&] { return !movie->isPlaying(); }));
        // A replay goes back to the address the movie keeps now. After "Next" that is the second
        // movie, not the first one from the XML.
        items[1]->press();  // "Again": the second movie again
        EXPECT_EQ(players.last()->contentURL().absoluteString(), "http://m/second.mp4");
        players.last()->finishLoading();
        ASSERT_TRUE(pump([&] { return movie->isPlaying(); }));

        // Pressed during play and not after the end, so the player has to be stopped as part of
        // closing. The handler hears of it once.
        items[2]->press();  // "Done" while playing: the full screen closes
        ASSERT_TRUE(pumpUI([&] { return handler->count("closeFullScreenVideo") == 1; }));
        EXPECT_TRUE(pumpUI([&] { return root->modalViewController() == nullptr; }));
        EXPECT_EQ(movie->superviewPointer(), nullptr);
    }
}

// The older player path turns the movie with the device, hearing the turns
// with a count of its own (begun where it starts listening, ended once when
// it stops): another holder ending first leaves the movie hearing a turn,
// and the movie's close never ends another's count. It turns to the
// interface as it stands and never puts the status bar's orientation back
// from what it saw when it was made.
TEST_F(CustomAdTest, TheOlderMovieHearsTheDeviceTurnWhoeverElseStopsListening) {
    platform::media::ScriptedMoviePlayer::Factory players(5);
    namespace ui = platform::ui;
    auto& application = ui::Application::sharedApplication();
    auto& device = ui::Device::currentDevice();
    device.setSystemVersion("3.1");
    ASSERT_TRUE(AdBrokerMovieView::usesOlderPlayerPath());
    // The checks at the end read whether the device still generates notices. That says something
    // about the movie's own count only if nobody held one to begin with.
    ASSERT_FALSE(device.isGeneratingDeviceOrientationNotifications()) << "nobody else listens";
    struct Case {
        const char* name;
        bool otherBeginsFirst;     // the other holder began before the movie played
        bool otherOutlivesMovie;   // the other holder still holds when the movie closes
    };
    const Case cases[] = {
        {"another holder began first and ends first", true, false},
        {"another holder began after the movie and ends first", false, false},
        {"another holder outlives the movie", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        handler->notices.clear();
        // The device and the application are shared objects, so each case sets both back to
        // portrait before it makes its movie.
        device.setOrientation(ui::DeviceOrientation::Portrait);
        application.setStatusBarOrientation(ui::InterfaceOrientation::Portrait);
        auto movie = AdBrokerMovieView::initWithWithAdBrokerDelegate(delegate, handler);
        const auto* record = read("<customad type=\"video\"><video>http://m/first.mp4</video><toolbar>"
                                  "<item type=\"Title\" title=\"Done\"><action type=\"done\"/></item></toolbar>"
                                  "</customad>");
        ASSERT_TRUE(movie->parseCustomAdXMLData(*record, "video"));
        // Another screen turned the interface after the movie was made.
        application.setStatusBarOrientation(ui::InterfaceOrientation::LandscapeLeft);
        if (c.otherBeginsFirst) device.beginGeneratingDeviceOrientationNotifications();
        ASSERT_TRUE(movie->loadAndPlayMovie(std::nullopt));
        players.last()->finishLoading();
        ASSERT_TRUE(pump([&] { return movie->isPlaying(); }));
        EXPECT_EQ(application.statusBarOrientation(), ui::InterfaceOrientation::LandscapeLeft)
            << "the status bar is not put back to what the movie saw when it was made";
        auto playerView = players.last()->view();
        ASSERT_TRUE(playerView);
        const ui::AffineTransform before = playerView->transform();
        // Counts for the three cases: first, the other makes 1, the movie 2, and the other's end
        // leaves 1; second, the movie makes 1, the other 2, and its end leaves 1; third, both stay
        // at 2. In each of them the movie still has its own when the device turns.
        if (!c.otherBeginsFirst) device.beginGeneratingDeviceOrientationNotifications();
        if (!c.otherOutlivesMovie) device.endGeneratingDeviceOrientationNotifications();

        device.setOrientation(ui::DeviceOrientation::LandscapeRight);
        // Read with no pumping in between, so the movie has to follow the turn within the call
        // that sets the orientation.
        EXPECT_NE(playerView->transform(), before) << "the turn reached the movie";

        movie->overlayToolBar()->items()[0]->press();  // "Done"
        ASSERT_TRUE(pumpUI([&] { return handler->count("closeFullScreenVideo") == 1; }));
        EXPECT_EQ(application.statusBarOrientation(), ui::InterfaceOrientation::LandscapeLeft)
            << "nor at its close";
        movie.reset();
        // Only in the third case does a holder remain: 2 less the movie's one leaves 1. A movie
        // that ended its count twice would bring that to 0 and silence the other holder.
        EXPECT_EQ(device.isGeneratingDeviceOrientationNotifications(), c.otherOutlivesMovie)
            << "the movie ended its own count, once";
        if (c.otherOutlivesMovie) device.endGeneratingDeviceOrientationNotifications();
    }
    // Puts the shared device and application back to portrait for the tests that run after this
    // one.
    device.setOrientation(ui::DeviceOrientation::Portrait);
    application.setStatusBarOrientation(ui::InterfaceOrientation::Portrait);
}

// The status bar has one keeper while a movie is up: the full screens that
// hold it hidden (the movie's and any other of the ad layer's, which opens
// and closes in any order around the movie). It goes back as it was before
// the first of them once the last has gone, and stays hidden while any is
// up: the movie's close does not put back what it saw when it was made.
TEST_F(CustomAdTest, TheStatusBarIsKeptByTheFullScreensThatHoldItWhateverOrderTheyGo) {
    platform::media::ScriptedMoviePlayer::Factory players(5);
    auto& application = platform::ui::Application::sharedApplication();
    // The flags combine who holds the bar hidden and who lets go first. The case with
    // `hiddenBefore` shows that the end is a return to the former state, not simply showing the
    // bar again.
    struct Case {
        const char* name;
        bool hiddenBefore;     // as the application had it
        bool otherBefore;      // another full screen holds it before the movie is made
        bool otherDuring;      // another full screen takes it while the movie is up
        bool otherGoesFirst;   // that one goes before the movie closes
    };
    const Case cases[] = {
        {"the movie alone", false, false, false, false},
        {"the movie alone, the application had hidden it", true, false, false, false},
        {"another from before, going while the movie is up", false, true, false, true},
        {"another from before, going after the movie", false, true, false, false},
        {"another taken while the movie is up, going after it", false, false, true, false},
        {"another taken while the movie is up, going before it", false, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        application.setStatusBarHidden(c.hiddenBefore, false);
        handler->notices.clear();
        std::shared_ptr<void> other;  // another full screen's hold (an empty pointer: test its use count)
        // The returned pointer is the hold itself: the bar stays hidden for this holder until the
        // pointer is reset.
        if (c.otherBefore) other = broker::HideStatusBar();
        auto movie = AdBrokerMovieView::initWithWithAdBrokerDelegate(delegate, handler);
        const auto* record = read("<customad type=\"video\"><video forcequit=\"YES\">http://m/a.mp4</video></customad>");
        ASSERT_TRUE(movie->parseCustomAdXMLData(*record, "video"));
        ASSERT_TRUE(movie->loadAndPlayMovie(std::nullopt));
        ASSERT_TRUE(pump([&] { return root->modalViewController() == movie->fullScreenController(); }));
        EXPECT_TRUE(application.isStatusBarHidden()) << "hidden while the movie is up";
        if (c.otherDuring) other = broker::HideStatusBar();
        players.last()->finishLoading();
        ASSERT_TRUE(pump([&] { return movie->isPlaying(); }));
        // Resets the other hold while the movie plays. The bar has to stay hidden, as the movie's
        // own hold is still there.
        if (c.otherGoesFirst) {
            other.reset();
            EXPECT_TRUE(application.isStatusBarHidden()) << "the movie is still up";
        }
        platform::Clock::advance(6);  // the movie ends, and closes (force quit)
        ASSERT_TRUE(pumpUI([&] { return handler->count("closeFullScreenVideo") == 1; }));
        ASSERT_TRUE(pumpUI([&] { return root->modalViewController() == nullptr; }));
        // True where the other full screen goes last. The movie has closed by now, so this one
        // hold has to keep the bar hidden, and its release is what brings the former state back.
        if (other.use_count() > 0) {
            EXPECT_TRUE(application.isStatusBarHidden()) << "another full screen is still up";
            other.reset();
        }
        EXPECT_EQ(application.isStatusBarHidden(), c.hiddenBefore) << "back as it was before the first hold";
        movie.reset();
        platform::testing::PumpUntil([] { return false; }, 0.05, 0.005);
    }
    // The last cases leave the bar as they found it, but it belongs to the shared application, so
    // it is set to visible explicitly for later tests.
    application.setStatusBarHidden(false, false);
}

// The toolbar with "Again" would normally keep the overlay up for the viewer's choice after the
// end. With `forcequit` set, the end of the movie closes the full screen without a press.
TEST_F(CustomAdTest, WithForceQuitTheMovieClosesAtItsEndDespiteAnOverlay) {
    platform::media::ScriptedMoviePlayer::Factory players(5);
    auto movie = AdBrokerMovieView::initWithWithAdBrokerDelegate(delegate, handler);
    const auto* record = read("<customad type=\"video\"><video forcequit=\"YES\">http://m/a.mp4</video><toolbar>"
                              "<item type=\"Title\" title=\"Again\"><action type=\"replay\"/></item></toolbar></customad>");
    ASSERT_TRUE(movie->parseCustomAdXMLData(*record, "video"));
    EXPECT_TRUE(movie->forceQuit());
    ASSERT_TRUE(movie->loadAndPlayMovie(std::nullopt));
    ASSERT_TRUE(pump([&] { return root->modalViewController() == movie->fullScreenController(); }));
    players.last()->finishLoading();
    ASSERT_TRUE(pump([&] { return movie->isPlaying(); }));
    platform::Clock::advance(6);
    ASSERT_TRUE(pumpUI([&] { return handler->count("closeFullScreenVideo") == 1; }));
    EXPECT_TRUE(pumpUI([&] { return root->modalViewController() == nullptr; }));
}

}  // namespace
}  // namespace brokertest
