#pragma once
// The in-app browser: a page with a Close button, opened by the application
// delegate (showAdBrowser) on either the "Find on Tavio! Music" link the
// screens handed over (findMusicFlag / findMusicURL) or the static banner's
// click-through (GetClickThrou), and closed by Close (HideAdBrowser).
//
// A load that fails for real replaces the page with an apology; a load that
// was only stopped or replaced (the web view's cancelled load, -999) or a
// redirect the page refused (102) is no failure and leaves the page as it is.
// The spinner shows while a load runs, every time one runs.
//
// The bar above the page holds the address field beside Close: it shows the
// address the browser opened, and an address typed there and sent with the
// return key is opened in place (an empty field opens nothing).
//
// Main thread. Made by the delegate, pushed on its navigation controller.

#include <memory>
#include <string>

#include "platform/ui/TextField.h"
#include "platform/ui/ViewController.h"
#include "platform/web/WebViewDelegate.h"

namespace platform::ui {
class ActivityIndicatorView;
class Button;
class Image;
}
namespace platform::web {
class WebView;
}

namespace player {

class WebViewController : public platform::ui::ViewController,
                          public platform::web::WebViewDelegate,
                          public platform::ui::TextFieldDelegate {
public:
    static constexpr const char* kApologyPage = "Sorry, the website is not able to open!";
    static constexpr double kLoadTimeout = 60.0;

    WebViewController();
    ~WebViewController() override;

    void loadView() override;
    void viewDidAppear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(platform::ui::InterfaceOrientation) override { return false; }
    bool canBecomeFirstResponder() const override { return true; }
    void remoteControlReceivedWithEvent(const platform::ui::Event& event) override;

    void doClose();
    void webViewDidStartLoad(platform::web::WebView& webView) override;
    void webViewDidFinishLoad(platform::web::WebView& webView) override;
    void didFailLoadWithError(platform::web::WebView& webView, const platform::Error& error) override;
    // The typed address is loaded (nothing for an empty one); always YES.
    bool textFieldShouldReturn(const std::string& text);
    // The address field's return key: its text is loaded and the field ends editing.
    std::optional<bool> textFieldShouldReturn(platform::ui::TextField& field) override;

    // A button of the given frame and title on a background stretched from `image`.
    static std::shared_ptr<platform::ui::Button> buttonWithTitle(const std::string& title, const platform::ui::Rect& frame,
                                                                 const std::shared_ptr<platform::ui::Image>& image,
                                                                 const std::shared_ptr<platform::ui::Image>& imagePressed,
                                                                 bool darkTextColor);

    // What tests read.
    const std::shared_ptr<platform::web::WebView>& myWebView() const { return myWebView_; }
    const std::shared_ptr<platform::ui::Button>& closeButton() const { return m_closebuton_; }
    const std::shared_ptr<platform::ui::TextField>& addressField() const { return addressField_; }
    const std::string& contentURL() const { return m_contenturl_; }
    bool progressShowing() const { return progressShowing_; }
    const std::shared_ptr<platform::ui::ActivityIndicatorView>& progressIndicator() const { return progressInd_; }

private:
    std::shared_ptr<WebViewController> self() {
        return std::static_pointer_cast<WebViewController>(shared_from_this());
    }
    void stopProgress();

    std::shared_ptr<platform::web::WebView> myWebView_;
    std::shared_ptr<platform::ui::Button> m_closebuton_;
    std::shared_ptr<platform::ui::TextField> addressField_;
    std::string m_contenturl_;
    bool progressShowing_ = false;  // a load is shown as in progress
    std::shared_ptr<platform::ui::ActivityIndicatorView> progressInd_;  // made on demand
};

}  // namespace player
