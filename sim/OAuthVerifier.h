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
// Stateless and safe from any thread (route handlers run on connection
// threads). Nonces and timestamps are not checked: tests fix them.

#include <optional>
#include <string>
#include <string_view>

#include "sim/Request.h"

namespace sim {

class OAuthVerifier {
public:
    // True when the request carries an "OAuth" Authorization header with the
    // HMAC-SHA1 method, version 1.0 if any, and a signature that the secrets
    // reproduce. Otherwise false, and *why (when given) says what failed; a
    // wrong signature names the base string the server signed.
    static bool verify(const Request& request, std::string_view consumerSecret, std::string_view tokenSecret,
                       std::string* why = nullptr);

    // The items of the request's "OAuth" Authorization header, decoded, in
    // header order (realm included); none when there is no such header or it
    // is malformed.
    static std::optional<Request::Pairs> authorizationItems(const Request& request);
    // The value of one header item ("oauth_token", ...), decoded.
    static std::optional<std::string> authorizationItem(const Request& request, std::string_view name);

    // The signature base string the server rebuilds; none (with *why) when the
    // request lacks what it needs (an OAuth header, a Host header).
    static std::optional<std::string> signatureBaseString(const Request& request, std::string* why = nullptr);
};

}  // namespace sim
