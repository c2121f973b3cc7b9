#include "social/oauth/OAMutableURLRequest.h"

#include <algorithm>
#include <cmath>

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

std::string currentTimestamp() {
    return platform::StringWithFormat("%lld", static_cast<long long>(std::floor(platform::Clock::now())));
}

bool usesQuery(const std::string& method) { return method == "GET" || method == "DELETE"; }

}  // namespace

OAMutableURLRequest::OAMutableURLRequest(platform::net::URL url, OAConsumer consumer,
                                         std::optional<OAToken> token, std::optional<std::string> realm,
                                         std::shared_ptr<OASignatureProviding> signatureProvider)
    : OAMutableURLRequest(std::move(url), std::move(consumer), std::move(token), std::move(realm),
                          std::move(signatureProvider), newUUIDString(), currentTimestamp()) {}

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
    if (usesQuery(httpMethod())) {
        // The pairs are percent-encoded, so the address stays valid.
        setURL(platform::net::URL::fromString(URLStringWithoutQueryFromURL(url()) + "?" + text)
                   .value_or(platform::net::URL()));
    } else {
        setHTTPBody(platform::Data::fromString(text));
        setValue(std::to_string(httpBody().length()), "Content-Length");
        setValue("application/x-www-form-urlencoded", "Content-Type");
    }
}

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
    // The oauth_ values are made of unreserved characters and go in as they are.
    std::vector<std::string> pairs;
    pairs.push_back("oauth_consumer_key=" + consumer_.key());
    pairs.push_back("oauth_signature_method=" + signatureProvider_->name());
    pairs.push_back("oauth_timestamp=" + timestamp_);
    pairs.push_back("oauth_nonce=" + nonce_);
    pairs.push_back("oauth_version=1.0");
    if (!token_.key().empty()) pairs.push_back("oauth_token=" + token_.key());
    if (!token_.pin().empty()) pairs.push_back("oauth_verifier=" + token_.pin());
    if (auto requestParameters = parameters()) {
        for (const OARequestParameter& parameter : *requestParameters) {
            pairs.push_back(parameter.name() + "=" + parameter.value());
        }
    }
    // Whole "name=value" strings in byte order: a1=x sorts before a=x.
    std::sort(pairs.begin(), pairs.end());
    const std::string joined = platform::Join(pairs, "&");
    // The joined text is encoded once more as it stands: each % becomes %25.
    return httpMethod() + "&" + URLEncodedString(URLStringWithoutQueryFromURL(url())) + "&" +
           platform::PercentEscape(joined);
}

void OAMutableURLRequest::prepare() {
    const std::string secret =
        URLEncodedString(consumer_.secret()) + "&" + URLEncodedString(token_.secret());
    signature_ = signatureProvider_->signClearText(signatureBaseString(), secret);

    auto item = [](const char* name, const std::string& value) {
        return std::string(name) + "=\"" + value + "\"";
    };
    std::vector<std::string> items;
    items.push_back(item("realm", URLEncodedString(realm_)));
    items.push_back(item("oauth_consumer_key", URLEncodedString(consumer_.key())));
    if (!token_.key().empty()) items.push_back(item("oauth_token", URLEncodedString(token_.key())));
    items.push_back(item("oauth_signature_method", URLEncodedString(signatureProvider_->name())));
    items.push_back(item("oauth_signature", URLEncodedString(signature_)));
    items.push_back(item("oauth_timestamp", timestamp_));
    items.push_back(item("oauth_nonce", nonce_));
    items.push_back(item("oauth_version", "1.0"));
    if (!token_.pin().empty()) items.push_back(item("oauth_verifier", token_.pin()));
    setValue("OAuth " + platform::Join(items, ", "), "Authorization");
}

}  // namespace social
