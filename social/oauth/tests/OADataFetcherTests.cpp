// The synchronous signed fetch against the simulator: what the service
// receives, and which callback hears of each kind of outcome.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/RunLoop.h"
#include "platform/net/URLConnection.h"
#include "platform/net/URLError.h"
#include "platform/testing/Pump.h"
#include "sim/Server.h"
#include "social/oauth/OADataFetcher.h"
#include "social/oauth/OAHMAC_SHA1SignatureProvider.h"

using social::OAConsumer;
using social::OADataFetcher;
using social::OAMutableURLRequest;
using social::OAServiceTicket;

namespace {

const OAConsumer kFetcherConsumer("ckey", "csecret");

// Gives each test its own simulated server, plus helpers that build the exchange request and
// record which callback ran.
class OADataFetcherTest : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // A fatal failure here makes googletest skip the test body, so no test goes on against a
        // server that is not up.
        ASSERT_TRUE(server.start(&error)) << error;
    }

    // The access-token exchange: a POST with no token.
    std::shared_ptr<OAMutableURLRequest> exchangeRequest() {
        auto request = std::make_shared<OAMutableURLRequest>(server.url("/oauth/access_token"), kFetcherConsumer,
                                                             std::nullopt, std::nullopt, nullptr, "NONCE", "1");
        // The method has to be set before the parameters: a request starts as a GET, and
        // setParameters() looks at the method to choose between the query and a form body.
        request->setHTTPMethod("POST");
        request->setParameters({{"x_auth_mode", "client_auth"}, {"x_auth_username", "ann"}});
        return request;
    }

    // What the two callbacks left behind. Both flags start false, so a callback that never ran can
    // be told from one that did; a failed fetch leaves status 0 and an empty body.
    struct Outcome {
        bool finished = false;
        bool failed = false;
        bool didSucceed = false;
        int status = 0;
        std::string body;
        platform::Error error;
        std::shared_ptr<OAMutableURLRequest> ticketRequest;
    };

    // Runs one fetch and copies out what its callback was given, because the ticket and data are
    // only lent to the callback by reference. The lambdas write to locals of this method, so it
    // counts on OnWorker returning after the fetch has ended.
    Outcome fetch(const std::shared_ptr<OAMutableURLRequest>& request) {
        Outcome outcome;
        OADataFetcher fetcher;
        // The fetcher loads synchronously: it runs on a worker, as the
        // credentials exchange runs it, never on the main thread.
        platform::testing::OnWorker([&] { fetcher.fetchDataWithRequest(
            request,
            [&](const OAServiceTicket& ticket, const platform::Data& data) {
                outcome.finished = true;
                outcome.didSucceed = ticket.didSucceed();
                outcome.status = ticket.response().statusCode();
                outcome.body = data.toString();
                outcome.ticketRequest = ticket.request();
            },
            [&](const OAServiceTicket& ticket, const platform::Error& error) {
                outcome.failed = true;
                outcome.didSucceed = ticket.didSucceed();
                outcome.error = error;
                outcome.ticketRequest = ticket.request();
            }); });
        return outcome;
    }

    sim::Server server;
};

TEST_F(OADataFetcherTest, SendsTheSignedRequestAsPrepared) {
    server.respond("POST", "/oauth/access_token", sim::Response::text("oauth_token=tk&oauth_token_secret=ts"));
    auto request = exchangeRequest();
    const Outcome outcome = fetch(request);
    ASSERT_TRUE(outcome.finished);
    EXPECT_TRUE(outcome.didSucceed);
    EXPECT_EQ(outcome.body, "oauth_token=tk&oauth_token_secret=ts");
    // This compares pointers: the ticket must hand back the caller's own request, not an equal
    // copy.
    EXPECT_EQ(outcome.ticketRequest, request);

    // The fetcher prepared the request, and the service got exactly that.
    ASSERT_FALSE(request->signature().empty());
    std::optional<sim::Request> received = server.waitForRequest("/oauth/access_token");
    ASSERT_TRUE(received);
    EXPECT_EQ(received->method, "POST");
    EXPECT_EQ(received->body, "x_auth_mode=client_auth&x_auth_username=ann");
    EXPECT_EQ(received->header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(received->header("Authorization"), request->valueForHTTPHeaderField("Authorization"));
    // The key is the consumer secret and the joining "&" with nothing after it, as there is no
    // token secret. The base string can be built again after the fetch because the request keeps
    // its nonce and timestamp.
    const std::string expectedSignature =
        social::OAHMAC_SHA1SignatureProvider().signClearText(request->signatureBaseString(), "csecret&");
    EXPECT_EQ(request->signature(), expectedSignature);
    // The header holds the signature percent-encoded. URLEncodedString() decodes first, which
    // changes nothing here, since Base64 text contains no "%".
    EXPECT_NE(received->header("Authorization").find("oauth_signature=\"" +
                                                     OAMutableURLRequest::URLEncodedString(expectedSignature) + "\""),
              std::string::npos);
}

TEST_F(OADataFetcherTest, EachOutcomeReachesItsCallback) {
    struct Case {
        const char* name;
        sim::Response response;
        bool finished;
        bool didSucceed;
        int status;
        const char* body;
    };
    // Rows 399 and 400 stand on the two sides of the limit for didSucceed: both finish with their
    // body, but only the first counts as accepted. The Dropped row breaks off an answer that has
    // already begun, so its error is a lost connection and not a failure to connect.
    const Case cases[] = {
        {"Ok", sim::Response::text("fine"), true, true, 200, "fine"},
        {"EmptyBody", sim::Response::withStatus(200), true, true, 200, ""},
        {"Redirected", sim::Response::redirect("/oauth/elsewhere"), true, true, 200, "moved here"},
        // An HTTP error is an answer: it arrives with its body, not as a failure.
        {"Unauthorized", sim::Response::withStatus(401, "Invalid xAuth credentials"), true, false, 401,
         "Invalid xAuth credentials"},
        {"Status400", sim::Response::withStatus(400, "bad"), true, false, 400, "bad"},
        {"Status399", sim::Response::withStatus(399, "odd"), true, true, 399, "odd"},
        // A transport failure is not.
        {"Dropped", sim::Response::text(std::string(4000, 'x')).droppedAfter(10), false, false, 0, ""},
    };
    // The redirect's target answers both POST and GET, so the Redirected row holds whichever
    // method the connection uses to follow it.
    server.respond("POST", "/oauth/elsewhere", sim::Response::text("moved here"));
    server.respond("GET", "/oauth/elsewhere", sim::Response::text("moved here"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The route is the same in each pass, so the rows rely on this answer taking the place of
        // the one before.
        server.respond("POST", "/oauth/access_token", c.response);
        auto request = exchangeRequest();
        const Outcome outcome = fetch(request);
        EXPECT_EQ(outcome.finished, c.finished);
        // Exactly one of the two callbacks may run for a fetch, so failed has to be the opposite
        // of finished.
        EXPECT_EQ(outcome.failed, !c.finished);
        EXPECT_EQ(outcome.didSucceed, c.didSucceed);
        EXPECT_EQ(outcome.ticketRequest, request);
        if (c.finished) {
            EXPECT_EQ(outcome.status, c.status);
            EXPECT_EQ(outcome.body, c.body);
        } else {
            EXPECT_EQ(outcome.error.domain, platform::kURLErrorDomain);
            EXPECT_EQ(outcome.error.code, platform::net::kURLErrorNetworkConnectionLost);
        }
    }
}

TEST_F(OADataFetcherTest, NoServiceFailsWithThePlatformError) {
    // The address is taken while the server is still up; after stop() it names a port where
    // nothing should be listening.
    const std::string url = server.url("/oauth/access_token");
    server.stop();
    // The method, parameters and nonce are left at their defaults, because the connection fails
    // before the service could look at them.
    auto request = std::make_shared<OAMutableURLRequest>(url, kFetcherConsumer);
    const Outcome outcome = fetch(request);
    EXPECT_FALSE(outcome.finished);
    ASSERT_TRUE(outcome.failed);
    EXPECT_FALSE(outcome.didSucceed);
    EXPECT_EQ(outcome.error.domain, platform::kURLErrorDomain);
    EXPECT_EQ(outcome.error.code, platform::net::kURLErrorCannotConnectToHost);
}

// The signing engine of the Warbler client hands its signed requests to an
// ordinary asynchronous connection: the request is a URL request.
TEST_F(OADataFetcherTest, SignedRequestGoesThroughAnAsynchronousConnection) {
    // Sets done on success and on failure alike, so that the wait below ends at once in both
    // cases; the check of the body then tells them apart.
    struct Recorder : platform::net::URLConnectionDelegate {
        // The data may come in several pieces, so each is appended.
        void didReceiveData(platform::net::URLConnection&, const platform::Data& data) override {
            body += data.toString();
        }
        void didFinishLoading(platform::net::URLConnection&) override { done = true; }
        void didFailWithError(platform::net::URLConnection&, const platform::Error&) override { done = true; }
        std::string body;
        bool done = false;
    };
    server.respond("GET", "/1/statuses/home_timeline.xml", sim::Response::xml("<statuses/>"));

    OAMutableURLRequest request(server.url("/1/statuses/home_timeline.xml"), kFetcherConsumer,
                                social::OAToken("tk", "ts"));
    // The request is still a GET, so the pairs become the query of the address, which prepare()
    // then signs.
    request.setParameters({{"count", "20"}, {"since_id", "7"}});
    request.setHTTPShouldHandleCookies(false);
    // No fetcher prepares the request on this path, so the test has to do it, after the last
    // change to anything that is signed.
    request.prepare();
    EXPECT_EQ(request.timeoutInterval(), 10.0);

    auto recorder = std::make_shared<Recorder>();
    auto connection = platform::net::URLConnection::connectionWithRequest(request, recorder);
    // The delegate is called while the main run loop runs, so the test runs that loop until done
    // is set and fails if the limit passes first.
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return recorder->done; }, 10));
    EXPECT_EQ(recorder->body, "<statuses/>");

    std::optional<sim::Request> received = server.waitForRequest("/1/statuses/home_timeline.xml");
    ASSERT_TRUE(received);
    EXPECT_EQ(received->query, "count=20&since_id=7");
    EXPECT_EQ(received->header("Authorization"), request.valueForHTTPHeaderField("Authorization"));
    EXPECT_NE(received->header("Authorization").find("oauth_token=\"tk\""), std::string::npos);
}

}  // namespace
