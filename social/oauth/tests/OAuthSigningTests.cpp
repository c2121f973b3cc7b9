// OAuth 1.0 signing: the base string, the signature and the header, checked
// against the published "photos.example.net" example, plus the encoding rules.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Random.h"
#include "platform/foundation/Text.h"
#include "social/oauth/OAHMAC_SHA1SignatureProvider.h"
#include "social/oauth/OAMutableURLRequest.h"

using social::OAConsumer;
using social::OAMutableURLRequest;
using social::OARequestParameter;
using social::OAToken;

namespace {

// The credentials of the published example. The signatures written out below depend on both
// secrets, so a change here breaks them.
const OAConsumer kConsumer("dpf43f3p2l4k3l03", "kd24iq12o263ja94");
const OAToken kToken("nnpp935s01sl7vtp", "pfsferu6ol9j7j98");

// The 36-character upper-case text of a random (version 4) UUID.
bool isUpperCaseUUID(const std::string& text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The hyphens stand at 8, 13, 18 and 23, which splits the digits into groups of 8, 4, 4, 4
        // and 12.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    // Position 14 holds the version digit. Position 19 holds the variant, whose two top bits are
    // 10, which leaves 8, 9, A and B.
    return text[14] == '4' && std::string("89AB").find(text[19]) != std::string::npos;
}

// The nonce and timestamp are fixed, so the base string and signature can be compared with
// written-out values. The request comes back unprepared.
OAMutableURLRequest photosRequest(std::string url = "http://photos.example.net/photos?file=vacation.jpg&size=original") {
    return OAMutableURLRequest(std::move(url), kConsumer, kToken, std::nullopt, nullptr, "kllo9940pd9333jh",
                               "1191242096");
}

TEST(OAuthSigning, PublishedPhotosExample) {
    OAMutableURLRequest request = photosRequest();
    // The pairs are sorted, so "file" comes before the oauth_ items and "size" after them. The
    // joined text is then escaped as a whole, which turns each "=" into %3D and each "&" into %26.
    EXPECT_EQ(request.signatureBaseString(),
              "GET&http%3A%2F%2Fphotos.example.net%2Fphotos&file%3Dvacation.jpg%26oauth_consumer_key%3D"
              "dpf43f3p2l4k3l03%26oauth_nonce%3Dkllo9940pd9333jh%26oauth_signature_method%3DHMAC-SHA1%26"
              "oauth_timestamp%3D1191242096%26oauth_token%3Dnnpp935s01sl7vtp%26oauth_version%3D1.0%26"
              "size%3Doriginal");
    request.prepare();
    // The signature is kept as plain Base64; only the header escapes it, so "+", "/" and "="
    // become %2B, %2F and %3D there.
    EXPECT_EQ(request.signature(), "tR3+Ty81lMeYAr/Fid0kMTYa/WM=");
    // The realm is sent in the header but takes no part in the base string above. The field is
    // found here under a lower-case name, so the lookup must ignore case.
    EXPECT_EQ(request.valueForHTTPHeaderField("authorization"),
              "OAuth realm=\"\", oauth_consumer_key=\"dpf43f3p2l4k3l03\", oauth_token=\"nnpp935s01sl7vtp\", "
              "oauth_signature_method=\"HMAC-SHA1\", oauth_signature=\"tR3%2BTy81lMeYAr%2FFid0kMTYa%2FWM%3D\", "
              "oauth_timestamp=\"1191242096\", oauth_nonce=\"kllo9940pd9333jh\", oauth_version=\"1.0\"");

    // Preparing again repeats the same nonce, timestamp and signature.
    request.prepare();
    EXPECT_EQ(request.signature(), "tR3+Ty81lMeYAr/Fid0kMTYa/WM=");

    // The same request built with setParameters signs the same.
    OAMutableURLRequest built = photosRequest("http://photos.example.net/photos");
    // For a GET the pairs become the query, so this request ends up with the same address as the
    // first one and must have the same signature.
    built.setParameters({{"file", "vacation.jpg"}, {"size", "original"}});
    EXPECT_EQ(built.url().absoluteString(), "http://photos.example.net/photos?file=vacation.jpg&size=original");
    built.prepare();
    EXPECT_EQ(built.signature(), "tR3+Ty81lMeYAr/Fid0kMTYa/WM=");
}

TEST(OAuthSigning, RequestDefaults) {
    OAMutableURLRequest request = photosRequest();
    EXPECT_EQ(request.timeoutInterval(), 10.0);
    EXPECT_EQ(request.cachePolicy(), platform::net::URLCachePolicy::ReloadIgnoringLocalCacheData);
    EXPECT_EQ(request.httpMethod(), "GET");
    EXPECT_EQ(request.realm(), "");
    // photosRequest() passes a null provider, so this checks that the constructor has put the
    // default in its place.
    ASSERT_TRUE(request.signatureProvider());
    EXPECT_EQ(request.signatureProvider()->name(), "HMAC-SHA1");
    EXPECT_EQ(request.signature(), "");
}

TEST(OAuthSigning, EmptyTokenSignsWithTheConsumerSecretAlone) {
    // The access-token exchange: no token yet.
    OAMutableURLRequest request("https://api.example.net/oauth/access_token", kConsumer, std::nullopt,
                                std::nullopt, nullptr, "N", "1");
    request.setHTTPMethod("POST");
    // The password is given after the user name and contains a space, to exercise both the sorting
    // and the double escaping checked below.
    request.setParameters({{"x_auth_mode", "client_auth"}, {"x_auth_username", "ann"}, {"x_auth_password", "p w"}});
    request.prepare();

    const std::string base = request.signatureBaseString();
    // The space becomes %20 in its pair and %2520 when the joined pairs are escaped again.
    // x_auth_password sorts before x_auth_username although it was given later.
    EXPECT_EQ(base,
              "POST&https%3A%2F%2Fapi.example.net%2Foauth%2Faccess_token&oauth_consumer_key%3Ddpf43f3p2l4k3l03"
              "%26oauth_nonce%3DN%26oauth_signature_method%3DHMAC-SHA1%26oauth_timestamp%3D1%26"
              "oauth_version%3D1.0%26x_auth_mode%3Dclient_auth%26x_auth_password%3Dp%2520w%26"
              "x_auth_username%3Dann");
    social::OAHMAC_SHA1SignatureProvider hmac;
    // The "&" stays in the key even though no token secret follows it; without it the server would
    // compute another signature.
    EXPECT_EQ(request.signature(), hmac.signClearText(base, "kd24iq12o263ja94&"));
    const std::string header = *request.valueForHTTPHeaderField("Authorization");
    // An empty token leaves its items out altogether, here as in the base string, rather than
    // sending them with empty values.
    EXPECT_EQ(header.find("oauth_token"), std::string::npos);
    EXPECT_EQ(header.find("oauth_verifier"), std::string::npos);
    // The body keeps the order in which the pairs were given; the sorting is for the signed text
    // only.
    EXPECT_EQ(request.httpBody().toString(), "x_auth_mode=client_auth&x_auth_username=ann&x_auth_password=p%20w");
    // The length counts the escaped body: pairs of 23, 19 and 21 bytes and two "&" make 65.
    EXPECT_EQ(request.valueForHTTPHeaderField("Content-Length"), "65");
    EXPECT_EQ(request.valueForHTTPHeaderField("Content-Type"), "application/x-www-form-urlencoded");
}

TEST(OAuthSigning, RFC5849WorkedExample) {
    // The POST of RFC 5849 section 3.4.1.1: parameters in the query (escaped,
    // one without a value), in a form body (one without "=", a "+" for a
    // space) and in the oauth_ items. The RFC's request carries no
    // oauth_version; ours always does, and it sorts last.
    const OAConsumer consumer("9djdj82h48djs9d2", "j49sk3j29djd");
    const OAToken token("kkk9d7dh3k39sjv7", "dh893hdasih9");
    // The value of b5 shows the layers: %3D%253D is read as "=%3D", escaped once to %3D%253D
    // again, and escaped with the joined pairs to %253D%25253D.
    OAMutableURLRequest request("http://example.com/request?b5=%3D%253D&a3=a&c%40=&a2=r%20b", consumer, token,
                                std::string("Example"), nullptr, "7d8f3e4a", "137131201");
    request.setHTTPMethod("POST");
    request.setValue("application/x-www-form-urlencoded", "Content-Type");
    // The name c2 has no "=" and is signed as "c2=". The value 2+q is read as "2 q" and escaped to
    // 2%20q, so this a3 sorts before the query's a3=a.
    request.setHTTPBody(platform::Data::fromString("c2&a3=2+q"));
    // The sorting compares escaped names: c%40 comes before c2 because "%" is below "2". Compared
    // unescaped, "c@" would come after "c2".
    EXPECT_EQ(request.signatureBaseString(),
              "POST&http%3A%2F%2Fexample.com%2Frequest&a2%3Dr%2520b%26a3%3D2%2520q%26a3%3Da%26b5%3D%253D%25253D"
              "%26c%2540%3D%26c2%3D%26oauth_consumer_key%3D9djdj82h48djs9d2%26oauth_nonce%3D7d8f3e4a%26"
              "oauth_signature_method%3DHMAC-SHA1%26oauth_timestamp%3D137131201%26oauth_token%3D"
              "kkk9d7dh3k39sjv7"
              "%26oauth_version%3D1.0");
}

// The base string as the parts a reader checks: method, address, and the
// parameters before they are encoded once more.
std::string baseString(const std::string& method, const std::string& uri, const std::string& parameters) {
    // The pairs are passed in with their first escaping done, so a space written as %20 in a case
    // comes out as %2520.
    return method + "&" + platform::PercentEscape(uri) + "&" + platform::PercentEscape(parameters);
}

// These are the items of a request with kConsumer, an empty token, nonce N and timestamp 1,
// already in sorted order. They can be used as one block because no case has a parameter name that
// sorts between them.
const std::string kOAuthItems =
    "oauth_consumer_key=dpf43f3p2l4k3l03&oauth_nonce=N&oauth_signature_method=HMAC-SHA1&oauth_timestamp=1&"
    "oauth_version=1.0";

TEST(OAuthSigning, BaseStringAsAConformingServerBuildsIt) {
    struct Case {
        const char* name;
        const char* method;
        const char* url;
        const char* body;
        const char* contentType;  // null: none
        const char* uri;          // what the address contributes
        std::string parameters;   // the joined pairs, before the last encoding
    };
    // SortByNameThenValue would catch a sort of the joined pairs: "1" is below "=", so a1=x would
    // then come before a=w, while by name "a" comes first. HttpsDefaultPort shows that an empty
    // path is signed as "/", and PathEscapesAsWritten that %2F and %7e in a path are neither
    // decoded nor put in upper case.
    const Case cases[] = {
        // Requests where the old and the standard ways agree.
        {"GetWithQuery", "GET", "http://h/p?b=2&a=1", "", nullptr, "http://h/p", "a=1&b=2&" + kOAuthItems},
        {"PostFormBody", "POST", "http://h/p", "status=a%20b", "application/x-www-form-urlencoded", "http://h/p",
         kOAuthItems + "&status=a%20b"},
        // The query counts whatever the method.
        {"PostQuery", "POST", "http://h/p?q=1", "b=2", "application/x-www-form-urlencoded", "http://h/p",
         "b=2&" + kOAuthItems + "&q=1"},
        {"PutQuery", "PUT", "http://h/p?q=1", "b=2", "application/x-www-form-urlencoded", "http://h/p",
         "b=2&" + kOAuthItems + "&q=1"},
        {"LowerCaseMethod", "post", "http://h/p?q=1", "", nullptr, "http://h/p", kOAuthItems + "&q=1"},
        // Only a form body is made of parameters.
        {"JsonBody", "POST", "http://h/p", "{\"a\":1}", "application/json", "http://h/p", kOAuthItems},
        {"XmlBodyWithEquals", "PUT", "http://h/p?q=1", "<a b=\"1\"/>", "text/xml", "http://h/p",
         kOAuthItems + "&q=1"},
        {"FormTypeWithCharset", "POST", "http://h/p", "b=2", " Application/X-WWW-Form-URLEncoded ; charset=UTF-8",
         "http://h/p", "b=2&" + kOAuthItems},
        {"BodyWithoutTypeGoesAsAForm", "POST", "http://h/p", "b=2", nullptr, "http://h/p", "b=2&" + kOAuthItems},
        // "+" in form text is a space; an escaped plus stays a plus.
        {"PlusInQuery", "GET", "http://h/p?q=a+b%2Bc", "", nullptr, "http://h/p", kOAuthItems + "&q=a%20b%2Bc"},
        {"PlusInBody", "POST", "http://h/p", "s=x+y&t=%2B", nullptr, "http://h/p",
         kOAuthItems + "&s=x%20y&t=%2B"},
        // By name, then by value: a=... before a1=..., whatever the values.
        {"SortByNameThenValue", "GET", "http://h/p?a1=x&a=x&a=w&a-=z", "", nullptr, "http://h/p",
         "a=w&a=x&a-=z&a1=x&" + kOAuthItems},
        // The address, normalised.
        {"SchemeHostCaseAndDefaultPort", "GET", "HTTP://EXAMPLE.COM:80/r%20v/X?id=123", "", nullptr,
         "http://example.com/r%20v/X", "id=123&" + kOAuthItems},
        {"OtherPortKept", "GET", "https://www.example.net:8080/?q=1", "", nullptr, "https://www.example.net:8080/",
         kOAuthItems + "&q=1"},
        {"HttpsDefaultPort", "GET", "https://Api.Example.net:443", "", nullptr, "https://api.example.net/",
         kOAuthItems},
        {"PathEscapesAsWritten", "GET", "http://user:pw@h:8080/a%2Fb/%7e#frag", "", nullptr,
         "http://h:8080/a%2Fb/%7e", kOAuthItems},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The empty token keeps oauth_token out of the text, as kOAuthItems expects.
        OAMutableURLRequest request(c.url, kConsumer, OAToken(), std::nullopt, nullptr, "N", "1");
        // A text that is not a valid URL gives the empty URL, so a mistyped row stops here instead
        // of failing in a puzzling way below.
        ASSERT_FALSE(request.url().isEmpty());
        request.setHTTPMethod(c.method);
        if (c.contentType) request.setValue(c.contentType, "Content-Type");
        request.setHTTPBody(platform::Data::fromString(c.body));
        // The base string is built from the request as it stands, so it needs no prepare(). The
        // expected method is put in upper case because one row sets "post".
        EXPECT_EQ(request.signatureBaseString(),
                  baseString(platform::ToUpper(c.method), c.uri, c.parameters));
    }
}

TEST(OAuthSigning, OAuthValuesAndSecretsAreEncodedExactlyOnce) {
    // The %41 is part of the secret and key. Decoded, it would turn into "A" and stand for other
    // credentials, so it must be escaped to %2541.
    OAToken token("t/k=%41", "t+s%41");
    token.setPin("12 34");
    const OAConsumer consumer("c k", "c%41s&");
    OAMutableURLRequest request("http://h/p", consumer, token, std::string("http://h/"), nullptr, "N", "7");
    request.prepare();
    EXPECT_EQ(request.signatureBaseString(),
              baseString("GET", "http://h/p",
                         "oauth_consumer_key=c%20k&oauth_nonce=N&oauth_signature_method=HMAC-SHA1&"
                         "oauth_timestamp=7&oauth_token=t%2Fk%3D%2541&oauth_verifier=12%2034&oauth_version=1.0"));
    // The key is made of the secrets as they stand, each encoded.
    social::OAHMAC_SHA1SignatureProvider hmac;
    // The secret "c%41s&" becomes c%2541s%26, so the "&" that joins the two secrets is the only
    // bare one in the key. URLEncodedString() would not do for this, since it decodes %41 first
    // and so gives another key.
    EXPECT_EQ(request.signature(), hmac.signClearText(request.signatureBaseString(), "c%2541s%26&t%2Bs%2541"));
    // The header carries each value encoded once, so the server decodes the
    // very values that were signed.
    const std::string header = *request.valueForHTTPHeaderField("Authorization");
    // The header has an order of its own, not the sorted one, and the verifier comes last. The
    // realm is escaped like the other values.
    EXPECT_EQ(header, "OAuth realm=\"http%3A%2F%2Fh%2F\", oauth_consumer_key=\"c%20k\", "
                      "oauth_token=\"t%2Fk%3D%2541\", oauth_signature_method=\"HMAC-SHA1\", oauth_signature=\"" +
                          platform::PercentEscape(request.signature()) +
                          "\", oauth_timestamp=\"7\", oauth_nonce=\"N\", oauth_version=\"1.0\", "
                          "oauth_verifier=\"12%2034\"");
}

TEST(OAuthParameters, QueryIsReplacedForGetAndDelete) {
    for (const char* method : {"GET", "DELETE"}) {
        OAMutableURLRequest request("http://h/p?x=1", kConsumer);
        request.setHTTPMethod(method);
        request.setParameters({{"a", "b"}});
        // The old x=1 is gone: the pairs take the place of the query and are not added to it.
        EXPECT_EQ(request.url().absoluteString(), "http://h/p?a=b") << method;
        EXPECT_TRUE(request.httpBody().empty());
        ASSERT_TRUE(request.parameters());
        EXPECT_EQ(*request.parameters(), (std::vector<OARequestParameter>{{"a", "b"}}));
    }
}

TEST(OAuthParameters, ReservedCharactersSurviveTheBody) {
    OAMutableURLRequest request("http://h/p", kConsumer);
    request.setHTTPMethod("POST");
    // The second value is an e with an acute accent, two bytes in UTF-8, then a space and "~".
    // Each of the two bytes gets its own escape, while "~" stays as it is.
    request.setParameters({{"v", "p&s=1"}, {"w", "\xc3\xa9 ~"}});
    // Escaping the "&" and "=" inside the first value is what keeps it one pair; left bare, they
    // would read as a second pair named "s".
    EXPECT_EQ(request.httpBody().toString(), "v=p%26s%3D1&w=%C3%A9%20~");
    // Read back as two pairs, each in its encoded form.
    EXPECT_EQ(*request.parameters(),
              (std::vector<OARequestParameter>{{"v", "p%26s%3D1"}, {"w", "%C3%A9%20~"}}));
}

TEST(OAuthParameters, ReadingOddTexts) {
    OAMutableURLRequest request("http://h/p", kConsumer);
    EXPECT_FALSE(request.parameters());  // no query
    // A "?" with nothing after it counts as no parameters, the same as an address without one.
    request.setURL(*platform::net::URL::fromString("http://h/p?"));
    EXPECT_FALSE(request.parameters());
    // The piece "flag" gets an empty value, the empty piece between the two "&" is dropped, and
    // b=x=y is split at its first "=", which leaves the value "x=y" to be escaped as x%3Dy. The
    // fragment is not part of the query.
    request.setURL(*platform::net::URL::fromString("http://h/p?flag&a=1&&b=x=y#frag"));
    EXPECT_EQ(*request.parameters(),
              (std::vector<OARequestParameter>{{"flag", ""}, {"a", "1"}, {"b", "x%3Dy"}}));
    // The address still has its query, but for a POST only the body is read, and there is none.
    request.setHTTPMethod("POST");
    EXPECT_FALSE(request.parameters());  // no body
}

TEST(OAuthEncoding, URLEncodedStringDoesNotEncodeTwice) {
    struct Case {
        const char* in;
        const char* out;
    };
    // A "%" without two hex digits after it cannot be decoded, so it stands for itself and becomes
    // %25, as in "100%" and "%zz". Decoding first also brings %c3%a9 to upper case. A "+" is a
    // plus here and becomes %2B; it means a space only where form text is read for signing.
    const Case cases[] = {
        {"abcXYZ019-._~", "abcXYZ019-._~"},
        {"a b", "a%20b"},
        {"a%20b", "a%20b"},
        {"a+b", "a%2Bb"},
        {"100%", "100%25"},
        {"%zz", "%25zz"},
        {"\xc3\xa9", "%C3%A9"},
        {"%c3%a9", "%C3%A9"},
        {"!*'();:@&=$,/?#[]", "%21%2A%27%28%29%3B%3A%40%26%3D%24%2C%2F%3F%23%5B%5D"},
    };
    for (const Case& c : cases) EXPECT_EQ(OAMutableURLRequest::URLEncodedString(c.in), c.out) << c.in;
    // The pair's own encoding does not decode first, unlike URLEncodedString(), so a value that
    // already holds %20 is taken literally and becomes a%2520b.
    EXPECT_EQ(OARequestParameter("a b", "a%20b").URLEncodedNameValuePair(), "a%20b=a%2520b");
    // The cut is at the first "?"; a later one belongs to the query and goes with it.
    EXPECT_EQ(OAMutableURLRequest::URLStringWithoutQueryFromURL("http://h/p?a=1?b"), "http://h/p");
    EXPECT_EQ(OAMutableURLRequest::URLStringWithoutQueryFromURL("http://h/p"), "http://h/p");
}

TEST(OAuthNonce, NonceAndTimestampComeFromRandomAndClock) {
    platform::Clock::useManualTime(1191242096.75);
    platform::Random::seed(42);
    OAMutableURLRequest first("http://h/p", kConsumer);
    // Seeding again restarts the random sequence, so the second request draws the same nonce as
    // the first. The third is made without a new seed, draws further along the sequence and gets
    // another one.
    platform::Random::seed(42);
    OAMutableURLRequest second("http://h/p", kConsumer);
    OAMutableURLRequest third("http://h/p", kConsumer);

    // The fraction .75 is cut off; rounding would give 1191242097.
    EXPECT_EQ(first.timestamp(), "1191242096");
    EXPECT_EQ(first.nonce(), second.nonce());
    EXPECT_NE(second.nonce(), third.nonce());
    EXPECT_TRUE(isUpperCaseUUID(first.nonce())) << first.nonce();
    first.prepare();
    second.prepare();
    // With the same address, consumer, nonce and timestamp, nothing is left that could make the
    // two signatures differ.
    EXPECT_EQ(first.signature(), second.signature());

    platform::Clock::advance(3600);
    // The clock now stands at 1191242096.75 + 3600 = 1191245696.75, and a request made after the
    // advance takes the new time, again without its fraction.
    EXPECT_EQ(OAMutableURLRequest("http://h/p", kConsumer).timestamp(), "1191245696");
}

}  // namespace
