#pragma once
// An HTTP request signed with OAuth 1.0: a platform::net::URLRequest (so it
// goes to URLConnection as it is) plus the consumer, token, realm and
// signature method. Build it, give it its method and parameters or body, call
// prepare() once they are final, then hand it to the transport. The nonce and
// timestamp are fixed when the request is made, so preparing again repeats
// them; tests fix them through platform::Random::seed and platform::Clock
// manual time, or pass them explicitly.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/URL.h"
#include "platform/net/URLRequest.h"
#include "social/oauth/OAConsumer.h"
#include "social/oauth/OARequestParameter.h"
#include "social/oauth/OASignatureProviding.h"
#include "social/oauth/OAToken.h"

namespace social {

class OAMutableURLRequest : public platform::net::URLRequest {
public:
    // A missing token becomes an empty one, a missing realm the empty string,
    // a missing provider HMAC-SHA1. The request ignores locally cached data
    // and times out after 10 seconds. The nonce (a new UUID, upper case) and
    // timestamp (whole seconds since 1970 on platform::Clock) are made now.
    OAMutableURLRequest(platform::net::URL url, OAConsumer consumer,
                        std::optional<OAToken> token = std::nullopt,
                        std::optional<std::string> realm = std::nullopt,
                        std::shared_ptr<OASignatureProviding> signatureProvider = nullptr);
    // The same with a given nonce and timestamp.
    OAMutableURLRequest(platform::net::URL url, OAConsumer consumer, std::optional<OAToken> token,
                        std::optional<std::string> realm,
                        std::shared_ptr<OASignatureProviding> signatureProvider, std::string nonce,
                        std::string timestamp);
    // The same from the text of an address; a text that is not a valid URL
    // gives the empty URL, as for platform::net::URLRequest.
    OAMutableURLRequest(std::string_view url, OAConsumer consumer, std::optional<OAToken> token = std::nullopt,
                        std::optional<std::string> realm = std::nullopt,
                        std::shared_ptr<OASignatureProviding> signatureProvider = nullptr);
    OAMutableURLRequest(std::string_view url, OAConsumer consumer, std::optional<OAToken> token,
                        std::optional<std::string> realm,
                        std::shared_ptr<OASignatureProviding> signatureProvider, std::string nonce,
                        std::string timestamp);

    // The signing.
    const OAConsumer& consumer() const { return consumer_; }
    const OAToken& token() const { return token_; }
    const std::string& realm() const { return realm_; }
    const std::string& nonce() const { return nonce_; }
    const std::string& timestamp() const { return timestamp_; }
    const std::string& signature() const { return signature_; }  // empty before prepare()
    const std::shared_ptr<OASignatureProviding>& signatureProvider() const { return signatureProvider_; }

    // GET and DELETE: the query of the address is replaced by the encoded
    // pairs. Other methods: the pairs become a form body, with Content-Length
    // and Content-Type "application/x-www-form-urlencoded".
    void setParameters(const std::vector<OARequestParameter>& parameters);
    // The pairs of the query (GET, DELETE) or the body (other methods), name
    // and value each put through URLEncodedString(); none when there are none.
    // A piece without "=" is a name with an empty value; empty pieces are skipped.
    std::optional<std::vector<OARequestParameter>> parameters() const;

    // The text that is signed, built as a conforming server rebuilds it
    // (RFC 5849, section 3.4.1), so that the server accepts the signature:
    // - the method in upper case;
    // - the address with scheme and host in lower case, without the scheme's
    //   default port, user, query or fragment, its path as written;
    // - the parameters: the oauth_ items, the query (whatever the method) and
    //   the body when it goes out as a form (Content-Type
    //   application/x-www-form-urlencoded, or none, which the transport sends
    //   as that). Each name and value is read as form text ("+" is a space,
    //   %XX decoded) and percent-encoded once; the pairs are sorted by name,
    //   then by value, and joined as "name=value" with "&".
    // Method, address and parameters are each percent-encoded and joined by "&".
    std::string signatureBaseString() const;
    // Computes the signature and sets the Authorization header. The key is
    // the consumer secret and the token secret, each percent-encoded as they
    // stand (never decoded first), joined by "&". The header's values are
    // percent-encoded once, so the server decodes them to what was signed.
    void prepare();

    // Decodes every %XX first, then percent-encodes (every byte but
    // A-Z a-z 0-9 - . _ ~), so an encoded text is not encoded twice.
    static std::string URLEncodedString(std::string_view text);
    // The address up to, not including, its first "?".
    static std::string URLStringWithoutQueryFromURL(std::string_view url);
    static std::string URLStringWithoutQueryFromURL(const platform::net::URL& url);

private:
    OAConsumer consumer_;
    OAToken token_;
    std::string realm_;
    std::string signature_;
    std::shared_ptr<OASignatureProviding> signatureProvider_;
    std::string nonce_;
    std::string timestamp_;
};

}  // namespace social
