/*
 * Loads URLs through URLConnection, asynchronously with a delegate on the main run loop and
 * synchronously from a worker, and compares what the caller is told with what a simulated HTTP
 * server recorded. Asynchronous tests mostly go through load(), which pumps the loop until the
 * Recorder has its finish or its error; the hooks onOffer and onData let a test step in on the
 * way. Synchronous calls run inside OnWorker, off the main thread, and report through a response,
 * an error and the returned data. Several tests make the same request both ways, since both must
 * give the same error code. Routes are registered before the load that needs them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/net/URLConnection.h"
#include "platform/net/URLError.h"
#include "platform/net/tests/NetTestSupport.h"
#include "platform/testing/Pump.h"

using namespace platform;
using namespace platform::net;
using nettest::Recorder;

namespace {

class URLConnectionTest : public nettest::SimTest {
protected:
    // Pumps until the recorder has ended or runUntil gives up. That result is not looked at here,
    // so a caller has to assert `finished` or `error` before it relies on the rest. Hooks must be
    // set on a recorder before it is passed in, as the load starts at once.
    std::shared_ptr<Recorder> load(const URLRequest& request, std::shared_ptr<Recorder> recorder = nullptr) {
        if (!recorder) recorder = std::make_shared<Recorder>();
        URLConnection::connectionWithRequest(request, recorder);  // keeps itself alive
        runUntil([&] { return recorder->ended(); });
        return recorder;
    }
    // The cache policy keeps a stored answer from standing in for the request, which the tests
    // that count requests on the server depend on. The time-out is in seconds and measures
    // silence, not the length of the whole load.
    URLRequest get(std::string_view path, double timeout = 10) {
        return URLRequest(server.url(path), URLCachePolicy::ReloadIgnoringLocalCacheData, timeout);
    }
};

}  // namespace

TEST_F(URLConnectionTest, AsyncLoadDeliversResponseDataAndFinish) {
    server.respond("GET", "/guide.xml",
                   sim::Response::xml("<genres/>").withHeader("X-Extra", "1").withHeader("Cache-Control", "no-cache"));
    // The route was registered without a query: the server answers by path and keeps the query for
    // queryValue().
    auto r = load(get("/guide.xml?dist=5"));
    ASSERT_TRUE(r->finished) << (r->error ? r->error->localizedDescription() : "");
    ASSERT_EQ(r->responses.size(), 1u);
    const URLResponse& response = r->responses[0];
    EXPECT_EQ(response.statusCode(), 200);
    EXPECT_EQ(response.mimeType(), "text/xml");
    EXPECT_EQ(response.textEncodingName(), "utf-8");
    // The nine bytes of "<genres/>".
    EXPECT_EQ(response.expectedContentLength(), 9);
    // The server sent "X-Extra"; header names are looked up without regard to case.
    EXPECT_EQ(response.allHeaderFields().get("x-extra"), "1");
    EXPECT_EQ(r->data, "<genres/>");
    ASSERT_EQ(r->offers.size(), 1u);  // the first request is offered too
    EXPECT_FALSE(r->offers[0].redirectStatus);
    auto recorded = server.requestsTo("/guide.xml");
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].queryValue("dist"), "5");
    EXPECT_EQ(r->callbacksAfterEnd, 0);
}

TEST_F(URLConnectionTest, ErrorStatusesAreAnswersNotFailures) {
    server.respond("GET", "/missing", sim::Response::withStatus(404, "no such page"));
    auto r = load(get("/missing"));
    ASSERT_TRUE(r->finished);
    EXPECT_EQ(r->responses.at(0).statusCode(), 404);
    EXPECT_EQ(r->data, "no such page");

    // The synchronous call also returns data for a 404, so having data does not mean success: a
    // caller has to look at the status code.
    URLResponse response;
    Error error;
    auto data = platform::testing::OnWorker([&] { return URLConnection::sendSynchronousRequest(get("/missing"), &response, &error); });
    ASSERT_TRUE(data);
    EXPECT_EQ(response.statusCode(), 404);
    EXPECT_EQ(data->toString(), "no such page");
}

TEST_F(URLConnectionTest, RedirectsAreOfferedAndFollowed) {
    // A redirect given no status is a 302, as the second offer shows below. Its target is relative
    // and must be resolved against the URL that sent it, while /middle answers with an absolute
    // one.
    server.respond("GET", "/start", sim::Response::redirect("/middle"));
    server.respond("GET", "/middle", sim::Response::redirect(server.url("/end"), 301));
    server.respond("GET", "/end", sim::Response::text("arrived"));
    auto r = load(get("/start"));
    ASSERT_TRUE(r->finished);
    // One offer for the first request and one for each redirect. An offer carries the status of
    // the redirect that led to it, so the 301 sent by /middle comes with the offer of /end.
    ASSERT_EQ(r->offers.size(), 3u);
    EXPECT_EQ(r->offers[0].url, server.url("/start"));
    EXPECT_FALSE(r->offers[0].redirectStatus);
    EXPECT_EQ(r->offers[1].url, server.url("/middle"));
    EXPECT_EQ(r->offers[1].redirectStatus, 302);
    EXPECT_EQ(r->offers[2].url, server.url("/end"));
    EXPECT_EQ(r->offers[2].redirectStatus, 301);
    ASSERT_EQ(r->responses.size(), 1u);  // redirect answers are not delivered as responses
    EXPECT_EQ(r->responses[0].url().absoluteString(), server.url("/end"));
    EXPECT_EQ(r->data, "arrived");
}

TEST_F(URLConnectionTest, RefusedRedirectFinishesWithTheRedirectAnswer) {
    server.respond("GET", "/click", sim::Response::redirect("itms://store/app").withHeader("X-Why", "store"));
    server.respond("GET", "/other", sim::Response::text("must not be fetched"));
    auto recorder = std::make_shared<Recorder>();
    // A null `redirect` marks the first request, which has to be let through or nothing would be
    // sent. Refusing the later offer makes the redirect's own answer the final one: its status,
    // headers and body are delivered and the load finishes without an error.
    recorder->onOffer = [](const URLRequest& request, const URLResponse* redirect) -> std::optional<URLRequest> {
        if (redirect) return std::nullopt;
        return request;
    };
    auto r = load(get("/click"), recorder);
    ASSERT_TRUE(r->finished);
    ASSERT_EQ(r->responses.size(), 1u);
    EXPECT_EQ(r->responses[0].statusCode(), 302);
    EXPECT_EQ(r->responses[0].allHeaderFields().get("Location"), "itms://store/app");
    EXPECT_NE(r->data.find("Moved to"), std::string::npos);
    // Only /click reached the server; the refused target led to no further request.
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(URLConnectionTest, DelegateCanSendAnotherRequestInsteadOfTheRedirect) {
    server.respond("GET", "/a", sim::Response::redirect("/b"));
    server.respond("GET", "/b", sim::Response::text("b"));
    server.respond("GET", "/c", sim::Response::text("c"));
    auto recorder = std::make_shared<Recorder>();
    recorder->onOffer = [&](const URLRequest& request, const URLResponse* redirect) -> std::optional<URLRequest> {
        if (!redirect) return request;
        // A new request rather than a changed copy of the offered one. The server sees it with its
        // own URL and header, and /b is never asked for.
        URLRequest other(server.url("/c"));
        other.setValue("yes", "X-Rewritten");
        return other;
    };
    auto r = load(get("/a"), recorder);
    ASSERT_TRUE(r->finished);
    EXPECT_EQ(r->data, "c");
    EXPECT_TRUE(server.requestsTo("/b").empty());
    auto c = server.requestsTo("/c");
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].header("X-Rewritten"), "yes");
}

TEST_F(URLConnectionTest, RefusingTheFirstRequestFailsAsCancelled) {
    auto recorder = std::make_shared<Recorder>();
    // With the first request refused there is no earlier answer to fall back on, unlike a refused
    // redirect, so the load ends with an error and the server hears nothing.
    recorder->onOffer = [](const URLRequest&, const URLResponse*) -> std::optional<URLRequest> { return std::nullopt; };
    auto r = load(get("/never"), recorder);
    ASSERT_TRUE(r->error);
    EXPECT_EQ(r->error->code, kURLErrorCancelled);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(URLConnectionTest, PostRedirectedBy303BecomesGetWithoutBody) {
    // A 303 tells the client to fetch the target with GET. The body is dropped, and Content-Type
    // has to go with it, since it described that body.
    server.respond("POST", "/submit", sim::Response::redirect("/done", 303));
    server.respond("GET", "/done", sim::Response::text("ok"));
    URLRequest request = get("/submit");
    request.setHTTPMethod("POST");
    request.setHTTPBody(Data::fromString("a=1"));
    request.setValue("application/x-www-form-urlencoded", "Content-Type");
    URLResponse response;
    Error error;
    auto data = platform::testing::OnWorker([&] { return URLConnection::sendSynchronousRequest(request, &response, &error); });
    ASSERT_TRUE(data) << error.localizedDescription();
    EXPECT_EQ(data->toString(), "ok");
    auto done = server.requestsTo("/done");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].method, "GET");
    EXPECT_EQ(done[0].body, "");
    EXPECT_FALSE(done[0].headers.contains("Content-Type"));
}

TEST_F(URLConnectionTest, EndlessRedirectsStopWithAnError) {
    // The route points to itself, so just a limit on the number of redirects can end this load.
    server.respond("GET", "/loop", sim::Response::redirect("/loop"));
    Error error;
    EXPECT_FALSE(platform::testing::OnWorker([&] { return URLConnection::sendSynchronousRequest(get("/loop"), nullptr, &error); }));
    EXPECT_EQ(error.code, kURLErrorHTTPTooManyRedirects);
    auto r = load(get("/loop"));
    ASSERT_TRUE(r->error);
    EXPECT_EQ(r->error->code, kURLErrorHTTPTooManyRedirects);
}

TEST_F(URLConnectionTest, IdleTimeOutFails) {
    server.respond("GET", "/stall", sim::Response::text("late").stalled());
    // Half a second in place of the default ten, so that the silence ends the load quickly.
    auto r = load(get("/stall", 0.5));
    ASSERT_TRUE(r->error);
    EXPECT_EQ(r->error->domain, kURLErrorDomain);
    EXPECT_EQ(r->error->code, kURLErrorTimedOut);
    // The time-out struck before a head had arrived, so the delegate got an error and no response.
    EXPECT_TRUE(r->responses.empty());

    Error error;
    EXPECT_FALSE(platform::testing::OnWorker([&] { return URLConnection::sendSynchronousRequest(get("/stall", 0.5), nullptr, &error); }));
    EXPECT_EQ(error.code, kURLErrorTimedOut);
}

TEST_F(URLConnectionTest, StreamingBodyOutlivesTheTimeOutWhileBytesKeepComing) {
    // The time-out is for silence, not for the whole transfer: an endless
    // stream (a request that says it streams, so no deadline nor body limit)
    // with a short time-out keeps going while pieces keep arriving.
    server.respond("GET", "/stream", sim::Response::endless([] { return std::string(100, 'x'); },
                                                            "audio/mpeg", 0.05));
    auto recorder = std::make_shared<Recorder>();
    // Pieces every 0.05 s against a 1 s time-out: a wide margin, so that a
    // loaded machine's pauses are not taken for silence.
    URLRequest request = get("/stream", 1.0);
    // Without this the request would get a deadline and a body limit, and the test could not tell
    // those from the time-out.
    request.setBodyPolicy(URLBodyPolicy::Streaming);
    // Started by hand and not through load(), which waits for an end that this stream does not
    // have.
    auto connection = URLConnection::connectionWithRequest(request, recorder);
    // Two and a half times the time-out. At a piece of 100 bytes every 0.05 s about 5000 bytes can
    // arrive, so the 1000 asked for below leaves room for a slow machine.
    RunLoop::main().runFor(2.5);
    EXPECT_FALSE(recorder->error) << recorder->error->localizedDescription();
    EXPECT_GT(recorder->data.size(), 1000u);
    // The stream has no end of its own, so the test has to stop it before it leaves.
    connection->cancel();
}

TEST_F(URLConnectionTest, DroppedConnectionMidBodyIsConnectionLost) {
    // The head declares 5000 bytes and the connection goes after 1000. That gap is what tells a
    // lost connection from a complete body.
    server.respond("GET", "/song.mp3", sim::Response::text(std::string(5000, 'm'), "audio/mpeg").droppedAfter(1000));
    auto r = load(get("/song.mp3"));
    ASSERT_TRUE(r->error);
    EXPECT_EQ(r->error->code, kURLErrorNetworkConnectionLost);
    EXPECT_EQ(r->error->userInfo[kURLErrorFailingURLStringKey].asString(), server.url("/song.mp3"));
    ASSERT_EQ(r->responses.size(), 1u);
    EXPECT_EQ(r->responses[0].expectedContentLength(), 5000);
    // Bytes that came before the loss have already been handed to the delegate, so a failed
    // asynchronous load can leave partial data. The synchronous call below returns none.
    EXPECT_EQ(r->data.size(), 1000u);

    Error error;
    EXPECT_FALSE(platform::testing::OnWorker([&] { return URLConnection::sendSynchronousRequest(get("/song.mp3"), nullptr, &error); }));
    EXPECT_EQ(error.code, kURLErrorNetworkConnectionLost);
}

TEST_F(URLConnectionTest, RefusedConnectionCannotConnect) {
    sim::Server closed;
    ASSERT_TRUE(closed.start());
    const std::string url = closed.url("/x");
    // Stopping the server frees the port its URL names, so the connect is refused at once instead
    // of timing out.
    closed.stop();
    auto r = load(URLRequest(url));
    ASSERT_TRUE(r->error);
    EXPECT_EQ(r->error->code, kURLErrorCannotConnectToHost);
}

TEST_F(URLConnectionTest, BadAndUnsupportedURLs) {
    struct Case {
        URLRequest request;
        int code;
    } cases[] = {
        {URLRequest("not a url"), kURLErrorBadURL},
        {URLRequest("/relative/only"), kURLErrorBadURL},
        {URLRequest("ftp://127.0.0.1/file"), kURLErrorUnsupportedURL},
    };
    // The first two have no scheme to load by and count as bad URLs. The ftp one is well formed,
    // but its scheme is not one that can be loaded, hence the other code.
    for (auto& c : cases) {
        SCOPED_TRACE(c.request.url().absoluteString());
        Error error;
        EXPECT_FALSE(platform::testing::OnWorker([&] { return URLConnection::sendSynchronousRequest(c.request, nullptr, &error); }));
        EXPECT_EQ(error.code, c.code);
        // The delegate is told of such a failure too, although nothing was ever sent, so an
        // asynchronous caller needs no separate check of the URL.
        auto r = load(c.request);
        ASSERT_TRUE(r->error);
        EXPECT_EQ(r->error->code, c.code);
    }
}

TEST_F(URLConnectionTest, CancelledEndlessStreamStopsCallbacksAndClosesTheConnection) {
    std::atomic<int> produced{0};
    server.respond("GET", "/live", sim::Response::endless([&] {
        ++produced;
        return std::string(16 * 1024, 's');
    }, "audio/mpeg"));
    auto recorder = std::make_shared<Recorder>();
    recorder->keepsData = false;  // a stream is counted as it passes, not grown
    // Outlives the block below without owning the connection, so expired() can tell whether the
    // connection went away after the cancel.
    std::weak_ptr<URLConnection> weak;
    {
        auto connection = URLConnection::connectionWithRequest(get("/live"), recorder);
        weak = connection;
        // The stream outruns the main loop, so deliveries are queued when we cancel.
        ASSERT_TRUE(runUntil([&] { return recorder->bytes > 256 * 1024; }));
        connection->cancel();
    }
    // Read before the loop turns again: a delivery that was queued at the cancel and still let
    // through would raise the count.
    const int callsAtCancel = recorder->dataCalls;
    RunLoop::main().runFor(0.3);
    EXPECT_EQ(recorder->dataCalls, callsAtCancel);
    // Cancelling is silent. The delegate gets neither a finish nor an error, so code that cancels
    // must do its own tidying up.
    EXPECT_FALSE(recorder->finished);
    EXPECT_FALSE(recorder->error);
    EXPECT_TRUE(server.waitForOpenConnections(0, 5)) << "the server still streams";
    EXPECT_TRUE(weak.expired()) << "a cancelled connection lets itself go";
    // Just the test's own pointer is left.
    EXPECT_EQ(recorder.use_count(), 1) << "a cancelled connection lets its delegate go";
}

TEST_F(URLConnectionTest, CancelFromInsideACallback) {
    server.respond("GET", "/live", sim::Response::endless([] { return std::string(1000, 'z'); }, "audio/mpeg"));
    auto recorder = std::make_shared<Recorder>();
    // The connection is cancelled while it is in the middle of calling its delegate, and the test
    // holds no pointer to it, so it must stay alive until that call returns.
    recorder->onData = [](URLConnection& connection) { connection.cancel(); };
    URLConnection::connectionWithRequest(get("/live"), recorder);
    ASSERT_TRUE(runUntil([&] { return recorder->dataCalls > 0; }));
    RunLoop::main().runFor(0.2);
    // Exactly one: no second piece may follow the one during which the cancel came.
    EXPECT_EQ(recorder->dataCalls, 1);
    EXPECT_EQ(recorder->callbacksAfterEnd, 0);
    EXPECT_TRUE(server.waitForOpenConnections(0, 5));
}

TEST_F(URLConnectionTest, ConnectionKeepsItsDelegateUntilItEnds) {
    server.respond("GET", "/slow", sim::Response::text("done").withDelay(0.1));
    std::weak_ptr<Recorder> weak;
    bool finished = false;
    {
        auto recorder = std::make_shared<Recorder>();
        weak = recorder;
        URLConnection::connectionWithRequest(get("/slow"), recorder);
    }
    // The block has ended and taken the test's pointer with it, so what keeps the recorder alive
    // now is the connection.
    ASSERT_FALSE(weak.expired());
    runUntil([&] {
        // Locked for the length of one check. A strong pointer kept between checks would itself
        // hold the recorder and spoil the wait for expired() below. A recorder already gone counts
        // as ended, as there is nothing left to ask.
        auto r = weak.lock();
        finished = !r || r->ended();
        return finished;
    });
    // The transfer's thread lets go of the connection's state just after the
    // last callback, so the delegate goes shortly after the end, not in it.
    EXPECT_TRUE(runUntil([&] { return weak.expired(); }));
}

TEST_F(URLConnectionTest, SynchronousGetFromAWorkerThread) {
    server.respond("GET", "/GuideWebServices/x.asmx/GetStationInfoByID",
                   sim::Response::xml("<station id=\"7\"/>"));
    std::optional<Data> data;
    URLResponse response;
    Error error;
    // Starts as true, so the check below fails unless the worker really ran and set it.
    bool onMain = true;
    std::thread worker([&] {
        onMain = RunLoop::isMainThread();
        data = platform::testing::OnWorker([&] { return URLConnection::sendSynchronousRequest(
            get("/GuideWebServices/x.asmx/GetStationInfoByID?id=7"), &response, &error); });
    });
    // Joined before the results are read: the worker writes `data`, `response` and `error` without
    // a lock.
    worker.join();
    EXPECT_FALSE(onMain);
    ASSERT_TRUE(data) << error.localizedDescription();
    EXPECT_EQ(data->toString(), "<station id=\"7\"/>");
    EXPECT_EQ(response.statusCode(), 200);
    EXPECT_EQ(response.mimeType(), "text/xml");
    EXPECT_EQ(server.requestsTo("/GuideWebServices/x.asmx/GetStationInfoByID").at(0).queryValue("id"), "7");
}

TEST_F(URLConnectionTest, PostBodyAndHeadersReachTheServer) {
    server.respond("POST", "/fam/iPhoneGetAd.php", sim::Response::xml("<ad/>"));
    const std::string big(200 * 1024, 'b');  // large enough that a client would wait for "100 Continue"
    for (const std::string& body : {std::string("siteid=12&partner=x%20y"), big}) {
        // Both rounds post to the same path, and the count of one below must cover this round
        // alone.
        server.clearRequests();
        URLRequest request = get("/fam/iPhoneGetAd.php");
        request.setHTTPMethod("POST");
        request.setHTTPBody(Data::fromString(body));
        request.setValue("application/x-www-form-urlencoded", "Content-Type");
        request.setValue("PlazaConnect", "User-Agent");
        // Adding a second value joins it to the first, so the server sees one X-List of "a, b";
        // setValue() is for a header with a single value.
        request.addValue("a", "X-List");
        request.addValue("b", "X-List");
        auto r = load(request);
        ASSERT_TRUE(r->finished);
        auto recorded = server.requestsTo("/fam/iPhoneGetAd.php");
        ASSERT_EQ(recorded.size(), 1u);
        EXPECT_EQ(recorded[0].method, "POST");
        EXPECT_EQ(recorded[0].body.size(), body.size());
        // Compared inside EXPECT_TRUE, so that a mismatch does not print 200 KiB of body.
        EXPECT_TRUE(recorded[0].body == body);
        EXPECT_EQ(recorded[0].header("Content-Type"), "application/x-www-form-urlencoded");
        EXPECT_EQ(recorded[0].header("User-Agent"), "PlazaConnect");
        EXPECT_EQ(recorded[0].header("X-List"), "a, b");
        if (body != big) {
            // The short body alone has form fields; "x%20y" comes back decoded.
            EXPECT_EQ(recorded[0].formValue("partner"), "x y");
        }
    }
}

TEST_F(URLConnectionTest, LoadsFileURLs) {
    const std::string path = Paths::join(Paths::documents(), "answer.xml");
    ASSERT_TRUE(FileManager::defaultManager().writeAtomically(path, Data::fromString("<a>1</a>")));
    URLResponse response;
    Error error;
    auto data = platform::testing::OnWorker([&] { return URLConnection::sendSynchronousRequest(URLRequest(URL::fileURLWithPath(path)), &response, &error); });
    ASSERT_TRUE(data) << error.localizedDescription();
    EXPECT_EQ(data->toString(), "<a>1</a>");
    // A file has no status or headers, so a caller must ask isHTTP() before it reads a meaning
    // into the status code. Type and length are still filled in: "<a>1</a>" is eight bytes.
    EXPECT_FALSE(response.isHTTP());
    EXPECT_EQ(response.mimeType(), "text/xml");
    EXPECT_EQ(response.expectedContentLength(), 8);

    EXPECT_FALSE(platform::testing::OnWorker([&] { return URLConnection::sendSynchronousRequest(
        URLRequest(URL::fileURLWithPath(Paths::join(Paths::documents(), "none.xml"))), nullptr, &error); }));
    // A missing file is a failure with its own code, unlike a missing page, which is an answer
    // with status 404.
    EXPECT_EQ(error.code, kURLErrorFileDoesNotExist);
}

TEST_F(URLConnectionTest, ASlowMainLoopPausesTheTransferInsteadOfQueueingWithoutBound) {
    // While the main loop is busy the endless stream must not pile up in
    // memory: the transfer pauses and the server's socket fills up.
    std::atomic<std::size_t> sent{0};
    // `sent` counts what the server has produced, not what the client received, so it shows how
    // far the client let the server run ahead. It is atomic because the producer does not run on
    // the test's thread.
    server.respond("GET", "/fast", sim::Response::endless([&] {
        sent += 64 * 1024;
        return std::string(64 * 1024, 'f');
    }, "audio/mpeg"));
    auto recorder = std::make_shared<Recorder>();
    recorder->keepsData = false;  // a stream is counted as it passes, not grown
    auto connection = URLConnection::connectionWithRequest(get("/fast"), recorder);
    ASSERT_TRUE(runUntil([&] { return recorder->dataCalls > 0; }));
    // Sleeping does not turn the loop, so nothing is delivered meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the main loop is "busy"
    const std::size_t sentWhileBusy = sent.load();
    // A loose bound of 1024 pieces of 64 KiB. It leaves room for the client's own queue and the
    // socket buffers, which fill before the server is held back.
    EXPECT_LT(sentWhileBusy, 64u * 1024 * 1024) << "the client kept reading while nobody consumed";
    // And the stream resumes once the loop runs again.
    const std::size_t before = recorder->bytes;
    // More than the few MiB the connection may hold undelivered, so reaching it takes bytes read
    // after the pause and not just the emptying of the queue.
    ASSERT_TRUE(runUntil([&] { return recorder->bytes > before + 8 * 1024 * 1024; }));
    connection->cancel();
    EXPECT_FALSE(recorder->error);
}

TEST_F(URLConnectionTest, CredentialsFollowARedirectOnlyToTheSameSchemeHostAndPort) {
    sim::Server other;
    ASSERT_TRUE(other.start());
    other.respond("GET", "/there", sim::Response::text("there"));
    server.respond("GET", "/there", sim::Response::text("there"));
    struct Case {
        const char* name;
        std::string location;
        sim::Server* target;
        bool credentialsKept;
    } cases[] = {
        {"same server", "/there", &server, true},
        // 127.0.0.1 and localhost are the same server but different hosts.
        {"another host", "http://localhost:" + std::to_string(server.port()) + "/there", &server, false},
        {"another port", other.url("/there"), &other, false},
    };
    // The rows change one part of the target at a time. Authorization and Cookie must vanish as
    // soon as the host or the port differs, while X-Other has to arrive in each case, which shows
    // that ordinary headers are not dropped along with them.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both servers are cleared, since at(0) below must find this round's request and not an
        // earlier one.
        server.clearRequests();
        other.clearRequests();
        server.respond("GET", "/here", sim::Response::redirect(c.location));
        URLRequest request = get("/here");
        request.setValue("Bearer secret", "Authorization");
        request.setValue("token=secret", "Cookie");
        request.setValue("kept", "X-Other");
        Error error;
        ASSERT_TRUE(platform::testing::OnWorker([&] { return URLConnection::sendSynchronousRequest(request, nullptr, &error); })) << error.localizedDescription();
        // The first request did carry the credentials, so their absence at the target comes from
        // the redirect.
        EXPECT_EQ(server.requestsTo("/here").at(0).header("Authorization"), "Bearer secret");
        auto there = c.target->requestsTo("/there").at(0);
        EXPECT_EQ(there.headers.contains("Authorization"), c.credentialsKept);
        EXPECT_EQ(there.headers.contains("Cookie"), c.credentialsKept);
        EXPECT_EQ(there.header("X-Other"), "kept");
    }
}

TEST_F(URLConnectionTest, RedirectsLeadOnlyToTheWeb) {
    const std::string secret = Paths::join(Paths::documents(), "secret.txt");
    ASSERT_TRUE(FileManager::defaultManager().writeAtomically(secret, Data::fromString("TOP-SECRET")));
    const std::string targets[] = {
        URL::fileURLWithPath(secret).absoluteString(),
        "FILE://" + URL::fileURLWithPath(secret).encodedPath(),
        "file:///dev/zero",
        "ftp://127.0.0.1/secret.txt",
    };
    for (const auto& target : targets) {
        SCOPED_TRACE(target);
        server.respond("GET", "/jump", sim::Response::redirect(target));

        Error error;
        URLResponse response;
        EXPECT_FALSE(platform::testing::OnWorker([&] { return URLConnection::sendSynchronousRequest(get("/jump"), &response, &error); }));
        EXPECT_EQ(error.domain, kURLErrorDomain);
        EXPECT_EQ(error.code, kURLErrorUnsupportedURL);

        // The delegate still hears of the redirect (a store link is one), but
        // accepting it does not load it.
        auto r = load(get("/jump"));
        ASSERT_TRUE(r->error);
        EXPECT_EQ(r->error->code, kURLErrorUnsupportedURL);
        // The error names the target that was refused, not /jump, where the load began.
        EXPECT_EQ(r->error->userInfo[kURLErrorFailingURLStringKey].asString(), target);
        ASSERT_EQ(r->offers.size(), 2u);
        EXPECT_EQ(r->offers[1].url, target);
        // The redirect's own answer is not delivered here. That happens when the delegate refuses
        // the redirect; this one was accepted and then failed.
        EXPECT_TRUE(r->responses.empty());
        EXPECT_EQ(r->data, "");
    }
}

TEST_F(URLConnectionTest, SynchronousBodiesHaveALimit) {
    server.respond("GET", "/endless", sim::Response::endless([] { return std::string(64 * 1024, 'z'); },
                                                             "application/octet-stream"));
    // The header declares one byte over the limit while the body is just "short", so this load can
    // be refused by the declared length alone. The endless one declares none that would help and
    // has to be stopped by counting.
    server.respond("GET", "/announced", sim::Response::text("short").withHeader(
        "Content-Length", std::to_string(URLConnection::kMaximumSynchronousBodyLength + 1)));
    for (const char* path : {"/endless", "/announced"}) {
        SCOPED_TRACE(path);
        Error error;
        EXPECT_FALSE(platform::testing::OnWorker([&] { return URLConnection::sendSynchronousRequest(get(path), nullptr, &error); }));
        EXPECT_EQ(error.domain, kURLErrorDomain);
        EXPECT_EQ(error.code, kURLErrorDataLengthExceedsMaximum);
        EXPECT_EQ(error.localizedDescription(), "resource exceeds maximum size");
    }
    // Up to the limit a body comes whole.
    const std::string large(URLConnection::kMaximumSynchronousBodyLength, 'L');
    server.respond("GET", "/large", sim::Response::text(large, "application/octet-stream"));
    Error error;
    auto data = platform::testing::OnWorker([&] { return URLConnection::sendSynchronousRequest(get("/large"), nullptr, &error); });
    ASSERT_TRUE(data) << error.localizedDescription();
    // The limit is inclusive: a body of exactly that length passes, and one declared a single byte
    // longer was refused above.
    EXPECT_EQ(data->length(), large.size());
}

TEST_F(URLConnectionTest, ASynchronousLoadEndsWhenAnotherThreadCancelsIt) {
    server.respond("GET", "/stall", sim::Response::text("late").stalled());
    SynchronousCancel cancel;
    std::optional<Data> answer;
    Error error;
    std::thread loader([&] { answer = platform::testing::OnWorker([&] { return URLConnection::sendSynchronousRequest(get("/stall", 60), nullptr, &error, &cancel); }); });
    // Waits until the request is on the server, so that the cancel strikes a load in progress and
    // not one yet to start, which is the second case below.
    ASSERT_TRUE(server.waitForRequest("/stall", 10));
    cancel.cancel();
    // Also what makes `answer` and `error` ready to read, as the loader thread writes them.
    loader.join();  // well before the 60-second time-out
    EXPECT_FALSE(answer);
    EXPECT_EQ(error.domain, kURLErrorDomain);
    EXPECT_EQ(error.code, kURLErrorCancelled);

    // A cancelled token ends any later load at once, without a request.
    const auto before = server.requestCount();
    Error again;
    EXPECT_FALSE(platform::testing::OnWorker([&] { return URLConnection::sendSynchronousRequest(get("/stall", 60), nullptr, &again, &cancel); }));
    EXPECT_EQ(again.code, kURLErrorCancelled);
    EXPECT_EQ(server.requestCount(), before);
    // Ending a load does not reset the token, so a load that is meant to run needs a new one.
    EXPECT_TRUE(cancel.isCancelled());
}
