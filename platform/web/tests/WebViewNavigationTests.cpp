// Navigations offered to the delegate: script bridges to custom schemes,
// redirects, links, forms, history and reloads; refused navigations load
// nothing.

#include <gtest/gtest.h>

#include "WebTestSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Text.h"
#include "platform/web/WebPage.h"
#include "platform/web/WebURL.h"

namespace webtest {
namespace {

using platform::web::WebURL;

bool IsWebScheme(const platform::net::URLRequest& request) {
    std::string scheme = WebURL::scheme(request.url());
    return scheme == "http" || scheme == "https" || scheme == "about";
}

// Runs the script's three location assignments and its short-lived frame, then the frame in the
// body, against a delegate that refuses custom schemes. Each must be offered once and in that
// order, while the page that sent them finishes loading undisturbed.
TEST_F(WebViewTest, ScriptNavigationsToCustomSchemesReachTheDecisionAndLoadNothing) {
    // The ways bridge scripts signal their host: location in its forms, and a
    // hidden frame whose source is the message.
    server.respond("GET", "/bridge.html", html(R"(<html><head><title>Bridge</title>
<script>
  window.location = "mmbridge://getDeviceID?callback=setID";
  location.href = "adbrokerjavascript:init?callbackFn=start";
  document.location = "kmsg://log?string=hello world";
  var f = document.createElement("iframe");
  f.style.display = "none";
  f.src = "mmbridge://vibrate";
  document.body.appendChild(f);
  document.body.removeChild(f);
</script></head><body><iframe src="adbrokerjavascript:checkOrientation"></iframe></body></html>)"));
    delegate->decide = [](const platform::net::URLRequest& r, WebViewNavigationType) { return IsWebScheme(r); };

    view->loadRequest(get("/bridge.html"));
    ASSERT_TRUE(waitForEnds(1));
    // The page's end has already been seen. Settling gives late offers a chance to arrive, so the
    // exact lists below also catch one too many.
    settle();

    std::vector<std::string> expected = {server.url("/bridge.html"),
                                         "mmbridge://getDeviceID?callback=setID",
                                         "adbrokerjavascript:init?callbackFn=start",
                                         "kmsg://log?string=hello%20world",
                                         "mmbridge://vibrate",
                                         "adbrokerjavascript:checkOrientation"};
    EXPECT_EQ(delegate->offeredURLs(), expected);
    for (const auto& offer : delegate->offers) EXPECT_EQ(offer.type, WebViewNavigationType::Other) << offer.url;
    // Refusing these messages adds no "fail" event, because no load had begun for them. Compare
    // the refused redirects below, which interrupt a load already under way.
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"start", "finish"}));
    EXPECT_EQ(view->request().url().absoluteString(), server.url("/bridge.html"));
    EXPECT_EQ(view->title(), "Bridge");
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_FALSE(view->isLoading());
}

TEST_F(WebViewTest, ARedirectIsOfferedWithTheNavigationsTypeAndFollowed) {
    server.respond("GET", "/start", sim::Response::redirect("/landing"));
    server.respond("GET", "/landing", html("<title>Landing</title>"));

    view->loadRequest(get("/start"));
    EXPECT_TRUE(delegate->offers.empty()) << "the decision comes on a later turn of the loop";
    ASSERT_TRUE(waitForEnds(1));

    EXPECT_EQ(delegate->offeredURLs(), (std::vector<std::string>{server.url("/start"), server.url("/landing")}));
    EXPECT_EQ(delegate->offers[1].type, WebViewNavigationType::Other);
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"start", "finish"}));
    EXPECT_EQ(view->request().url().absoluteString(), server.url("/landing"));
    EXPECT_EQ(view->title(), "Landing");
    // The redirecting address and its target count as one history entry, so there is nothing to go
    // back to.
    EXPECT_FALSE(view->canGoBack());

    // A link that redirects: both offers carry "link clicked".
    server.respond("GET", "/page", html("<a href='/start'>go</a>"));
    view->loadRequest(get("/page"));
    ASSERT_TRUE(waitForEnds(2));
    // Clears the offers of /start and /page so that the size and indexes below concern the click
    // alone. The count of ends is not reset: the click's load is the third, after those two.
    delegate->offers.clear();
    ASSERT_TRUE(view->clickLink(0));
    ASSERT_TRUE(waitForEnds(3));
    ASSERT_EQ(delegate->offers.size(), 2u);
    EXPECT_EQ(delegate->offers[0].type, WebViewNavigationType::LinkClicked);
    EXPECT_EQ(delegate->offers[1].type, WebViewNavigationType::LinkClicked);
    EXPECT_EQ(delegate->offers[1].url, server.url("/landing"));
}

// Both loads start, since their first URL is allowed, and are refused only when the server's
// redirect is offered. A refusal at that point has to end the load with an error, or the host
// would see a start with no end.
TEST_F(WebViewTest, ARefusedRedirectInterruptsTheLoadWithWebKitError102) {
    // A login dialog's end: the server redirects to the application's scheme.
    server.respond("GET", "/dialog", sim::Response::redirect("pzconnect://success#access_token=abc&expires_in=0"));
    server.respond("GET", "/hop", sim::Response::redirect("/elsewhere"));
    // Refuses a custom scheme and also one ordinary web path, to show that the outcome depends on
    // the refusal and not on the kind of URL. The first requests, /dialog and /hop, pass.
    delegate->decide = [](const platform::net::URLRequest& r, WebViewNavigationType) {
        return IsWebScheme(r) && r.url().path() != "/elsewhere";
    };

    view->loadRequest(get("/dialog"));
    ASSERT_TRUE(waitForEnds(1));
    view->loadRequest(get("/hop"));
    ASSERT_TRUE(waitForEnds(2));
    settle();

    // The fragment is kept in the offered URL, so a host can read values such as access_token from
    // it.
    EXPECT_EQ(delegate->offeredURLs(),
              (std::vector<std::string>{server.url("/dialog"), "pzconnect://success#access_token=abc&expires_in=0",
                                        server.url("/hop"), server.url("/elsewhere")}));
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"start", "fail WebKitErrorDomain 102", "start",
                                                          "fail WebKitErrorDomain 102"}));
    EXPECT_EQ(delegate->errors[0].localizedDescription(), "Frame load interrupted");
    EXPECT_TRUE(server.requestsTo("/elsewhere").empty());
    // Neither load got as far as showing a page, so the view's current request stays empty instead
    // of naming the failed address.
    EXPECT_TRUE(view->request().url().isEmpty());
}

TEST_F(WebViewTest, ARefusedNavigationLoadsNothing) {
    server.respond("GET", "/p1", html("<title>One</title><a href='/p2'>two</a>"));
    server.respond("GET", "/p2", html("<title>Two</title>"));
    view->loadRequest(get("/p1"));
    ASSERT_TRUE(waitForEnds(1));

    // Set only after /p1 has loaded, so that there is a page in place whose title and history the
    // refusals must leave alone.
    delegate->decide = [](const platform::net::URLRequest&, WebViewNavigationType) { return false; };
    // clickLink returns true even though the delegate will refuse the navigation, so its result
    // does not say that a page will load.
    ASSERT_TRUE(view->clickLink("/p2"));
    view->loadRequest(get("/p2"));
    view->loadHTMLString("<title>Three</title>", std::nullopt);
    // Refused navigations produce no end, so waitForEnds(2) would never be satisfied here.
    settle();

    // One offer for /p1 and three refused: the click, the request and the HTML string. Content
    // given as a string is put to the delegate like any other load.
    EXPECT_EQ(delegate->offers.size(), 4u);
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"start", "finish"}));
    EXPECT_TRUE(server.requestsTo("/p2").empty());
    EXPECT_EQ(view->title(), "One");
    EXPECT_FALSE(view->canGoBack());
}

// Walks one view through every navigation type in a fixed order. The numbers given to waitForEnds
// are running totals, so a step added in the middle shifts all later ones as well as the expected
// list at the end.
TEST_F(WebViewTest, LinksFormsHistoryAndReloadsCarryTheirNavigationTypes) {
    server.respond("GET", "/p1", html("<title>One</title><a href=\"p2?x=1&amp;y=2\">next</a>"));
    server.respond("GET", "/p2", html("<title>Two</title><form action='/submit' method='post'>"
                                      "<input name='q' value='a b&amp;c'><input type='hidden' name='h' value='1'>"
                                      "<input type='checkbox' name='off'><input type='submit' name='go' value='Go'>"
                                      "<textarea name='t'>text</textarea></form>"));
    server.respond("POST", "/submit", html("<title>Sent</title>"));

    view->loadRequest(get("/p1"));
    ASSERT_TRUE(waitForEnds(1));
    EXPECT_FALSE(view->canGoBack());
    // The relative href is resolved against /p1 and its &amp; entity decoded, so "p2?x=1&amp;y=2"
    // becomes /p2?x=1&y=2. The response registered for /p2 answers it, query and all.
    EXPECT_EQ(view->links().at(0).absoluteString(), server.url("/p2?x=1&y=2"));
    ASSERT_TRUE(view->clickLink(0));
    ASSERT_TRUE(waitForEnds(2));
    EXPECT_EQ(view->title(), "Two");
    EXPECT_TRUE(view->canGoBack());
    EXPECT_FALSE(view->canGoForward());

    ASSERT_TRUE(view->submitForm(0));
    ASSERT_TRUE(waitForEnds(3));
    auto posted = server.requestsTo("/submit");
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].method, "POST");
    // The entity in the markup is decoded first and the value then survives form encoding: the
    // ampersand must not split it into two fields.
    EXPECT_EQ(posted[0].formValue("q"), "a b&c");
    EXPECT_EQ(posted[0].formValue("h"), "1");
    EXPECT_EQ(posted[0].formValue("t"), "text");
    // An unchecked checkbox sends nothing, and neither does the submit button, as submitForm
    // presses no button.
    EXPECT_FALSE(posted[0].formValue("off"));
    EXPECT_FALSE(posted[0].formValue("go"));

    view->reload();  // a page that came by POST is resubmitted
    ASSERT_TRUE(waitForEnds(4));
    EXPECT_EQ(server.requestsTo("/submit").size(), 2u);

    // The reload added no history entry: the list is still One, Two, Sent, so a single step back
    // reaches Two.
    view->goBack();
    ASSERT_TRUE(waitForEnds(5));
    EXPECT_EQ(view->title(), "Two");
    EXPECT_TRUE(view->canGoForward());
    view->goBack();
    ASSERT_TRUE(waitForEnds(6));
    EXPECT_EQ(view->title(), "One");
    EXPECT_FALSE(view->canGoBack());
    view->goBack();  // nothing further back: nothing happens
    // The goBack before this must produce neither an offer nor an end. If it did, the seventh end
    // or the list of offers below would not match.
    view->goForward();
    ASSERT_TRUE(waitForEnds(7));
    EXPECT_EQ(view->title(), "Two");
    view->reload();
    ASSERT_TRUE(waitForEnds(8));
    settle();

    std::vector<std::pair<std::string, WebViewNavigationType>> seen;
    for (const auto& o : delegate->offers) seen.emplace_back(o.method + " " + o.url, o.type);
    // One entry for each of the eight loads. The method is part of the pair because it separates
    // the repeated POST of /submit from the plain GETs that history steps and the reload of /p2
    // make.
    std::vector<std::pair<std::string, WebViewNavigationType>> expected = {
        {"GET " + server.url("/p1"), WebViewNavigationType::Other},
        {"GET " + server.url("/p2?x=1&y=2"), WebViewNavigationType::LinkClicked},
        {"POST " + server.url("/submit"), WebViewNavigationType::FormSubmitted},
        {"POST " + server.url("/submit"), WebViewNavigationType::FormResubmitted},
        {"GET " + server.url("/p2?x=1&y=2"), WebViewNavigationType::BackForward},
        {"GET " + server.url("/p1"), WebViewNavigationType::BackForward},
        {"GET " + server.url("/p2?x=1&y=2"), WebViewNavigationType::BackForward},
        {"GET " + server.url("/p2?x=1&y=2"), WebViewNavigationType::Reload},
    };
    EXPECT_EQ(seen, expected);
    for (const auto& o : delegate->offers) EXPECT_EQ(o.userAgent, view->userAgent());
    EXPECT_EQ(delegate->count("start"), 8);
    EXPECT_EQ(delegate->count("finish"), 8);
}

TEST_F(WebViewTest, ARequestGoesOutAsGivenWithTheCookiesOfEarlierAnswers) {
    server.respond("GET", "/login", html("<title>In</title>").withCookie("session=abc; Path=/"));
    server.respond("POST", "/api", html("<title>Posted</title>"));
    view->loadRequest(get("/login"));
    ASSERT_TRUE(waitForEnds(1));

    // The body is form encoded, but the request is made by the host, so its offer is expected to
    // be Other and not FormSubmitted.
    platform::net::URLRequest post = get("/api");
    post.setHTTPMethod("POST");
    post.setValue("application/x-www-form-urlencoded", "Content-Type");
    post.setHTTPBody(platform::Data::fromString("name=value&x=1"));
    view->loadRequest(post);
    ASSERT_TRUE(waitForEnds(2));

    auto sent = server.requestsTo("/api");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].body, "name=value&x=1");
    // Only the name and value go back to the server; the Path attribute just decides which
    // requests carry the cookie, and "/" covers /api.
    EXPECT_EQ(sent[0].header("Cookie"), "session=abc");
    EXPECT_EQ(view->title(), "Posted");
    EXPECT_EQ(view->request().httpMethod(), "POST");
    EXPECT_EQ(delegate->offers.back().type, WebViewNavigationType::Other);
}

TEST_F(WebViewTest, AFramesLoadAndItsRedirectsAreOfferedAndTheFrameIsFetched) {
    server.respond("GET", "/host", html("<title>Host</title><iframe src='/frame'></iframe>"));
    server.respond("GET", "/frame", sim::Response::redirect("/frame-final"));
    server.respond("GET", "/frame-final", html("<script>never.runs()</script>"));
    view->loadRequest(get("/host"));
    ASSERT_TRUE(waitForEnds(1));
    settle();

    // The frame's address and its redirect target are each offered after the host page, so a
    // delegate can refuse a frame's content too.
    EXPECT_EQ(delegate->offeredURLs(),
              (std::vector<std::string>{server.url("/host"), server.url("/frame"), server.url("/frame-final")}));
    EXPECT_EQ(server.requestsTo("/frame-final").size(), 1u);
    // A frame is part of the page's load, not a load of its own.
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"start", "finish"}));
    EXPECT_EQ(view->request().url().absoluteString(), server.url("/host"));
}

TEST_F(WebViewTest, AScriptNavigationToTheWebReplacesTheLoadingPage) {
    // The first page sends the view on while its image is still loading.
    server.respond("GET", "/first", html("<img src='/slow.gif'><script>location.replace('/second');</script>"));
    // The stalled image keeps the first page from finishing, which guarantees that
    // location.replace acts while that load is still open.
    server.respond("GET", "/slow.gif", sim::Response::text("GIF89a", "image/gif").stalled());
    server.respond("GET", "/second", html("<title>Second</title>"));

    view->loadRequest(get("/first"));
    // Two ends are due: the first page's cancellation, reported as -999, and then the second
    // page's finish.
    ASSERT_TRUE(waitForEnds(2));
    settle();
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"start", "fail NSURLErrorDomain -999", "start", "finish"}));
    EXPECT_EQ(view->title(), "Second");
    // location.replace took the first page's place in the history.
    EXPECT_FALSE(view->canGoBack());
    server.releaseStalls();
}

// The first page's interval timer must die with the page. Its messages are refused, so they never
// replace the page themselves; only the second loadHTMLString does.
TEST_F(WebViewTest, AReplacedPageNavigatesNoMore) {
    // With manual time the timers advance only as the run loop is told to run, which makes an
    // exact tick count possible.
    platform::Clock::useManualTime();
    delegate->decide = [](const platform::net::URLRequest& r, WebViewNavigationType) { return IsWebScheme(r); };
    view->loadHTMLString("<script>setInterval(function () { location = 'mmbridge://tick'; }, 1000);</script>",
                         std::nullopt);
    ASSERT_TRUE(waitForEnds(1));
    // In 2.5 seconds a 1000 ms interval fires twice, at 1 and 2 seconds.
    platform::RunLoop::main().runFor(2.5);
    view->loadHTMLString("<title>Second</title>", std::nullopt);
    ASSERT_TRUE(waitForEnds(2));
    // A timer that outlived its page would fire five more times here, at 3 to 7 seconds, and the
    // count would be 7 instead of 2.
    platform::RunLoop::main().runFor(5);

    int ticks = 0;
    for (const auto& url : delegate->offeredURLs()) ticks += url == "mmbridge://tick" ? 1 : 0;
    EXPECT_EQ(ticks, 2);
    EXPECT_EQ(view->title(), "Second");
}

// Each navigation a script asks for is a question the main loop answers:
// a loop asking thousands in one run is held to the bound, whether the
// delegate keeps them (an ad bridge's commands) or lets them load, and the
// page may navigate again once the window has passed.
TEST_F(WebViewTest, AScriptLoopsNavigationsAreHeldToTheBoundAndThePageNavigatesAgainLater) {
    using platform::web::WebPage;
    struct Case {
        const char* name;
        // A JavaScript expression, not a URL: it is pasted after "location.href = " inside the
        // loop, so i makes each address different.
        const char* target;
        // True where the delegate refuses the target, which leaves the asking page in place; only
        // then can the exact bound and a later navigation be checked.
        bool bridge;
    };
    const Case cases[] = {
        {"an ad bridge's commands", "'bridge://command?' + i", true},
        {"loads of web pages", "'/next.html?' + i", false},
    };
    server.respond("GET", "/next.html", html("<title>Next</title>"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::Clock::useManualTime();
        // Each case gets its own view and delegate, so navigations counted in the first case
        // cannot use up the bound of the second.
        view = std::make_shared<platform::web::WebView>(platform::ui::Rect(0, 0, 320, 50));
        delegate = std::make_shared<RecordingDelegate>();
        // rfind with position 0 matches only at the very start, so URLs beginning with "bridge:"
        // are refused and the page itself and /next.html are allowed.
        delegate->decide = [](const platform::net::URLRequest& r, WebViewNavigationType) {
            return r.url().absoluteString().rfind("bridge:", 0) != 0;
        };
        view->setDelegate(delegate);
        // ask is a global function so that it can be called again from outside later. The 10 ms
        // timer puts the burst of 1000 after the page's own load, and the base URL lets
        // '/next.html?' resolve to the test server.
        view->loadHTMLString(std::string("<script>function ask(n) { for (var i = 0; i < n; i++) location.href = ") +
                                 c.target + "; } setTimeout(function () { ask(1000); }, 10);</script>",
                             url("/ad/"));
        ASSERT_TRUE(waitForEnds(1));
        // Taken after the page has loaded, so the page's own offer is not counted among those the
        // loop asked for.
        const std::size_t before = delegate->offers.size();
        platform::RunLoop::main().runFor(1);
        const std::size_t asked = delegate->offers.size() - before;
        // Only an upper limit holds for both cases, since an allowed load may replace the asking
        // page before the bound is reached. The check for more than zero keeps the test from
        // passing when nothing was offered at all.
        EXPECT_LE(asked, WebPage::kMaximumNavigations) << "offered to the delegate from one run";
        EXPECT_GT(asked, 0u);
        if (c.bridge) {
            EXPECT_EQ(asked, WebPage::kMaximumNavigations);
            // Lets a whole window pass after the burst, so that the navigations already counted no
            // longer stand against the page.
            platform::RunLoop::main().runFor(WebPage::kNavigationWindow);
            const std::size_t later = delegate->offers.size();
            view->stringByEvaluatingJavaScriptFromString("ask(1)");
            // The offer comes on a later turn of the loop, not during the script call, so the loop
            // has to run until the count grows.
            EXPECT_TRUE(runUntil([&] { return delegate->offers.size() > later; }, 5)) << "navigates again";
        }
        // Drops the view and then runs what is still queued, so leftovers of this case do not
        // spill into the next one.
        view.reset();
        platform::RunLoop::main().runPending();
    }
}

}  // namespace
}  // namespace webtest
