// Every asynchronous piece of an attempt (its page, its picture, its custom
// ad's pictures, its timers, each network's answer to its hand-off, success
// or failure, a script ad's page coming back from the browser; a video
// banner's late start is in the custom-ad tests) finishing after its attempt ended
// at its bound, while the next attempt is under way: it reaches nothing. The
// next attempt ends by its own outcome alone, nothing late shows in the slot
// or becomes the ready interstitial, and no pixel fires for it.

#include <algorithm>

#include "ads/broker/AdBrokerCustomAdView.h"
#include "ads/broker/AdBrokerFullScreenWebViewController.h"
#include "ads/broker/AdBrokerViewPrivate.h"
#include "ads/broker/AdBrokerWebView.h"
#include "ads/broker/tests/BrokerTestSupport.h"
#include "ads/broker/tests/MediationTestSupport.h"
#include "ads/broker/tests/RecordingAdNetworks.h"
#include "platform/foundation/Clock.h"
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

// Drives one view through attempts against the simulated mediation service. A test queues an
// answer and asks, waits on a condition with pump(), moves the clock by hand to reach a bound, and
// then reads the delegate's notices. The notices are the record of how an attempt ended, so a test
// that has checked them takes them away before it goes on.
class AttemptTest : public MediationTest {
public:
    // The clock stands still while the test waits: only the test moves it.
    static bool pump(const std::function<bool()>& done) { return platform::testing::PumpUntil(done, 30); }
    // The condition is never true, so this waits out the whole 0.3. Run it before checking that
    // something did not happen; without it such a check could pass just because the late work had
    // not run yet.
    static void settle() { platform::testing::PumpUntil([] { return false; }, 0.3); }
    // Leaves the notices where they are. If an earlier one was not taken, this returns at once and
    // says nothing about the attempt now running.
    bool noticed() { return pump([&] { return !delegate->notices.empty(); }); }
    // Reads and empties in one step, so that the next noticed() waits for a new notice and an
    // outcome is not counted for two attempts.
    Lines take() { return std::exchange(delegate->notices, {}); }
    // Asks with the next answer `document` (an interstitial or an ad).
    void ask(const std::string& document, bool interstitial) {
        // The answer is queued before the view asks, so that it is there when the request arrives.
        mediation->push(MediationAnswer::With(document));
        interstitial ? view->getInterstitialAd() : view->getAdWithNotification();
    }
    // The name goes into the body, the click URL and the pixel's path, so pixel(name) counts this
    // ad's pixel apart from another's. Give each ad whose pixel is checked a name of its own.
    std::string htmlAd(const std::string& name, bool withPixel = true) const {
        auto ad = MediationState::Ad("html").withXhtml("<b>" + name + "</b>").withClickURL("http://c/" + name);
        if (withPixel) ad.withPixels({server.url("/adbroker/pixel/" + name)});
        return ad.document();
    }
    std::string handOff(const Attributes& attributes) const { return MediationState::SdkCallAd(attributes, {}); }
    // Empties the service's script under its mutex, so that what one case left queued does not
    // answer a request of the next.
    void clearScript() {
        std::lock_guard lock(mediation->mutex);
        mediation->script.clear();
    }
    // Counts over the life of the fixture's pixel service, not per case: a name used twice would
    // add up.
    int pixel(const std::string& name) const { return pixels->count("/adbroker/pixel/" + name); }
    // Ends the running attempt at its bound and checks the one failure it owes.
    void passBound(double seconds, const char* failure) {
        // Waiting does not move the clock, so this one step is what brings the attempt to its
        // bound. The comparison is with the whole list, so a second notice fails it as well as a
        // wrong one. The ASSERTs return from this helper alone; the caller runs on and has to look
        // at HasFatalFailure() if it must stop.
        platform::Clock::advance(seconds);
        ASSERT_TRUE(noticed()) << "the attempt ends at its bound";
        ASSERT_EQ(take(), Lines{failure});
    }

};

// Each case follows one pattern: attempt A is held up at one piece, ended at its bound, and
// followed by attempt B, whose network says nothing. While B waits, A's piece finishes. As B
// cannot end by itself, a notice at that point could only come from A. Then the case makes B's own
// object report, and the loop below checks that B ended by that alone.
TEST_F(AttemptTest, APieceThatFinishesAfterItsAttemptEndedReachesNothing) {
    struct Case {
        const char* name;
        // Starts attempt A, ends it at its bound with the piece still to
        // finish, starts attempt B (a hand-off that waits), then lets A's
        // piece finish; answers B's object, whose report must end B.
        std::function<void(AttemptTest&)> run;
        Lines bNotices;  // what B ends with once its own object reports
    };
    // A new case must use an object of B's that can be told apart from A's, and must leave B's
    // report as its last step, since the loop waits for that notice right after run returns.
    const std::vector<Case> cases = {
        {"an interstitial page, after the interstitial bound",
         [](AttemptTest& t) {
             t.ask(t.htmlAd("late-interstitial"), true);
             ASSERT_TRUE(t.pump([&] { return t.view->state().adBrokerMinimizedWebView != nullptr; }));
             // Taken while A still runs, so that the case can go on naming A's page after the view
             // has moved to B.
             const auto page = t.view->state().adBrokerMinimizedWebView;
             t.passBound(broker::kInterstitialTimeout, "getInterstitialAdFailed");
             // Set after A has ended and before B is asked for. With an answering network B could
             // finish first, and A's late page would then no longer arrive in the middle of
             // another attempt.
             t.networks->kestrel->interstitialOutcome = Outcome::Silent;
             t.ask(t.handOff({{"network", "kestrelinterstitial"}, {"pubid", "i1"}}), true);
             ASSERT_TRUE(t.pump([&] { return !t.networks->kestrel->interstitials.empty(); }));
             t.view->webViewDidFinishLoad(*page);  // A's page comes in late
             t.settle();
             EXPECT_FALSE(t.view->state().interstitialReady) << "not the ready interstitial";
             EXPECT_NE(t.view->state().activeInterstitialObject, page);
             EXPECT_EQ(t.pixel("late-interstitial"), 0);
             // The page refers to its delegate weakly; an expired one means that the page could
             // not report to the view by itself. The call above goes to the view directly, and so
             // tests the view's own check too.
             EXPECT_TRUE(page->delegate().expired()) << "its page was stopped with its attempt";
             auto i = t.networks->kestrel->interstitials.at(0);
             // The interstitial is marked ready before it reports, so that its state agrees with
             // the report when the view hears of it.
             i->ready = true;
             i->delegate.lock()->interstitialDidReceiveAd(*i);
         },
         {"getInterstitialAdSucceeded"}},
        {"a banner page, after the display bound",
         [](AttemptTest& t) {
             t.ask(t.htmlAd("late-banner"), false);
             // The web view's presence shows that A has got as far as loading its page. Passing
             // the bound earlier would end A while there was no page to come in late.
             ASSERT_TRUE(t.pump([&] { return t.view->state().adBrokerMinimizedWebView != nullptr; }));
             const auto page = t.view->state().adBrokerMinimizedWebView;
             t.passBound(broker::kDisplayTimeout, "getAdFailed");
             t.networks->meridian->outcome = Outcome::Silent;
             t.ask(t.handOff({{"network", "meridian"}, {"apid", "m1"}}), false);
             ASSERT_TRUE(t.pump([&] { return !t.networks->meridian->views.empty(); }));
             // The finish is reported by hand, so the case does not depend on when the web view
             // itself would have got there.
             t.view->webViewDidFinishLoad(*page);
             t.settle();
             EXPECT_NE(t.view->state().activeMinimizedView, page) << "not put into the slot";
             EXPECT_EQ(t.pixel("late-banner"), 0);
             auto m = t.networks->meridian->views.at(0);
             m->delegate.lock()->adRequestSucceeded(*m);
         },
         {"getAdSucceeded"}},
        {"an image ad's picture, after the display bound",
         [](AttemptTest& t) {
             // The server sends the head of the picture's answer and then holds the rest, which
             // keeps the load open until the bound has passed.
             t.server.setMisbehaviour("/fam/image/", sim::Misbehaviour::stallAfterHead());
             t.ask(MediationState::Ad("imageview")
                       .withClickURL("http://c/i")
                       .withImageURL(t.server.url("/fam/image/good.png"))
                       .withPixels({t.server.url("/adbroker/pixel/late-picture")})
                       .document(),
                   false);
             ASSERT_TRUE(t.pump([&] { return t.view->state().imageLoad != nullptr; }));
             t.passBound(broker::kDisplayTimeout, "getAdFailed");
             t.networks->kestrel->bannerOutcome = Outcome::Silent;
             t.ask(t.handOff({{"network", "kestrel"}, {"pubid", "a1"}}), false);
             ASSERT_TRUE(t.pump([&] { return !t.networks->kestrel->banners.empty(); }));
             // The stall is let go only after B's banner exists, so what is left of A's picture is
             // free to arrive during B. Released before that, it would test nothing about the next
             // attempt.
             t.server.clearMisbehaviours();
             t.server.releaseStalls();
             t.settle();
             EXPECT_FALSE(t.view->state().imageViewAd) << "no picture put up";
             EXPECT_EQ(t.pixel("late-picture"), 0);
             auto b = t.networks->kestrel->banners.at(0);
             b->listener()->adViewDidReceiveAd(*b);
         },
         {"getAdSucceeded"}},
        {"a custom ad's pictures, after the display bound",
         [](AttemptTest& t) {
             // Held up as in the image case, but the pictures belong to a custom ad's view, which
             // reports them to the broker view through customAdPicturesLoaded().
             t.server.setMisbehaviour("/fam/image/", sim::Misbehaviour::stallAfterHead());
             const std::string picture = t.server.url("/fam/image/good.png");
             // The smallest document that serves here: one active view of 320 by 50 with one
             // picture to load and one button over the whole of it.
             t.ask(MediationState::Ad("custom")
                       .withXhtml("<customad type=\"carousel\"><views active=\"normal\"><view id=\"normal\" x=\"0\" "
                                  "y=\"0\" width=\"320\" height=\"50\"><image>" +
                                  picture +
                                  "</image><buttons><button x=\"0\" y=\"0\" width=\"320\" height=\"50\"><action "
                                  "type=\"open_url\">http://c</action></button></buttons></view></views></customad>")
                       .withPixels({t.server.url("/adbroker/pixel/late-custom")})
                       .document(),
                   false);
             // Both halves matter: the custom view may not have been made yet when the condition
             // is first tried, and once made it must still be waiting for its picture when the
             // bound passes.
             ASSERT_TRUE(t.pump([&] {
                 const auto& custom = t.view->state().adBrokerCustomAdView;
                 return custom && custom->isLoadingPictures();
             }));
             const auto custom = t.view->state().adBrokerCustomAdView;
             t.passBound(broker::kDisplayTimeout, "getAdFailed");
             t.networks->kestrel->bannerOutcome = Outcome::Silent;
             t.ask(t.handOff({{"network", "kestrel"}, {"pubid", "a1"}}), false);
             ASSERT_TRUE(t.pump([&] { return !t.networks->kestrel->banners.empty(); }));
             // Both answers are given, since they could do different harm: a failure could end B,
             // and a success could put A's ad into the slot and fire its pixel. Letting the stall
             // go afterwards sets the real load free as well.
             t.view->customAdPicturesLoaded(false);  // a late answer of its pictures
             t.view->customAdPicturesLoaded(true);
             t.server.clearMisbehaviours();
             t.server.releaseStalls();
             t.settle();
             EXPECT_TRUE(t.delegate->notices.empty()) << "the hand-off still waits for its banner";
             EXPECT_NE(t.view->state().activeMinimizedView, custom);
             EXPECT_EQ(t.pixel("late-custom"), 0);
             auto b = t.networks->kestrel->banners.at(0);
             b->listener()->adViewDidReceiveAd(*b);
         },
         {"getAdSucceeded"}},
        {"the hand-off's and interstitial's bounds, during the next attempt",
         [](AttemptTest& t) {
             t.networks->kestrel->interstitialOutcome = Outcome::Silent;
             t.ask(t.handOff({{"network", "kestrelinterstitial"}, {"pubid", "i1"}}), true);
             ASSERT_TRUE(t.pump([&] { return !t.networks->kestrel->interstitials.empty(); }));
             // With T for the hand-off bound, this stops at T - 1, where A must still be waiting;
             // the one second added below then ends it at T exactly.
             platform::Clock::advance(broker::kNetworkHandOffTimeout - 1);
             t.settle();
             ASSERT_TRUE(t.delegate->notices.empty()) << platform::Join(t.delegate->notices, ",");
             // A new ad is asked for in between (the slot's banner).
             t.networks->meridian->outcome = Outcome::Silent;
             // Waiting takes no time on this clock, so A ends at T and B starts at T, with its own
             // bound at 2T.
             t.passBound(1, "getInterstitialAdFailed");
             t.ask(t.handOff({{"network", "meridian"}, {"apid", "m1"}}), false);
             ASSERT_TRUE(t.pump([&] { return !t.networks->meridian->views.empty(); }));
             // The clock now stands at 2T - 1. A timer that A left running and that falls due
             // before then would fire here and end B, while B's own bound is still one second off.
             // A larger step would end B rightly and prove nothing.
             platform::Clock::advance(broker::kNetworkHandOffTimeout - 1);
             t.settle();
             EXPECT_TRUE(t.delegate->notices.empty()) << "no bound of A ends B: " << platform::Join(t.delegate->notices, ",");
             auto m = t.networks->meridian->views.at(0);
             m->delegate.lock()->adRequestSucceeded(*m);
         },
         {"getAdSucceeded"}},
        {"a network's answer, after the hand-off bound",
         [](AttemptTest& t) {
             t.networks->kestrel->bannerOutcome = Outcome::Silent;
             t.ask(t.handOff({{"network", "kestrel"}, {"pubid", "a1"}}), false);
             ASSERT_TRUE(t.pump([&] { return !t.networks->kestrel->banners.empty(); }));
             // Held by the case so that it can still report after the view has given the hand-off
             // up.
             const auto late = t.networks->kestrel->banners.at(0);
             t.passBound(broker::kNetworkHandOffTimeout, "getAdFailed");
             t.networks->meridian->outcome = Outcome::Silent;
             t.ask(t.handOff({{"network", "meridian"}, {"apid", "m1"}}), false);
             ASSERT_TRUE(t.pump([&] { return !t.networks->meridian->views.empty(); }));
             // The listener may be gone once the hand-off has ended, and then there is nobody to
             // report to. If it is still there, both a success and a failure must be ignored; the
             // case accepts either way of keeping A quiet.
             if (auto listener = late->listener()) {
                 listener->adViewDidReceiveAd(*late);
                 listener->adViewDidFailToReceiveAd(*late);
             }
             t.settle();
             EXPECT_TRUE(t.delegate->notices.empty());
             EXPECT_NE(t.view->state().activeMinimizedView, late);
             auto m = t.networks->meridian->views.at(0);
             m->delegate.lock()->adRequestSucceeded(*m);
         },
         {"getAdSucceeded"}},
        {"a Kestrel interstitial's answer, after the interstitial bound",
         [](AttemptTest& t) {
             t.networks->kestrel->interstitialOutcome = Outcome::Silent;
             t.ask(t.handOff({{"network", "kestrelinterstitial"}, {"pubid", "i1"}}), true);
             ASSERT_TRUE(t.pump([&] { return !t.networks->kestrel->interstitials.empty(); }));
             const auto late = t.networks->kestrel->interstitials.at(0);
             // Here A is ended by advancing the interstitial bound in one step, where the case on
             // both bounds goes by way of the hand-off's.
             t.passBound(broker::kInterstitialTimeout, "getInterstitialAdFailed");
             t.networks->meridian->outcome = Outcome::Silent;
             t.ask(t.handOff({{"network", "meridian"}, {"apid", "m1"}}), false);
             ASSERT_TRUE(t.pump([&] { return !t.networks->meridian->views.empty(); }));
             // Made to look like a good interstitial before it reports, so that the view has no
             // reason but its lateness to turn it down.
             late->ready = true;
             if (auto d = late->delegate.lock()) {
                 d->interstitialDidReceiveAd(*late);
                 d->interstitialDidFailToReceiveAd(*late);
             }
             t.settle();
             EXPECT_TRUE(t.delegate->notices.empty());
             // B is a banner attempt, so a ready interstitial at this point could only be A's.
             EXPECT_FALSE(t.view->state().interstitialReady) << "not the ready interstitial";
             auto m = t.networks->meridian->views.at(0);
             m->delegate.lock()->adRequestSucceeded(*m);
         },
         {"getAdSucceeded"}},
        {"a Meridian banner's answer, after the hand-off bound",
         [](AttemptTest& t) {
             t.networks->meridian->outcome = Outcome::Silent;
             // With a retry allowed, a failure can lead to another request instead of a notice.
             // The late failure below could therefore do harm that the notices would not show,
             // which is why the requests are counted too. Reaching the bound still ends A with its
             // failure notice.
             t.ask(t.handOff({{"network", "meridian"}, {"apid", "m1"}, {"retry", "YES"}}), false);
             ASSERT_TRUE(t.pump([&] { return !t.networks->meridian->views.empty(); }));
             const auto late = t.networks->meridian->views.at(0);
             t.passBound(broker::kNetworkHandOffTimeout, "getAdFailed");
             t.networks->kestrel->bannerOutcome = Outcome::Silent;
             // The service outlives the cases, so the count is taken relative to this moment. If
             // it stands at 5 here, B's ask makes it 6, and a retry set off by A's late failure
             // would make it 7.
             const std::size_t asked = t.mediation->requestCount() + 1;
             t.ask(t.handOff({{"network", "kestrel"}, {"pubid", "a1"}}), false);
             ASSERT_TRUE(t.pump([&] { return !t.networks->kestrel->banners.empty(); }));
             // As with Kestrel, the weak delegate may have gone with the hand-off; when it has
             // not, success and failure are both sent and both must come to nothing.
             if (auto d = late->delegate.lock()) {
                 d->adRequestSucceeded(*late);
                 d->adRequestFailed(*late);
             }
             t.settle();
             EXPECT_TRUE(t.delegate->notices.empty());
             EXPECT_NE(t.view->state().activeMinimizedView, late);
             EXPECT_EQ(t.mediation->requestCount(), asked) << "its failure asks nothing again";
             auto b = t.networks->kestrel->banners.at(0);
             b->listener()->adViewDidReceiveAd(*b);
         },
         {"getAdSucceeded"}},
        {"a Vireo banner's answer, after the hand-off bound",
         [](AttemptTest& t) {
             t.networks->vireo->bannerOutcome = Outcome::Silent;
             // The network name "didided" is the one that leads to the vireo adapter, as the
             // banner made there shows.
             t.ask(t.handOff({{"network", "didided"}, {"appid", "v1"}, {"retry", "YES"}}), false);
             ASSERT_TRUE(t.pump([&] { return !t.networks->vireo->made.empty(); }));
             const auto late = t.networks->vireo->made.at(0);
             t.passBound(broker::kNetworkHandOffTimeout, "getAdFailed");
             t.networks->meridian->outcome = Outcome::Silent;
             const std::size_t asked = t.mediation->requestCount() + 1;
             t.ask(t.handOff({{"network", "meridian"}, {"apid", "m1"}}), false);
             ASSERT_TRUE(t.pump([&] { return !t.networks->meridian->views.empty(); }));
             if (auto d = late->delegate.lock()) {
                 // These reports carry no banner with them, so the receiver cannot tell from an
                 // argument that they come from the earlier attempt.
                 d->displayedBanner();
                 d->noBanner();
             }
             t.settle();
             EXPECT_TRUE(t.delegate->notices.empty());
             EXPECT_EQ(t.mediation->requestCount(), asked) << "its failure asks nothing again";
             auto m = t.networks->meridian->views.at(0);
             m->delegate.lock()->adRequestSucceeded(*m);
         },
         {"getAdSucceeded"}},
        {"a Lumina view's answer, after the hand-off bound",
         [](AttemptTest& t) {
             // Lumina's recording network is kept quiet by not rendering, in place of the Silent
             // outcome used for the others.
             t.networks->lumina->renders = false;
             t.ask(t.handOff({{"network", "lumina"}, {"appid", "l1"}, {"slotname", "s1"}, {"retry", "YES"}}), false);
             ASSERT_TRUE(t.pump([&] { return !t.networks->lumina->views.empty(); }));
             const auto late = t.networks->lumina->views.at(0);
             t.passBound(broker::kNetworkHandOffTimeout, "getAdFailed");
             t.networks->meridian->outcome = Outcome::Silent;
             const std::size_t asked = t.mediation->requestCount() + 1;
             t.ask(t.handOff({{"network", "meridian"}, {"apid", "m1"}}), false);
             ASSERT_TRUE(t.pump([&] { return !t.networks->meridian->views.empty(); }));
             if (auto d = late->delegate.lock()) {
                 // A finished rendering is this network's success and the lack of an ad its
                 // failure; the second would be the one to ask again, as a retry is allowed.
                 d->adViewDidFinishRendering(*late);
                 d->adViewNo3rdPartyAdForDisplay(*late);
             }
             t.settle();
             EXPECT_TRUE(t.delegate->notices.empty());
             EXPECT_NE(t.view->state().activeMinimizedView, late);
             EXPECT_EQ(t.mediation->requestCount(), asked) << "its failure asks nothing again";
             auto m = t.networks->meridian->views.at(0);
             m->delegate.lock()->adRequestSucceeded(*m);
         },
         {"getAdSucceeded"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh networks for each case, so the recorded lists start empty and at(0) in a case is
        // the object which that case made.
        networks = std::make_unique<RecordingNetworks>();
        delegate->notices.clear();
        delegate->controller = showApplication();
        view = AdBrokerViewPrivate::createAdBrokerViewWithDelegate(delegate);
        c.run(*this);
        // An ASSERT inside a case returns from its lambda only. Without this line the loop would
        // go on to wait for a B that may never have been started.
        if (HasFatalFailure()) return;
        EXPECT_TRUE(noticed());
        // Waits once more after the first notice, so that a second one would be in the list when
        // it is compared.
        settle();
        EXPECT_EQ(take(), c.bNotices) << "B ends by its own object's report, once";
        // The view goes first, while the networks it was using still exist. Then the stalls are
        // let go and given time to drain, so that a held answer does not run on into the next
        // case.
        view->removeFromSuperview();
        view.reset();
        server.clearMisbehaviours();
        server.releaseStalls();
        settle();
        // Reset here and not left to the next assignment, which would build the new networks
        // before destroying the old. A registration that ends after a newer one was made puts its
        // own predecessor back over the newer one.
        networks.reset();
        if (window) window->setHidden(true);
        window.reset();
    }
}

// A hand-off whose network never reports is given up at its bound; the next
// ask, however much later, is a new request with its own notice.
TEST_F(AttemptTest, AfterAHandOffGivenUpTheNextAskIsMadeAndAnswered) {
    // Each entry pairs a hand-off with what keeps its network quiet. Both have to name the same
    // network, or the hand-off would be answered and no bound reached.
    struct Case {
        const char* name;
        Attributes attributes;
        std::function<void(RecordingNetworks&)> silence;
    };
    // The last entry repeats Kestrel with a retry allowed: a hand-off given up at its bound has to
    // end in one failure there too, without another request.
    const std::vector<Case> cases = {
        {"kestrel", {{"network", "kestrel"}, {"pubid", "a1"}},
         [](RecordingNetworks& n) { n.kestrel->bannerOutcome = Outcome::Silent; }},
        {"meridian", {{"network", "meridian"}, {"apid", "m1"}},
         [](RecordingNetworks& n) { n.meridian->outcome = Outcome::Silent; }},
        {"vireo", {{"network", "didided"}, {"appid", "v1"}},
         [](RecordingNetworks& n) { n.vireo->bannerOutcome = Outcome::Silent; }},
        {"lumina", {{"network", "lumina"}, {"appid", "l1"}, {"slotname", "s1"}},
         [](RecordingNetworks& n) { n.lumina->renders = false; }},
        {"kestrel with a retry allowed", {{"network", "kestrel"}, {"pubid", "a1"}, {"retry", "YES"}},
         [](RecordingNetworks& n) { n.kestrel->bannerOutcome = Outcome::Silent; }},
    };
    // Five hand-offs, each with an empty slot and with an ad already shown, make ten runs. The
    // second form matters because replacing a shown ad is animated, which brings in work that
    // takes time of its own.
    for (const Case& c : cases) for (const bool shownBefore : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (shownBefore ? ", an ad on screen before, flips animated" : ""));
        networks = std::make_unique<RecordingNetworks>();
        // The network has to be quiet before the hand-off is asked for; set later, it might
        // already have answered.
        c.silence(*networks);
        delegate->notices.clear();
        delegate->animations = shownBefore;
        delegate->controller = showApplication();
        view = AdBrokerViewPrivate::createAdBrokerViewWithDelegate(delegate);
        delegate->controller->view()->addSubview(view);
        if (shownBefore) {
            ask(htmlAd("before"), false);
            ASSERT_TRUE(noticed());
            ASSERT_EQ(take(), Lines{"getAdSucceeded"});
        }
        // Taken after the optional first ad, so that the counts below are the same for both forms:
        // first + 1 is the hand-off's request and first + 2 the later ask's.
        const std::size_t first = mediation->requestCount();
        ask(handOff(c.attributes), false);
        // The mediation service has answered and its request is over, but the hand-off itself is
        // still open. This is the state in which its bound has to work, so the clock is not moved
        // before.
        ASSERT_TRUE(pump([&] { return mediation->requestCount() == first + 1 && !view->state().adRequestActive; }));
        settle();
        ASSERT_TRUE(delegate->notices.empty()) << platform::Join(delegate->notices, ",");
        passBound(broker::kNetworkHandOffTimeout, "getAdFailed");
        // Far past the bound, to bring out a timer left behind by the attempt: the one failure
        // already taken must not be followed by another notice.
        platform::Clock::advance(600);
        settle();
        EXPECT_TRUE(delegate->notices.empty());
        // An ordinary ad this time, which does not depend on the quiet network. Its success shows
        // that the hand-off given up did not leave the view believing that a request is still
        // under way.
        ask(htmlAd("ten-minutes-later"), false);
        // Its clock moves as the waiting does (a flip takes its time).
        EXPECT_TRUE(platform::testing::PumpUntil([&] { return mediation->requestCount() == first + 2; }, 5, 0.01))
            << "a request is made";
        // The last argument moves the clock in steps of 0.01 while waiting; with the clock at
        // rest, as in pump(), an animated change of ads would not come to its end.
        EXPECT_TRUE(platform::testing::PumpUntil([&] { return !delegate->notices.empty(); }, 5, 0.01));
        EXPECT_EQ(take(), Lines{"getAdSucceeded"});
        clearScript();
        view->removeFromSuperview();
        view.reset();
        settle();
        networks.reset();
        if (window) window->setHidden(true);
        window.reset();
    }
}

// A script ad's browser closes while an answer is parked (it came while the
// browser was up): the parked answer replaces the script ad's page before
// that page is back, and still the browser's close is said once and the
// slot is not left refreshing.
TEST_F(AttemptTest, AScriptAdsBrowserClosedWithAnAnswerParkedSaysClosedOnce) {
    // The script ad has to be on screen before it can be opened, so the view is put into a shown
    // controller and the first request is answered in full.
    delegate->controller = showApplication();
    view = AdBrokerViewPrivate::createAdBrokerViewWithDelegate(delegate);
    delegate->controller->view()->addSubview(view);
    ask(MediationState::Ad("javascript").withXhtml("<b>script</b>").withClickURL("http://c/s").document(), false);
    ASSERT_TRUE(noticed());
    ASSERT_EQ(take(), Lines{"getAdSucceeded"});
    // The next ask is under way when the ad goes full screen; its answer is parked.
    mediation->push(MediationAnswer::With(htmlAd("parked", false)).stalled());
    // Called directly and not through ask(), which would queue a second answer beside the stalled
    // one.
    view->getAdWithNotification();
    // The count includes the script ad's own request, so 2 means that the next one has reached the
    // service and is held there.
    ASSERT_TRUE(pump([&] { return mediation->requestCount() == 2; }));
    view->openFullScreenView();
    // Waits for the opening to finish, since an answer let go halfway through would not test the
    // parked state.
    ASSERT_TRUE(pump([&] { return view->state().adbrokerFullScreenViewController->isMaximized(); }));
    ASSERT_TRUE(view->isInFullScreenMode());
    server.releaseStalls();
    // Parked means that the answer has been read and its request is over, yet the ad is kept aside
    // because the browser is up. Closing before this holds would leave nothing to replace the
    // script ad's page.
    ASSERT_TRUE(pump([&] { return view->state().pendingAd != nullptr && !view->state().adRequestActive; }));
    // Throws away what was said while the browser opened, so that the counts below cover the
    // closing alone.
    take();
    view->closeFullScreenView();
    // Counts the notice instead of comparing the list, because the browser's close is reported in
    // the same stretch and the order of the two is not what is tested.
    EXPECT_TRUE(pump([&] { return std::count(delegate->notices.begin(), delegate->notices.end(), "getAdSucceeded") == 1; }));
    settle();
    // Looked at after settling, so both faults would show: a count of 0 if the replaced page took
    // the report with it, and 2 if both ways of closing reported.
    EXPECT_EQ(std::count(delegate->notices.begin(), delegate->notices.end(), "fullScreenWebViewClosed"), 1)
        << platform::Join(delegate->notices, ",");
    // If this stayed set, the slot would go on counting as refreshing for a script page that has
    // been replaced.
    EXPECT_FALSE(view->state().javascriptRefreshing);
}

}  // namespace
}  // namespace brokertest

namespace brokertest {
namespace {

// Every page the slot holds (an HTML or script banner, an HTML or script
// interstitial), unloaded by the web view for using too much of the main
// thread while it loads or after it finished: its attempt ends once (failed
// while loading; after the finish the success it had is its one outcome),
// nothing blank stays in the slot or ready to present, and the next ask is
// answered.
TEST_F(AttemptTest, AnUnloadedAdPageEndsItsAttemptOnceAndLeavesNothingBlankShown) {
    // Inline scripts run while the page is being parsed and hold the parsing up, so the page is
    // caught in its endless loop before it can finish loading.
    const std::string spinsWhileLoading = "<script>for (;;) {}</script><script>for (;;) {}</script>"
                                          "<script>for (;;) {}</script>spin";
    // The loop starts from a timer, 500 ms in, which leaves the page time to finish loading and
    // its attempt time to succeed before the main thread is taken up.
    const std::string spinsLater = "<script>setInterval(function () { for (;;) {} }, 500);</script>spin";
    struct Case {
        const char* name;
        const char* type;  // the ad's type
        bool interstitial;
        bool afterFinishing;
    };
    // Two types of ad, two places to show them and two moments of unloading: eight cases, as each
    // combination ends its attempt differently.
    const Case cases[] = {
        {"html banner, while loading", "html", false, false},
        {"html banner, after finishing", "html", false, true},
        {"script banner, while loading", "javascript", false, false},
        {"script banner, after finishing", "javascript", false, true},
        {"html interstitial, while loading", "html", true, false},
        {"html interstitial, after finishing", "html", true, true},
        {"script interstitial, while loading", "javascript", true, false},
        {"script interstitial, after finishing", "javascript", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        networks = std::make_unique<RecordingNetworks>();
        delegate->notices.clear();
        delegate->controller = showApplication();
        view = AdBrokerViewPrivate::createAdBrokerViewWithDelegate(delegate);
        delegate->controller->view()->addSubview(view);
        // Gives each case a pixel path of its own, such as spin-b-javascript-later for a script
        // banner that goes after finishing. The counts are not reset between cases, so a shared
        // name would mix them.
        const std::string name = std::string("spin-") + (c.interstitial ? "i-" : "b-") + c.type +
                                 (c.afterFinishing ? "-later" : "-loading");
        ask(MediationState::Ad(c.type)
                .withXhtml(c.afterFinishing ? spinsLater : spinsWhileLoading)
                .withClickURL("http://c/spin")
                .withPixels({server.url("/adbroker/pixel/" + name)})
                .document(),
            c.interstitial);
        ASSERT_TRUE(pump([&] { return view->state().adBrokerMinimizedWebView != nullptr; }));
        // Held here so that the page can be questioned and compared after the view has let it go.
        const auto page = view->state().adBrokerMinimizedWebView;
        // Time runs on (the page's timers with it) until its attempt has ended.
        ASSERT_TRUE(platform::testing::PumpUntil([&] { return !delegate->notices.empty(); }, 10, 0.1));
        const char* success = c.interstitial ? "getInterstitialAdSucceeded" : "getAdSucceeded";
        const char* failure = c.interstitial ? "getInterstitialAdFailed" : "getAdFailed";
        // The two moments differ in what the attempt owes. A page that had finished has already
        // given its success, so its going must add no failure. That it has gone is seen by
        // evaluating 1 + 1 in it: a living page answers 2. A page lost while loading owes the
        // failure alone.
        if (c.afterFinishing) {
            ASSERT_EQ(take(), Lines{success});
            // Then the page goes.
            ASSERT_TRUE(platform::testing::PumpUntil(
                [&] { return page->stringByEvaluatingJavaScriptFromString("1 + 1") != "2"; }, 10, 0.1));
        } else {
            ASSERT_EQ(take(), Lines{failure});
        }
        // Used in place of settle() because the clock has to move as well, in steps of 0.1, for
        // work waiting on a timer to come out.
        platform::testing::PumpUntil([] { return false; }, 0.3, 0.1);
        EXPECT_EQ(take(), Lines{}) << "one outcome for the attempt";
        EXPECT_NE(view->state().activeMinimizedView, page) << "nothing blank stays in the slot";
        // Being out of the slot's record is not enough; the page must also have left the view
        // tree, or its blank area would still cover the slot.
        EXPECT_EQ(page->superview(), nullptr);
        EXPECT_FALSE(view->isInterstitialReady()) << "nothing blank is ready to present";
        if (c.interstitial) {
            // Asking to present must be refused and must say nothing: with the page gone there is
            // no interstitial, and the attempt's outcome has already been given.
            EXPECT_FALSE(view->displayInterstitial());
            settle();
            EXPECT_EQ(take(), Lines{});
        }
        // Counted only a banner that was on screen before it went (a script
        // ad counts through its own page).
        const bool counted = !c.interstitial && c.afterFinishing && std::string(c.type) == "html";
        // Of the eight cases just one expects a pixel, the HTML banner that goes after finishing.
        // Interstitials were not presented here, and a page lost while loading was not shown.
        EXPECT_EQ(pixel(name), counted ? 1 : 0);

        // The same kind of ad is asked for again, so that the path which lost its page is the one
        // that has to work. The success expected is the same notice for both moments of unloading.
        ask(htmlAd(name + "-next"), c.interstitial);
        ASSERT_TRUE(noticed());
        EXPECT_EQ(take(), Lines{success});
        if (c.interstitial) {
            // An interstitial is checked for being ready and a banner for being in the slot, as a
            // success notice alone would not show that the new ad took the lost page's place.
            EXPECT_TRUE(view->isInterstitialReady());
        } else {
            EXPECT_NE(view->state().activeMinimizedView, nullptr);
        }
        // Leaves the service without queued answers and the view gone before its networks, so that
        // the next case starts from nothing.
        clearScript();
        view->removeFromSuperview();
        view.reset();
        settle();
        networks.reset();
        if (window) window->setHidden(true);
        window.reset();
    }
}

}  // namespace
}  // namespace brokertest
