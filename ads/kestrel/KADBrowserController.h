#pragma once
// The in-app browser an ad's "browser" or "video" action opens: a web view
// with a toolbar (back, forward, reload, open outside, done). Link clicks
// and form submissions are counted as landing-page navigations, and the
// landing page's load and stay are timed.

#include <memory>
#include <optional>

#include "ads/kestrel/KADBrowserWebViewDelegate.h"
#include "ads/kestrel/KADViewController.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Toolbar.h"

namespace ads::kestrel {

class KADBrowserController : public KADViewController {
public:
    static std::shared_ptr<KADBrowserController> create() {
        return std::shared_ptr<KADBrowserController>(new KADBrowserController);
    }
    ~KADBrowserController() override;

    void load(const std::optional<platform::net::URL>& url) { load(url, std::nullopt); }
    // The referring URL goes out as "Referer". Kept until the view exists.
    void load(const std::optional<platform::net::URL>& url, const std::optional<platform::net::URL>& referringURL);

    const std::shared_ptr<platform::web::WebView>& webView() const { return webView_; }
    const std::shared_ptr<platform::ui::Toolbar>& toolbar() const { return toolbar_; }
    platform::ui::BarButtonItem& backButton() const { return *backButton_; }
    platform::ui::BarButtonItem& forwardButton() const { return *forwardButton_; }
    platform::ui::BarButtonItem& safariButton() const { return *safariButton_; }
    platform::ui::BarButtonItem& doneButton() const { return *doneButton_; }
    platform::ui::BarButtonItem& reloadButton() const { return *reloadButton_; }
    platform::ui::BarButtonItem& spinnerItem() const { return *spinnerContainingButton_; }
    const std::shared_ptr<platform::ui::ActivityIndicatorView>& spinner() const { return spinner_; }

    void back();
    void forward();
    void reload();
    void stop();
    // Leaves the application for the page shown (through a throw-away opener).
    void openInSafari();
    void refreshToolbar();

    void viewDidLoad() override;
    void didRotateFromInterfaceOrientation(platform::ui::InterfaceOrientation from) override;

private:
    KADBrowserController() = default;
    void loadNow(const platform::net::URL& url, const std::optional<platform::net::URL>& referringURL);
    void createToolbarButtons();

    std::optional<platform::net::URL> urlToLoad_;
    std::optional<platform::net::URL> referringURLToLoad_;
    std::shared_ptr<KADBrowserWebViewDelegate> webViewDelegate_;
    std::shared_ptr<platform::web::WebView> webView_;
    std::shared_ptr<platform::ui::Toolbar> toolbar_;
    std::shared_ptr<platform::ui::BarButtonItem> flexibleSpaceButton_, backButton_, forwardButton_, reloadButton_,
        safariButton_, doneButton_, spinnerContainingButton_;
    std::shared_ptr<platform::ui::ActivityIndicatorView> spinner_;
};

}  // namespace ads::kestrel
