#include "ads/meridian/MMJSONVideoAdView.h"

#include "ads/broker/AdBrokerPresentation.h"

#include <cmath>
#include <numbers>

#include "ads/meridian/MMLog.h"
#include "ads/meridian/MMNotifications.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SaturatingCast.h"
#include "platform/media/MoviePlayerView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowLookup.h"

namespace ads::meridian {

namespace {

namespace media = platform::media;
namespace ui = platform::ui;

std::string Countdown(int seconds) { return std::to_string(seconds) + " seconds remaining..."; }

}  // namespace

std::shared_ptr<MMJSONVideoAdView> MMJSONVideoAdView::create(const ui::Rect& frame,
                                                             std::weak_ptr<MMJSONVideoAdViewDelegate> delegate) {
    auto view = std::make_shared<MMJSONVideoAdView>(ui::Rect(0, 0, frame.size.width, frame.size.height));
    view->delegate_ = std::move(delegate);
    return view;
}

MMJSONVideoAdView::MMJSONVideoAdView(const ui::Rect& frame) : MMJSONBasicAdView(frame) {}

void MMJSONVideoAdView::watchOverlay(const void* overlay) {
    auto& center = platform::NotificationCenter::defaultCenter();
    center.removeObserver(this, kMMOverlayWillCloseNotification, nullptr);
    if (!overlay) return;
    // The overlay a button opened is closing: the paused video goes on.
    std::weak_ptr<ui::View> weak = weak_from_this();
    center.addObserver(this, kMMOverlayWillCloseNotification, overlay, [weak](const platform::Notification&) {
        if (auto self = std::static_pointer_cast<MMJSONVideoAdView>(weak.lock())) self->playVideo();
    });
}

MMJSONVideoAdView::~MMJSONVideoAdView() {
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    platform::RunLoop::main().cancelPerforms(this);
    stopObservingPlayer();
    stopPlaybackTimer();
    showStatusBar();
    if (player_) {
        player_->stop();
        if (const auto& view = player_->view()) view->removeFromSuperview();
    }
    if (overlay_) overlay_->setDelegate({});
}

void MMJSONVideoAdView::setAd(std::shared_ptr<MMJSONAd> ad) {
    ad_ = std::move(ad);
    if (auto d = ad_ ? delegate_.lock() : nullptr) d->videoAdDidLoadNewAd(*this, ad_);
}

int MMJSONVideoAdView::orientationForVideo() {
    const auto orientation = ui::Application::sharedApplication().statusBarOrientation();
    return ui::IsLandscape(orientation) ? static_cast<int>(orientation) : 3;
}

bool MMJSONVideoAdView::beginLoad() {
    firstPlay_ = false;
    if (player_) endMovieWithNotification(false, false, false, true);
    cache_.reset();
    ++lookups_;  // a record still being read for an earlier load is dropped
    if (!ad_) {
        if (auto d = delegate_.lock()) d->videoAdFailed(*this);
        return false;
    }
    return true;
}

void MMJSONVideoAdView::loadFullScreenVideoFromURL(const std::optional<platform::net::URL>&) {
    if (!beginLoad()) return;
    // No video named: nothing to read, it is fetched now.
    if (!ad_->videoId) {
        continueLoad(nullptr);
        return;
    }
    // The record is looked for and read on the records' worker (it holds
    // the ad and its button pictures); the load goes on with it, or without
    // one, on a later turn, unless another load or ad came meanwhile.
    const std::uint64_t lookup = lookups_;
    std::weak_ptr<ui::View> weak = weak_from_this();
    MMVideoCache::loadFromArchiveThen(*ad_->videoId, [weak, lookup, ad = ad_](std::shared_ptr<MMVideoCache> found) {
        auto self = std::static_pointer_cast<MMJSONVideoAdView>(weak.lock());
        if (!self || self->lookups_ != lookup || self->ad_ != ad) return;
        self->continueLoad(std::move(found));
    });
}

void MMJSONVideoAdView::loadFullScreenVideoWithRecord(std::shared_ptr<MMVideoCache> record) {
    if (!beginLoad()) return;
    continueLoad(std::move(record));
}

void MMJSONVideoAdView::continueLoad(std::shared_ptr<MMVideoCache> found) {
    auto keep = shared_from_this();
    bool ready = false;
    cache_ = std::move(found);
    if (cache_) {
        ready = !cache_->isCacheExpired() && cache_->isDownloadComplete();
        // The fresh answer takes the cached buttons, whose images are here.
        if (!cache_->updateWithNewAd(ad_)) ready = false;
    } else {
        cache_ = MMVideoCache::withAd(ad_);
    }
    logs_ = ad_->logs ? MMJSONVideoLogs(*ad_->logs) : MMJSONVideoLogs();
    endLogsHaveBeenSent_ = false;

    if (!ready) {
        // Nothing plays now: the video is fetched for a later request.
        if (!cache_) {
            platform::Log("MMSDK: the video ad names no video that can be cached.");
            if (auto d = delegate_.lock()) d->videoAdFailed(*this);
            return;
        }
        platform::NotificationCenter::defaultCenter().post(kMMCachingBeganNotification, this);
        if (auto d = delegate_.lock()) d->videoAdFailed(*this);
        if (cache_) startCaching(false);
        return;
    }

    player_ = media::MoviePlayerController::create(platform::net::URL::fileURLWithPath(cache_->localPath(), false));
    if (!player_) {
        if (auto d = delegate_.lock()) d->videoAdFailed(*this);
        return;
    }
    if (auto d = delegate_.lock()) d->videoAdSucceeded(*this);
    if (!player_) return;  // the delegate took it down
    player_->setShouldAutoplay(true);
    player_->setControlStyle(static_cast<media::MovieControlStyle>(ad_->controlStyle()));
    player_->setFullscreen(false);
    observePlayer();
    showPlayer();
    playVideo();
}

void MMJSONVideoAdView::observePlayer() {
    auto& center = platform::NotificationCenter::defaultCenter();
    std::weak_ptr<ui::View> weak = weak_from_this();
    const void* player = player_.get();
    const auto on = [&](const char* name, std::function<void(MMJSONVideoAdView&, const platform::Notification&)> act,
                        const void* sender) {
        center.addObserver(&playerObservations_, name, sender, [weak, act](const platform::Notification& notice) {
            if (auto self = std::static_pointer_cast<MMJSONVideoAdView>(weak.lock())) act(*self, notice);
        });
    };
    on(media::kMoviePlayerPlaybackDidFinishNotification,
       [](MMJSONVideoAdView& self, const platform::Notification& n) { self.moviePlayBackDidFinish(n); }, player);
    on(media::kMoviePlayerPlaybackStateDidChangeNotification,
       [](MMJSONVideoAdView& self, const platform::Notification&) { self.moviePlayBackStateDidChange(); }, player);
    on(media::kMoviePlayerLoadStateDidChangeNotification,
       [](MMJSONVideoAdView& self, const platform::Notification&) { self.movieLoadStateDidChange(); }, player);
    on(media::kMoviePlayerDidExitFullscreenNotification,
       [](MMJSONVideoAdView& self, const platform::Notification&) { self.movieDidExitFullscreen(); }, player);
    on(media::kMoviePlayerWillEnterFullscreenNotification,
       [](MMJSONVideoAdView& self, const platform::Notification&) { self.playVideo(); }, player);
    const auto pause = [](MMJSONVideoAdView& self, const platform::Notification&) {
        // The timer keeps running; the paused player's time stands still.
        if (self.player_) self.player_->pause();
    };
    // The application's own notices, heard from it alone: a notice of the
    // same name from anyone else neither pauses nor resumes the movie.
    const void* application = &ui::Application::sharedApplication();
    if (ui::Device::currentDevice().isMultitaskingSupported()) {
        on(ui::kApplicationDidEnterBackgroundNotification, pause, application);
        on(ui::kApplicationWillEnterForegroundNotification,
           [](MMJSONVideoAdView& self, const platform::Notification&) { self.playVideo(); }, application);
    }
    on(ui::kApplicationWillResignActiveNotification, pause, application);
}

void MMJSONVideoAdView::stopObservingPlayer() {
    platform::NotificationCenter::defaultCenter().removeObserver(&playerObservations_);
}

void MMJSONVideoAdView::showPlayer() {
    if (auto d = delegate_.lock()) d->videoAdWillAppear(*this);
    if (!player_) return;
    const auto window = ui::HostWindow();
    const ui::Rect bounds = window ? window->bounds() : ui::Rect();
    const double width = bounds.size.width;
    const double height = bounds.size.height;
    const auto& playerView = player_->view();
    playerView->setFrame(ui::Rect(0, 0, height, width));
    // The movie runs in landscape over a portrait window.
    const bool left = ui::Application::sharedApplication().statusBarOrientation() ==
                      ui::InterfaceOrientation::LandscapeLeft;
    const double turn = left ? -std::numbers::pi / 2 : std::numbers::pi / 2;
    const double shift = left ? -80 : 80;
    playerView->setTransform(ui::AffineTransform::makeRotation(turn).translated(shift, shift));
    // A hold of the status bar, this movie's own: it goes back as it was once
    // every full screen of the ad layer that hid it has given its hold back.
    statusBarHold_ = broker::HideStatusBar();

    const auto& source = cache_ && cache_->ad() ? cache_->ad() : ad_;
    overlay_ = MMJSONVideoOverlayControlView::create(ui::Rect(0, 0, height, width), source->videoButtons,
                                                     source->showCountdownHUD,
                                                     std::static_pointer_cast<MMJSONVideoAdView>(shared_from_this()));
    if (overlay_->countdownLabel()) setCountdown(platform::SaturatingCast<int>(ad_->videoDuration));
    playerView->addSubview(overlay_);
    if (leaveWatch_) leaveWatch_->stop();
    std::weak_ptr<ui::View> weakSelf = weak_from_this();
    std::weak_ptr<ui::View> weakPlayerView = playerView;
    leaveWatch_ = ui::WindowLeaveWatch::watch(*playerView, [weakSelf, weakPlayerView] {
        auto self = std::static_pointer_cast<MMJSONVideoAdView>(weakSelf.lock());
        auto view = weakPlayerView.lock();
        // Only the movie still on: one ended by its own way is over already.
        if (!self || !view || !self->player_ || self->player_->view() != view) return;
        self->showStatusBar();
        self->endMovieAndRemoveWithNotification(true);
    });
    if (window) {
        window->addSubview(playerView);
        // A full-screen controller presented as the video succeeded (the
        // mediation layer puts an interstitial's own screen up when it hears
        // of it) lands on the window a turn later, over the movie: the movie
        // comes back to the front after it.
        std::weak_ptr<ui::View> weakView = playerView;
        platform::RunLoop::main().performAfterDelay(this, "playerToFront", {}, 0, [weakView] {
            auto view = weakView.lock();
            if (!view) return;
            if (auto parent = view->superview()) parent->bringSubviewToFront(view.get());
        });
    }
    if (auto d = delegate_.lock()) d->videoAdDidAppear(*this);
}

void MMJSONVideoAdView::setCountdown(int seconds) {
    if (overlay_ && overlay_->countdownLabel()) overlay_->countdownLabel()->setText(Countdown(seconds));
}

void MMJSONVideoAdView::playVideo() {
    if (overlay_ && overlay_->isVideoFinishedPlaying()) return;
    if (!player_) return;
    startPlaybackTimer();
    player_->play();
}

void MMJSONVideoAdView::pauseVideo() {
    if (!player_) return;
    stopPlaybackTimer();
    player_->pause();
}

void MMJSONVideoAdView::restartVideo() {
    if (!player_) return;
    pauseVideo();
    player_->setCurrentPlaybackTime(0);
    if (overlay_) overlay_->restart();
    playVideo();
}

void MMJSONVideoAdView::startPlaybackTimer() {
    stopPlaybackTimer();
    std::weak_ptr<ui::View> weak = weak_from_this();
    playbackTimer_ = platform::Timer::scheduled(kPlaybackTickSeconds, true, [weak](platform::Timer&) {
        if (auto self = std::static_pointer_cast<MMJSONVideoAdView>(weak.lock())) self->playbackTimerCheck();
    });
}

void MMJSONVideoAdView::stopPlaybackTimer() {
    if (playbackTimer_) playbackTimer_->invalidate();
    playbackTimer_.reset();
}

bool MMJSONVideoAdView::isPlaybackTimerRunning() const { return playbackTimer_ && playbackTimer_->isValid(); }

void MMJSONVideoAdView::playbackTimerCheck() {
    if (!player_ || !ad_) {
        stopPlaybackTimer();
        return;
    }
    const double t = player_->currentPlaybackTime();
    const double d = ad_->videoDuration;
    // A movie still opening has no time yet (the player may already say it
    // plays): the ticks wait for it, since a slow start must not cost the
    // countdown and every timed pixel. Every way the movie ends stops them.
    if (std::isnan(t)) return;
    if (t >= d) {
        stopPlaybackTimer();
        return;
    }
    // The server's duration may be any number (3e9, 1e40): each side is
    // read saturating and so is the difference.
    setCountdown(platform::SaturatingCast<int>(static_cast<std::int64_t>(platform::SaturatingCast<int>(d)) -
                                               platform::SaturatingCast<int>(t) - 1));
    const std::uint64_t owner = ad() ? ad()->pixelOwner() : MMLog::sharedOwner();
    for (const auto& url : logs_.urlsDueAt(t)) MMLog::logURL(url, owner);
}

void MMJSONVideoAdView::movieLoadStateDidChange() {
    if (!player_ || !overlay_) return;
    if (player_->loadState() & (media::kMovieLoadStatePlayable | media::kMovieLoadStatePlaythroughOK)) {
        overlay_->showButtons();
    }
}

void MMJSONVideoAdView::moviePlayBackStateDidChange() {
    if (!player_ || player_->playbackState() != media::MoviePlaybackState::Playing || firstPlay_) return;
    firstPlay_ = true;
    auto player = player_;
    if (auto d = delegate_.lock()) d->videoAdStarted(*this, *player);
}

void MMJSONVideoAdView::movieDidExitFullscreen() {
    if (!player_) return;
    for (const auto& button : buttons_) player_->view()->addSubview(button);
}

void MMJSONVideoAdView::moviePlayBackDidFinish(const platform::Notification& notice) {
    auto keep = shared_from_this();
    const auto* reason = notice.userInfo.find(media::kMoviePlayerPlaybackDidFinishReasonUserInfoKey);
    const auto why = static_cast<media::MovieFinishReason>(reason ? platform::SaturatingCast<int>(*reason, 0) : 0);
    if (why == media::MovieFinishReason::PlaybackError) {
        showStatusBar();
        endMovieAndRemoveWithNotification(false);
        const auto* errorValue = notice.userInfo.find(media::kMoviePlayerPlaybackDidFinishErrorUserInfoKey);
        const auto error = errorValue ? media::MovieErrorFromValue(*errorValue) : std::nullopt;
        // A cached file the player cannot read is fetched again.
        if (error && error->code == media::kMovieErrorBadContent && cache_) startCaching(true);
        return;
    }
    if (why == media::MovieFinishReason::UserExited) {
        showStatusBar();
        endMovieAndRemoveWithNotification(true);
        return;
    }
    if (ui::Device::currentDevice().isMultitaskingSupported()) {
        auto& center = platform::NotificationCenter::defaultCenter();
        const void* application = &ui::Application::sharedApplication();
        center.removeObserver(&playerObservations_, ui::kApplicationDidEnterBackgroundNotification, application);
        center.removeObserver(&playerObservations_, ui::kApplicationWillEnterForegroundNotification, application);
    }
    if (overlay_) overlay_->videoFinishedPlaying();
    stopPlaybackTimer();
    if (ad_ && ad_->onCompletion) {
        showOnCompletionView();
        return;
    }
    showStatusBar();
    endMovieAndRemoveWithNotification(true);
}

void MMJSONVideoAdView::showOnCompletionView() {
    const platform::Value* completion = ad_ && ad_->onCompletion ? &*ad_->onCompletion : nullptr;
    if (!completion) {
        showStatusBar();
        endMovieAndRemoveWithNotification(true, true);
        return;
    }
    if (const auto* stay = completion->find("stayInPlayer"); stay && stay->asBool()) {
        // The finished movie stays on screen until a button ends it.
        endLogsHaveBeenSent_ = true;
        if (auto d = delegate_.lock()) d->videoAdFinished(*this, player_.get(), false, true);
        return;
    }
    const int orientation = orientationForVideo();
    const auto* url = completion->find("url");
    const auto* html = completion->find("html");
    auto d = delegate_.lock();
    if (url && url->string() && d) {
        if (auto address = platform::net::URL::fromString(*url->string())) {
            d->videoAdLoadOnCompletionWithRequest(*this, platform::net::URLRequest(*address), orientation);
        }
    } else if (html && html->string() && d) {
        d->videoAdLoadOnCompletionWithHTML(*this, *html->string(), orientation);
    }
    d.reset();
    endMovieAndRemoveWithNotification(true, false);
}

void MMJSONVideoAdView::showStatusBar() {
    statusBarHold_.reset();
}

void MMJSONVideoAdView::endMovieAndRemoveWithNotification(bool notify, bool enabledAdRefresh) {
    endMovieWithNotification(notify, enabledAdRefresh, !endLogsHaveBeenSent_, true);
}

void MMJSONVideoAdView::endMovieWithNotification(bool notify, bool enabledAdRefresh, bool log, bool closeVideo) {
    auto keep = shared_from_this();
    stopObservingPlayer();
    auto player = player_;
    if (closeVideo) {
        statusBarHold_.reset();
        if (leaveWatch_) leaveWatch_->stop();
        leaveWatch_.reset();
        stopPlaybackTimer();
        if (player_) {
            player_->stop();
            if (const auto& view = player_->view()) view->removeFromSuperview();
        }
        player_.reset();
        if (overlay_) overlay_->setDelegate({});
        overlay_.reset();
        player.reset();
    }
    if (auto d = enabledAdRefresh ? delegate_.lock() : nullptr) d->videoAdWillClose(*this);
    if (auto d = notify ? delegate_.lock() : nullptr) d->videoAdFinished(*this, player.get(), enabledAdRefresh, log);
}

void MMJSONVideoAdView::jsonVideoButtonWasTapped(MMJSONVideoButton& button, MMJSONVideoOverlayControlView&) {
    if (auto d = delegate_.lock()) d->videoButtonWasPressed(*this, button);
}

void MMJSONVideoAdView::startCaching(bool restart) {
    auto self = std::static_pointer_cast<MMJSONVideoAdView>(shared_from_this());
    const std::weak_ptr<MMURLDownloadDelegate> delegate(self);
    auto download = restart ? cache_->restartDownloadWithDelegate(delegate)
                            : cache_->startOrFinishDownloadWithDelegate(delegate);
    // The ad view that asked may be let go at once (its request failed, so
    // the mediation layer moves on); this view stays until the download has
    // reported, so that its record is finished and the caching's end is
    // announced all the same.
    if (download) {
        std::erase_if(caching_, [](const auto& entry) { return entry.first.expired(); });
        caching_.emplace_back(download, cache_);
        download->holdUntilDone(self);
    }
}

std::shared_ptr<MMVideoCache> MMJSONVideoAdView::takeCachingRecord(const MMURLDownload& download) {
    for (auto it = caching_.begin(); it != caching_.end(); ++it) {
        if (it->first.lock().get() != &download) continue;
        auto record = std::move(it->second);
        caching_.erase(it);
        return record;
    }
    return nullptr;
}

void MMJSONVideoAdView::downloadDidFinish(MMURLDownload& download) {
    auto keep = shared_from_this();
    if (auto record = takeCachingRecord(download)) record->downloadDidFinish(download);
    if (auto d = delegate_.lock()) {
        d->videoCacheSucceeded(*this);
    } else {
        // No container is left to announce it; the ad views that paused
        // their refresh for the caching wait for this.
        platform::NotificationCenter::defaultCenter().post(kMMCachingEndedNotification, this);
    }
}

void MMJSONVideoAdView::downloadDidFail(MMURLDownload& download, const platform::Error& error) {
    auto keep = shared_from_this();
    if (auto record = takeCachingRecord(download)) record->downloadDidFail(download, error);
    if (auto d = delegate_.lock()) {
        d->videoCacheFailed(*this);
    } else {
        platform::NotificationCenter::defaultCenter().post(kMMCachingEndedNotification, this);
    }
}

}  // namespace ads::meridian
