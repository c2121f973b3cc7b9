// The click-through action handler: each kind of action chosen from the
// address, the mail fields, the share prompt, the browser and its trackers,
// completion always on a later turn, and the engine's banner-tap notices.

#include <gtest/gtest.h>

#include <functional>

#include "ads/vireo/ActionHandler.h"
#include "ads/vireo/BannerView.h"
#include "ads/vireo/tests/VireoTestSupport.h"
#include "platform/foundation/RunLoop.h"
#include "platform/testing/Pump.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Application.h"
#include "platform/ui/MailComposeViewController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/Window.h"
#include "sim/Response.h"
#include "sim/Server.h"

namespace vireotest {
namespace {

namespace ui = platform::ui;
using platform::Value;
using vireo::ActionHandler;
using vireo::PropertyHandler;

struct Ends : vireo::ActionHandlerDelegate {
    // One entry per completion, in order, so comparing the whole vector shows both which handler
    // ended and that it ended once. The pointers are compared and not followed; an interstitial's
    // entry is null.
    std::vector<ActionHandler*> ends;
    void actionHandlingComplete(ActionHandler* handler) override { ends.push_back(handler); }
};

// Fixture for handlers made directly, without the engine: a local server for pages and trackers, a
// key window as the host view and a recorder of completions. Sending mail and opening addresses
// are both allowed at the start; a test that needs a refusal sets it after SetUp.
class ActionHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        server.respond("GET", "/landing.html", sim::Response::text("<html><body>Landing</body></html>", "text/html"));
        server.respond("GET", "/track/ok", sim::Response::text("ok"));
        // Animations are off so that checks on where a view stands need not wait for a transition.
        // The switch is shared by all views, which is why TearDown turns it on again.
        ui::View::setAnimationsEnabled(false);
        window = std::make_shared<ui::Window>(ui::Rect{0, 0, 320, 480});
        window->makeKeyAndVisible();
        ui::MailComposeViewController::setCanSendMail(true);
        ui::Application::sharedApplication().clearOpenedURLs();
        ui::Application::sharedApplication().setCanOpenURLAnswer([](const std::string&) { return true; });
    }
    // The handler goes first, while its window still stands. The window is used without a null
    // check, so a test that frees it must leave another in its place.
    void TearDown() override {
        handler.reset();
        window->setHidden(true);
        ui::Application::sharedApplication().setCanOpenURLAnswer({});
        ui::MailComposeViewController::clearSentMessages();
        ui::View::setAnimationsEnabled(true);
    }
    // Keeps the new handler in the fixture as well, so it lives on when a test ignores the result.
    // A second call drops the fixture's hold on the one before, and an empty `url` gives null.
    std::shared_ptr<ActionHandler> make(const std::string& url, const std::string& successTracker = {},
                                        const std::string& successURL = {}, const std::string& type = "inapp") {
        ActionHandler::Params p;
        p.url = url;
        p.successTracker = successTracker;
        p.successURL = successURL;
        p.title = "Offer";
        p.superView = window;
        p.delegate = ends;
        p.adType = type;
        handler = ActionHandler::create(std::move(p));
        return handler;
    }
    // Three rounds, because a task run in one round may post another for the next. Work that
    // depends on the network or a worker is waited for with PumpUntil instead.
    void settle() {
        for (int i = 0; i < 3; ++i) platform::RunLoop::main().runPending();
    }
    sim::Server server;
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<Ends> ends = std::make_shared<Ends>();
    std::shared_ptr<ActionHandler> handler;
};

// Takes each address through creation, a few turns of the main loop and, where the user would have
// to end it, an abort. External actions hand the address over and complete by themselves; browser,
// mail and social views stay in the window until ended. An sms address is External here because it
// has no message; with one it becomes a Share, tested further down.
TEST_F(ActionHandlerTest, EachKindOfAddressGetsItsAction) {
    struct Case {
        const char* name;
        std::string url;
        ActionHandler::Action action;
        bool opened;     // handed to Application::openURL
        bool endsAtOnce; // completes without the user
        bool shown;      // stands in the host view
    };
    const Case cases[] = {
        {"browser", server.url("/landing.html"), ActionHandler::Action::Browser, false, false, true},
        {"mail", "mailto:offers@shop.example?subject=Hi", ActionHandler::Action::Mail, false, false, true},
        {"phone", "tel:5550100", ActionHandler::Action::External, true, true, false},
        {"store", "http://store.tavio.invalid/WebObjects/app?id=9", ActionHandler::Action::External, true, true, false},
        {"video site", "http://video.tavio.invalid/watch?v=1", ActionHandler::Action::External, true, true, false},
        {"maps", "http://maps.tavio.invalid/maps?q=cafe", ActionHandler::Action::External, true, true, false},
        {"social", "plaza:post?message=hi", ActionHandler::Action::Social, false, false, true},
        {"sms without a message", "sms:5550100", ActionHandler::Action::External, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui::Application::sharedApplication().clearOpenedURLs();
        ends->ends.clear();
        auto h = make(c.url);
        ASSERT_TRUE(h);
        EXPECT_EQ(h->action(), c.action);
        EXPECT_TRUE(ends->ends.empty()) << "never from inside the call that made it";
        // Checked before settle, so it is the creation itself that must put the view into the
        // window.
        EXPECT_EQ(h->superview().get() == window.get(), c.shown);
        settle();
        const auto& opened = ui::Application::sharedApplication().openedURLs();
        // The list was emptied at the top of the loop, so an address opened by an earlier case
        // cannot satisfy this one.
        EXPECT_EQ(!opened.empty() && opened.back() == c.url, c.opened);
        EXPECT_EQ(ends->ends == std::vector<ActionHandler*>{h.get()}, c.endsAtOnce);
        if (!c.endsAtOnce) {
            // Plays the user's part for the views that stay open. The recorder is not cleared in
            // between, so a completion before the abort and another after it would show as two
            // entries.
            h->forceAndAbortActiveAction();
            settle();
            EXPECT_EQ(ends->ends, std::vector<ActionHandler*>{h.get()}) << "the abort ends it once";
            EXPECT_FALSE(h->superview());
        }
    }
}

// With no handler there is also no completion; the banner test below covers how the engine still
// ends a tap that has no address.
TEST_F(ActionHandlerTest, NoAddressNoHandler) { EXPECT_FALSE(make("")); }

TEST_F(ActionHandlerTest, ATrackerThatNeverAnswersHoldsNothingUp) {
    // The request is left without an answer, so an action that waited for its start tracker could
    // not complete in this test.
    server.respond("GET", "/track/slow", sim::Response::text("x").stalled());
    // Filled in by hand because make has no argument for the start tracker.
    ActionHandler::Params p;
    p.url = "tel:5550100";
    p.startTracker = server.url("/track/slow");
    p.superView = window;
    p.delegate = ends;
    handler = ActionHandler::create(std::move(p));
    // Made, opened and ended while the tracker's server keeps silent.
    EXPECT_TRUE(PumpForRequest(server, "/track/slow", 30));
    // The server has seen the request by now, so the opening and the completion checked below
    // happen with the tracker sent and still unanswered.
    settle();
    EXPECT_EQ(ui::Application::sharedApplication().openedURLs(), std::vector<std::string>{"tel:5550100"});
    EXPECT_EQ(ends->ends, std::vector<ActionHandler*>{handler.get()});
}

// Runs the parser alone; no view is made. In the first case the text between the scheme and the
// first '?' splits at ',' into two recipients, the rest splits at '&' into fields, "Hello%20there"
// is decoded to "Hello there", and "junk", which has no '=', changes nothing.
TEST_F(ActionHandlerTest, MailFieldsSplitAtTheFirstColonAndQuestionMark) {
    struct Case {
        const char* name;
        std::string url;
        // Listed in the order to, cc, bcc, subject, body, html.
        ActionHandler::MailFields want;
    };
    // The second case guards the split points: a subject of "Re: why?" and a body of "a:b" come
    // through whole, because a later ':' or '?' belongs to the value. The last shows that an
    // address starting with its colon gives empty fields and not a recipient.
    const Case cases[] = {
        {"everything",
         "mailto:a@x.example,b@x.example?cc=c@x.example&subject=Hello%20there&html=true&body=%3Cb%3EHi%3C%2Fb%3E&junk",
         {{"a@x.example", "b@x.example"}, {"c@x.example"}, {}, "Hello there", "<b>Hi</b>", true}},
        {"a value holding ':' and '?'", "mailto:a@x.example?subject=Re: why?&body=a:b",
         {{"a@x.example"}, {}, {}, "Re: why?", "a:b", false}},
        {"no recipients", "mailto:?bcc=z@x.example", {{}, {}, {"z@x.example"}, "", "", false}},
        {"html once set stays", "mailto:a@x.example?html=true&html=false", {{"a@x.example"}, {}, {}, "", "", true}},
        {"no scheme", ":a@x.example", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = ActionHandler::parseMailURL(c.url);
        EXPECT_EQ(got.to, c.want.to);
        EXPECT_EQ(got.cc, c.want.cc);
        EXPECT_EQ(got.bcc, c.want.bcc);
        EXPECT_EQ(got.subject, c.want.subject);
        EXPECT_EQ(got.body, c.want.body);
        EXPECT_EQ(got.html, c.want.html);
    }
}

// The mail composer is a plain view in the window: taken down by someone
// else (out of its window, the window hidden and freed), the action ends
// once as the composer's own end ends it.
TEST_F(ActionHandlerTest, AMailComposerTakenDownBySomeoneElseEndsTheActionOnce) {
    struct Way {
        const char* name;
        std::function<void(ActionHandler&)> end;
    };
    const std::vector<Way> ways = {
        {"its view taken out of the window", [](ActionHandler& h) { h.removeFromSuperview(); }},
        {"the window hidden, then freed",
         [this](ActionHandler&) {
             // Hiding and freeing are separate steps with a turn of the loop between them, so the
             // handler can hear of the hiding while the window still exists.
             window->setHidden(true);
             platform::RunLoop::main().runPending();
             window.reset();
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        // A way may free the window, so a missing one is made anew and the ways do not depend on
        // their order in the list.
        if (!window) {
            window = std::make_shared<ui::Window>(ui::Rect{0, 0, 320, 480});
            window->makeKeyAndVisible();
        }
        ends->ends.clear();
        auto h = make("mailto:a@x.example?subject=Deal");
        ASSERT_TRUE(h->composer());
        // The composer must be in a window to begin with, or the end that follows would say
        // nothing about leaving one.
        ASSERT_TRUE(h->window());
        way.end(*h);
        EXPECT_TRUE(platform::testing::PumpUntil([&] { return !ends->ends.empty(); }, 10)) << "the action ends";
        // The wait above stops at the first completion; these extra turns let a second one arrive
        // before the count is checked.
        settle();
        EXPECT_EQ(ends->ends, std::vector<ActionHandler*>{h.get()}) << "once";
        EXPECT_FALSE(h->superview());
    }
    // The last way frees the window, and TearDown calls setHidden on it.
    if (!window) window = std::make_shared<ui::Window>(ui::Rect{0, 0, 320, 480});
}

TEST_F(ActionHandlerTest, TheMailComposerShowsTheFieldsAndItsEndCompletes) {
    auto h = make("mailto:a@x.example?subject=Deal&body=Come%20by");
    ASSERT_TRUE(h->composer());
    EXPECT_EQ(h->composer()->message().toRecipients, std::vector<std::string>{"a@x.example"});
    EXPECT_EQ(h->composer()->message().subject, "Deal");
    // Stands in for the user sending the mail. The completion comes on a later turn, hence the
    // wait that follows.
    h->composer()->finishWithResult(ui::MailComposeResult::Sent);
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return !ends->ends.empty(); }, 10));
    EXPECT_EQ(ends->ends, std::vector<ActionHandler*>{h.get()});
    EXPECT_FALSE(h->superview());

    // A device that cannot send mail hands the address on.
    ui::MailComposeViewController::setCanSendMail(false);
    // The kind is settled while the handler is made, so the switch has to be off before make.
    // SetUp allows mail again for the next test.
    EXPECT_EQ(make("mailto:a@x.example")->action(), ActionHandler::Action::External);
}

// An ad's click address is the playlist's, up to the answer's 4 MiB, and a
// tap opens it in a main-loop task: a mail address whose body is a megabyte
// of markup shows its composer with the markup read as text on a worker.
TEST_F(ActionHandlerTest, AMailAddressWithALargeHtmlBodyOpensInAMainLoopTask) {
    // The opening phrase is what bodyShown looks for. The filler adds one visible letter per 53
    // characters of markup, so reaching 1 MiB takes 19785 pieces and leaves about 19800 visible
    // letters. That is above the 16 KiB limit checked below, so a label holding the whole text
    // would fail the test.
    std::string html = "<p>Deal of the day</p>";
    while (html.size() < (1u << 20)) html += "<div class=\"offer\"><span><b><i>s</i></b></span></div>";
    std::string escaped;
    // Covers the characters of this markup that are not letters. Another one, such as '&', would
    // need its own case, or the parser would end the body there.
    for (char ch : html) {
        switch (ch) {
            case '<': escaped += "%3C"; break;
            case '>': escaped += "%3E"; break;
            case '"': escaped += "%22"; break;
            case '=': escaped += "%3D"; break;
            case ' ': escaped += "%20"; break;
            case '/': escaped += "%2F"; break;
            default: escaped += ch;
        }
    }
    std::shared_ptr<ActionHandler> h;
    // The address is built beforehand, so the posted task holds the creation of the handler and
    // little else.
    platform::RunLoop::main().post([&] { h = make("mailto:a@x.example?subject=Deal&html=true&body=" + escaped); });
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return h != nullptr; }, 30));
    EXPECT_EQ(h->action(), ActionHandler::Action::Mail);
    ASSERT_TRUE(h->composer());
    EXPECT_TRUE(h->composer()->message().isHTML);
    // The message carries the complete markup as soon as the composer exists; it is the label with
    // the readable text that comes later.
    EXPECT_EQ(h->composer()->message().body, html);
    std::shared_ptr<ui::Label> body;
    // Searching backwards from position 0 tests just the start of the label's text. Raw markup
    // would start with "<p>" and fail to match, so a match means the text has been taken out of
    // the tags.
    auto bodyShown = [&] {
        for (const auto& sub : h->composer()->view()->subviews())
            if (auto label = std::dynamic_pointer_cast<ui::Label>(sub); label && label->text().rfind("Deal of the day", 0) == 0)
                body = label;
        return body != nullptr;
    };
    ASSERT_TRUE(platform::testing::PumpUntil(bodyShown, 60)) << "its text shows once read";
    // A screen holds a few hundred characters of it.
    EXPECT_LT(body->text().size(), 16u * 1024) << "what a screen holds";
    h->forceAndAbortActiveAction();
    settle();
}

// Button 1 agrees and button 0 cancels. The message appears in the question but not in the address
// opened: "sms:5550100?message=Hi" opens "sms:5550100", and without a number just "sms:" is left.
// A cancelled share completes once as well, with nothing opened.
TEST_F(ActionHandlerTest, ShareAsksFirstAndOkSendsTheNumberOnly) {
    struct Case {
        const char* name;
        std::string url;
        std::string message;
        int button;
        std::string opened;
    };
    const Case cases[] = {
        {"no number", "sms:?message=Great%20radio", "Please share \"Great radio\" with your friends", 1, "sms:"},
        {"a number", "sms:5550100?message=Hi", "Please send \"Hi\" to the number (5550100)", 1, "sms:5550100"},
        {"cancelled", "sms:5550100?message=Hi", "Please send \"Hi\" to the number (5550100)", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui::Application::sharedApplication().clearOpenedURLs();
        ends->ends.clear();
        auto h = make(c.url);
        EXPECT_EQ(h->action(), ActionHandler::Action::Share);
        const auto alerts = ui::AlertView::visibleAlerts();
        // Exactly one, because an alert left over from the case before could stand at index 0 and
        // take the press meant for this one.
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0]->title(), "Offer");
        EXPECT_EQ(alerts[0]->message(), c.message);
        alerts[0]->dismissWithClickedButtonIndex(c.button, false);
        settle();
        const auto& opened = ui::Application::sharedApplication().openedURLs();
        EXPECT_EQ(opened.empty() ? std::string() : opened.back(), c.opened);
        EXPECT_EQ(ends->ends, std::vector<ActionHandler*>{h.get()});
    }
}

// The same address completes by itself when a program accepts it. Refused, it brings up an alert,
// and pressing its button must still give the caller one completion. TearDown removes the refusing
// answer.
TEST_F(ActionHandlerTest, AnAddressNoProgramTakesSaysSoAndEnds) {
    ui::Application::sharedApplication().setCanOpenURLAnswer([](const std::string&) { return false; });
    auto h = make("tel:5550100", server.url("/track/ok"));
    const auto alerts = ui::AlertView::visibleAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->title(), "Application Unavailable");
    alerts[0]->dismissWithClickedButtonIndex(0, false);
    settle();
    EXPECT_EQ(ends->ends, std::vector<ActionHandler*>{h.get()});
    EXPECT_TRUE(h->successTrackerPending()) << "no success, no tracker";
}

TEST_F(ActionHandlerTest, BrowserDoneComesAfterThreeSecondsAndTheSuccessTrackerFiresOnce) {
    // On a manual clock the three seconds pass when the test says so, and the check that there is
    // no button yet does not depend on how fast the machine is.
    platform::Clock::useManualTime(kStart);
    // The success address is the landing page itself, so the first page load already counts as
    // success.
    auto h = make(server.url("/landing.html"), server.url("/track/ok"), server.url("/landing.html"));
    ASSERT_TRUE(h->webView());
    EXPECT_EQ(h->barButtons().size(), 7u);
    auto item = h->navigationBar()->topItem();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->title(), "Offer");
    EXPECT_FALSE(item->leftBarButtonItem()) << "no way out at first";
    platform::Clock::advance(3.0);
    // Moving the clock is not enough by itself: the loop has to run for the due timer to put the
    // button in place.
    platform::RunLoop::main().runPending();
    ASSERT_TRUE(item->leftBarButtonItem());
    // Reaching the success page fires the tracker, off the main thread.
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return !h->successTrackerPending(); }, 30));
    EXPECT_TRUE(PumpForRequest(server, "/track/ok", 30));
    ASSERT_TRUE(item->leftBarButtonItem()->press());
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return !ends->ends.empty(); }, 30));
    h->forceAndAbortActiveAction();
    settle();
    EXPECT_EQ(ends->ends, std::vector<ActionHandler*>{h.get()}) << "an abort after Done ends nothing more";
    // Counted last, so a second request sent by then, whether by Done or by the abort, would show.
    EXPECT_EQ(server.requestsTo("/track/ok").size(), 1u);
    platform::Clock::useRealTime();
}

TEST_F(ActionHandlerTest, AnInterstitialsBrowserEndsWithNoHandlerAndGrowsFromItsLocation) {
    ActionHandler::Params p;
    p.url = server.url("/landing.html");
    p.location = 100;
    p.superView = window;
    p.delegate = ends;
    p.adType = "ininter";
    handler = ActionHandler::create(std::move(p));
    // A location of 100 must give an offset of -140.
    EXPECT_EQ(handler->offset(), 100 - 240);
    handler->removeWeb(true);
    settle();
    // For this ad type the completion carries null, so a delegate cannot rely on the pointer to
    // learn which action ended.
    EXPECT_EQ(ends->ends, std::vector<ActionHandler*>{nullptr});
}

// The engine's side: banner taps and taps without an address.
using Notices = DelegateCalls;

// Fixture for taps that go through the engine, which the base class provides. The engine stands in
// the key window, so a banner added to it is in a window too, and the recorder takes the place of
// the application's delegate.
class BannerTapTest : public VireoTest {
protected:
    void SetUp() override {
        VireoTest::SetUp();
        ui::View::setAnimationsEnabled(false);
        window = std::make_shared<ui::Window>(ui::Rect{0, 0, 320, 480});
        window->makeKeyAndVisible();
        engine->setDelegate(notices);
        window->addSubview(engine);
    }
    // The base class takes down its part first, while the window still stands. A test that frees
    // the window must have made a new one by now.
    void TearDown() override {
        VireoTest::TearDown();
        window->setHidden(true);
        ui::View::setAnimationsEnabled(true);
    }
    void settle() {
        for (int i = 0; i < 3; ++i) platform::RunLoop::main().runPending();
    }
    std::shared_ptr<Notices> notices = std::make_shared<Notices>();
    std::shared_ptr<ui::Window> window;
};

TEST_F(BannerTapTest, ATapStartsAndEndsItsNoticesAroundTheAction) {
    struct Case {
        const char* name;
        std::string cu;
    };
    ui::Application::sharedApplication().setCanOpenURLAnswer([](const std::string&) { return true; });
    const Case cases[] = {{"an address another program opens", "tel:5550100"}, {"no address at all", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        notices->got.clear();
        auto banner = vireo::BannerView::create({0, 400, 320, 48});
        banner->setDelegate(engine);
        Value ad = Value::dict({{"at", "banner"}, {"ci", 2}, {"fu", "http://x.invalid/b.png"}});
        // Without an address the key is left out altogether, which is a different input from an
        // empty string.
        if (!c.cu.empty()) ad.set("cu", c.cu);
        banner->setLastBannerAd(ad);
        engine->addSubview(banner);
        engine->bannerAdTouched(*banner);
        // Just the start may have been told at this point. The end belongs to a later turn, even
        // for the ad without an address, where there is no handler to complete.
        EXPECT_EQ(notices->got, std::vector<std::string>{"bannerTapStarted"});
        // This state is reached through a static call and not through the engine, so a value left
        // behind would still be there for the next tap.
        EXPECT_FALSE(PropertyHandler::propsObjectForKey("kTempLinearAds").isNull()) << "the banner's action holds";
        settle();
        EXPECT_EQ(notices->got, (std::vector<std::string>{"bannerTapStarted", "bannerTapEnded"}))
            << "ended, and no played callback";
        EXPECT_TRUE(PropertyHandler::propsObjectForKey("kTempLinearAds").isNull()) << "the banner state is given back";
        EXPECT_FALSE(engine->handlingAction());
        // Taken out so that the next case does not run with this banner still in the engine.
        banner->removeFromSuperview();
    }
    ui::Application::sharedApplication().setCanOpenURLAnswer({});
}

}  // namespace
}  // namespace vireotest

namespace vireotest {
namespace {

// The browser a tap opens is a plain view in a window, not a presented
// screen: however it leaves the window (its own close, taken out by someone
// else, the view it sits in taken out, the window freed), the tap ends once,
// the browser is gone and the next tap opens one. With the engine let go
// first, nothing is told.
TEST_F(BannerTapTest, EveryEndOfTheBrowserEndsTheTapOnce) {
    sim::Server server;
    ASSERT_TRUE(server.start());
    server.respond("GET", "/landing.html", sim::Response::text("<html><body>Landing</body></html>", "text/html"));
    struct Way {
        const char* name;
        // The test keeps its own shared pointer during the call, so a way cannot free the handler
        // it is working on.
        std::function<void(ActionHandler&)> end;
    };
    const std::vector<Way> ways = {
        {"its own close", [](ActionHandler& h) { h.removeWeb(); }},
        {"taken out by someone else", [](ActionHandler& h) { h.removeFromSuperview(); }},
        {"the view it sits in taken out",
         [](ActionHandler& h) {
             // The application's own view, the browser put over it.
             if (auto super = h.superview(); super && super.get() != h.window()) super->removeFromSuperview();
         }},
        {"the window freed",
         [this](ActionHandler&) {
             // No turn of the loop runs between hiding and freeing, unlike in the mail composer's
             // test, so the end must also be noticed when both come at once.
             window->setHidden(true);
             window.reset();
         }},
    };
    const auto ended = [this] {
        return std::count(notices->got.begin(), notices->got.end(), std::string("bannerTapEnded"));
    };
    // Declared outside the lambda so that the banner outlives the tap and can be let go together
    // with the engine.
    std::shared_ptr<vireo::BannerView> banner;
    // A banner tap whose browser goes over `over` (the key window when null).
    const auto tap = [&](const std::shared_ptr<ui::View>& over) -> std::shared_ptr<ActionHandler> {
        // Each tap first restores what an earlier round took away: the window, the engine with its
        // store and delegate, and their places in the view tree.
        if (!window) {
            window = std::make_shared<ui::Window>(ui::Rect{0, 0, 320, 480});
            window->makeKeyAndVisible();
        }
        if (!engine) {
            engine = vireo::AnalyticsNVIRAds::create({0, 0, 320, 48});
            engine->initializeWithAppKey("dummyInit", false, false);
            EXPECT_TRUE(WaitForStore(*engine));
            engine->setDelegate(notices);
        }
        // Comes after both rebuilds, since either a new window or a new engine leaves the engine
        // outside the tree.
        if (!engine->superview()) window->addSubview(engine);
        if (over && !over->superview()) window->addSubview(over);
        banner = vireo::BannerView::create({0, 400, 320, 48});
        banner->setDelegate(engine);
        banner->setLastBannerAd(Value::dict(
            {{"at", "banner"}, {"ci", 2}, {"fu", "http://x.invalid/b.png"}, {"cu", server.url("/landing.html")}}));
        engine->addSubview(banner);
        // Emptied right before the touch, so the counts that follow belong to this tap alone.
        notices->got.clear();
        engine->bannerAdTouched(*banner);
        auto h = engine->actionHandler();
        // Adding the browser here takes it out of its first superview while it stays in the same
        // window. Such a move must not count as the end of the tap, which the window check after
        // the call confirms.
        if (h && over) over->addSubview(h);  // the application put a view of its own under it
        return h;
    };
    // Runs the four ways twice, first with the engine alive to hear the end and then with it
    // already gone.
    for (const bool engineGone : {false, true}) {
        for (const Way& way : ways) {
            SCOPED_TRACE(std::string(way.name) + (engineGone ? ", the engine let go first" : ""));
            auto appView = std::make_shared<ui::View>(ui::Rect{0, 0, 320, 480});
            auto h = tap(appView);
            ASSERT_TRUE(h);
            ASSERT_EQ(h->action(), ActionHandler::Action::Browser);
            ASSERT_TRUE(h->window());
            std::weak_ptr<ActionHandler> handler = h;
            std::weak_ptr<vireo::AnalyticsNVIRAds> gone;
            if (engineGone) {
                // The window holds the engine as a subview, so it is taken out before the
                // fixture's reference is dropped. The weak pointer shows later that the open
                // browser does not keep the engine alive.
                gone = engine;
                engine->removeFromSuperview();
                engine.reset();
                banner.reset();
                // Drops the start notice already recorded, so an empty list at the end means that
                // nothing was told after the engine went.
                notices->got.clear();
            }

            way.end(*h);
            // Without an engine there is no notice to wait for and the condition holds at once;
            // the settle that follows gives an unwanted one its chance to appear.
            ASSERT_TRUE(platform::testing::PumpUntil([&] { return engineGone || ended() >= 1; }, 30));
            settle();
            if (engineGone) {
                EXPECT_TRUE(notices->got.empty()) << ::testing::PrintToString(notices->got);
                EXPECT_FALSE(gone.lock());
            } else {
                EXPECT_EQ(ended(), 1) << ::testing::PrintToString(notices->got);
                EXPECT_FALSE(engine->handlingAction());
                EXPECT_FALSE(engine->actionHandler());
                EXPECT_TRUE(PropertyHandler::propsObjectForKey("kTempLinearAds").isNull());
            }
            EXPECT_FALSE(h->window()) << "nothing left on a window";
            // The test's own reference has to go before the weak pointer can tell whether
            // something else still holds the browser.
            h.reset();
            EXPECT_FALSE(handler.lock()) << "nothing keeps it";

            // The next tap opens its browser, which ends by its own close.
            auto next = tap(nullptr);
            // This tap has also replaced a window or engine that the round freed, so the fixture
            // is whole again for TearDown after the last round.
            ASSERT_TRUE(next) << "the next tap is taken";
            EXPECT_TRUE(next->window());
            next->removeWeb(true);
            // Released before the wait, so the end must arrive without the test keeping the
            // browser alive.
            next.reset();
            EXPECT_TRUE(platform::testing::PumpUntil([&] { return ended() == 1; }, 30));
            banner->removeFromSuperview();
        }
    }
}

}  // namespace
}  // namespace vireotest
