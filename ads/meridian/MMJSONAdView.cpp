/*
 * Hands an image or video ad, read from a server's answer or taken from the video cache, to the
 * matching child view, and passes the child's reports on to a weakly held delegate. An answer
 * travels from loadWithAdContents through a worker and a main-loop turn to loadWithAd, unless the
 * generation counter has moved on meanwhile. The children's reports of a new ad fill jsonAd_,
 * which a later tap on the image reads. crossfadeWithAd changes the child in view and swaps
 * showing_ and hidden_. Tracking addresses of video starts, ends and buttons go out through
 * LogEach.
 */
#include "ads/meridian/MMJSONAdView.h"

#include "ads/meridian/MMHandshake.h"
#include "ads/meridian/MMLog.h"
#include "ads/meridian/MMNotifications.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/net/PixelQueue.h"

namespace ads::meridian {

namespace {

// Each pixel of a server-given list under its ad's key in the pixel queue,
// which runs a few at a time and drops what it does not keep for one ad.
// The list is the server's to make as long as it likes: only the pixels the
// queue has room for under the ad are handed over, so the task that fires a
// list of thousands reads a few dozen of its addresses, not every one only
// to have it refused.
void LogEach(const std::optional<platform::Value>& urls, std::uint64_t owner) {
    if (!urls || !urls->array()) return;
    // Room is asked for once and counted down here. Entries that are not text use none of it: with
    // room for 3 and a list of text, number, text, text, text, the first, third and fourth entries
    // are logged and the loop stops before the fifth.
    std::size_t room = platform::net::PixelQueue::shared().room(owner);
    for (const auto& url : *urls->array()) {
        if (room == 0) break;
        if (const auto* text = url.string()) {
            MMLog::logURL(*text, owner);
            --room;
        }
    }
}

}  // namespace

// The children take this view as their weak delegate, which needs a shared_ptr that already
// exists, so they are built here and not in the constructor.
std::shared_ptr<MMJSONAdView> MMJSONAdView::create(const platform::ui::Rect& frame,
                                                   std::weak_ptr<MMJSONAdViewDelegate> delegate) {
    auto view = std::make_shared<MMJSONAdView>(frame);
    view->delegate_ = std::move(delegate);
    const platform::ui::Rect inner(0, 0, frame.size.width, frame.size.height);
    view->imageAdView_ = std::make_shared<MMJSONImageAdView>(inner, view);
    view->addSubview(view->imageAdView_);
    // showing_ and hidden_ are plain pointers into the children that imageAdView_ and videoAdView_
    // own, so replacing either child means setting these again.
    view->showing_ = view->imageAdView_.get();
    view->setAutoresizingMask(platform::ui::kAutoresizingFlexibleWidth);
    view->videoAdView_ = MMJSONVideoAdView::create(inner, view);
    view->videoAdView_->setHidden(true);
    view->addSubview(view->videoAdView_);
    view->hidden_ = view->videoAdView_.get();
    return view;
}

// Public so that make_shared can reach it. The children stay null until create fills them in, and
// the load methods use them unchecked, so a view must come from create.
MMJSONAdView::MMJSONAdView(const platform::ui::Rect& frame) : View(frame) {}

MMJSONAdView::~MMJSONAdView() {
    delegate_.reset();
    if (videoAdView_) videoAdView_->detach();
    if (imageAdView_) imageAdView_->detach();
}

void MMJSONAdView::setFrame(const platform::ui::Rect& frame) {
    const platform::ui::Rect inner(0, 0, frame.size.width, frame.size.height);
    // Both pointers are null until create has set them; a frame set before that changes only the
    // view itself.
    if (showing_) {
        showing_->setFrame(inner);
        bringSubviewToFront(showing_);
    }
    if (hidden_) hidden_->setFrame(inner);
    View::setFrame(frame);
}

void MMJSONAdView::loadWithAdContents(const platform::Data& contents) {
    // The answer is read on a worker; its ad is shown on a later turn
    // unless another load or a cancel came meanwhile.
    const std::uint64_t generation = ++loadGeneration_;
    // The worker gets only a weak reference, so reading a long answer does not keep a discarded
    // view alive.
    auto self = std::static_pointer_cast<MMJSONAdView>(shared_from_this());
    std::weak_ptr<MMJSONAdView> weak = self;
    auto reader = platform::Thread::detachNew("MMJSONAdView answer", [weak, generation, contents](platform::Thread&) {
        auto ad = std::make_shared<MMJSONAd>(contents, weak);
        // The generation is compared on the main loop, where it is also raised, so it needs no
        // lock. If loads 1 and 2 overlap and answer 1 arrives last, 1 no longer equals 2 and its
        // ad is dropped without a report.
        platform::RunLoop::main().post([weak, generation, ad = std::move(ad)] {
            auto view = weak.lock();
            if (view && view->loadGeneration_ == generation) view->loadWithAd(ad);
        });
    });
    // With no worker there will be no later turn, so the failure is reported before this call
    // returns.
    if (!reader) {
        if (auto d = delegate_.lock()) d->jsonAdViewRequestFailed(*this);
    }
}

void MMJSONAdView::cancelLoads() {
    // The worker is not stopped; its ad fails the generation check when it reaches the main loop.
    ++loadGeneration_;
    imageAdView_->cancelLoad();
}

void MMJSONAdView::loadWithAd(const std::shared_ptr<MMJSONAd>& ad) {
    if (!ad) return;
    // A delegate may drop its last reference to this view during a message; this keeps the view
    // alive until the method ends.
    auto keep = shared_from_this();
    // Read before the switch, because setAd replaces the child's ad and the old type would be
    // lost. 0 is no ad type, so a child without an ad matches nothing.
    const int shownType = showing_->ad() ? showing_->ad()->adType : 0;
    switch (ad->adType) {
        case MMJSONAd::kImageAd:
            imageAdView_->setAd(ad);
            imageAdView_->loadWithURL(ad->imageContentURL);
            break;
        case MMJSONAd::kVideoAd:
            MMHandshake::sharedHandshake().setLastVideoRequestMadeAt(platform::Date::now());
            videoAdView_->setAd(ad);
            if (auto d = delegate_.lock()) d->jsonAdViewWillLoadVideoURL(*this);
            videoAdView_->loadFullScreenVideoFromURL(ad->videoContentURL);
            break;
        default:
            if (auto d = delegate_.lock()) d->jsonAdViewRequestFailed(*this);
            break;
    }
    // A first video ad finds type 0 and cross-fades, which makes the video child showing_; a
    // second one finds type 2 and ends here, without an animation.
    if (ad->adType == shownType) {
        if (auto d = delegate_.lock()) d->jsonAdViewWantsToMoveToTheFront(*this);
        return;
    }
    if (auto d = delegate_.lock()) d->jsonAdViewTransitionAnimationWillBegin(*this);
    crossfadeWithAd(*ad);
}

void MMJSONAdView::playVideoAdWithCache(const std::shared_ptr<MMVideoCache>& cache) {
    if (!cache) return;
    auto keep = shared_from_this();
    if (auto d = delegate_.lock()) d->jsonAdViewWillPlayChachedVideo(*this);
    videoAdView_->setAd(cache->ad());
    // The record was read already (by the ad view, off the main loop).
    videoAdView_->loadFullScreenVideoWithRecord(cache);
    // The view played (and may have updated) its own copy of the record.
    const auto& played = videoAdView_->cache() ? videoAdView_->cache() : cache;
    // The play is counted as soon as the record has been handed to the video view, not when the
    // movie ends.
    played->incrementNumPlaysBy(1);
    played->save();
    if (auto d = delegate_.lock()) d->jsonAdViewTransitionAnimationWillBegin(*this);
    if (cache->ad()) crossfadeWithAd(*cache->ad());
}

void MMJSONAdView::crossfadeWithAd(MMJSONAd& ad) {
    std::weak_ptr<platform::ui::View> weak = weak_from_this();
    View::beginAnimations("MMJSONAdViewCrossfade");
    View::setAnimationDuration(ad.transitionDuration());
    View::setAnimationCurve(platform::ui::AnimationCurve::EaseInOut);
    // Runs after this method has returned, hence the weak reference. The end is reported whether
    // or not the animation ran to completion.
    View::setAnimationDidStopHandler([weak](const std::string&, bool, void*) {
        auto self = std::static_pointer_cast<MMJSONAdView>(weak.lock());
        if (auto d = self ? self->delegate_.lock() : nullptr) d->jsonAdViewTransitionAnimationDidEnd(*self);
    });
    if (ad.adType == MMJSONAd::kVideoAd) {
        videoAdView_->setHidden(false);
        imageAdView_->setHidden(true);
    } else if (ad.adType == MMJSONAd::kImageAd) {
        imageAdView_->setHidden(false);
        videoAdView_->setHidden(true);
    }
    // An answer without a usable ad leaves the picture in front as it is.
    View::commitAnimations();
    std::swap(showing_, hidden_);
}

// --- image child ---

void MMJSONAdView::imageAdDidLoadNewAd(MMJSONImageAdView&, const std::shared_ptr<MMJSONAd>& ad) { jsonAd_ = ad; }

// Comes after the picture has been decoded and handed to the image view, not merely fetched.
void MMJSONAdView::imageAdViewSucceeded(MMJSONImageAdView&) {
    if (auto d = delegate_.lock()) d->jsonAdViewRequestSucceeded(*this);
}

void MMJSONAdView::imageAdViewFailed(MMJSONImageAdView&) {
    if (auto d = delegate_.lock()) d->jsonAdViewRequestFailed(*this);
}

void MMJSONAdView::imageAdViewWasTapped(MMJSONImageAdView&) {
    auto ad = getAd();
    // An ad that is gone or has no tap-through address gives an empty text, and the tap is still
    // reported.
    const std::string url = ad && ad->imageTapThroughURL ? ad->imageTapThroughURL->absoluteString() : std::string();
    if (auto d = delegate_.lock()) d->jsonAdViewWasTapped(*this, url);
}

// --- video child ---

void MMJSONAdView::videoAdDidLoadNewAd(MMJSONVideoAdView&, const std::shared_ptr<MMJSONAd>& ad) { jsonAd_ = ad; }

void MMJSONAdView::videoAdWillAppear(MMJSONVideoAdView&) {
    if (auto d = delegate_.lock()) d->jsonAdViewVideoAdWillAppear(*this);
}

void MMJSONAdView::videoAdDidAppear(MMJSONVideoAdView&) {
    if (auto d = delegate_.lock()) d->jsonAdViewVideoAdDidAppear(*this);
}

void MMJSONAdView::videoAdWillClose(MMJSONVideoAdView&) {
    if (auto d = delegate_.lock()) d->jsonAdViewVideoAdWillDisappear(*this);
}

void MMJSONAdView::videoAdSucceeded(MMJSONVideoAdView&) {
    if (auto d = delegate_.lock()) d->jsonAdViewVideoAdSucceeded(*this);
}

void MMJSONAdView::videoAdFailed(MMJSONVideoAdView&) {
    if (auto d = delegate_.lock()) d->jsonAdViewVideoAdFailed(*this);
}

void MMJSONAdView::videoCacheSucceeded(MMJSONVideoAdView&) {
    // The notification carries this view as its object, so the view must outlive whatever the
    // delegate does first.
    auto keep = shared_from_this();
    if (auto d = delegate_.lock()) d->jsonAdViewVideoCacheSucceeded(*this);
    platform::NotificationCenter::defaultCenter().post(kMMCachingEndedNotification, this);
}

void MMJSONAdView::videoCacheFailed(MMJSONVideoAdView&) {
    auto keep = shared_from_this();
    if (auto d = delegate_.lock()) d->jsonAdViewVideoCacheFailed(*this);
    // The same notification as after a success: observers learn that caching ended, and only the
    // delegate learns how.
    platform::NotificationCenter::defaultCenter().post(kMMCachingEndedNotification, this);
}

void MMJSONAdView::videoAdStarted(MMJSONVideoAdView& view, platform::media::MoviePlayerController&) {
    MMHandshake::sharedHandshake().setLastVideoPlayedAt(platform::Date::now());
    // The ad comes from the reporting view, since jsonAd_ holds whichever ad either child reported
    // last.
    if (view.ad()) LogEach(view.ad()->startActivity, view.ad()->pixelOwner());
}

void MMJSONAdView::videoAdFinished(MMJSONVideoAdView& view, platform::media::MoviePlayerController*,
                                   bool enableAdRefresh, bool log) {
    // `log` holds back only the end addresses; the delegate hears of the finish either way.
    if (log && view.ad()) LogEach(view.ad()->endActivity, view.ad()->pixelOwner());
    if (auto d = delegate_.lock()) d->jsonAdViewVideoAdFinishedPlaying(*this, enableAdRefresh);
}

void MMJSONAdView::videoAdLoadOnCompletionWithRequest(MMJSONVideoAdView& view,
                                                      const platform::net::URLRequest& request, int orientation) {
    // The closing of an overlay shown on completion is announced to the delegates, its opening is
    // not. The overlay opened by a button announces neither.
    if (auto d = delegate_.lock()) d->jsonAdViewWantToShowOverlay(*this, view, request, orientation, false, true);
}

void MMJSONAdView::videoAdLoadOnCompletionWithHTML(MMJSONVideoAdView& view, const std::string& html,
                                                   int orientation) {
    if (auto d = delegate_.lock()) d->jsonAdViewWantToShowOverlayWithHTML(*this, view, html, orientation, false, true);
}

void MMJSONAdView::videoButtonWasPressed(MMJSONVideoAdView& view, MMJSONVideoButton& button) {
    auto keep = shared_from_this();
    // Without an ad the addresses go under the shared owner, so they are still limited by that
    // owner's room.
    LogEach(button.activity, view.ad() ? view.ad()->pixelOwner() : MMLog::sharedOwner());
    // Pausing first gives every branch below the same starting point; only the restart and play
    // commands set the movie going again.
    view.pauseVideo();
    const std::string url = button.tapURL ? button.tapURL->absoluteString() : std::string();
    // Commands are matched against the whole address and before its scheme is looked at; the last
    // branch takes any address not caught earlier.
    if (url == "mmsdk://endVideo") {
        view.showStatusBar();
        view.endMovieWithNotification(true, true, false, true);
    } else if (url == "mmsdk://restartVideo") {
        view.restartVideo();
    } else if (url == "mmsdk://pauseVideo") {
        // Stays paused.
    } else if (url == "mmsdk://playVideo") {
        view.playVideo();
    } else if (button.tapURL && (button.tapURL->scheme() == "sms" || button.tapURL->scheme() == "tel" ||
                                 button.tapURL->scheme() == "mmbrowser")) {
        if (auto d = delegate_.lock()) d->jsonAdViewWantsToOpenURL(*this, url);
    } else if (button.tapURL) {
        // The video stays paused until the overlay announces its closing.
        if (auto d = delegate_.lock()) {
            d->jsonAdViewWantToShowOverlay(*this, view, platform::net::URLRequest(*button.tapURL),
                                           MMJSONVideoAdView::orientationForVideo(), false, false);
        }
    }
}

}  // namespace ads::meridian
