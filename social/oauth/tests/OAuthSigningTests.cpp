// OAuth 1.0 signing: the base string, the signature and the header, checked
// against the published "photos.example.net" example, plus the encoding rules.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Random.h"
#include "social/oauth/OAHMAC_SHA1SignatureProvider.h"
#include "social/oauth/OAMutableURLRequest.h"

using social::OAConsumer;
using social::OAMutableURLRequest;
using social::OARequestParameter;
using social::OAToken;

namespace {

const OAConsumer kConsumer("dpf43f3p2l4k3l03", "kd94hf93k423kf44");
const OAToken kToken("nnch734d00sl2jdk", "pfkkdhi9sl3r4s00");

// The 36-character upper-case text of a random (version 4) UUID.
bool isUpperCaseUUID(const std::string& text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return text[14] == '4' && std::string("89AB").find(text[19]) != std::string::npos;
}

OAMutableURLRequest photosRequest(std::string url = "http://photos.example.net/photos?file=vacation.jpg&size=original") {
    return OAMutableURLRequest(std::move(url), kConsumer, kToken, std::nullopt, nullptr, "kllo9940pd9333jh",
                               "1191242096");
}

TEST(OAuthSigning, PublishedPhotosExample) {
    OAMutableURLRequest request = photosRequest();
    EXPECT_EQ(request.signatureBaseString(),
              "GET&http%3A%2F%2Fphotos.example.net%2Fphotos&file%3Dvacation.jpg%26oauth_consumer_key%3D"
              "dpf43f3p2l4k3l03%26oauth_nonce%3Dkllo9940pd9333jh%26oauth_signature_method%3DHMAC-SHA1%26"
              "oauth_timestamp%3D1191242096%26oauth_token%3Dnnch734d00sl2jdk%26oauth_version%3D1.0%26"
              "size%3Doriginal");
    request.prepare();
    EXPECT_EQ(request.signature(), "tR3+Ty81lMeYAr/Fid0kMTYa/WM=");
    EXPECT_EQ(request.valueForHTTPHeaderField("authorization"),
              "OAuth realm=\"\", oauth_consumer_key=\"dpf43f3p2l4k3l03\", oauth_token=\"nnch734d00sl2jdk\", "
              "oauth_signature_method=\"HMAC-SHA1\", oauth_signature=\"tR3%2BTy81lMeYAr%2FFid0kMTYa%2FWM%3D\", "
              "oauth_timestamp=\"1191242096\", oauth_nonce=\"kllo9940pd9333jh\", oauth_version=\"1.0\"");

    // Preparing again repeats the same nonce, timestamp and signature.
    request.prepare();
    EXPECT_EQ(request.signature(), "tR3+Ty81lMeYAr/Fid0kMTYa/WM=");

    // The same request built with setParameters signs the same.
    OAMutableURLRequest built = photosRequest("http://photos.example.net/photos");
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
    ASSERT_TRUE(request.signatureProvider());
    EXPECT_EQ(request.signatureProvider()->name(), "HMAC-SHA1");
    EXPECT_EQ(request.signature(), "");
}

TEST(OAuthSigning, EmptyTokenSignsWithTheConsumerSecretAlone) {
    // The access-token exchange: no token yet.
    OAMutableURLRequest request("https://api.example.net/oauth/access_token", kConsumer, std::nullopt,
                                std::nullopt, nullptr, "N", "1");
    request.setHTTPMethod("POST");
    request.setParameters({{"x_auth_mode", "client_auth"}, {"x_auth_username", "ann"}, {"x_auth_password", "p w"}});
    request.prepare();

    const std::string base = request.signatureBaseString();
    EXPECT_EQ(base,
              "POST&https%3A%2F%2Fapi.example.net%2Foauth%2Faccess_token&oauth_consumer_key%3Ddpf43f3p2l4k3l03"
              "%26oauth_nonce%3DN%26oauth_signature_method%3DHMAC-SHA1%26oauth_timestamp%3D1%26"
              "oauth_version%3D1.0%26x_auth_mode%3Dclient_auth%26x_auth_password%3Dp%2520w%26"
              "x_auth_username%3Dann");
    social::OAHMAC_SHA1SignatureProvider hmac;
    EXPECT_EQ(request.signature(), hmac.signClearText(base, "kd94hf93k423kf44&"));
    const std::string header = *request.valueForHTTPHeaderField("Authorization");
    EXPECT_EQ(header.find("oauth_token"), std::string::npos);
    EXPECT_EQ(header.find("oauth_verifier"), std::string::npos);
    EXPECT_EQ(request.httpBody().toString(), "x_auth_mode=client_auth&x_auth_username=ann&x_auth_password=p%20w");
    EXPECT_EQ(request.valueForHTTPHeaderField("Content-Length"), "65");
    EXPECT_EQ(request.valueForHTTPHeaderField("Content-Type"), "application/x-www-form-urlencoded");
}

TEST(OAuthSigning, BodyPairsAreEncodedOnceMore) {
    OAMutableURLRequest request("http://api.example.net/statuses/update.xml?ignored=1", kConsumer, kToken,
                                std::nullopt, nullptr, "N", "1");
    request.setHTTPMethod("POST");
    request.setHTTPBody(platform::Data::fromString("status=a%20b"));
    const std::string base = request.signatureBaseString();
    EXPECT_NE(base.find("%26status%3Da%2520b"), std::string::npos) << base;
    // Only the part of the address before "?" is signed; a POST's query is not a parameter.
    EXPECT_EQ(base.rfind("POST&http%3A%2F%2Fapi.example.net%2Fstatuses%2Fupdate.xml&", 0), 0u) << base;
    EXPECT_EQ(base.find("ignored"), std::string::npos);
}

TEST(OAuthSigning, PairsSortAsWholeStrings) {
    OAMutableURLRequest request("http://h/p", kConsumer, OAToken(), std::nullopt, nullptr, "N", "1");
    request.setParameters({{"a", "x"}, {"a1", "x"}, {"a", "w"}});
    // "a1=x" before "a=w": the digit 1 sorts before the equals sign.
    EXPECT_EQ(request.signatureBaseString(),
              "GET&http%3A%2F%2Fh%2Fp&a1%3Dx%26a%3Dw%26a%3Dx%26oauth_consumer_key%3Ddpf43f3p2l4k3l03%26"
              "oauth_nonce%3DN%26oauth_signature_method%3DHMAC-SHA1%26oauth_timestamp%3D1%26"
              "oauth_version%3D1.0");
}

TEST(OAuthSigning, VerifierAndRealmInTheHeader) {
    OAToken token("tk", "ts");
    token.setPin("12 34");
    OAMutableURLRequest request("http://h/p", kConsumer, token, std::string("http://h/"), nullptr, "N", "7");
    request.prepare();
    // The pin goes in as it stands and is encoded with the joined text.
    EXPECT_NE(request.signatureBaseString().find("%26oauth_verifier%3D12%2034%26oauth_version"), std::string::npos)
        << request.signatureBaseString();
    const std::string header = *request.valueForHTTPHeaderField("Authorization");
    EXPECT_EQ(header.rfind("OAuth realm=\"http%3A%2F%2Fh%2F\", oauth_consumer_key=", 0), 0u) << header;
    EXPECT_NE(header.find(", oauth_version=\"1.0\", oauth_verifier=\"12 34\""), std::string::npos) << header;
    EXPECT_TRUE(header.ends_with(", oauth_version=\"1.0\", oauth_verifier=\"12 34\"")) << header;
}

TEST(OAuthParameters, QueryIsReplacedForGetAndDelete) {
    for (const char* method : {"GET", "DELETE"}) {
        OAMutableURLRequest request("http://h/p?x=1", kConsumer);
        request.setHTTPMethod(method);
        request.setParameters({{"a", "b"}});
        EXPECT_EQ(request.url().absoluteString(), "http://h/p?a=b") << method;
        EXPECT_TRUE(request.httpBody().empty());
        ASSERT_TRUE(request.parameters());
        EXPECT_EQ(*request.parameters(), (std::vector<OARequestParameter>{{"a", "b"}}));
    }
}

TEST(OAuthParameters, ReservedCharactersSurviveTheBody) {
    OAMutableURLRequest request("http://h/p", kConsumer);
    request.setHTTPMethod("POST");
    request.setParameters({{"v", "p&s=1"}, {"w", "\xc3\xa9 ~"}});
    EXPECT_EQ(request.httpBody().toString(), "v=p%26s%3D1&w=%C3%A9%20~");
    // Read back as two pairs, each in its encoded form.
    EXPECT_EQ(*request.parameters(),
              (std::vector<OARequestParameter>{{"v", "p%26s%3D1"}, {"w", "%C3%A9%20~"}}));
}

TEST(OAuthParameters, ReadingOddTexts) {
    OAMutableURLRequest request("http://h/p", kConsumer);
    EXPECT_FALSE(request.parameters());  // no query
    request.setURL(*platform::net::URL::fromString("http://h/p?"));
    EXPECT_FALSE(request.parameters());
    request.setURL(*platform::net::URL::fromString("http://h/p?flag&a=1&&b=x=y#frag"));
    EXPECT_EQ(*request.parameters(),
              (std::vector<OARequestParameter>{{"flag", ""}, {"a", "1"}, {"b", "x%3Dy"}}));
    request.setHTTPMethod("POST");
    EXPECT_FALSE(request.parameters());  // no body
}

TEST(OAuthEncoding, URLEncodedStringDoesNotEncodeTwice) {
    struct Case {
        const char* in;
        const char* out;
    };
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
    EXPECT_EQ(OARequestParameter("a b", "a%20b").URLEncodedNameValuePair(), "a%20b=a%2520b");
    EXPECT_EQ(OAMutableURLRequest::URLStringWithoutQueryFromURL("http://h/p?a=1?b"), "http://h/p");
    EXPECT_EQ(OAMutableURLRequest::URLStringWithoutQueryFromURL("http://h/p"), "http://h/p");
}

TEST(OAuthNonce, NonceAndTimestampComeFromRandomAndClock) {
    platform::Clock::useManualTime(1191242096.75);
    platform::Random::seed(42);
    OAMutableURLRequest first("http://h/p", kConsumer);
    platform::Random::seed(42);
    OAMutableURLRequest second("http://h/p", kConsumer);
    OAMutableURLRequest third("http://h/p", kConsumer);

    EXPECT_EQ(first.timestamp(), "1191242096");
    EXPECT_EQ(first.nonce(), second.nonce());
    EXPECT_NE(second.nonce(), third.nonce());
    EXPECT_TRUE(isUpperCaseUUID(first.nonce())) << first.nonce();
    first.prepare();
    second.prepare();
    EXPECT_EQ(first.signature(), second.signature());

    platform::Clock::advance(3600);
    EXPECT_EQ(OAMutableURLRequest("http://h/p", kConsumer).timestamp(), "1191245696");
}

}  // namespace
