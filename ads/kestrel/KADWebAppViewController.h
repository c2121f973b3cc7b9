#pragma once
// The full-screen canvas for ad HTML or an ad URL with only a small close
// button: the interstitial's presentation and an ad's "webapp" action. It
// tells the page when it is on screen: "onshow" once (appeared and loaded,
// whichever comes last) and "onhide" at every disappearance.

#include <memory>
#include <optional>
#include <string>

#include "ads/kestrel/KADViewController.h"
#include "ads/kestrel/KADWebAppWebViewDelegate.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Button.h"

namespace ads::kestrel {

class KADWebAppViewController : public KADViewController {
public:
    static std::shared_ptr<KADWebAppViewController> create() {
        return std::shared_ptr<KADWebAppViewController>(new KADWebAppViewController);
    }
    ~KADWebAppViewController() override;

    // Kept until the canvas appears when there is no web view yet; a pending
    // URL wins over pending HTML. The HTML is shared, never copied: an
    // interstitial's page is the server's, as long as it made it, and the
    // canvas shows the very buffer the page was fetched into (null: nothing).
    void load(const std::optional<platform::net::URL>& url);
    void loadHTML(std::shared_ptr<const std::string> html, const std::optional<platform::net::URL>& baseURL);

    const std::shared_ptr<platform::web::WebView>& webView() const { return webView_; }
    const std::shared_ptr<platform::ui::Button>& closeButton() const { return closeButton_; }
    bool isLoaded() const { return loaded_; }

    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void didRotateFromInterfaceOrientation(platform::ui::InterfaceOrientation from) override;

private:
    friend class KADWebAppWebViewDelegate;
    KADWebAppViewController();
    void setUp();
    void firstLoadFinished();

    std::optional<platform::net::URL> urlToLoad_;
    std::shared_ptr<const std::string> htmlToLoad_;
    std::optional<platform::net::URL> htmlBaseURLToLoad_;
    std::shared_ptr<KADWebAppWebViewDelegate> webViewDelegate_;
    std::shared_ptr<platform::web::WebView> webView_;
    std::shared_ptr<platform::ui::Button> closeButton_;
    bool loaded_ = false;
    std::shared_ptr<platform::ui::ActivityIndicatorView> loadingSpinner_;
};

}  // namespace ads::kestrel
