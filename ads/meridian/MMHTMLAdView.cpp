#include "ads/meridian/MMHTMLAdView.h"


namespace ads::meridian {

MMHTMLAdView::MMHTMLAdView(const platform::ui::Rect& frame, MMHTMLAdViewDelegate* delegate)
    : View(frame), delegate_(delegate) {
    for (auto& webView : webViews_) {
        webView = std::make_shared<MMWebView>(frame, this);
        webView->setAutoresizingMask(platform::ui::kAutoresizingFlexibleWidth |
                                     platform::ui::kAutoresizingFlexibleHeight);
        addSubview(webView);
    }
    webViews_[1]->setHidden(true);
}

MMHTMLAdView::~MMHTMLAdView() {
    for (auto& webView : webViews_) webView->detach();
}

void MMHTMLAdView::loadWithAdContents(const platform::Data& contents) {
    hiddenWebView().loadWithContents(contents);
}

void MMHTMLAdView::webViewDidLoadNewAd(MMWebView&, const std::shared_ptr<MMHTMLAd>& ad) {
    ad_ = ad;
}

void MMHTMLAdView::webViewDidLoad(MMWebView& webView) {
    // A load the showing view reports (a frame inside its page) is no new ad.
    if (&webView != &hiddenWebView()) return;
    auto keep = shared_from_this();
    if (delegate_) delegate_->htmlAdViewTransitionAnimationWillBegin(*this);
    crossfadeWithAd(webView.ad());
    if (delegate_) delegate_->htmlAdViewRequestSucceeded(*this);
}

void MMHTMLAdView::crossfadeWithAd(const std::shared_ptr<MMHTMLAd>& ad) {
    const double duration = ad ? ad->transitionDuration() : 0.0;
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
    showing_ = 1 - showing_;
}

void MMHTMLAdView::animationDidStop() {
    ad_ = showingWebView().ad();
    if (delegate_) delegate_->htmlAdViewTransitionAnimationDidEnd(*this);
}

void MMHTMLAdView::webViewDidFail(MMWebView&) {
    if (delegate_) delegate_->htmlAdViewRequestFailed(*this);
}

void MMHTMLAdView::webViewWasTapped(MMWebView&, const std::string& url) {
    if (delegate_) delegate_->htmlAdViewWasTapped(*this, url);
}

void MMHTMLAdView::webViewWantsToOpenURL(MMWebView&, const std::string& url) {
    if (delegate_ && !url.empty()) delegate_->htmlAdViewWantsToOpenURL(*this, url);
}

bool MMHTMLAdView::accelerometerEnabled() {
    return delegate_ && delegate_->htmlAdViewAccelerometerEnabled();
}

}  // namespace ads::meridian
