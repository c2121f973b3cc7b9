// Video ads: the backdrop and its window stack, the movie player, the
// countdown, the buffering time-out, skipping and the end of the video.

#include <cmath>

#include "ads/vireo/AnalyticsNVIRAds.h"
#include "ads/vireo/VireoNumbers.h"
#include "ads/vireo/PropertyHandler.h"
#include "ads/vireo/VireoLogger.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "platform/media/MoviePlayerController.h"
#include "platform/media/MoviePlayerView.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/WindowLeaveWatch.h"
#include "platform/ui/WindowLookup.h"

namespace vireo {

namespace ui = platform::ui;
namespace media = platform::media;

// --- the windows under the backdrop ---

// The backdrop covers the other windows by holding them hidden, never by
// hiding them itself: a saved "was it hidden" given back at the end would
// show again a window its owner hid or let go during the video (an empty
// browser container, a dismissed alert), above the application, taking
// every touch. Hiding them at all (rather than raising the backdrop above
// every level) keeps a window shown during the video, such as this ad's own
// alert, above the backdrop where it can be answered.
void AnalyticsNVIRAds::saveState(const std::shared_ptr<ui::Window>& window) {
    std::vector<ui::WindowHiddenHold> holds;
    for (const auto& other : ui::Application::sharedApplication().windows())
        if (other != window) holds.push_back(other->holdHidden());
    // A second cover of the same attempt replaces the first (each hold given back once).
    attempt_.coveredWindows = std::move(holds);
}

void AnalyticsNVIRAds::restoreState() {
    attempt_.coveredWindows.clear();  // each window back as its owner last set it
    auto temp = std::move(tempWindow_);
    if (temp) {
        temp->resignKeyWindow();
        temp->setHidden(true);
    }
    attempt_.movieWindow.release();  // once the backdrop is down: back as its owner last set it
    // Key status goes back from the backdrop to a window on show: the one
    // key before, unless its owner hid it or let it go meanwhile, else the
    // front-most, so that keys and remote controls still have a window.
    if (temp) keyLoan_.giveBack(*temp);
    else keyLoan_.forget();
}

void AnalyticsNVIRAds::initUI() {
    // One backdrop at a time: one left standing goes first.
    uninitUI();
    auto back = ui::HostWindow();
    tempWindow_ = back ? std::make_shared<ui::Window>(back->frame()) : std::make_shared<ui::Window>();
    // The backdrop is this video's own: another attempt's screen put there
    // would go with it at the video's end.
    tempWindow_->setHostsOtherScreens(false);
    keyLoan_.remember(tempWindow_.get());
    const ui::Rect frame = tempWindow_->frame();
    blackBack_ = std::make_shared<ui::ImageView>(frame);
    blackBack_->setBackgroundColor(ui::Color::blackColor());
    tempWindow_->addSubview(blackBack_);
    tempWindow_->makeKeyAndVisible();
    saveState(tempWindow_);
    auto indicator = std::make_shared<ui::ActivityIndicatorView>(ui::ActivityIndicatorViewStyle::WhiteLarge);
    const auto size = indicator->frame().size;
    indicator->setFrame({(frame.size.width - size.width) * 0.5, (frame.size.height - size.height) * 0.5, size.width,
                         size.height});
    blackBack_->addSubview(indicator);
    indicator->startAnimating();
}

void AnalyticsNVIRAds::uninitUI() {
    if (blackBack_) {
        blackBack_->removeFromSuperview();
        blackBack_.reset();
    }
    restoreState();
}

// --- the movie ---

void AnalyticsNVIRAds::observeMovie(bool observe) {
    auto& center = platform::NotificationCenter::defaultCenter();
    const void* player = mMoviePlayer_.get();
    const bool newPlayer = dos >= 3.2f;
    const char* names[] = {media::kMoviePlayerPlaybackDidFinishNotification,
                           newPlayer ? media::kMediaPlaybackIsPreparedToPlayDidChangeNotification
                                     : media::kMoviePlayerContentPreloadDidFinishNotification,
                           newPlayer ? media::kMoviePlayerPlaybackStateDidChangeNotification : nullptr};
    if (!observe) {
        for (const char* name : names)
            if (name) center.removeObserver(this, name, player);
        return;
    }
    std::weak_ptr<View> weak = weak_from_this();
    std::weak_ptr<media::MoviePlayerController> weakPlayer = mMoviePlayer_;
    // Each notice acts only for the player it came from while it is current.
    auto on = [weak, weakPlayer](void (AnalyticsNVIRAds::*handler)()) {
        return [weak, weakPlayer, handler](const platform::Notification&) {
            auto self = std::static_pointer_cast<AnalyticsNVIRAds>(weak.lock());
            auto player = weakPlayer.lock();
            if (self && player && self->mMoviePlayer_ == player) ((*self).*handler)();
        };
    };
    center.addObserver(this, names[0], player, [weak, weakPlayer](const platform::Notification&) {
        auto self = std::static_pointer_cast<AnalyticsNVIRAds>(weak.lock());
        auto player = weakPlayer.lock();
        if (self && player && self->mMoviePlayer_ == player) self->moviePlayBackDidFinish(true);
    });
    center.addObserver(this, names[1], player, on(&AnalyticsNVIRAds::movieContentPreload));
    if (names[2]) center.addObserver(this, names[2], player, on(&AnalyticsNVIRAds::moviePlaybackStateChanged));
}

void AnalyticsNVIRAds::initMoviePlayer(const std::string& address, const std::string&) {
    wipeDone_ = false;
    if (progressTimer_) progressTimer_->invalidate();
    progressTimer_.reset();
    movieStartedPlaying_ = false;
    auto url = platform::net::URL::fromString(address);
    mMoviePlayer_ = url ? media::MoviePlayerController::create(*url) : nullptr;
    std::weak_ptr<View> weak = weak_from_this();
    std::weak_ptr<media::MoviePlayerController> weakPlayer = mMoviePlayer_;
    if (checkAndKillTimer_) checkAndKillTimer_->invalidate();
    checkAndKillTimer_ = platform::Timer::scheduled(returnAdBufferKillTimer(), false,
                                                    [weak, weakPlayer](platform::Timer&) {
                                                        auto self = std::static_pointer_cast<AnalyticsNVIRAds>(weak.lock());
                                                        if (self && self->mMoviePlayer_ == weakPlayer.lock())
                                                            self->checkAndKillMovie();
                                                    });
    vireoLogger(3, "Starting movie with url:" + address + " ");
    // The movie is this video's own: it goes over its own backdrop (key, the
    // others held hidden under it), which hosts no other attempt's screen.
    // Set before a movie that cannot be made ends the play, so that it ends
    // as every video's end does, with its "played" notice.
    gKeyWindow_ = tempWindow_ ? tempWindow_ : ui::HostWindow();
    if (!mMoviePlayer_) {
        // Nothing can play this address: the ad ends at once, as if it had.
        moviePlayBackDidFinish(false);
        return;
    }
    const bool newPlayer = dos >= 3.2f;
    if (newPlayer) {
        mMoviePlayer_->setControlStyle(media::MovieControlStyle::None);
    } else {
        mMoviePlayer_->setMovieControlMode(hasImageMasking(currentVIRAd_.value_or(platform::Value()))
                                               ? media::MovieControlMode::Hidden
                                               : media::MovieControlMode::VolumeOnly);
    }
    mMoviePlayer_->setScalingMode(media::MovieScalingMode::AspectFit);
    observeMovie(true);
    if (!newPlayer) mMoviePlayer_->setBackgroundColor(ui::Color::blackColor());
    mMoviePlayer_->prepareToPlay();
}

void AnalyticsNVIRAds::movieContentPreload() {
    vireoLogger(3, "Preloaded content");
    prevOrientation_ = -1;
    if (movieStartedPlaying_ || !mMoviePlayer_) return;
    movieStartedPlaying_ = true;
    mMoviePlayer_->play();
    const bool newPlayer = dos >= 3.2f;
    const bool tablet = ui::Device::currentDevice().userInterfaceIdiom() == ui::UserInterfaceIdiom::Pad;
    auto key = std::static_pointer_cast<ui::Window>(gKeyWindow_.lock());
    if (newPlayer && key) {
        const auto size = key->frame().size;
        auto view = std::static_pointer_cast<ui::View>(mMoviePlayer_->view());
        view->setFrame(tablet ? ui::Rect{0, 224, size.width, size.height - 448}
                              : ui::Rect{0, 120, size.width, size.height - 240});
        key->addSubview(view);
        // Taken off its window by anyone else (or with it), the movie ends as
        // its own end does; one ended already, or replaced, is left alone.
        std::weak_ptr<View> weak = weak_from_this();
        std::weak_ptr<media::MoviePlayerController> weakPlayer = mMoviePlayer_;
        ui::WindowLeaveWatch::watch(*view, [weak, weakPlayer] {
            auto self = std::static_pointer_cast<AnalyticsNVIRAds>(weak.lock());
            auto player = weakPlayer.lock();
            if (self && player && self->mMoviePlayer_ == player && !self->isExiting())
                self->moviePlayBackDidFinish(true);
        });
    }
    const platform::Value ad = currentVIRAd_.value_or(platform::Value());
    if (adMetrics_) adMetrics_->recordDateAndTime("ast", ad);
    if (!newPlayer) {
        // The older player's own window: the key window of the moment, the
        // one on show over the backdrop (not a window to host a screen in).
        const auto windows = ui::Application::sharedApplication().windows();
        window_.reset();
        if (windows.size() >= 2) {
            window_ = windows.front();
            for (const auto& w : windows)
                if (w->isKeyWindow()) window_ = w;
        }
    }
    deviceOrientationDidChange();
    progress_ = Progress{returnSkipAdDuration(), 0, returnWipeEffectEnableTime(), 0};
    const bool masked = hasImageMasking(ad);
    if (!masked) loadTalk2Me();
    if (masked && !ttmRendered_) {
        // The overlay is made now, as the picture the user will rub away.
        renderTTMInBackGround();
    } else {
        if (!observingOrientation_) {
            std::weak_ptr<View> weak = weak_from_this();
            // Heard from the device only.
            platform::NotificationCenter::defaultCenter().addObserver(
                this, ui::kDeviceOrientationDidChangeNotification, &ui::Device::currentDevice(),
                [weak](const platform::Notification&) {
                    if (auto self = std::static_pointer_cast<AnalyticsNVIRAds>(weak.lock()))
                        self->deviceOrientationDidChange();
                });
            ui::Device::currentDevice().beginGeneratingDeviceOrientationNotifications();
            observingOrientation_ = true;
        }
    }
    if (!progressTimer_) {
        std::weak_ptr<View> weak = weak_from_this();
        progressTimer_ = platform::Timer::scheduled(newPlayer ? 0.1 : 1.0, true, [weak](platform::Timer& timer) {
            auto self = std::static_pointer_cast<AnalyticsNVIRAds>(weak.lock());
            if (!self) {
                timer.invalidate();
                return;
            }
            self->progressUpdater();
        });
    }
}

void AnalyticsNVIRAds::progressUpdater() {
    ++progress_.ticks;
    if (!mMoviePlayer_) {
        if (progressTimer_) progressTimer_->invalidate();
        progressTimer_.reset();
        return;
    }
    double t;
    if (dos >= 3.2f) {
        t = mMoviePlayer_->currentPlaybackTime();
        if (std::isnan(t)) t = 0;
        const double duration = mMoviePlayer_->duration();
        if (duration - t < 0.2 && mMoviePlayer_->playbackState() == media::MoviePlaybackState::Playing) {
            mMoviePlayer_->stop();
            return;
        }
    } else {
        t = progress_.ticks;
    }
    const int remaining = std::max(0, 15 - SaturatingCast<int>(t));
    // The wipe: from its second on, the mask covers the video in place of the bars.
    const int wipeStart = progress_.wipeStart;
    if (wipeStart >= 1 && 15 - wipeStart >= remaining && imageMask_ && !wipeDone_ &&
        hasImageMasking(currentVIRAd_.value_or(platform::Value())) &&
        ttmRendered_) {
        removeBars();
        std::shared_ptr<ui::View> host;
        if (dos >= 3.2f) {
            auto* w = mMoviePlayer_->view() ? mMoviePlayer_->view()->window() : nullptr;
            if (w) host = w->shared_from_this();
        } else {
            host = window_.lock();
        }
        imageMask_->showTransparentMask(host);
        imageMask_->setUserInteractionEnabled(true);
    }
    if (!skipButton_) return;
    if (15 - progress_.skipAfter < remaining) {
        skipButton_->setTitle(platform::StringWithFormat("%s (%02d:%02d)", getPubMessage().c_str(), 0, remaining),
                              0);
        skipButton_->removeTarget(this, ui::kControlEventTouchUpInside);
    } else {
        skipButton_->setTitle(platform::StringWithFormat("%s (%02d:%02d)", "Skip Ad", 0, remaining), 0);
        if (!skipButton_->hasTarget(this, ui::kControlEventTouchUpInside)) {
            std::weak_ptr<View> weak = weak_from_this();
            skipButton_->addTarget(this, ui::kControlEventTouchUpInside, [weak] {
                if (auto self = std::static_pointer_cast<AnalyticsNVIRAds>(weak.lock())) self->endMoviePlayer();
            });
        }
        skipButton_->setShowsTouchWhenHighlighted(true);
    }
}

void AnalyticsNVIRAds::checkAndKillMovie() {
    checkAndKillTimer_.reset();
    vireoLogger(3, platform::StringWithFormat("Checking for movie to kill  %d", movieStartedPlaying_ ? 1 : 0));
    if (movieStartedPlaying_) return;
    // Stopping an unloaded player posts no finish notice: the ad ends here.
    std::shared_ptr<media::MoviePlayerController> player = mMoviePlayer_;
    if (player) {
        observeMovie(false);
        player->stop();
    }
    moviePlayBackDidFinish(false);
}

void AnalyticsNVIRAds::endMoviePlayer() {
    skipAdClicked_ = true;
    if (adMetrics_) adMetrics_->recordDateAndTime("askt", currentVIRAd_.value_or(platform::Value()));
    if (mMoviePlayer_) mMoviePlayer_->stop();
}

void AnalyticsNVIRAds::moviePlaybackStateChanged() {
    if (mMoviePlayer_ && mMoviePlayer_->playbackState() == media::MoviePlaybackState::Stopped)
        moviePlayBackDidFinish(true);
}

void AnalyticsNVIRAds::moviePlayBackDidFinish(bool notice) {
    // The finish notice follows the state change: the second one finds no player.
    if (!mMoviePlayer_ && notice) return;
    // Its timers go with it: a late kill or tick must not reach the next video.
    if (checkAndKillTimer_) checkAndKillTimer_->invalidate();
    checkAndKillTimer_.reset();
    if (progressTimer_) progressTimer_->invalidate();
    progressTimer_.reset();
    if (mMoviePlayer_) {
        if (dos >= 3.2f && mMoviePlayer_->view()) mMoviePlayer_->view()->removeFromSuperview();
        observeMovie(false);
    }
    // The older player's window leaves with its movie, held off screen while
    // the backdrop stands: never faded out, which would leave another owner's
    // window (the key window of the moment) on top, invisible, taking every touch.
    if (auto w = window_.lock(); w && tempWindow_ && !attempt_.movieWindow.held())
        attempt_.movieWindow = w->holdHidden();
    window_.reset();
    const platform::Value ad = currentVIRAd_.value_or(platform::Value());
    if (adMetrics_) adMetrics_->recordDateAndTime("aet", ad);
    mMoviePlayer_.reset();
    removeBars();
    for (auto* view : {&topImage_, &bottomImage_})
        if (*view) (*view)->removeFromSuperview();
    for (auto* button : {&topImageButton_, &botImageButton_})
        if (*button) (*button)->removeFromSuperview();
    topImage_.reset();
    bottomImage_.reset();
    topImageButton_.reset();
    botImageButton_.reset();
    skipButton_.reset();
    if (observingOrientation_) {
        platform::NotificationCenter::defaultCenter().removeObserver(this, ui::kDeviceOrientationDidChangeNotification,
                                                                     nullptr);
        ui::Device::currentDevice().endGeneratingDeviceOrientationNotifications();
        observingOrientation_ = false;
    }
    const bool masked = hasImageMasking(ad);
    // A wipe that has not ended ends with the video.
    if (masked && !wipeDone_ && imageMask_) imageMask_->showRodiVaDe(true);
    vireoLogger(3, "Starting caching thread");
    if (ad["at"].asString() == "preapp") (void)startWorker("vireo-caching", [this] { cachingThread(); });
    if (notice) {
        if (masked && !adsByClicked_ && !adClicked_ && !skipAdClicked_ && !topImageClicked_ && !botImageClicked_) {
            // The overlay under the video has been there since the wipe was made: it only starts its close timer.
            if (auto mask = std::move(imageMask_)) mask->removeFromSuperview();
            if (ttm_) {
                ttm_->enableCompletedTimer();
                return;
            }
        } else if (hasRodiVaDe(ad)) {
            loadTalk2Me();
            if (ttm_) {
                ttm_->setDelegate(std::static_pointer_cast<AnalyticsNVIRAds>(shared_from_this()));
                ttm_->setUserInteractionEnabled(true);
                if (blackBack_) blackBack_->setUserInteractionEnabled(true);
                ttm_->show(true);
                return;
            }
        }
    }
    actionHandlingComplete(nullptr);
}

}  // namespace vireo
