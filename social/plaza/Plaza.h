#pragma once
// The player's Plaza client: the user's access token and its expiry (kept in
// the user defaults under "PlazaToken" and "PlazaExp"), the three ways of
// logging in (switching to the Plaza application, the external browser, or the
// in-app login dialog), the address by which the application or the browser
// returns, log out, web dialogs ("feed" posts a message with a link) and Graph
// and REST requests.
//
// The service addresses are settings ("TavioPlazaDialogURL",
// "TavioPlazaGraphURL", "TavioPlazaRESTURL": the environment, else
// Info.plist); login cookies are those the shared cookie store holds for the
// dialog host over plain HTTP.
//
// Main thread only. The session delegate is held weakly; the client owns its
// last request, its last login dialog and its last dialog. Make clients with
// initWithAppId.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Date.h"
#include "platform/foundation/Value.h"
#include "platform/net/HTTPCookie.h"
#include "social/plaza/PZDialog.h"
#include "social/plaza/PZLoginDialog.h"
#include "social/plaza/PZRequest.h"

namespace social {

// Every callback is optional.
class PZSessionDelegate {
public:
    virtual ~PZSessionDelegate() = default;
    virtual void pzDidLogin() {}
    virtual void pzDidNotLogin(bool cancelled) {}
    virtual void pzDidLogout() {}
    // The feed dialog finished.
    virtual void pzPostComplete() {}
};

class Plaza : public PZRequestDelegate,
              public PZDialogDelegate,
              public PZLoginDialogDelegate,
              public std::enable_shared_from_this<Plaza> {
public:
    static constexpr const char* kTokenKey = "PlazaToken";
    static constexpr const char* kExpirationKey = "PlazaExp";
    static constexpr const char* kDialogURLKey = "TavioPlazaDialogURL";
    static constexpr const char* kGraphURLKey = "TavioPlazaGraphURL";
    static constexpr const char* kRESTURLKey = "TavioPlazaRESTURL";
    // Where the in-app dialogs send the user when they are done.
    static constexpr const char* kRedirectURL = "pzconnect://success";

    // A client for the application id, with the token and expiry restored
    // from the user defaults.
    static std::shared_ptr<Plaza> initWithAppId(std::string appId);

    const std::weak_ptr<PZSessionDelegate>& sessionDelegate() const { return sessionDelegate_; }
    void setSessionDelegate(std::weak_ptr<PZSessionDelegate> delegate) { sessionDelegate_ = std::move(delegate); }
    const std::vector<std::string>& permissions() const { return permissions_; }
    void setPermissions(std::vector<std::string> permissions) { permissions_ = std::move(permissions); }
    const std::optional<std::string>& localAppId() const { return localAppId_; }
    void setLocalAppId(std::optional<std::string> localAppId) { localAppId_ = std::move(localAppId); }
    const std::string& appId() const { return appId_; }
    const std::optional<std::string>& accessToken() const { return accessToken_; }
    void setAccessToken(std::optional<std::string> token) { accessToken_ = std::move(token); }
    const std::optional<platform::Date>& expirationDate() const { return expirationDate_; }
    void setExpirationDate(std::optional<platform::Date> date) { expirationDate_ = date; }
    const std::shared_ptr<PZRequest>& request() const { return request_; }
    const std::shared_ptr<PZLoginDialog>& loginDialog() const { return loginDialog_; }
    const std::shared_ptr<PZDialog>& pzDialog() const { return pzDialog_; }

    // A token and an expiry, and the expiry lies ahead.
    bool isSessionValid() const;

    // Logs in: by the Plaza application and then the browser when the device
    // multitasks and the flags allow, else by the in-app dialog.
    void authorizeWithPZAppAuth(bool pzAppAuth, bool safariAuth);
    void authenticate() { authorizeWithPZAppAuth(true, true); }
    void login() { authorizeWithPZAppAuth(false, false); }
    // True when `url` is this application's return address (and was handled).
    bool handleOpenURL(std::string_view url);
    // "pz" + application id + local suffix + "://authorize".
    std::string getOwnBaseUrl() const;
    void logout();

    // At least one login cookie is stored.
    bool isLoggedIn() const;
    // The user defaults hold a token.
    bool isAuthenticated() const;

    // Opens the feed dialog with those of the texts that are present and not
    // empty, as they are.
    void post(const std::optional<std::string>& message, const std::optional<std::string>& link,
              const std::optional<std::string>& caption, const std::optional<std::string>& picture);
    void dialog(const std::string& action);
    void dialog(const std::string& action, platform::Dictionary params);

    // Each answers the request, already started.
    std::shared_ptr<PZRequest> requestWithGraphPath(std::string_view graphPath);
    std::shared_ptr<PZRequest> requestWithGraphPath(std::string_view graphPath, platform::Dictionary params);
    std::shared_ptr<PZRequest> requestWithGraphPath(std::string_view graphPath, platform::Dictionary params,
                                                    std::string httpMethod);
    std::shared_ptr<PZRequest> requestWithMethodName(std::string_view methodName, platform::Dictionary params,
                                                     std::string httpMethod);
    // The REST method is the parameter "method"; without one, none.
    std::shared_ptr<PZRequest> requestWithParams(platform::Dictionary params);
    std::shared_ptr<PZRequest> openUrl(std::string url, platform::Dictionary params, std::string httpMethod);

    // "a=1&b=x%20y" to {a: "1", b: "x y"}; a piece without "=" is skipped.
    static platform::Dictionary parseURLParams(std::string_view query);

    // Diagnosis: logs the Plaza cookies and every property of the login cookies.
    void cookie() const;
    static void traceCookie(const platform::net::HTTPCookie& cookie);

    // --- the login dialog ---
    void pzDialogLogin(const std::string& token, const platform::Date& expirationDate) override;
    void pzDialogNotLogin(bool cancelled) override;
    // --- plain dialogs (only logged, but for the completed feed) ---
    void dialogDidComplete(PZDialog& dialog) override;
    void dialogDidNotComplete(PZDialog& dialog) override;
    void didFailWithError(PZDialog& dialog, const platform::Error& error) override;
    // --- requests (only logged) ---
    bool didLoad(PZRequest& request, const platform::Value& result) override;
    bool didFailWithError(PZRequest& request, const platform::Error& error) override;

private:
    explicit Plaza(std::string appId);
    std::string dialogURL(std::string_view action) const;
    std::vector<platform::net::HTTPCookie> loginCookies() const;
    template <typename Call>
    void tellSessionDelegate(Call call) {
        if (auto delegate = sessionDelegate_.lock()) call(*delegate);
    }

    std::optional<std::string> accessToken_;
    std::optional<platform::Date> expirationDate_;
    std::weak_ptr<PZSessionDelegate> sessionDelegate_;
    std::shared_ptr<PZRequest> request_;
    std::shared_ptr<PZLoginDialog> loginDialog_;
    std::shared_ptr<PZDialog> pzDialog_;
    std::string appId_;
    std::optional<std::string> localAppId_;
    std::vector<std::string> permissions_;
};

}  // namespace social
