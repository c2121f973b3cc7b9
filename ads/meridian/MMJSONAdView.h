#pragma once
// The ad view's JSON child: it reads each JSON answer into an MMJSONAd and
// shows it in one of its two children, the image ad view or the video ad
// view, cross-fading to the one the ad needs. It turns the children's
// reports into its delegate's messages (the ad view), fires a video's start
// and end tracking URLs, and decides what a tap on a video button does: the
// "mmsdk://" buttons drive the movie, "sms", "tel" and "mmbrowser" addresses
// leave the application, and any other address opens an overlay over the
// paused video.
//
// Main thread only.

#include <cstdint>
#include <memory>
#include <string>

#include "ads/meridian/MMJSONAd.h"
#include "ads/meridian/MMJSONImageAdView.h"
#include "ads/meridian/MMJSONVideoAdView.h"
#include "ads/meridian/MMVideoCache.h"
#include "platform/foundation/Data.h"
#include "platform/net/URLRequest.h"
#include "platform/ui/View.h"

namespace ads::meridian {

class MMJSONAdView;

// Every message is optional; the first argument is always the container.
class MMJSONAdViewDelegate {
public:
    virtual ~MMJSONAdViewDelegate() = default;
    virtual void jsonAdViewRequestSucceeded(MMJSONAdView& view) {}
    virtual void jsonAdViewRequestFailed(MMJSONAdView& view) {}
    // The image was tapped; `url` is the ad's tap-through address.
    virtual void jsonAdViewWasTapped(MMJSONAdView& view, const std::string& url) {}
    // A video button named an "sms", "tel" or "mmbrowser" address.
    virtual void jsonAdViewWantsToOpenURL(MMJSONAdView& view, const std::string& url) {}
    virtual void jsonAdViewWantsToMoveToTheFront(MMJSONAdView& view) {}
    virtual void jsonAdViewTransitionAnimationWillBegin(MMJSONAdView& view) {}
    virtual void jsonAdViewTransitionAnimationDidEnd(MMJSONAdView& view) {}
    virtual void jsonAdViewWillLoadVideoURL(MMJSONAdView& view) {}
    // Spelled so: the name the ad view answers to.
    virtual void jsonAdViewWillPlayChachedVideo(MMJSONAdView& view) {}
    virtual void jsonAdViewVideoAdWillAppear(MMJSONAdView& view) {}
    virtual void jsonAdViewVideoAdDidAppear(MMJSONAdView& view) {}
    virtual void jsonAdViewVideoAdWillDisappear(MMJSONAdView& view) {}
    virtual void jsonAdViewVideoAdSucceeded(MMJSONAdView& view) {}
    virtual void jsonAdViewVideoAdFailed(MMJSONAdView& view) {}
    virtual void jsonAdViewVideoCacheSucceeded(MMJSONAdView& view) {}
    virtual void jsonAdViewVideoCacheFailed(MMJSONAdView& view) {}
    virtual void jsonAdViewVideoAdFinishedPlaying(MMJSONAdView& view, bool startTimer) {}
    // An overlay is to open over the video, for a request or an HTML text.
    virtual void jsonAdViewWantToShowOverlay(MMJSONAdView& view, MMJSONVideoAdView& videoAdView,
                                             const platform::net::URLRequest& request, int orientation,
                                             bool notifyOpenDelegates, bool notifyCloseDelegates) {}
    virtual void jsonAdViewWantToShowOverlayWithHTML(MMJSONAdView& view, MMJSONVideoAdView& videoAdView,
                                                     const std::string& html, int orientation,
                                                     bool notifyOpenDelegates, bool notifyCloseDelegates) {}
};

class MMJSONAdView : public platform::ui::View,
                     public MMJSONImageAdViewDelegate,
                     public MMJSONVideoAdViewDelegate {
public:
    // The view reports to `delegate` while it lives, and never keeps it.
    static std::shared_ptr<MMJSONAdView> create(const platform::ui::Rect& frame,
                                                std::weak_ptr<MMJSONAdViewDelegate> delegate);
    ~MMJSONAdView() override;
    std::string className() const override { return "MMJSONAdView"; }

    // Reads the answer on a worker and shows it on a later turn (type 4
    // fails). The ad view reads a server's answer on a worker itself and
    // hands the ad to loadWithAd.
    void loadWithAdContents(const platform::Data& contents);
    // A new request began: an answer still being read and a picture still
    // being fetched for the old one are given up (they report nothing).
    void cancelLoads();
    // Shows an ad already read from its answer (made for this view).
    void loadWithAd(const std::shared_ptr<MMJSONAd>& ad);
    // Plays a cached video without a request.
    void playVideoAdWithCache(const std::shared_ptr<MMVideoCache>& cache);
    // The ad the children last reported.
    std::shared_ptr<MMJSONAd> getAd() const { return jsonAd_.lock(); }
    void setFrame(const platform::ui::Rect& frame) override;
    std::shared_ptr<MMJSONAdViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<MMJSONAdViewDelegate> delegate) { delegate_ = std::move(delegate); }
    // The owner is going away: nothing more is reported.
    void detach() { delegate_.reset(); }

    MMJSONImageAdView& imageAdView() const { return *imageAdView_; }
    MMJSONVideoAdView& videoAdView() const { return *videoAdView_; }
    // Which child counts as in front and which as behind (swapped by every
    // cross-fade, whichever child it shows).
    MMJSONBasicAdView& showingAdView() const { return *showing_; }
    MMJSONBasicAdView& hiddenAdView() const { return *hidden_; }

    // --- image child ---
    void imageAdDidLoadNewAd(MMJSONImageAdView& view, const std::shared_ptr<MMJSONAd>& ad) override;
    void imageAdViewSucceeded(MMJSONImageAdView& view) override;
    void imageAdViewFailed(MMJSONImageAdView& view) override;
    void imageAdViewWasTapped(MMJSONImageAdView& view) override;

    // --- video child ---
    void videoAdDidLoadNewAd(MMJSONVideoAdView& view, const std::shared_ptr<MMJSONAd>& ad) override;
    void videoAdWillAppear(MMJSONVideoAdView& view) override;
    void videoAdDidAppear(MMJSONVideoAdView& view) override;
    void videoAdWillClose(MMJSONVideoAdView& view) override;
    void videoAdSucceeded(MMJSONVideoAdView& view) override;
    void videoAdFailed(MMJSONVideoAdView& view) override;
    void videoCacheSucceeded(MMJSONVideoAdView& view) override;
    void videoCacheFailed(MMJSONVideoAdView& view) override;
    void videoAdStarted(MMJSONVideoAdView& view, platform::media::MoviePlayerController& player) override;
    void videoAdFinished(MMJSONVideoAdView& view, platform::media::MoviePlayerController* player,
                         bool enableAdRefresh, bool log) override;
    void videoAdLoadOnCompletionWithRequest(MMJSONVideoAdView& view, const platform::net::URLRequest& request,
                                            int orientation) override;
    void videoAdLoadOnCompletionWithHTML(MMJSONVideoAdView& view, const std::string& html, int orientation) override;
    // The button's activity fires, the video pauses, then its address decides.
    void videoButtonWasPressed(MMJSONVideoAdView& view, MMJSONVideoButton& button) override;

    explicit MMJSONAdView(const platform::ui::Rect& frame);

private:
    void crossfadeWithAd(MMJSONAd& ad);

    std::weak_ptr<MMJSONAdViewDelegate> delegate_;
    std::weak_ptr<MMJSONAd> jsonAd_;
    std::uint64_t loadGeneration_ = 0;
    std::shared_ptr<MMJSONImageAdView> imageAdView_;
    std::shared_ptr<MMJSONVideoAdView> videoAdView_;
    MMJSONBasicAdView* showing_ = nullptr;
    MMJSONBasicAdView* hidden_ = nullptr;
};

}  // namespace ads::meridian
