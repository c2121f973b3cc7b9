/*
 * Checks OAuth 1.0 signatures on requests and refuses a repeated nonce. The Authorization header
 * is parsed into decoded items, which join the query and form pairs in the base string; the
 * HMAC-SHA1 of that string is compared with the signature sent. verify() runs this check first and
 * only then looks at the nonce, so a wrongly signed request uses up no nonce. The remembered
 * nonces are shared between calls and guarded by a mutex. When a check fails, the reason goes to
 * `why` if the caller passed one.
 */
#include "sim/OAuthVerifier.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/crypto/Digest.h"
#include "platform/foundation/Text.h"

namespace sim {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t'; }

std::string encode(std::string_view text) { return platform::PercentEscape(text); }

// The normalised parameters: each pair encoded, sorted by name then value,
// joined as "name=value" with "&".
std::string normalisedParameters(std::vector<std::pair<std::string, std::string>> pairs) {
    // The pairs are already encoded, so they sort by their encoded bytes, as the signer's must
    // too. Equal names go by value: a=2 and a=1 become a=1&a=2.
    std::sort(pairs.begin(), pairs.end());
    std::string joined;
    for (const auto& [name, value] : pairs) {
        if (!joined.empty()) joined += '&';
        joined += name;
        joined += '=';
        joined += value;
    }
    return joined;
}

// Anything after a semicolon is ignored, so "application/x-www-form-urlencoded; charset=utf-8"
// counts as a form.
bool isFormBody(const Request& request) {
    const std::string type = request.header("Content-Type");
    const std::string_view media = std::string_view(type).substr(0, type.find(';'));
    return platform::EqualsIgnoringCase(platform::Trim(media), "application/x-www-form-urlencoded");
}

}  // namespace

// No value means another scheme or a malformed list; a list without items comes back empty
// instead. Empty places between commas are skipped, so a trailing comma is accepted.
std::optional<Request::Pairs> OAuthVerifier::authorizationItems(const Request& request) {
    const std::string header = request.header("Authorization");
    const std::string_view text(header);
    if (text.size() < 6 || !platform::EqualsIgnoringCase(text.substr(0, 5), "OAuth") || !isSpace(text[5])) {
        return std::nullopt;
    }
    Request::Pairs items;
    std::size_t at = 6;
    for (;;) {
        while (at < text.size() && (isSpace(text[at]) || text[at] == ',')) ++at;
        if (at == text.size()) break;
        const std::size_t equals = text.find('=', at);
        if (equals == std::string_view::npos) return std::nullopt;
        std::string name(platform::Trim(text.substr(at, equals - at)));
        std::size_t open = equals + 1;
        while (open < text.size() && isSpace(text[open])) ++open;
        if (open == text.size() || text[open] != '"') return std::nullopt;
        // The value runs to the next quote with no backslash escapes, so a quote inside it must
        // come as %22.
        const std::size_t close = text.find('"', open + 1);
        if (close == std::string_view::npos || name.empty()) return std::nullopt;
        // Values are decoded here because the base string encodes them again; keeping the sent
        // form would encode them once too often.
        items.emplace_back(std::move(name), platform::PercentUnescape(text.substr(open + 1, close - open - 1)));
        at = close + 1;
    }
    return items;
}

std::optional<std::string> OAuthVerifier::authorizationItem(const Request& request, std::string_view name) {
    if (const auto items = authorizationItems(request)) {
        for (const auto& [key, value] : *items)
            if (key == name) return value;
    }
    return std::nullopt;
}

std::optional<std::string> OAuthVerifier::signatureBaseString(const Request& request, std::string* why) {
    auto fail = [why](const char* reason) -> std::optional<std::string> {
        if (why) *why = reason;
        return std::nullopt;
    };
    const std::optional<Request::Pairs> items = authorizationItems(request);
    if (!items) return fail("no OAuth Authorization header");
    std::string host = platform::ToLower(request.header("Host"));
    if (host.empty()) return fail("no Host header");
    // Port 80 is the default for http and isn't signed: "Example.com:80" becomes "example.com",
    // while ":8080" stays.
    if (host.ends_with(":80")) host.resize(host.size() - 3);

    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& [name, value] : *items) {
        // The signature can't cover itself, and OAuth leaves realm out of the signed parameters.
        if (name == "realm" || name == "oauth_signature") continue;
        pairs.emplace_back(encode(name), encode(value));
    }
    for (const auto& [name, value] : request.queryPairs()) pairs.emplace_back(encode(name), encode(value));
    // A body of another type adds nothing to the base string.
    if (isFormBody(request)) {
        for (const auto& [name, value] : request.formPairs()) pairs.emplace_back(encode(name), encode(value));
    }
    const std::string uri = "http://" + host + (request.path.empty() ? std::string("/") : request.path);
    // The joined parameters are encoded a second time: a blank in a value is %20 in its pair and
    // %2520 here, and the "&" between pairs becomes %26, distinct from the two separators added
    // here.
    return platform::ToUpper(request.method) + "&" + encode(uri) + "&" + encode(normalisedParameters(pairs));
}

bool OAuthVerifier::checkSignature(const Request& request, std::string_view consumerSecret,
                                   std::string_view tokenSecret, std::string* why) {
    auto fail = [why](std::string reason) {
        if (why) *why = std::move(reason);
        return false;
    };
    const std::optional<std::string> base = signatureBaseString(request, why);
    if (!base) return false;
    const auto method = authorizationItem(request, "oauth_signature_method");
    if (method != "HMAC-SHA1") return fail("signature method is not HMAC-SHA1: " + method.value_or("none"));
    // A missing version passes, since OAuth makes it optional, whereas a missing method has
    // already failed above.
    if (const auto version = authorizationItem(request, "oauth_version"); version && *version != "1.0") {
        return fail("oauth_version is not 1.0: " + *version);
    }
    const auto signature = authorizationItem(request, "oauth_signature");
    if (!signature) return fail("no oauth_signature");

    // The "&" stays even when a secret is empty, as the signer's key has it too.
    const std::string key = encode(consumerSecret) + "&" + encode(tokenSecret);
    const auto digest = platform::crypto::Digest::hmacSHA1(key, *base);
    const std::string expected =
        platform::Base64Encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
    // The signature item was percent-decoded when parsed, so plain Base64 is compared with plain
    // Base64.
    if (*signature != expected) return fail("signature does not match; base string: " + *base);
    return true;
}

bool OAuthVerifier::verify(const Request& request, std::string_view consumerSecret, std::string_view tokenSecret,
                           std::string* why) {
    if (!checkSignature(request, consumerSecret, tokenSecret, why)) return false;
    const auto nonce = authorizationItem(request, "oauth_nonce");
    const auto timestamp = authorizationItem(request, "oauth_timestamp");
    if (!nonce || nonce->empty() || !timestamp || timestamp->empty()) {
        if (why) *why = "no oauth_nonce or oauth_timestamp";
        return false;
    }
    // Each part encoded, so that no text of one can pass for a separator.
    const std::string key = encode(authorizationItem(request, "oauth_consumer_key").value_or("")) + "&" +
                            encode(authorizationItem(request, "oauth_token").value_or("")) + "&" + encode(*timestamp) +
                            "&" + encode(*nonce);
    // Lookup and insertion are one step under the lock, so of two equal requests at the same
    // moment just one passes.
    std::lock_guard lock(mutex_);
    if (!seen_.insert(key).second) {
        if (why) *why = "nonce already used: " + *nonce + " at " + *timestamp;
        return false;
    }
    // order_ lists the keys of seen_ by arrival, so both must change together. Past
    // kRememberedNonces the oldest key leaves both, the set first because pop_front() destroys the
    // string it is looked up by.
    order_.push_back(key);
    if (order_.size() > kRememberedNonces) {
        seen_.erase(order_.front());
        order_.pop_front();
    }
    return true;
}

}  // namespace sim
