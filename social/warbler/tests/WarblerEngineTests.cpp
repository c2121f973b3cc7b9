// The Warbler engines against the simulator: the xAuth exchange, a signed
// status update as the service receives it, 401 and 304 answers, and every
// operation's method, path and items.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/net/URL.h"
#include "platform/net/URLError.h"
#include "platform/net/URLRequest.h"
#include "platform/testing/MainThreadViolations.h"
#include "sim/Server.h"
#include "sim/WarblerService.h"
#include "social/oauth/OAMutableURLRequest.h"
#include "social/warbler/XAuthWarblerEngine.h"

using namespace social;
namespace warbler = sim::warbler;

namespace {

const std::string kTokenString = std::string("oauth_token=") + warbler::kAccessToken +
                                 "&oauth_token_secret=" + warbler::kAccessTokenSecret +
                                 "&user_id=1001&screen_name=" + warbler::kScreenName + "&x_auth_expires=0";

// Writes down every callback as one line, and keeps the token strings.
struct Recorder : XAuthWarblerEngineDelegate {
    std::vector<std::string> events;
    std::map<std::string, platform::Array> results;  // by identifier
    std::optional<platform::Error> error;
    std::string cached;  // what cachedWarblerXAuthAccessTokenStringForUsername answers
    std::vector<std::string> cacheQuestions;
    std::vector<std::pair<std::string, std::string>> stored;  // token string, user name

    bool requestSucceeded(const std::string&) override { return note("succeeded"); }
    bool requestFailed(const std::string&, const platform::Error& e) override {
        error = e;
        return note("failed " + e.domain + " " + std::to_string(e.code));
    }
    bool connectionFinished(const std::string&) override { return note("finished"); }
    bool statusesReceived(const platform::Array& items, const std::string& id) override {
        results[id] = items;
        return note("statuses " + std::to_string(items.size()));
    }
    bool userInfoReceived(const platform::Array& items, const std::string& id) override {
        results[id] = items;
        return note("users " + std::to_string(items.size()));
    }
    bool directMessagesReceived(const platform::Array& items, const std::string& id) override {
        results[id] = items;
        return note("messages " + std::to_string(items.size()));
    }
    bool miscInfoReceived(const platform::Array& items, const std::string& id) override {
        results[id] = items;
        return note("misc " + std::to_string(items.size()));
    }
    bool imageReceived(const platform::Data& image, const std::string&) override {
        return note("image " + image.toString());
    }
    std::optional<std::string> cachedWarblerXAuthAccessTokenStringForUsername(const std::string& user) override {
        cacheQuestions.push_back(user);
        return cached;
    }
    bool storeCachedWarblerXAuthAccessTokenString(const std::string& token, const std::string& user) override {
        stored.emplace_back(token, user);
        return note("stored");
    }
    bool warblerXAuthConnectionDidFailWithError(const std::optional<platform::Error>& e) override {
        error = e;
        return note(e ? "exchange failed " + e->domain : std::string("exchange failed"));
    }
    bool note(std::string line) {
        events.push_back(std::move(line));
        return true;
    }
};

// The items of an OAuth Authorization header, values as written.
std::map<std::string, std::string> authorizationItems(std::string header) {
    std::map<std::string, std::string> items;
    if (header.rfind("OAuth ", 0) != 0) return items;
    header.erase(0, 6);
    for (const std::string& item : platform::Split(header, ", ")) {
        const auto equals = item.find('=');
        if (equals == std::string::npos || item.size() < equals + 3) continue;
        items[item.substr(0, equals)] = item.substr(equals + 2, item.size() - equals - 3);
    }
    return items;
}

class WarblerEngineTest : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(server.start(&error)) << error;
        ASSERT_TRUE(server.installService("warbler"));
        // The API host is a setting: point it at the simulator.
        setenv(kWarblerAPIURLKey, server.baseURL().c_str(), 1);
        recorder = std::make_shared<Recorder>();
        engine = XAuthWarblerEngine::XAuthWarblerEngineWithDelegate(recorder);
        engine->setConsumerKey(warbler::kConsumerKey);
        engine->setConsumerSecret(warbler::kConsumerSecret);
    }
    void TearDown() override { unsetenv(kWarblerAPIURLKey); }

    bool waitFor(const std::string& event) {
        const auto& events = recorder->events;
        return platform::RunLoop::main().runUntil(
            [&] { return std::find(events.begin(), events.end(), event) != events.end(); }, 10);
    }
    // Runs the main loop (where the connections live) until the service has recorded a request to `path`.
    std::optional<sim::Request> recorded(const std::string& path) {
        platform::RunLoop::main().runUntil([&] { return !server.requestsTo(path).empty(); }, 10);
        const auto requests = server.requestsTo(path);
        if (requests.empty()) return std::nullopt;
        return requests.front();
    }
    void authorize() {
        recorder->cached = kTokenString;
        ASSERT_TRUE(engine->isAuthorized());
    }

    sim::Server server;
    std::shared_ptr<Recorder> recorder;
    std::shared_ptr<XAuthWarblerEngine> engine;
};

TEST_F(WarblerEngineTest, TheAPIHostComesFromTheSetting) {
    EXPECT_EQ(engine->APIDomain(), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_FALSE(engine->usesSecureConnection());
    engine->setAPIDomain("api.example:8443");
    EXPECT_EQ(engine->APIDomain(), "api.example:8443");
    engine->setAPIDomain("");
    EXPECT_EQ(engine->APIDomain(), "127.0.0.1:" + std::to_string(server.port()));
}

// Every address the engine ships by default names the product's own example
// domain or the configured service, never somebody else's site.
TEST_F(WarblerEngineTest, DefaultAddressesNameNoOutsideDomain) {
    const struct {
        const char* name;
        std::string address;
    } cases[] = {
        {"client URL", engine->clientURL()},
        {"API domain", "http://" + engine->APIDomain() + "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto url = platform::net::URL::fromString(c.address);
        ASSERT_TRUE(url) << c.address;
        const std::string host = url->host();
        EXPECT_TRUE(host == "127.0.0.1" || host.ends_with(".example")) << c.address;
    }
}

TEST_F(WarblerEngineTest, ExchangeGetsAndStoresTheAccessToken) {
    engine->exchangeAccessTokenForUsername(warbler::kUsername, warbler::kPassword);
    ASSERT_TRUE(waitFor("stored"));
    ASSERT_EQ(recorder->stored.size(), 1u);
    EXPECT_EQ(recorder->stored[0].first, kTokenString);
    EXPECT_EQ(recorder->stored[0].second, warbler::kScreenName);
    EXPECT_EQ(engine->username(), warbler::kScreenName);
    EXPECT_EQ(engine->password(), std::nullopt);
    ASSERT_TRUE(engine->accessToken());
    EXPECT_EQ(*engine->accessToken(), OAToken(warbler::kAccessToken, warbler::kAccessTokenSecret));
    EXPECT_TRUE(engine->isAuthorized());

    // As the service received it: a signed POST with no token, the credentials in the body.
    const auto request = server.waitForRequest("/oauth/access_token");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->body, "x_auth_mode=client_auth&x_auth_username=listener&x_auth_password=open%20sesame");
    const auto items = authorizationItems(request->header("Authorization"));
    EXPECT_EQ(items.at("oauth_consumer_key"), warbler::kConsumerKey);
    EXPECT_EQ(items.at("oauth_signature_method"), "HMAC-SHA1");
    EXPECT_FALSE(items.contains("oauth_token"));
}

TEST_F(WarblerEngineTest, ExchangeFailuresReachTheDelegateAndStoreNothing) {
    auto answering = [](std::string body) {
        return [body](sim::Server& s) { s.respond("POST", "/oauth/access_token", sim::Response::text(body)); };
    };
    struct Case {
        const char* name;
        std::function<void(sim::Server&)> script;
        const char* password;
        bool transportError;
    };
    const Case cases[] = {
        {"wrong password: 401", nullptr, "wrong", false},
        // A token string that is not UTF-8 is no answer, whatever its bytes spell.
        {"a Latin-1 byte", answering("oauth_token=caf\xe9&oauth_token_secret=b&screen_name=n"), warbler::kPassword,
         false},
        {"an overlong form", answering("oauth_token=\xe0\x80\xaf&oauth_token_secret=b&screen_name=n"),
         warbler::kPassword, false},
        {"a surrogate", answering("oauth_token=\xed\xa0\x80&oauth_token_secret=b&screen_name=n"),
         warbler::kPassword, false},
        {"past U+10FFFF", answering("oauth_token=\xf4\x90\x80\x80&oauth_token_secret=b&screen_name=n"),
         warbler::kPassword, false},
        {"the service is gone: the transport error", [](sim::Server& s) { s.stop(); }, warbler::kPassword, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder->events.clear();
        recorder->error.reset();
        engine = XAuthWarblerEngine::XAuthWarblerEngineWithDelegate(recorder);
        engine->setConsumerKey(warbler::kConsumerKey);
        engine->setConsumerSecret(warbler::kConsumerSecret);
        if (c.script) c.script(server);
        platform::LogCapture log;
        engine->exchangeAccessTokenForUsername(warbler::kUsername, c.password);
        ASSERT_TRUE(platform::RunLoop::main().runUntil(
            [&] { return !recorder->events.empty() && recorder->events.back().starts_with("exchange failed"); }, 10));
        EXPECT_TRUE(recorder->stored.empty());
        EXPECT_EQ(recorder->error.has_value(), c.transportError);
        EXPECT_FALSE(engine->isAuthorized());
        const auto lines = log.lines();
        EXPECT_NE(std::find(lines.begin(), lines.end(), "access token did fail ***************"), lines.end());
    }
}

// The exchange's answer is read in a main-loop task: what the main loop
// reads of it is a token answer's few hundred bytes, never the size the
// server chose. A longer answer is refused as it arrives (the exchange
// fails, nothing is stored), and a stored token string longer than any
// answer the exchange takes is not read at all.
TEST_F(WarblerEngineTest, ATokenAnswerPastItsBoundIsRefusedBeforeTheMainLoopReadsIt) {
    // Blanks after the last pair: its value, which no reader looks at.
    const auto Padded = [](std::size_t length) {
        std::string body = kTokenString;
        if (body.size() < length) body.append(length - body.size(), ' ');
        return body;
    };
    struct Case {
        const char* name;
        std::string body;
        bool taken;
    };
    const Case cases[] = {
        {"as the service sends it", kTokenString, true},
        {"the largest answer taken", Padded(ExchangeCredentialsOperation::kMaximumAnswerLength), true},
        {"one byte past it", Padded(ExchangeCredentialsOperation::kMaximumAnswerLength + 1), false},
        {"a megabyte", Padded(1u << 20), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder->events.clear();
        recorder->stored.clear();
        recorder->error.reset();
        engine = XAuthWarblerEngine::XAuthWarblerEngineWithDelegate(recorder);
        engine->setConsumerKey(warbler::kConsumerKey);
        engine->setConsumerSecret(warbler::kConsumerSecret);
        server.respond("POST", "/oauth/access_token", sim::Response::text(c.body));
        platform::testing::MainThreadViolations violations;
        engine->exchangeAccessTokenForUsername(warbler::kUsername, warbler::kPassword);
        ASSERT_TRUE(platform::RunLoop::main().runUntil(
            [&] {
                const auto& events = recorder->events;
                return std::find(events.begin(), events.end(), "stored") != events.end() ||
                       std::find(events.begin(), events.end(), "exchange failed NSURLErrorDomain") != events.end();
            },
            10));
        if (c.taken) {
            ASSERT_EQ(recorder->stored.size(), 1u);
            EXPECT_EQ(recorder->stored[0].first, c.body);
            EXPECT_EQ(recorder->stored[0].second, warbler::kScreenName);
            EXPECT_TRUE(engine->isAuthorized());
        } else {
            EXPECT_TRUE(recorder->stored.empty());
            ASSERT_TRUE(recorder->error);
            EXPECT_EQ(recorder->error->code, platform::net::kURLErrorDataLengthExceedsMaximum);
            // Nor is such a string read back from the delegate's store.
            recorder->cached = c.body;
            platform::RunLoop::main().post([&] { EXPECT_FALSE(engine->isAuthorized()); });
            platform::RunLoop::main().runPending();
        }
        EXPECT_EQ(violations.take(), std::vector<std::string>{}) << "work of a worker's kind on the main loop";
    }
}

TEST_F(WarblerEngineTest, ATokenStringWithoutScreenNameSetsTheTokenButStoresNothing) {
    server.respond("POST", "/oauth/access_token", sim::Response::text("oauth_token=a&oauth_token_secret=b"));
    engine->exchangeAccessTokenForUsername(warbler::kUsername, warbler::kPassword);
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return engine->accessToken().has_value(); }, 10));
    EXPECT_EQ(*engine->accessToken(), OAToken("a", "b"));
    EXPECT_TRUE(recorder->stored.empty());
}

TEST_F(WarblerEngineTest, ClearingTheTokenAsksTheDelegateAgain) {
    authorize();
    engine->clearAccessToken();
    ASSERT_EQ(recorder->stored.size(), 1u);
    EXPECT_EQ(recorder->stored[0].first, "");
    recorder->cached = "";
    recorder->cacheQuestions.clear();
    EXPECT_FALSE(engine->isAuthorized());
    EXPECT_EQ(recorder->cacheQuestions.size(), 1u);
}

TEST_F(WarblerEngineTest, SignedStatusUpdateAsTheServiceRecordsIt) {
    authorize();
    const std::string status = "Now playing: A & B = C+D! *";
    const auto identifier = engine->sendUpdate(status);
    ASSERT_TRUE(identifier);
    ASSERT_TRUE(waitFor("finished"));
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"succeeded", "statuses 1", "finished"}));
    const platform::Value posted = recorder->results[*identifier][0];
    EXPECT_EQ(posted["id"].asInt(), static_cast<std::int64_t>(warbler::kFirstStatusID));
    EXPECT_EQ(posted["text"].asString(), status);
    EXPECT_EQ(posted["user"]["screen_name"].asString(), warbler::kScreenName);
    EXPECT_EQ(posted["source_api_request_type"].asInt(), KelvoWarblerUpdateSendRequest);
    EXPECT_EQ(engine->numberOfConnections(), 0u);

    const auto request = recorded("/statuses/update.xml");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->body, "status=Now%20playing%3A%20A%20%26%20B%20%3D%20C%2BD!%20*&source=kelvowarblerengine");
    EXPECT_EQ(request->header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(request->header("X-Warbler-Client"), "KelvoWarblerEngine");
    EXPECT_EQ(request->header("X-Warbler-Client-Version"), "1.0");
    EXPECT_EQ(request->header("X-Warbler-Client-URL"), engine->clientURL());
    const auto items = authorizationItems(request->header("Authorization"));
    EXPECT_EQ(items.at("oauth_consumer_key"), warbler::kConsumerKey);
    EXPECT_EQ(items.at("oauth_token"), warbler::kAccessToken);
    EXPECT_EQ(items.at("oauth_signature_method"), "HMAC-SHA1");
    EXPECT_EQ(items.at("oauth_version"), "1.0");

    // The signature is the one the signing classes give this very request.
    OAMutableURLRequest again(server.url("/statuses/update.xml"),
                              OAConsumer(warbler::kConsumerKey, warbler::kConsumerSecret),
                              OAToken(warbler::kAccessToken, warbler::kAccessTokenSecret), std::nullopt, nullptr,
                              items.at("oauth_nonce"), items.at("oauth_timestamp"));
    again.setHTTPMethod("POST");
    again.setHTTPBody(platform::Data::fromString(request->body));
    again.setValue(request->header("Content-Type"), "Content-Type");
    again.prepare();
    EXPECT_EQ(OAMutableURLRequest::URLEncodedString(again.signature()), items.at("oauth_signature"));
}

TEST_F(WarblerEngineTest, StatusIsCutAt140UTF16UnitsOnACharacterBoundary) {
    authorize();
    const std::string smile = "\xF0\x9F\x98\x80";  // U+1F600, a surrogate pair in UTF-16
    struct Case {
        const char* name;
        std::string status;
        std::string posted;
    };
    const Case cases[] = {
        {"140 units go whole", std::string(140, 'a'), std::string(140, 'a')},
        {"141 units lose the last", std::string(141, 'b'), std::string(140, 'b')},
        {"a pair that would end past 140 is left out whole", std::string(139, 'c') + smile + "c",
         std::string(139, 'c')},
        {"a pair ending at 140 stays", std::string(138, 'd') + smile + "d", std::string(138, 'd') + smile},
        {"two-byte characters count one unit", std::string("\xC3\xA9") + std::string(140, 'e'),
         "\xC3\xA9" + std::string(139, 'e')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        ASSERT_TRUE(engine->sendUpdate(c.status));
        const auto request = recorded("/statuses/update.xml");
        ASSERT_TRUE(request);
        EXPECT_EQ(request->formValue("status"), c.posted);
    }
}

TEST_F(WarblerEngineTest, UnauthorizedAndNotModifiedAnswers) {
    // Without a token nothing is sent.
    EXPECT_EQ(engine->sendUpdate("hello"), std::nullopt);
    EXPECT_EQ(server.requestCount(), 0u);

    // A token the service does not know: 401.
    recorder->cached = "oauth_token=stale&oauth_token_secret=stale&screen_name=someone";
    ASSERT_TRUE(engine->isAuthorized());
    ASSERT_TRUE(engine->sendUpdate("hello"));
    ASSERT_TRUE(waitFor("finished"));
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"failed HTTP 401", "finished"}));
    EXPECT_EQ(recorder->error, platform::Error("HTTP", 401));

    // Nothing new on the timeline: 304, an empty result.
    engine->clearAccessToken();
    authorize();
    recorder->events.clear();
    const auto identifier = engine->getFollowedTimelineSinceID(0, 0, 0);
    ASSERT_TRUE(identifier);
    ASSERT_TRUE(waitFor("finished"));
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"succeeded", "statuses 0", "finished"}));
}

// Every operation as the service records it. The plain engine sends the
// items of every method in the query (and Basic authentication); the
// signing engine sends GET items nowhere and POST items in the body.
TEST_F(WarblerEngineTest, EveryOperationAsTheServiceRecordsIt) {
    using Call = std::function<KelvoWarblerEngine::Identifier(KelvoWarblerEngine&)>;
    constexpr std::uint64_t big = 12345678901234567890ULL;  // past 2^63 even
    struct Case {
        const char* name;
        Call call;
        const char* method;
        const char* path;
        const char* items;  // the query (GET) or the body without the source item (POST)
    };
    const Case cases[] = {
        {"public timeline", [](auto& e) { return e.getPublicTimeline(); }, "GET", "/statuses/public_timeline.xml", ""},
        {"followed timeline, 64-bit ids", [&](auto& e) { return e.getFollowedTimelineSinceID(big, big + 1, 2, 20); },
         "GET", "/statuses/friends_timeline.xml",
         "since_id=12345678901234567890&max_id=12345678901234567891&page=2&count=20"},
        {"own timeline", [](auto& e) { return e.getUserTimelineFor("", 0, 3, 0); }, "GET",
         "/statuses/user_timeline.xml", "page=3"},
        {"a user's timeline", [](auto& e) { return e.getUserTimelineFor("ann", 5, 0, 0); }, "GET",
         "/statuses/user_timeline/ann.xml", "since_id=5"},
        {"one update", [&](auto& e) { return e.getUpdate(big); }, "GET", "/statuses/show/12345678901234567890.xml", ""},
        {"send update in reply", [&](auto& e) { return e.sendUpdate("hi there", big); }, "POST",
         "/statuses/update.xml", "status=hi%20there&in_reply_to_status_id=12345678901234567890"},
        {"delete update", [&](auto& e) { return e.deleteUpdate(big); }, "POST",
         "/statuses/destroy/12345678901234567890.xml", ""},
        {"replies", [](auto& e) { return e.getRepliesStartingAtPage(2); }, "GET", "/statuses/replies.xml", "page=2"},
        {"featured users", [](auto& e) { return e.getFeaturedUsers(); }, "GET", "/statuses/featured.xml", ""},
        {"friends", [](auto& e) { return e.getRecentlyUpdatedFriendsFor("", 0); }, "GET", "/statuses/friends.xml", ""},
        {"a user's friends", [](auto& e) { return e.getRecentlyUpdatedFriendsFor("ann", 1); }, "GET",
         "/statuses/friends/ann.xml", "page=1"},
        {"followers, lite", [](auto& e) { return e.getFollowersIncludingCurrentStatus(false); }, "GET",
         "/statuses/followers.xml", "lite=true"},
        {"user information", [](auto& e) { return e.getUserInformationFor("ann"); }, "GET", "/users/show/ann.xml", ""},
        {"user by e-mail", [](auto& e) { return e.getUserInformationForEmail("a+b@x.org"); }, "GET",
         "/users/show.xml", "email=a%2Bb%40x.org"},
        {"direct messages", [&](auto& e) { return e.getDirectMessagesSinceID(big, 0); }, "GET",
         "/direct_messages.xml", "since_id=12345678901234567890"},
        {"sent direct messages", [](auto& e) { return e.getSentDirectMessagesSinceID(0, 0, 1, 5); }, "GET",
         "/direct_messages/sent.xml", "page=1&count=5"},
        {"send direct message", [](auto& e) { return e.sendDirectMessage("yo", "ann"); }, "POST",
         "/direct_messages/new.xml", "text=yo&user=ann"},
        {"delete direct message", [&](auto& e) { return e.deleteDirectMessage(big); }, "POST",
         "/direct_messages/destroy/12345678901234567890.xml", ""},
        {"follow", [](auto& e) { return e.enableUpdatesFor("ann"); }, "POST", "/friendships/create/ann.xml", ""},
        {"unfollow", [](auto& e) { return e.disableUpdatesFor("ann"); }, "POST", "/friendships/destroy/ann.xml", ""},
        {"is following", [](auto& e) { return e.isUser("ann", "bob"); }, "GET", "/friendships/exists.xml",
         "user_a=ann&user_b=bob"},
        {"verify credentials", [](auto& e) { return e.checkUserCredentials(); }, "GET",
         "/account/verify_credentials.xml", ""},
        {"end session", [](auto& e) { return e.endUserSession(); }, "GET", "/account/end_session", ""},
        {"test", [](auto& e) { return e.testService(); }, "GET", "/help/test.xml", ""},
        {"downtime", [](auto& e) { return e.getDowntimeSchedule(); }, "GET", "/help/downtime_schedule.xml", ""},
        {"location cut to 30", [](auto& e) { return e.setLocation(std::string(31, 'x')); }, "POST",
         "/account/update_location.xml", "location=xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
        {"delivery device none", [](auto& e) { return e.setNotificationsDeliveryMethod(""); }, "POST",
         "/account/update_delivery_device.xml", "device=none"},
        {"rate limit", [](auto& e) { return e.getRateLimitStatus(); }, "GET", "/account/rate_limit_status.xml", ""},
        {"favourites", [](auto& e) { return e.getFavoriteUpdatesFor("", 0); }, "GET", "/favorites.xml", ""},
        {"a user's favourites", [](auto& e) { return e.getFavoriteUpdatesFor("ann", 2); }, "GET",
         "/favorites/ann.xml", "page=2"},
        {"mark favourite", [&](auto& e) { return e.markUpdate(big, true); }, "POST",
         "/favorites/create/12345678901234567890.xml", ""},
        {"unmark favourite", [](auto& e) { return e.markUpdate(7, false); }, "POST", "/favorites/destroy/7.xml", ""},
        {"notifications on", [](auto& e) { return e.enableNotificationsFor("ann"); }, "POST",
         "/notifications/follow/ann.xml", ""},
        {"notifications off", [](auto& e) { return e.disableNotificationsFor("ann"); }, "POST",
         "/notifications/leave/ann.xml", ""},
        {"block", [](auto& e) { return e.block("ann"); }, "POST", "/blocks/create/ann.xml", ""},
        {"unblock", [](auto& e) { return e.unblock("ann"); }, "POST", "/blocks/destroy/ann.xml", ""},
    };
    authorize();
    auto plain = KelvoWarblerEngine::warblerEngineWithDelegate(recorder);
    plain->setUsername("ann", "pw");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder->events.clear();
        const bool isPost = std::string(c.method) == "POST";
        // A POST always carries the source item; alone it has no separator.
        const std::string body =
            isPost ? (*c.items ? std::string(c.items) + "&" : std::string()) + "source=kelvowarblerengine" : "";

        server.clearRequests();
        ASSERT_TRUE(c.call(*plain));
        auto request = recorded(c.path);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->method, c.method);
        EXPECT_EQ(request->query, isPost ? "" : c.items);
        EXPECT_EQ(request->body, body);
        EXPECT_EQ(request->header("Authorization"), "Basic YW5uOnB3");
        // The simulated service wants OAuth.
        ASSERT_TRUE(waitFor("finished"));
        EXPECT_EQ(recorder->events, (std::vector<std::string>{"failed HTTP 401", "finished"}));

        server.clearRequests();
        recorder->events.clear();
        ASSERT_TRUE(c.call(*engine));
        request = recorded(c.path);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->method, c.method);
        EXPECT_EQ(request->query, "");
        EXPECT_EQ(request->body, body);
        EXPECT_EQ(authorizationItems(request->header("Authorization")).at("oauth_token"), warbler::kAccessToken);
        ASSERT_TRUE(waitFor("finished"));
        EXPECT_EQ(recorder->events.front(), "succeeded");
    }
}

TEST_F(WarblerEngineTest, AnImageComesAsItsBytes) {
    server.respond("GET", "/art/cover%201.png", sim::Response::text("PNGBYTES", "image/png"));
    const auto identifier = engine->getImageAtURL(server.url("/art/cover 1.png"));
    ASSERT_TRUE(identifier);
    ASSERT_TRUE(waitFor("finished"));
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"succeeded", "image PNGBYTES", "finished"}));
    EXPECT_EQ(server.requests().front().target, "/art/cover%201.png");
}

TEST_F(WarblerEngineTest, ClosingARequestEndsItWithoutAnAnswer) {
    authorize();
    server.respond("GET", "/statuses/public_timeline.xml", sim::Response::xml("<statuses/>").stalled());
    const auto identifier = engine->getPublicTimeline();
    ASSERT_TRUE(identifier);
    EXPECT_EQ(engine->connectionIdentifiers(), std::vector<std::string>{*identifier});
    ASSERT_TRUE(recorded("/statuses/public_timeline.xml"));
    engine->closeConnection(*identifier);
    EXPECT_EQ(recorder->events, std::vector<std::string>{"finished"});
    EXPECT_EQ(engine->numberOfConnections(), 0u);
    server.releaseStalls();
    platform::RunLoop::main().runPending();
    EXPECT_EQ(recorder->events, std::vector<std::string>{"finished"});
}

TEST_F(WarblerEngineTest, OperationsMissingAUserOrTextSendNothing) {
    authorize();
    EXPECT_EQ(engine->sendUpdate(""), std::nullopt);
    EXPECT_EQ(engine->sendDirectMessage("", "ann"), std::nullopt);
    EXPECT_EQ(engine->sendDirectMessage("hi", ""), std::nullopt);
    EXPECT_EQ(engine->getUserInformationFor(""), std::nullopt);
    EXPECT_EQ(engine->isUser("ann", ""), std::nullopt);
    EXPECT_EQ(engine->block(""), std::nullopt);
    EXPECT_EQ(server.requestCount(), 0u);
}

}  // namespace

namespace {

// The answer's size is the server's: a timeline of the shortest statuses up
// to the largest answer the engine takes is parsed off the main loop, the
// calls keeping their order (succeeded, the items, finished); a longer one
// fails at the bound.
TEST_F(WarblerEngineTest, TheLargestAnswerIsParsedOffTheMainLoop) {
    authorize();
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><statuses type=\"array\">";
    const std::string item = "<status><id>1</id></status>";
    const std::string tail = "</statuses>";
    const auto Timeline = [&](std::size_t length) {
        std::string body = head;
        body.reserve(length + item.size());
        while (body.size() + item.size() + tail.size() <= length) body += item;
        body += tail;
        return body;
    };
    const std::string largest = Timeline(KelvoWarblerEngine::kMaximumAnswerLength);
    const std::size_t items = (largest.size() - head.size() - tail.size()) / item.size();
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"at the bound", largest,
         {"succeeded", "statuses " + std::to_string(std::min(items, KelvoWarblerEngine::kMaximumItems)), "finished"}},
        {"past the bound", largest + std::string(item.size(), ' '),
         {"failed NSURLErrorDomain -1103", "finished"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.respond("GET", "/statuses/friends_timeline.xml", sim::Response::text(c.body, "application/xml"));
        recorder->events.clear();
        const auto identifier = engine->getFollowedTimelineSinceID(0, 0, 0);
        ASSERT_TRUE(identifier);
        ASSERT_TRUE(waitFor("finished"));
        // Parsed on the main loop, the 16 MiB the connection took before held
        // one turn for 0.54 s (the parser's check fails the test there);
        // handing 38,000 items over held it 91-128 ms under ASan, so only the
        // first thousand are handed over.
        EXPECT_EQ(recorder->events, c.events);
    }
}

// A request closed while its answer is parsed hears nothing more of it.
TEST_F(WarblerEngineTest, ARequestClosedWhileItsAnswerIsParsedHearsNothing) {
    authorize();
    server.respond("GET", "/statuses/friends_timeline.xml",
                   sim::Response::text("<statuses type=\"array\"><status><id>1</id></status></statuses>",
                                       "application/xml"));
    recorder->events.clear();
    const auto identifier = engine->getFollowedTimelineSinceID(0, 0, 0);
    ASSERT_TRUE(identifier);
    ASSERT_TRUE(waitFor("succeeded"));
    engine->closeConnection(*identifier);
    platform::RunLoop::main().runFor(0.2);
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"succeeded", "finished"}));
    EXPECT_EQ(engine->numberOfConnections(), 0u);
}

}  // namespace
