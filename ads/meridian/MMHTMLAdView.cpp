/*
 * Keeps two stacked web views and an index, showing_, that says which of them is on screen. A load
 * goes into the other one, which hands over its new ad first and its finished page later. The
 * finish starts the fade and flips the index, so the two views swap roles for the next load. ad_
 * can therefore run ahead of the screen while a page loads, and cancelLoad and the fade's end set
 * it back to the showing view's ad.
 */
#include "ads/meridian/MMHTMLAdView.h"

#include <utility>

namespace ads::meridian {

std::shared_ptr<MMHTMLAdView> MMHTMLAdView::create(const platform::ui::Rect& frame,
                                                   std::weak_ptr<MMHTMLAdViewDelegate> delegate) {
    auto view = std::make_shared<MMHTMLAdView>(frame);
    view->delegate_ = std::move(delegate);
    for (auto& webView : view->webViews_) {
        // Made here and not in the constructor: the delegate pointer needs a shared_ptr that
        // already owns the view.
        webView = std::make_shared<MMWebView>(frame, std::weak_ptr<MMWebViewDelegate>(view));
        webView->setAutoresizingMask(platform::ui::kAutoresizingFlexibleWidth |
                                     platform::ui::kAutoresizingFlexibleHeight);
        view->addSubview(webView);
    }
    // Matches showing_ starting at 0.
    view->webViews_[1]->setHidden(true);
    return view;
}

MMHTMLAdView::MMHTMLAdView(const platform::ui::Rect& frame) : View(frame) {}

MMHTMLAdView::~MMHTMLAdView() {
    for (auto& webView : webViews_) {
        // Null when the view was constructed without create.
        if (webView) webView->detach();
    }
}

void MMHTMLAdView::loadWithAdContents(platform::Data contents) {
    hiddenWebView().loadWithContents(std::move(contents));
}

void MMHTMLAdView::cancelLoad() {
    MMWebView& hidden = hiddenWebView();
    // Asked before the cancel, while the answer still tells of the load being stopped.
    const bool pending = hidden.isLoadPending();
    hidden.cancelLoad();
    if (pending) ad_ = showingWebView().ad();
}

void MMHTMLAdView::webViewDidLoadNewAd(MMWebView&, const std::shared_ptr<MMHTMLAd>& ad) {
    ad_ = ad;
    // The delegate may drop its last reference to this view during the call.
    auto keep = shared_from_this();
    if (auto d = delegate_.lock()) d->htmlAdViewTookNewAd(*this);
}

void MMHTMLAdView::webViewDidLoad(MMWebView& webView) {
    // A load the showing view reports (a frame inside its page) is no new ad.
    if (&webView != &hiddenWebView()) return;
    auto keep = shared_from_this();
    if (auto d = delegate_.lock()) d->htmlAdViewTransitionAnimationWillBegin(*this);
    crossfadeWithAd(webView.ad());
    // Locked afresh, as the earlier callback may have detached the delegate. Success does not wait
    // for animationDidStop.
    if (auto d = delegate_.lock()) d->htmlAdViewRequestSucceeded(*this);
}

void MMHTMLAdView::crossfadeWithAd(const std::shared_ptr<MMHTMLAd>& ad) {
    const double duration = ad ? ad->transitionDuration() : 0.0;
    // Both are bound before showing_ flips below, since the accessors swap their answers then.
    MMWebView& from = showingWebView();
    MMWebView& to = hiddenWebView();
    std::weak_ptr<platform::ui::View> weak = weak_from_this();
    View::beginAnimations("MMHTMLAdViewCrossfade");
    View::setAnimationDuration(duration);
    View::setAnimationCurve(platform::ui::AnimationCurve::EaseInOut);
    View::setAnimationDidStopHandler([weak](const std::string&, bool, void*) {
        if (auto self = std::static_pointer_cast<MMHTMLAdView>(weak.lock())) self->animationDidStop();
    });
    from.setHidden(true);
    to.setHidden(false);
    View::commitAnimations();
    // 0 becomes 1 and 1 becomes 0, at the fade's start: a load begun during the fade goes into the
    // view fading out.
    showing_ = 1 - showing_;
}

void MMHTMLAdView::animationDidStop() {
    ad_ = showingWebView().ad();
    if (auto d = delegate_.lock()) d->htmlAdViewTransitionAnimationDidEnd(*this);
}

void MMHTMLAdView::webViewDidFail(MMWebView&) {
    if (auto d = delegate_.lock()) d->htmlAdViewRequestFailed(*this);
}

void MMHTMLAdView::webViewWasTapped(MMWebView&, const std::string& url) {
    if (auto d = delegate_.lock()) d->htmlAdViewWasTapped(*this, url);
}

void MMHTMLAdView::webViewWantsToOpenURL(MMWebView&, const std::string& url) {
    if (url.empty()) return;
    if (auto d = delegate_.lock()) d->htmlAdViewWantsToOpenURL(*this, url);
}

bool MMHTMLAdView::accelerometerEnabled() {
    const auto d = delegate_.lock();
    // Without a delegate the answer is no.
    return d && d->htmlAdViewAccelerometerEnabled();
}

}  // namespace ads::meridian
