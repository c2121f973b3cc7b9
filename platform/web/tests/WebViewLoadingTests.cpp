// Loading: the delegate's start, finish and failure callbacks (once per
// load, never inside the call), stopping, failures, images fetched with the
// page's cookies, HTML strings with a base address, and the placeholder.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "WebTestSupport.h"
#include "platform/testing/Pump.h"
#include "platform/web/WebPage.h"
#include "sim/HeldRoute.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/net/URLConnection.h"
#include "platform/testing/MainThreadViolations.h"
#include "platform/ui/Image.h"

namespace webtest {
namespace {

// Every load a page makes takes its body whole from the connection's worker
// (or drops it, for a frame's document): none is grown piece by piece on
// the main loop, where each growth may copy all that came so far. Each row
// serves a body far past what the main loop may be handed that way, and
// the platform's check of that kind meets none of them.
TEST_F(WebViewTest, EveryLoadOfAPageTakesALargeBodyWholeOffTheMainLoop) {
    // Sixteen times the limit, so a body handed over on the main loop could not slip under it. The
    // size follows the constant if that changes.
    const std::size_t kLarge = 16 * platform::net::URLConnection::kMainLoopBodyBytes;
    // In the script, the stylesheet and the two documents this sits inside a comment, so it adds
    // bytes to take and nothing to run, style or lay out. The picture is the exception: its body
    // is the bare filler.
    const std::string filler(kLarge, 'f');
    server.respond("GET", "/large.js", sim::Response::text("document.title = 'script';//" + filler, "text/javascript"));
    server.respond("GET", "/large.css", sim::Response::text("/*" + filler + "*/ p { color: red; }", "text/css"));
    // No picture: its bytes are still taken whole, and the decoder refuses them.
    server.respond("GET", "/large.png", sim::Response::text(filler, "image/png"));
    server.respond("GET", "/frame.html", html("<p>frame</p><!--" + filler + "-->"));
    struct Row {
        const char* name;
        std::string page;
        const char* title;
    };
    // One way of loading in each row. The title shows how far the page got: only the script row
    // ends with a title its markup does not hold, since /large.js sets "script" over "page".
    const Row rows[] = {
        {"the page itself", "<title>page</title><!--" + filler + "-->", "page"},
        {"a script", "<title>page</title><script src='/large.js'></script>", "script"},
        {"a stylesheet", "<title>styled</title><link rel=stylesheet href='/large.css'><p>x</p>", "styled"},
        {"a picture", "<title>pictured</title><img src='/large.png'>", "pictured"},
        {"a frame's document", "<title>framed</title><iframe src='/frame.html'></iframe>", "framed"},
    };
    // One delegate serves the five rows and its events are not cleared, so the count of ends
    // grows: row one waits for 1, row five for 5.
    std::size_t ends = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The same address is given a new body for each row, so this must come before the load.
        server.respond("GET", "/page.html", html(row.page));
        // Made before the load and fresh for each row, so that what take() returns below belongs
        // to this row's load alone.
        platform::testing::MainThreadViolations violations;
        view->loadRequest(get("/page.html"));
        ASSERT_TRUE(waitForEnds(++ends));
        EXPECT_EQ(delegate->events.back(), "finish");
        EXPECT_EQ(view->title(), row.title);
        EXPECT_EQ(violations.take(), std::vector<std::string>{});
    }
    // Every row's body was asked for.
    for (const char* path : {"/large.js", "/large.css", "/large.png", "/frame.html"}) {
        // Each of these paths is named by one row only, so one request means that row did load its
        // large body and did not pass by skipping it.
        EXPECT_EQ(server.requestsTo(path).size(), 1u) << path;
    }
}

TEST_F(WebViewTest, StoppingALoadFailsItOnceWithCancelled) {
    // The answer is held back, so the page cannot finish before the stop and the only end there
    // can be is the cancelled one.
    server.respond("GET", "/slow", html("<title>Late</title>").stalled());
    // Stops from inside the start callback, the earliest moment a delegate can. RecordingDelegate
    // notes "start" before it calls this, so the order in events still holds.
    delegate->onStart = [](platform::web::WebView& v) { v.stopLoading(); };

    view->loadRequest(get("/slow"));
    EXPECT_FALSE(view->isLoading()) << "nothing starts before the delegate is asked";
    ASSERT_TRUE(waitForEnds(1));
    view->stopLoading();  // nothing is loading any more: no second failure
    // Lets the held answer go after the load has ended. Together with settle() this gives a late
    // "finish" or a second failure the time to show up in events.
    server.releaseStalls();
    settle();

    EXPECT_EQ(delegate->events, (std::vector<std::string>{"start", "fail NSURLErrorDomain -999"}));
    EXPECT_EQ(delegate->errors[0].code, -999);
    EXPECT_FALSE(view->isLoading());
    // No page was ever shown here, so the view has no request to report. Compare the next test,
    // where the page is already in and its address stays after the stop.
    EXPECT_TRUE(view->request().url().isEmpty());
}

TEST_F(WebViewTest, StoppingWhileImagesLoadEndsTheLoadAndKeepsThePage) {
    // The document is answered at once and its picture is held, which keeps the load open with the
    // page already parsed and titled.
    server.respond("GET", "/page", html("<title>Page</title><img src='/stuck.gif'>"));
    server.respond("GET", "/stuck.gif", sim::Response::text("GIF89a", "image/gif").stalled());

    view->loadRequest(get("/page"));
    // The picture's request proves the document was read and the load has moved on to its images.
    // Stopping sooner would cancel the document itself, which is the case of the test above.
    ASSERT_TRUE(runUntil([&] { return !server.requestsTo("/stuck.gif").empty(); }));
    ASSERT_TRUE(runUntil([&] { return view->title() == "Page"; }));
    EXPECT_TRUE(view->isLoading());
    // Stopped twice in a row, before the loop has turned: the events below hold a single failure
    // for both calls.
    view->stopLoading();
    view->stopLoading();
    ASSERT_TRUE(waitForEnds(1));
    settle();

    EXPECT_EQ(delegate->events, (std::vector<std::string>{"start", "fail NSURLErrorDomain -999"}));
    EXPECT_EQ(view->title(), "Page");
    EXPECT_EQ(view->request().url().absoluteString(), server.url("/page"));
    EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("document.title"), "Page");
}

TEST_F(WebViewTest, ANewLoadReplacesOneUnderWay) {
    server.respond("GET", "/slow", html("slow").stalled());
    server.respond("GET", "/fast", html("<title>Fast</title>"));

    view->loadRequest(get("/slow"));
    // Waits until the server has the first request, so the second load truly interrupts one under
    // way and does not merely overtake it in the queue.
    ASSERT_TRUE(runUntil([&] { return !server.requestsTo("/slow").empty(); }));
    view->loadRequest(get("/fast"));
    // Two ends are due: the cancelled first load, then the finished second. The events below also
    // fix their order, the failure being told before the new load's start.
    ASSERT_TRUE(waitForEnds(2));
    // The slow page's answer is let go only now. Were it still taken, the title would change from
    // "Fast" or a further event would follow.
    server.releaseStalls();
    settle();

    EXPECT_EQ(delegate->events, (std::vector<std::string>{"start", "fail NSURLErrorDomain -999", "start", "finish"}));
    EXPECT_EQ(view->title(), "Fast");
}

TEST_F(WebViewTest, TransportFailuresAndErrorPages) {
    // An error page is a page; a host that does not answer is a failure.
    server.respond("GET", "/missing", sim::Response::text("<title>Not here</title>", "text/html", 404));
    view->loadRequest(get("/missing"));
    ASSERT_TRUE(waitForEnds(1));
    EXPECT_EQ(delegate->events.back(), "finish");
    EXPECT_EQ(view->title(), "Not here");

    // The address is taken while the server runs, then the server is stopped, so nothing listens
    // there any more. The load fails with -1004, cannot connect to host, where the 404 above was
    // answered and so finished.
    std::string closed = server.url("/gone");
    server.stop();
    view->loadRequest(platform::net::URLRequest(closed));
    ASSERT_TRUE(waitForEnds(2));
    EXPECT_EQ(delegate->events.back(), "fail NSURLErrorDomain -1004");
    EXPECT_EQ(view->title(), "Not here") << "the shown page stays";

    // A custom scheme the delegate lets through cannot be shown.
    view->loadRequest(platform::net::URLRequest("mmbridge://nothing"));
    // The delegate has no decide function and so accepts the offer. The failure, -1002 for an
    // unsupported URL, therefore comes from the view and not from a refusal.
    ASSERT_TRUE(waitForEnds(3));
    EXPECT_EQ(delegate->events.back(), "fail NSURLErrorDomain -1002");
}

TEST_F(WebViewTest, ThePixelIsFetchedWithTheCookiesOfThePage) {
    // Three cookies from two sources: uid and secret come with the response's headers, seen is set
    // by a script placed before the image tag, so that it exists when the picture is asked for.
    server.respond("GET", "/ad.html",
                   html("<html><body><script>document.cookie = 'seen=yes; path=/';</script>"
                        "<img src=\"/pixel.gif?id=7&amp;n=1\" width=\"1\" height=\"1\" />"
                        "<script>new Image().src = '/pixel.gif?id=8';</script></body></html>")
                       .withCookie("uid=42; Path=/")
                       .withCookie("secret=s; Path=/; HttpOnly"));
    server.respond("GET", "/pixel.gif", sim::Response::text("GIF89a", "image/gif"));

    view->loadRequest(get("/ad.html"));
    ASSERT_TRUE(waitForEnds(1));
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"start", "finish"}));

    // The page finished after its images: both requests are in.
    // Images load side by side: they may arrive in any order.
    auto pixels = server.requestsTo("/pixel.gif");
    ASSERT_EQ(pixels.size(), 2u);
    // Sorted by id, so that index 0 is the picture from the tag (7) and index 1 the one made by
    // the script (8), whichever arrived first.
    std::sort(pixels.begin(), pixels.end(), [](const sim::Request& a, const sim::Request& b) {
        return a.queryValue("id") < b.queryValue("id");
    });
    EXPECT_EQ(pixels[0].queryValue("id"), "7");
    // The tag writes the separator as &amp;. Getting n as a value of its own shows the entity was
    // decoded before the request was made.
    EXPECT_EQ(pixels[0].queryValue("n"), "1");
    EXPECT_EQ(pixels[1].queryValue("id"), "8");
    for (const auto& pixel : pixels) {
        std::string cookie = pixel.header("Cookie");
        EXPECT_NE(cookie.find("uid=42"), std::string::npos) << cookie;
        EXPECT_NE(cookie.find("seen=yes"), std::string::npos) << cookie;
        // HttpOnly hides a cookie from scripts, not from requests: it must still go out with the
        // pictures.
        EXPECT_NE(cookie.find("secret=s"), std::string::npos) << cookie;
        EXPECT_EQ(pixel.header("User-Agent"), view->userAgent());
    }
    // Scripts do not read cookies marked for HTTP only.
    std::string visible = view->stringByEvaluatingJavaScriptFromString("document.cookie");
    EXPECT_NE(visible.find("uid=42"), std::string::npos);
    EXPECT_EQ(visible.find("secret"), std::string::npos);
    // Nor replace or delete them; their own they may.
    view->stringByEvaluatingJavaScriptFromString("document.cookie = 'secret=evil; path=/';"
                                                 "document.cookie = 'secret=; path=/; max-age=0';"
                                                 "document.cookie = 'uid=; path=/; max-age=0';");
    // Read from the shared storage, since document.cookie would not show the secret either way.
    // The script's two attempts left secret at "s", while max-age=0 did remove uid, so of the
    // three cookies two remain.
    EXPECT_EQ(platform::net::HTTPCookieStorage::shared().cookieHeaderForURL(*url("/")), "secret=s; seen=yes");
}

TEST_F(WebViewTest, APixelPageFromAStringFetchesEveryImage) {
    // How a pixel firer uses a web view: image tags in a page without a base.
    server.respond("GET", "/p", sim::Response::text("GIF89a", "image/gif"));
    std::string tags;
    for (const char* id : {"a", "b", "c"}) {
        // The source is written as an attribute needs it, with &amp; between the values. The %22
        // stand for quotes, which would otherwise end the attribute; the server reads x back as
        // "q" with its quotes.
        tags += "<img src=\"" + server.url(std::string("/p?id=") + id) + "&amp;x=%22q%22\" width=\"1\" height=\"1\" />";
    }
    // The same picture named again, by the document or a script, is the
    // one already fetched (ten copies of a large one were ten decodes).
    const std::string again = server.url("/p?id=a&x=%22q%22");
    // Here the separator is a plain ampersand, because entities are not decoded inside a script
    // element. Both spellings name the same address as the tag for id=a, so five mentions come to
    // three requests.
    tags += "<img src=\"" + again + "\"><script>new Image().src = '" + again + "';</script>";
    view->loadHTMLString("<html><body>" + tags + "<img src=\"relative.gif\"></body></html>", std::nullopt);
    ASSERT_TRUE(waitForEnds(1));

    auto pixels = server.requestsTo("/p");
    ASSERT_EQ(pixels.size(), 3u);
    std::set<std::string> ids;
    for (const auto& p : pixels) {
        ids.insert(p.queryValue("id").value_or(""));
        EXPECT_EQ(p.queryValue("x"), "\"q\"");
    }
    EXPECT_EQ(ids, (std::set<std::string>{"a", "b", "c"}));
    // Without a base address a relative source names nothing.
    EXPECT_EQ(server.requestCount(), 3u);
    EXPECT_EQ(view->request().url().absoluteString(), "about:blank");
}

// A page names as many pictures as its document holds (a page of tracking
// pixels, thousands): each load is a connection with a thread of its own, so
// the page runs a few at once and the rest wait in the document's order.
// However the page ends, what waits is dropped: a page let go, a page
// stopped, or one that another load replaces sends no more.
TEST_F(WebViewTest, APageLoadsItsPicturesAFewAtATimeInOrderAndDropsTheRestWhenItEnds) {
    enum class End { Finishes, LetGo, Stopped, Replaced };
    struct Case {
        const char* name;
        End end;
    };
    const Case cases[] = {
        {"the page finishes", End::Finishes},
        {"the view is let go", End::LetGo},
        {"the load is stopped", End::Stopped},
        {"another load replaces it", End::Replaced},
    };
    // Must stay above the page's limit, or no picture would have to wait and the rounds that end
    // early would have nothing to drop.
    constexpr std::size_t kPictures = 40;
    constexpr std::size_t kBound = platform::web::WebPage::kMaximumSubresourceLoads;
    const auto pump = [](const std::function<bool()>& done, double seconds) {
        return platform::testing::PumpUntil(done, seconds);
    };
    server.respond("GET", "/other", html("<html><body>other</body></html>"));
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A path of its own for each round, such as /pictures2?n=0, so a picture fetched in an
        // earlier round is not taken for the same one and left unasked.
        const std::string path = "/pictures" + std::to_string(++round);
        sim::HeldRoute held(server, path, sim::Response::pixel());
        // The round that lets the view go leaves none behind. The next round gets a new one with
        // the same delegate, whose recorder outlives the views.
        if (!view) {
            view = std::make_shared<platform::web::WebView>(platform::ui::Rect(0, 0, 320, 50));
            view->setDelegate(delegate);
        }
        // Cleared so that waitForEnds(1) and the count of finishes in the first round see this
        // round's load only.
        delegate->events.clear();
        std::string tags;
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < kPictures; ++i) {
            expected.push_back(path + "?n=" + std::to_string(i));
            tags += "<img src=\"" + server.url(expected.back()) + "\" width=\"1\" height=\"1\" />";
        }
        view->loadHTMLString("<html><body>" + tags + "</body></html>", std::nullopt);
        if (c.end == End::Finishes) {
            // Lets the pictures through until the 40 have arrived, noting the most held at one
            // time. The order is checked with the bound as well, as requests under way together
            // may reach the server out of turn.
            const auto drained = held.drain(kPictures, kBound, pump);
            EXPECT_TRUE(drained.complete);
            EXPECT_LE(drained.peak, kBound);
            EXPECT_EQ(sim::HeldRoute::checkOrder(drained.arrivals, expected, kBound), "");
            EXPECT_TRUE(waitForEnds(1));
            EXPECT_EQ(delegate->count("finish"), 1);
            continue;
        }
        // With no answer given, the page fills its places and goes no further: exactly the bound
        // is held, and the other pictures are still waiting when the page is ended below.
        ASSERT_TRUE(pump([&] { return held.held() == kBound; }, 30));
        bool turned = false;
        platform::RunLoop::main().post([&] { turned = true; });
        EXPECT_TRUE(pump([&] { return turned; }, 10)) << "the main loop turns meanwhile";
        switch (c.end) {
        case End::LetGo:
            view.reset();
            break;
        case End::Stopped:
            view->stopLoading();
            break;
        case End::Replaced:
            view->loadRequest(get("/other"));
            break;
        case End::Finishes:
            break;
        }
        // Answers the held requests only after the page has ended. Each answer would free a place,
        // which is when a queue that had not been dropped would send its next picture.
        held.release();
        // The condition is never true, so this runs the full half second, giving requests that
        // should not come the time to arrive.
        pump([] { return false; }, 0.5);
        EXPECT_EQ(held.arrivalCount(), kBound) << "what waited was dropped";
        EXPECT_LE(held.peak(), kBound);
    }
}

TEST_F(WebViewTest, AnHTMLStringWithABaseURLResolvesItsScriptsAndImages) {
    server.respond("GET", "/assets/lib.js", sim::Response::text("var libLoaded = 'yes'; document.title = 'From lib';",
                                                               "application/javascript"));
    server.respond("GET", "/assets/img/dot.gif", sim::Response::text("GIF89a", "image/gif"));
    server.respond("GET", "/other.js", sim::Response::text("var other = 1;", "application/javascript"));

    // Against /assets/index.html the three sources become /assets/lib.js, /other.js and
    // /assets/img/dot.gif. The inline script between the two files records whether lib.js had
    // already run: "string" if so, "undefined" if it had been overtaken.
    view->loadHTMLString("<html><head><script src='lib.js'></script>"
                         "<script>var seenLib = typeof libLoaded;</script>"
                         "<script src='../other.js'></script></head>"
                         "<body><img src='img/dot.gif'></body></html>",
                         url("/assets/index.html"));
    ASSERT_TRUE(waitForEnds(1));

    EXPECT_EQ(server.requestsTo("/assets/lib.js").size(), 1u);
    EXPECT_EQ(server.requestsTo("/other.js").size(), 1u);
    EXPECT_EQ(server.requestsTo("/assets/img/dot.gif").size(), 1u);
    EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("seenLib"), "string") << "scripts run in order";
    EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("other"), "1");
    EXPECT_EQ(view->title(), "From lib");
    EXPECT_EQ(view->request().url().absoluteString(), server.url("/assets/index.html"));
    EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("location.pathname"), "/assets/index.html");
    // The base address is offered to the delegate once, as the page's own. The scripts and the
    // picture it loads are not offered.
    EXPECT_EQ(delegate->offeredURLs(), (std::vector<std::string>{server.url("/assets/index.html")}));
}

TEST_F(WebViewTest, LocalFilesAreOnlyForLocalPages) {
    const std::string folder = platform::Paths::join(platform::Paths::documents(), "site");
    auto& files = platform::FileManager::defaultManager();
    ASSERT_TRUE(files.createDirectory(folder, true));
    ASSERT_TRUE(files.writeAtomically(platform::Paths::join(folder, "local.js"),
                                      platform::Data::fromString("var localRan = 'yes'; document.title = 'Local';")));
    const std::string script = platform::net::URL::fileURLWithPath(platform::Paths::join(folder, "local.js")).absoluteString();
    // A second way to the same file: the page asks for a web address, and the answer points to the
    // local one.
    server.respond("GET", "/jump.js", sim::Response::redirect(script));
    // An endless device: a page that read it would never finish.
    const std::string page = "<title>Web</title><script src='" + script + "'></script>"
                             "<script src='" + server.url("/jump.js") + "'></script>"
                             "<img src='file:///dev/zero'>"
                             "<script>var seen = typeof localRan;</script>";
    server.respond("GET", "/page.html", html(page));

    // The same markup under three origins, none of them a local file. The calls are kept as
    // functions so that each load starts inside its own round.
    struct Case {
        const char* name;
        std::function<void()> load;
    } cases[] = {
        {"page from the web", [&] { view->loadRequest(get("/page.html")); }},
        {"string without a base", [&] { view->loadHTMLString(page, std::nullopt); }},
        {"string with a web base", [&] { view->loadHTMLString(page, url("/index.html")); }},
    };
    std::size_t ends = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.load();
        ASSERT_TRUE(waitForEnds(++ends));
        EXPECT_EQ(delegate->events.back(), "finish");
        // local.js would define localRan and change the title to "Local". Neither happening shows
        // that it ran by neither way, directly or through the redirect.
        EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("seen"), "undefined");
        EXPECT_EQ(view->title(), "Web");
    }
    EXPECT_EQ(server.requestsTo("/jump.js").size(), 3u) << "the redirect was asked for, not followed";

    // A page that is itself a local file loads its local scripts.
    ASSERT_TRUE(files.writeAtomically(platform::Paths::join(folder, "index.html"),
                                      platform::Data::fromString("<script src='local.js'></script>"
                                                                 "<script>var seen = typeof localRan;</script>")));
    view->loadRequest(platform::net::URLRequest(
        platform::net::URL::fileURLWithPath(platform::Paths::join(folder, "index.html"))));
    ASSERT_TRUE(waitForEnds(++ends));
    EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("seen"), "string");
    EXPECT_EQ(view->title(), "Local");
}

// A local page gone from its folder ends its load as failed, whichever
// way it is asked for again: the delegate hears an end for every start.
TEST_F(WebViewTest, ALocalPageThatIsGoneFailsToLoadHoweverItIsAskedFor) {
    auto& files = platform::FileManager::defaultManager();
    const std::string folder = platform::Paths::join(platform::Paths::documents(), "gone");
    ASSERT_TRUE(files.createDirectory(folder, true));
    const std::string first = platform::Paths::join(folder, "first.html");
    const std::string second = platform::Paths::join(folder, "second.html");
    const auto fileRequest = [](const std::string& path) {
        return platform::net::URLRequest(platform::net::URL::fileURLWithPath(path));
    };
    struct Case {
        const char* name;
        std::function<void()> ask;
    };
    // Three ways to ask for first.html, which is gone by then: by a new request, as the page now
    // shown, and as the page before in the history.
    const Case cases[] = {
        {"loaded", [&] { view->loadRequest(fileRequest(first)); }},
        {"reloaded", [&] { view->reload(); }},
        {"gone back to", [&] { view->goBack(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new view and recorder for each case, so that the history holds just the two pages
        // below and the ends count from zero.
        view = std::make_shared<platform::web::WebView>(platform::ui::Rect(0, 0, 320, 50));
        delegate = std::make_shared<RecordingDelegate>();
        view->setDelegate(delegate);
        // Written anew in each round, because the round before removed first.html.
        ASSERT_TRUE(files.writeAtomically(first, platform::Data::fromString("<title>First</title>")));
        ASSERT_TRUE(files.writeAtomically(second, platform::Data::fromString("<title>Second</title>")));
        view->loadRequest(fileRequest(first));
        ASSERT_TRUE(waitForEnds(1));
        view->loadRequest(fileRequest(second));
        ASSERT_TRUE(waitForEnds(2));
        // Reloading asks for the page now shown, which is second.html after the two loads. Going
        // back first makes it first.html; that is a load of its own, hence a third end to wait
        // for.
        if (std::string(c.name) == "reloaded") view->goBack();
        if (std::string(c.name) == "reloaded") ASSERT_TRUE(waitForEnds(3));
        // Removed only once the loads that need it have ended, so that the failure comes from the
        // asking below and not from the preparation.
        ASSERT_TRUE(files.removeItem(first));
        const std::size_t before = delegate->ends();
        const int startsBefore = delegate->count("start");
        c.ask();
        EXPECT_TRUE(waitForEnds(before + 1)) << "the load never ended";
        EXPECT_EQ(delegate->count("start") - startsBefore, 1);
        ASSERT_FALSE(delegate->events.empty());
        // Only the start of the text is compared (rfind at position 0), so a failure of whatever
        // domain and code passes.
        EXPECT_EQ(delegate->events.back().rfind("fail", 0), 0u) << delegate->events.back();
    }
}

TEST_F(WebViewTest, DocumentWriteAddsScriptsAndImagesWhereItWrites) {
    server.respond("GET", "/tag.js", sim::Response::text("order.push('tag');", "application/javascript"));
    server.respond("GET", "/w.gif", sim::Response::text("GIF89a", "image/gif"));
    // The written tags are split because the parser would end the inline script at the first
    // closing script tag it meets, even inside a string. The written script is a file to fetch,
    // and still must run before the script that follows: first, tag, last.
    view->loadHTMLString("<script>var order = ['first'];"
                         "document.write('<scr' + 'ipt src=\"/tag.js\"></scr' + 'ipt><img src=\"/w.gif\">');</script>"
                         "<script>order.push('last');</script>",
                         url("/"));
    ASSERT_TRUE(waitForEnds(1));
    EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("order.join()"), "first,tag,last");
    EXPECT_EQ(server.requestsTo("/w.gif").size(), 1u);
}

TEST_F(WebViewTest, TheViewMayBeReleasedInsideItsOwnCallback) {
    // A pixel firer lets its web view go when the page has loaded.
    server.respond("GET", "/p.gif", sim::Response::text("GIF89a", "image/gif"));
    std::weak_ptr<platform::web::WebView> weak = view;
    // The delegate is taken off through v before the reset, as v may no longer be used once the
    // test's own reference is gone. The recorder has noted "finish" before this runs, so
    // waitForEnds below still sees the end.
    delegate->onFinish = [this](platform::web::WebView& v) {
        v.setDelegate({});
        view.reset();
    };
    // The timer is still waiting when the view is let go. settle() runs well past its 10
    // milliseconds, so a timer that kept the view alive or ran without it would show.
    view->loadHTMLString("<img src='" + server.url("/p.gif") + "'><script>setTimeout(function(){}, 10);</script>",
                         std::nullopt);
    ASSERT_TRUE(waitForEnds(1));
    settle();
    EXPECT_TRUE(weak.expired());
}

TEST_F(WebViewTest, LoadEventsRunBeforeTheDelegateHearsOfTheFinish) {
    server.respond("GET", "/i.gif", sim::Response::text("GIF89a", "image/gif"));
    std::string atFinish;
    // Asks the page from inside the callback, so the answer is its state at that very moment and
    // not after the loop has turned again.
    delegate->onFinish = [&](platform::web::WebView& v) {
        atFinish = v.stringByEvaluatingJavaScriptFromString("steps.join() + ' ' + document.readyState");
    };
    view->loadHTMLString("<body onload=\"steps.push('body onload')\"><img src='/i.gif'>"
                         "<script>var steps = ['script:' + document.readyState];"
                         "document.addEventListener('DOMContentLoaded', function () { steps.push('ready'); });"
                         "</script></body>",
                         url("/"));
    ASSERT_TRUE(waitForEnds(1));
    // The script runs while the document is still being read ("loading"), then come
    // DOMContentLoaded and the body's onload. The last word is readyState, already "complete" when
    // the delegate is told.
    EXPECT_EQ(atFinish, "script:loading,ready,body onload complete");
}

}  // namespace
}  // namespace webtest
