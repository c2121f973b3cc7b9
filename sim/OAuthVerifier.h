#pragma once
// Checks the OAuth 1.0 signature of a request the simulator received, the
// way a conforming server does (RFC 5849, HMAC-SHA1 only), so that a signed
// route accepts exactly what the real service would.
//
// The base string is rebuilt from what arrived, never from what the client
// meant: the method; "http://" (the simulator serves plain HTTP), the Host
// header in lower case without ":80", and the path as received; the
// parameters of the Authorization header's oauth_ items (not realm or
// oauth_signature), of the query, and of the body when its Content-Type is
// application/x-www-form-urlencoded. Query and body are read as form text
// ("+" a space). Each name and value is percent-encoded, the pairs sorted by
// name then value. The key is the two secrets, each percent-encoded as given.
//
// A verifier remembers the nonces it accepted: RFC 5849 (3.3) has a server
// refuse a nonce used before with the same timestamp, client and token, so a
// captured request cannot be sent again. Timestamps are not checked against
// the clock (tests fix them). Safe from any thread (route handlers run on
// connection threads).

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "sim/Request.h"

namespace sim {

class OAuthVerifier {
public:
    // How many accepted nonces a verifier keeps (the oldest forgotten first).
    static constexpr std::size_t kRememberedNonces = 100'000;

    // True when the signature holds (see checkSignature) and the request
    // carries an oauth_nonce and oauth_timestamp that this verifier has not
    // accepted before for its consumer key and token. A replay is refused
    // ("nonce already used: ..."); a refused request is not remembered.
    bool verify(const Request& request, std::string_view consumerSecret, std::string_view tokenSecret,
                std::string* why = nullptr);

    // The signature alone, remembering nothing: true when the request
    // carries an "OAuth" Authorization header with the HMAC-SHA1 method,
    // version 1.0 if any, and a signature that the secrets reproduce.
    // Otherwise false, and *why (when given) says what failed; a wrong
    // signature names the base string the server signed.
    static bool checkSignature(const Request& request, std::string_view consumerSecret,
                               std::string_view tokenSecret, std::string* why = nullptr);

    // The items of the request's "OAuth" Authorization header, decoded, in
    // header order (realm included); none when there is no such header or it
    // is malformed.
    static std::optional<Request::Pairs> authorizationItems(const Request& request);
    // The value of one header item ("oauth_token", ...), decoded.
    static std::optional<std::string> authorizationItem(const Request& request, std::string_view name);

    // The signature base string the server rebuilds; none (with *why) when the
    // request lacks what it needs (an OAuth header, a Host header).
    static std::optional<std::string> signatureBaseString(const Request& request, std::string* why = nullptr);

private:
    std::mutex mutex_;
    std::set<std::string> seen_;     // consumer key, token, timestamp and nonce
    std::deque<std::string> order_;  // the same, oldest first
};

}  // namespace sim
