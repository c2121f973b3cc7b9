/*
 * Exchanges a user name and password for an access token on a background thread and reports to a
 * delegate on the main thread. start detaches the thread; main sends one POST, sorts the answer
 * into token text or failure, and posts the result to the main loop. The thread and the posted
 * task each hold a shared pointer to the operation, so a shared pointer must own it before start
 * is called.
 */
#include "social/warbler/ExchangeCredentialsOperation.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Thread.h"
#include "social/oauth/OADataFetcher.h"

namespace social {

ExchangeCredentialsOperation::ExchangeCredentialsOperation(
    OAConsumer consumer, std::string username, std::string password, platform::net::URL accessTokenURL,
    std::weak_ptr<ExchangeCredentialsOperationDelegate> delegate)
    : consumer_(std::move(consumer)),
      username_(std::move(username)),
      password_(std::move(password)),
      accessTokenURL_(std::move(accessTokenURL)),
      delegate_(std::move(delegate)) {}

void ExchangeCredentialsOperation::start() {
    platform::Thread::detachNew("ExchangeCredentials",
                                [self = shared_from_this()](platform::Thread&) { self->main(); });
}

void ExchangeCredentialsOperation::main() {
    auto request = std::make_shared<OAMutableURLRequest>(accessTokenURL_, consumer_);
    request->setHTTPMethod("POST");
    request->setMaximumBodyLength(kMaximumAnswerLength);
    request->setParameters(
        {{"x_auth_mode", "client_auth"}, {"x_auth_username", username_}, {"x_auth_password", password_}});

    std::optional<std::string> tokenString;
    std::optional<OAServiceTicket> failedTicket;
    std::optional<platform::Error> failure;
    OADataFetcher fetcher;
    // The callbacks write to locals that are read right after this call, so the fetch must finish
    // before it returns.
    fetcher.fetchDataWithRequest(
        request,
        [&](const OAServiceTicket& ticket, const platform::Data& data) {
            std::string text = data.toString();
            // A successful answer that is not valid UTF-8 counts as a failure; the delegate then
            // gets the ticket without an error.
            if (ticket.didSucceed() && platform::IsValidUTF8(text)) tokenString = std::move(text);
            else failedTicket = ticket;
        },
        [&](const OAServiceTicket& ticket, const platform::Error& error) {
            failedTicket = ticket;
            failure = error;
        });
    if (!tokenString) platform::Log("access token did fail ***************");

    // The delegate lives on the main thread; a cancelled exchange reports nothing.
    platform::RunLoop::main().post([self = shared_from_this(), tokenString = std::move(tokenString),
                                    failedTicket = std::move(failedTicket), failure = std::move(failure)] {
        // Set before the cancel check, so a cancelled exchange also ends as finished.
        self->finished_ = true;
        if (self->cancelled_) return;
        auto delegate = self->delegate_.lock();
        if (!delegate) return;
        if (tokenString) delegate->setAccessTokenFromTokenString(*tokenString);
        else if (failedTicket) delegate->accessTokenTicket(*failedTicket, failure);
    });
}

}  // namespace social
