#include "ads/meridian/MMWebView.h"

#include <utility>

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Thread.h"
#include "platform/web/WebView.h"

namespace ads::meridian {

MMWebView::MMWebView(const platform::ui::Rect& frame, std::weak_ptr<MMWebViewDelegate> delegate)
    : View(frame), delegate_(std::move(delegate)) {
    // The page fills this view whatever size it takes later (a full-screen
    // ad is made with no size and given the screen's afterwards).
    webView_ = std::make_shared<platform::web::WebView>(platform::ui::Rect(0, 0, frame.size.width, frame.size.height));
    webView_->setAutoresizingMask(platform::ui::kAutoresizingFlexibleWidth | platform::ui::kAutoresizingFlexibleHeight);
    webView_->scrollView().setScrollEnabled(false);
    webView_->setMediaPlaybackRequiresUserAction(false);
    webView_->setAllowsInlineMediaPlayback(true);
    webView_->setBackgroundColor(platform::ui::Color::colorWithWhite(0.1, 1.0));
    webView_->setOpaque(false);
    webView_->setAlpha(1.0);
    addSubview(webView_);
}

MMWebView::~MMWebView() {
    stopLoadTimer();
    webView_->stopLoading();
    webView_->setDelegate({});
    ad_.reset();
    delegate_.reset();
}

void MMWebView::loadWithContents(platform::Data contents) {
    const std::uint64_t generation = ++generation_;
    webView_->setDelegate(
        std::weak_ptr<platform::web::WebViewDelegate>(std::static_pointer_cast<MMWebView>(shared_from_this())));
    // From here the load is under way: a cancel drops what the worker makes.
    loadPending_ = true;
    stopLoadTimer();
    // The page is the server's, of any length: it is made text, checked and
    // styled on a worker, and the main loop only hands the result on.
    std::weak_ptr<platform::ui::View> weak = weak_from_this();
    auto worker = platform::Thread::detachNew("MMWebView page", [weak, generation, contents = std::move(contents)](
                                                                    platform::Thread&) mutable {
        std::string text = contents.toString();
        contents = platform::Data();
        std::optional<std::shared_ptr<const std::string>> page;
        if (platform::IsValidUTF8(text)) page = MMHTMLAd::StyledPage(text);
        text = std::string();
        platform::RunLoop::main().post([weak, generation, page = std::move(page)]() mutable {
            auto self = std::static_pointer_cast<MMWebView>(weak.lock());
            if (!self || self->generation_ != generation) return;
            self->loadPage(std::move(page));
        });
    });
    if (!worker) loadPending_ = false;  // the workers were ended: the process is going
}

void MMWebView::loadPage(std::optional<std::shared_ptr<const std::string>> page) {
    if (!page) {
        // No text, no page, and so no load to finish or fail: say so, or the
        // ad view waits for ever for its outcome.
        loadPending_ = false;
        auto keep = shared_from_this();
        if (auto d = delegate_.lock()) d->webViewDidFail(*this);
        return;
    }
    const auto d = delegate_.lock();
    const bool accelerometer = d && d->accelerometerEnabled();
    setAd(MMHTMLAd::createWithStyledPage(std::move(*page), webView_, accelerometer));
    // A page that never finishes (a picture trickling in for ever) would
    // leave the ad view without an outcome, and its slot dead: past the
    // bound the load is stopped, which reports it failed.
    stopLoadTimer();
    std::weak_ptr<platform::ui::View> weak = weak_from_this();
    loadTimer_ = platform::Timer::scheduled(kLoadTimeout, false, [weak](platform::Timer&) {
        if (auto self = std::static_pointer_cast<MMWebView>(weak.lock())) self->loadTimedOut();
    });
}

void MMWebView::cancelLoad() {
    ++generation_;
    if (!std::exchange(loadPending_, false)) return;
    stopLoadTimer();
    // Stopped without a delegate: its end is no outcome of anything.
    webView_->setDelegate({});
    webView_->stopLoading();
    ad_.reset();
}

void MMWebView::stopLoadTimer() {
    if (auto timer = std::exchange(loadTimer_, nullptr)) timer->invalidate();
}

void MMWebView::loadTimedOut() {
    loadTimer_.reset();
    if (!webView_->isLoading()) return;  // its outcome is on its way
    platform::Log("MMSDK: the ad page did not finish loading in time");
    webView_->stopLoading();
}

void MMWebView::setAd(std::shared_ptr<MMHTMLAd> ad) {
    ad_ = std::move(ad);
    if (auto d = ad_ ? delegate_.lock() : nullptr) d->webViewDidLoadNewAd(*this, ad_);
}

bool MMWebView::shouldStartLoadWithRequest(platform::web::WebView&, const platform::net::URLRequest& request,
                                           platform::web::WebViewNavigationType navigationType) {
    if (navigationType != platform::web::WebViewNavigationType::LinkClicked) return true;
    auto keep = shared_from_this();
    std::optional<std::string> named = ad_ ? ad_->openURL() : std::nullopt;
    if (auto d = delegate_.lock()) d->webViewWasTapped(*this, named.value_or(request.url().absoluteString()));
    return false;
}

void MMWebView::webViewDidFinishLoad(platform::web::WebView&) {
    auto keep = shared_from_this();
    stopLoadTimer();
    loadPending_ = false;
    if (auto d = delegate_.lock()) d->webViewDidLoad(*this);
    if (!ad_) return;
    ad_->htmlDidLoad();
    if (auto url = ad_->openURL()) {
        if (auto d = delegate_.lock()) d->webViewWantsToOpenURL(*this, *url);
    }
}

void MMWebView::didFailLoadWithError(platform::web::WebView&, const platform::Error& error) {
    auto keep = shared_from_this();
    if (!std::exchange(loadPending_, false)) {
        // The page had loaded, and its request was answered: it is gone
        // (unloaded for its scripts), which is no second outcome.
        platform::Log("MMSDK: a loaded ad page ended: " + error.localizedDescription());
        return;
    }
    stopLoadTimer();
    if (auto d = delegate_.lock()) d->webViewDidFail(*this);
}

}  // namespace ads::meridian
