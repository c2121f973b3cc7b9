/*
 * These tests pin down the behaviour of URL, HTTPHeaderFields and URLResponse by comparing results
 * with literal strings. Parsing comes first, then resolving references against a base, origin
 * comparison, and building URLs from raw parts; header storage and the values a response derives
 * from its headers and URL come last. Tables of cases drive the parsing, resolving and origin
 * tests. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/net/HTTPHeaderFields.h"
#include "platform/net/URL.h"
#include "platform/net/URLResponse.h"

using namespace platform::net;

TEST(URLTest, ParsesParts) {
    struct Case {
        const char* text;
        const char* scheme;
        const char* host;
        std::optional<int> port;
        const char* path;
        const char* query;
        const char* fragment;
        const char* last;
    };
    // Expected paths are percent-decoded, so "/p%20q/" becomes "/p q" and its trailing slash is
    // dropped. The last component ignores such a slash too, except that a path of just "/" yields
    // "/". An IPv6 host is expected without its brackets.
    const Case cases[] = {
        {"http://example.com", "http", "example.com", std::nullopt, "", "", "", ""},
        {"http://example.com/", "http", "example.com", std::nullopt, "/", "", "", "/"},
        {"https://a.b.example.com:8443/x/y.xml?q=1&r=two#frag", "https", "a.b.example.com", 8443,
         "/x/y.xml", "q=1&r=two", "frag", "y.xml"},
        {"http://127.0.0.1:1234/GuideWebServices/GenreGuideService.asmx/GetGenreHierarchy?dist=5",
         "http", "127.0.0.1", 1234, "/GuideWebServices/GenreGuideService.asmx/GetGenreHierarchy",
         "dist=5", "", "GetGenreHierarchy"},
        {"http://user:pw@host/p%20q/", "http", "host", std::nullopt, "/p q", "", "", "p q"},
        {"http://[::1]:80/v6", "http", "::1", 80, "/v6", "", "", "v6"},
        {"pzconnect://success?auth_token=abc", "pzconnect", "success", std::nullopt, "", "auth_token=abc",
         "", ""},
        {"mailto:someone@example.com", "mailto", "", std::nullopt, "someone@example.com", "", "", "someone@example.com"},
        {"file:///tmp/a%20b/c.plist", "file", "", std::nullopt, "/tmp/a b/c.plist", "", "", "c.plist"},
        {"/relative/path?x", "", "", std::nullopt, "/relative/path", "x", "", "path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto url = URL::fromString(c.text);
        // The checks below dereference the result, so a failed parse has to end the test here.
        // ASSERT leaves the whole test function, which means later cases do not run either.
        ASSERT_TRUE(url);
        // The text must survive unchanged, escapes and credentials included, even though path()
        // returns a decoded form.
        EXPECT_EQ(url->absoluteString(), c.text);
        EXPECT_EQ(url->scheme(), c.scheme);
        EXPECT_EQ(url->host(), c.host);
        EXPECT_EQ(url->port(), c.port);
        EXPECT_EQ(url->path(), c.path);
        EXPECT_EQ(url->query(), c.query);
        EXPECT_EQ(url->fragment(), c.fragment);
        EXPECT_EQ(url->lastPathComponent(), c.last);
    }
    auto url = URL::fromString("http://user:pw@host/p");
    EXPECT_EQ(url->user(), "user");
    EXPECT_EQ(url->password(), "pw");
    // The resource specifier is everything after the scheme's colon, leading slashes included.
    EXPECT_EQ(URL::fromString("mmbrowser://www.example.com/x")->resourceSpecifier(), "//www.example.com/x");
    EXPECT_EQ(URL::fromString("http://h/v.MP4?x=1")->pathExtension(), "MP4");
    // An empty query is distinct from no query: the bare "?" counts, although query() could not
    // tell the two apart by an empty string.
    EXPECT_TRUE(URL::fromString("http://h/?")->hasQuery());
    EXPECT_FALSE(URL::fromString("http://h/")->hasQuery());
}

TEST(URLTest, RejectsTextThatIsNotAURL) {
    const char* bad[] = {
        "",                              // nothing
        "http://host/a b",               // a space must be escaped
        "http://host/%zz",               // malformed escape
        "http://host/%4",                // truncated escape
        "http://host/a#b#c",             // second fragment mark
        "http://host:80x/",              // port is not a number
        "http://host:99999/",            // port out of range
        "http://host/\xc3\xa9",          // raw UTF-8
        "http://host/<script>",          // angle brackets
        "http://[::1/",                  // unclosed IPv6 literal
    };
    // EXPECT rather than ASSERT lets the loop go on, so one run reports each text that was wrongly
    // accepted.
    for (const char* text : bad) EXPECT_FALSE(URL::fromString(text)) << text;
}

TEST(URLTest, ResolvesReferencesAgainstABase) {
    // RFC 3986, section 5.4.
    auto base = URL::fromString("http://a/b/c/d;p?q");
    ASSERT_TRUE(base);
    // A relative path replaces what follows the last slash of the base path "/b/c/d;p", so "g"
    // gives "/b/c/g". Surplus ".." segments stop at the root: "../../../g" gives "/g". The base
    // query survives only when the reference has neither path nor query, as with "" and "#s".
    const std::pair<const char*, const char*> cases[] = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {";x", "http://a/b/c/;x"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../g", "http://a/g"},
        {"../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
    };
    for (const auto& [reference, expected] : cases) {
        auto resolved = URL::fromString(reference, *base);
        ASSERT_TRUE(resolved) << reference;
        EXPECT_EQ(resolved->absoluteString(), expected) << reference;
    }
    // A base without a path.
    EXPECT_EQ(URL::fromString("appConfigServlet?apid=7", *URL::fromString("http://ads.example"))->absoluteString(),
              "http://ads.example/appConfigServlet?apid=7");
}

// In the first case the base path "dir" loses its only segment, leaving "a/..//evil.example/p".
// Removing "a/.." leaves "//evil.example/p", and the expected "/." in front keeps that a path.
TEST(URLTest, AResolvedPathNeverReadsBackAsAHost) {
    // Dot segments can leave a path that starts with "//"; without an
    // authority in front such a text would name "evil.example" as its host.
    struct Case {
        const char* base;
        const char* reference;
        const char* expected;
    } cases[] = {
        {"http:dir", "a/..//evil.example/p", "http:/.//evil.example/p"},
        {"http:/dir/page", "/..//evil.example/p", "http:/.//evil.example/p"},
        {"x-app:a/b", "../..//evil.example", "x-app:/.//evil.example"},
        // With an authority a path may well start with "//".
        {"http://host/dir/", "a/..//evil.example/p", "http://host/dir//evil.example/p"},
        {"http://host", "/..//evil.example/p", "http://host//evil.example/p"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " + " + c.reference);
        auto resolved = URL::fromString(c.reference, *URL::fromString(c.base));
        ASSERT_TRUE(resolved);
        EXPECT_EQ(resolved->absoluteString(), c.expected);
        // Parsing the result's own text again must give the same host, authority flag and encoded
        // path; otherwise the written form would mean something other than the object it came
        // from.
        auto reread = URL::fromString(resolved->absoluteString());
        ASSERT_TRUE(reread);
        EXPECT_EQ(reread->host(), resolved->host());
        EXPECT_EQ(reread->hasAuthority(), resolved->hasAuthority());
        EXPECT_EQ(reread->encodedPath(), resolved->encodedPath());
    }
}

TEST(URLTest, SameOriginIsSchemeHostAndPort) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"http://h.example/a", "http://h.example/b?q", true},
        {"http://H.Example/", "HTTP://h.example:80/", true},
        {"https://h.example/", "https://h.example:443/x", true},
        {"http://h.example/", "http://h.example:8080/", false},
        {"http://h.example:8080/", "http://h.example:8081/", false},
        {"https://h.example/", "http://h.example/", false},
        {"http://h.example/", "https://h.example/", false},
        {"http://h.example/", "http://other.example/", false},
        {"http://127.0.0.1/", "http://localhost/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(URL::fromString(c.a)->isSameOrigin(*URL::fromString(c.b)), c.same);
        // The swapped call checks that the answer does not depend on which URL is asked.
        EXPECT_EQ(URL::fromString(c.b)->isSameOrigin(*URL::fromString(c.a)), c.same);
    }
}

TEST(URLTest, QueryPairsAndComposition) {
    auto url = URL::fromString("http://h/p?a=1&b=two%20words&c&&d=x%3Dy&e=a+b");
    ASSERT_TRUE(url);
    // Pairs are split before they are decoded, so "d=x%3Dy" yields the value "x=y". The empty
    // piece in "&&" is dropped, while "c" without "=" is kept with an empty value.
    const URL::QueryPairs expected = {{"a", "1"}, {"b", "two words"}, {"c", ""}, {"d", "x=y"}, {"e", "a+b"}};
    EXPECT_EQ(url->queryPairs(), expected);
    // Passing true turns "+" into a space; by default it stays a literal plus.
    EXPECT_EQ(url->queryPairs(true).back().second, "a b");
    EXPECT_EQ(url->queryValue("d"), "x=y");
    EXPECT_FALSE(url->queryValue("zz"));

    // Escaping "&" inside a value keeps it from starting a new pair, and "é" is escaped as its two
    // UTF-8 bytes.
    EXPECT_EQ(URL::queryString({{"name", "a b&c"}, {"x", "é"}}), "name=a%20b%26c&x=%C3%A9");
    // The path is passed raw and gets escaped, while the query must already be encoded: "v%20w" is
    // not escaped a second time.
    auto composed = URL::compose("http", "127.0.0.1", 8080, "/a path/x.xml", URL::queryString({{"k", "v w"}}));
    ASSERT_TRUE(composed);
    EXPECT_EQ(composed->absoluteString(), "http://127.0.0.1:8080/a%20path/x.xml?k=v%20w");
    EXPECT_EQ(composed->path(), "/a path/x.xml");

    auto base = *URL::fromString("http://h/api");
    // The argument is one component, so its slash becomes "%2F" instead of adding a level.
    EXPECT_EQ(base.appendingPathComponent("me/feed").absoluteString(), "http://h/api/me%2Ffeed");
    EXPECT_EQ(base.appendingQueryPairs({{"unique", "1"}}).absoluteString(), "http://h/api?unique=1");
    // With a query already present the new pair is joined by "&" instead of "?", and an empty
    // value still writes its "=".
    EXPECT_EQ(URL::fromString("http://h/api?a=1")->appendingQueryPairs({{"b", ""}}).absoluteString(),
              "http://h/api?a=1&b=");
}

TEST(URLTest, FileURLs) {
    // The "#" must be escaped, or the rest of the name would read back as a fragment.
    URL url = URL::fileURLWithPath("/tmp/My Folder/a#b.mp4");
    EXPECT_EQ(url.absoluteString(), "file:///tmp/My%20Folder/a%23b.mp4");
    EXPECT_TRUE(url.isFileURL());
    EXPECT_EQ(url.path(), "/tmp/My Folder/a#b.mp4");
    EXPECT_EQ(url.lastPathComponent(), "a#b.mp4");
    EXPECT_EQ(url.pathExtension(), "mp4");
    // The second argument marks a directory, which adds the trailing slash.
    EXPECT_EQ(URL::fileURLWithPath("/var/cache", true).absoluteString(), "file:///var/cache/");
    EXPECT_FALSE(URL::fromString("http://h/")->isFileURL());
}

// Names match regardless of case. add() keeps repeated fields as separate lines, while set()
// replaces the value.
TEST(HTTPHeaderFieldsTest, CaseInsensitiveAndRepeated) {
    HTTPHeaderFields fields;
    fields.add("Set-Cookie", "a=1");
    fields.add("set-cookie", "b=2");
    fields.set("Content-Type", "text/xml");
    fields.set("content-type", "text/html");
    EXPECT_EQ(fields.value("SET-COOKIE"), "a=1, b=2");
    EXPECT_EQ(fields.values("Set-Cookie"), (std::vector<std::string>{"a=1", "b=2"}));
    EXPECT_EQ(fields.value("Content-Type"), "text/html");
    // Index 2 follows from the two cookie lines, which stay separate even though value() joins
    // them with ", ".
    EXPECT_EQ(fields.lines()[2].first, "Content-Type");  // the first spelling stays
    EXPECT_EQ(fields.size(), 3u);
    // Removing a name drops every line that carries it, here both cookies.
    fields.remove("SET-cookie");
    EXPECT_FALSE(fields.contains("Set-Cookie"));
    EXPECT_EQ(fields.get("missing"), "");
    EXPECT_EQ(fields.dictionary().at("Content-Type").asString(), "text/html");
}

TEST(URLResponseTest, ReadsLengthTypeAndEncoding) {
    URLResponse response(*URL::fromString("http://h/dir/file.xml"), 200,
                         HTTPHeaderFields{{"Content-Length", "35"},
                                          {"Content-Type", "Text/XML; Charset=\"UTF-8\""}});
    EXPECT_TRUE(response.isHTTP());
    EXPECT_EQ(response.expectedContentLength(), 35);
    EXPECT_EQ(response.mimeType(), "text/xml");
    // The charset is expected without its quotes and in lower case.
    EXPECT_EQ(response.textEncodingName(), "utf-8");
    EXPECT_EQ(response.suggestedFilename(), "file.xml");

    URLResponse unknown(*URL::fromString("http://h/"), 200, HTTPHeaderFields{{"Content-Length", "x1"}});
    // A length that is not a number is reported as -1, meaning unknown, rather than 0.
    EXPECT_EQ(unknown.expectedContentLength(), -1);
    EXPECT_EQ(unknown.mimeType(), "");

    // A server cannot steer a download outside its folder.
    URLResponse attachment(*URL::fromString("http://h/get"), 200,
                           HTTPHeaderFields{{"Content-Disposition", "attachment; filename=\"../../etc/passwd\""}});
    // Only the part after the last slash of the header's filename is kept, and it takes precedence
    // over the URL's own "get".
    EXPECT_EQ(attachment.suggestedFilename(), "passwd");
}
