/*
 * Keeps the Plaza session and starts its logins, dialogs and requests. A login leaves through
 * authorizeWithPZAppAuth and comes back by handleOpenURL, when another app or the browser took it,
 * or by the login dialog's callbacks; either way the outcome reaches pzDialogLogin or
 * pzDialogNotLogin. The token and its expiry live in two members mirrored in the user defaults,
 * which initWithAppId reads back. The request methods meet in openUrl, which adds the token while
 * the session is valid. Dialogs and requests get this object as a weak delegate, so a shared_ptr
 * must own it.
 */
#include "social/plaza/Plaza.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/HTTPCookieStorage.h"
#include "platform/net/ServiceURL.h"
#include "platform/net/URL.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"

namespace social {

using platform::Dictionary;
using platform::Value;

namespace {

// The setting's address with `path` after one "/".
std::string ServiceAddress(std::string_view key, std::string_view path) {
    // Slashes are trimmed on both sides of the join: "base//" and "/me" give "base/me". An empty
    // path leaves the address ending in "/".
    std::string base = platform::net::ServiceURL(key);
    while (!base.empty() && base.back() == '/') base.pop_back();
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    return base + "/" + std::string(path);
}

// An empty text counts as absent, so its key is not sent at all.
void SetIfPresent(Dictionary& params, const char* key, const std::optional<std::string>& text) {
    if (text && !text->empty()) params[key] = *text;
}

}  // namespace

Plaza::Plaza(std::string appId) : appId_(std::move(appId)) {}

std::shared_ptr<Plaza> Plaza::initWithAppId(std::string appId) {
    std::shared_ptr<Plaza> plaza(new Plaza(std::move(appId)));
    auto& defaults = platform::UserDefaults::standard();
    // Both values are restored as found, even when the date has passed; isSessionValid decides
    // later whether they still count.
    plaza->accessToken_ = defaults.stringForKey(kTokenKey);
    plaza->expirationDate_ = defaults.dateForKey(kExpirationKey);
    return plaza;
}

bool Plaza::isSessionValid() const {
    // Needs both values, and an expiry equal to now is already too late. A token without a
    // lifetime was given the distant future as its expiry and so passes.
    return accessToken_ && expirationDate_ && *expirationDate_ > platform::Date::now();
}

std::string Plaza::dialogURL(std::string_view action) const {
    return ServiceAddress(kDialogURLKey, "dialog/" + std::string(action));
}

std::string Plaza::getOwnBaseUrl() const {
    return platform::StringWithFormat("pz%s%s://authorize", appId_.c_str(), localAppId_.value_or("").c_str());
}

// Tries the authorizing app, then the browser, then the built-in dialog, and stops at the first
// that opens. Each flag allows one of the first two; with both false the dialog is shown at once.
// handleOpenURL calls this again with fewer ways allowed when an answer says that a way is
// disabled.
void Plaza::authorizeWithPZAppAuth(bool pzAppAuth, bool safariAuth) {
    Dictionary params{{"client_id", appId_},
                      {"type", "user_agent"},
                      {"redirect_uri", kRedirectURL},
                      {"display", "touch"},
                      {"sdk", "2"}};
    if (!permissions_.empty()) {
        std::string scope;
        // Joins the permissions with commas and none in front: "read" and "post" give "read,post".
        for (const auto& permission : permissions_) scope += (scope.empty() ? "" : ",") + permission;
        params["scope"] = scope;
    }
    if (localAppId_) params["local_client_id"] = *localAppId_;

    auto& app = platform::ui::Application::sharedApplication();
    // The two ways that leave this app are tried only on a device with multitasking; otherwise the
    // login goes straight to the dialog.
    if (platform::ui::Device::currentDevice().isMultitaskingSupported()) {
        bool opened = false;
        if (pzAppAuth) {
            const std::string scheme = localAppId_ ? "pzauth2" : "pzauth";
            opened = app.openURL(PZRequest::serializeURL(scheme + "://authorize", params));
        }
        if (!opened && safariAuth) {
            // The browser has to bring its answer back to this app, so the redirect becomes the
            // app's own scheme.
            params["redirect_uri"] = getOwnBaseUrl();
            opened = app.openURL(PZRequest::serializeURL(dialogURL("oauth"), params));
        }
        // The answer comes back through handleOpenURL.
        if (opened) return;
    }

    // Plaza owns the dialog while the dialog holds Plaza weakly, so the two do not keep each other
    // alive.
    loginDialog_ = std::make_shared<PZLoginDialog>();
    loginDialog_->initWithURL(dialogURL("oauth"), std::move(params),
                              std::weak_ptr<PZLoginDialogDelegate>(shared_from_this()));
    loginDialog_->show();
}

Dictionary Plaza::parseURLParams(std::string_view query) {
    Dictionary params;
    while (!query.empty()) {
        // With no "&" left this is npos, and substr then takes the whole rest as the last pair.
        const std::size_t end = query.find('&');
        std::string_view pair = query.substr(0, end);
        query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
        // Splits at the first "=", so "a=b=c" gives a the value "b=c", and a pair without "=" is
        // skipped. Only the value is decoded, and a repeated key keeps its last value that
        // decodes. As an example, "a=1&b&c=x%3Dy" gives a as "1" and c as "x=y".
        const std::size_t equals = pair.find('=');
        if (equals == std::string_view::npos) continue;
        // A value that does not decode to UTF-8 text is left out.
        if (auto value = PZDialog::percentDecoded(pair.substr(equals + 1)))
            params[std::string(pair.substr(0, equals))] = std::move(*value);
    }
    return params;
}

bool Plaza::handleOpenURL(std::string_view url) {
    // False tells the caller that the address is not an answer to this app's login. Beyond this
    // point the address counts as handled, whatever it holds.
    if (!url.starts_with(getOwnBaseUrl())) return false;

    std::string_view query;
    // The fragment wins over the query: a "?" part is read only when the address has no "#".
    if (const std::size_t hash = url.find('#'); hash != std::string_view::npos)
        query = url.substr(hash + 1);
    else if (const std::size_t mark = url.find('?'); mark != std::string_view::npos)
        query = url.substr(mark + 1);
    const Dictionary params = parseURLParams(query);
    auto text = [&params](const char* key) -> std::optional<std::string> {
        auto found = params.find(key);
        if (found == params.end()) return std::nullopt;
        return found->second.asString();
    };

    if (std::optional<std::string> token = text("access_token")) {
        pzDialogLogin(*token, PZExpirationDate(text("expires_in")));
        return true;
    }
    const std::optional<std::string> error = text("error");
    // An absent error compares unequal to the text, so a plain refusal passes both of these tests
    // and reaches the end.
    if (error == "service_disabled_use_browser") {
        authorizeWithPZAppAuth(false, true);
        return true;
    }
    if (error == "service_disabled") {
        authorizeWithPZAppAuth(false, false);
        return true;
    }
    // A refusal counts as cancelled when there is no error code and the error is absent or
    // "access_denied". So "error=access_denied" gives true, while the same with "error_code=5"
    // gives false, as does any other error text.
    const bool cancelled = !text("error_code") && (!error || *error == "access_denied");
    pzDialogNotLogin(cancelled);
    return true;
}

void Plaza::pzDialogLogin(const std::string& token, const platform::Date& expirationDate) {
    // Members and defaults are updated before the session delegate is told, so a request it makes
    // from pzDidLogin already carries the new token.
    accessToken_ = token;
    expirationDate_ = expirationDate;
    auto& defaults = platform::UserDefaults::standard();
    defaults.setString(kTokenKey, token);
    defaults.setObject(kExpirationKey, expirationDate);
    defaults.synchronize();
    tellSessionDelegate([](PZSessionDelegate& delegate) { delegate.pzDidLogin(); });
}

void Plaza::pzDialogNotLogin(bool cancelled) {
    tellSessionDelegate([cancelled](PZSessionDelegate& delegate) { delegate.pzDidNotLogin(cancelled); });
}

std::vector<platform::net::HTTPCookie> Plaza::loginCookies() const {
    // Only the host of the dialog setting is used, to ask for the cookies of that host's root. If
    // either address cannot be made the list is empty, which isLoggedIn reports as logged out.
    auto dialogHost = platform::net::URL::fromString(platform::net::ServiceURL(kDialogURLKey));
    if (!dialogHost) return {};
    auto loginURL = platform::net::URL::compose("http", dialogHost->host(), std::nullopt, "/");
    if (!loginURL) return {};
    return platform::net::HTTPCookieStorage::shared().cookiesForURL(*loginURL);
}

void Plaza::logout() {
    // Sent first, so that it still carries the token it ends.
    requestWithMethodName("auth.expireSession", {}, "GET");

    // The request above has its own copy of the token among its parameters, so clearing the member
    // does not take it away.
    accessToken_.reset();
    expirationDate_.reset();
    auto& defaults = platform::UserDefaults::standard();
    defaults.removeObjectForKey(kTokenKey);
    defaults.removeObjectForKey(kExpirationKey);
    defaults.synchronize();

    auto& store = platform::net::HTTPCookieStorage::shared();
    // loginCookies returns its own list, so the store can be changed during the loop. The next
    // line asks the store afresh to see what is left.
    for (const auto& cookie : loginCookies()) store.deleteCookie(cookie);
    if (!loginCookies().empty()) platform::Log("plaza.logout - not all cookies deleted.");

    // Sent without waiting for the answer to the expire request, so the local session ends even if
    // that request fails.
    tellSessionDelegate([](PZSessionDelegate& delegate) { delegate.pzDidLogout(); });
}

bool Plaza::isLoggedIn() const { return !loginCookies().empty(); }

bool Plaza::isAuthenticated() const {
    // Looks only for a stored token, not at its date: after the expiry this stays true while
    // isSessionValid is false.
    return platform::UserDefaults::standard().stringForKey(kTokenKey).has_value();
}

void Plaza::post(const std::optional<std::string>& message, const std::optional<std::string>& link,
                 const std::optional<std::string>& caption, const std::optional<std::string>& picture) {
    // The texts go as they are: they are plain text, not escaped, and a "%"
    // in them is the user's.
    Dictionary params;
    SetIfPresent(params, "message", message);
    SetIfPresent(params, "link", link);
    SetIfPresent(params, "caption", caption);
    SetIfPresent(params, "picture", picture);
    dialog("feed", std::move(params));
}

void Plaza::dialog(const std::string& action) { dialog(action, {}); }

void Plaza::dialog(const std::string& action, Dictionary params) {
    // These three keys replace the caller's values of the same name.
    params["display"] = "touch";
    params["sdk"] = "2";
    params["redirect_uri"] = kRedirectURL;
    std::shared_ptr<PZDialog> dialog;
    if (action != "oauth") {
        params["app_id"] = appId_;
        if (isSessionValid()) {
            // A token that does not decode is left out, and the dialog then opens without one.
            if (auto token = PZDialog::percentDecoded(*accessToken_)) params["access_token"] = std::move(*token);
        }
        dialog = std::make_shared<PZDialog>();
        dialog->initWithURL(dialogURL(action), std::move(params),
                            std::weak_ptr<PZDialogDelegate>(shared_from_this()));
    } else {
        // A login answers through pzDialogLogin and pzDialogNotLogin, the other dialogs through
        // dialogDidComplete and its siblings, so each branch passes a different delegate type.
        params["type"] = "user_agent";
        auto login = std::make_shared<PZLoginDialog>();
        login->initWithURL(dialogURL(action), std::move(params),
                           std::weak_ptr<PZLoginDialogDelegate>(shared_from_this()));
        dialog = login;
    }
    pzDialog_ = dialog;
    dialog->show();
}

std::shared_ptr<PZRequest> Plaza::requestWithGraphPath(std::string_view graphPath) {
    return requestWithGraphPath(graphPath, {}, "GET");
}

std::shared_ptr<PZRequest> Plaza::requestWithGraphPath(std::string_view graphPath, Dictionary params) {
    return requestWithGraphPath(graphPath, std::move(params), "GET");
}

std::shared_ptr<PZRequest> Plaza::requestWithGraphPath(std::string_view graphPath, Dictionary params,
                                                       std::string httpMethod) {
    return openUrl(ServiceAddress(kGraphURLKey, graphPath), std::move(params), std::move(httpMethod));
}

std::shared_ptr<PZRequest> Plaza::requestWithMethodName(std::string_view methodName, Dictionary params,
                                                        std::string httpMethod) {
    return openUrl(ServiceAddress(kRESTURLKey, "method/" + std::string(methodName)), std::move(params),
                   std::move(httpMethod));
}

std::shared_ptr<PZRequest> Plaza::requestWithParams(Dictionary params) {
    auto method = params.find("method");
    if (method == params.end()) {
        platform::Log("API Method must be specified");
        return nullptr;
    }
    // Copied out before the erase, which destroys the entry. The name then goes into the address
    // and no longer among the parameters.
    const std::string methodName = method->second.asString();
    params.erase(method);
    return requestWithMethodName(methodName, std::move(params), "GET");
}

std::shared_ptr<PZRequest> Plaza::openUrl(std::string url, Dictionary params, std::string httpMethod) {
    // The format and the two sdk keys replace the caller's values. The token does so only while
    // the session is valid; otherwise an "access_token" from the caller goes out unchanged.
    params["format"] = "json";
    params["sdk"] = "ios";
    params["sdk_version"] = "2";
    if (isSessionValid()) params["access_token"] = *accessToken_;
    // Replacing request_ does not stop an earlier load, whose results still come to this object.
    // The request passed to each callback tells them apart.
    request_ = PZRequest::getRequestWithParams(std::move(params), std::move(httpMethod),
                                               std::weak_ptr<PZRequestDelegate>(shared_from_this()), std::move(url));
    request_->connect();
    return request_;
}

void Plaza::cookie() const {
    // Counted over the whole store by a part of the domain name, while the login cookies are
    // picked by address, so the two numbers can differ.
    std::size_t plazaCookies = 0;
    for (const auto& cookie : platform::net::HTTPCookieStorage::shared().cookies())
        if (cookie.domain().find("plaza") != std::string::npos) ++plazaCookies;
    const auto login = loginCookies();
    platform::Logf("plaza cookies: %zu, login cookies: %zu", plazaCookies, login.size());
    for (const auto& cookie : login) traceCookie(cookie);
}

void Plaza::traceCookie(const platform::net::HTTPCookie& cookie) {
    platform::Logf("cookie name=%s value=%s domain=%s path=%s expires=%s secure=%d httpOnly=%d",
                   cookie.name().c_str(), cookie.value().c_str(), cookie.domain().c_str(), cookie.path().c_str(),
                   cookie.expiresDate() ? cookie.expiresDate()->iso8601().c_str() : "(session)",
                   cookie.isSecure() ? 1 : 0, cookie.isHTTPOnly() ? 1 : 0);
}

void Plaza::dialogDidComplete(PZDialog&) {
    // Reached from any action other than "oauth", not just the "feed" dialog that post opens.
    tellSessionDelegate([](PZSessionDelegate& delegate) { delegate.pzPostComplete(); });
}

// Only logged: the session delegate is not told that a dialog ended this way.
void Plaza::dialogDidNotComplete(PZDialog&) { platform::Log("PZDialogDelegate.dialogDidNotComplete"); }

void Plaza::didFailWithError(PZDialog&, const platform::Error& error) {
    platform::Log("PZDialogDelegate.didFailWithError: " + error.localizedDescription());
}

// Requests made by openUrl report here, and the result goes no further than the log. A caller that
// needs it can call setDelegate on the returned request, since the delegate is looked up anew at
// each callback.
bool Plaza::didLoad(PZRequest&, const Value& result) {
    // The answer is the server's, described in a main-loop task: its start only.
    platform::Log("PZRequestDelegate.didLoad: " + result.descriptionForLog());
    return true;
}

bool Plaza::didFailWithError(PZRequest&, const platform::Error& error) {
    platform::Log("PZRequestDelegate.didFailWithError: " + error.localizedDescription());
    return true;
}

}  // namespace social
