#pragma once
// The Warbler post form: shows a ready share text, logs the user in with the
// xAuth exchange when no usable token is held, and posts the text.
//
// The "store_warbler_account" setting is the user's: the agent reads it on
// every post and never writes it except to turn it on at the very first use
// and off on logout. With it on, the access token is kept in the user
// defaults ("WarblerAuthorization"); with it off the token lives only for the
// form on screen. The password is handed to the exchange and forgotten: it is
// never written anywhere.
//
// Main thread only (the engine reports on the main thread).

#include <memory>
#include <optional>
#include <string>

#include "platform/ui/ViewController.h"
#include "social/warbler/KelvoWarblerEngineDelegate.h"

namespace platform {
class Timer;
}
namespace platform::ui {
class ActivityIndicatorView;
class BarButtonItem;
class Button;
class Label;
class NavigationController;
class TextField;
}
namespace social {
class XAuthWarblerEngine;
}

namespace player {

class WarblerAgent : public platform::ui::ViewController,
                     public social::XAuthWarblerEngineDelegate {
public:
    static constexpr double kPostDelay = 1.0;
    static constexpr double kLoginWait = 20.0;
    static constexpr int kEventPostSucceeded = 66;
    static constexpr const char* kStoreAccountKey = "store_warbler_account";
    static constexpr const char* kFirstUseKey = "isNotFirstUseWarbler";
    static constexpr const char* kTokenKey = "WarblerAuthorization";
    static constexpr const char* kUserKey = "WarblerActiveUser";
    // Written by earlier versions; removed wherever it is found.
    static constexpr const char* kOldPasswordKey = "WarblerActivePass";

    // Codes of error().
    enum Error { kOk = 0, kUnknown = 1, kUnauthorized = 2, kBadLogin = 3, kBadNotification = 4, kDuplicate = 5,
                 kBusy = 6, kServerFailed = 7, kNoNetwork = 8 };

    static std::shared_ptr<WarblerAgent> Instance();
    static void ResetInstance();  // tests

    WarblerAgent();
    ~WarblerAgent() override;

    void setConsumer(std::string key, std::string secret) { sConsumerKey_ = std::move(key); sSecretKey_ = std::move(secret); }
    // Shows the form with `text` in a navigation controller of its own
    // (title and "Cancel" in its bar), presented over `parent`. Answers 0.
    int postMessage(const std::string& text, const std::shared_ptr<platform::ui::ViewController>& parent);
    bool isAuthorized() const;
    void logout();
    int error() const { return error_; }
    const char* errorDesc() const;

    // --- form ---
    void loadView() override;
    void setControls();
    void didPressPost();
    void send();
    void waitForToken();
    void cancelPost();
    // Ends the login under way, if any: its exchange's answer is not heard.
    void endLogin();
    void popView();
    bool loggedIn() const;

    // --- engine delegate ---
    std::optional<std::string> cachedWarblerXAuthAccessTokenStringForUsername(const std::string& username) override;
    bool storeCachedWarblerXAuthAccessTokenString(const std::string& tokenString, const std::string& username) override;
    bool warblerXAuthConnectionDidFailWithError(const std::optional<platform::Error>& error) override;
    bool requestSucceeded(const std::string& identifier) override;
    bool requestFailed(const std::string& identifier, const platform::Error& error) override;

    // The form's parts (tests).
    const std::shared_ptr<platform::ui::TextField>& postText() const { return postText_; }
    const std::shared_ptr<platform::ui::TextField>& txtUser() const { return txtUser_; }
    const std::shared_ptr<platform::ui::TextField>& txtPass() const { return txtPass_; }
    const std::shared_ptr<platform::ui::Label>& txtNote() const { return txtNote_; }
    const std::shared_ptr<platform::ui::Button>& postButton() const { return postButton_; }
    const std::shared_ptr<platform::ui::BarButtonItem>& cancelButton() const { return cancelButton_; }
    // The navigation controller the form is shown in; null when it is not shown.
    std::shared_ptr<platform::ui::NavigationController> nav() const { return nav_.lock(); }
    const std::shared_ptr<social::XAuthWarblerEngine>& engine() const { return warblerEngine_; }
    bool bStoreAccount() const { return bStoreAccount_; }
    bool bLoginOK() const { return bLoginOK_; }
    const std::shared_ptr<platform::Timer>& timer() const { return timer_; }

private:
    std::shared_ptr<WarblerAgent> self() { return std::static_pointer_cast<WarblerAgent>(shared_from_this()); }
    void UpdatePostEnabled();
    void ShowWorking(bool working);

    // Owned by the screen that presents it (the navigation controller holds
    // the agent, so the agent holding it back would keep both for good).
    std::weak_ptr<platform::ui::NavigationController> nav_;
    std::weak_ptr<platform::ui::ViewController> parent_;
    std::shared_ptr<social::XAuthWarblerEngine> warblerEngine_;
    bool bStoreAccount_ = false;
    bool bLoginOK_ = false;
    std::string username_;
    std::string message_;
    std::shared_ptr<platform::Timer> timer_;
    std::string sConsumerKey_, sSecretKey_;
    std::shared_ptr<platform::ui::Button> postButton_;
    std::shared_ptr<platform::ui::BarButtonItem> cancelButton_;
    std::shared_ptr<platform::ui::TextField> postText_, txtUser_, txtPass_;
    std::shared_ptr<platform::ui::Label> txtNote_;
    std::shared_ptr<platform::ui::ActivityIndicatorView> activity_;
    int error_ = kOk;
};

}  // namespace player
