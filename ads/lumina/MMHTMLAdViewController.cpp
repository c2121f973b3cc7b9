#include "ads/lumina/MMHTMLAdViewController.h"

#include <utility>

#include <cstdint>

#include "ads/lumina/LuminaAdPage.h"
#include "ads/lumina/LuminaCacheFolder.h"
#include "ads/lumina/LuminaAdServer.h"
#include "ads/lumina/LuminaAdView.h"
#include "ads/lumina/LuminaCachePath.h"
#include "ads/lumina/LuminaJSBridge.h"
#include "ads/lumina/LuminaMutableURLRequest.h"
#include "ads/lumina/LuminaStoreThread.h"
#include "ads/lumina/MMCachedAd.h"
#include "ads/lumina/MMCachedAdDatabase.h"
#include "ads/lumina/LuminaTracker.h"
#include "platform/foundation/LogText.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/SerialThread.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/net/URL.h"
#include "platform/net/URLRequest.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TextField.h"
#include "platform/web/WebView.h"
#include "tracking/LuminaAnalyticsManager.h"
#include "tracking/LuminaEvent.h"

namespace lumina {

using platform::Paths;
using platform::web::WebView;
using tracking::LuminaAnalyticsManager;

namespace {

// The last page's recognizers, not held: they go with their page.
std::weak_ptr<platform::ui::GestureRecognizer>& LeftSwipe() {
    static std::weak_ptr<platform::ui::GestureRecognizer> recognizer;
    return recognizer;
}
std::weak_ptr<platform::ui::GestureRecognizer>& RightSwipe() {
    static std::weak_ptr<platform::ui::GestureRecognizer> recognizer;
    return recognizer;
}

platform::Array Elements(const platform::Dictionary& dictionary, const char* key, const char* fallback = nullptr) {
    auto it = dictionary.find(key);
    if ((it == dictionary.end() || !it->second.isArray()) && fallback) it = dictionary.find(fallback);
    if (it == dictionary.end() || !it->second.isArray()) return {};
    return *it->second.array();
}

std::vector<std::string> Strings(const platform::Dictionary& dictionary, const char* key, const char* fallback = nullptr) {
    std::vector<std::string> out;
    for (const auto& v : Elements(dictionary, key, fallback)) out.push_back(v.asString());
    return out;
}

// The resources an ad without a main file supplies.
const platform::Dictionary* ResourcesOf(const MMCachedAd& ad) {
    if (ad.htmlResources) return &*ad.htmlResources;
    if (ad.otherResources && ad.otherResources->contains("htmlString")) return &*ad.otherResources;
    return nullptr;
}

bool IsInterstitial(const MMCachedAd& ad) {
    return ad.adSlotType == 5 || ad.adSlotType == 6 || (ad.width == 1024 && ad.height == 768) ||
           (ad.width == 768 && ad.height == 1024);
}

}  // namespace

// ------------------------------------------------------------------ the page's delegate

// The web view's delegate: forwards the page's callbacks to the controller
// and answers the bridge's questions for it.
class MMHTMLAdViewController::PageDelegate : public platform::web::WebViewDelegate,
                                             public MMJSBridgeWebViewDelegate,
                                             public platform::ui::GestureRecognizerDelegate {
public:
    // The ad's swipes never keep the page's or the application's own
    // gestures from being recognised with them.
    std::optional<bool> shouldRecognizeSimultaneously(platform::ui::GestureRecognizer&,
                                                      platform::ui::GestureRecognizer&) override {
        return true;
    }

    explicit PageDelegate(MMHTMLAdViewController* controller) : controller_(controller) {}
    void forget() { controller_ = nullptr; }

    bool shouldStartLoadWithRequest(WebView& webView, const platform::net::URLRequest& request,
                                    platform::web::WebViewNavigationType type) override {
        return controller_ && controller_->webViewShouldStartLoadWithRequest(webView, request, type);
    }
    void webViewDidStartLoad(WebView& webView) override {
        if (controller_) controller_->webViewDidStartLoad(webView);
    }
    void webViewDidFinishLoad(WebView& webView) override {
        if (controller_) controller_->webViewDidFinishLoad(webView);
    }
    void didFailLoadWithError(WebView& webView, const platform::Error& error) override {
        if (controller_) controller_->webViewDidFailLoadWithError(webView, error);
    }

    std::shared_ptr<tracking::LuminaEvent> event() override { return controller_ ? controller_->event() : nullptr; }
    std::optional<std::string> strRequest() override {
        return controller_ ? controller_->getStrRequest() : std::nullopt;
    }
    void setTHEStrRequest(const std::string& request) override {
        if (controller_) controller_->setTHEStrRequest(request);
    }
    std::shared_ptr<MMCachedAd> ad() override { return controller_ ? controller_->ad() : nullptr; }
    void showClickThroughInMiniBrowser(const std::string& url) override {
        if (controller_) controller_->showClickThroughInMiniBrowser(url);
    }
    void createAndPlayVideo(const platform::net::URL& url) override {
        if (controller_) controller_->createAndPlayVideo(url);
    }
    bool downloadNewAdIntoBrowser(const std::string& adID, const std::optional<std::string>& parentID) override {
        return controller_ && controller_->downloadNewAdIntoBrowser(adID, parentID);
    }
    void performClickThrough() override {
        if (controller_) controller_->performClickThrough();
    }
    void performClickThrough(const std::string& url) override {
        if (controller_) controller_->performClickThrough(url);
    }
    bool launchAnotherApp(const std::string& url, const std::optional<std::string>& parentID) override {
        (void)parentID;
        return controller_ && controller_->launchAdmittedApp(url);
    }
    std::optional<bool> isModalAdVC() override { return false; }
    void screenCapture(const std::string&) override {
        if (controller_) controller_->screenCapture();
    }
    // The controller owns its page's sound (ended with it).
    std::shared_ptr<MM_JSBridgeDelegate> pageOwner() override {
        if (!controller_) return nullptr;
        return std::dynamic_pointer_cast<MM_JSBridgeDelegate>(controller_->weak_from_this().lock());
    }

private:
    MMHTMLAdViewController* controller_;
};

// ------------------------------------------------------------------ creation

MMHTMLAdViewController::MMHTMLAdViewController()
    : pageDelegate_(std::make_shared<PageDelegate>(this)), resourcesPath_(instanceTmpPath()) {}

MMHTMLAdViewController::~MMHTMLAdViewController() {
    auto& bridge = LuminaJSBridge::sharedInstance();
    if (webView_) {
        bridge.getAdShutDown(*webView_);
        // Its page ends: the page's acceleration is this controller's.
        endPageMotion();
        webView_->setDelegate({});
        webView_->stopLoading();
    }
    pageDelegate_->forget();
    // The bridge's delegate is this controller only while it lives.
    if (auto current = bridge.delegate(); !current || current.get() == static_cast<MM_JSBridgeDelegate*>(this)) {
        bridge.setDelegate({});
    }
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    if (std::exchange(observingOrientation_, false)) {
        platform::ui::Device::currentDevice().endGeneratingDeviceOrientationNotifications();
    }
    deleteResourceFiles();
}

std::shared_ptr<MMHTMLAdViewController> MMHTMLAdViewController::create() {
    return std::make_shared<MMHTMLAdViewController>();
}

std::shared_ptr<MMHTMLAdViewController> MMHTMLAdViewController::initWithResourceDict(
    const platform::Dictionary& dictionary) {
    auto controller = create();
    const platform::Dictionary* resources = &dictionary;
    for (const char* key : {"htmlResources", "otherResources"}) {
        const auto it = dictionary.find(key);
        if (it != dictionary.end() && it->second.isDictionary()) {
            resources = it->second.dictionary();
            break;
        }
    }
    controller->loadResourcesFromDict(resources);
    return controller;
}

std::string MMHTMLAdViewController::instanceTmpPath() const {
    return Paths::join(Paths::temporary(),
                       platform::StringWithFormat("%lX", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(this))));
}

void MMHTMLAdViewController::becomeBridgeDelegate() {
    LuminaJSBridge::sharedInstance().setDelegate(
        std::dynamic_pointer_cast<MM_JSBridgeDelegate>(shared_from_this()));
}

// ------------------------------------------------------------------ the view

void MMHTMLAdViewController::loadView() {
    LuminaMutableURLRequest::setupUserAgentOverwrite();
    loadResourcesFromAd();
    platform::ui::Rect frame{0, 0, 0, 0};
    if (adView()) frame.size = adView()->frame().size;
    webView_ = std::make_shared<LuminaPageWebView>(frame);
    LuminaMutableURLRequest::applyToWebView(*webView_);
    webView_->setDelegate(pageDelegate_);
    webView_->setOpaque(false);
    webView_->setBackgroundColor(platform::ui::Color::clearColor());
    webView_->setMediaPlaybackRequiresUserAction(false);
    if (ad() && !ad()->transparentBackground) {
        const bool forceTransparent = LuminaAnalyticsManager::keyExists("LuminaForceTransparentBanners") &&
                                      LuminaAnalyticsManager::boolForKey("LuminaForceTransparentBanners");
        if (!forceTransparent) webView_->setBackgroundColor(platform::ui::Color::colorWithWhite(0, 1));
    }
    webView_->setContentMode(platform::ui::ContentMode::Redraw);
    webView_->setClipsToBounds(true);
    webView_->setScalesPageToFit(false);
    webView_->setDataDetectorTypes(platform::web::kDataDetectorTypePhoneNumber);
    webView_->setAutoresizesSubviews(true);
    webView_->setAlpha(0);
    setView(webView_);
    // The ad's page never scrolls inside its frame.
    webView_->scrollView().setScrollEnabled(false);
    for (const auto& subview : webView_->subviews()) {
        if (auto* scroller = dynamic_cast<platform::ui::ScrollView*>(subview.get())) scroller->setScrollEnabled(false);
    }
    becomeBridgeDelegate();
    delayedLoadRequest();
}

void MMHTMLAdViewController::viewDidLoad() {
    LuminaAdViewController::viewDidLoad();
    std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
    auto& center = platform::NotificationCenter::defaultCenter();
    // The keyboard's notices are the platform's own, posted with no object:
    // one of that name from any object is not the keyboard's.
    center.addObserver(this, platform::ui::kKeyboardDidHideNotification, nullptr, [weak](const platform::Notification& n) {
        if (n.object) return;
        if (auto self = std::static_pointer_cast<MMHTMLAdViewController>(weak.lock())) self->keyboardDidHide();
    });
    // The device's turns are noticed while it observes them: its own count,
    // begun once here and ended once as it goes, whatever other screens do.
    if (!std::exchange(observingOrientation_, true)) {
        auto& device = platform::ui::Device::currentDevice();
        device.beginGeneratingDeviceOrientationNotifications();
        center.addObserver(this, platform::ui::kDeviceOrientationDidChangeNotification, &device,
                           [weak](const platform::Notification&) {
                               if (auto self = std::static_pointer_cast<MMHTMLAdViewController>(weak.lock())) {
                                   self->orientationDidChange();
                               }
                           });
    }
    if (!clickThroughURLString() || clickThroughURLString()->empty()) disableTouchCapture();
    if (Tracker().systemVersionFloat() < 3.2f || !webView_) return;
    auto server = LuminaAdServer::shared();
    if (!server || !server->areGesturesShared() || !appCapturesSwipe()) return;
    auto right = std::make_shared<platform::ui::SwipeGestureRecognizer>(this, [weak](platform::ui::GestureRecognizer&) {
        if (auto self = std::static_pointer_cast<MMHTMLAdViewController>(weak.lock())) self->swipeRightAction();
    });
    right->setDirection(platform::ui::kSwipeDirectionRight);
    auto left = std::make_shared<platform::ui::SwipeGestureRecognizer>(this, [weak](platform::ui::GestureRecognizer&) {
        if (auto self = std::static_pointer_cast<MMHTMLAdViewController>(weak.lock())) self->swipeLeftAction();
    });
    left->setDirection(platform::ui::kSwipeDirectionLeft);
    right->setDelegate(pageDelegate_);
    left->setDelegate(pageDelegate_);
    webView_->addGestureRecognizer(right);
    webView_->addGestureRecognizer(left);
    RightSwipe() = right;
    LeftSwipe() = left;
}

void MMHTMLAdViewController::viewWillDisappear(bool) {
    if (webView_) webView_->loadHTMLString("<html></html>", std::nullopt);
}

std::shared_ptr<platform::ui::GestureRecognizer> MMHTMLAdViewController::lastLeftSwipeRecognizer() {
    return LeftSwipe().lock();
}

std::shared_ptr<platform::ui::GestureRecognizer> MMHTMLAdViewController::lastRightSwipeRecognizer() {
    return RightSwipe().lock();
}

void MMHTMLAdViewController::refresh() {
    if (webView_) webView_->setAlpha(0);
    deleteResourceFiles();
    writeResourceFiles();
    delayedLoadRequest();
}

// ------------------------------------------------------------------ resources

void MMHTMLAdViewController::loadResourcesFromAd() {
    if (!ad()) return;
    if (ad()->mainFile) {
        indexPage_ = ad()->mainFile;
        if (const auto path = ad()->path()) writeSharedInternalResourceFilesToPath(*path);
        return;
    }
    const platform::Dictionary* resources = ResourcesOf(*ad());
    if (!resources) Tracker().logDebug("No HTML resources to load for ad %s", ad()->adID.value_or("").c_str());
    loadResourcesFromDict(resources);
}

void MMHTMLAdViewController::loadResourcesFromDict(const platform::Dictionary* dictionary) {
    if (!dictionary) return;
    const auto html = dictionary->find("htmlString");
    htmlString_ = html != dictionary->end() && html->second.isString() ? std::optional(html->second.asString())
                                                                       : std::nullopt;
    localImages_ = Elements(*dictionary, "images", "localImages");
    localImageNames_ = Strings(*dictionary, "imageNames", "localImageNames");
    localJSFiles_ = Elements(*dictionary, "jsFiles");
    localJSFileNames_ = Strings(*dictionary, "jsFileNames");
    localOtherDataFiles_ = Elements(*dictionary, "otherDataFiles");
    localOtherDataFileNames_ = Strings(*dictionary, "otherDataFileNames");
    localOtherTextFiles_ = Elements(*dictionary, "otherTextFiles");
    localOtherTextFileNames_ = Strings(*dictionary, "otherTextFileNames");
    deleteResourceFiles();
    writeResourceFiles();
}

bool MMHTMLAdViewController::checkDirPath(const std::string& folder) {
    auto& files = platform::FileManager::defaultManager();
    bool isDirectory = false;
    if (files.fileExists(folder, &isDirectory)) return isDirectory;
    return files.createDirectory(folder, true);
}

namespace {

// The HTML ads' files are written here, in the order asked, never on the
// main loop; a page is loaded only once what was asked before it is written.
platform::SerialThread& ResourceWriter() {
    static auto* writer = new platform::SerialThread("Lumina HTML resources");  // lives as long as the process
    return *writer;
}

}  // namespace

void MMHTMLAdViewController::waitForResourceWrites() { ResourceWriter().drain(); }

platform::TestGate& MMHTMLAdViewController::resourceWriterGateForTesting() {
    static auto* gate = new platform::TestGate();  // the writer outlives static destruction
    return *gate;
}

void MMHTMLAdViewController::writeSharedInternalResourceFilesToPath(const std::string& folder) {
    ResourceWriter().perform([folder, core = LuminaJSBridge::coreJS()] {
        resourceWriterGateForTesting().pass();
        if (!checkDirPath(folder)) return;
        const std::string path = Paths::join(folder, LuminaJSBridge::coreJSFileName());
        platform::Error error;
        // A file of this run's private folder, gone with the controller: it
        // is never synced to the disk.
        if (!platform::FileManager::defaultManager().writeAtomically(path, platform::Data::fromString(core), &error,
                                                                     false)) {
            Tracker().logDebug("writing js file %s - FAILED - %s", path.c_str(), error.description.c_str());
        }
    });
}

void MMHTMLAdViewController::deleteResourceFiles() {
    // Moved aside at once, so the folder can be written afresh, and removed
    // on a worker. Writes asked for earlier may still wait on the writer and
    // make the folder again: it is discarded once more there, after them, so
    // that nothing of an earlier load, or of a controller let go, is left in
    // the folder, nor in the same-named folder of a later controller made at
    // the same address.
    const std::string parent = Paths::deletingLastComponent(resourcesPath_);
    const std::string name = Paths::lastComponent(resourcesPath_);
    (void)DiscardCacheItem(parent, name);
    ResourceWriter().perform([parent, name] {
        resourceWriterGateForTesting().pass();
        (void)DiscardCacheItem(parent, name);
    });
}

void MMHTMLAdViewController::writeGroup(const std::string& folder, const char* what, const platform::Array& files,
                                        const std::vector<std::string>& names) {
    auto& manager = platform::FileManager::defaultManager();
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string path = Paths::join(folder, names[i]);
        const platform::Value& element = files[i];
        std::optional<platform::Data> bytes;
        if (element.isData()) {
            bytes = *element.data();
        } else if (element.isString()) {
            bytes = platform::Data::fromString(element.asString());
        }
        platform::Error error;
        bool written = false;
        if (!IsSafePathComponent(names[i])) {
            // A server's name is one file of this folder, nothing else.
            error.description = "not a single file name";
        } else if (!bytes) {
            error.description = "nothing to write";
        } else {
            // Already in memory, and gone with the controller: not synced.
            written = manager.writeAtomically(path, *bytes, &error, false);
        }
        if (!written) Tracker().logDebug("writing %s %s - FAILED - %s", what, path.c_str(), error.description.c_str());
    }
}

void MMHTMLAdViewController::writeResourceFiles() {
    Tracker().logInternal("writing HTML ad resources to %s", resourcesPath_.c_str());
    writeSharedInternalResourceFilesToPath(resourcesPath_);
    if (localImages_.empty() && localJSFiles_.empty() && localOtherDataFiles_.empty() && localOtherTextFiles_.empty()) {
        return;
    }
    struct Group {
        platform::Array files;
        std::vector<std::string> names;
        const char* what;
        const char* mismatch;
    };
    std::vector<Group> groups = {
        {localImages_, localImageNames_, "image", "localImages and localImageNames have different count!"},
        {localJSFiles_, localJSFileNames_, "js file", "localJSFiles and localJSFileNames have different count!"},
        {localOtherDataFiles_, localOtherDataFileNames_, "data file",
         "localOtherDataFiles and localOtherDataFileNames have different count!"},
        {localOtherTextFiles_, localOtherTextFileNames_, "file",
         "localOtherTextFiles and localOtherTextFileNames have different count!"},
    };
    // What the server sent is written on the writer, from copies: the
    // controller may change or go meanwhile.
    ResourceWriter().perform([folder = resourcesPath_, groups = std::move(groups)] {
        resourceWriterGateForTesting().pass();
        if (!checkDirPath(folder)) return;
        for (const auto& group : groups) {
            if (group.files.empty()) continue;
            if (group.files.size() != group.names.size()) {
                Tracker().logDebug("%s", group.mismatch);
                return;
            }
            writeGroup(folder, group.what, group.files, group.names);
        }
    });
}

// ------------------------------------------------------------------ loading

void MMHTMLAdViewController::delayedLoadRequest() {
    if (!webView_) return;
    // Once the files asked for before are written, and only for the latest
    // load of a controller still living.
    const std::uint64_t asked = ++loadsAsked_;
    std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
    ResourceWriter().performThen<bool>([] { return true; }, [weak, asked](bool) {
        auto self = std::static_pointer_cast<MMHTMLAdViewController>(weak.lock());
        if (self && self->loadsAsked_ == asked) self->loadWrittenPage();
    });
}

void MMHTMLAdViewController::loadWrittenPage() {
    if (!webView_) return;
    if (indexPage_ && ad()) {
        const auto mainPath = ad()->mainFilePath();
        // The main file is one file of the package, never a path elsewhere.
        if (!mainPath || !IsSafePathComponent(*indexPage_)) {
            Tracker().logDebug("No HTML resources to load for ad %s", ad()->adID.value_or("").c_str());
            return;
        }
        Tracker().logDebug(" URL loading: %s", ad()->path().value_or("").c_str());
        // The page is read, filled and written on workers (LuminaAdPage.h)
        // with the macros as they are here; only the latest load asked for is begun, and
        // none once the controller or its web view is gone.
        // A filled copy of this load's own (two views of one ad show their
        // own slot's values), its web view's once it shows there.
        const auto copy = AdPageCopy::of(*mainPath);
        const std::uint64_t load = ++pageLoads_;
        pageFinished_ = pageUnloaded_ = false;
        std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
        auto current = [weak, load]() -> std::shared_ptr<MMHTMLAdViewController> {
            auto self = std::static_pointer_cast<MMHTMLAdViewController>(weak.lock());
            return self && self->webView_ && self->pageLoads_ == load ? self : nullptr;
        };
        PrepareAdPage(
            *mainPath, copy,
            [current]() -> std::optional<AdPageFill> {
                const auto self = current();
                if (!self) return std::nullopt;
                const auto view = self->adView();
                if (!view) return AdPageFill();
                return [macros = view->urlMacros()](std::string text) { return macros.fill(std::move(text)); };
            },
            [current, copy](const std::optional<platform::Error>& failure) {
                const auto self = current();
                if (!self) return;
                const std::string& page = copy->path();
                // UTF-8 whatever the page holds: a page that failed to write
                // would leave the last one to load.
                if (failure) {
                    Tracker().logDebug("writing file %s - FAILED - %s", page.c_str(), failure->description.c_str());
                    return;
                }
                self->webView_->loadRequest(platform::net::URLRequest(platform::net::URL::fileURLWithPath(page)));
                self->webView_->keepPageCopy(copy);
            });
        return;
    }
    ++pageLoads_;
    pageFinished_ = pageUnloaded_ = false;
    // The page's files were written to the private folder: it is the base,
    // so the page names them relatively, the core script included.
    webView_->loadHTMLString(htmlString_.value_or(""), platform::net::URL::fileURLWithPath(resourcesPath_, true));
}

// ------------------------------------------------------------------ the page's callbacks

bool MMHTMLAdViewController::webViewShouldStartLoadWithRequest(WebView& webView, const platform::net::URLRequest& request,
                                                               platform::web::WebViewNavigationType navigationType) {
    if (!ad()) return false;
    auto keep = shared_from_this();
    becomeBridgeDelegate();
    lastURLLoadWasMMBridge_ = false;
    Tracker().logDebug("Ad WebView got URL request: %s:%s for nav type: %d", platform::ClipForLog(request.url().absoluteString()).c_str(),
                       platform::ClipForLog(request.url().host()).c_str(), static_cast<int>(navigationType));
    const bool answer = LuminaJSBridge::sharedInstance().webViewShouldStartLoadWithRequest(
        webView, request, navigationType, adView().get(), ad()->path().value_or(""));
    if (!answer) lastURLLoadWasMMBridge_ = true;
    return answer;
}

void MMHTMLAdViewController::webViewDidStartLoad(WebView& webView) {
    becomeBridgeDelegate();
    LuminaJSBridge::sharedInstance().webViewDidStartLoad(webView);
}

void MMHTMLAdViewController::webViewDidFailLoadWithError(WebView& webView, const platform::Error& error) {
    becomeBridgeDelegate();
    const platform::Value* failing = error.userInfo.find("NSErrorFailingURLStringKey");
    Tracker().logDebug("Ad WebView failed load with error: %s %s", platform::ClipForLog(error.description).c_str(),
                       platform::ClipForLog(failing ? failing->asString() : std::string()).c_str());
    if (lastURLLoadWasMMBridge_) LuminaJSBridge::sharedInstance().webViewDidFailLoadWithError(webView, error);
    if (&webView != webView_.get() || error.domain != platform::web::kWebKitErrorDomain ||
        error.code != platform::web::kWebKitErrorPageScriptsTooBusy)
        return;
    // Unloaded: nothing of the page runs or shows again. Acted on once.
    webView_->setAlpha(0);
    if (std::exchange(pageUnloaded_, true)) return;
    // Nor do its pixels go out: those still waiting go with the page.
    endShowingPixels();
    // On the next turn: the ad view's delegate may let this ad go, and the
    // web view is still telling its delegate. A later load of this
    // controller makes it no longer this page's end.
    std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
    platform::RunLoop::main().post([weak, load = pageLoads_] {
        auto self = std::static_pointer_cast<MMHTMLAdViewController>(weak.lock());
        if (!self || self->pageLoads_ != load) return;
        // Up full screen, it ends as its close ends it (the dismissal told once).
        if (self->closeInterstitialPage()) return;
        if (self->pageFinished_) return;
        Tracker().logDebug("Ad WebView unloaded before it finished: nothing to display");
        self->adViewNo3rdPartyAdForDisplay();
    });
}

void MMHTMLAdViewController::webViewDidFinishLoad(WebView& webView) {
    auto keep = shared_from_this();
    const auto agent = webView.request().valueForHTTPHeaderField("User-Agent");
    if (ad() && agent && agent != ad()->userAgent) {
        ad()->userAgent = agent;
        // Stored by the store thread; the page goes on at once.
        LuminaStoreThread::perform([stored = std::make_shared<MMCachedAd>(*ad())] {
            if (!MMCachedAdDatabase::sharedInstance().updateUserAgent(*stored)) {
                Tracker().logDebug("user agent of ad %s not stored", stored->adID.value_or("").c_str());
            }
        });
    }
    becomeBridgeDelegate();
    LuminaJSBridge::sharedInstance().webViewDidFinishLoad(webView);
    pageFinished_ = true;
    if (webView_) {
        if (ad() && (ad()->adSlotType == 5 || ad()->adSlotType == 6)) {
            auto shown = webView_;
            platform::ui::View::animateWithDuration(0.2, [shown] { shown->setAlpha(1); });
        } else {
            webView_->setAlpha(1);
        }
    }
    adDidFinishRendering();
    ensureScrollsToTop();
}

// ------------------------------------------------------------------ the ad view's requests

void MMHTMLAdViewController::getAdStartUp() {
    if (webView_) LuminaJSBridge::sharedInstance().getAdStartUp(*webView_);
}

void MMHTMLAdViewController::getAdShutDown() {
    if (webView_) LuminaJSBridge::sharedInstance().getAdShutDown(*webView_);
}

void MMHTMLAdViewController::dismissAd() {
    if (ad() && IsInterstitial(*ad())) {
        if (adView()) adView()->dismissInterstitial();
        if (event()) event()->setNumber(double(kAdExitDismissed), tracking::MMAdExitKey);
        return;
    }
    if (isExpanded()) dismissModalAd();
}

bool MMHTMLAdViewController::pointInside(platform::ui::Point point, const platform::ui::Event* event) const {
    return webView_ && webView_->pointInside(point, event);
}

// ------------------------------------------------------------------ notifications and gestures

void MMHTMLAdViewController::keyboardDidHide() {
    if (!webView_ || webView_->subviews().empty()) return;
    if (auto* scroller = dynamic_cast<platform::ui::ScrollView*>(webView_->subviews().front().get())) {
        scroller->scrollRectToVisible({0, 0, 0, 0}, true);
    }
}

// The toolkit's scroll views have no tap-the-status-bar scrolling to turn
// off; the ad's page already does not scroll (loadView).
void MMHTMLAdViewController::ensureScrollsToTop() {}

void MMHTMLAdViewController::orientationDidChange() {
    if (!webView_) return;
    int angle = 0;
    switch (platform::ui::Application::sharedApplication().statusBarOrientation()) {
    case platform::ui::InterfaceOrientation::Portrait: angle = 0; break;
    case platform::ui::InterfaceOrientation::PortraitUpsideDown: angle = 180; break;
    case platform::ui::InterfaceOrientation::LandscapeRight: angle = 90; break;
    case platform::ui::InterfaceOrientation::LandscapeLeft: angle = -90; break;
    default: return;
    }
    LuminaJSBridge::sharedInstance().getOrientation(*webView_, angle);
}

void MMHTMLAdViewController::swipeLeftAction() {
    if (Tracker().systemVersionFloat() < 3.2f || !adView() || !adView()->delegate()) return;
    adView()->delegate()->adViewDetectedGestureEvent(*adView(), 1);
}

void MMHTMLAdViewController::swipeRightAction() {
    if (Tracker().systemVersionFloat() < 3.2f || !adView() || !adView()->delegate()) return;
    adView()->delegate()->adViewDetectedGestureEvent(*adView(), 2);
}

}  // namespace lumina
