#pragma once
// The Warbler engine that signs every request with OAuth 1.0 (HMAC-SHA1) and
// gets the user's access token by the xAuth exchange.
//
// Token state: none, then a token read from the delegate's cached token
// string (isAuthorized) or from an exchange, then cleared (clearAccessToken).
// The delegate (XAuthWarblerEngineDelegate) keeps the token string between
// runs; storeCachedWarblerXAuthAccessTokenString is the exchange's only
// success signal. Without a token an operation sends nothing and answers none.
//
// A token string is read on the main loop, so it is short: the exchange
// takes an answer of at most ExchangeCredentialsOperation::kMaximumAnswerLength
// (a longer one fails the exchange), and a cached string longer than that is
// not read (no token).
//
// The consumer key and secret must be set, and not empty, before an exchange
// or a request. Main thread only; the exchange runs on its own worker and
// reports back on the main run loop. Destroying the engine cancels every
// queued exchange.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "social/oauth/OAConsumer.h"
#include "social/oauth/OAToken.h"
#include "social/warbler/ExchangeCredentialsOperation.h"
#include "social/warbler/KelvoWarblerEngine.h"

namespace social {

class XAuthWarblerEngine : public KelvoWarblerEngine, public ExchangeCredentialsOperationDelegate {
public:
    static std::shared_ptr<XAuthWarblerEngine> XAuthWarblerEngineWithDelegate(
        std::weak_ptr<XAuthWarblerEngineDelegate> delegate);
    ~XAuthWarblerEngine() override;

    void setConsumerKey(std::string key) { consumerKey_ = std::move(key); }
    void setConsumerSecret(std::string secret) { consumerSecret_ = std::move(secret); }
    // The consumer has been built (on the first exchange or request).
    bool OAuthSetup() const { return consumer_.has_value(); }
    // The "oauth/access_token" address over plain HTTP (kept; the exchange uses
    // the engine's own scheme).
    const platform::net::URL& accessTokenURL() const { return accessTokenURL_; }
    const std::optional<OAToken>& accessToken() const { return accessToken_; }

    // A token with key and secret, from memory or from the delegate's cache.
    bool isAuthorized();
    // Stores "" for the current user through the delegate and forgets the token and consumer.
    void clearAccessToken();
    // Starts the exchange and returns at once; the outcome comes through the delegate.
    void exchangeAccessTokenForUsername(const std::string& username, const std::string& password);
    // Cancels every queued exchange: their outcomes are dropped.
    void cancelAccessTokenExchange();
    // The value of the first "screen_name" pair, or none.
    static std::optional<std::string> extractUsernameFromHTTPBody(std::string_view body);

    // --- ExchangeCredentialsOperationDelegate ---
    void setAccessTokenFromTokenString(const std::string& tokenString) override;
    void accessTokenTicket(const OAServiceTicket& ticket, const std::optional<platform::Error>& error) override;

protected:
    explicit XAuthWarblerEngine(std::weak_ptr<XAuthWarblerEngineDelegate> delegate);
    // A signed request; GET items are not sent, POST items go in the body.
    Identifier sendRequest(std::string_view method, std::string_view path, const Items& queryItems,
                           const std::string& body, int requestType, int responseType) override;

private:
    const OAConsumer& consumer();
    std::shared_ptr<XAuthWarblerEngineDelegate> xAuthDelegate() const;

    std::string consumerSecret_;
    std::string consumerKey_;
    platform::net::URL accessTokenURL_;
    std::optional<OAToken> accessToken_;
    std::optional<OAConsumer> consumer_;
    std::weak_ptr<XAuthWarblerEngineDelegate> xAuthDelegate_;
    std::vector<std::shared_ptr<ExchangeCredentialsOperation>> operationQueue_;
};

}  // namespace social
