/*
 * Turns the outcome of a web login into a call on the login delegate: a token with its expiry, or
 * a refusal with a flag for cancelled. The success path reads both values from the redirect's text
 * and falls back to the cancel path when the token is missing or empty. Both refusal paths read
 * isDismissed before they close anything, so a dialog that is already closed reports nothing.
 */
#include "social/plaza/PZLoginDialog.h"

#include <cmath>

#include "platform/foundation/Value.h"
#include "platform/net/URLError.h"

namespace social {

platform::Date PZDistantFuture() {
    // 4001-01-01 00:00:00 UTC, the platform's distant future.
    return platform::Date::fromTimeIntervalSinceReferenceDate(63113904000.0);
}

platform::Date PZExpirationDate(const std::optional<std::string>& expiresIn) {
    const double seconds = expiresIn ? platform::Value(*expiresIn).asDouble() : 0;
    if (seconds == 0 || std::isnan(seconds)) return PZDistantFuture();
    const platform::Date expiry = platform::Date::now().addingTimeInterval(seconds);
    // An infinite date cannot be stored, and would not come back from the
    // user defaults: the session would be lost on the next start.
    if (expiry > PZDistantFuture()) return PZDistantFuture();
    // Only dates before 1970 are raised: a lifetime of "-60" stays one minute in the past, which
    // Plaza::isSessionValid takes as expired.
    if (expiry < platform::Date::fromTimeIntervalSince1970(0)) return platform::Date::fromTimeIntervalSince1970(0);
    return expiry;
}

void PZLoginDialog::initWithURL(std::string loginURL, platform::Dictionary loginParams,
                                std::weak_ptr<PZLoginDialogDelegate> loginDelegate) {
    // The general dialog delegate is left empty, because a login reports through loginDelegate_
    // instead.
    PZDialog::initWithURL(std::move(loginURL), std::move(loginParams), {});
    loginDelegate_ = std::move(loginDelegate);
}

void PZLoginDialog::dialogDidSucceed(const platform::net::URL& url) {
    const std::string& text = url.absoluteString();
    std::optional<std::string> token = getStringFromUrl(text, "access_token=");
    if (token && !token->empty()) {
        const platform::Date expiry = PZExpirationDate(getStringFromUrl(text, "expires_in="));
        if (auto delegate = loginDelegate_.lock()) delegate->pzDialogLogin(*token, expiry);
        dismissWithSuccess(true, true);
        return;
    }
    dialogDidCancel(&url);
    // Already dismissed by the cancellation: this second dismissal does nothing.
    dismissWithSuccess(false, true);
}

void PZLoginDialog::dialogDidCancel(const platform::net::URL*) {
    const bool wasShowing = !isDismissed();
    dismissWithSuccess(false, true);
    if (!wasShowing) return;
    if (auto delegate = loginDelegate_.lock()) delegate->pzDialogNotLogin(true);
}

void PZLoginDialog::didFailLoadWithError(platform::web::WebView& webView, const platform::Error& error) {
    // A cancelled page load is not a failed login, so it leaves the dialog and the delegate alone.
    if (error.domain == platform::kURLErrorDomain && error.code == platform::net::kURLErrorCancelled) return;
    PZDialog::didFailLoadWithError(webView, error);
}

void PZLoginDialog::failLoad(const platform::Error& error) {
    const bool wasShowing = !isDismissed();
    PZDialog::failLoad(error);
    if (!wasShowing) return;
    if (auto delegate = loginDelegate_.lock()) delegate->pzDialogNotLogin(false);
}

}  // namespace social
