/*
 * Checks how cookies are read from Set-Cookie fields, matched against URLs, kept in the shared
 * store and sent back with requests. The HTTPCookieTest cases parse and match cookies without
 * touching the store, the storage tests drive the shared store directly, and the round-trip tests
 * load through URLConnection from a test server. Tables of cases carry much of the detail. Two
 * things outlive a single test, the shared store and the clock's manual time, so tests that change
 * them have to put them back.
 */
#include <gtest/gtest.h>

#include "platform/foundation/Clock.h"
#include "platform/net/HTTPCookie.h"
#include "platform/net/HTTPCookieStorage.h"
#include "platform/net/URLConnection.h"
#include "platform/net/tests/NetTestSupport.h"
#include "platform/testing/Pump.h"

using namespace platform;
using namespace platform::net;

namespace {

// Dereferences the parsed URL unchecked, so the text must be one that URL::fromString accepts.
URL url(const char* text) { return *URL::fromString(text); }

// Gives each test an empty cookie store. The leading :: on testing matters, because platform has a
// testing namespace of its own that the using directive above also brings into view.
class CookieStorageTest : public ::testing::Test {
protected:
    // The store is shared with other tests in the process, so it is emptied before the test as
    // well as after it; exact cookie counts depend on that.
    void SetUp() override { storage.deleteAllCookies(); }
    void TearDown() override { storage.deleteAllCookies(); }
    HTTPCookieStorage& storage = HTTPCookieStorage::shared();
};

// Adds nothing to SimTest; it only gives the round-trip tests a suite name of their own.
class CookieRoundTripTest : public nettest::SimTest {};

}  // namespace

// Without a Domain attribute the cookie keeps the bare host, and with one it gets a lower-case
// domain with a leading dot. The default path is the URL's path up to its last slash, so
// /account/login.aspx gives /account, and a Path that does not start with a slash falls back to
// the same default.
TEST(HTTPCookieTest, ParsesSetCookieWithRFC6265Rules) {
    const URL from = url("http://www.example.com/account/login.aspx");
    struct Case {
        const char* line;
        bool accepted;
        const char* domain;
        const char* path;
    } cases[] = {
        {"sid=abc", true, "www.example.com", "/account"},           // host-only, default path
        {"sid=abc; Path=/", true, "www.example.com", "/"},
        {"sid=abc; Domain=example.com; Path=/", true, ".example.com", "/"},
        {"sid=abc; Domain=.Example.COM", true, ".example.com", "/account"},
        {"sid=abc; Domain=other.com", false, "", ""},                 // not our domain
        {"sid=abc; Domain=com", false, "", ""},                       // a bare top domain
        {"sid=abc; Path=relative", true, "www.example.com", "/account"},
        {"novalue", false, "", ""},
        {"=abc", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto cookie = HTTPCookie::parseSetCookie(c.line, from);
        // An ASSERT, because the lines below dereference the cookie. Refused lines stop at the
        // continue, so their empty domain and path are never compared.
        ASSERT_EQ(cookie.has_value(), c.accepted);
        if (!cookie) continue;
        EXPECT_EQ(cookie->name(), "sid");
        EXPECT_EQ(cookie->value(), "abc");
        EXPECT_EQ(cookie->domain(), c.domain);
        EXPECT_EQ(cookie->path(), c.path);
    }
    auto secure = HTTPCookie::parseSetCookie("t=1; Secure; HttpOnly; Max-Age=60", from);
    ASSERT_TRUE(secure);
    EXPECT_TRUE(secure->isSecure());
    EXPECT_TRUE(secure->isHTTPOnly());
    ASSERT_TRUE(secure->expiresDate());
    // The real clock runs here and may move between parsing and this check, hence the tolerance of
    // 5 seconds.
    EXPECT_NEAR(secure->expiresDate()->timeIntervalSince1970(), Clock::now() + 60, 5);

    auto dated = HTTPCookie::parseSetCookie("t=1; Expires=Wed, 09 Jun 2021 10:18:14 GMT", from);
    ASSERT_TRUE(dated && dated->expiresDate());
    // 9 June 2021 began at 1623196800, and 10:18:14 adds 37094 seconds, which makes 1623233894.
    EXPECT_EQ(dated->expiresDate()->timeIntervalSince1970(), 1623233894.0);
    EXPECT_FALSE(dated->isSessionOnly());
}

// An Expires value is either read to the exact second or ignored as a whole. Impossible days and
// times are not rolled over: 31 February does not become 3 March, and 24:00:00 does not become the
// next midnight. The year 1601 is still read and 1600 is not.
TEST(HTTPCookieTest, ReadsExpiresDatesInTheSpellingsServersUse) {
    const URL from = url("http://www.example.com/");
    struct Case {
        const char* date;
        std::optional<double> expected;  // nothing: the attribute is ignored
    } cases[] = {
        {"Wed, 09 Jun 2021 10:18:14 GMT", 1623233894},
        {"Wednesday, 09-Jun-21 10:18:14 GMT", 1623233894},
        {"Wed Jun  9 10:18:14 2021", 1623233894},
        {"09 jun 2021 10:18:14", 1623233894},
        {"Tue, 09 Jun 70 10:18:14 GMT", 13774694},   // two-digit years 70-99 are 19xx
        {"Wed, 09 Jun 99 10:18:14 GMT", 928923494},
        {"Fri, 09 Jun 00 10:18:14 GMT", 960545894},  // and 00-69 are 20xx
        {"Sun, 09 Jun 69 10:18:14 GMT", 3137998694},
        {"Sat, 29 Feb 2020 00:00:00 GMT", 1582934400},
        {"Fri, 01 Jan 1960 00:00:00 GMT", -315619200},
        {"Mon, 01 Jan 1601 00:00:00 GMT", -11644473600},
        {"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799},
        {"Sun, 31 Feb 2021 10:18:14 GMT", std::nullopt},
        {"Fri, 29 Feb 2019 00:00:00 GMT", std::nullopt},
        {"Wed, 09 Jun 2021 24:00:00 GMT", std::nullopt},
        {"Wed, 09 Jun 2021 10:60:00 GMT", std::nullopt},
        {"Wed, 09 Jun 1600 10:18:14 GMT", std::nullopt},
        {"Wed, 09 Jun 2021", std::nullopt},
        {"Wed, 09 Foo 2021 10:18:14 GMT", std::nullopt},
        {"Wed, 123 Jun 2021 10:18:14 GMT", std::nullopt},
        {"tomorrow", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.date);
        auto cookie = HTTPCookie::parseSetCookie(std::string("t=1; Expires=") + c.date, from);
        // An unreadable date costs the cookie its expiry, not its existence, so parsing has to
        // succeed for each row.
        ASSERT_TRUE(cookie);
        // Must come before the comparison below, which dereferences the date. Comparing doubles
        // exactly is fine there, since whole seconds of this size have no rounding.
        ASSERT_EQ(cookie->expiresDate().has_value(), c.expected.has_value());
        if (c.expected) {
            EXPECT_EQ(cookie->expiresDate()->timeIntervalSince1970(), *c.expected);
        }
    }
}

// Max-Age takes digits with an optional minus sign and nothing else, so "+60", "1.5" and "10abc"
// are ignored rather than read in part. Zero and negative values still parse into a cookie with a
// date that is not in the future; taking such a cookie out is the store's work, tested further
// down.
TEST(HTTPCookieTest, MaxAgeIsAWholeNumberOfSecondsOrNothing) {
    const URL from = url("http://www.example.com/");
    // A fixed clock makes the expected dates exact: 1700000000 plus a Max-Age of 60 is 1700000060,
    // with no tolerance needed.
    Clock::useManualTime(1700000000);
    struct Case {
        const char* attributes;
        std::optional<double> expected;  // nothing: a session cookie
    } cases[] = {
        {"Max-Age=60", 1700000060},
        {"Max-Age=0060", 1700000060},
        {"Max-Age=0", 1700000000},
        {"Max-Age=-5", 1699999995},
        {"Max-Age=10abc", std::nullopt},
        {"Max-Age=1.5", std::nullopt},
        {"Max-Age= 60", 1700000060},  // white space around a value is no part of it
        {"Max-Age=+60", std::nullopt},
        {"Max-Age=-", std::nullopt},
        {"Max-Age=", std::nullopt},
        {"Max-Age=abc", std::nullopt},
        // An ignored Max-Age leaves Expires in force; a valid one wins over it.
        {"Expires=Wed, 09 Jun 2021 10:18:14 GMT; Max-Age=10abc", 1623233894},
        {"Max-Age=60; Expires=Wed, 09 Jun 2021 10:18:14 GMT", 1700000060},
        {"Max-Age=60; Max-Age=x", 1700000060},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attributes);
        auto cookie = HTTPCookie::parseSetCookie(std::string("t=1; ") + c.attributes, from);
        ASSERT_TRUE(cookie);
        ASSERT_EQ(cookie->expiresDate().has_value(), c.expected.has_value());
        if (c.expected) {
            EXPECT_EQ(cookie->expiresDate()->timeIntervalSince1970(), *c.expected);
        }
    }
    // The manual time is not tied to this test, so real time has to be back before later tests
    // read the clock.
    Clock::useRealTime();
}

TEST(HTTPCookieTest, APublicSuffixTakesNoCookieForAllItsSites) {
    struct Case {
        const char* from;
        const char* domainAttribute;
        const char* domain;  // nullptr: refused
    } cases[] = {
        {"http://www.example.co.uk/", "co.uk", nullptr},
        {"http://www.example.co.uk/", ".CO.UK", nullptr},
        {"http://www.example.co.uk/", "uk", nullptr},
        {"http://www.example.co.uk/", "example.co.uk", ".example.co.uk"},
        {"http://www.example.co.uk/", "www.example.co.uk", ".www.example.co.uk"},
        {"http://someone.github.io/", "github.io", nullptr},  // suffixes run by companies count too
        {"http://someone.github.io/", "someone.github.io", ".someone.github.io"},
        {"http://www.example.com/", "com", nullptr},
        // A host that is itself a public suffix keeps a cookie of its own.
        {"http://co.uk/", "co.uk", "co.uk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " Domain=" + c.domainAttribute);
        auto cookie = HTTPCookie::parseSetCookie(std::string("t=1; Domain=") + c.domainAttribute, url(c.from));
        // A null domain in the row stands for refusal, and the continue below keeps it from
        // reaching the std::string built at the end of the loop, which must not be given null.
        ASSERT_EQ(cookie.has_value(), c.domain != nullptr);
        if (!cookie) continue;
        EXPECT_EQ(cookie->domain(), c.domain);
        // The co.uk row is the one accepted row whose domain has no leading dot. Its cookie has to
        // be host-only, or it would go to the sites below co.uk after all. Wrapping in std::string
        // compares the text instead of the pointers.
        EXPECT_EQ(cookie->isHostOnly(), std::string(c.domain) == "co.uk");
    }
}

// A domain without a leading dot matches that host alone; ".example.com" matches example.com and
// hosts below it, but not badexample.com, which merely ends in the same letters. Paths match on
// whole components: "/docs" covers /docs/page and not /docsother.
TEST(HTTPCookieTest, MatchesDomainPathAndScheme) {
    const HTTPCookie hostOnly("a", "1", "www.example.com", "/docs");
    const HTTPCookie domain("b", "2", ".example.com", "/");
    // Differs from the cookie above in its final argument, which marks it secure, so the one https
    // row is the only one where it matches.
    const HTTPCookie secure("c", "3", ".example.com", "/", std::nullopt, true);
    struct Case {
        const char* url;
        // The expected answers bear the same names as the cookies above; the loop tells them apart
        // by the "c." in front.
        bool hostOnly, domain, secure;
    } cases[] = {
        {"http://www.example.com/docs", true, true, false},
        {"http://www.example.com/docs/page", true, true, false},
        {"http://www.example.com/docsother", false, true, false},
        {"http://WWW.EXAMPLE.COM/docs", true, true, false},
        {"http://sub.example.com/docs", false, true, false},
        {"http://example.com/", false, true, false},
        {"http://badexample.com/", false, false, false},
        {"https://a.example.com/x", false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(hostOnly.matchesURL(url(c.url)), c.hostOnly);
        EXPECT_EQ(domain.matchesURL(url(c.url)), c.domain);
        EXPECT_EQ(secure.matchesURL(url(c.url)), c.secure);
    }
}

// One field may hold several cookies, and a field may also occur more than once under differently
// cased names. The cookies come out in the order in which they were sent.
TEST(HTTPCookieTest, ReadsSeveralCookiesFromJoinedAndRepeatedFields) {
    HTTPHeaderFields fields;
    fields.add("Set-Cookie", "a=1; Expires=Wed, 09 Jun 2100 10:18:14 GMT; Path=/, b=2");
    fields.add("set-cookie", "c=3");
    auto cookies = HTTPCookie::cookiesWithResponseHeaderFields(fields, url("http://h.example/x"));
    ASSERT_EQ(cookies.size(), 3u);
    EXPECT_EQ(cookies[0].name(), "a");
    // Shows that the comma after "Wed" did not end the first cookie; a split there would have lost
    // the date.
    EXPECT_TRUE(cookies[0].expiresDate());
    EXPECT_EQ(cookies[1].name(), "b");
    EXPECT_EQ(cookies[2].name(), "c");
    EXPECT_EQ(HTTPCookie::requestHeaderFieldsWithCookies(cookies).get("Cookie"), "a=1; b=2; c=3");
    // With no cookies there is no Cookie field at all, rather than an empty one.
    EXPECT_TRUE(HTTPCookie::requestHeaderFieldsWithCookies({}).empty());
}

// A comma separates cookies only when white space follows it, but that alone is not enough: the
// last row has such a comma inside its date, and only the second one starts a new cookie.
TEST(HTTPCookieTest, ACommaWithoutASpaceBelongsToTheValue) {
    const URL from = url("http://h.example/");
    struct Case {
        const char* field;
        std::vector<std::pair<std::string, std::string>> cookies;
    } cases[] = {
        {"c=a,b=c", {{"c", "a,b=c"}}},
        {"c=a,b=c; Path=/", {{"c", "a,b=c"}}},
        {"list=1,2,3", {{"list", "1,2,3"}}},
        // Fields joined with ", " are still taken apart.
        {"c=a, b=c", {{"c", "a"}, {"b", "c"}}},
        {"c=a; Expires=Wed, 09 Jun 2100 10:18:14 GMT, b=c", {{"c", "a"}, {"b", "c"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        HTTPHeaderFields fields{{"Set-Cookie", c.field}};
        // Collected into one list so that a single comparison covers the number, order, names and
        // values of the cookies.
        std::vector<std::pair<std::string, std::string>> read;
        for (const auto& cookie : HTTPCookie::cookiesWithResponseHeaderFields(fields, from))
            read.emplace_back(cookie.name(), cookie.value());
        EXPECT_EQ(read, c.cookies);
    }
}

// A script may change what is its own to change, but not a cookie the server marked HttpOnly. The
// rows run in order against one store, so the accepted ones leave their mark on the header checked
// after the loop.
TEST_F(CookieStorageTest, AScriptNeverReplacesOrDeletesAnHTTPOnlyCookie) {
    const URL site = url("http://www.example.com/");
    storage.setCookie(*HTTPCookie::parseSetCookie("sid=server; Path=/; HttpOnly", site));
    storage.setCookie(*HTTPCookie::parseSetCookie("pref=1; Path=/", site));
    struct Case {
        const char* setByScript;
        bool taken;
    } cases[] = {
        {"sid=evil; Path=/", false},
        {"sid=; Path=/; Max-Age=0", false},
        {"sid=evil; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT", false},
        {"sid=evil; Path=/; HttpOnly", false},
        {"fresh=1; Path=/; HttpOnly", false},  // nor sets one
        {"pref=2; Path=/", true},
        {"sid=other; Path=/deeper", true},  // another path is another cookie
        // The same cookie for the whole domain: still the server's cookie.
        {"sid=evil; Path=/; Domain=www.example.com", false},
        {"sid=evil; Path=/; Domain=.www.example.com", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setByScript);
        // The answer tells whether the store took the cookie. A refused deletion counts as not
        // taken, which is why the Max-Age=0 row for sid expects false.
        EXPECT_EQ(storage.setCookieFromScript(*HTTPCookie::parseSetCookie(c.setByScript, site)), c.taken);
    }
    // The cookie with the longer path comes first. Of the two at "/", sid was stored before pref
    // and stays ahead of it, although pref has since been replaced.
    EXPECT_EQ(storage.cookieHeaderForURL(url("http://www.example.com/deeper")), "sid=other; sid=server; pref=2");
    // Deleting a cookie that is not HttpOnly is allowed to a script and counts as taken.
    EXPECT_TRUE(storage.setCookieFromScript(*HTTPCookie::parseSetCookie("pref=; Path=/; Max-Age=0", site)));
    // The script's sid=other is still stored, but its path /deeper does not cover "/", so only the
    // server's cookie is sent.
    EXPECT_EQ(storage.cookieHeaderForURL(site), "sid=server");

    // The server itself may replace and delete it.
    storage.setCookie(*HTTPCookie::parseSetCookie("sid=renewed; Path=/; HttpOnly", site));
    EXPECT_EQ(storage.cookieHeaderForURL(site), "sid=renewed");
    storage.setCookie(*HTTPCookie::parseSetCookie("sid=; Path=/; Max-Age=0", site));
    // No matching cookie means no value at all, not an empty string.
    EXPECT_EQ(storage.cookieHeaderForURL(site), std::nullopt);

    // A server's cookie for the whole domain is not shadowed by a page's
    // host-only one of the same name.
    const URL shop = url("http://example.com/");
    storage.setCookie(*HTTPCookie::parseSetCookie("token=server; Path=/; Domain=example.com; HttpOnly", shop));
    // Here the stored cookie has the domain form and the script's is host-only, the reverse of the
    // last two rows above; both spellings have to count as the same cookie.
    EXPECT_FALSE(storage.setCookieFromScript(*HTTPCookie::parseSetCookie("token=evil; Path=/", shop)));
    EXPECT_EQ(storage.cookieHeaderForURL(shop), "token=server");
}

// Follows one store through its whole life, so each step builds on what the earlier ones left
// behind. The cookie "deep" is never touched until the end and accounts for one of the two in the
// counts below.
TEST_F(CookieStorageTest, StoresReplacesExpiresAndDeletes) {
    const URL site = url("http://login.example.com/PlayerUserService/PlayerLogin.aspx");
    storage.setCookies({*HTTPCookie::parseSetCookie("session=1; Path=/", site),
                        *HTTPCookie::parseSetCookie("deep=x; Path=/PlayerUserService", site)},
                       site);
    EXPECT_EQ(storage.cookieHeaderForURL(site), "deep=x; session=1");  // longer path first
    // Both cookies are host-only for login.example.com, so a sibling host gets neither.
    EXPECT_FALSE(storage.cookieHeaderForURL(url("http://other.example.com/")));

    // Same name, domain and path: replaced in place, whether the domain is
    // given (the cookie then goes to sub-domains too) or not.
    storage.setCookie(*HTTPCookie::parseSetCookie("session=2; Path=/", site));
    EXPECT_EQ(storage.cookies().size(), 2u);
    EXPECT_EQ(storage.cookieHeaderForURL(url("http://login.example.com/")), "session=2");
    storage.setCookie(*HTTPCookie::parseSetCookie("session=3; Path=/; Domain=login.example.com", site));
    EXPECT_EQ(storage.cookies().size(), 2u);
    // The Domain attribute widened the cookie to hosts below login.example.com, while the count of
    // 2 shows that it took the host-only cookie's place instead of joining it.
    EXPECT_EQ(storage.cookieHeaderForURL(url("http://eu.login.example.com/")), "session=3");
    storage.setCookie(*HTTPCookie::parseSetCookie("session=2; Path=/", site));
    EXPECT_EQ(storage.cookies().size(), 2u);
    // Storing it again without Domain makes it host-only once more; a leftover of the wider cookie
    // would show up here.
    EXPECT_EQ(storage.cookieHeaderForURL(url("http://eu.login.example.com/")), std::nullopt);

    // An expired Set-Cookie removes the stored cookie.
    storage.setCookie(*HTTPCookie::parseSetCookie("session=gone; Path=/; Max-Age=0", site));
    // "deep" is still stored, but its path /PlayerUserService does not cover "/", so nothing is
    // left to send.
    EXPECT_EQ(storage.cookieHeaderForURL(url("http://login.example.com/")), std::nullopt);

    // Cookies expire with the platform clock.
    Clock::useManualTime(Clock::now());
    storage.setCookie(*HTTPCookie::parseSetCookie("short=1; Path=/; Max-Age=30", site));
    EXPECT_TRUE(storage.cookieHeaderForURL(url("http://login.example.com/")));
    // One second past the Max-Age of 30.
    Clock::advance(31);
    EXPECT_FALSE(storage.cookieHeaderForURL(url("http://login.example.com/")));
    for (const auto& c : storage.cookies()) EXPECT_NE(c.name(), "short");  // and gone for good
    Clock::useRealTime();

    // A cookie for another domain is not taken from this site's answer.
    storage.setCookies({HTTPCookie("evil", "1", ".elsewhere.com")}, site);
    // setCookies is given the answering URL and drops cookies whose domain does not cover its
    // host; .elsewhere.com does not cover login.example.com.
    for (const auto& c : storage.cookies()) EXPECT_NE(c.name(), "evil");

    auto remaining = storage.cookies();
    // Only "deep" is left: session was deleted, short has expired and evil was refused.
    ASSERT_EQ(remaining.size(), 1u);
    storage.deleteCookie(remaining[0]);
    EXPECT_TRUE(storage.cookies().empty());
}

// Takes cookies the whole way: a synchronous load fills the shared store, an asynchronous one
// sends them, and then the per-request switch and an emptied store each keep them back.
TEST_F(CookieRoundTripTest, CookiesFromAnswersGoBackWithLaterRequests) {
    server.respond("GET", "/PlayerUserService/PlayerLogin.aspx",
                   sim::Response::text("ok").withCookie("Login=abc123; Path=/").withCookie("Lang=en; Path=/"));
    server.respond("GET", "/SongRelay/SongRelay.asmx/GetNextItemEx3", sim::Response::xml("<item/>"));
    Error error;
    // platform::testing is written out because a bare testing would be ambiguous between
    // GoogleTest's namespace and the platform's own.
    ASSERT_TRUE(platform::testing::OnWorker([&] { return URLConnection::sendSynchronousRequest(URLRequest(server.url("/PlayerUserService/PlayerLogin.aspx")),
                                                      nullptr, &error); }));
    // Both cookies came in one answer, so this also checks that a second Set-Cookie does not
    // replace the first.
    ASSERT_EQ(HTTPCookieStorage::shared().cookies().size(), 2u);

    // Asynchronous load: the stored cookies are sent.
    auto recorder = std::make_shared<nettest::Recorder>();
    URLConnection::connectionWithRequest(URLRequest(server.url("/SongRelay/SongRelay.asmx/GetNextItemEx3")), recorder);
    // The load goes on after connectionWithRequest returns, so the request must not be inspected
    // before the recorder has seen it end.
    ASSERT_TRUE(runUntil([&] { return recorder->ended(); }));
    auto relay = server.requestsTo("/SongRelay/SongRelay.asmx/GetNextItemEx3");
    ASSERT_EQ(relay.size(), 1u);
    EXPECT_EQ(relay[0].header("Cookie"), "Login=abc123; Lang=en");

    // With cookie handling off nothing is sent, and nothing new is stored.
    server.respond("GET", "/other", sim::Response::text("x").withCookie("Other=1; Path=/"));
    URLRequest plain(server.url("/other"));
    // The switch works in both directions: the two stored cookies stay out of this request, and
    // the answer's "Other" stays out of the store, whose count remains 2.
    plain.setHTTPShouldHandleCookies(false);
    ASSERT_TRUE(platform::testing::OnWorker([&] { return URLConnection::sendSynchronousRequest(plain, nullptr, &error); }));
    EXPECT_FALSE(server.requestsTo("/other").at(0).headers.contains("Cookie"));
    EXPECT_EQ(HTTPCookieStorage::shared().cookies().size(), 2u);

    // Deleted cookies are not sent any more.
    HTTPCookieStorage::shared().deleteAllCookies();
    // Forgets the earlier requests, so that at(0) below is the one made after the cookies were
    // deleted.
    server.clearRequests();
    ASSERT_TRUE(platform::testing::OnWorker([&] { return URLConnection::sendSynchronousRequest(URLRequest(server.url("/SongRelay/SongRelay.asmx/GetNextItemEx3")),
                                                      nullptr, &error); }));
    EXPECT_FALSE(server.requests().at(0).headers.contains("Cookie"));
}

// The cookie arrives with the redirect itself, not with the final answer, so it has to be stored
// before the follow-up request is put together.
TEST_F(CookieRoundTripTest, CookiesSetByARedirectAreStoredAndSentToTheTarget) {
    server.respond("GET", "/login", sim::Response::redirect("/home").withCookie("session=s1; Path=/"));
    server.respond("GET", "/home", sim::Response::text("home"));
    auto recorder = std::make_shared<nettest::Recorder>();
    URLConnection::connectionWithRequest(URLRequest(server.url("/login")), recorder);
    ASSERT_TRUE(runUntil([&] { return recorder->ended(); }));
    // The body is that of /home, which proves the redirect was followed before the header is
    // checked.
    EXPECT_EQ(recorder->data, "home");
    EXPECT_EQ(server.requestsTo("/home").at(0).header("Cookie"), "session=s1");
}
