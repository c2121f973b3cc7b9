#include "social/warbler/XAuthWarblerEngine.h"

#include <algorithm>

#include "platform/foundation/Log.h"
#include "platform/foundation/LogText.h"
#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/Text.h"
#include "social/oauth/OAMutableURLRequest.h"

namespace social {

XAuthWarblerEngine::XAuthWarblerEngine(std::weak_ptr<XAuthWarblerEngineDelegate> delegate)
    : KelvoWarblerEngine(delegate), xAuthDelegate_(delegate) {
    accessTokenURL_ =
        platform::net::URL::fromString("http://" + APIDomain() + "/oauth/access_token").value_or(platform::net::URL());
}

std::shared_ptr<XAuthWarblerEngine> XAuthWarblerEngine::XAuthWarblerEngineWithDelegate(
    std::weak_ptr<XAuthWarblerEngineDelegate> delegate) {
    return std::shared_ptr<XAuthWarblerEngine>(new XAuthWarblerEngine(std::move(delegate)));
}

XAuthWarblerEngine::~XAuthWarblerEngine() { cancelAccessTokenExchange(); }

std::shared_ptr<XAuthWarblerEngineDelegate> XAuthWarblerEngine::xAuthDelegate() const {
    return xAuthDelegate_.lock();
}

const OAConsumer& XAuthWarblerEngine::consumer() {
    if (!consumer_) consumer_ = OAConsumer(consumerKey_, consumerSecret_);
    return *consumer_;
}

bool XAuthWarblerEngine::isAuthorized() {
    const auto complete = [](const std::optional<OAToken>& token) {
        return token && !token->key().empty() && !token->secret().empty();
    };
    if (complete(accessToken_)) return true;
    std::optional<std::string> cached;
    if (auto delegate = xAuthDelegate()) cached = delegate->cachedWarblerXAuthAccessTokenStringForUsername(username());
    // A string longer than any answer the exchange takes is not one it
    // stored (an earlier program's, or a damaged store): it is not read.
    if (cached && cached->size() > ExchangeCredentialsOperation::kMaximumAnswerLength) {
        platform::Logf("Warbler: a stored token string of %zu bytes is not read", cached->size());
        cached.reset();
    }
    if (cached && !cached->empty()) {
        accessToken_ = OAToken::fromHTTPResponseBody(*cached);
        setUsername(extractUsernameFromHTTPBody(*cached).value_or(std::string()), std::nullopt);
        if (complete(accessToken_)) return true;
    }
    accessToken_ = OAToken();
    return false;
}

void XAuthWarblerEngine::clearAccessToken() {
    if (auto delegate = xAuthDelegate()) delegate->storeCachedWarblerXAuthAccessTokenString("", username());
    accessToken_.reset();
    consumer_.reset();
}

void XAuthWarblerEngine::exchangeAccessTokenForUsername(const std::string& username, const std::string& password) {
    // The exchange goes where every request goes: the setting's scheme and host.
    auto address = addressForPath("oauth/access_token");
    if (!address) return;
    auto operation = std::make_shared<ExchangeCredentialsOperation>(
        consumer(), username, password, *address,
        std::static_pointer_cast<XAuthWarblerEngine>(shared_from_this()));
    std::erase_if(operationQueue_, [](const auto& queued) { return queued->isFinished(); });
    operationQueue_.push_back(operation);
    operation->start();
}

void XAuthWarblerEngine::cancelAccessTokenExchange() {
    for (auto& operation : operationQueue_) operation->cancel();
    operationQueue_.clear();
}

std::optional<std::string> XAuthWarblerEngine::extractUsernameFromHTTPBody(std::string_view body) {
    if (body.size() > OAToken::kLongResponseBody) platform::AssertOffMainLoop("reading a long token answer");
    for (const std::string& pair : platform::Split(body, "&")) {
        const auto parts = platform::Split(pair, "=");
        if (parts.size() == 2 && parts[0] == "screen_name") return parts[1];
    }
    return std::nullopt;
}

void XAuthWarblerEngine::setAccessTokenFromTokenString(const std::string& tokenString) {
    const std::string screenName = extractUsernameFromHTTPBody(tokenString).value_or(std::string());
    if (!screenName.empty()) {
        setUsername(screenName, std::nullopt);
        if (auto delegate = xAuthDelegate()) {
            delegate->storeCachedWarblerXAuthAccessTokenString(tokenString, screenName);
        }
    }
    accessToken_ = OAToken::fromHTTPResponseBody(tokenString);
}

void XAuthWarblerEngine::accessTokenTicket(const OAServiceTicket&, const std::optional<platform::Error>& error) {
    if (auto delegate = xAuthDelegate()) delegate->warblerXAuthConnectionDidFailWithError(error);
}

KelvoWarblerEngine::Identifier XAuthWarblerEngine::sendRequest(std::string_view method, std::string_view path,
                                                               const Items&, const std::string& body,
                                                               int requestType, int responseType) {
    auto url = addressForPath(path);
    if (!url) return std::nullopt;
    if (!isAuthorized()) return std::nullopt;
    platform::Logf("About to carry out request with access token: %s",
                   platform::ClipForLog(accessToken_->key()).c_str());
    OAMutableURLRequest request(*url, consumer(), accessToken_);
    if (!method.empty()) request.setHTTPMethod(std::string(method));
    request.setHTTPShouldHandleCookies(false);
    addClientHeadersAndBody(request, body);
    request.prepare();
    return openConnection(request, requestType, responseType);
}

}  // namespace social
