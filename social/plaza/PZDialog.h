#pragma once
// A Plaza web dialog: a framed panel over the application with a title bar,
// a close button and a web view showing the dialog page. The page ends the
// dialog by navigating to "pzconnect://success..." (done), another
// "pzconnect:" address (an "error_code=" in it fails the dialog, else it is
// cancelled); the web view never loads those addresses. Tapped links to other
// pages open in the external browser unless the delegate refuses.
//
// Main thread only. The dialog holds its delegate weakly; while shown, the
// window holds the panel, and each dismissal ends it once: a second dismissal
// does nothing. Make dialogs with std::make_shared and then init().

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/net/URL.h"
#include "platform/ui/Application.h"
#include "platform/ui/View.h"
#include "platform/web/WebView.h"

namespace platform::ui {
class ActivityIndicatorView;
class Button;
class ImageView;
class Label;
}  // namespace platform::ui

namespace social {

class PZDialog;

// Every callback is optional.
class PZDialogDelegate {
public:
    virtual ~PZDialogDelegate() = default;
    virtual void dialogDidComplete(PZDialog& dialog) {}
    virtual void dialogCompleteWithUrl(PZDialog& dialog, const platform::net::URL& url) {}
    // `url` is null when the close button cancelled.
    virtual void dialogDidNotCompleteWithUrl(PZDialog& dialog, const platform::net::URL* url) {}
    virtual void dialogDidNotComplete(PZDialog& dialog) {}
    virtual void didFailWithError(PZDialog& dialog, const platform::Error& error) {}
    // None: not answered (the link opens in the external browser).
    virtual std::optional<bool> shouldOpenURLInExternalBrowser(PZDialog& dialog, const platform::net::URL& url) {
        return std::nullopt;
    }
};

// True on a tablet.
bool PZIsDeviceIPad();

class PZDialog : public platform::ui::View, public platform::web::WebViewDelegate {
public:
    static constexpr const char* kDefaultTitle = "Connect to Plaza";

    PZDialog();
    ~PZDialog() override;
    std::string className() const override { return "PZDialog"; }

    // Builds the panel's views; then sets the page address, its parameters
    // and the delegate.
    void init();
    void initWithURL(std::string serverURL, platform::Dictionary params, std::weak_ptr<PZDialogDelegate> delegate);

    // Loads the page and puts the panel over the key window.
    void show();
    void load();
    void loadURL(std::string_view url, const platform::Dictionary& params);
    // The address with the parameters as its query (the plain address when
    // there are none); values escaped as in requests.
    static std::string generateURL(std::string_view url, const platform::Dictionary& params);

    void dismissWithSuccess(bool success, bool animated);
    void dismissWithError(const platform::Error& error, bool animated);
    void dismiss(bool animated);
    // The close button.
    void cancel();
    virtual void dialogDidSucceed(const platform::net::URL& url);
    virtual void dialogDidCancel(const platform::net::URL* url);
    // The decoded value that follows `needle` in `url` up to the next "&"; none
    // when the needle is absent or the value does not decode to UTF-8.
    static std::optional<std::string> getStringFromUrl(std::string_view url, std::string_view needle);
    // `text` percent-decoded, when that gives UTF-8 text; none otherwise.
    static std::optional<std::string> percentDecoded(std::string_view text);

    std::string title() const;
    void setTitle(std::string title);
    const platform::Dictionary& params() const { return params_; }
    void setParams(platform::Dictionary params) { params_ = std::move(params); }
    const std::weak_ptr<PZDialogDelegate>& delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<PZDialogDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::string& serverURL() const { return serverURL_; }
    // The address being loaded; empty once dismissed.
    const std::optional<platform::net::URL>& loadingURL() const { return loadingURL_; }
    bool isDismissed() const { return dismissed_; }
    const std::shared_ptr<platform::web::WebView>& webView() const { return webView_; }
    const std::shared_ptr<platform::ui::Button>& closeButton() const { return closeButton_; }

    // Empty hooks for subclasses.
    virtual void dialogWillAppear() {}
    virtual void dialogWillDisappear() {}

    void drawRect(platform::ui::GraphicsContext& context, const platform::ui::Rect& rect) override;
    // Lays the panel out for the orientation it follows; with `transform`, also
    // turns it to that orientation.
    void sizeToFitOrientation(bool transform);
    platform::ui::AffineTransform transformForOrientation() const;
    // A turn is followed only to another orientation, and not while the keyboard is up.
    bool shouldRotateToOrientation(platform::ui::InterfaceOrientation orientation) const;
    platform::ui::InterfaceOrientation orientation() const { return orientation_; }
    bool isShowingKeyboard() const { return showingKeyboard_; }

    // --- the web view's navigation ---
    bool shouldStartLoadWithRequest(platform::web::WebView& webView, const platform::net::URLRequest& request,
                                    platform::web::WebViewNavigationType navigationType) override;
    void webViewDidFinishLoad(platform::web::WebView& webView) override;
    void didFailLoadWithError(platform::web::WebView& webView, const platform::Error& error) override;

protected:
    // A failed page or an "error_code=" redirect: dismisses with the error
    // (the login dialog also tells its login delegate).
    virtual void failLoad(const platform::Error& error);

private:
    void addObservers();
    void removeObservers();
    void deviceOrientationDidChange();
    void keyboardWillShow();
    void keyboardWillHide();
    // The web view grows over the title bar and the border while the keyboard
    // covers a landscape phone screen.
    bool keyboardEnlargesPage() const;
    void updateWebOrientation();
    void postDismissCleanup();
    std::shared_ptr<PZDialog> self();

    std::weak_ptr<PZDialogDelegate> delegate_;
    platform::Dictionary params_;
    std::string serverURL_;
    std::optional<platform::net::URL> loadingURL_;
    std::shared_ptr<platform::web::WebView> webView_;
    std::shared_ptr<platform::ui::ActivityIndicatorView> spinner_;
    std::shared_ptr<platform::ui::ImageView> iconView_;
    std::shared_ptr<platform::ui::Label> titleLabel_;
    std::shared_ptr<platform::ui::Button> closeButton_;
    platform::ui::InterfaceOrientation orientation_ = platform::ui::InterfaceOrientation::Portrait;
    bool showingKeyboard_ = false;
    std::shared_ptr<platform::ui::View> modalBackgroundView_;
    // Set by the first dismissal; later ones do nothing.
    bool dismissed_ = false;
};

}  // namespace social
