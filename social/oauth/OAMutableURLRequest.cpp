/*
 * Builds HTTP requests and signs them with OAuth 1.0. A constructor fixes the nonce and timestamp,
 * setParameters places parameters in the query or the form body, and prepare signs the base string
 * with both secrets and writes the Authorization header. The HTTP method has to be set before
 * setParameters, which picks the place by it. Call prepare last: it reads the address, method,
 * body and Content-Type as they stand, and a later change to them leaves the old signature in the
 * header.
 */
#include "social/oauth/OAMutableURLRequest.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <optional>
#include <string_view>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Random.h"
#include "platform/foundation/Text.h"
#include "social/oauth/OAHMAC_SHA1SignatureProvider.h"

namespace social {

namespace {

// A random (version 4) UUID in its 36-character upper-case text form.
std::string newUUIDString() {
    unsigned char bytes[16];
    for (int i = 0; i < 16; i += 4) {
        const std::uint32_t r = platform::Random::next();
        for (int j = 0; j < 4; ++j) bytes[i + j] = static_cast<unsigned char>(r >> (8 * j));
    }
    // The high half of byte 6 becomes the version, 4, and the top two bits of byte 8 become 10, so
    // 0xFF in both places turns into 0x4F and 0xBF.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 0xF];
    }
    return text;
}

// The fraction of the clock's reading is dropped, so 12.9 gives "12".
std::string currentTimestamp() {
    return platform::StringWithFormat("%lld", static_cast<long long>(std::floor(platform::Clock::now())));
}

// setParameters and parameters both ask this, so parameters are looked for where they were put as
// long as the method stays the same in between.
bool usesQuery(const std::string& method) { return method == "GET" || method == "DELETE"; }

// Both members hold percent-encoded text. The default comparison goes by declaration order, name
// before value, and the sort in signatureBaseString depends on that order.
struct EncodedPair {
    std::string name;
    std::string value;
    auto operator<=>(const EncodedPair&) const = default;
};

// The pairs of an application/x-www-form-urlencoded text ("+" is a space),
// each side decoded and percent-encoded again. A piece without "=" is a
// name with an empty value; empty pieces are skipped.
void appendFormPairs(std::string_view text, std::vector<EncodedPair>& out) {
    for (const std::string& piece : platform::Split(text, "&")) {
        if (piece.empty()) continue;
        const std::size_t equals = piece.find('=');
        const std::string_view whole(piece);
        // Only the first "=" splits, so a=b=c is the name a with the value b=c. Without one,
        // equals is npos and substr takes the whole piece as the name.
        const std::string_view name = whole.substr(0, equals);
        const std::string_view value = equals == std::string::npos ? std::string_view() : whole.substr(equals + 1);
        // Decoding first brings different spellings together: a+b and a%20b both end up as a%20b.
        out.push_back({platform::PercentEscape(platform::PercentUnescape(name, true)),
                       platform::PercentEscape(platform::PercentUnescape(value, true))});
    }
}

// The method as it goes on the wire.
std::string signatureMethod(const platform::net::URLRequest& request) {
    return request.httpMethod().empty() ? std::string("GET") : platform::ToUpper(request.httpMethod());
}

// A body is signed only when it goes out as a form: its Content-Type says
// so, or it has none, which the transport labels a form. GET and HEAD send
// no body.
bool signsBody(const platform::net::URLRequest& request) {
    const std::string method = signatureMethod(request);
    if (method == "GET" || method == "HEAD" || request.httpBody().empty()) return false;
    const std::optional<std::string> type = request.valueForHTTPHeaderField("Content-Type");
    if (!type) return true;
    // Parameters after the semicolon, such as a charset, do not count for the match; without a
    // semicolon the whole value is compared.
    const std::string_view whole(*type);
    return platform::EqualsIgnoringCase(platform::Trim(whole.substr(0, whole.find(';'))),
                                        "application/x-www-form-urlencoded");
}

// The address the server sees: scheme and host in lower case, the port only
// when it is not the scheme's default, the path as written (escapes kept, "/"
// when empty); no user, query or fragment.
std::string baseStringURI(const platform::net::URL& url) {
    const std::string scheme = platform::ToLower(url.scheme());
    std::string host = platform::ToLower(url.host());
    // An IPv6 host gets its brackets back, ::1 as [::1], so its colons cannot run into the port.
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    std::string text = scheme + "://" + host;
    if (const std::optional<int> port = url.port()) {
        // The port has to match its own scheme: 443 is dropped for https but kept for http.
        const bool standard = (scheme == "http" && *port == 80) || (scheme == "https" && *port == 443);
        if (!standard) {
            text += ':';
            text += std::to_string(*port);
        }
    }
    text += url.encodedPath().empty() ? std::string("/") : url.encodedPath();
    return text;
}

}  // namespace

// Nonce and timestamp are drawn once per request object, so a second prepare on the same object
// signs with the same pair.
OAMutableURLRequest::OAMutableURLRequest(platform::net::URL url, OAConsumer consumer,
                                         std::optional<OAToken> token, std::optional<std::string> realm,
                                         std::shared_ptr<OASignatureProviding> signatureProvider)
    : OAMutableURLRequest(std::move(url), std::move(consumer), std::move(token), std::move(realm),
                          std::move(signatureProvider), newUUIDString(), currentTimestamp()) {}

// The other constructors end here. A missing token becomes an empty one, whose empty key keeps
// oauth_token out of the signature and the header, and a null provider becomes HMAC-SHA1, so
// signing need not test for null.
OAMutableURLRequest::OAMutableURLRequest(platform::net::URL url, OAConsumer consumer,
                                         std::optional<OAToken> token, std::optional<std::string> realm,
                                         std::shared_ptr<OASignatureProviding> signatureProvider,
                                         std::string nonce, std::string timestamp)
    : URLRequest(std::move(url), platform::net::URLCachePolicy::ReloadIgnoringLocalCacheData, 10.0),
      consumer_(std::move(consumer)),
      token_(token ? std::move(*token) : OAToken()),
      realm_(realm ? std::move(*realm) : std::string()),
      signatureProvider_(signatureProvider ? std::move(signatureProvider)
                                           : std::make_shared<OAHMAC_SHA1SignatureProvider>()),
      nonce_(std::move(nonce)),
      timestamp_(std::move(timestamp)) {}

// Text that does not parse gives a default-built URL and no error.
OAMutableURLRequest::OAMutableURLRequest(std::string_view url, OAConsumer consumer,
                                         std::optional<OAToken> token, std::optional<std::string> realm,
                                         std::shared_ptr<OASignatureProviding> signatureProvider)
    : OAMutableURLRequest(platform::net::URL::fromString(url).value_or(platform::net::URL()),
                          std::move(consumer), std::move(token), std::move(realm),
                          std::move(signatureProvider)) {}

OAMutableURLRequest::OAMutableURLRequest(std::string_view url, OAConsumer consumer,
                                         std::optional<OAToken> token, std::optional<std::string> realm,
                                         std::shared_ptr<OASignatureProviding> signatureProvider,
                                         std::string nonce, std::string timestamp)
    : OAMutableURLRequest(platform::net::URL::fromString(url).value_or(platform::net::URL()),
                          std::move(consumer), std::move(token), std::move(realm),
                          std::move(signatureProvider), std::move(nonce), std::move(timestamp)) {}

// Decoding first keeps text that is already escaped from being escaped twice: a%20b stays a%20b. A
// raw %41 would turn into A, though, so the signing code encodes keys and secrets directly
// instead.
std::string OAMutableURLRequest::URLEncodedString(std::string_view text) {
    return platform::PercentEscape(platform::PercentUnescape(text));
}

std::string OAMutableURLRequest::URLStringWithoutQueryFromURL(std::string_view url) {
    return std::string(url.substr(0, url.find('?')));
}

std::string OAMutableURLRequest::URLStringWithoutQueryFromURL(const platform::net::URL& url) {
    return URLStringWithoutQueryFromURL(url.absoluteString());
}

void OAMutableURLRequest::setParameters(const std::vector<OARequestParameter>& parameters) {
    std::string text;
    text.reserve(256);
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        if (i) text += '&';
        text += parameters[i].URLEncodedNameValuePair();
    }
    // The old query or body is replaced, not added to.
    if (usesQuery(httpMethod())) {
        // The pairs are percent-encoded, so the address stays valid.
        setURL(platform::net::URL::fromString(URLStringWithoutQueryFromURL(url()) + "?" + text)
                   .value_or(platform::net::URL()));
    } else {
        setHTTPBody(platform::Data::fromString(text));
        // The length is read back from the stored body, so it counts encoded bytes and must come
        // after setHTTPBody.
        setValue(std::to_string(httpBody().length()), "Content-Length");
        setValue("application/x-www-form-urlencoded", "Content-Type");
    }
}

// Empty text and text made only of "&" both give nullopt, so a returned list is never empty. The
// query of a POST is not read here, though signatureBaseString signs it.
std::optional<std::vector<OARequestParameter>> OAMutableURLRequest::parameters() const {
    std::string text = usesQuery(httpMethod()) ? url().query() : httpBody().toString();
    if (text.empty()) return std::nullopt;
    std::vector<OARequestParameter> result;
    for (const std::string& pair : platform::Split(text, "&")) {
        if (pair.empty()) continue;
        const std::size_t equals = pair.find('=');
        const std::string_view piece(pair);
        const std::string_view name = piece.substr(0, equals);
        const std::string_view value = equals == std::string::npos ? std::string_view() : piece.substr(equals + 1);
        result.emplace_back(URLEncodedString(name), URLEncodedString(value));
    }
    if (result.empty()) return std::nullopt;
    return result;
}

std::string OAMutableURLRequest::signatureBaseString() const {
    // Every parameter as name and value, each decoded from its form encoding
    // and percent-encoded once, the way a conforming server rebuilds them:
    // the oauth_ items, the query (whatever the method), and a form body.
    std::vector<EncodedPair> pairs;
    // These values are held raw, so they are encoded without decoding first, unlike the form pairs
    // below.
    auto add = [&pairs](std::string_view name, std::string_view value) {
        pairs.push_back({platform::PercentEscape(name), platform::PercentEscape(value)});
    };
    add("oauth_consumer_key", consumer_.key());
    add("oauth_signature_method", signatureProvider_->name());
    add("oauth_timestamp", timestamp_);
    add("oauth_nonce", nonce_);
    add("oauth_version", "1.0");
    // prepare makes the same two tests for token and verifier. The header and the signed text must
    // list the same oauth_ items, or the server rebuilds a different base string.
    if (!token_.key().empty()) add("oauth_token", token_.key());
    if (!token_.pin().empty()) add("oauth_verifier", token_.pin());
    appendFormPairs(url().query(), pairs);
    if (signsBody(*this)) appendFormPairs(httpBody().toString(), pairs);

    // By name, then by value, both in byte order.
    std::sort(pairs.begin(), pairs.end());
    std::string joined;
    for (const EncodedPair& pair : pairs) {
        if (!joined.empty()) joined += '&';
        joined += pair.name;
        joined += '=';
        joined += pair.value;
    }
    // The joined pairs are encoded a second time here: q with the value "a b" is q=a%20b in joined
    // and q%3Da%2520b in the result. Bare "&" signs are thus left only between the three parts.
    return signatureMethod(*this) + "&" + platform::PercentEscape(baseStringURI(url())) + "&" +
           platform::PercentEscape(joined);
}

void OAMutableURLRequest::prepare() {
    // The secrets are used exactly as given: encoded, never decoded first.
    const std::string secret = platform::PercentEscape(consumer_.secret()) + "&" +
                               platform::PercentEscape(token_.secret());
    signature_ = signatureProvider_->signClearText(signatureBaseString(), secret);

    // Each value encoded once, so the server decodes it back to the value signed.
    auto item = [](const char* name, std::string_view value) {
        return std::string(name) + "=\"" + platform::PercentEscape(value) + "\"";
    };
    std::vector<std::string> items;
    // The realm goes into the header but not into the base string, and so does the signature,
    // which cannot cover itself.
    items.push_back(std::string("realm=\"") + URLEncodedString(realm_) + "\"");
    items.push_back(item("oauth_consumer_key", consumer_.key()));
    if (!token_.key().empty()) items.push_back(item("oauth_token", token_.key()));
    items.push_back(item("oauth_signature_method", signatureProvider_->name()));
    items.push_back(item("oauth_signature", signature_));
    items.push_back(item("oauth_timestamp", timestamp_));
    items.push_back(item("oauth_nonce", nonce_));
    items.push_back(item("oauth_version", "1.0"));
    if (!token_.pin().empty()) items.push_back(item("oauth_verifier", token_.pin()));
    setValue("OAuth " + platform::Join(items, ", "), "Authorization");
}

}  // namespace social
