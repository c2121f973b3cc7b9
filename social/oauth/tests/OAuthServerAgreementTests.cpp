// Signed requests sent over the wire to a route that checks signatures the
// way a conforming server does: every kind of request the old base string
// got wrong is accepted.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/net/URLConnection.h"
#include "platform/net/URLResponse.h"
#include "sim/OAuthVerifier.h"
#include "sim/Server.h"
#include "social/oauth/OAMutableURLRequest.h"
#include "platform/testing/Pump.h"

using social::OAConsumer;
using social::OAMutableURLRequest;
using social::OAToken;

namespace {

TEST(OAuthServerAgreement, AConformingServerAcceptsEverySignature) {
    sim::Server server;
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    struct Credentials {
        std::string consumerSecret;
        std::string tokenSecret;
    };
    // The handler below captures the pointer and not the strings, so one registered route sees the
    // secrets that each pass of the loop puts here.
    auto credentials = std::make_shared<Credentials>();
    auto verifier = std::make_shared<sim::OAuthVerifier>();
    server.routePrefix("*", "/api/", [credentials, verifier](const sim::Request& request) {
        std::string why;
        if (verifier->verify(request, credentials->consumerSecret, credentials->tokenSecret, &why)) {
            return sim::Response::text("accepted");
        }
        // The verifier's reason travels back as the body, where the last check of the loop prints
        // it.
        return sim::Response::withStatus(401, why);
    });

    // Rows that stop before the last two members get the default consumer and token.
    struct Case {
        const char* name;
        const char* method;
        std::string pathAndQuery;
        const char* body;
        const char* contentType;  // null: none set
        OAConsumer consumer{"ckey", "csecret"};
        OAToken token{"tkey", "tsecret"};
    };
    // The texts hold characters that must be escaped and a literal %41, which has to reach the
    // server as three characters and not as "A".
    OAToken withPin("t/k=%41", "t+s%41");
    withPin.setPin("12 34");
    const Case cases[] = {
        {"GetWithQuery", "GET", "/api/photos?file=vacation.jpg&size=original", "", nullptr},
        {"PostWithQueryAndForm", "POST", "/api/update?source=radio", "status=a%20b&x=1",
         "application/x-www-form-urlencoded"},
        {"PutWithQuery", "PUT", "/api/item?id=7", "name=x", "application/x-www-form-urlencoded"},
        {"JsonBody", "POST", "/api/json?v=2", "{\"a\":\"b=c\"}", "application/json"},
        {"BodyWithoutType", "POST", "/api/form", "a=1&b=2", nullptr},
        {"PlusAsSpace", "POST", "/api/plus?q=a+b", "s=x+y", "application/x-www-form-urlencoded"},
        {"SortByName", "GET", "/api/sort?a1=x&a=x&a=w", "", nullptr},
        {"EscapedPath", "GET", "/api/r%20v/X", "", nullptr},
        {"EncodedValues", "DELETE", "/api/gone?x=%2B%26", "", nullptr, OAConsumer("c k", "c%41s&"), withPin},
        {"EmptyToken", "POST", "/api/access_token", "x_auth_mode=client_auth", "application/x-www-form-urlencoded",
         OAConsumer("ckey", "csecret"), OAToken()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The secrets must be in place before the request is sent, because the handler reads them
        // when the request arrives.
        credentials->consumerSecret = c.consumer.secret();
        credentials->tokenSecret = c.token.secret();
        // No nonce or timestamp is given, so each row makes its own.
        OAMutableURLRequest request(server.url(c.pathAndQuery), c.consumer, c.token);
        ASSERT_FALSE(request.url().isEmpty());
        request.setHTTPMethod(c.method);
        // With no type set, as in BodyWithoutType, the body is still signed as a form, because the
        // transport sends it as one.
        if (c.contentType) request.setValue(c.contentType, "Content-Type");
        // The body is set as raw text and not through setParameters(), which would write its own
        // escapes; this way a row can send "+" for a space.
        request.setHTTPBody(platform::Data::fromString(c.body));
        // Signing comes last: method, address, content type and body all shape the signed text,
        // and a change after this would leave a signature that no longer fits the request.
        request.prepare();

        platform::net::URLResponse response;
        platform::Error failure;
        std::optional<platform::Data> data =
            platform::testing::OnWorker([&] { return platform::net::URLConnection::sendSynchronousRequest(request, &response, &failure); });
        ASSERT_TRUE(data) << failure.description;
        // A refused signature is still an answer with data, so the check above does not notice it;
        // only the status does.
        EXPECT_EQ(response.statusCode(), 200) << data->toString();
    }
}

}  // namespace
