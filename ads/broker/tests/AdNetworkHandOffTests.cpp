// The hand-off of a slot to the ad networks, against the simulated mediation
// server and recording networks (RecordingAdNetworks.h), in manual time: each
// sdkcall reaches its network with its settings, the networks' notices reach
// the application, a failed network asks the server again with the failed
// banner excluded, a network that fails everything ends in exactly one
// failure notice, a retry that ends without an ad leaves the slot free to ask
// again, Vireo is asked off the main thread, and every network object is
// detached before it is shut down.

#include <algorithm>
#include <cstdlib>

#include "ads/broker/AdBrokerAd.h"
#include "ads/broker/AdBrokerViewPrivate.h"
#include "ads/broker/AdBrokerXMLReader.h"
#include "ads/broker/tests/BrokerTestSupport.h"
#include "platform/web/WebView.h"
#include "ads/broker/tests/RecordingAdNetworks.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/ScriptedMoviePlayer.h"
#include "platform/testing/Pump.h"
#include "sim/AdBrokerStaticService.h"
#include "sim/MediationService.h"
#include "sim/Server.h"
#include "sim/ServiceState.h"

namespace brokertest {
namespace {

using broker::AdBrokerViewPrivate;
using sim::MediationAnswer;
using sim::MediationState;
using Attributes = MediationState::Attributes;
using Lines = std::vector<std::string>;

// Runs an ad slot against a simulated mediation server and recording networks, and compares the
// notices, journal lines, pixel counts and requests that result. A test queues an answer, asks the
// slot for an ad and pumps the main loop until a notice or a recorded object appears; a network's
// report comes from its outcome setting or from the test itself. The delegate writes the slot's
// calls into one ordered list. Time stands on a manual clock, so a bound is reached by advancing
// it. Request and pixel counts outlive a case, while slot, delegate and networks are made afresh.
struct NetworkDelegate : RecordingAdDelegate {
    // These four stay empty in the tests here, which is the answer of an application that has
    // nothing to say. The recorded requests reflect it: Kestrel's is "{}" and Meridian's has
    // "data=none".
    std::optional<std::map<std::string, std::string>> targeting;
    std::optional<bool> testing;
    std::optional<bool> locationEnabled;
    std::optional<platform::location::Location> location;

    // Each override records its own name, so the list holds the calls in the order the slot made
    // them. Comparing the whole list therefore catches a repeated or misplaced notice as well as a
    // missing one.
    bool getAdSucceeded() override { return note("getAdSucceeded"); }
    bool getAdFailed() override { return note("getAdFailed"); }
    bool getInterstitialAdSucceeded() override { return note("getInterstitialAdSucceeded"); }
    bool getInterstitialAdFailed() override { return note("getInterstitialAdFailed"); }
    bool adBrokerViewWasClicked() override { return note("adBrokerViewWasClicked"); }
    bool fullScreenWebViewActivated() override { return note("fullScreenWebViewActivated"); }
    bool fullScreenWebViewClosed() override { return note("fullScreenWebViewClosed"); }
    bool interstitialActivated() override { return note("interstitialActivated"); }
    bool interstitialClosed() override { return note("interstitialClosed"); }
    // Answers a definite false, unlike the optional answers below it, which are empty until a test
    // fills them.
    std::optional<bool> animationsEnabled() override { return false; }
    std::optional<std::map<std::string, std::string>> targetingParameters() override { return targeting; }
    std::optional<bool> testingEnabled() override { return testing; }
    std::optional<bool> locationServicesEnabled() override { return locationEnabled; }
    std::optional<platform::location::Location> currentLocation() override { return location; }
};

// The server and its two states live for a whole test, while freshNetworks replaces the slot, its
// delegate and the networks between cases. A case therefore counts requests from a number taken at
// its start and uses a pixel path of its own, and must not expect either count to begin at zero.
class AdNetworkTest : public BrokerTest {
protected:
    void SetUp() override {
        BrokerTest::SetUp();
        // Manual time is switched on before the server and the slot exist, so that a timer they
        // start is measured on it. A test then passes a time-out with Clock::advance instead of
        // waiting. TearDown returns to real time as its last step, after everything that may hold
        // a timer is gone.
        platform::Clock::useManualTime();
        std::string error;
        // A fatal failure here ends SetUp and skips the test body, but TearDown still runs. That
        // is why TearDown checks the networks pointer before using it: freshNetworks is the last
        // step and may not have been reached.
        ASSERT_TRUE(server.start(&error)) << error;
        ASSERT_TRUE(server.installService("mediation"));
        ASSERT_TRUE(server.installService("adbroker-static"));
        mediation = sim::ServiceState<MediationState>::Of(server);
        pixels = sim::ServiceState<sim::AdBrokerPixelState>::Of(server);
        // The slot finds its server through this environment variable, so it can be set only once
        // the server has started and has an address. One retry test points it elsewhere for a
        // moment and must put it back.
        setenv(broker::kMediationServerURLKey, server.baseURL().c_str(), 1);
        // Reachability is overridden so that the slot's view of the network does not depend on the
        // machine that runs the tests.
        platform::net::Reachability::setOverrideFlags(platform::net::kReachabilityReachable);
        freshNetworks();
    }
    void TearDown() override {
        // The slot goes first, so that work still under way finds nobody to report to. Then
        // whatever may be blocked is let go: a worker waiting at Vireo's gate and answers the
        // server holds back. Only after settling, when those have run out, are the networks
        // destroyed and the server stopped.
        view.reset();
        if (networks) networks->vireo->gate->release();
        server.releaseStalls();
        settle();
        networks.reset();
        unsetenv(broker::kMediationServerURLKey);
        BrokerTest::TearDown();
        server.stop();
        platform::Clock::useRealTime();
    }

    // A new slot's world: the application's delegate and recording networks.
    void freshNetworks() {
        // The slot must go before the networks it was handed to, because its destructor still
        // detaches and closes their objects, as the teardown test at the end shows.
        view.reset();
        networks.reset();  // before the next registers, so that it does not come back after
        networks = std::make_unique<RecordingNetworks>();
        delegate = std::make_shared<NetworkDelegate>();
        // A new controller comes with each delegate. Kestrel's banner is given one, recorded as
        // "setRootViewController set", and the tests that put a screen up replace it with the
        // application's root.
        delegate->controller = std::make_shared<platform::ui::ViewController>();
    }
    std::shared_ptr<AdBrokerViewPrivate> makeView() {
        // The slot is kept in the fixture as well as returned, so helpers such as handOff and
        // shown work on the same one. Calling this again replaces the earlier slot.
        view = AdBrokerViewPrivate::createAdBrokerViewWithDelegate(delegate, false);
        return view;
    }
    // Answers the next request with a hand-off and asks for an ad (or an interstitial).
    void handOff(const Attributes& attributes, bool interstitial = false, std::vector<std::string> adPixels = {}) {
        // The answer is queued before the slot asks, so that the request finds it waiting. An
        // existing slot is used again, which lets a second call to handOff test how one ad
        // replaces another in the same slot; after freshNetworks there is none, and one is made.
        mediation->push(MediationAnswer::With(MediationState::SdkCallAd(attributes, std::move(adPixels))));
        if (!view) makeView();
        interstitial ? view->getInterstitialAd() : view->getAdWithNotification();
    }
    // The limit of 30 matters only when something hangs, since pumping stops as soon as the
    // condition holds. The result tells whether it held, so callers wrap it in ASSERT_TRUE where
    // the following steps depend on it.
    static bool pump(const std::function<bool()>& done) { return platform::testing::PumpUntil(done, 30); }
    // The condition is never true, so this pumps for the whole half second. It goes before a check
    // that nothing more happened: a second notice or an unwanted retry gets the time to show
    // itself.
    static void settle() { platform::testing::PumpUntil([] { return false; }, 0.5); }
    // Waits for at least this many notices since the list was last cleared. A test that begins a
    // second attempt must clear the list first, or this returns at once on the old notice. Because
    // more may have come, callers compare the exact list afterwards.
    bool noticed(std::size_t count = 1) { return pump([&] { return delegate->notices.size() >= count; }); }
    Lines notices() const { return delegate->notices; }
    // Drops the answers no request took.
    void clearScript() {
        // The script is shared with the server that answers from it, so it is changed under the
        // state's own mutex. Leftovers have to go, or the next attempt would be given an answer
        // meant for this one.
        std::lock_guard lock(mediation->mutex);
        mediation->script.clear();
    }
    Lines journal() const { return networks->journal.lines; }

    // Which recording object the slot shows ("" for none).
    std::string shown() const {
        // Compares the slot's view by identity with the objects the recorders made. Vireo differs:
        // its facade is not the view but owns one, which may still be null, so the facade's view
        // is compared and the facade's name returned. "another view" stands for something no
        // network made, such as the slot's own page.
        const auto active = view->state().activeMinimizedView;
        if (!active) return "";
        for (const auto& b : networks->kestrel->banners)
            if (active == b) return b->name;
        for (const auto& m : networks->meridian->views)
            if (active == m) return m->name;
        for (const auto& a : networks->vireo->made)
            if (a->view && active == a->view) return a->name;
        for (const auto& l : networks->lumina->views)
            if (active == l) return l->name;
        return "another view";
    }

    // Members are destroyed in reverse order, so the slot would go first and the server last even
    // without TearDown, which follows the same order by hand.
    sim::Server server;
    std::shared_ptr<MediationState> mediation;
    std::shared_ptr<sim::AdBrokerPixelState> pixels;
    std::unique_ptr<RecordingNetworks> networks;
    std::shared_ptr<NetworkDelegate> delegate;
    std::shared_ptr<AdBrokerViewPrivate> view;
};

// --- the hand-off ---

TEST_F(AdNetworkTest, EachHandOffReachesItsNetworkWithItsSettings) {
    // One row is one answer from the server and everything it should cause. The journal is
    // compared whole and in order, so it also proves that a delegate is set before a load begins.
    // An empty journal means that no call reached a network.
    struct Case {
        const char* name;
        Attributes attributes;
        bool interstitial;
        Lines journal;
        const char* notice;
        const char* shown;  // the object in the slot after it
        std::function<void(RecordingNetworks&)> setUp = nullptr;
    };
    // Kestrel banners without an explicit frame are centred in a slot 320 wide: 300 gives (320 -
    // 300) / 2 = 10, and 200 gives 60. An adsize that is not known, such as 320x48, falls back to
    // 320 by 50 and does not look at width and height. A frame of four numbers wins over adsize;
    // one of three numbers counts as absent. Lumina's 300 by 75 view is not centred and stays at
    // 0,0.
    const std::vector<Case> cases = {
        {"kestrel banner of a known size, centred in the slot",
         {{"network", "kestrel"}, {"pubid", "a1"}, {"adsize", "300x250"}},
         false,
         {"kestrel bannerViewWithFrame 10,0,300,250", "banner1 setAdUnitID a1", "banner1 setRootViewController set",
          "banner1 setDelegate set", "banner1 loadRequest {}"},
         "getAdSucceeded",
         "banner1"},
        {"kestrel banner of an unknown size is 320 x 50",
         {{"network", "kestrel"}, {"pubid", "a1"}, {"adsize", "320x48"}, {"width", "10"}, {"height", "10"}},
         false,
         {"kestrel bannerViewWithFrame 0,0,320,50", "banner1 setAdUnitID a1", "banner1 setRootViewController set",
          "banner1 setDelegate set", "banner1 loadRequest {}"},
         "getAdSucceeded",
         "banner1"},
        {"kestrel banner of its own width and height",
         {{"network", "kestrel"}, {"pubid", "a1"}, {"width", "200"}, {"height", "40.5"}},
         false,
         {"kestrel bannerViewWithFrame 60,0,200,40.5", "banner1 setAdUnitID a1", "banner1 setRootViewController set",
          "banner1 setDelegate set", "banner1 loadRequest {}"},
         "getAdSucceeded",
         "banner1"},
        {"an explicit frame places the view exactly",
         {{"network", "kestrel"}, {"pubid", "a1"}, {"adsize", "300x250"}, {"frame", "10,20,300,50"}},
         false,
         {"kestrel bannerViewWithFrame 10,20,300,50", "banner1 setAdUnitID a1", "banner1 setRootViewController set",
          "banner1 setDelegate set", "banner1 loadRequest {}"},
         "getAdSucceeded",
         "banner1"},
        {"a frame of three numbers is ignored",
         {{"network", "kestrel"}, {"pubid", "a1"}, {"frame", "10,20,300"}},
         false,
         {"kestrel bannerViewWithFrame 0,0,320,50", "banner1 setAdUnitID a1", "banner1 setRootViewController set",
          "banner1 setDelegate set", "banner1 loadRequest {}"},
         "getAdSucceeded",
         "banner1"},
        {"kestrel interstitial",
         {{"network", "kestrelinterstitial"}, {"pubid", "i1"}},
         true,
         {"kestrel interstitial", "kinterstitial1 setAdUnitID i1", "kinterstitial1 setDelegate set",
          "kinterstitial1 loadRequest {}"},
         "getInterstitialAdSucceeded",
         ""},
        {"meridian full-screen launch type, refresh off",
         {{"network", "meridian"}, {"apid", "m1"}, {"adtype", "MMFullScreenAdLaunch"}},
         false,
         {"meridian adWithFrame 0,0,320,50 type=4 apid=m1 load=1 timer=0",
          "meridian1 request data=none accelerometer=no", "meridian1 disableAdRefresh"},
         "getAdSucceeded",
         "meridian1"},
        {"meridian with an unknown type is a top banner",
         {{"network", "meridian"}, {"apid", "m1"}, {"adtype", "MMBannerAdSideways"}, {"frame", "1,2,3,4"}},
         false,
         {"meridian adWithFrame 1,2,3,4 type=1 apid=m1 load=1 timer=0", "meridian1 request data=none accelerometer=no",
          "meridian1 disableAdRefresh"},
         "getAdSucceeded",
         "meridian1"},
        {"meridian interstitial is ready at once and made when shown",
         {{"network", "meridianinterstitial"}, {"apid", "m2"}},
         true,
         {},
         "getInterstitialAdSucceeded",
         ""},
        {"vireo banner",
         {{"network", "didided"}, {"appid", "v1"}, {"location", "YES"}},
         false,
         {"vireo ads", "vireo1 setDelegate set", "vireo1 open v1 location=1 frame=0,0,320,50 banners=0 preapp=0",
          "vireo1 rotateBanner"},
         "getAdSucceeded",
         "vireo1"},
        {"vireo pre-app interstitial that is available",
         {{"network", "ivireointerstitial"}, {"appid", "v2"}, {"inttype", "preapp"}},
         true,
         {"vireo ads", "vireo1 setDelegate set", "vireo1 open v2 location=0 frame=0,0,320,50 banners=0 preapp=0"},
         "getInterstitialAdSucceeded",
         "",
         [](RecordingNetworks& n) { n.vireo->preApp = true; }},
        {"vireo in-app interstitial that is not available",
         {{"network", "ivireointerstitial"}, {"appid", "v2"}, {"inttype", "inapp"}},
         true,
         {"vireo ads", "vireo1 setDelegate set", "vireo1 open v2 location=0 frame=0,0,320,50 banners=0 preapp=0"},
         "getInterstitialAdFailed",
         "",
         [](RecordingNetworks& n) { n.vireo->preApp = true; }},
        {"lumina banner with its slot type, keywords and size",
         {{"network", "lumina"},
          {"appid", "l1"},
          {"slotname", "s1"},
          {"slottype", "MMBanner300x75"},
          {"keywords", "a,b"},
          {"blockedkeywords", "c"},
          {"width", "300"},
          {"height", "75"}},
         false,
         {"lumina initialize l1 version=1.0 tracking=0", "lumina adView", "lumina1 setDelegate set",
          "lumina1 prepare type=2 slot=s1 keywords=[a,b] blocked=[c] now=1 frame=0,0,300,75"},
         "getAdSucceeded",
         "lumina1"},
        {"lumina ad by id, with the application's version",
         {{"network", "lumina"}, {"appid", "l1"}, {"slotname", "s1"}, {"adid", "42"}, {"version", "2.5"}},
         false,
         {"lumina initialize l1 version=2.5 tracking=0", "lumina adView", "lumina1 setDelegate set",
          "lumina1 prepareWithAdID slot=s1 ad=42 frame=0,0,320,50"},
         "getAdSucceeded",
         "lumina1"},
        {"lumina with an unknown slot type",
         {{"network", "lumina"}, {"appid", "l1"}, {"slotname", "s1"}, {"slottype", "Banner"}},
         false,
         {"lumina initialize l1 version=1.0 tracking=0", "lumina adView", "lumina1 setDelegate set",
          "lumina1 prepare type=3 slot=s1 keywords=none blocked=none now=1 frame=0,0,320,50"},
         "getAdSucceeded",
         "lumina1"},
        {"lumina interstitial fills the screen and has no delegate until shown",
         {{"network", "lumina"}, {"appid", "l1"}, {"slotname", "s1"}, {"slottype", "LuminaInterstitial320x480"}},
         true,
         {"lumina initialize l1 version=1.0 tracking=0", "lumina adView",
          "lumina1 prepare type=5 slot=s1 keywords=none blocked=none now=1 frame=0,0,320,480"},
         "getInterstitialAdSucceeded",
         ""},
        {"the platform's own banner is an unknown network", {{"network", "iad"}, {"adsize", "320x50"}}, false, {},
         "getAdFailed", ""},
        {"a network without its required attribute", {{"network", "kestrel"}, {"adsize", "300x250"}}, false, {},
         "getAdFailed", ""},
        {"lumina without a slot name", {{"network", "lumina"}, {"appid", "l1"}}, false, {}, "getAdFailed", ""},
        {"no network", {{"pubid", "a1"}}, false, {}, "getAdFailed", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshNetworks();
        // The row's change is made on the recorders freshNetworks has just built, and before the
        // hand-off that reads them.
        if (c.setUp) c.setUp(*networks);
        handOff(c.attributes, c.interstitial);
        ASSERT_TRUE(noticed());
        // The first notice has come, but another one or a late journal line might follow, so the
        // comparisons below wait a little.
        settle();
        EXPECT_EQ(journal(), c.journal);
        EXPECT_EQ(notices(), Lines{c.notice});
        EXPECT_EQ(shown(), c.shown);
        const auto& s = view->state();
        // Success and failure alike must end the attempt. A slot left marked as displaying would
        // not ask for another ad.
        EXPECT_FALSE(s.adBeingDisplayed);
        // The outcome is read from the end of the notice's name, which serves banners and
        // interstitials alike. It is also needed for the stored settings below: a Meridian
        // interstitial succeeds with an empty journal and keeps them, and an unavailable Vireo one
        // fails but has a journal and keeps them too.
        const bool succeeded = std::string(c.notice).ends_with("Succeeded");
        EXPECT_EQ(s.interstitialReady, c.interstitial && succeeded);
        // Only a hand-off with its required attributes keeps them.
        EXPECT_EQ(s.adNetworkConfigData.has_value(), !c.journal.empty() || succeeded);
    }
}

TEST_F(AdNetworkTest, ANetworkTheApplicationDidNotRegisterCountsAsUnknown) {
    // These carry the attributes their networks require, so the missing registration is the one
    // reason left to fail. The Meridian interstitial is asked for as a banner, which is why a
    // single notice, getAdFailed, fits the four of them.
    const std::vector<Attributes> handOffs = {
        {{"network", "kestrel"}, {"pubid", "a1"}},
        {{"network", "meridianinterstitial"}, {"apid", "m1"}},
        {{"network", "didided"}, {"appid", "v1"}},
        {{"network", "lumina"}, {"appid", "l1"}, {"slotname", "s1"}},
    };
    for (const auto& attributes : handOffs) {
        // The trace names the network, so "network" has to stay the first attribute of each row.
        SCOPED_TRACE(attributes[0].second);
        freshNetworks();
        // Destroying the recorders takes their registration away. freshNetworks is still called
        // first, for the new delegate and to clear the old slot.
        networks.reset();  // nothing registered
        handOff(attributes);
        ASSERT_TRUE(noticed());
        EXPECT_EQ(notices(), Lines{"getAdFailed"});
        EXPECT_FALSE(view->state().adNetworkConfigData);
        EXPECT_FALSE(view->state().adBeingDisplayed);
    }
}

TEST_F(AdNetworkTest, TheInterstitialObjectIsTheOneThatWillShowIt) {
    // The prepared object is stored apart from the slot's visible view, since preparing an
    // interstitial must not disturb what the slot shows. For Lumina the same view is also held in
    // mmAdView, so the two fields have to name one object.
    handOff({{"network", "kestrelinterstitial"}, {"pubid", "i1"}}, true);
    ASSERT_TRUE(noticed());
    EXPECT_EQ(view->state().activeInterstitialObject, networks->kestrel->interstitials.at(0));
    EXPECT_EQ(view->state().activeMinimizedView, nullptr) << "an interstitial is not put into the slot";

    freshNetworks();
    handOff({{"network", "lumina"}, {"appid", "l1"}, {"slotname", "s1"}}, true);
    ASSERT_TRUE(noticed());
    EXPECT_EQ(view->state().activeInterstitialObject, networks->lumina->views.at(0));
    EXPECT_EQ(view->state().mmAdView, networks->lumina->views.at(0));
}

// --- the networks' notices ---

TEST_F(AdNetworkTest, ASuccessPutsTheNetworksViewIntoTheSlotAndFiresTheAdsPixels) {
    // The pixel is an address on the test server, so a request for it can be counted there. It is
    // fetched after the notice and in its own time, hence the pump before the count is trusted.
    const std::string pixel = "/adbroker/pixel/handoff?n=1";
    handOff({{"network", "kestrel"}, {"pubid", "a1"}}, false, {server.url(pixel)});
    ASSERT_TRUE(noticed());
    EXPECT_EQ(notices(), Lines{"getAdSucceeded"});
    const auto banner = networks->kestrel->banners.at(0);
    EXPECT_EQ(view->state().activeMinimizedView, banner);
    EXPECT_EQ(banner->superview(), view);
    EXPECT_TRUE(banner->isUserInteractionEnabled()) << "made untouchable, enabled once it shows an ad";
    EXPECT_TRUE(view->state().currentAd && view->state().currentAd->isAdNetworkSDKCallAd());
    EXPECT_TRUE(pump([&] { return pixels->count(pixel) == 1; })) << "the engine fires a hand-off's pixels";
}

// A Kestrel banner refreshes itself on its own timer. While it is the slot's
// ad, its refresh shows it again; once another banner has replaced it, the
// slot lets it go (detached) and its late refresh takes nothing back.
TEST_F(AdNetworkTest, AKestrelBannerAnotherAdReplacedCannotTakeTheSlotBack) {
    // Recorded objects are numbered by kind within one set of networks. A second Kestrel banner is
    // therefore "banner2", while the first Lumina and Meridian views end in 1.
    const struct {
        const char* name;
        Attributes next;
        const char* replacement;
    } cases[] = {
        {"by Lumina", {{"network", "lumina"}, {"appid", "m1"}, {"slotname", "s1"}}, "lumina1"},
        {"by Meridian", {{"network", "meridian"}, {"apid", "p1"}}, "meridian1"},
        {"by a new Kestrel banner", {{"network", "kestrel"}, {"pubid", "a2"}}, "banner2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshNetworks();
        handOff({{"network", "kestrel"}, {"pubid", "a1"}});
        ASSERT_TRUE(noticed());
        const auto first = networks->kestrel->banners.at(0);
        ASSERT_EQ(shown(), "banner1");
        // Reporting through the banner's own listener is what its refresh timer would do. While
        // the banner is the slot's ad, it must stay in place and keep its superview.
        first->listener()->adViewDidReceiveAd(*first);  // its own refresh, while shown
        settle();
        EXPECT_EQ(shown(), "banner1");
        EXPECT_EQ(first->superview(), view);

        // Without clearing, noticed() below would be satisfied by the first banner's success and
        // the test would look at the slot too early.
        delegate->notices.clear();
        handOff(c.next);
        ASSERT_TRUE(noticed());
        EXPECT_EQ(notices(), Lines{"getAdSucceeded"});
        ASSERT_EQ(shown(), c.replacement);
        EXPECT_EQ(first->superview(), nullptr);
        // Detaching works in two ways that are checked apart: the listener is gone, and the
        // journal's last setDelegate line for this banner says "none". The report after it is sent
        // straight to the slot, because the banner has no listener left to send it through.
        EXPECT_FALSE(first->listener()) << "the replaced banner is detached";
        EXPECT_EQ(networks->journal.of("banner1 setDelegate").back(), "banner1 setDelegate none");
        // A refresh report that was already on its way when it was let go.
        view->adViewDidReceiveAd(*first);
        settle();
        EXPECT_EQ(shown(), c.replacement);
        EXPECT_EQ(first->superview(), nullptr);
        EXPECT_EQ(notices(), Lines{"getAdSucceeded"});
    }
}

// A Kestrel banner in the slot keeps refreshing itself. Its refresh is no
// answer to the attempt under way: while a Meridian hand-off is loading, the
// refresh leaves that attempt alone (no notice, no pixel for the ad not yet
// shown); with nothing pending, the ad on screen stays the slot's record.
TEST_F(AdNetworkTest, AKestrelBannersOwnRefreshTakesOverNoPendingAttempt) {
    // Each network's ad has its own pixel path, so a count tells which of the two ads was taken as
    // shown.
    const std::string kestrelPixel = "/adbroker/pixel/kestrel";
    const std::string meridianPixel = "/adbroker/pixel/meridian";
    handOff({{"network", "kestrel"}, {"pubid", "a1"}}, false, {server.url(kestrelPixel)});
    ASSERT_TRUE(noticed());
    const auto banner = networks->kestrel->banners.at(0);
    ASSERT_EQ(shown(), "banner1");
    // The record is kept to be compared by identity later. A refresh that replaced it with
    // nothing, or with the pending Meridian ad, would show up here although the view on screen is
    // the same.
    const auto onScreen = view->state().currentAd;
    ASSERT_TRUE(onScreen);
    EXPECT_TRUE(pump([&] { return pixels->count(kestrelPixel) == 1; }));

    // With nothing pending.
    delegate->notices.clear();
    banner->listener()->adViewDidReceiveAd(*banner);
    settle();
    EXPECT_EQ(view->state().currentAd, onScreen) << "the slot still knows the ad it shows";
    EXPECT_TRUE(notices().empty());
    EXPECT_EQ(pixels->count(kestrelPixel), 1);

    // While a Meridian hand-off loads.
    networks->meridian->outcome = Outcome::Silent;
    // Meridian is made silent before the hand-off so that the attempt stays open. With no notice
    // to wait for, the test waits for the Meridian view to be made instead.
    handOff({{"network", "meridian"}, {"apid", "p1"}}, false, {server.url(meridianPixel)});
    ASSERT_TRUE(pump([&] { return networks->meridian->views.size() == 1; }));
    ASSERT_TRUE(view->state().adBeingDisplayed);
    banner->listener()->adViewDidReceiveAd(*banner);
    settle();
    EXPECT_TRUE(notices().empty()) << "the Meridian attempt has not ended";
    EXPECT_TRUE(view->state().adBeingDisplayed);
    // The slot's record still names the Kestrel ad, because the pending ad takes its place only
    // when its own network reports success.
    EXPECT_EQ(view->state().currentAd, onScreen);
    EXPECT_EQ(pixels->count(meridianPixel), 0) << "no pixel for an ad not shown";
    EXPECT_EQ(shown(), "banner1");

    // The Meridian ad arrives: its attempt ends once, its pixel fires once.
    const auto meridian = networks->meridian->views.at(0);
    // The success comes from the view the attempt is waiting for, so now the attempt ends, the
    // record changes and the second pixel goes out.
    meridian->delegate.lock()->adRequestSucceeded(*meridian);
    ASSERT_TRUE(noticed());
    EXPECT_EQ(notices(), Lines{"getAdSucceeded"});
    EXPECT_EQ(shown(), "meridian1");
    EXPECT_TRUE(pump([&] { return pixels->count(meridianPixel) == 1; }));
}

// The Kestrel interstitial answers for itself whether it can still be shown.
TEST_F(AdNetworkTest, AKestrelInterstitialIsReadyOnlyWhileKestrelSaysSo) {
    handOff({{"network", "kestrelinterstitial"}, {"pubid", "i1"}}, true);
    ASSERT_TRUE(noticed());
    ASSERT_EQ(notices(), Lines{"getInterstitialAdSucceeded"});
    const auto interstitial = networks->kestrel->interstitials.at(0);
    EXPECT_TRUE(view->isInterstitialReady());
    // Readiness is asked of the Kestrel object again on each call, not remembered from the load.
    // Once it says no, displaying must fail before "present" is called, which the empty journal
    // filter proves.
    interstitial->ready = false;  // it expired, or was shown elsewhere
    EXPECT_FALSE(view->isInterstitialReady());
    EXPECT_FALSE(view->displayInterstitial());
    EXPECT_TRUE(networks->journal.of("kinterstitial1 present").empty());
}

TEST_F(AdNetworkTest, FullScreenAndClickNoticesReachTheApplication) {
    // The functions drive a network's own callbacks, whose names differ while the application's
    // notices are the same. A null click means that no click callback is tried for that network.
    struct Case {
        const char* name;
        Attributes attributes;
        // Each drives the network's notice through its delegate.
        std::function<void(RecordingNetworks&)> enterFullScreen, leaveFullScreen, click;
    };
    // These look the object up when called, not when the table is built, because freshNetworks
    // makes new recorders for each row.
    auto kestrel = [](RecordingNetworks& n) { return n.kestrel->banners.at(0); };
    auto meridian = [](RecordingNetworks& n) { return n.meridian->views.at(0); };
    auto vireo = [](RecordingNetworks& n) { return n.vireo->made.at(0); };
    auto lumina = [](RecordingNetworks& n) { return n.lumina->views.at(0); };
    const std::vector<Case> cases = {
        {"kestrel", {{"network", "kestrel"}, {"pubid", "a1"}},
         [&](auto& n) { kestrel(n)->listener()->adViewWillPresentScreen(*kestrel(n)); },
         [&](auto& n) { kestrel(n)->listener()->adViewDidDismissScreen(*kestrel(n)); },
         [&](auto& n) { kestrel(n)->listener()->adViewWillLeaveApplication(*kestrel(n)); }},
        {"meridian", {{"network", "meridian"}, {"apid", "m1"}},
         [&](auto& n) { meridian(n)->delegate.lock()->adModalWillAppear(*meridian(n)); },
         [&](auto& n) { meridian(n)->delegate.lock()->adModalWasDismissed(*meridian(n)); },
         [&](auto& n) { meridian(n)->delegate.lock()->applicationWillTerminateFromAd(); }},
        {"vireo", {{"network", "didided"}, {"appid", "v1"}},
         [&](auto& n) { vireo(n)->delegate.lock()->bannerTapStarted(); },
         [&](auto& n) { vireo(n)->delegate.lock()->bannerTapEnded(); }, nullptr},
        {"lumina", {{"network", "lumina"}, {"appid", "l1"}, {"slotname", "s1"}},
         [&](auto& n) { lumina(n)->delegate.lock()->adViewWillStartFullScreen(*lumina(n)); },
         [&](auto& n) { lumina(n)->delegate.lock()->adViewDidEndFullScreen(*lumina(n)); }, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshNetworks();
        handOff(c.attributes);
        ASSERT_TRUE(noticed());
        c.enterFullScreen(*networks);
        EXPECT_TRUE(view->isInFullScreenMode());
        // The same click is sent twice, once during full screen and once after it. Only the second
        // may be told, so the expected list has a single adBrokerViewWasClicked at its end.
        if (c.click) c.click(*networks);  // a click inside the full-screen page leaves nothing
        c.leaveFullScreen(*networks);
        EXPECT_FALSE(view->isInFullScreenMode());
        if (c.click) c.click(*networks);
        Lines expected = {"getAdSucceeded", "fullScreenWebViewActivated", "fullScreenWebViewClosed"};
        if (c.click) expected.push_back("adBrokerViewWasClicked");
        EXPECT_EQ(notices(), expected);
    }
}

TEST_F(AdNetworkTest, AKestrelNoticeFromTheOtherKindOfObjectIsIgnored) {
    // A silent banner keeps the attempt open, so a notice that was wrongly accepted would end it
    // and be seen.
    networks->kestrel->bannerOutcome = Outcome::Silent;
    handOff({{"network", "kestrel"}, {"pubid", "a1"}});
    ASSERT_TRUE(pump([&] { return !networks->kestrel->banners.empty(); }));
    const auto banner = networks->kestrel->banners.at(0);
    // The stranger is an interstitial this slot did not make, sent through the banner callbacks.
    // Below, the slot's real banner is sent through the interstitial callbacks. Either way the
    // sender is not the object awaited under that callback, so nothing may change: no notice, no
    // retry request and no full-screen state.
    RecordingKestrelInterstitial stranger(networks->journal, "stranger", Outcome::Silent);
    auto listener = banner->listener();
    listener->adViewDidReceiveAd(stranger);
    listener->adViewDidFailToReceiveAd(stranger);
    listener->adViewWillPresentScreen(stranger);
    listener->adViewWillLeaveApplication(stranger);
    // The slot is the listener for banners and interstitials both, so the cast reaches the second
    // interface of the same object.
    auto interstitialListener = std::dynamic_pointer_cast<broker::KestrelInterstitialDelegate>(listener);
    interstitialListener->interstitialDidReceiveAd(*banner);
    interstitialListener->interstitialDidFailToReceiveAd(*banner);
    interstitialListener->interstitialWillPresentScreen(*banner);
    settle();
    EXPECT_TRUE(notices().empty());
    EXPECT_EQ(mediation->requestCount(), 1u);
    EXPECT_FALSE(view->isInFullScreenMode());
    EXPECT_FALSE(view->state().interstitialReady);
    EXPECT_TRUE(view->state().adBeingDisplayed) << "the attempt still waits for its banner";
    // The right sender ends the attempt at once. The notice is checked without pumping, which
    // shows that it is given during the call.
    listener->adViewDidReceiveAd(*banner);
    EXPECT_EQ(notices(), Lines{"getAdSucceeded"});
}

TEST_F(AdNetworkTest, LuminaExpandsCollapsesAndFollowsTheSlotsVisibility) {
    // With "ignoregestures" set to YES, the slot answers true when Lumina reports a gesture, as
    // the first check below expects.
    handOff({{"network", "lumina"}, {"appid", "l1"}, {"slotname", "s1"}, {"ignoregestures", "YES"}});
    ASSERT_TRUE(noticed());
    const auto lumina = networks->lumina->views.at(0);
    auto listener = lumina->delegate.lock();
    EXPECT_EQ(listener->adViewDetectedGestureEvent(*lumina, 1), true);
    listener->adViewDidExpand(*lumina);
    EXPECT_TRUE(view->isAdExpanded());
    listener->adViewDidCollapse(*lumina);
    EXPECT_FALSE(view->isAdExpanded());
    EXPECT_EQ(notices(), (Lines{"getAdSucceeded", "adDidExpand", "adDidCollapse"}));

    networks->journal.lines.clear();
    // The slot coming into view and leaving it is passed on to the Lumina view as startUp and
    // shutDown, in that order. The journal is cleared first so that the lines of the hand-off do
    // not count.
    view->adBrokerViewDisplayed();
    view->adBrokerViewHidden();
    EXPECT_EQ(journal(), (Lines{"lumina1 startUp", "lumina1 shutDown"}));

    // The next ad replaces it: the Lumina view going off screen is detached, then shut down.
    networks->journal.lines.clear();
    delegate->notices.clear();
    handOff({{"network", "kestrel"}, {"pubid", "a1"}});
    ASSERT_TRUE(noticed());
    // Filtering the journal by name leaves out Kestrel's lines. The delegate goes first, so a
    // callback Lumina makes while it is being taken down has no one to reach.
    EXPECT_EQ(networks->journal.of("lumina1"), (Lines{"lumina1 setDelegate none", "lumina1 setAdVC none"}));
    EXPECT_EQ(shown(), "banner1");
}

// A Lumina view the slot gave up on at its bound is kept until the next
// Lumina hand-off, attached. Its own expansion afterwards is not the slot's:
// the ad on show (here a Kestrel banner) did not expand. Taken as the slot's,
// the application hears an expansion, the slot answers that its ad is
// expanded, and the application's collapse cannot end it.
TEST_F(AdNetworkTest, ALuminaViewGivenUpTellsNoExpansion) {
    networks->lumina->renders = false;  // it never reports its hand-off
    handOff({{"network", "lumina"}, {"appid", "l1"}, {"slotname", "s1"}});
    // The slot is waiting on a network object only from this point, so the clock is advanced
    // afterwards. Advanced sooner, it would pass before the hand-off's bound had started and no
    // failure would come.
    ASSERT_TRUE(pump([&] { return view->state().awaitedNetworkObject != nullptr; }));
    platform::Clock::advance(broker::kNetworkHandOffTimeout);
    ASSERT_TRUE(noticed());
    ASSERT_EQ(notices(), Lines{"getAdFailed"});
    delegate->notices.clear();
    handOff({{"network", "kestrel"}, {"pubid", "a1"}});
    ASSERT_TRUE(noticed());
    ASSERT_EQ(shown(), "banner1");
    delegate->notices.clear();

    // The Lumina view still has the slot as its delegate, which the assertion confirms. Its report
    // therefore does arrive, and has to be turned away for coming from a view that is not on show.
    const auto lumina = networks->lumina->views.at(0);
    auto listener = lumina->delegate.lock();
    ASSERT_TRUE(listener) << "kept, attached";
    listener->adViewDidExpand(*lumina);
    EXPECT_EQ(notices(), Lines{}) << "no expansion of the ad on show";
    EXPECT_FALSE(view->isAdExpanded());
    view->collapseAd();
    EXPECT_FALSE(view->isAdExpanded()) << "the application's collapse ends whatever the slot says is expanded";
}

// --- retry ---

TEST_F(AdNetworkTest, AFailedNetworkAsksAgainWithTheFailedBannerExcluded) {
    // The attributes under retry are added to a Kestrel hand-off that fails. The last two fields
    // say what the second request must carry, or that there is no second request.
    struct Case {
        const char* name;
        Attributes retry;
        std::optional<std::string> retryNumber;  // of the retry's request; nothing: no retry
        std::string excluded;
    };
    // A retry is numbered one past the answer's retrynum and is made while that stays within
    // maxretries, which is 1 when not given. With a limit of 3, retrynum 2 gives 3 and is allowed,
    // while 3 gives 4 and is refused. The failed banner is put before those already left out: "12"
    // and "7,9" make "12,7,9".
    const std::vector<Case> cases = {
        {"no retry allowed", {}, std::nullopt, ""},
        {"retry refused", {{"retry", "NO"}, {"bannerid", "12"}}, std::nullopt, ""},
        {"first retry, failed banner before those excluded",
         {{"retry", "YES"}, {"bannerid", "12"}, {"excluded", "7,9"}}, "1", "12,7,9"},
        {"first retry, excluded alone", {{"retry", "YES"}, {"excluded", "7"}}, "1", "7"},
        {"an empty retry number is the first attempt", {{"retry", "YES"}, {"retrynum", ""}}, "1", ""},
        {"third retry of three", {{"retry", "YES"}, {"maxretries", "3"}, {"retrynum", "2"}}, "3", ""},
        {"a fourth retry of three is refused", {{"retry", "YES"}, {"maxretries", "3"}, {"retrynum", "3"}},
         std::nullopt, ""},
        {"one retry when no limit is given", {{"retry", "YES"}, {"retrynum", "1"}}, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshNetworks();
        networks->kestrel->bannerOutcome = Outcome::Fail;
        // The server keeps counting across rows, so the row's requests are numbered from here.
        const std::size_t first = mediation->requestCount();
        Attributes attributes = {{"network", "kestrel"}, {"pubid", "a1"}};
        attributes.insert(attributes.end(), c.retry.begin(), c.retry.end());
        handOff(attributes);
        // This is the second answer in the script, for the retry. In rows where no retry is made
        // it stays unused, and clearScript takes it out before the next row.
        mediation->push(MediationAnswer::With(MediationState::HtmlAd("<b>retried</b>", "http://click/r")));
        ASSERT_TRUE(noticed());
        settle();
        if (!c.retryNumber) {
            EXPECT_EQ(notices(), Lines{"getAdFailed"});
            EXPECT_EQ(mediation->requestCount(), first + 1);
            clearScript();
            continue;
        }
        EXPECT_EQ(notices(), Lines{"getAdSucceeded"});
        ASSERT_EQ(mediation->requestCount(), first + 2);
        // The retry is the first request again, with its number and the banners to leave out.
        MediationState::Fields expected = mediation->request(first);
        // The expected request is a copy of the first with two fields changed. A retry that
        // dropped or altered some other field would fail the comparison.
        for (auto& [key, value] : expected) {
            if (key == "retrynum") value = *c.retryNumber;
            if (key == "excluded_banners") value = c.excluded;
        }
        EXPECT_EQ(mediation->request(first + 1), expected);
        EXPECT_EQ(view->state().currentAd->getClickURL(), "http://click/r");
    }
}

TEST_F(AdNetworkTest, ANetworkThatFailsEverythingEndsInOneFailureNotice) {
    const std::vector<Attributes> networkCalls = {
        {{"network", "kestrel"}, {"pubid", "a1"}},
        {{"network", "meridian"}, {"apid", "m1"}},
        {{"network", "didided"}, {"appid", "v1"}},
        {{"network", "lumina"}, {"appid", "l1"}, {"slotname", "s1"}},  // cannot prepare: retried at once
    };
    for (const auto& call : networkCalls) {
        SCOPED_TRACE(call[0].second);
        freshNetworks();
        networks->failEverything();
        const std::size_t first = mediation->requestCount();
        // The server answers each retry with the hand-off again, numbered.
        for (const char* number : {"", "1", "2"}) {
            // The first hand-off has no retrynum, and the next two say 1 and 2. With a limit of
            // two retries, the third failure would need number 3, so it ends the attempt after
            // three requests.
            Attributes attributes = call;
            attributes.insert(attributes.end(), {{"retry", "YES"}, {"maxretries", "2"}, {"bannerid", "5"}});
            if (*number) attributes.emplace_back("retrynum", number);
            mediation->push(MediationAnswer::With(MediationState::SdkCallAd(attributes)));
        }
        makeView()->getAdWithNotification();
        ASSERT_TRUE(noticed());
        settle();
        EXPECT_EQ(notices(), Lines{"getAdFailed"});
        ASSERT_EQ(mediation->requestCount(), first + 3);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(mediation->field(first + i, "retrynum"), std::to_string(i));
            // The list stays "5" and does not grow to "5,5", because the hand-offs give a bannerid
            // but no excluded list to add it to.
            EXPECT_EQ(mediation->field(first + i, "excluded_banners"), i == 0 ? "" : "5");
        }
        EXPECT_FALSE(view->state().adBeingDisplayed);
        EXPECT_FALSE(view->state().adRequestActive);

        // The slot is free: the next getAd asks again.
        delegate->notices.clear();
        // The script is empty now, so either outcome will do here; what counts is that a fourth
        // request was made.
        view->getAdWithNotification();
        ASSERT_TRUE(noticed());
        EXPECT_EQ(mediation->requestCount(), first + 4);
    }
}

// A retry asks while its hand-off still counts as being displayed; ending
// without an ad must leave the slot free, or no getAd would ever ask again.
TEST_F(AdNetworkTest, ARetryThatEndsWithoutAnAdLeavesTheSlotFreeToAskAgain) {
    // No limit is given, so one retry is allowed. Each row decides how that one ends.
    const Attributes retrying = {{"network", "kestrel"}, {"pubid", "a1"}, {"retry", "YES"}};
    struct Case {
        const char* name;
        // An ASSERT inside one of these functions leaves just that function, and the checks after
        // the call still run.
        std::function<void()> run;  // ends with the retry's outcome in
        Lines expected;
        std::size_t requests;  // that reached the server
    };
    // The request counts differ by what the server got to see. A retry that times out did reach
    // it, so two are counted; one refused at a dead address did not, so one is. In both, a single
    // failure notice covers the network's failure and the retry's.
    const std::vector<Case> cases = {
        {"its connection times out",
         [&] {
             networks->kestrel->bannerOutcome = Outcome::Fail;
             makeView()->setRequestTimeoutInterval(0.5);
             const std::size_t before = mediation->requestCount();
             handOff(retrying);
             mediation->push(MediationAnswer::With(MediationState::HtmlAd("<b>late</b>", "http://c")).stalled());
             // The retry must have reached the server before the clock moves, or the advance of 1
             // would fall before its 0.5 time-out had begun.
             ASSERT_TRUE(pump([&] { return mediation->requestCount() == before + 2; }));
             // The time-out runs on the platform clock.
             platform::Clock::advance(1);
             ASSERT_TRUE(noticed());
         },
         {"getAdFailed"},
         2},
        {"its connection is refused",
         [&] {
             networks->kestrel->bannerOutcome = Outcome::Fail;
             handOff(retrying);
             // The first request has its address; the retry finds nobody there.
             setenv(broker::kMediationServerURLKey, "http://127.0.0.1:1", 1);
             ASSERT_TRUE(noticed());
             // The address is put back for the getAd that follows each row, which has to reach the
             // real server.
             setenv(broker::kMediationServerURLKey, server.baseURL().c_str(), 1);
         },
         {"getAdFailed"},
         1},
        {"its answer is parked while the ad is full screen",
         [&] {
             // A silent banner lets the test choose the order: first the landing page opens, then
             // the banner fails. The retry is thus made during full screen, and its answer has to
             // wait.
             networks->kestrel->bannerOutcome = Outcome::Silent;
             handOff(retrying);
             mediation->push(MediationAnswer::With(MediationState::HtmlAd("<b>parked</b>", "http://c/p")));
             ASSERT_TRUE(pump([&] { return !networks->kestrel->banners.empty(); }));
             const auto banner = networks->kestrel->banners.at(0);
             banner->listener()->adViewWillPresentScreen(*banner);
             banner->listener()->adViewDidFailToReceiveAd(*banner);
             // The parked answer is recognised by its click URL. Waiting for it makes sure that it
             // came while the page was still up, which is the situation this row is about.
             ASSERT_TRUE(pump([&] {
                 const auto& pending = view->state().pendingAd;
                 return pending && pending->getClickURL() == "http://c/p";
             }));
             EXPECT_EQ(view->state().activeMinimizedView, nullptr) << "parked, not shown";
             // Its landing page closing delivers the parked answer: the attempt ends.
             banner->listener()->adViewDidDismissScreen(*banner);
             // Opening and closing the page have been told by now; clearing leaves the success
             // alone in the list to be compared.
             delegate->notices.clear();
             // Shown on the main loop after the close: waited for, not guessed.
             ASSERT_TRUE(noticed());
         },
         {"getAdSucceeded"},
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshNetworks();
        const std::size_t first = mediation->requestCount();
        c.run();
        settle();
        EXPECT_EQ(notices(), c.expected);
        EXPECT_FALSE(view->state().adBeingDisplayed);
        EXPECT_EQ(mediation->requestCount(), first + c.requests);

        // The next getAd is heard: it asks anew.
        delegate->notices.clear();
        mediation->push(MediationAnswer::With(MediationState::HtmlAd("<b>next</b>", "http://c/n")));
        view->getAdWithNotification();
        ASSERT_TRUE(noticed());
        EXPECT_EQ(notices(), Lines{"getAdSucceeded"});
        // An answer still held back from the time-out row is let go only after the new ad is up,
        // and settling gives it the time to arrive before the next row.
        server.releaseStalls();
        settle();
        clearScript();
    }
}

TEST_F(AdNetworkTest, TheInterstitialTimeOutParksARetrysLateAnswer) {
    networks->meridian->outcome = Outcome::Fail;
    // The retry's transfer outlives the interstitial's time-out, so that its answer comes late.
    makeView()->setRequestTimeoutInterval(broker::kInterstitialTimeout * 3);
    handOff({{"network", "meridian"}, {"apid", "m1"}, {"retry", "YES"}}, true);
    mediation->push(MediationAnswer::With(MediationState::HtmlAd("<b>late</b>", "http://c/l")).stalled());
    ASSERT_TRUE(pump([&] { return mediation->requestCount() == 2; }));
    // The retry has to ask for the same kind of ad as the request it repeats, or a banner would
    // come back for an interstitial attempt.
    EXPECT_EQ(mediation->field(1, "adtype"), "interstitial");
    EXPECT_EQ(mediation->field(1, "retrynum"), "1");
    // The clock moves by the interstitial's bound and no further. The transfer was given three
    // times that, so it is still open when the attempt fails, and its answer can arrive
    // afterwards.
    platform::Clock::advance(broker::kInterstitialTimeout);
    ASSERT_TRUE(noticed());
    EXPECT_EQ(notices(), Lines{"getInterstitialAdFailed"});
    EXPECT_FALSE(view->state().adBeingDisplayed);

    server.releaseStalls();
    // The late answer is stored as pending and changes nothing the application can see: the one
    // failure notice stands alone and the slot shows no view.
    ASSERT_TRUE(pump([&] { return view->state().pendingAd != nullptr; }));
    settle();
    EXPECT_EQ(notices(), Lines{"getInterstitialAdFailed"});
    EXPECT_EQ(view->state().activeMinimizedView, nullptr) << "kept pending, never shown";
}

// --- Vireo's availability ---

TEST_F(AdNetworkTest, VireoIsAskedOffTheMainThreadWhileTheMainThreadGoesOn) {
    // Availability is set to yes, so that holding the gate delays an answer that will be a
    // success. The gate has to be held before the hand-off; otherwise the question could be
    // answered before the test looks.
    networks->vireo->preApp = true;
    networks->vireo->gate->hold();
    handOff({{"network", "ivireointerstitial"}, {"appid", "v1"}, {"inttype", "preapp"}}, true);
    // One waiter means that the worker has asked and is blocked. The task posted next can run only
    // if the main loop is not the thread that is waiting.
    ASSERT_TRUE(pump([&] { return networks->vireo->gate->waiters() == 1; }));
    bool ran = false;
    platform::RunLoop::main().post([&] { ran = true; });
    EXPECT_TRUE(pump([&] { return ran; })) << "the main loop runs while the question waits";
    EXPECT_TRUE(notices().empty());
    EXPECT_TRUE(view->state().adBeingDisplayed);

    networks->vireo->gate->release();
    ASSERT_TRUE(noticed());
    EXPECT_EQ(notices(), Lines{"getInterstitialAdSucceeded"});
    const auto& ads = networks->vireo->made.at(0);
    // One question in total and none from the main thread: the answer is kept and not asked for
    // again when the slot reports that it is ready.
    EXPECT_EQ(ads->questions, 1);
    EXPECT_EQ(ads->questionsOnMainThread, 0);
    EXPECT_TRUE(view->isInterstitialReady());
    EXPECT_EQ(view->state().activeInterstitialObject, nullptr) << "the stored hand-off names who shows it";
}

TEST_F(AdNetworkTest, AnAvailabilityAnswerTheSlotHasMovedPastGoesNowhere) {
    // The question is left hanging, the slot moves on in the way the row says, and then the
    // answer, a yes, is let through. The expected list is what the application had heard by the
    // time the slot moved on.
    struct Case {
        const char* name;
        std::function<void()> movePast;
        Lines expected;
    };
    const std::vector<Case> cases = {
        {"the interstitial timed out",
         [&] {
             platform::Clock::advance(broker::kInterstitialTimeout);
             ASSERT_TRUE(noticed());
         },
         {"getInterstitialAdFailed"}},
        {"the slot was released", [&] { view.reset(); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshNetworks();
        networks->vireo->preApp = true;
        networks->vireo->gate->hold();
        handOff({{"network", "ivireointerstitial"}, {"appid", "v1"}, {"inttype", "preapp"}}, true);
        ASSERT_TRUE(pump([&] { return networks->vireo->gate->waiters() == 1; }));
        c.movePast();
        networks->vireo->gate->release();
        // With no waiters left the worker has passed the gate. Settling then gives its answer time
        // to reach the main loop, where it has to be dropped.
        ASSERT_TRUE(pump([&] { return networks->vireo->gate->waiters() == 0; }));
        settle();
        EXPECT_EQ(notices(), c.expected);
        // In the second row the slot is gone, so there is nothing to ask. The delegate is held by
        // the fixture, so its empty notice list can still be checked.
        if (view) {
            EXPECT_FALSE(view->isInterstitialReady());
        }
    }
}

// --- every attempt ends once ---

// How a test drives one network's banner: its hand-off, how it stays
// silent, and the reports of its n-th object (made by the n-th hand-off to
// it), delivered to the slot directly, as a network that still holds the
// slot (or a report already on its way) would.
struct BannerNetwork {
    const char* name;
    Attributes attributes;
    // Makes the network accept a hand-off and report nothing, so that the test can choose when a
    // report comes. It has to be called on the current recorders before the hand-off.
    std::function<void(RecordingNetworks&)> silence;
    // Counts the objects made so far. The newest is therefore at the count minus one, which is how
    // the cases below pick the object of the latest hand-off.
    std::function<std::size_t(RecordingNetworks&)> made;
    std::function<std::string(RecordingNetworks&, std::size_t)> objectName;
    // Each takes the slot, the recorders and an object's index. Vireo's ignore the index, as its
    // callbacks carry no sender.
    std::function<void(AdBrokerViewPrivate&, RecordingNetworks&, std::size_t)> succeed, fail, landingOpens,
        landingCloses;
};

// Gives the four networks one common shape, so that a misbehaviour is written once and run against
// them all. The order has a meaning too: the caller takes the next entry as the other network.
std::vector<BannerNetwork> BannerNetworks() {
    return {
        {"kestrel", {{"network", "kestrel"}, {"pubid", "a1"}},
         [](RecordingNetworks& n) { n.kestrel->bannerOutcome = Outcome::Silent; },
         [](RecordingNetworks& n) { return n.kestrel->banners.size(); },
         [](RecordingNetworks& n, std::size_t i) { return n.kestrel->banners.at(i)->name; },
         [](AdBrokerViewPrivate& v, RecordingNetworks& n, std::size_t i) { v.adViewDidReceiveAd(*n.kestrel->banners.at(i)); },
         [](AdBrokerViewPrivate& v, RecordingNetworks& n, std::size_t i) { v.adViewDidFailToReceiveAd(*n.kestrel->banners.at(i)); },
         [](AdBrokerViewPrivate& v, RecordingNetworks& n, std::size_t i) { v.adViewWillPresentScreen(*n.kestrel->banners.at(i)); },
         [](AdBrokerViewPrivate& v, RecordingNetworks& n, std::size_t i) { v.adViewDidDismissScreen(*n.kestrel->banners.at(i)); }},
        {"meridian", {{"network", "meridian"}, {"apid", "m1"}},
         [](RecordingNetworks& n) { n.meridian->outcome = Outcome::Silent; },
         [](RecordingNetworks& n) { return n.meridian->views.size(); },
         [](RecordingNetworks& n, std::size_t i) { return n.meridian->views.at(i)->name; },
         [](AdBrokerViewPrivate& v, RecordingNetworks& n, std::size_t i) { v.adRequestSucceeded(*n.meridian->views.at(i)); },
         [](AdBrokerViewPrivate& v, RecordingNetworks& n, std::size_t i) { v.adRequestFailed(*n.meridian->views.at(i)); },
         [](AdBrokerViewPrivate& v, RecordingNetworks& n, std::size_t i) { v.adModalWillAppear(*n.meridian->views.at(i)); },
         [](AdBrokerViewPrivate& v, RecordingNetworks& n, std::size_t i) { v.adModalWasDismissed(*n.meridian->views.at(i)); }},
        // Vireo's notices name no sender: only the facade that holds the slot's delegate reports.
        {"vireo", {{"network", "didided"}, {"appid", "v1"}},
         [](RecordingNetworks& n) { n.vireo->bannerOutcome = Outcome::Silent; },
         [](RecordingNetworks& n) { return n.vireo->made.size(); },
         [](RecordingNetworks& n, std::size_t i) { return n.vireo->made.at(i)->name; },
         [](AdBrokerViewPrivate& v, RecordingNetworks&, std::size_t) { v.displayedBanner(); },
         [](AdBrokerViewPrivate& v, RecordingNetworks&, std::size_t) { v.noBanner(); },
         [](AdBrokerViewPrivate& v, RecordingNetworks&, std::size_t) { v.bannerTapStarted(); },
         [](AdBrokerViewPrivate& v, RecordingNetworks&, std::size_t) { v.bannerTapEnded(); }},
        {"lumina", {{"network", "lumina"}, {"appid", "l1"}, {"slotname", "s1"}},
         [](RecordingNetworks& n) { n.lumina->renders = false; },
         [](RecordingNetworks& n) { return n.lumina->views.size(); },
         [](RecordingNetworks& n, std::size_t i) { return n.lumina->views.at(i)->name; },
         [](AdBrokerViewPrivate& v, RecordingNetworks& n, std::size_t i) { v.adViewDidFinishRendering(*n.lumina->views.at(i)); },
         [](AdBrokerViewPrivate& v, RecordingNetworks& n, std::size_t i) { v.adViewNo3rdPartyAdForDisplay(*n.lumina->views.at(i)); },
         [](AdBrokerViewPrivate& v, RecordingNetworks& n, std::size_t i) { v.adViewWillStartFullScreen(*n.lumina->views.at(i)); },
         [](AdBrokerViewPrivate& v, RecordingNetworks& n, std::size_t i) { v.adViewDidEndFullScreen(*n.lumina->views.at(i)); }},
    };
}

// Every network x every way it misbehaves, in the phase where it does: each
// getAd ends with exactly one getAdSucceeded or getAdFailed within the
// hand-off bound, a report that is not the pending attempt's changes nothing
// (no notice, no pixel, no retry), a landing page's close delivers what was
// parked, and the slot always asks again on the next getAd.
TEST_F(AdNetworkTest, EveryNetworkAttemptEndsOnceWhateverTheNetworkDoes) {
    // Each case's own pixels (the simulator counts across cases).
    std::string pixel, otherPixel;
    // A case is written without naming a network. It has to leave no request or landing page open,
    // because the loop asks the same slot for another ad right after it.
    struct Misbehaviour {
        const char* name;
        // Runs against network `n` (and `other`, a different one); leaves the slot idle.
        std::function<void(const BannerNetwork& n, const BannerNetwork& other)> run;
    };
    // Hands off to `n` (silent) and waits for its object; `pixels` are the ad's.
    auto startSilent = [&](const BannerNetwork& n, const std::string& adPixel) {
        n.silence(*networks);
        // Counting before the hand-off lets this be used twice in one case, for a first ad and for
        // a second attempt, also on recorders that have made objects already.
        const std::size_t before = n.made(*networks);
        handOff(n.attributes, false, {server.url(adPixel)});
        ASSERT_TRUE(pump([&] { return n.made(*networks) == before + 1; }));
        settle();
        ASSERT_TRUE(view->state().adBeingDisplayed);
        // Nothing may have been told yet, so a case that showed an ad earlier must have cleared
        // the notices. showFrom does so at its end.
        ASSERT_TRUE(notices().empty());
    };
    auto showFrom = [&](const BannerNetwork& n, const std::string& adPixel) {
        startSilent(n, adPixel);
        // The newest object reports success directly to the slot. The check on what is shown makes
        // certain that the cases start from this network's view and not from some earlier one.
        n.succeed(*view, *networks, n.made(*networks) - 1);
        ASSERT_TRUE(noticed());
        ASSERT_EQ(notices(), Lines{"getAdSucceeded"});
        ASSERT_EQ(shown(), n.objectName(*networks, n.made(*networks) - 1));
        delegate->notices.clear();
    };
    const std::vector<Misbehaviour> cases = {
        {"never reports: the hand-off fails at its bound, and a late report changes nothing",
         [&](const BannerNetwork& n, const BannerNetwork&) {
             startSilent(n, pixel);
             // The clock moves by the whole hand-off bound, which ends the attempt with a failure.
             // Both kinds of report are then sent late, and the request count taken in between
             // would show a retry started by the late failure.
             platform::Clock::advance(broker::kNetworkHandOffTimeout);
             ASSERT_TRUE(noticed());
             EXPECT_EQ(notices(), Lines{"getAdFailed"});
             EXPECT_FALSE(view->state().adBeingDisplayed);
             const std::size_t requests = mediation->requestCount();
             n.succeed(*view, *networks, 0);
             n.fail(*view, *networks, 0);
             settle();
             EXPECT_EQ(notices(), Lines{"getAdFailed"});
             EXPECT_EQ(shown(), "");
             EXPECT_EQ(mediation->requestCount(), requests) << "no retry for an attempt already ended";
             EXPECT_EQ(pixels->count(pixel), 0) << "no pixel for an ad not on screen";
         }},
        {"reports twice, then fails (its own refresh): one success, one pixel, no retry",
         [&](const BannerNetwork& n, const BannerNetwork&) {
             startSilent(n, pixel);
             n.succeed(*view, *networks, 0);
             n.succeed(*view, *networks, 0);
             // Taken after the ad is up, so that the failure that follows would be caught asking
             // again. A failure after a success belongs to the network's own refresh, not to an
             // attempt.
             const std::size_t requests = mediation->requestCount();
             n.fail(*view, *networks, 0);
             settle();
             EXPECT_EQ(notices(), Lines{"getAdSucceeded"});
             EXPECT_EQ(shown(), n.objectName(*networks, 0));
             EXPECT_EQ(mediation->requestCount(), requests);
             // First the pixel is waited for, then time is given for a second one. Checking the
             // count once would miss a duplicate still on its way.
             EXPECT_TRUE(pump([&] { return pixels->count(pixel) == 1; }));
             settle();
             EXPECT_EQ(pixels->count(pixel), 1);
         }},
        {"fails and renders after another network's attempt began: that attempt goes on untouched",
         [&](const BannerNetwork& n, const BannerNetwork& other) {
             showFrom(n, pixel);
             startSilent(other, otherPixel);
             const std::size_t requests = mediation->requestCount();
             // The network on show reports a failure and a success while the other one is awaited.
             // Taken for the pending attempt, the first would start a retry and the second would
             // end it with the wrong view in the slot.
             n.fail(*view, *networks, n.made(*networks) - 1);
             n.succeed(*view, *networks, n.made(*networks) - 1);
             settle();
             EXPECT_TRUE(notices().empty()) << "the pending attempt has not ended";
             EXPECT_TRUE(view->state().adBeingDisplayed);
             EXPECT_EQ(mediation->requestCount(), requests) << "no retry on another network's behalf";
             EXPECT_EQ(shown(), n.objectName(*networks, n.made(*networks) - 1));
             other.succeed(*view, *networks, other.made(*networks) - 1);
             ASSERT_TRUE(noticed());
             EXPECT_EQ(notices(), Lines{"getAdSucceeded"});
             EXPECT_EQ(shown(), other.objectName(*networks, other.made(*networks) - 1));
             EXPECT_TRUE(pump([&] { return pixels->count(otherPixel) == 1; }));
             EXPECT_EQ(pixels->count(pixel), 1);
         }},
        {"its landing page closes without having opened: nothing is told",
         [&](const BannerNetwork& n, const BannerNetwork&) {
             showFrom(n, pixel);
             // A close with no open before it has nothing to end. The application would otherwise
             // hear of a page closing that it was not told about.
             n.landingCloses(*view, *networks, n.made(*networks) - 1);
             settle();
             EXPECT_TRUE(notices().empty());
         }},
        {"its landing page opens and closes while an answer comes: the answer is delivered once",
         [&](const BannerNetwork& n, const BannerNetwork&) {
             showFrom(n, pixel);
             mediation->push(MediationAnswer::With(MediationState::HtmlAd("<b>parked</b>", "http://c/p")).stalled());
             const std::size_t requests = mediation->requestCount();
             view->getAdWithNotification();
             ASSERT_TRUE(pump([&] { return mediation->requestCount() == requests + 1; }));
             // The landing page opens while the answer is still held by the server, and the answer
             // is let go after that. It therefore arrives during full screen and must be kept, not
             // shown over the page.
             n.landingOpens(*view, *networks, n.made(*networks) - 1);
             server.releaseStalls();
             ASSERT_TRUE(pump([&] { return !view->state().adRequestActive; }));
             settle();
             EXPECT_EQ(notices(), Lines{"fullScreenWebViewActivated"}) << "parked while the page is up";
             n.landingCloses(*view, *networks, n.made(*networks) - 1);
             // Three notices are waited for because the close and the delivery come as two. The
             // close is told first, then the success of the parked ad.
             ASSERT_TRUE(noticed(3));
             settle();
             EXPECT_EQ(notices(), (Lines{"fullScreenWebViewActivated", "fullScreenWebViewClosed", "getAdSucceeded"}));
             EXPECT_EQ(view->state().currentAd->getClickURL(), "http://c/p");
         }},
    };
    const auto all = BannerNetworks();
    for (std::size_t i = 0; i < all.size(); ++i) {
        const BannerNetwork& n = all[i];
        // The next network in the list, and the first one after the last: Lumina is paired with
        // Kestrel. This gives four networks times five cases, twenty runs.
        const BannerNetwork& other = all[(i + 1) % all.size()];
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(n.name) + ": " + c.name);
            freshNetworks();
            // The case's place is found by subtracting the start of the table from its address.
            // Network 1 in the third case gives "1-2", so no two runs share a pixel path in a
            // count that goes on across runs.
            const std::string number = std::to_string(i) + "-" + std::to_string(&c - cases.data());
            pixel = "/adbroker/pixel/attempt/" + number;
            otherPixel = "/adbroker/pixel/other/" + number;
            c.run(n, other);
            // The slot asks again, and that attempt ends once too.
            delegate->notices.clear();
            clearScript();
            // The count is taken after the case has ended, so exactly one more request proves that
            // the slot was left free and did not retry.
            const std::size_t requests = mediation->requestCount();
            mediation->push(MediationAnswer::With(MediationState::HtmlAd("<b>next</b>", "http://c/n")));
            view->getAdWithNotification();
            ASSERT_TRUE(noticed());
            settle();
            EXPECT_EQ(notices(), Lines{"getAdSucceeded"});
            EXPECT_EQ(mediation->requestCount(), requests + 1);
            clearScript();
            server.releaseStalls();
        }
    }
}

// A network interstitial counts (impression pixel, the application's
// notices) only once the platform took its screen; one refused is told as
// nothing at all (the display fails, so the station does not wait for a
// close that never comes), and one gone before it came up ends with one
// close.
TEST_F(AdNetworkTest, AKestrelInterstitialCountsOnlyOnceItsScreenIsUp) {
    enum class Way { Presented, Refused, ClosedBeforeUp };
    const struct {
        const char* name;
        Way way;
    } cases[] = {
        {"presented", Way::Presented},
        {"refused: the application already shows a screen", Way::Refused},
        {"closed before it came up", Way::ClosedBeforeUp},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshNetworks();
        // An interstitial needs a real screen under it. The root is also given to the delegate as
        // its controller, so that the slot presents over it.
        auto root = showApplication();  // a screen to come up over
        delegate->controller = root;
        // The way's number makes the path distinct: 0 for presented, 1 for refused and 2 for
        // closed before it came up.
        const std::string pixel = std::string("/adbroker/pixel/kinterstitial/") + std::to_string(static_cast<int>(c.way));
        handOff({{"network", "kestrelinterstitial"}, {"pubid", "i1"}}, true, {server.url(pixel)});
        ASSERT_TRUE(noticed());
        ASSERT_EQ(notices(), Lines{"getInterstitialAdSucceeded"});
        delegate->notices.clear();
        const auto interstitial = networks->kestrel->interstitials.at(0);
        // Set after the load has succeeded and before the display, so that it changes the
        // presentation alone.
        interstitial->closedBeforeUp = c.way == Way::ClosedBeforeUp;
        if (c.way == Way::Refused) {
            (void)root->presentModalViewController(std::make_shared<platform::ui::ViewController>(), false);
            // Runs what the presentation has posted, so that the root is seen to have a screen up
            // before the interstitial tries to use it.
            platform::RunLoop::main().runPending();
        }
        // The refusal is known during the call, so it can be the answer. An interstitial that
        // closes before it comes up was still accepted, so that answer is true.
        EXPECT_EQ(view->displayInterstitial(), c.way != Way::Refused);
        settle();
        switch (c.way) {
            case Way::Refused:
                EXPECT_EQ(notices(), Lines{}) << "nothing activated, so nothing to close";
                EXPECT_EQ(networks->journal.of("kinterstitial1 refused").size(), 1u);
                EXPECT_EQ(pixels->count(pixel), 0) << "no pixel for an ad not on screen";
                EXPECT_FALSE(view->isInFullScreenMode());
                EXPECT_FALSE(view->isInterstitialReady()) << "used: the next display asks anew";
                break;
            case Way::ClosedBeforeUp:
                EXPECT_EQ(notices(), (Lines{"interstitialActivated", "fullScreenWebViewActivated", "interstitialClosed",
                                            "fullScreenWebViewClosed"}));
                EXPECT_FALSE(view->isInFullScreenMode());
                platform::testing::PumpUntil([] { return false; }, 0.3, 0.1);  // the watch's bound passes too
                EXPECT_EQ(pixels->count(pixel), 0) << "no pixel for an ad that never came up";
                break;
            case Way::Presented:
                EXPECT_EQ(notices(), (Lines{"interstitialActivated", "fullScreenWebViewActivated"}));
                // The last argument lets the manual clock move while pumping, because the coming
                // up of the screen is watched for on that clock.
                EXPECT_TRUE(platform::testing::PumpUntil([&] { return pixels->count(pixel) == 1; }, 30, 0.05));
                EXPECT_TRUE(view->isInFullScreenMode());
                break;
        }
        // A modal screen left up would refuse the next case's interstitial, so it is taken down
        // here.
        if (root->modalViewController()) root->dismissModalViewControllerAnimated(false);
        settle();
    }
}

// A banner's own page (a Meridian view's, told by that view; Vireo's, told
// by the slot's facade) that opens and ends while another network's
// interstitial is up in the slot ends that page only: the interstitial stays
// up, and its own end closes it, told once. Two Meridian views' pages end
// each its own.
TEST_F(AdNetworkTest, ABannersPageEndingUnderAnotherNetworksInterstitialEndsThatPageOnly) {
    struct Case {
        const char* name;
        Attributes banner;
        // Both calls go straight to the slot. Meridian's name the view whose page it is, while
        // Vireo's name nobody.
        std::function<void()> open, close;
    };
    auto meridian = [&](std::size_t i) { return networks->meridian->views.at(i); };
    const std::vector<Case> cases = {
        {"meridian", {{"network", "meridian"}, {"apid", "m1"}},
         [&] { (void)view->adModalWillAppear(*meridian(0)); },
         [&] { (void)view->adModalWasDismissed(*meridian(0)); }},
        {"vireo", {{"network", "didided"}, {"appid", "v1"}},
         [&] { (void)view->bannerTapStarted(); },
         [&] { (void)view->bannerTapEnded(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshNetworks();
        auto root = showApplication();
        delegate->controller = root;
        handOff(c.banner);
        ASSERT_TRUE(noticed());
        ASSERT_EQ(notices(), Lines{"getAdSucceeded"});
        delegate->notices.clear();
        // The interstitial is prepared by the slot that already shows the banner, which is what
        // lets the banner's page and the interstitial overlap.
        handOff({{"network", "kestrelinterstitial"}, {"pubid", "i1"}}, true);
        ASSERT_TRUE(noticed());
        ASSERT_EQ(notices(), Lines{"getInterstitialAdSucceeded"});
        delegate->notices.clear();
        const auto interstitial = networks->kestrel->interstitials.at(0);
        ASSERT_TRUE(view->displayInterstitial());
        settle();
        ASSERT_EQ(notices(), (Lines{"interstitialActivated", "fullScreenWebViewActivated"}));
        ASSERT_TRUE(view->state().displayingInterstitial);

        // The page opens and closes while the interstitial holds full screen. If the close
        // released the interstitial's hold as well, the slot would leave full screen too soon and
        // tell a close that has not happened.
        c.open();
        c.close();
        settle();
        EXPECT_TRUE(view->state().displayingInterstitial) << "the interstitial is still up";
        EXPECT_TRUE(view->isInFullScreenMode()) << "held by the interstitial";
        EXPECT_EQ(notices(), (Lines{"interstitialActivated", "fullScreenWebViewActivated"}))
            << "nothing closed: the page under it tells nothing";

        auto d = interstitial->delegate.lock();
        ASSERT_TRUE(d);
        // Now the interstitial's own object reports its end. Both closing notices come, and full
        // screen ends because the banner page's hold went with its own close.
        d->interstitialDidDismissScreen(*interstitial);
        settle();
        EXPECT_EQ(notices(), (Lines{"interstitialActivated", "fullScreenWebViewActivated", "interstitialClosed",
                                    "fullScreenWebViewClosed"}))
            << "its own end closes it, once";
        EXPECT_FALSE(view->isInFullScreenMode()) << "no hold left";
        if (root->modalViewController()) root->dismissModalViewControllerAnimated(false);
        settle();
    }

    // Two Meridian views of one slot: each view's page is its own.
    freshNetworks();
    handOff({{"network", "meridian"}, {"apid", "m1"}});
    ASSERT_TRUE(noticed());
    delegate->notices.clear();
    handOff({{"network", "meridian"}, {"apid", "m2"}});
    ASSERT_TRUE(noticed());
    // Both views are needed by index, although the second has replaced the first in the slot.
    ASSERT_EQ(networks->meridian->views.size(), 2u);
    (void)view->adModalWillAppear(*meridian(0));
    (void)view->adModalWillAppear(*meridian(1));
    (void)view->adModalWasDismissed(*meridian(0));
    (void)view->adModalWasDismissed(*meridian(0));  // told twice
    // The first view's close is sent twice on purpose. With a plain counter the steps would go 2,
    // 1, 0 and full screen would end while the second page is still open; held by view, the
    // repeated close finds nothing to end.
    EXPECT_TRUE(view->isInFullScreenMode()) << "the second view's page is still up";
    (void)view->adModalWasDismissed(*meridian(1));
    EXPECT_FALSE(view->isInFullScreenMode());
}

// A Kestrel interstitial that tells its screen coming up is counted on its
// word, with nothing watching the screen: one closed in the very turn it
// came up counts as Kestrel counts it, one never up or refused does not.
TEST_F(AdNetworkTest, AKestrelInterstitialThatTellsItsScreenIsCountedOnItsWord) {
    // One way more than in the test above on screens: closed in the same turn that it came up.
    // Something that looked at the screen from time to time could miss it, so the interstitial's
    // own word has to count.
    enum class Way { Presented, ClosedOnceUp, ClosedBeforeUp, Refused };
    const struct {
        const char* name;
        Way way;
        // How many impressions the way is worth. The number is used both to decide whether to wait
        // and for the exact comparison after it.
        int pixels;
    } cases[] = {
        {"presented", Way::Presented, 1},
        {"closed in the turn it came up", Way::ClosedOnceUp, 1},
        {"closed before it came up", Way::ClosedBeforeUp, 0},
        {"refused", Way::Refused, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshNetworks();
        auto root = showApplication();
        delegate->controller = root;
        const std::string pixel = std::string("/adbroker/pixel/ktells/") + std::to_string(static_cast<int>(c.way));
        handOff({{"network", "kestrelinterstitial"}, {"pubid", "i1"}}, true, {server.url(pixel)});
        ASSERT_TRUE(noticed());
        ASSERT_EQ(notices(), Lines{"getInterstitialAdSucceeded"});
        delegate->notices.clear();
        const auto interstitial = networks->kestrel->interstitials.at(0);
        // This makes the recorder report its screen coming up. It is set before the display, since
        // the slot sets up no watch for such an object.
        interstitial->tellsScreen = true;
        interstitial->closedBeforeUp = c.way == Way::ClosedBeforeUp;
        interstitial->closedOnceUp = c.way == Way::ClosedOnceUp;
        if (c.way == Way::Refused) {
            (void)root->presentModalViewController(std::make_shared<platform::ui::ViewController>(), false);
            platform::RunLoop::main().runPending();
        }
        EXPECT_EQ(view->displayInterstitial(), c.way != Way::Refused);
        EXPECT_EQ(view->state().networkScreenWatch, nullptr) << "nothing polls the screen";
        // A pixel owed is waited for (on a busy machine it reached the
        // server after the half second this waited before); then none more.
        if (c.pixels > 0) platform::testing::PumpUntil([&] { return pixels->count(pixel) >= c.pixels; }, 30);
        // Lets the clock move as well, so that a timer that wrongly counted the ad would have the
        // chance to run before the comparison.
        platform::testing::PumpUntil([] { return false; }, 0.5, 0.1);
        EXPECT_EQ(pixels->count(pixel), c.pixels);
        if (c.way == Way::ClosedOnceUp || c.way == Way::ClosedBeforeUp) {
            EXPECT_EQ(notices(), (Lines{"interstitialActivated", "fullScreenWebViewActivated", "interstitialClosed",
                                        "fullScreenWebViewClosed"}));
        }
        // A screen-up told again, or after its close, counts nothing more.
        interstitial->delegate.lock()->interstitialDidPresentScreen(*interstitial);
        settle();
        EXPECT_EQ(pixels->count(pixel), c.pixels);
        if (root->modalViewController()) root->dismissModalViewControllerAnimated(false);
        settle();
    }
}

// Every network interstitial x the ways it misbehaves, in the phase where
// it does (its load, its display): each getInterstitialAd ends with exactly
// one getInterstitialAdSucceeded or getInterstitialAdFailed within its bound,
// each activated interstitial with exactly one interstitialClosed, a late or
// repeated report changes nothing, and the next attempt is made.
TEST_F(AdNetworkTest, EveryNetworkInterstitialEndsOnceWhateverTheNetworkDoes) {
    const Attributes kestrel = {{"network", "kestrelinterstitial"}, {"pubid", "i1"}};
    const Attributes meridian = {{"network", "meridianinterstitial"}, {"apid", "m2"}};
    struct Case {
        const char* name;
        std::function<void()> run;  // leaves no interstitial up
    };
    // Brings an interstitial to the point where it is ready, and clears the notices so that a case
    // sees only what its display causes.
    auto prepared = [&](const Attributes& attributes) {
        handOff(attributes, true);
        ASSERT_TRUE(noticed());
        ASSERT_EQ(notices(), Lines{"getInterstitialAdSucceeded"});
        delegate->notices.clear();
    };
    using Play = RecordingVireoAds::Play;
    // A Vireo interstitial prepared, to play as `play` says; its pixel's path.
    auto preparedVireo = [&](const char* inttype, Play play, const char* pixel) {
        // Both kinds are made available so that the same helper prepares a pre-app and an in-app
        // ad. How the ad plays is set at the end, after the preparation, because it concerns the
        // display alone.
        networks->vireo->preApp = networks->vireo->inApp = true;
        handOff({{"network", "ivireointerstitial"}, {"appid", "v1"}, {"inttype", inttype}}, true, {server.url(pixel)});
        ASSERT_TRUE(noticed());
        ASSERT_EQ(notices(), Lines{"getInterstitialAdSucceeded"});
        delegate->notices.clear();
        networks->vireo->made.at(0)->play = play;
    };
    auto refusedVireo = [&](const char* inttype, const char* pixel) {
        preparedVireo(inttype, Play::Refused, pixel);
        // A refused ad gives false during the call, and the slot also lets go of what it had
        // prepared. It must not offer the same ad again, so it reports that nothing is ready.
        EXPECT_FALSE(view->displayInterstitial()) << "refused: the application goes on at once";
        settle();
        EXPECT_EQ(notices(), Lines{}) << "nothing activated, so nothing to close";
        EXPECT_EQ(pixels->count(pixel), 0) << "no pixel for an ad not shown";
        EXPECT_FALSE(view->isInFullScreenMode());
        EXPECT_FALSE(view->isInterstitialReady()) << "used: the next display asks anew";
    };
    // What an interstitial that was accepted and then ended has to produce, whether or not it came
    // up. The pixel count is what tells those two apart.
    const Lines activatedAndClosed = {"interstitialActivated", "fullScreenWebViewActivated", "interstitialClosed",
                                      "fullScreenWebViewClosed"};
    using Display = RecordingLuminaView::Display;
    // A Lumina interstitial prepared, to display as `display` says.
    auto preparedLumina = [&](Display display, const char* pixel) {
        handOff({{"network", "lumina"}, {"appid", "l1"}, {"slotname", "s1"}, {"slottype", "LuminaInterstitial320x480"}},
                true, {server.url(pixel)});
        ASSERT_TRUE(noticed());
        ASSERT_EQ(notices(), Lines{"getInterstitialAdSucceeded"});
        delegate->notices.clear();
        // The way to display is set after the preparation, on the view made for this case, which
        // is the first one of fresh recorders.
        networks->lumina->views.at(0)->display = display;
    };
    auto luminaNotShown = [&](Display display, const char* pixel) {
        preparedLumina(display, pixel);
        EXPECT_FALSE(view->displayInterstitial()) << "not shown: the application goes on at once";
        settle();
        EXPECT_EQ(notices(), Lines{}) << "nothing activated, so nothing to close";
        EXPECT_EQ(pixels->count(pixel), 0) << "no pixel for an ad not shown";
        EXPECT_FALSE(view->isInFullScreenMode());
        EXPECT_FALSE(view->isInterstitialReady()) << "used: the next display asks anew";
    };
    // The rows differ in when things go wrong. A refusal during the call leaves no notice at all;
    // a loss after the call gives the activation and one close. In neither is the pixel requested,
    // since the ad was not on screen.
    const std::vector<Case> cases = {
        {"lumina: its page is refused (nothing to display during the call)",
         [&] { luminaNotShown(Display::Refused, "/adbroker/pixel/lumina/refused"); }},
        {"lumina: its display announces nothing",
         [&] { luminaNotShown(Display::Silent, "/adbroker/pixel/lumina/silent"); }},
        {"lumina: dismissed before its page came up",
         [&] {
             const char* pixel = "/adbroker/pixel/lumina/closed";
             preparedLumina(Display::ClosedBeforeUp, pixel);
             EXPECT_TRUE(view->displayInterstitial());
             settle();
             EXPECT_EQ(notices(), activatedAndClosed);
             EXPECT_EQ(pixels->count(pixel), 0) << "no pixel for an ad that never came up";
             EXPECT_FALSE(view->isInFullScreenMode());
         }},
        {"lumina: presented, then told up again, failed and dismissed twice",
         [&] {
             const char* pixel = "/adbroker/pixel/lumina/presented";
             preparedLumina(Display::Presented, pixel);
             EXPECT_TRUE(view->displayInterstitial());
             EXPECT_EQ(pixels->count(pixel), 0) << "counted once its page is up, not when asked";
             ASSERT_TRUE(pump([&] { return pixels->count(pixel) == 1; }));
             EXPECT_EQ(notices(), (Lines{"interstitialActivated", "fullScreenWebViewActivated"}));
             const auto lumina = networks->lumina->views.at(0);
             auto d = lumina->delegate.lock();
             ASSERT_TRUE(d);
             // The page is told up again, failed and dismissed twice. The first dismissal is the
             // real end; the other three must add neither a notice nor a pixel.
             d->adViewDidDisplayInterstitial(*lumina);
             d->adViewNo3rdPartyAdForDisplay(*lumina);
             d->adViewDidDismissInterstitial(*lumina);
             d->adViewDidDismissInterstitial(*lumina);
             settle();
             EXPECT_EQ(notices(), activatedAndClosed);
             EXPECT_EQ(pixels->count(pixel), 1);
             EXPECT_FALSE(view->isInFullScreenMode());
         }},
        {"vireo in-app: its presentation is refused (no ad during the call)",
         [&] { refusedVireo("inapp", "/adbroker/pixel/vireo/refused-inapp"); }},
        {"vireo pre-app: its presentation is refused (no ad during the call)",
         [&] { refusedVireo("preapp", "/adbroker/pixel/vireo/refused-preapp"); }},
        {"vireo: lost before its screen came up (no ad later)",
         [&] {
             const char* pixel = "/adbroker/pixel/vireo/lost";
             preparedVireo("inapp", Play::LostBeforeUp, pixel);
             EXPECT_TRUE(view->displayInterstitial());
             settle();
             EXPECT_EQ(notices(), activatedAndClosed);
             EXPECT_EQ(pixels->count(pixel), 0) << "no pixel for an ad never shown";
             EXPECT_FALSE(view->isInFullScreenMode());
         }},
        {"vireo: played, then told again and told no ad",
         [&] {
             const char* pixel = "/adbroker/pixel/vireo/played";
             preparedVireo("preapp", Play::Played, pixel);
             EXPECT_TRUE(view->displayInterstitial());
             EXPECT_EQ(pixels->count(pixel), 0) << "counted once it played, not when asked";
             ASSERT_TRUE(pump([&] { return pixels->count(pixel) == 1; }));
             EXPECT_EQ(notices(), activatedAndClosed);
             const auto ads = networks->vireo->made.at(0);
             // The slot may have let the facade go by now, and the delegate is held weakly, so it
             // is locked and checked first. If it is still there, two repeated plays and a "no ad"
             // must change nothing.
             if (auto d = ads->delegate.lock()) {
                 d->playedPreApp();
                 d->playedVIRAd();
                 d->noPreApp();
             }
             settle();
             EXPECT_EQ(notices(), activatedAndClosed);
             EXPECT_EQ(pixels->count(pixel), 1);
             EXPECT_FALSE(view->isInFullScreenMode());
         }},
        {"vireo: on screen until it says it played",
         [&] {
             const char* pixel = "/adbroker/pixel/vireo/silent";
             preparedVireo("inapp", Play::Silent, pixel);
             EXPECT_TRUE(view->displayInterstitial());
             settle();
             EXPECT_EQ(notices(), (Lines{"interstitialActivated", "fullScreenWebViewActivated"}));
             const auto ads = networks->vireo->made.at(0);
             // Vireo reports only that it has played, so this one call ends the screen: the
             // notices of closing follow it, and the pixel goes out.
             if (auto d = ads->delegate.lock()) d->playedInApp();
             settle();
             EXPECT_EQ(notices(), activatedAndClosed);
             // The pixel goes out once it played; the server hears it a
             // little later, on a busy machine after the settle.
             EXPECT_TRUE(pump([&] { return pixels->count(pixel) == 1; }));
         }},
        {"kestrel: its load never reports, then reports late",
         [&] {
             networks->kestrel->interstitialOutcome = Outcome::Silent;
             handOff(kestrel, true);
             ASSERT_TRUE(pump([&] { return networks->kestrel->interstitials.size() == 1; }));
             settle();
             EXPECT_TRUE(notices().empty());
             platform::Clock::advance(broker::kInterstitialTimeout);
             ASSERT_TRUE(noticed());
             const auto late = networks->kestrel->interstitials.at(0);
             // The late object is marked as ready, so that the slot has to turn it away for being
             // late and not for having nothing to show.
             late->ready = true;
             if (auto d = late->delegate.lock()) d->interstitialDidReceiveAd(*late);
             settle();
             EXPECT_EQ(notices(), Lines{"getInterstitialAdFailed"});
         }},
        {"kestrel: its load reports twice",
         [&] {
             prepared(kestrel);
             const auto twice = networks->kestrel->interstitials.at(0);
             // A second success and then a failure come for an interstitial already prepared.
             // Neither may tell the application anything, and the display below shows that the
             // failure did not discard it.
             if (auto d = twice->delegate.lock()) d->interstitialDidReceiveAd(*twice);
             if (auto d = twice->delegate.lock()) d->interstitialDidFailToReceiveAd(*twice);
             settle();
             EXPECT_EQ(notices(), Lines{});
             // Still the prepared one: shown and closed, once.
             EXPECT_TRUE(view->displayInterstitial());
             if (auto d = twice->delegate.lock()) d->interstitialDidDismissScreen(*twice);
             settle();
             EXPECT_EQ(notices(), (Lines{"interstitialActivated", "fullScreenWebViewActivated", "interstitialClosed",
                                         "fullScreenWebViewClosed"}));
         }},
        {"kestrel: closed twice",
         [&] {
             prepared(kestrel);
             const auto shown = networks->kestrel->interstitials.at(0);
             EXPECT_TRUE(view->displayInterstitial());
             auto d = shown->delegate.lock();
             ASSERT_TRUE(d);
             // The second dismissal finds no interstitial up, so it must not tell the two closing
             // notices again.
             d->interstitialDidDismissScreen(*shown);
             d->interstitialDidDismissScreen(*shown);
             settle();
             EXPECT_EQ(notices(), (Lines{"interstitialActivated", "fullScreenWebViewActivated", "interstitialClosed",
                                         "fullScreenWebViewClosed"}));
         }},
        {"meridian: its display never loads, then loads late",
         [&] {
             networks->meridian->outcome = Outcome::Silent;
             prepared(meridian);
             // Meridian loads its interstitial when it is shown, so preparing it succeeds even
             // with a silent network. The call answers false because nothing is on screen yet; the
             // load's own bound then ends the wait with a close.
             EXPECT_FALSE(view->displayInterstitial()) << "shown once its request succeeds";
             settle();
             platform::Clock::advance(broker::kMeridianInterstitialLoadTimeout);
             ASSERT_TRUE(pump([&] { return std::count(delegate->notices.begin(), delegate->notices.end(), "interstitialClosed") == 1; }));
             const auto late = networks->meridian->views.back();
             // The view loads after its bound has passed. Counting the notices by name shows that
             // this brings no second activation and no second close.
             view->adRequestSucceeded(*late);
             settle();
             EXPECT_EQ(std::count(delegate->notices.begin(), delegate->notices.end(), "interstitialActivated"), 1);
             EXPECT_EQ(std::count(delegate->notices.begin(), delegate->notices.end(), "interstitialClosed"), 1);
             EXPECT_FALSE(view->isInFullScreenMode());
         }},
        {"meridian: its display fails, twice",
         [&] {
             networks->meridian->outcome = Outcome::Fail;
             prepared(meridian);
             EXPECT_FALSE(view->displayInterstitial());
             ASSERT_TRUE(pump([&] { return std::count(delegate->notices.begin(), delegate->notices.end(), "interstitialClosed") == 1; }));
             // The same view fails once more after its failure has closed the interstitial; the
             // counts must stay at one each.
             view->adRequestFailed(*networks->meridian->views.back());
             settle();
             EXPECT_EQ(std::count(delegate->notices.begin(), delegate->notices.end(), "interstitialActivated"), 1);
             EXPECT_EQ(std::count(delegate->notices.begin(), delegate->notices.end(), "interstitialClosed"), 1);
             EXPECT_FALSE(view->isInFullScreenMode());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshNetworks();
        delegate->controller = showApplication();
        c.run();
        // A fatal assertion in a case returns from that case's function alone. Without this check
        // the loop would go on with a slot in an unknown state.
        if (HasFatalFailure()) return;
        // The next attempt is made, and ends once too.
        delegate->notices.clear();
        clearScript();
        const std::size_t requests = mediation->requestCount();
        mediation->push(MediationAnswer::With(MediationState::HtmlAd("<b>next</b>", "http://c/n")));
        // Asks as an interstitial again, and is answered by a plain page instead of a hand-off.
        // One success and one more request show that the slot was left free by the case before.
        view->getInterstitialAd();
        ASSERT_TRUE(noticed());
        settle();
        EXPECT_EQ(notices(), Lines{"getInterstitialAdSucceeded"});
        EXPECT_EQ(mediation->requestCount(), requests + 1);
        clearScript();
    }
}

// An ad's pixel list is the answer's to choose: as many addresses as an
// answer may carry make a page of megabytes. It is made with the ad, where
// the answer is read, and every impression only loads it: the page builder
// refuses the main loop past a small page (AssertOffMainLoop), and each way
// an ad is counted runs here in a main-loop task, as taps and notices do.
// The list's first address is the server's, counted once.
TEST_F(AdNetworkTest, EveryImpressionLoadsAPixelPageMadeWithItsAnswer) {
    // Stands in for the movie player in the video case. It has to exist before that case displays
    // its ad, and lives through the whole loop.
    platform::media::ScriptedMoviePlayer::Factory players(5);
    // Runs `step` as a main-loop task and answers what it answered.
    auto inTask = [](const std::function<bool()>& step) {
        // Empty until the task has run, so it doubles as the signal to stop pumping. If the task
        // does not run in time the expectation fails, and false is returned in place of a missing
        // answer.
        std::optional<bool> answered;
        platform::RunLoop::main().post([&] { answered = step(); });
        EXPECT_TRUE(pump([&] { return answered.has_value(); }));
        return answered.value_or(false);
    };
    std::string pixel;  // this case's counted address
    // Past the page the main loop may make, many times over (the largest
    // list, one case below, takes seconds of a loaded machine per path).
    std::size_t count = 2000;
    auto manyPixels = [&] {
        // The list is built from the current pixel and count, which the cases change. Of its
        // addresses, the first is the one on the test server, so the count can reach just one
        // however long the list is.
        std::vector<std::string> urls{server.url(pixel)};
        while (urls.size() < count) urls.push_back("x-unloaded:/pixel/" + std::to_string(urls.size()));
        return urls;
    };
    auto asked = [&](const std::string& document, bool interstitial) {
        mediation->push(MediationAnswer::With(document));
        if (!view) makeView();
        // The slot is put under the application's view, so that what it shows is on a real screen.
        // The loop takes it out again after each case.
        delegate->controller->view()->addSubview(view);
        interstitial ? view->getInterstitialAd() : view->getAdWithNotification();
        ASSERT_TRUE(noticed());
        ASSERT_EQ(notices(), Lines{interstitial ? "getInterstitialAdSucceeded" : "getAdSucceeded"});
    };
    auto handedOff = [&](const Attributes& attributes, bool interstitial) {
        asked(MediationState::SdkCallAd(attributes, manyPixels()), interstitial);
    };
    const std::string picture = server.url("/fam/image/good.png");
    auto imageViewBanner = [&] {
        asked(MediationState::Ad("imageview")
                  .withImageURL(picture)
                  .withClickURL("http://c/image")
                  .withPixels(manyPixels())
                  .document(),
              false);
    };
    struct Case {
        const char* name;
        std::function<void()> run;  // shows the ad; its pixel is then awaited
    };
    const std::vector<Case> cases = {
        {"an image-view banner shown, with as many pixels as an answer carries",
         [&] {
             // Room is left in the answer's element budget for the ad's own elements.
             count = broker::AdBrokerXMLReader::kMaximumElements - 20;
             imageViewBanner();
             // The smaller count is put back for the cases that follow; left at the largest, each
             // of them would carry the biggest list too.
             count = 2000;
         }},
        {"an image-view banner shown", [&] { imageViewBanner(); }},
        {"a custom banner shown",
         [&] {
             asked(MediationState::Ad("custom")
                       .withXhtml("<customad type=\"carousel\"><views active=\"normal\"><view id=\"normal\" x=\"0\" "
                                  "y=\"0\" width=\"320\" height=\"50\"><image>" +
                                  picture +
                                  "</image><buttons><button x=\"0\" y=\"0\" width=\"320\" height=\"50\"><action "
                                  "type=\"open_url\">http://ad.example/go</action></button></buttons></view></views>"
                                  "</customad>")
                       .withPixels(manyPixels())
                       .document(),
                   false);
         }},
        {"a network's banner shown", [&] { handedOff({{"network", "kestrel"}, {"pubid", "a1"}}, false); }},
        {"a Kestrel interstitial up",
         [&] {
             handedOff({{"network", "kestrelinterstitial"}, {"pubid", "i1"}}, true);
             EXPECT_TRUE(inTask([&] { return view->displayInterstitial(); }));
         }},
        {"a Meridian interstitial up",
         [&] {
             handedOff({{"network", "meridianinterstitial"}, {"apid", "m2"}}, true);
             // False is expected, since Meridian begins to load at this point. The ad is counted
             // later, when its request succeeds, and the loop waits for that.
             EXPECT_FALSE(inTask([&] { return view->displayInterstitial(); })) << "shown once its request succeeds";
         }},
        {"a Lumina interstitial up",
         [&] {
             handedOff({{"network", "lumina"}, {"appid", "l1"}, {"slotname", "s1"}, {"slottype", "LuminaInterstitial320x480"}},
                       true);
             networks->lumina->views.at(0)->display = RecordingLuminaView::Display::Presented;
             EXPECT_TRUE(inTask([&] { return view->displayInterstitial(); }));
         }},
        {"a Vireo interstitial played",
         [&] {
             networks->vireo->preApp = networks->vireo->inApp = true;
             handedOff({{"network", "ivireointerstitial"}, {"appid", "v1"}, {"inttype", "preapp"}}, true);
             networks->vireo->made.at(0)->play = RecordingVireoAds::Play::Played;
             EXPECT_TRUE(inTask([&] { return view->displayInterstitial(); }));
         }},
        {"a video interstitial playing",
         [&] {
             asked(MediationState::Ad("custom")
                       .withXhtml("<customad type=\"video\"><video>" + server.url("/movie/ad.mp4") +
                                  "</video></customad>")
                       .withPixels(manyPixels())
                       .document(),
                   true);
             // The number of players made so far is taken first, so that the wait below is for the
             // one this display creates.
             const std::size_t made = players.made().size();
             EXPECT_TRUE(inTask([&] { return view->displayInterstitial(); }));
             ASSERT_TRUE(pump([&] { return players.made().size() == made + 1; }));
             // The player reports that it has loaded within a main-loop task too, so that the
             // counting it sets off also runs there.
             inTask([&] {
                 players.last()->finishLoading();
                 return true;
             });
         }},
        {"a page's own pixel command",
         [&] {
             makeView();
             // Here the pixels come from a call to the slot and not from an answer, so no ad is
             // requested. The list is built inside the task, before firePixels gets it.
             inTask([&] { return view->firePixels(manyPixels()); });
         }},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshNetworks();
        delegate->controller = showApplication();
        // A number that goes up with each case keeps the paths apart, so a late request from one
        // case is not counted for the next.
        pixel = "/adbroker/pixel/many/" + std::to_string(++n);
        c.run();
        if (HasFatalFailure()) return;
        // Time runs on meanwhile: a network's screen is watched for on its clock.
        EXPECT_TRUE(platform::testing::PumpUntil([&] { return pixels->count(pixel) == 1; }, 30, 0.05))
            << "the ad is counted";
        if (view) view->removeFromSuperview();
        if (auto root = delegate->controller; root && root->modalViewController())
            root->dismissModalViewControllerAnimated(false);
        settle();
        clearScript();
    }
}

// An ordinary ad's pixels are requested as its page would request them:
// each address resolved as an image's (characters a URL cannot hold
// escaped), in order, with the web views' User-Agent.
TEST_F(AdNetworkTest, AnAdsPixelRequestsAreItsAddressesAsAPageResolvesThem) {
    broker::AdBrokerAd::Fields fields;
    // Four addresses go in and three requests come out. The quotes become %22 and the angle
    // brackets %3C and %3E, the plain address is unchanged, and the relative one is dropped.
    fields.pixels = {"http://a/p?x=1&y=\"2\"", "http://b/q", "http://c/r?<s>", "relative.gif"};
    const broker::AdBrokerAd ad(std::move(fields));
    // The requests exist as soon as the record is built, with no call in between. An ad without
    // pixels answers with nothing here instead of an empty list, so a caller has to check before
    // reading it.
    ASSERT_TRUE(ad.pixelRequests());
    std::vector<std::string> urls;
    for (const auto& request : *ad.pixelRequests()) {
        urls.push_back(request.url().absoluteString());
        EXPECT_EQ(request.valueForHTTPHeaderField("User-Agent"), platform::web::WebView::defaultUserAgent());
    }
    EXPECT_EQ(urls, (std::vector<std::string>{"http://a/p?x=1&y=%222%22", "http://b/q", "http://c/r?%3Cs%3E"}))
        << "without a base address a relative one names nothing";
    EXPECT_FALSE(broker::AdBrokerAd(broker::AdBrokerAd::Fields{}).pixelRequests()) << "no pixels, no requests";
}

// A network that cannot show what it prepared (a Lumina picture that does
// not decode) ends its hand-off as failed at once, and the slot goes on.
TEST_F(AdNetworkTest, ALuminaViewWithNothingToDisplayEndsItsHandOff) {
    // With rendering off, the view reports nothing by itself, and the failure below is the one
    // report the attempt receives. The clock is not advanced, so the end comes from that report
    // and not from the hand-off's bound.
    networks->lumina->renders = false;
    handOff({{"network", "lumina"}, {"appid", "l1"}, {"slotname", "s1"}});
    ASSERT_TRUE(pump([&] { return networks->lumina->views.size() == 1; }));
    const auto lumina = networks->lumina->views.at(0);
    lumina->delegate.lock()->adViewNo3rdPartyAdForDisplay(*lumina);
    ASSERT_TRUE(noticed());
    settle();
    EXPECT_EQ(notices(), Lines{"getAdFailed"});
    EXPECT_FALSE(view->state().adBeingDisplayed);
}

// The mediation answer has a bound too: one that never ends (stalled after
// the request, or trickled within the transfer's idle time-out) fails its
// attempt at the request bound, and the slot asks again.
TEST_F(AdNetworkTest, AMediationAnswerThatNeverEndsFailsAtTheRequestBound) {
    for (const bool interstitial : {false, true}) {
        SCOPED_TRACE(interstitial ? "interstitial" : "banner");
        freshNetworks();
        // An idle limit of an hour keeps the transfer itself from ending the attempt, which leaves
        // the request's own bound as what is tested.
        makeView()->setRequestTimeoutInterval(3600);  // the idle time-out would not end it
        mediation->push(MediationAnswer::With(MediationState::HtmlAd("<b>stalled</b>", "http://c/s")).stalled());
        interstitial ? view->getInterstitialAd() : view->getAdWithNotification();
        // The clock may move only once the request is under way. Advanced before it began, it
        // would add nothing to the request's age.
        ASSERT_TRUE(pump([&] { return view->state().adRequestActive && mediation->requestCount() > 0; }));
        settle();
        platform::Clock::advance(broker::kAdRequestAbandonedAfter);
        ASSERT_TRUE(noticed());
        settle();
        EXPECT_EQ(notices(), Lines{interstitial ? "getInterstitialAdFailed" : "getAdFailed"});
        EXPECT_FALSE(view->state().adRequestActive);
        // The held answer is let go after the attempt has failed, and may then arrive. Settling
        // and clearing the script keep it out of the next attempt, which has to make one new
        // request.
        server.releaseStalls();
        settle();
        clearScript();

        delegate->notices.clear();
        const std::size_t requests = mediation->requestCount();
        mediation->push(MediationAnswer::With(MediationState::HtmlAd("<b>next</b>", "http://c/n")));
        view->getAdWithNotification();
        ASSERT_TRUE(noticed());
        EXPECT_EQ(mediation->requestCount(), requests + 1);
        clearScript();
    }
}

// --- teardown ---

TEST_F(AdNetworkTest, EveryNetworkObjectIsDetachedBeforeItIsShutDownAndLetGo) {
    // Everything is kept silent, so that the objects are still attached and waiting when they are
    // replaced or torn down, and no notice interferes.
    networks->kestrel->bannerOutcome = networks->kestrel->interstitialOutcome = Outcome::Silent;
    networks->meridian->outcome = networks->vireo->bannerOutcome = Outcome::Silent;
    networks->lumina->prepares = true;
    makeView();
    // Hands the slot its settings directly, without the server, so that several networks can be
    // called one after another with no attempt between them having to end.
    auto call = [&](const Attributes& attributes) {
        // The markup is read as an answer's is: on a worker.
        const auto markup = platform::testing::OnWorker(
            [&] { return AdBrokerViewPrivate::readMarkup(MediationState::SdkCallMarkup(attributes), false); });
        return view->callAdNetworkSDKWithConfig(markup.get());
    };
    ASSERT_TRUE(call({{"network", "kestrel"}, {"pubid", "a1"}}));
    ASSERT_TRUE(call({{"network", "didided"}, {"appid", "v1"}}));
    // The journal is cleared here so that the next comparison starts with what the second
    // hand-offs do to the first objects.
    networks->journal.lines.clear();

    // A second hand-off to the same network lets the first object go first.
    ASSERT_TRUE(call({{"network", "kestrel"}, {"pubid", "a2"}}));
    ASSERT_TRUE(call({{"network", "didided"}, {"appid", "v2"}}));
    // The old object is let go before its successor is made. Kestrel's banner is detached; Vireo's
    // is detached and then closed, in that order, so that closing cannot call back into the slot.
    EXPECT_EQ(journal(), (Lines{"banner1 setDelegate none", "kestrel bannerViewWithFrame 0,0,320,50",
                                "banner2 setAdUnitID a2", "banner2 setRootViewController set",
                                "banner2 setDelegate set", "banner2 loadRequest {}", "vireo1 setDelegate none",
                                "vireo1 close", "vireo ads", "vireo2 setDelegate set",
                                "vireo2 open v2 location=0 frame=0,0,320,50 banners=0 preapp=0",
                                "vireo2 rotateBanner"}));

    ASSERT_TRUE(call({{"network", "kestrelinterstitial"}, {"pubid", "i1"}}));
    ASSERT_TRUE(call({{"network", "meridian"}, {"apid", "m1"}}));
    ASSERT_TRUE(call({{"network", "lumina"}, {"appid", "l1"}, {"slotname", "s1"}}));
    networks->journal.lines.clear();
    // The weak pointer proves that the slot really is destroyed by the reset. A network object or
    // task that still owned it would keep it alive, and the journal below would not be that of a
    // teardown.
    std::weak_ptr<AdBrokerViewPrivate> weak = view;
    view.reset();
    ASSERT_TRUE(weak.expired());
    // The interstitial's screen, if up, goes with the slot before anything is detached.
    EXPECT_EQ(journal(), (Lines{"kinterstitial1 dismiss", "banner2 setDelegate none", "kinterstitial1 setDelegate none",
                                "vireo2 setDelegate none", "vireo2 close", "meridian1 setDelegate none",
                                "lumina1 setDelegate none", "lumina1 setAdVC none"}));
    settle();  // the Lumina view's rendering finds nobody
    EXPECT_TRUE(notices().empty());
}

}  // namespace
}  // namespace brokertest
