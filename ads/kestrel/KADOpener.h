#pragma once
// Carries out an ad's "open" action: the in-app browser, a full-screen web
// app, mail composed in place, or leaving the application for an outside
// URL (the one place the client leaves, with willLeaveApplication). Every
// target first goes through the click statistics. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ads/kestrel/KADDelegateManager.h"
#include "ads/kestrel/KADNotification.h"
#include "platform/net/URL.h"
#include "platform/ui/MailComposeViewController.h"
#include "platform/ui/ViewController.h"
#include "platform/web/WebView.h"

namespace ads::kestrel {

// Supported orientations of a full-screen controller.
enum KADOrientations {
    kKADOrientationNone = 0,
    kKADOrientationAny = 1,
    kKADOrientationPortrait = 2,
    kKADOrientationLandscape = 3
};

class KADOpener : public platform::ui::MailComposeViewControllerDelegate,
                  public std::enable_shared_from_this<KADOpener> {
public:
    static std::shared_ptr<KADOpener> create() { return std::shared_ptr<KADOpener>(new KADOpener); }

    const std::shared_ptr<KADDelegateManager>& delegateManager() const { return delegateManager_; }
    void setDelegateManager(std::shared_ptr<KADDelegateManager> manager) { delegateManager_ = std::move(manager); }
    std::shared_ptr<platform::ui::ViewController> viewController() const { return viewController_.lock(); }
    void setViewController(const std::shared_ptr<platform::ui::ViewController>& vc) { viewController_ = vc; }
    const std::optional<platform::net::URL>& referringURL() const { return referringURL_; }
    void setReferringURL(std::optional<platform::net::URL> url) { referringURL_ = std::move(url); }
    void setOpeningWebView(const std::shared_ptr<platform::web::WebView>& view) { openingWebView_ = view; }
    // What a click counts (its trackers) waits for the click's target to be
    // shown: the screen it opens up (as the platform says), mail composed
    // in place, or the application left. The next open takes it; an open
    // refused or gone before it appeared drops it. Empty clears it.
    void setWhenShown(std::function<void()> whenShown) { whenShown_ = std::move(whenShown); }

    // The "open" action: "a" browser, webapp, video (browser), anything else
    // leaves the application; "u" the target, "html" a web app's page, "o"
    // "p" portrait or "l" landscape.
    void openNotification(const KADNotification& message);
    void openBrowserToURL(const platform::net::URL& url, int supportedOrientations);
    void openWebApp(const platform::net::URL& url, int supportedOrientations);
    void openWebAppWithHTML(const std::string& html, int supportedOrientations);
    // Waits up to three times 0.3 seconds for this ad's click pings under way
    // (setPingsUnderWay), then leaves the application on the next run-loop
    // turn. Another ad's pings never delay it; a leaving still waiting when
    // its ad ends (cancelLeaving, or the opener let go) never happens.
    void openApp(const std::optional<platform::net::URL>& url);
    // What the leaving waits for: true while the owner's pings run that
    // leaving would cut off. Unset: nothing is waited for.
    void setPingsUnderWay(std::function<bool()> underWay) { pingsUnderWay_ = std::move(underWay); }
    // Gives up every leaving still waiting: its ad has ended.
    void cancelLeaving();
    void openEmailComposer(const platform::net::URL& mailto);

    void didFinishWithResult(platform::ui::MailComposeViewController& composer, platform::ui::MailComposeResult result,
                             const platform::Error* error) override;

    ~KADOpener() override;

private:
    KADOpener() = default;
    // Takes what waits for a showing, for a presentation's completion.
    std::function<void(bool up)> takeWhenShown();
    // Leaves for `url` once the click pings under way have had their time
    // (`deferrals`: how often this open has waited already).
    void leaveFor(const platform::net::URL& url, int deferrals = 0);

    std::function<void()> whenShown_;
    std::function<bool()> pingsUnderWay_;
    std::shared_ptr<KADDelegateManager> delegateManager_;
    std::weak_ptr<platform::ui::ViewController> viewController_;
    std::optional<platform::net::URL> referringURL_;
    std::weak_ptr<platform::web::WebView> openingWebView_;
};

}  // namespace ads::kestrel
