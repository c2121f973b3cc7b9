#pragma once
// The HTML view an ad view shows its HTML answers in (its JSON answers go to
// MMJSONAdView).

#include <memory>

#include "platform/foundation/Data.h"
#include "ads/meridian/MMWebView.h"
#include "platform/ui/View.h"

namespace ads::meridian {

class MMHTMLAdView;

class MMHTMLAdViewDelegate {
public:
    virtual ~MMHTMLAdViewDelegate() = default;
    virtual void htmlAdViewRequestSucceeded(MMHTMLAdView& view) = 0;
    virtual void htmlAdViewRequestFailed(MMHTMLAdView& view) = 0;
    virtual bool htmlAdViewAccelerometerEnabled() = 0;
    // A link tapped on the ad (or the address its page names instead).
    virtual void htmlAdViewWasTapped(MMHTMLAdView& view, const std::string& url) {}
    // The page asked for `url` to be opened once it loaded.
    virtual void htmlAdViewWantsToOpenURL(MMHTMLAdView& view, const std::string& url) {}
    virtual void htmlAdViewTransitionAnimationWillBegin(MMHTMLAdView& view) {}
    virtual void htmlAdViewTransitionAnimationDidEnd(MMHTMLAdView& view) {}
    // One of its two web views took a new ad (made for a load): the ads
    // whose page notices the owner hears have changed.
    virtual void htmlAdViewTookNewAd(MMHTMLAdView& view) {}
};

// Shows HTML ads double-buffered: each new ad loads into the hidden web view
// while the old one stays visible and clickable; only when the new page has
// loaded does the view cross-fade to it (over the ad's transitionDuration)
// and report success. A failed load, or a body that is not UTF-8 text,
// reports failure. Loads the showing web view reports again (a frame of the
// page) neither fade nor report.
class MMHTMLAdView : public platform::ui::View, public MMWebViewDelegate {
public:
    // Reports to `delegate` while it lives, and never keeps it.
    static std::shared_ptr<MMHTMLAdView> create(const platform::ui::Rect& frame,
                                                std::weak_ptr<MMHTMLAdViewDelegate> delegate);
    // Internal (make_shared): use create, which gives the web views this view.
    explicit MMHTMLAdView(const platform::ui::Rect& frame);
    ~MMHTMLAdView() override;
    std::string className() const override { return "MMHTMLAdView"; }
    // Taken over: the hidden buffer reads it on a worker (MMWebView).
    void loadWithAdContents(platform::Data contents);
    // A newer request came: the page still loading in the hidden web view
    // is stopped and reports nothing; the ad shown stays the ad.
    void cancelLoad();
    // The ad shown now (null before the first).
    const std::shared_ptr<MMHTMLAd>& getAd() const { return ad_; }
    MMWebView& showingWebView() const { return *webViews_[showing_]; }
    MMWebView& hiddenWebView() const { return *webViews_[1 - showing_]; }
    // The owner is going away: nothing more is reported.
    void detach() { delegate_.reset(); }

    // --- from the web views ---
    void webViewDidLoad(MMWebView& webView) override;
    void webViewDidFail(MMWebView& webView) override;
    void webViewWasTapped(MMWebView& webView, const std::string& url) override;
    void webViewWantsToOpenURL(MMWebView& webView, const std::string& url) override;
    void webViewDidLoadNewAd(MMWebView& webView, const std::shared_ptr<MMHTMLAd>& ad) override;
    bool accelerometerEnabled() override;

private:
    void crossfadeWithAd(const std::shared_ptr<MMHTMLAd>& ad);
    void animationDidStop();

    std::weak_ptr<MMHTMLAdViewDelegate> delegate_;
    std::shared_ptr<MMWebView> webViews_[2];
    int showing_ = 0;
    std::shared_ptr<MMHTMLAd> ad_;
};

}  // namespace ads::meridian
