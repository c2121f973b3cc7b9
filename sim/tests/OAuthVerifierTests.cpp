// The simulator's OAuth check against published examples: RFC 5849's worked
// base string and the signed "photos.example.net" request, then the ways a
// request fails.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/crypto/Digest.h"
#include "platform/foundation/Text.h"
#include "sim/OAuthVerifier.h"

namespace {

// RFC 5849 section 3.4.1.1: query, form body and header parameters.
sim::Request rfcExampleRequest() {
    sim::Request request;
    request.method = "POST";
    request.path = "/request";
    // Picked for its escapes: b5 decodes to "=%3D" and is escaped anew, and "c%40" is the name
    // "c@". The name a3 appears here and again in the body.
    request.query = "b5=%3D%253D&a3=a&c%40=&a2=r%20b";
    // Nothing parses this request, so path, query and target have to be kept in step by hand.
    request.target = request.path + "?" + request.query;
    request.headers.set("Host", "example.com");
    request.headers.set("Content-Type", "application/x-www-form-urlencoded");
    request.headers.set("Authorization",
                        "OAuth realm=\"Example\", oauth_consumer_key=\"9djdj82h48djs9d2\", "
                        "oauth_token=\"kkg2d1bg8f75shh5\", oauth_signature_method=\"HMAC-SHA1\", "
                        "oauth_timestamp=\"137131201\", oauth_nonce=\"7d8f3e4a\", "
                        "oauth_signature=\"bYT5CMsGcbgUdFHObYMEfcx6bsw%3D\"");
    // "c2" has no "=" and counts as a parameter with an empty value. The plus is a blank in a form
    // body, so the second a3 has the value "2 q".
    request.body = "c2&a3=2+q";
    return request;
}

// The published signed GET of photos.example.net, with its secrets.
const char* const kConsumerSecret = "kd24iq12o263ja94";
const char* const kTokenSecret = "pfsferu6ol9j7j98";

// Builds a new request on every call, so a test can change its copy without touching another's.
sim::Request photosRequest() {
    sim::Request request;
    request.method = "GET";
    request.path = "/photos";
    request.query = "file=vacation.jpg&size=original";
    request.target = request.path + "?" + request.query;
    request.headers.set("Host", "photos.example.net");
    request.headers.set("Authorization",
                        "OAuth realm=\"http://photos.example.net/\", oauth_consumer_key=\"dpf43f3p2l4k3l03\", "
                        "oauth_token=\"nnpp935s01sl7vtp\", oauth_signature_method=\"HMAC-SHA1\", "
                        "oauth_signature=\"tR3%2BTy81lMeYAr%2FFid0kMTYa%2FWM%3D\", oauth_timestamp=\"1191242096\", "
                        "oauth_nonce=\"kllo9940pd9333jh\", oauth_version=\"1.0\"");
    return request;
}

// Changes the first place where `from` stands. The text must be there: replace() throws
// std::out_of_range when find() returns npos, so a mistyped search text cannot pass unnoticed as
// an unchanged header.
void replaceInHeader(sim::Request& request, const std::string& from, const std::string& to) {
    std::string header = request.header("Authorization");
    header.replace(header.find(from), from.size(), to);
    request.headers.set("Authorization", header);
}

TEST(OAuthVerifier, RebuildsTheRFCWorkedBaseString) {
    const sim::Request request = rfcExampleRequest();
    std::string why;
    // Parameters from all three sources are merged and sorted by name, then by value, so a3 "2 q"
    // comes before a3 "a". Values are escaped once as parameters and once more as part of the base
    // string: the blank becomes %20 and then %2520. The realm and the signature itself are left
    // out.
    EXPECT_EQ(sim::OAuthVerifier::signatureBaseString(request, &why),
              "POST&http%3A%2F%2Fexample.com%2Frequest&a2%3Dr%2520b%26a3%3D2%2520q%26a3%3Da%26b5%3D%253D%25253D"
              "%26c%2540%3D%26c2%3D%26oauth_consumer_key%3D9djdj82h48djs9d2%26oauth_nonce%3D7d8f3e4a%26"
              "oauth_signature_method%3DHMAC-SHA1%26oauth_timestamp%3D137131201%26oauth_token%3Dkkg2d1bg8f75shh5")
        << why;
    // The item comes back unescaped: the header has "%3D" at the end, the result "=".
    EXPECT_EQ(sim::OAuthVerifier::authorizationItem(request, "oauth_signature"), "bYT5CMsGcbgUdFHObYMEfcx6bsw=");
    // The realm can be read like any other item although it is not signed.
    EXPECT_EQ(sim::OAuthVerifier::authorizationItem(request, "realm"), "Example");
}

TEST(OAuthVerifier, AcceptsThePublishedSignature) {
    std::string why;
    sim::OAuthVerifier verifier;
    EXPECT_TRUE(verifier.verify(photosRequest(), kConsumerSecret, kTokenSecret, &why)) << why;
    // The host as a client may send it: any case, with the default port. The
    // same signed request again, on purpose: its signature alone is checked.
    sim::Request request = photosRequest();
    // The base string uses the host in lower case and without port 80, so this spelling gives the
    // same signature.
    request.headers.set("Host", "Photos.Example.NET:80");
    EXPECT_TRUE(sim::OAuthVerifier::checkSignature(request, kConsumerSecret, kTokenSecret, &why)) << why;
}

TEST(OAuthVerifier, RefusesWhatTheSecretsDoNotSign) {
    // Each case starts from the valid photos request and changes one thing, either in the request
    // or in a secret. The secrets have defaults for the published pair.
    struct Case {
        const char* name;
        std::function<void(sim::Request&)> change;
        std::string consumerSecret = kConsumerSecret;
        std::string tokenSecret = kTokenSecret;
        const char* why;  // the start of the reason
    };
    // QueryChanged and PathCase leave `target` alone, so their refusal shows that the signature
    // covers `query` and `path`. OtherPort is refused because a port other than the default is
    // part of the signed host. A header with an unclosed quote is treated like no OAuth header at
    // all.
    const Case cases[] = {
        {"WrongConsumerSecret", [](sim::Request&) {}, "kd32ny96f274oy22", kTokenSecret, "signature does not match"},
        {"WrongTokenSecret", [](sim::Request&) {}, kConsumerSecret, "", "signature does not match"},
        {"QueryChanged", [](sim::Request& r) { r.query = "file=vacation.jpg&size=small"; }, kConsumerSecret,
         kTokenSecret, "signature does not match"},
        {"FormBodyAdded",
         [](sim::Request& r) {
             // The type is set together with the body, because a body counts as parameters only
             // when it is declared as a form.
             r.headers.set("Content-Type", "application/x-www-form-urlencoded");
             r.body = "extra=1";
         },
         kConsumerSecret, kTokenSecret, "signature does not match"},
        {"MethodChanged", [](sim::Request& r) { r.method = "POST"; }, kConsumerSecret, kTokenSecret,
         "signature does not match"},
        {"OtherPort", [](sim::Request& r) { r.headers.set("Host", "photos.example.net:8080"); }, kConsumerSecret,
         kTokenSecret, "signature does not match"},
        {"PathCase", [](sim::Request& r) { r.path = "/Photos"; }, kConsumerSecret, kTokenSecret,
         "signature does not match"},
        {"SignatureChanged", [](sim::Request& r) { replaceInHeader(r, "tR3%2B", "tR4%2B"); }, kConsumerSecret,
         kTokenSecret, "signature does not match"},
        {"Plaintext", [](sim::Request& r) { replaceInHeader(r, "\"HMAC-SHA1\"", "\"PLAINTEXT\""); },
         kConsumerSecret, kTokenSecret, "signature method is not HMAC-SHA1: PLAINTEXT"},
        {"OtherVersion", [](sim::Request& r) { replaceInHeader(r, "\"1.0\"", "\"2.0\""); }, kConsumerSecret,
         kTokenSecret, "oauth_version is not 1.0: 2.0"},
        {"NoSignature",
         [](sim::Request& r) { replaceInHeader(r, "oauth_signature=\"tR3%2BTy81lMeYAr%2FFid0kMTYa%2FWM%3D\", ", ""); },
         kConsumerSecret, kTokenSecret, "no oauth_signature"},
        {"NoHeader", [](sim::Request& r) { r.headers.remove("Authorization"); }, kConsumerSecret, kTokenSecret,
         "no OAuth Authorization header"},
        {"BasicHeader", [](sim::Request& r) { r.headers.set("Authorization", "Basic YTpi"); }, kConsumerSecret,
         kTokenSecret, "no OAuth Authorization header"},
        {"UnclosedQuote", [](sim::Request& r) { r.headers.set("Authorization", "OAuth oauth_token=\"x"); },
         kConsumerSecret, kTokenSecret, "no OAuth Authorization header"},
        {"NoHost", [](sim::Request& r) { r.headers.remove("Host"); }, kConsumerSecret, kTokenSecret,
         "no Host header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The request and the verifier are both new for each case. With a shared verifier the
        // repeated nonce could become the reason for a refusal and hide the one being tested.
        sim::Request request = photosRequest();
        c.change(request);
        std::string why;
        sim::OAuthVerifier verifier;
        EXPECT_FALSE(verifier.verify(request, c.consumerSecret, c.tokenSecret, &why));
        // rfind with position 0 can match only at the start, so this tests for a prefix and leaves
        // the rest of the reason free.
        EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
    }
}

TEST(OAuthVerifier, OnlyAFormBodyIsSigned) {
    // A body of another type is no parameter: the published signature of the
    // GET still holds with a JSON body beside it.
    sim::Request request = photosRequest();
    // Compare FormBodyAdded above, where the form type makes an added body break the signature.
    request.headers.set("Content-Type", "application/json");
    request.body = "{\"extra\":1}";
    std::string why;
    sim::OAuthVerifier verifier;
    EXPECT_TRUE(verifier.verify(request, kConsumerSecret, kTokenSecret, &why)) << why;
}

// A GET signed with the photos secrets for the given consumer key, token,
// timestamp and nonce (none of the last two when empty).
sim::Request signedRequest(const std::string& consumerKey, const std::string& token, const std::string& timestamp,
                           const std::string& nonce) {
    sim::Request request;
    request.method = "GET";
    request.path = "/photos";
    request.target = request.path;
    request.headers.set("Host", "photos.example.net");
    std::string header = "OAuth oauth_consumer_key=\"" + consumerKey + "\", oauth_token=\"" + token +
                         "\", oauth_signature_method=\"HMAC-SHA1\"";
    // Left out altogether and not sent as an empty value, so that the verifier meets a missing
    // item.
    if (!timestamp.empty()) header += ", oauth_timestamp=\"" + timestamp + "\"";
    if (!nonce.empty()) header += ", oauth_nonce=\"" + nonce + "\"";
    request.headers.set("Authorization", header);
    // Worked out from the header before the signature is in it. Adding the signature afterwards
    // does not change the base string, since that item is left out of it.
    const auto base = sim::OAuthVerifier::signatureBaseString(request);
    // The key is the two secrets joined by "&". OAuth wants each one escaped first, but these
    // consist of letters and digits only, which escaping leaves as they are.
    const auto digest =
        platform::crypto::Digest::hmacSHA1(std::string(kConsumerSecret) + "&" + kTokenSecret, base.value_or(""));
    // The 20 bytes of the digest become 28 Base64 characters, the last of them "=".
    const std::string signature =
        platform::Base64Encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
    // The signature is escaped because Base64 may contain "+", "/" and "=", which the verifier
    // expects as %2B, %2F and %3D.
    request.headers.set("Authorization", header + ", oauth_signature=\"" + platform::PercentEscape(signature) + "\"");
    return request;
}

TEST(OAuthVerifier, RefusesAReplayedNonce) {
    // One server's verifier, in order: a nonce may not come back with the
    // same timestamp, consumer and token (RFC 5849, 3.3).
    struct Case {
        const char* name;
        sim::Request request;
        const char* why;  // the start of the reason; null: accepted
    };
    // Uses nonce n2, which a valid request takes later in the table.
    sim::Request badSignature = signedRequest("ck", "tk", "100", "n2");
    // The search text includes the "=" and the quote, so it does not match oauth_signature_method,
    // which stands earlier in the header.
    replaceInHeader(badSignature, "oauth_signature=\"", "oauth_signature=\"x");
    // The order is part of the test. The second case is refused only because the first was
    // accepted. The next three change one of timestamp, token and consumer and pass with the same
    // nonce n1. The bad signature with n2 comes before the valid request with n2, which shows that
    // a refused request does not use up its nonce. The last two are signed correctly, so the
    // missing item is the only reason to refuse them.
    const Case cases[] = {
        {"first use", signedRequest("ck", "tk", "100", "n1"), nullptr},
        {"the same request again", signedRequest("ck", "tk", "100", "n1"), "nonce already used: n1 at 100"},
        {"the nonce at another time", signedRequest("ck", "tk", "101", "n1"), nullptr},
        {"the nonce with another token", signedRequest("ck", "tk2", "100", "n1"), nullptr},
        {"the nonce of another consumer", signedRequest("ck2", "tk", "100", "n1"), nullptr},
        {"a wrong signature", badSignature, "signature does not match"},
        {"its nonce was not used up", signedRequest("ck", "tk", "100", "n2"), nullptr},
        {"no nonce", signedRequest("ck", "tk", "100", ""), "no oauth_nonce or oauth_timestamp"},
        {"no timestamp", signedRequest("ck", "tk", "", "n3"), "no oauth_nonce or oauth_timestamp"},
    };
    // Shared by all cases, as the verifier is what remembers the nonces.
    sim::OAuthVerifier verifier;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        const bool accepted = verifier.verify(c.request, kConsumerSecret, kTokenSecret, &why);
        // A null `why` stands for acceptance; the reason is printed if an expected acceptance
        // fails.
        EXPECT_EQ(accepted, c.why == nullptr) << why;
        if (c.why) {
            EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
        }
    }
}

}  // namespace
