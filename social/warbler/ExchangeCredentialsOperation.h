#pragma once
// The xAuth exchange: trades a user name and password for an access token
// with one signed POST of "x_auth_mode", "x_auth_username" and
// "x_auth_password", fetched synchronously on the operation's own worker
// thread. The outcome goes to the delegate on the main run loop, unless the
// operation was cancelled first. The answer is taken up to
// kMaximumAnswerLength: the main loop reads it whole.

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/net/URL.h"
#include "social/oauth/OAConsumer.h"
#include "social/oauth/OAServiceTicket.h"
#include "social/oauth/OAToken.h"

namespace social {

// Called on the main thread.
class ExchangeCredentialsOperationDelegate {
public:
    virtual ~ExchangeCredentialsOperationDelegate() = default;
    // The service's answer, decoded as UTF-8.
    virtual void setAccessTokenFromTokenString(const std::string& tokenString) = 0;
    // A transport failure (with its error), a refusal or an unreadable answer (no error).
    virtual void accessTokenTicket(const OAServiceTicket& ticket, const std::optional<platform::Error>& error) = 0;
};

class ExchangeCredentialsOperation : public std::enable_shared_from_this<ExchangeCredentialsOperation> {
public:
    // The longest answer taken (a token answer is some hundred bytes): the
    // main loop reads what the exchange took, so a longer one fails with
    // kURLErrorDataLengthExceedsMaximum as it arrives, and never reaches it.
    static constexpr std::size_t kMaximumAnswerLength = OAToken::kLongResponseBody;

    ExchangeCredentialsOperation(OAConsumer consumer, std::string username, std::string password,
                                 platform::net::URL accessTokenURL,
                                 std::weak_ptr<ExchangeCredentialsOperationDelegate> delegate);

    // Starts the worker thread ("ExchangeCredentials").
    void start();
    // The delegate hears nothing of this operation any more.
    void cancel() { cancelled_ = true; }
    bool isCancelled() const { return cancelled_; }
    bool isFinished() const { return finished_; }

    // The worker's body: the signed fetch, then the outcome posted to the main thread.
    void main();

private:
    OAConsumer consumer_;
    std::string username_;
    std::string password_;
    platform::net::URL accessTokenURL_;
    std::weak_ptr<ExchangeCredentialsOperationDelegate> delegate_;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> finished_{false};
};

}  // namespace social
