// The Plaza session: the token and expiry in the user defaults, the return
// address of the Plaza application and the browser, the application-switch
// and browser login paths, requests through the client, and log out.

#include <gtest/gtest.h>

#include "PlazaTestSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Device.h"
#include "social/json/PZ_SJsonBase.h"
#include "social/plaza/PZRequest.h"

namespace plazatest {
namespace {

using platform::Date;
using platform::UserDefaults;
using social::Plaza;

const std::string kOwnBase = std::string("pz") + kAppId + "://authorize";

// Each row gives an address for handleOpenURL, its expected result, the delegate's events, and
// what the client and the user defaults must both hold afterwards. Escapes are decoded on the way,
// so tok%7C1 is kept as tok|1. A refused login on the client's own address still returns true,
// because the address was handled; a foreign address returns false and leaves no event and no
// token.
TEST_F(PlazaTest, TheReturnAddressLogsInOrTellsWhyNot) {
    struct Case {
        const char* name;
        std::string url;
        bool handled;
        std::vector<std::string> events;
        // No value means that neither the client nor the defaults may hold a token after the call.
        std::optional<std::string> token = std::nullopt;
        std::optional<double> lifetime = std::nullopt;  // seconds from now; none: the distant future
    };
    const Case cases[] = {
        {"token and lifetime in the fragment", kOwnBase + "#access_token=tok%7C1&expires_in=3600", true, {"login"},
         "tok|1", 3600},
        {"token in the query", kOwnBase + "?access_token=q1&expires_in=60", true, {"login"}, "q1", 60},
        {"lifetime 0 never expires", kOwnBase + "#access_token=z&expires_in=0", true, {"login"}, "z", std::nullopt},
        {"no lifetime never expires", kOwnBase + "#access_token=n", true, {"login"}, "n", std::nullopt},
        // An endless lifetime is the distant future, a date the defaults can keep.
        {"an infinite lifetime", kOwnBase + "#access_token=i&expires_in=1e999", true, {"login"}, "i", std::nullopt},
        {"a lifetime past the distant future", kOwnBase + "#access_token=f&expires_in=1e300", true, {"login"}, "f",
         std::nullopt},
        // A token is text: one that does not decode to UTF-8 is no token.
        {"a Latin-1 token", kOwnBase + "#access_token=caf%E9&expires_in=60", true, {"not login cancelled"}},
        {"an overlong token", kOwnBase + "#access_token=%C0%AF&expires_in=60", true, {"not login cancelled"}},
        {"a surrogate in the token", kOwnBase + "#access_token=%ED%A0%80", true, {"not login cancelled"}},
        {"denied without a code is a cancel", kOwnBase + "#error=access_denied", true, {"not login cancelled"}},
        {"nothing at all is a cancel", kOwnBase, true, {"not login cancelled"}},
        {"denied with a code is a failure", kOwnBase + "#error=access_denied&error_code=200", true,
         {"not login failed"}},
        {"another error is a failure", kOwnBase + "#error=server_error", true, {"not login failed"}},
        {"another application", "pz999999999999999://authorize#access_token=x", false, {}},
        {"another scheme", "http://example/#access_token=x", false, {}},
    };
    // The expected dates are worked out from Date::now() after the call and compared exactly, so
    // the clock has to stand still. A running clock would put them slightly later than the stored
    // ones.
    platform::Clock::useManualTime();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one client, so its fields and the stored keys are both emptied first.
        // Otherwise the token f of the row before would still be there when the Latin-1 row
        // expects none.
        UserDefaults::standard().removeObjectForKey(Plaza::kTokenKey);
        UserDefaults::standard().removeObjectForKey(Plaza::kExpirationKey);
        plaza->setAccessToken(std::nullopt);
        plaza->setExpirationDate(std::nullopt);
        session->events.clear();

        EXPECT_EQ(plaza->handleOpenURL(c.url), c.handled);
        EXPECT_EQ(session->events, c.events);
        EXPECT_EQ(plaza->accessToken(), c.token);
        EXPECT_EQ(UserDefaults::standard().stringForKey(Plaza::kTokenKey), c.token);
        if (c.token) {
            // A lifetime of 60 must give now plus 60 seconds. A lifetime that is 0, missing or too
            // large must give PZDistantFuture.
            const Date expected =
                c.lifetime ? Date::now().addingTimeInterval(*c.lifetime) : social::PZDistantFuture();
            EXPECT_EQ(plaza->expirationDate(), expected);
            EXPECT_EQ(UserDefaults::standard().dateForKey(Plaza::kExpirationKey), expected);
            EXPECT_TRUE(plaza->isSessionValid());
        } else {
            EXPECT_FALSE(plaza->expirationDate());
            EXPECT_FALSE(UserDefaults::standard().objectForKey(Plaza::kExpirationKey).isDate());
        }
    }
}

// Token and expiry are both needed. A token without an expiry counts as invalid, which is why a
// login without a lifetime has to set the distant future instead of leaving the date empty.
TEST_F(PlazaTest, TheSessionIsValidOnlyWithATokenAndAnExpiryAhead) {
    platform::Clock::useManualTime();
    // The rows' offsets of +10 and -1 seconds start from one frozen instant, so a slow run cannot
    // let the future expiry pass.
    const Date now = Date::now();
    struct Case {
        const char* name;
        std::optional<std::string> token;
        std::optional<Date> expiry;
        bool valid;
    };
    const Case cases[] = {
        {"token and future expiry", "t", now.addingTimeInterval(10), true},
        {"token without expiry", "t", std::nullopt, false},
        {"expired token", "t", now.addingTimeInterval(-1), false},
        {"expiry without token", std::nullopt, now.addingTimeInterval(10), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plaza->setAccessToken(c.token);
        plaza->setExpirationDate(c.expiry);
        EXPECT_EQ(plaza->isSessionValid(), c.valid);
    }
}

TEST_F(PlazaTest, ANewClientRestoresTheStoredSession) {
    // An ordinary lifetime, then two that are too large for a double and stand for an endless
    // future and an endless past. All three must come back from the defaults as dates.
    for (const char* lifetime : {"600", "1e999", "-1e999"}) {
        SCOPED_TRACE(lifetime);
        ASSERT_TRUE(plaza->handleOpenURL(kOwnBase + "#access_token=kept&expires_in=" + lifetime));
        UserDefaults::resetStandard();  // read back from disk
        auto again = Plaza::initWithAppId(kAppId);
        EXPECT_EQ(again->accessToken(), "kept");
        ASSERT_TRUE(again->expirationDate());
        // The comparison is with the first client's expiry, not with now plus the lifetime, so the
        // clock may run here. The tolerance of a millisecond leaves room for rounding in the
        // stored form.
        EXPECT_NEAR(again->expirationDate()->timeIntervalSince1970(),
                    plaza->expirationDate()->timeIntervalSince1970(), 0.001);
        EXPECT_EQ(again->isSessionValid(), std::string(lifetime) != "-1e999");  // an endless past has expired
        // This holds for the expired -1e999 session too: unlike isSessionValid, isAuthenticated
        // does not depend on the expiry.
        EXPECT_TRUE(again->isAuthenticated());
    }
}

// The error text picks the next login path. The first error goes straight to the browser without
// trying the Plaza application again; the second skips both and shows the dialog inside the
// application.
TEST_F(PlazaTest, ADisabledServiceRetriesByTheBrowserOrTheDialog) {
    auto& app = platform::ui::Application::sharedApplication();
    EXPECT_TRUE(plaza->handleOpenURL(kOwnBase + "#error=service_disabled_use_browser"));
    ASSERT_EQ(app.openedURLs().size(), 1u);
    EXPECT_TRUE(app.openedURLs()[0].starts_with(server.url("/dialog/oauth?")));
    EXPECT_FALSE(plaza->loginDialog());

    EXPECT_TRUE(plaza->handleOpenURL(kOwnBase + "#error=service_disabled"));
    // Still the one address from the browser retry, so the second error opened nothing outside the
    // application.
    EXPECT_EQ(app.openedURLs().size(), 1u);
    ASSERT_TRUE(plaza->loginDialog());
    EXPECT_EQ(plaza->loginDialog()->superview().get(), window.get());
    // A retry is not an outcome, so the delegate hears nothing until the new attempt ends.
    EXPECT_TRUE(session->events.empty());
}

TEST_F(PlazaTest, AuthorizationOpensThePlazaApplicationThenTheBrowser) {
    auto& app = platform::ui::Application::sharedApplication();
    plaza->setPermissions({"publish_stream", "read_stream"});

    // The Plaza application is installed: it gets the request.
    app.setCanOpenURLAnswer([](const std::string& url) { return url.starts_with("pzauth://"); });
    plaza->authenticate();
    ASSERT_EQ(app.openedURLs().size(), 1u);
    // The parameters stand in alphabetical order and are percent-encoded. The two permissions are
    // joined by a comma, which becomes %2C in scope.
    EXPECT_EQ(app.openedURLs()[0],
              std::string("pzauth://authorize?client_id=") + kAppId +
                  "&display=touch&redirect_uri=pzconnect%3A%2F%2Fsuccess"
                  "&scope=publish_stream%2Cread_stream&sdk=2&type=user_agent");

    // It is not: the browser gets the dialog, with the player's own return address.
    app.clearOpenedURLs();
    app.setCanOpenURLAnswer({});
    plaza->authenticate();
    // openedURLs also keeps the attempt that failed, so the refused pzauth address comes first and
    // the browser's address second.
    ASSERT_EQ(app.openedURLs().size(), 2u);
    EXPECT_TRUE(app.openedURLs()[0].starts_with("pzauth://authorize?"));
    EXPECT_EQ(app.openedURLs()[1],
              server.url("/dialog/oauth?client_id=") + kAppId + "&display=touch&redirect_uri=pz" + kAppId +
                  "%3A%2F%2Fauthorize&scope=publish_stream%2Cread_stream&sdk=2&type=user_agent");
    EXPECT_FALSE(plaza->loginDialog());
}

// The suffix lite goes between the application id and ://authorize, and it is sent as
// local_client_id. The scheme asked for becomes pzauth2 instead of pzauth. No permissions are set
// here, so the address has no scope.
TEST_F(PlazaTest, ALocalSuffixChangesBothAddresses) {
    auto& app = platform::ui::Application::sharedApplication();
    app.setCanOpenURLAnswer([](const std::string& url) { return url.starts_with("pzauth2://"); });
    plaza->setLocalAppId("lite");
    EXPECT_EQ(plaza->getOwnBaseUrl(), std::string("pz") + kAppId + "lite://authorize");
    plaza->authorizeWithPZAppAuth(true, false);
    ASSERT_EQ(app.openedURLs().size(), 1u);
    EXPECT_EQ(app.openedURLs()[0], std::string("pzauth2://authorize?client_id=") + kAppId +
                                       "&display=touch&local_client_id=lite"
                                       "&redirect_uri=pzconnect%3A%2F%2Fsuccess&sdk=2&type=user_agent");
    // Once a suffix is set, the address without it belongs to another application and is refused,
    // even though the application id matches.
    EXPECT_FALSE(plaza->handleOpenURL(kOwnBase + "#access_token=x"));
    EXPECT_TRUE(plaza->handleOpenURL(plaza->getOwnBaseUrl() + "#access_token=x"));
}

TEST_F(PlazaTest, WithoutMultitaskingOrWhenNothingOpensTheInAppDialogLogsIn) {
    auto& app = platform::ui::Application::sharedApplication();
    struct Case {
        const char* name;
        bool multitasking;
        bool pzApp;
        bool browser;
    };
    // The first row allows both outside paths but the device cannot multitask; the second can
    // multitask but allows neither path. Each condition alone must lead to the dialog.
    const Case cases[] = {
        {"no multitasking", false, true, true},
        {"dialog only", true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The device is shared, and neither SetUp nor TearDown sets this value directly. Keep a
        // row with true last, so that the loop does not end with multitasking switched off.
        platform::ui::Device::currentDevice().setMultitaskingSupported(c.multitasking);
        plaza->authorizeWithPZAppAuth(c.pzApp, c.browser);
        EXPECT_TRUE(app.openedURLs().empty());
        ASSERT_TRUE(plaza->loginDialog());
        auto& dialog = *plaza->loginDialog();
        ASSERT_TRUE(waitForPage(dialog));
        EXPECT_EQ(dialog.title(), "Log in");
        auto received = waitForRequest("/dialog/oauth");
        ASSERT_TRUE(received);
        EXPECT_EQ(received->queryValue("redirect_uri"), "pzconnect://success");
        EXPECT_EQ(received->queryValue("client_id"), kAppId);
        dialog.cancel();
        // waitForRequest answers the first recorded request, so without this the second row would
        // be checked against the first row's request.
        server.clearRequests();
    }
}

TEST_F(PlazaTest, RequestsCarryTheClientsParametersAndTheTokenOfAValidSession) {
    plaza->setAccessToken("PZ.1.9");
    plaza->setExpirationDate(Date::now().addingTimeInterval(3600));
    auto request = plaza->requestWithGraphPath("me");
    ASSERT_TRUE(request);
    // The client keeps the request it started last, and request() gives back that same object.
    EXPECT_EQ(plaza->request(), request);
    auto received = waitForRequest("/me");
    ASSERT_TRUE(received);
    EXPECT_EQ(received->query, "access_token=PZ.1.9&format=json&sdk=ios&sdk_version=2");
    // Each request runs to its end before the next: a connection still open
    // when the test ends is reported as a leak.
    EXPECT_TRUE(waitFor([&] { return !request->loading(); }));

    plaza->setExpirationDate(Date::now().addingTimeInterval(-1));  // expired: no token
    // The method entry moves into the path, /method/users.hasAppPermission, and is gone from the
    // query. The token is still set in the client but is left out because its expiry has passed.
    request = plaza->requestWithParams({{"method", "users.hasAppPermission"}, {"ext_perm", "publish_stream"}});
    ASSERT_TRUE(request);
    received = waitForRequest("/method/users.hasAppPermission");
    ASSERT_TRUE(received);
    EXPECT_EQ(received->query, "ext_perm=publish_stream&format=json&sdk=ios&sdk_version=2");
    EXPECT_TRUE(waitFor([&] { return !request->loading(); }));

    platform::LogCapture log;
    // Without a method entry there is no path to call, so the result is null and the reason goes
    // to the log.
    EXPECT_FALSE(plaza->requestWithParams({{"ext_perm", "x"}}));
    EXPECT_TRUE(log.contains("API Method must be specified"));
}

// What a request's answer was is logged in a main-loop task, so only its
// start is: described whole, an answer of the largest size a request takes,
// nested as deep as the reader lets it, is some thousand times its own size
// (each line is indented by its depth), made and written on the main loop.
TEST_F(PlazaTest, AnAnswerIsLoggedByItsStartHoweverLargeOrDeep) {
    struct Case {
        const char* name;
        int depth;
    };
    const Case cases[] = {
        {"flat", 1},
        {"as deep as the reader reads", static_cast<int>(social::PZ_SJsonBase::kDefaultMaxDepth) - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string body(static_cast<std::size_t>(c.depth), '[');
        // Fills the innermost array until the closed body is at the limit or one byte below it.
        // With a limit of 100 and a depth of 1, the loop would stop at 97 bytes, and the closing
        // 0] would make 99.
        while (body.size() + static_cast<std::size_t>(c.depth) + 2 < social::PZRequest::kMaximumAnswerLength)
            body += "0,";
        body += "0" + std::string(static_cast<std::size_t>(c.depth), ']');
        server.respond("GET", "/me/music", sim::Response::text(body, "application/json"));
        // A new capture for each row, so the count below takes in only this row's lines.
        platform::LogCapture log;
        auto request = plaza->requestWithGraphPath("me/music");
        ASSERT_TRUE(request);
        ASSERT_TRUE(waitFor([&] { return !request->loading(); }));
        std::size_t lines = 0;
        for (const auto& line : log.lines()) {
            if (line.rfind("PZRequestDelegate.didLoad: ", 0) != 0) continue;
            ++lines;
            EXPECT_LE(line.size(), 1024u);
        }
        // Exactly one: with none, the length check above would pass without having looked at
        // anything.
        EXPECT_EQ(lines, 1u);
    }
}

TEST_F(PlazaTest, RequestErrorsAreLoggedAndTheSessionDelegateIsNotTold) {
    platform::LogCapture log;
    auto request = plaza->requestWithMethodName("stream.publish", {{"message", "hi"}}, "POST");
    ASSERT_TRUE(waitFor([&] { return !request->loading(); }));
    EXPECT_TRUE(log.contains("PZRequestDelegate.didFailWithError: The operation couldn't be completed. "
                             "(plazaErrDomain error 190.)"));
    // A failed request is a matter for the request's own delegate. It is reported neither as a
    // failed login nor as a log out.
    EXPECT_TRUE(session->events.empty());
}

TEST_F(PlazaTest, LogOutEndsTheSessionWithTheOldTokenAndForgetsEverything) {
    // A session from the return address and a login cookie of the dialog host.
    ASSERT_TRUE(plaza->handleOpenURL(kOwnBase + "#access_token=PZ." + kAppId + ".5&expires_in=3600"));
    auto host = platform::net::URL::fromString(server.baseURL());
    // SetUp points all three service addresses at the simulator, so its host is also the dialog
    // host whose cookie counts as the login.
    platform::net::HTTPCookieStorage::shared().setCookie(
        platform::net::HTTPCookie("pz_user", "100001", host->host(), "/"));
    ASSERT_TRUE(plaza->isLoggedIn());
    ASSERT_TRUE(plaza->isAuthenticated());
    // Drops the login event that handleOpenURL recorded, so that only the log out is compared.
    session->events.clear();

    plaza->logout();
    // The main loop has not run since logout was called, so the delegate is told at once, without
    // waiting for the server's answer.
    EXPECT_EQ(session->events, (std::vector<std::string>{"logout"}));
    EXPECT_FALSE(plaza->accessToken());
    EXPECT_FALSE(plaza->expirationDate());
    EXPECT_FALSE(plaza->isSessionValid());
    EXPECT_FALSE(plaza->isLoggedIn());
    EXPECT_FALSE(plaza->isAuthenticated());
    // Both keys must be gone from the defaults as well, or a new client would restore the ended
    // session.
    EXPECT_TRUE(UserDefaults::standard().objectForKey(Plaza::kTokenKey).isNull());
    EXPECT_TRUE(UserDefaults::standard().objectForKey(Plaza::kExpirationKey).isNull());

    auto received = waitForRequest("/method/auth.expireSession");
    ASSERT_TRUE(received);
    EXPECT_EQ(received->method, "GET");
    // The client has already forgotten the token, so the request must have taken it before it was
    // cleared.
    EXPECT_EQ(received->queryValue("access_token"), std::string("PZ.") + kAppId + ".5");
    ASSERT_TRUE(waitFor([&] { return !plaza->request()->loading(); }));
}

}  // namespace
}  // namespace plazatest
