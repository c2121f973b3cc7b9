#pragma once
// Plaza's web pages in a floating dialog over the application's window: a
// rounded translucent frame, a blue title bar with an icon, the page's title
// and a close button, and a web view. The pages report back by navigating to
// "pzconnect:" addresses: "pzconnect:cancel" cancels, any other succeeds. A
// tapped link to anywhere else leaves the application (unless the delegate
// says no); redirects and form posts stay in the dialog.
//
// VIRPZLoginDialog logs in ("/login.php", then the session exchange of
// VIRPZSession.h), VIRPZStreamDialog posts a story ("/connect/prompt_feed.php")
// and VIRPZFanConnectDialog makes the user a fan of a page
// ("/connect/connect.php"). A dialog ends once, with exactly one delegate
// call, and takes itself out of the window; later page events are ignored.
//
// Main thread. The window holds a dialog while it is shown; the delegate and
// the session are held weakly.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ads/broker/AdBrokerObservation.h"
#include "ads/vireo/VIRPZSession.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"
#include "platform/web/WebView.h"
#include "platform/web/WebViewDelegate.h"

namespace vireo {

class VIRPZDialog;

class VIRPZDialogDelegate {
public:
    virtual ~VIRPZDialogDelegate() = default;
    virtual void dialogDidSucceed(VIRPZDialog&) {}
    virtual void dialogDidCancel(VIRPZDialog&) {}
    virtual void dialogDidFailWithError(VIRPZDialog&, const platform::Error&) {}
    // Nothing: the link opens outside the application.
    virtual std::optional<bool> shouldOpenURLInExternalBrowser(VIRPZDialog&, const std::string&) {
        return std::nullopt;
    }
};

class VIRPZDialog : public platform::ui::View, public platform::web::WebViewDelegate {
public:
    using Fields = std::vector<std::pair<std::string, std::string>>;

    explicit VIRPZDialog(std::shared_ptr<VIRPZSession> session);  // use a create()
    ~VIRPZDialog() override;

    void setDelegate(std::weak_ptr<VIRPZDialogDelegate> delegate) { delegate_ = std::move(delegate); }
    std::string title() const;
    void setTitle(const std::string& title);

    // Puts the dialog up in `window` (the window of the action it serves,
    // which may be that attempt's own, a video's backdrop), else where
    // HostWindow() puts another attempt's screen.
    void show(platform::ui::Window* window = nullptr);
    virtual void load() {}
    void loadURL(const std::string& url, const std::string& method, const Fields& get, const Fields& post);
    void dismissWithSuccess(bool success, bool animated);
    void dismissWithError(const platform::Error& error, bool animated);
    void cancel() { dismissWithSuccess(false, true); }
    // A "pzconnect:" address other than the cancel one.
    virtual void dialogDidSucceed(const std::string& url);
    bool dismissed() const { return dismissed_; }

    const std::shared_ptr<platform::web::WebView>& webView() const { return webView_; }
    const std::shared_ptr<platform::ui::Button>& closeButton() const { return closeButton_; }
    const std::shared_ptr<platform::ui::ImageView>& iconView() const { return iconView_; }
    const std::string& loadingURL() const { return loadingURL_; }

    bool shouldStartLoadWithRequest(platform::web::WebView& webView, const platform::net::URLRequest& request,
                                    platform::web::WebViewNavigationType type) override;
    void webViewDidFinishLoad(platform::web::WebView& webView) override;
    void didFailLoadWithError(platform::web::WebView& webView, const platform::Error& error) override;
    void drawRect(platform::ui::GraphicsContext& context, const platform::ui::Rect& rect) override;

    // The dialogs' picture ("pzicon.png", "close.png"), fetched once into the
    // ad engine's caches folder; null without one.
    // The icon cache's picture of `name`, or null (it reads the disk only,
    // so it is a worker's call).
    static std::shared_ptr<platform::ui::Image> dialogImage(const std::string& name);
    // Hands `set` the icon on the main loop: read from the cache off the
    // main thread, else once it has been downloaded (off the main thread
    // too) into the cache.
    static void dialogImageLater(const std::string& name,
                                 std::function<void(std::shared_ptr<platform::ui::Image>)> set);

protected:
    virtual void dialogWillAppear() {}
    virtual void dialogWillDisappear() {}
    void build();
    std::shared_ptr<VIRPZSession> session() const { return session_.lock(); }

private:
    void sizeToFitOrientation(bool transform);
    void layoutParts();
    void dismiss(bool animated);
    void cleanup();
    void updateWebOrientation();
    void deviceOrientationDidChange();

    std::weak_ptr<VIRPZDialogDelegate> delegate_;
    std::weak_ptr<VIRPZSession> session_;
    std::string loadingURL_;
    std::shared_ptr<platform::web::WebView> webView_;
    std::shared_ptr<platform::ui::ActivityIndicatorView> spinner_;
    std::shared_ptr<platform::ui::ImageView> iconView_;
    std::shared_ptr<platform::ui::Label> titleLabel_;
    std::shared_ptr<platform::ui::Button> closeButton_;
    int orientation_ = 0;
    // While shown: the device's turns, heard with a count of its own.
    std::unique_ptr<broker::AdBrokerObservation> orientationObservation_;
    bool showingKeyboard_ = false;
    bool keyboardGrewPage_ = false;  // this dialog's keyboard show grew the page (landscape)
    bool dismissed_ = false;
};

class VIRPZLoginDialog : public VIRPZDialog, public VIRPZRequestDelegate {
public:
    static std::shared_ptr<VIRPZLoginDialog> create(std::shared_ptr<VIRPZSession> session);
    using VIRPZDialog::VIRPZDialog;
    void load() override;
    void dialogDidSucceed(const std::string& url) override;
    // The token of a success address: after "auth_token=" up to the next "&".
    static std::optional<std::string> authToken(const std::string& url);
    void requestDidLoad(VIRPZRequest& request, const platform::Value& result) override;
    void requestDidFailWithError(VIRPZRequest& request, const platform::Error& error) override;

protected:
    void dialogWillDisappear() override;

private:
    void connectToGetSession(const std::string& token);
    std::shared_ptr<VIRPZRequest> getSessionRequest_;
};

class VIRPZStreamDialog : public VIRPZDialog {
public:
    static std::shared_ptr<VIRPZStreamDialog> create(std::shared_ptr<VIRPZSession> session);
    using VIRPZDialog::VIRPZDialog;
    void load() override;
    std::string attachment, actionLinks, targetId, userMessagePrompt;
};

class VIRPZFanConnectDialog : public VIRPZDialog {
public:
    static std::shared_ptr<VIRPZFanConnectDialog> create(std::shared_ptr<VIRPZSession> session);
    using VIRPZDialog::VIRPZDialog;
    void load() override;
    std::string pageid;
};

}  // namespace vireo
