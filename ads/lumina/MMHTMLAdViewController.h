#pragma once
// The HTML ad format: a web view showing either the ad package's main HTML
// file (its URL macros filled by the ad view, written beside it as a copy
// of this load's own and loaded from there, so relative references resolve
// inside the package; the web view keeps the copy, LuminaPageWebView) or an HTML string whose images, scripts and other
// files are first written to a private temporary folder of the controller.
// The bridge's core script is written next to the page in both cases. Every
// navigation of the page goes through the shared LuminaJSBridge, for which
// this controller becomes the delegate whenever its page reports.
//
// Resource names and the main file come from the ad server: only single
// non-empty path components are written, so no name reaches outside the
// controller's folder. Pages are written as UTF-8.
//
// A page the web view unloads for using too much of the main thread shows
// nothing from then on: unloaded before it finished, the ad ends as one with
// nothing to display (adViewNo3rdPartyAdForDisplay, on the next turn);
// unloaded after it rendered, its view is made transparent and nothing more
// is said (its rendering was its one outcome), and a full-screen page is no
// longer shown for it (LuminaAdView refuses it). Unloaded while its
// interstitial page is up, the page is dismissed as its close button does,
// once. Each page's unload is acted on once, however often it is reported.
//
// The "User-Agent" of the runtime's web views goes through
// LuminaMutableURLRequest's rewrite, installed once per process when the
// first HTML ad loads its view.
//
// Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ads/lumina/LuminaAdViewController.h"
#include "ads/lumina/LuminaJSBridge.h"
#include "platform/foundation/TestGate.h"
#include "platform/foundation/Value.h"

namespace platform::web {
class WebView;
}
namespace platform::net {
class URLRequest;
}
namespace platform::ui {
class GestureRecognizer;
}

namespace lumina {

class MMHTMLAdViewController : public LuminaAdViewController {
public:
    MMHTMLAdViewController();
    ~MMHTMLAdViewController() override;
    static std::shared_ptr<MMHTMLAdViewController> create();
    // From a dictionary holding "htmlResources" or "otherResources", or
    // being the resources itself.
    static std::shared_ptr<MMHTMLAdViewController> initWithResourceDict(const platform::Dictionary& dictionary);
    std::string className() const override { return "MMHTMLAdViewController"; }

    // --- fields ---
    const std::shared_ptr<LuminaPageWebView>& webView() const { return webView_; }
    platform::web::WebView* getWebView() const override { return webView_.get(); }
    // Its latest page was unloaded: nothing of it shows again.
    bool hasNothingToShow() const override { return pageUnloaded_; }
    const std::string& resourcesPath() const { return resourcesPath_; }
    const std::optional<std::string>& indexPage() const { return indexPage_; }
    const std::optional<std::string>& htmlString() const { return htmlString_; }
    bool lastURLLoadWasMMBridge() const { return lastURLLoadWasMMBridge_; }
    // The platform's temporary folder joined with the controller's address.
    std::string instanceTmpPath() const;

    // --- loading ---
    void loadView() override;
    void viewDidLoad() override;
    void viewWillDisappear(bool animated) override;
    void refresh();
    void delayedLoadRequest();
    void loadWrittenPage();
    // Waits until every resource file asked for so far is written (tests).
    static void waitForResourceWrites();
    // Test-only: passed on the resource writer before each job that writes
    // or removes a controller's files.
    static platform::TestGate& resourceWriterGateForTesting();
    void loadResourcesFromAd();
    void loadResourcesFromDict(const platform::Dictionary* dictionary) override;
    void writeResourceFiles();
    void writeSharedInternalResourceFilesToPath(const std::string& folder);
    void deleteResourceFiles();
    static bool checkDirPath(const std::string& folder);

    // --- the ad view's requests ---
    void getAdStartUp() override;
    void getAdShutDown() override;
    void dismissAd() override;
    bool pointInside(platform::ui::Point point, const platform::ui::Event* event) const;

    // --- notifications and gestures ---
    void keyboardDidHide();
    void ensureScrollsToTop();
    void orientationDidChange();
    void swipeLeftAction();
    void swipeRightAction();
    static std::shared_ptr<platform::ui::GestureRecognizer> lastLeftSwipeRecognizer();
    static std::shared_ptr<platform::ui::GestureRecognizer> lastRightSwipeRecognizer();

    // --- the page's callbacks (the web view's delegate forwards them) ---
    bool webViewShouldStartLoadWithRequest(platform::web::WebView& webView, const platform::net::URLRequest& request,
                                           platform::web::WebViewNavigationType navigationType);
    void webViewDidStartLoad(platform::web::WebView& webView);
    void webViewDidFinishLoad(platform::web::WebView& webView);
    void webViewDidFailLoadWithError(platform::web::WebView& webView, const platform::Error& error);

    class PageDelegate;

private:
    void becomeBridgeDelegate();
    // On the resource writer.
    static void writeGroup(const std::string& folder, const char* what, const platform::Array& files,
                           const std::vector<std::string>& names);

    // Its pages' filled copies are its own (LuminaPageWebView): they live as
    // long as it, since its history can load each again.
    std::shared_ptr<LuminaPageWebView> webView_;
    std::shared_ptr<PageDelegate> pageDelegate_;
    std::string resourcesPath_;
    std::optional<std::string> indexPage_;
    // Counts the page loads begun: a page prepared for an earlier one is not loaded.
    std::uint64_t pageLoads_ = 0;
    std::uint64_t loadsAsked_ = 0;  // loads asked for; only the latest is begun once its files are written
    std::optional<std::string> htmlString_;
    platform::Array localImages_;
    std::vector<std::string> localImageNames_;
    platform::Array localJSFiles_;
    std::vector<std::string> localJSFileNames_;
    platform::Array localOtherDataFiles_;
    std::vector<std::string> localOtherDataFileNames_;
    platform::Array localOtherTextFiles_;
    std::vector<std::string> localOtherTextFileNames_;
    bool lastURLLoadWasMMBridge_ = false;
    // The page of the latest load has finished (and rendering was reported).
    bool pageFinished_ = false;
    // The page of the latest load was unloaded (and that was acted on).
    bool pageUnloaded_ = false;
    // It observes the device's turns and holds one of the device's counts of
    // orientation notices for that.
    bool observingOrientation_ = false;
};

}  // namespace lumina
