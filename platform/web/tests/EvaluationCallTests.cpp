// The two kinds of call into a page: one that needs no answer is handed over
// and the main loop goes on (its effects reach the view on a later turn),
// in the order of every other call; one that needs the answer tells a page
// too busy to give it from a page that answered "". And what the page is
// set up with is taken when its scripts start.

#include <gtest/gtest.h>

#include "BusyPage.h"
#include "WebTestSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/web/PageThread.h"

namespace webtest {
namespace {

class EvaluationCallTest : public WebViewTest {
protected:
    // A page that records each sample it is given, in its title too.
    void loadSamplePage() {
        view->loadHTMLString("<script>var samples = [];"
                             "function onSample(n) { samples.push(n); document.title = 'sample ' + n; }"
                             "function nothing() { return ''; }</script>",
                             std::nullopt);
        ASSERT_TRUE(waitForEnds(1));
    }
};

// Counted in turns, not time: what the page tells comes through a task of
// the main loop, so with no turn between, a call that was not waited for has
// not changed the view yet, and a later call that is waited for finds it
// run first.
TEST_F(EvaluationCallTest, ACallThatNeedsNoAnswerIsNotWaitedForAndKeepsItsOrder) {
    loadSamplePage();
    view->evaluateJavaScript("onSample(1)");
    view->evaluateJavaScript("onSample(2)");
    EXPECT_EQ(view->title(), "") << "the view heard of the page's work within the call";
    EXPECT_EQ(view->evaluateIfAnswered("samples.join(',')"), std::optional<std::string>("1,2"));
    EXPECT_EQ(view->title(), "sample 2") << "a call that is waited for delivers what the page told before it";

    view->evaluateJavaScript("onSample(3)");
    ASSERT_TRUE(runUntil([&] { return view->title() == "sample 3"; }));
}

TEST_F(EvaluationCallTest, InManualTimeACallThatNeedsNoAnswerIsWaitedForAsEveryPagesJobIs) {
    loadSamplePage();
    platform::Clock::useManualTime();
    view->evaluateJavaScript("onSample(1); setTimeout(function () { onSample(2); }, 1000);");
    platform::Clock::advance(1);
    platform::RunLoop::main().runPending();
    EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("samples.join(',')"), "1,2");
    platform::Clock::useRealTime();
}

TEST_F(EvaluationCallTest, ABusyPageAnswersNothingWhichIsNotThePagesOwnEmptyAnswer) {
    loadSamplePage();
    struct Case {
        const char* name;
        int busyCalls;
        const char* script;
        std::optional<std::string> answered;
        std::string asText;
    };
    const Case cases[] = {
        {"an answer", 0, "samples.length + 1", "1", "1"},
        {"the page's own empty answer", 0, "nothing()", "", ""},
        {"a busy page", 1, "samples.length + 1", std::nullopt, ""},
    };
    platform::LogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            BusyPages busy(c.busyCalls);
            EXPECT_EQ(view->evaluateIfAnswered(c.script), c.answered);
        }
        BusyPages busy(c.busyCalls);
        EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString(c.script), c.asText);
    }
    // What a busy page was asked still runs, in its turn; once the page has
    // done it (heard in the page's order), it answers again.
    view->evaluateJavaScript("onSample(7)");
    ASSERT_TRUE(runUntil([&] { return view->title() == "sample 7"; }));
    EXPECT_EQ(view->evaluateIfAnswered("samples.join(',')"), std::optional<std::string>("7"));
    EXPECT_TRUE(log.contains("was busy")) << testing::PrintToString(log.lines());
}

// Several calls in one task into a page still busy with what the first
// found it at: only the first waits (counted by kind, the calls whose wait
// ran out), each answers "", the busy line comes once, and what each asked
// runs in its turn. A page free again answers the next call.
TEST_F(EvaluationCallTest, CallsIntoAPageStillBusyAnswerAtOnceAfterTheFirstWaited) {
    loadSamplePage();
    platform::LogCapture log;
    BusyPages busy(1, true);
    const std::size_t waitedBefore = platform::web::PageThread::callsWaitedOut();
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("onSample(" + std::to_string(n) + "); samples.length"),
                  "");
    }
    EXPECT_EQ(view->evaluateIfAnswered("samples.length"), std::nullopt);
    EXPECT_EQ(platform::web::PageThread::callsWaitedOut() - waitedBefore, 1u);
    int lines = 0;
    for (const auto& line : log.lines()) lines += line.find("was busy") != std::string::npos ? 1 : 0;
    EXPECT_EQ(lines, 1) << testing::PrintToString(log.lines());

    busy.release();
    // Told in the page's order, so heard once the page has done what it was asked.
    view->evaluateJavaScript("document.title = 'done'");
    ASSERT_TRUE(runUntil([&] { return view->title() == "done"; }));
    EXPECT_EQ(view->evaluateIfAnswered("samples.join(',')"), std::optional<std::string>("1,2,3,4"));
    EXPECT_EQ(platform::web::PageThread::callsWaitedOut() - waitedBefore, 1u);
}

// A caller that found the page busy is told, on a later turn, once the
// page's thread has run everything handed to it before: what that work
// told has reached the view, and the page is asked again as ever (its call
// waits for the answer instead of answering nothing at once). In manual
// time the page's work is waited for, the notice still comes on a turn.
TEST_F(EvaluationCallTest, ACallerIsToldOnALaterTurnWhenThePageHasCaughtUp) {
    loadSamplePage();
    struct Case {
        const char* name;
        int busyCalls;  // the page is busy for three bounds at each
        bool manualTime;
    };
    const Case cases[] = {
        {"a page at rest", 0, false},
        {"a page found busy", 1, false},
        {"a page found busy, in manual time", 1, true},
    };
    int sample = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.manualTime) platform::Clock::useManualTime();
        {
            BusyPages busy(c.busyCalls, false, 3);
            view->evaluateJavaScript("onSample(" + std::to_string(++sample) + ")");
            const std::string last = std::to_string(++sample);
            const std::optional<std::string> answer =
                view->evaluateIfAnswered("onSample(" + last + "); samples.length");
            EXPECT_EQ(answer.has_value(), c.busyCalls == 0);
            std::optional<std::string> titleWhenToldOf;
            view->whenPageHasCaughtUp([&] { titleWhenToldOf = view->title(); });
            EXPECT_EQ(titleWhenToldOf, std::nullopt) << "told inside the call";
            ASSERT_TRUE(platform::testing::PumpUntil([&] { return titleWhenToldOf.has_value(); }, 60));
            EXPECT_EQ(titleWhenToldOf, "sample " + last) << "told before what the page's work told";
        }
        const std::size_t waitedBefore = platform::web::PageThread::callsWaitedOut();
        EXPECT_EQ(view->evaluateIfAnswered("samples.length"), std::to_string(sample))
            << "a page that has caught up answers as ever";
        EXPECT_EQ(platform::web::PageThread::callsWaitedOut(), waitedBefore);
        platform::Clock::useRealTime();
    }
}

// What waits for a page to catch up is let go, never run, when the view
// goes, or when another page takes its page's place: neither has anything
// to say of that page any more. The page is kept busy meanwhile, so that
// it has not caught up before either.
TEST_F(EvaluationCallTest, WhatWaitsForAPageToCatchUpIsDroppedWithTheViewOrThePage) {
    struct Case {
        const char* name;
        bool replaced;  // another page replaces it (else the view goes)
    };
    const Case cases[] = {{"the view goes", false}, {"another page takes its place", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view = std::make_shared<platform::web::WebView>(platform::ui::Rect(0, 0, 320, 50));
        delegate = std::make_shared<RecordingDelegate>();
        view->setDelegate(delegate);
        loadSamplePage();
        BusyPages busy(1, true);
        EXPECT_EQ(view->evaluateIfAnswered("samples.length"), std::nullopt);
        auto told = std::make_shared<int>(0);
        view->whenPageHasCaughtUp([told] { ++*told; });
        if (c.replaced) {
            view->loadHTMLString("<title>next</title>", std::nullopt);
            ASSERT_TRUE(waitForEnds(2));
            busy.release();
            // The new page's notice comes: the old one's would have come first.
            bool nextCaughtUp = false;
            view->whenPageHasCaughtUp([&] { nextCaughtUp = true; });
            ASSERT_TRUE(runUntil([&] { return nextCaughtUp; }));
        } else {
            view.reset();
            busy.release();
            ASSERT_TRUE(runUntil([] { return platform::web::PageThread::running() == 0; }));
            platform::RunLoop::main().runPending();
        }
        EXPECT_EQ(*told, 0);
    }
}

// The view may be set up between a page's commit and its start (its
// delegate hears of the start first): the page's scripts see the view as
// it is when they start, as its own requests do.
TEST_F(EvaluationCallTest, APageTakesTheUserAgentItStartsWith) {
    server.respond("GET", "/next", html("next"));
    delegate->onStart = [](platform::web::WebView& started) { started.setUserAgent("Changed/2.0"); };
    view->loadHTMLString("<script>var agent = navigator.userAgent;</script>", url("/"));
    ASSERT_TRUE(waitForEnds(1));
    EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("agent"), "Changed/2.0");
    view->evaluateJavaScript("location.href = '" + server.url("/next") + "'");
    ASSERT_TRUE(runUntil([&] { return delegate->offers.size() >= 2; }));
    EXPECT_EQ(delegate->offers.back().userAgent, "Changed/2.0") << "one page, one user agent";
}

}  // namespace
}  // namespace webtest
