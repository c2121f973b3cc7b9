#pragma once
// The two views an ad view shows its answer in: the HTML ad view and the JSON
// ad view. The JSON view is still a plain first form: it takes the answer's
// body and reports whether it holds an ad object, on a later turn of the
// main run loop; the JSON image and video ads build on it.

#include <memory>

#include "platform/foundation/Data.h"
#include "platform/foundation/Value.h"
#include "ads/meridian/MMWebView.h"
#include "platform/ui/View.h"

namespace ads::meridian {

class MMHTMLAdView;
class MMJSONAdView;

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
};

class MMJSONAdViewDelegate {
public:
    virtual ~MMJSONAdViewDelegate() = default;
    virtual void jsonAdViewRequestSucceeded(MMJSONAdView& view) = 0;
    virtual void jsonAdViewRequestFailed(MMJSONAdView& view) = 0;
};

// Shows HTML ads double-buffered: each new ad loads into the hidden web view
// while the old one stays visible and clickable; only when the new page has
// loaded does the view cross-fade to it (over the ad's transitionDuration)
// and report success. A failed load, or a body that is not UTF-8 text,
// reports failure. Loads the showing web view reports again (a frame of the
// page) neither fade nor report.
class MMHTMLAdView : public platform::ui::View, public MMWebViewDelegate {
public:
    MMHTMLAdView(const platform::ui::Rect& frame, MMHTMLAdViewDelegate* delegate);
    ~MMHTMLAdView() override;
    std::string className() const override { return "MMHTMLAdView"; }
    void loadWithAdContents(const platform::Data& contents);
    // The ad shown now (null before the first).
    const std::shared_ptr<MMHTMLAd>& getAd() const { return ad_; }
    MMWebView& showingWebView() const { return *webViews_[showing_]; }
    MMWebView& hiddenWebView() const { return *webViews_[1 - showing_]; }
    // The owner is going away: nothing more is reported.
    void detach() { delegate_ = nullptr; }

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

    MMHTMLAdViewDelegate* delegate_;
    std::shared_ptr<MMWebView> webViews_[2];
    int showing_ = 0;
    std::shared_ptr<MMHTMLAd> ad_;
};

class MMJSONAdView : public platform::ui::View {
public:
    MMJSONAdView(const platform::ui::Rect& frame, MMJSONAdViewDelegate* delegate);
    std::string className() const override { return "MMJSONAdView"; }
    // Reads the ad; anything but a JSON object fails.
    void loadWithAdContents(const platform::Data& contents);
    const platform::Value& ad() const { return ad_; }
    void detach() { delegate_ = nullptr; }

private:
    MMJSONAdViewDelegate* delegate_;
    platform::Value ad_;
};

}  // namespace ads::meridian
