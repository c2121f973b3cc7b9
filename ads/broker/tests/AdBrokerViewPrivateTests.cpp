// The ad view's engine against the simulated mediation server, in manual
// time: the request as the server records it, the answers and what each
// becomes, exactly one outcome notice per attempt (banner and interstitial,
// success, failure, time-out, an interstitial already loaded), the 60 s rule,
// the flip between two ads, and a view released in the middle of a request.
// Answers arrive on transfer threads in real time, so the tests pump the main
// loop until they are in (platform::testing::PumpUntil).

#include <cstdlib>

#include "ads/broker/AdBrokerPixelFirer.h"
#include "ads/broker/AdBrokerViewPrivate.h"
#include "ads/broker/AdBrokerWebView.h"
#include "ads/broker/tests/BrokerTestSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/net/URLConnection.h"
#include "platform/testing/Pump.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/View.h"
#include "sim/AdBrokerStaticService.h"
#include "sim/MediationService.h"
#include "sim/Misbehaviour.h"
#include "sim/Server.h"
#include "sim/ServiceState.h"

namespace brokertest {
namespace {

using broker::AdBrokerViewPrivate;
using sim::MediationAnswer;
using sim::MediationState;

// Stands in for the app's delegate. The outcome callbacks go through note() under their own names,
// and the tests compare those names as strings. The settings are plain fields a test fills in
// before it starts an attempt, and an empty optional stands for a delegate that gives no answer of
// its own.
struct EngineDelegate : RecordingAdDelegate {
    // False rather than empty, so a second ad replaces the first without a flip and reports
    // without the clock being moved. The flip test empties it to get the default.
    std::optional<bool> animations = false;
    std::optional<bool> testing;
    std::optional<std::map<std::string, std::string>> targeting;
    std::optional<platform::location::Location> location;
    std::optional<bool> locationEnabled;
    bool obfuscate = false;

    bool getAdSucceeded() override { return note("getAdSucceeded"); }
    bool getAdFailed() override { return note("getAdFailed"); }
    bool getInterstitialAdSucceeded() override { return note("getInterstitialAdSucceeded"); }
    bool getInterstitialAdFailed() override { return note("getInterstitialAdFailed"); }
    std::optional<bool> animationsEnabled() override { return animations; }
    std::optional<bool> testingEnabled() override { return testing; }
    std::optional<std::map<std::string, std::string>> targetingParameters() override { return targeting; }
    std::optional<platform::location::Location> currentLocation() override { return location; }
    std::optional<bool> locationServicesEnabled() override { return locationEnabled; }
    bool adBrokerObfuscateUDID() override { return obfuscate; }
};

// Owns the server, the delegate and the single view under test. A test pushes its answers first,
// then makes the view and starts an attempt, then pumps until the notice is in. Platform time
// moves only when a test advances it, while the pumping takes real time, so a time-out can be
// reached without waiting for it.
class AdViewEngineTest : public BrokerTest {
protected:
    void SetUp() override {
        BrokerTest::SetUp();
        // Comes before the view exists, so that its timers and request ages are all measured on
        // the manual clock.
        platform::Clock::useManualTime();
        std::string error;
        ASSERT_TRUE(server.start(&error)) << error;
        ASSERT_TRUE(server.installService("mediation"));
        ASSERT_TRUE(server.installService("adbroker-static"));
        // The state objects are fetched after their services are installed. Through them the tests
        // queue answers and read back what the server received.
        mediation = sim::ServiceState<MediationState>::Of(server);
        pixels = sim::ServiceState<sim::AdBrokerPixelState>::Of(server);
        // The base URL is read once the server is running, and the variable is in place before a
        // test makes a view, so requests go to the simulated server.
        setenv(broker::kMediationServerURLKey, server.baseURL().c_str(), 1);
        platform::net::Reachability::setOverrideFlags(platform::net::kReachabilityReachable);
        delegate = std::make_shared<EngineDelegate>();
    }
    void TearDown() override {
        // The view goes first: the answers released on the next line then find no view to act on,
        // and no late notice or new request can come from it while the rest is taken down.
        view.reset();
        server.releaseStalls();
        unsetenv(broker::kMediationServerURLKey);
        BrokerTest::TearDown();
        server.stop();
        platform::Clock::useRealTime();
    }

    // Keeps the view in the fixture as well as returning it, so a test can chain the first call
    // and use the member afterwards. A second call replaces the earlier view. With prefetch set,
    // creation itself starts a request, so the answer has to be pushed beforehand.
    std::shared_ptr<AdBrokerViewPrivate> makeView(bool prefetch = false) {
        view = AdBrokerViewPrivate::createAdBrokerViewWithDelegate(delegate, prefetch);
        return view;
    }
    // Gives false when the condition has not come true within 30 seconds of pumping, which is why
    // callers assert on the result instead of going on with a half-finished attempt.
    static bool pump(const std::function<bool()>& done) { return platform::testing::PumpUntil(done, 30); }
    // Lets whatever is already on its way arrive (for "nothing more happens").
    static void settle() {
        // The condition never holds, so this takes the full half second on each call. That is real
        // time; the platform clock stands still meanwhile and no time-out comes nearer.
        platform::testing::PumpUntil([] { return false; }, 0.5);
    }
    // True as soon as the list holds anything at all. A test that makes a second attempt must
    // clear the notices first, or this returns at once on the old one.
    bool noticed() { return pump([&] { return !delegate->notices.empty(); }); }
    std::vector<std::string> notices() const { return delegate->notices; }
    static MediationAnswer answer(std::string body) { return MediationAnswer::With(std::move(body)); }
    static MediationAnswer stalled(std::string body) { return MediationAnswer::With(std::move(body)).stalled(); }
    // The click address also goes into the markup, and tests read it back through getClickURL() to
    // tell which of several ads ended up current.
    std::string html(const std::string& click) { return MediationState::HtmlAd("<b>ad " + click + "</b>", click); }

    // Declared first and therefore destroyed last, after the view, the delegate and the state
    // objects below it.
    sim::Server server;
    std::shared_ptr<MediationState> mediation;
    std::shared_ptr<sim::AdBrokerPixelState> pixels;
    std::shared_ptr<EngineDelegate> delegate;
    std::shared_ptr<AdBrokerViewPrivate> view;
};

// --- the request ---

TEST_F(AdViewEngineTest, TheRequestCarriesEveryFieldInOrderAndTheTargetingOfACopy) {
    delegate->testing = true;
    // The space and the ampersand are there to exercise the encoding: "rock & roll" has to come
    // out as "rock+%26+roll" in target_params, where a bare ampersand could be taken for a field
    // separator.
    delegate->targeting = std::map<std::string, std::string>{{"genre", "rock & roll"}, {"stationid", "1001"}};
    delegate->locationEnabled = true;
    delegate->location.emplace();
    // The coordinates are printed with six decimals and joined by an encoded comma, so 12.5 and
    // -3.25 become 12.500000%2C-3.250000.
    delegate->location->latitude = 12.5;
    delegate->location->longitude = -3.25;
    mediation->push(answer(html("http://click/1")));
    makeView()->getAdWithNotification();
    ASSERT_TRUE(noticed());

    const std::string id =
        platform::testing::OnWorker([] { return platform::ui::Device::currentDevice().uniqueIdentifier(); });
    // The full set is compared in one go, so an extra field fails the test just as a missing or
    // changed one does. In target_params the engine's UNIQUE_ID and GEOLOCATION come before the
    // delegate's own keys, and FRAMESIZE comes after them. The values are as the server holds
    // them, with the outer layer of encoding already removed.
    const MediationState::Fields expected{
        {"site_id", "site"},
        {"partner_id", "partner"},
        {"format", "iphone"},
        {"version", "1.5"},
        {"sdk_version", broker::AdBrokerUtilities::sharedUtility().getSDKVersion()},
        {"language", "objective-c"},
        {"adtype", "banner"},
        {"device_model", "Phone"},
        {"device_systemname", "Phone OS"},
        {"device_systemversion", "4.1"},
        {"device_connection", "wifi"},
        {"device_hardware", "i386"},
        {"retrynum", "0"},
        {"excluded_banners", ""},
        {"testing", "1"},
        {"app_identifier", broker::AdBrokerUtilities::sharedUtility().getAppIdentifier().value_or("")},
        // Keys and values are encoded once inside the string, then the whole once more.
        {"target_params", "RESPONSE_TYPE=>xml_with_xhtml||UNIQUE_ID=>" + id +
                              "||GEOLOCATION=>12.500000%2C-3.250000||genre=>rock+%26+roll||stationid=>1001"
                              "||FRAMESIZE=>320x50"},
    };
    EXPECT_EQ(mediation->request(0), expected);
    EXPECT_EQ(notices(), std::vector<std::string>{"getAdSucceeded"});
    EXPECT_FALSE(delegate->targeting->contains("GEOLOCATION")) << "the delegate's own targeting is left alone";
}

TEST_F(AdViewEngineTest, TheObfuscatedIdIsOneHashPerTwoDayPeriod) {
    // The device's identifier is read from its store: on a worker.
    auto id = [](bool obfuscate) {
        return platform::testing::OnWorker([&] { return AdBrokerViewPrivate::uniqueIdentifier(obfuscate); });
    };
    const std::string device =
        platform::testing::OnWorker([] { return platform::ui::Device::currentDevice().uniqueIdentifier(); });
    EXPECT_EQ(id(false), device);
    // 172800 seconds are two days, and the integer division numbers the periods: 518400 s gives
    // period 3, and so does 691199 s, while 691200 s gives 4.
    const int period = static_cast<int>(platform::Clock::now()) / 172800;
    const std::string first = id(true);
    // The period number is written in decimal directly before the device identifier and the joined
    // string is hashed, so the result changes with either of them.
    EXPECT_EQ(first, broker::AdBrokerUtilities::md5HashString(std::to_string(period) + device));
    // Moves to the last second of the current period, where the hash must still be the same. The
    // single second added below crosses the border, so both sides of it are tested.
    platform::Clock::advanceTo((period + 1) * 172800.0 - 1);
    EXPECT_EQ(id(true), first);
    platform::Clock::advance(1);
    EXPECT_NE(id(true), first);

    // A delegate that implements adBrokerObfuscateUDID has its requests carry the hash.
    delegate->obfuscate = true;
    mediation->push(answer(html("http://click/1")));
    makeView()->getAdWithNotification();
    ASSERT_TRUE(noticed());
    std::string target;
    for (const auto& [key, value] : mediation->request(0))
        if (key == "target_params") target = value;
    // The clock has not moved since the request, so id(true) computed now falls in the same period
    // as the one sent. The closing bars make sure the value ends there and is not merely a prefix
    // of a longer one.
    EXPECT_NE(target.find("UNIQUE_ID=>" + id(true) + "||"), std::string::npos) << target;
}

TEST_F(AdViewEngineTest, WithoutANetworkTheAttemptFailsAtOnceAndNothingIsSent) {
    // No flag set means not reachable, in place of the reachable network that SetUp puts in.
    platform::net::Reachability::setOverrideFlags(platform::net::ReachabilityFlags{0});
    makeView()->getAdWithNotification();
    // Read without pumping: the failure has to be reported before getAdWithNotification() returns.
    EXPECT_EQ(notices(), std::vector<std::string>{"getAdFailed"});
    EXPECT_EQ(mediation->requestCount(), 0u);
}

// --- the answers ---

TEST_F(AdViewEngineTest, EachAnswerEndsItsAttemptWithOneNotice) {
    using Ad = MediationState::Ad;
    const std::string good = server.url("/fam/image/good.png");
    struct Case {
        const char* name;
        MediationAnswer answer;
        const char* notice;
        // A null pointer means the answer must leave the slot empty. The checks after the attempt
        // branch on this value.
        const char* shown;  // "web", "image" or nothing
    };
    // Some rows matter as pairs. Markup of type html or image needs a click address and fails
    // without one, while a javascript ad succeeds without it. An image-view ad succeeds only once
    // its picture has been fetched and decoded, so a missing and a broken picture both fail
    // although the answer itself is well formed.
    const std::vector<Case> cases = {
        {"html with a click address", answer(html("http://click/h")), "getAdSucceeded", "web"},
        {"text ad", answer(Ad("text").withXhtml("x").withClickURL("http://c").withText("Hi").document()),
         "getAdSucceeded", "web"},
        {"script ad without click address",
         answer(Ad("javascript").withXhtml("<script>var a=1;</script>").document()),
         "getAdSucceeded", "web"},
        {"image ad with markup is html",
         answer(Ad("image").withXhtml("<img src='x'>").withClickURL("http://c").document()),
         "getAdSucceeded", "web"},
        {"image-view ad",
         answer(Ad("imageview")
                    .withClickURL("http://c")
                    .withPixels({server.url("/adbroker/pixel/iv?n=1")})
                    .withImageURL(good)
                    .document()),
         "getAdSucceeded", "image"},
        {"image-view ad whose picture is missing",
         answer(Ad("imageview").withClickURL("http://c").withImageURL(server.url("/fam/image/none.png")).document()),
         "getAdFailed", nullptr},
        {"image-view ad whose picture does not decode",
         answer(Ad("imageview").withClickURL("http://c").withImageURL(server.url("/fam/image/broken.png")).document()),
         "getAdFailed", nullptr},
        {"image ad with markup and no click address",
         answer(Ad("image").withXhtml("<img src='x'>").document()), "getAdFailed", nullptr},
        {"html without click address", answer(Ad("html").withXhtml("<b>x</b>").document()),
         "getAdFailed", nullptr},
        {"error ad", answer(MediationState::ErrorAd()), "getAdFailed", nullptr},
        {"empty body", answer(""), "getAdFailed", nullptr},
        {"not a document", answer("<ad type="), "getAdFailed", nullptr},
        {"error status with no body", MediationAnswer::With("", 500), "getAdFailed", nullptr},
        {"hand-off to a network not built in",
         answer(Ad("sdkcall").withXhtml("<sdkcall network=\"x\"/>").document()), "getAdFailed",
         nullptr},
        // The name is logged by its start: the answer is applied in a
        // main-loop task, which logs no line of the answer's length.
        {"hand-off to a network not built in, named at length",
         answer(Ad("sdkcall").withXhtml("<sdkcall network=\"" + std::string(16 * 1024, 'x') + "\"/>").document()),
         "getAdFailed", nullptr},
        {"custom ad without its customad element", answer(Ad("custom").withXhtml("<custom/>").document()),
         "getAdFailed", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The delegate is shared by all rows, so the notice of the previous one has to go before
        // noticed() can mean anything.
        delegate->notices.clear();
        mediation->push(c.answer);
        makeView()->getAdWithNotification();
        ASSERT_TRUE(noticed());
        // Waiting on after the first notice gives a wrong second one time to arrive. Without this
        // the comparison below could pass too early.
        settle();
        EXPECT_EQ(notices(), std::vector<std::string>{c.notice});
        // A reference into the view, so it must not be used after the reset at the end of the
        // round.
        const auto& s = view->state();
        // These three hold for success and failure alike. A flag left set here would make the view
        // treat the next call as if an attempt were still running.
        EXPECT_FALSE(s.adBeingDisplayed);
        EXPECT_FALSE(s.adRequestActive);
        EXPECT_EQ(s.pendingAd, nullptr);
        if (!c.shown) {
            EXPECT_EQ(s.currentAd, nullptr);
            EXPECT_EQ(s.activeMinimizedView, nullptr);
        } else if (std::string(c.shown) == "web") {
            ASSERT_TRUE(s.currentAd);
            EXPECT_EQ(s.activeMinimizedView, s.adBrokerMinimizedWebView);
            EXPECT_EQ(s.activeMinimizedView->superview(), view);
        } else {
            ASSERT_TRUE(s.currentAd);
            EXPECT_EQ(s.activeMinimizedView, s.imageViewAd);
            // The slot's size, the same 320x50 that the request announces as FRAMESIZE.
            EXPECT_EQ(s.imageViewAd->frame(), platform::ui::Rect(0, 0, 320, 50));
            // An image-view ad's pixels are fired by the engine.
            EXPECT_TRUE(pump([&] { return pixels->count("/adbroker/pixel/iv?n=1") == 1; }));
        }
        view.reset();
    }
}

// Follows an ad from the prefetch through pendingAd into the slot. The fetch on its own gives no
// notice; that belongs to the later getAdWithNotification() call, which uses up the waiting ad.
TEST_F(AdViewEngineTest, APrefetchedAdWaitsSilentlyAndIsShownByTheNextGetAd) {
    mediation->push(answer(html("http://click/p")));
    makeView(true);
    ASSERT_TRUE(pump([&] { return view->state().pendingAd != nullptr; }));
    EXPECT_EQ(view->state().activeMinimizedView, nullptr);
    EXPECT_TRUE(notices().empty());
    view->getAdWithNotification();
    ASSERT_TRUE(noticed());
    EXPECT_EQ(notices(), std::vector<std::string>{"getAdSucceeded"});
    EXPECT_EQ(mediation->requestCount(), 1u) << "the pending ad needs no new request";
    EXPECT_EQ(view->state().currentAd->getClickURL(), "http://click/p");
}

// --- the view change ---

TEST_F(AdViewEngineTest, ASecondAdFlipsInAndReportsWhenTheFlipEnds) {
    delegate->animations = std::nullopt;  // animating is the default
    // Queued answers are handed out in the order they were pushed, one per request, so the second
    // call gets the second ad.
    mediation->push(answer(html("http://click/1")));
    mediation->push(answer(html("http://click/2")));
    makeView()->getAdWithNotification();
    ASSERT_TRUE(noticed()) << "the first ad has nothing to flip from";
    EXPECT_EQ(platform::ui::View::pendingAnimationCount(), 0);
    // Kept so that the change of view can be seen, and so that the old view can still be examined
    // after it has left the slot.
    const auto first = view->state().activeMinimizedView;

    delegate->notices.clear();
    view->getAdWithNotification();
    // The swap happens when the flip begins, not when it ends, so the new view is already active
    // while the animation still has its whole duration to run.
    ASSERT_TRUE(pump([&] { return view->state().activeMinimizedView != first; }));
    const auto animation = platform::ui::View::lastAnimation();
    ASSERT_TRUE(animation);
    EXPECT_EQ(animation->duration, broker::kViewChangeAnimationDuration);
    EXPECT_EQ(animation->transition, platform::ui::AnimationTransition::FlipFromRight);
    EXPECT_EQ(animation->curve, platform::ui::AnimationCurve::EaseInOut);
    EXPECT_EQ(animation->transitionView.lock(), view);
    EXPECT_EQ(first->superview(), nullptr);
    // The outgoing view is already off the slot but still held by the state until the flip ends,
    // when the pointer is cleared.
    EXPECT_EQ(view->state().previouslyActiveMinimizedView, first);
    EXPECT_EQ(view->subviews().size(), 1u);
    // Stays set for the length of the flip: the attempt counts as unfinished until the animation
    // is over.
    EXPECT_TRUE(view->state().adBeingDisplayed);
    EXPECT_TRUE(notices().empty()) << "not before the flip ends";

    // The animation runs on the platform clock, so advancing by exactly its duration ends it and
    // brings the notice.
    platform::Clock::advance(broker::kViewChangeAnimationDuration);
    ASSERT_TRUE(noticed());
    EXPECT_EQ(notices(), std::vector<std::string>{"getAdSucceeded"});
    EXPECT_EQ(view->state().previouslyActiveMinimizedView, nullptr);
    EXPECT_EQ(view->state().currentAd->getClickURL(), "http://click/2");
}

TEST_F(AdViewEngineTest, WithoutAnimationsTheSecondAdReportsAtOnce) {
    mediation->push(answer(html("http://click/1")));
    mediation->push(answer(html("http://click/2")));
    makeView()->getAdWithNotification();
    ASSERT_TRUE(noticed());
    delegate->notices.clear();
    view->getAdWithNotification();
    ASSERT_TRUE(noticed());
    EXPECT_EQ(notices(), std::vector<std::string>{"getAdSucceeded"});
    EXPECT_EQ(view->state().currentAd->getClickURL(), "http://click/2");
    // The old web view has been taken out, not covered by the new one.
    EXPECT_EQ(view->subviews().size(), 1u);
}

// The stalled answer keeps the request open while adBrokerViewDisplayed() comes in. The call is
// then only remembered in a flag, which must be clear again by the time the outcome notice is
// seen.
TEST_F(AdViewEngineTest, ADisplayedNoticeDuringARequestIsReplayedOnceAfterIt) {
    mediation->push(stalled(html("http://click/1")));
    makeView()->getAdWithNotification();
    ASSERT_TRUE(pump([&] { return mediation->requestCount() == 1; }));
    view->adBrokerViewDisplayed();
    EXPECT_TRUE(view->state().delayedAdBrokerViewDisplayedNotification);
    server.releaseStalls();
    ASSERT_TRUE(noticed());
    EXPECT_FALSE(view->state().delayedAdBrokerViewDisplayedNotification);
}

// --- time ---

TEST_F(AdViewEngineTest, ARequestOlderThanSixtySecondsIsCancelledAndItsAnswerNeverShows) {
    // The first answer is held back on the server until releaseStalls(), so the second request is
    // answered while the first is still open.
    mediation->push(stalled(html("http://click/old")));
    mediation->push(answer(html("http://click/new")));
    // A transfer bound long enough that the request is still under way at 60 s.
    makeView()->setRequestTimeoutInterval(broker::kAdRequestAbandonedAfter);
    view->getAdWithNotification();
    ASSERT_TRUE(pump([&] { return mediation->requestCount() == 1; }));

    platform::Clock::advance(59);
    view->getAdWithNotification();
    settle();
    EXPECT_EQ(mediation->requestCount(), 1u) << "a request younger than 60 s is waited for";

    // A connection lives until it ends or is cancelled; this one stalls for
    // longer than the wait below, so only a cancel lets it go in time.
    std::weak_ptr<platform::net::URLConnection> old = view->state().currentConnection;
    // Makes sure there is a live connection to begin with; otherwise the expiry checked later
    // would prove nothing.
    ASSERT_FALSE(old.expired());
    // 59 and 2 make 61 seconds since the request began, just past the limit.
    platform::Clock::advance(2);
    view->getAdWithNotification();
    EXPECT_TRUE(platform::testing::PumpUntil([&] { return old.expired(); }, 3)) << "the old request is cancelled";
    ASSERT_TRUE(noticed());
    EXPECT_EQ(mediation->requestCount(), 2u);
    server.releaseStalls();
    settle();
    // Three calls were made on this view, but the second only joined the first request and the
    // third replaced it, so there is one notice in total.
    EXPECT_EQ(notices(), std::vector<std::string>{"getAdSucceeded"});
    EXPECT_EQ(view->state().currentAd->getClickURL(), "http://click/new");
    EXPECT_EQ(view->state().pendingAd, nullptr) << "the old answer went nowhere";
}

// Every fetch of the slot (the mediation answer, an image-view ad's picture,
// a custom ad's pictures) in every way a server misbehaves: the attempt ends with one notice once the
// transfer's bound has passed on the platform clock, the main loop never
// waits on it, and the next attempt goes through.
TEST_F(AdViewEngineTest, EveryFetchEndsItsAttemptWhateverTheServerDoes) {
    const struct {
        const char* name;
        sim::Misbehaviour how;
    } modes[] = {
        {"trickle", sim::Misbehaviour::trickle(1)},
        {"endless body", sim::Misbehaviour::endlessBody(0.01)},
        {"stall after the head", sim::Misbehaviour::stallAfterHead()},
        {"huge declared length", sim::Misbehaviour::hugeDeclaredLength()},
    };
    const std::string good = server.url("/fam/image/good.png");
    const std::string imageViewAd = MediationState::Ad("imageview").withClickURL("http://c").withImageURL(good).document();
    const std::string customAd =
        MediationState::Ad("custom")
            .withXhtml("<customad type=\"carousel\"><views active=\"normal\"><view id=\"normal\" x=\"0\" y=\"0\" "
                       "width=\"320\" height=\"50\"><image>" +
                       good +
                       "</image><buttons><button x=\"0\" y=\"0\" width=\"320\" height=\"50\"><action "
                       "type=\"open_url\">http://c</action></button></buttons></view></views></customad>")
            .document();
    const struct {
        const char* name;
        const char* path;  // the fetch that misbehaves
        // A reference to one of the two strings built above, so these must stay declared before
        // the table and outlive it.
        const std::string& ad;
    } fetches[] = {
        {"the mediation answer", "/fam/iPhoneGetAd.php", imageViewAd},
        {"the image-view ad's picture", "/fam/image/", imageViewAd},
        {"the custom ad's picture", "/fam/image/", customAd},
    };
    for (const auto& fetch : fetches) {
        for (const auto& mode : modes) {
            SCOPED_TRACE(std::string(fetch.name) + ", " + mode.name);
            delegate->notices.clear();
            mediation->push(answer(fetch.ad));
            server.setMisbehaviour(fetch.path, mode.how);
            // The pictures are made to misbehave by a path prefix, which is not itself an address
            // anyone requests. Requests are therefore counted on the one picture that both ads
            // use.
            const std::string fetched = fetch.path == std::string("/fam/image/") ? "/fam/image/good.png" : fetch.path;
            // The server's record goes on growing over the rounds, so a new request shows as a
            // rise above this number and not as a fixed count.
            const std::size_t before = server.requestsTo(fetched).size();
            makeView()->getAdWithNotification();
            // The clock may move only after the misbehaving fetch has reached the server. Advanced
            // earlier, the time would pass before that transfer's deadline had started to count.
            ASSERT_TRUE(pump([&] { return server.requestsTo(fetched).size() > before; }));
            bool ran = false;
            // If the main loop were blocked on the transfer, this task would never run and the
            // pump below would give up with the flag still false.
            platform::RunLoop::main().post([&] { ran = true; });
            EXPECT_TRUE(pump([&] { return ran; })) << "the main loop goes on meanwhile";
            // Past every bound of the transfer (its deadline) and of the slot.
            platform::Clock::advance(broker::kAdRequestAbandonedAfter + 1);
            ASSERT_TRUE(noticed());
            settle();
            EXPECT_EQ(notices(), std::vector<std::string>{"getAdFailed"});
            EXPECT_FALSE(view->state().adRequestActive);
            EXPECT_FALSE(view->state().adBeingDisplayed);

            server.clearMisbehaviours();
            delegate->notices.clear();
            mediation->push(answer(html("http://click/next")));
            // The same view is used again on purpose: it shows that the failed attempt left
            // nothing behind that blocks the next one.
            view->getAdWithNotification();
            ASSERT_TRUE(noticed());
            EXPECT_EQ(notices(), std::vector<std::string>{"getAdSucceeded"});
            view.reset();
            // Lets leftovers of the released view arrive now, before the next round clears and
            // counts the notices.
            settle();
        }
    }
}

TEST_F(AdViewEngineTest, TheTransferTimeOutFailsTheAttempt) {
    mediation->push(stalled(html("http://click/late")));
    // Set before the attempt starts. One second of platform time is then enough to pass the
    // half-second limit, with the answer still held on the server.
    makeView()->setRequestTimeoutInterval(0.5);
    view->getAdWithNotification();
    ASSERT_TRUE(pump([&] { return mediation->requestCount() == 1; }));
    // The time-out runs on the platform clock.
    platform::Clock::advance(1);
    ASSERT_TRUE(noticed());
    EXPECT_EQ(notices(), std::vector<std::string>{"getAdFailed"});
    EXPECT_FALSE(view->state().adRequestActive);
}

TEST_F(AdViewEngineTest, AViewReleasedDuringARequestHearsNothingMore) {
    mediation->push(stalled(html("http://click/1")));
    makeView()->getAdWithNotification();
    ASSERT_TRUE(pump([&] { return mediation->requestCount() == 1; }));
    std::weak_ptr<AdBrokerViewPrivate> weak = view;
    // The fixture holds the only strong reference, so the view is gone at this point unless the
    // connection or one of its callbacks keeps it.
    view.reset();
    EXPECT_TRUE(weak.expired()) << "the running request does not keep the view";
    server.releaseStalls();
    settle();
    // The delegate belongs to the fixture and outlives the view, so a notice sent by mistake would
    // still be recorded here.
    EXPECT_TRUE(notices().empty());
}

// --- interstitials ---

TEST_F(AdViewEngineTest, EveryInterstitialAttemptGetsExactlyOneNotice) {
    struct Case {
        const char* name;
        MediationAnswer answer;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"success", answer(html("http://click/i")), {"getInterstitialAdSucceeded"}},
        {"failure", answer(MediationState::ErrorAd()), {"getInterstitialAdFailed"}},
        {"time-out", stalled(html("http://click/late")), {"getInterstitialAdFailed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate->notices.clear();
        // Serves twice: the count must rise by exactly one, and since requests are numbered from
        // zero, the old count is also the index of the new request. After one earlier round it is
        // 1, and request 1 is the second.
        const std::size_t before = mediation->requestCount();
        mediation->push(c.answer);
        makeView();
        // The transfer outlives the interstitial's time-out, so that its answer comes late.
        if (c.answer.stall) view->setRequestTimeoutInterval(broker::kInterstitialTimeout * 3);
        view->getInterstitialAd();
        view->getInterstitialAd();  // a second call while it runs joins it
        ASSERT_TRUE(pump([&] { return mediation->requestCount() == before + 1; }));
        EXPECT_EQ(mediation->field(before, "adtype"), "interstitial");
        if (c.answer.stall) {
            // With the clock standing still no notice may come, so the failure that follows is due
            // to the time-out alone.
            settle();
            EXPECT_TRUE(notices().empty());
            // Reaches the interstitial's own time-out but only a third of the transfer's limit, so
            // the attempt fails while the connection stays open for the late answer.
            platform::Clock::advance(broker::kInterstitialTimeout);
        }
        ASSERT_TRUE(noticed());
        settle();
        EXPECT_EQ(notices(), c.expected);
        EXPECT_EQ(mediation->requestCount(), before + 1);
        if (c.answer.stall) {
            // The late answer is kept pending, never shown, and says nothing.
            server.releaseStalls();
            ASSERT_TRUE(pump([&] { return view->state().pendingAd != nullptr; }));
            settle();
            EXPECT_EQ(notices(), c.expected);
            EXPECT_EQ(view->state().activeMinimizedView, nullptr);
            // Having an ad pending is not enough to be ready: the attempt it was meant for has
            // already been reported as failed.
            EXPECT_FALSE(view->isInterstitialReady());
        }
        view.reset();
    }
}

TEST_F(AdViewEngineTest, AnInterstitialAlreadyLoadedSucceedsAtOnceWithoutARequest) {
    mediation->push(answer(html("http://click/i")));
    makeView()->getInterstitialAd();
    ASSERT_TRUE(noticed());
    ASSERT_TRUE(view->isInterstitialReady());
    // The loaded interstitial lives in the same web view that banners use, sized to the whole
    // screen instead of the slot.
    EXPECT_EQ(view->state().activeInterstitialObject, view->state().adBrokerMinimizedWebView);
    EXPECT_EQ(view->state().activeMinimizedView, nullptr) << "an interstitial is not put into the slot";
    EXPECT_EQ(view->state().adBrokerMinimizedWebView->frame(), platform::ui::Screen::mainScreen().bounds());

    view->getInterstitialAd();
    // Read without pumping, so the second notice has to be given inside the call itself.
    EXPECT_EQ(notices(), (std::vector<std::string>{"getInterstitialAdSucceeded", "getInterstitialAdSucceeded"}));
    EXPECT_EQ(mediation->requestCount(), 1u);
    EXPECT_FALSE(view->state().fetchingInterstitial);
}

TEST_F(AdViewEngineTest, AnInterstitialFetchThatNeverEndedIsRetriedAfterSixtySeconds) {
    mediation->push(stalled(html("http://click/old")));
    mediation->push(answer(html("http://click/new")));
    makeView()->getInterstitialAd();
    ASSERT_TRUE(pump([&] { return mediation->requestCount() == 1; }));
    // Passes both limits in one step: the interstitial's time-out, which gives the failure notice,
    // and the 60 seconds after which the stalled request no longer holds back a new one.
    platform::Clock::advance(61);  // the time-out fails the first attempt on the way
    ASSERT_TRUE(noticed());
    view->getInterstitialAd();
    // Waits for the second notice by number, since noticed() would already be true from the first.
    // The old answer stays held until TearDown, which lets go of it only after the view is
    // released.
    ASSERT_TRUE(pump([&] { return delegate->notices.size() == 2; }));
    EXPECT_EQ(notices(), (std::vector<std::string>{"getInterstitialAdFailed", "getInterstitialAdSucceeded"}));
    EXPECT_EQ(mediation->requestCount(), 2u);
    EXPECT_EQ(view->state().currentAd->getClickURL(), "http://click/new");
}

}  // namespace
}  // namespace brokertest
