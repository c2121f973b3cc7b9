#pragma once
// The login dialog: a Plaza dialog whose success redirect carries the access
// token ("access_token=") and its lifetime in seconds ("expires_in=") in the
// fragment. It tells its login delegate the token and expiry, or that the
// login did not happen (cancelled, or failed).
//
// A lifetime that is missing or 0 means the token does not expire: the
// expiry is then the distant future, the same as the browser return path.
// Main thread only; the login delegate is held weakly.

#include <memory>
#include <string>

#include "platform/foundation/Date.h"
#include "social/plaza/PZDialog.h"

namespace social {

// The expiry of a token that does not expire (the platform's distant future).
platform::Date PZDistantFuture();
// The expiry of a token given `expiresIn` seconds from now: the distant future
// when absent, 0 or not a number; never past the distant future (an endless
// lifetime such as "1e999" is that) nor before 1970.
platform::Date PZExpirationDate(const std::optional<std::string>& expiresIn);

class PZLoginDialogDelegate {
public:
    virtual ~PZLoginDialogDelegate() = default;
    virtual void pzDialogLogin(const std::string& token, const platform::Date& expirationDate) = 0;
    virtual void pzDialogNotLogin(bool cancelled) = 0;
};

class PZLoginDialog : public PZDialog {
public:
    // Builds the panel for the "oauth" address and its parameters.
    void initWithURL(std::string loginURL, platform::Dictionary loginParams,
                     std::weak_ptr<PZLoginDialogDelegate> loginDelegate);

    const std::weak_ptr<PZLoginDialogDelegate>& loginDelegate() const { return loginDelegate_; }

    void dialogDidSucceed(const platform::net::URL& url) override;
    void dialogDidCancel(const platform::net::URL* url) override;
    void didFailLoadWithError(platform::web::WebView& webView, const platform::Error& error) override;

protected:
    // Also tells the login delegate that the login failed (not cancelled), so
    // that an "error_code=" redirect does not leave it waiting.
    void failLoad(const platform::Error& error) override;

private:
    std::weak_ptr<PZLoginDialogDelegate> loginDelegate_;
};

}  // namespace social
