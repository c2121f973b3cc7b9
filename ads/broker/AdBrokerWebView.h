#pragma once
// The web view that shows HTML ads: in the banner slot (clear, not
// interactive, the ad view takes the touches) or full screen (white, scaled
// to fit, leaving room for the browser's toolbar). It keeps the expand /
// collapse state (telling the ad delegate), the names of the page-script
// functions to call when the ad is shown, hidden or collapsed, whether the
// page uses the script bridge, and pushes the interface orientation into the
// page whenever the status bar turns.
//
// Made with createAdBrokerWebViewWithDelegate. The ad delegate and the close
// handler are not owned. Main thread.

#include <memory>
#include <optional>
#include <string>

#include "platform/web/WebView.h"

namespace broker {

class AdBrokerDelegate;
class AdBrokerFullScreenDelegate;
class AdBrokerObservation;

class AdBrokerWebView : public platform::web::WebView {
public:
    static std::shared_ptr<AdBrokerWebView> createAdBrokerWebViewWithDelegate(
        std::weak_ptr<AdBrokerDelegate> delegate, bool fullScreen, std::weak_ptr<AdBrokerFullScreenDelegate> closeHandler);
    ~AdBrokerWebView() override;

    // --- expand / collapse (the delegate hears adDidExpand / adDidCollapse once per change) ---
    void expandAd();
    void collapseAd();
    bool isExpanded() const { return isExpanded_; }
    void minimize() { isFullScreen_ = false; }
    void maximize() { isFullScreen_ = true; }
    bool isFullScreen() const { return isFullScreen_; }
    bool viewingVideo() const { return viewingVideo_; }
    void setViewingVideo(bool v) { viewingVideo_ = v; }

    // --- page-script functions and the bridge flag ---
    void setCollapseFunction(std::optional<std::string> name) { collapseFunction_ = std::move(name); }
    void setDisplayedFunction(std::optional<std::string> name) { displayedFunction_ = std::move(name); }
    void setHiddenFunction(std::optional<std::string> name) { hiddenFunction_ = std::move(name); }
    const std::optional<std::string>& getCollapseFunction() const { return collapseFunction_; }
    const std::optional<std::string>& getDisplayedFunction() const { return displayedFunction_; }
    const std::optional<std::string>& getHiddenFunction() const { return hiddenFunction_; }
    void setAdBrokerJavascript(bool v) { isAdBrokerJavascript_ = v; }
    bool isAdBrokerJavascript() const { return isAdBrokerJavascript_; }
    void setAdBrokerDelegate(std::weak_ptr<AdBrokerDelegate> delegate) { adBrokerDelegate_ = std::move(delegate); }
    void setCloseHandler(std::weak_ptr<AdBrokerFullScreenDelegate> handler) { closeHandlerObject_ = std::move(handler); }

    // --- toolbar targets ---
    void refreshWebView() { reload(); }
    void forwardWebView() { goForward(); }
    void backWebView() { goBack(); }
    // Asks the close handler to closeFullScreenView.
    void closeWebView();

    // --- frames (orientations are the platform's interface-orientation numbers, 1 to 4) ---
    void setupFrame();
    void setupFrame(int orientation);
    void setupFrameWithToolbar(bool toolbar);
    void setupFrameWithToolbar(bool toolbar, int orientation);

    // Tells the page its orientation (0, 180, 90 or -90) and calls its
    // onorientationchange; any other value tells it nothing.
    void updateWebViewOrientation(int orientation);
    void handleDidChangeStatusBarOrientation();
    void setupNotifications();
    void removeNotifications();

    // Use createAdBrokerWebViewWithDelegate.
    AdBrokerWebView();

private:
    std::weak_ptr<AdBrokerDelegate> adBrokerDelegate_;
    bool isFullScreen_ = false;
    std::weak_ptr<AdBrokerFullScreenDelegate> closeHandlerObject_;
    bool viewingVideo_ = false;
    bool isExpanded_ = false;
    std::optional<std::string> collapseFunction_, displayedFunction_, hiddenFunction_;
    bool isAdBrokerJavascript_ = false;
    std::unique_ptr<AdBrokerObservation> orientationObservation_;
};

}  // namespace broker
