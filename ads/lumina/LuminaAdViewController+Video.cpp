// The base controller's embedded video: a video that an ad page's script
// asks for, played over the ad (or over the key window while the ad is
// expanded) with its own bar and "Done".

#include <cmath>
#include <functional>
#include <memory>
#include <utility>

#include "ads/lumina/LuminaAdViewController.h"
#include "ads/lumina/MMCachedAd.h"
#include "ads/lumina/MMMovieAdViewController.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/MoviePlayerController.h"
#include "platform/media/MoviePlayerView.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Application.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowLookup.h"
#include "platform/ui/WindowLeaveWatch.h"

namespace lumina {

using platform::media::MoviePlayerController;
using platform::ui::AffineTransform;
using platform::ui::Application;
using platform::ui::Color;
using platform::ui::Rect;
using platform::ui::View;

void LuminaAdViewController::createAndPlayVideo(const platform::net::URL& url) {
    bool remote = false;
    const auto movie = MovieURLFor(url.absoluteString(), ad_ ? ad_->path() : std::nullopt, &remote);
    if (embeddedMoviePlayer_) moviePlayBackDidFinish();
    embeddedMoviePlayer_ = movie ? MoviePlayerController::create(*movie) : nullptr;
    const bool styles = MoviePlayerController::supportsControlStyles();
    if (embeddedMoviePlayer_) {
        if (styles) {
            embeddedMoviePlayer_->setControlStyle(platform::media::MovieControlStyle::None);
            embeddedMoviePlayer_->setUseApplicationAudioSession(false);
        } else {
            embeddedMovieOverlayView_ = std::make_shared<View>(platform::ui::Screen::mainScreen().bounds());
            embeddedMoviePlayer_->setMovieControlMode(platform::media::MovieControlMode::Hidden);
            embeddedMoviePlayer_->setBackgroundColor(Color::blackColor());
        }
    }
    if (!embeddedMoviePlayer_) return;

    std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
    auto& center = platform::NotificationCenter::defaultCenter();
    // Its own player's end only: another ad's movie ending says nothing of this one.
    std::weak_ptr<MoviePlayerController> player = embeddedMoviePlayer_;
    center.addObserver(this, platform::media::kMoviePlayerPlaybackDidFinishNotification, embeddedMoviePlayer_.get(),
                       [weak, player](const platform::Notification&) {
                           auto self = std::static_pointer_cast<LuminaAdViewController>(weak.lock());
                           if (self && self->embeddedMoviePlayer_ && self->embeddedMoviePlayer_ == player.lock())
                               self->moviePlayBackDidFinish();
                       });
    auto playerView = std::static_pointer_cast<View>(embeddedMoviePlayer_->view());
    if (styles) {
        playerView->setFrame({0, 0, 480, 320});
        embeddedMoviePlayer_->play();
    } else {
        embeddedMoviePlayer_->setFullscreen(true);
        embeddedMoviePlayer_->play();
        if (const auto window = platform::ui::HostWindow()) {
            embeddedVideoTouches_ = tellObjectAboutTouchInRect(
                std::static_pointer_cast<LuminaAdViewController>(shared_from_this()), window->bounds(), *window);
        }
    }

    auto item = std::make_shared<platform::ui::NavigationItem>("Advertisement");
    item->setRightBarButtonItem(std::make_shared<platform::ui::BarButtonItem>(
        platform::ui::BarButtonSystemItem::Done, [weak](platform::ui::BarButtonItem&) {
            if (auto self = std::static_pointer_cast<LuminaAdViewController>(weak.lock())) self->doneButtonAction();
        }));
    navBar_ = std::make_shared<platform::ui::NavigationBar>(Rect{0, 0, 480, 44});
    navBar_->setTintColor(Color::blackColor());
    navBar_->pushNavigationItem(item, true);
    if (styles) {
        backGround_ = std::make_shared<View>(Rect{0, 0, 320, 480});
        backGround_->setBackgroundColor(Color::blackColor());
        activityInd_ = std::make_shared<platform::ui::ActivityIndicatorView>(platform::ui::ActivityIndicatorViewStyle::WhiteLarge);
        activityInd_->setFrame({140, 220, 40, 40});
        activityInd_->setAutoresizingMask(platform::ui::kAutoresizingFlexibleLeftMargin |
                                          platform::ui::kAutoresizingFlexibleRightMargin |
                                          platform::ui::kAutoresizingFlexibleTopMargin |
                                          platform::ui::kAutoresizingFlexibleBottomMargin);
        activityInd_->setHidesWhenStopped(true);
        activityInd_->startAnimating();
        backGround_->addSubview(activityInd_);
        const AffineTransform bar = AffineTransform::makeRotation(M_PI / 2).translated(218, -60);
        navBar_->setTransform(bar);
        playerView->setTransform(bar.translated(-138, 140));
        std::shared_ptr<View> host = isExpanded() ? std::shared_ptr<View>(platform::ui::HostWindow()) : view();
        // Taken down by someone else (its ad out of the window, the window
        // freed, the page taken off) the video stops as "Done" stops it:
        // no sound from a movie no one sees.
        std::weak_ptr<platform::media::MoviePlayerController> shown = embeddedMoviePlayer_;
        (void)platform::ui::WindowLeaveWatch::watch(*backGround_, [weak, shown] {
            auto self = std::static_pointer_cast<LuminaAdViewController>(weak.lock());
            if (self && self->embeddedMoviePlayer_ && self->embeddedMoviePlayer_ == shown.lock())
                self->moviePlayBackDidFinish();
        });
        if (host) {
            host->addSubview(backGround_);
            host->addSubview(playerView);
            host->addSubview(navBar_);
        }
    } else {
        embeddedMovieOverlayView_->addSubview(navBar_);
        auto& app = Application::sharedApplication();
        if (remote) {
            embeddedVideoKeyWait_ = whenAWindowBecomesKey([weak] {
                auto self = std::static_pointer_cast<LuminaAdViewController>(weak.lock());
                if (self) self->keyWindowChanged({});
            });
        } else if (app.windows().size() > 1) {
            if (const auto window = platform::ui::HostWindow()) window->addSubview(embeddedMovieOverlayView_);
        }
    }
}

void LuminaAdViewController::moviePlayBackDidFinish() {
    if (embeddedMoviePlayer_) {
        platform::NotificationCenter::defaultCenter().removeObserver(
            this, platform::media::kMoviePlayerPlaybackDidFinishNotification, embeddedMoviePlayer_.get());
    }
    if (activityInd_) activityInd_->stopAnimating();
    // The window's touches were this video's only while it played: kept, every
    // later tap anywhere would be a touch on this ad (and click through).
    embeddedVideoTouches_.release();
    // Its wait for its window ends with it: a window that becomes key later
    // is no window of this video's (it would put a later video's bar up).
    embeddedVideoKeyWait_.release();
    auto player = std::move(embeddedMoviePlayer_);
    embeddedMoviePlayer_.reset();
    if (player) {
        player->stop();
        std::static_pointer_cast<View>(player->view())->removeFromSuperview();
    }
    if (navBar_) navBar_->removeFromSuperview();
    if (backGround_) backGround_->removeFromSuperview();
    if (embeddedMovieOverlayView_) embeddedMovieOverlayView_->removeFromSuperview();
    navBar_.reset();
    backGround_.reset();
    activityInd_.reset();
    embeddedMovieOverlayView_.reset();
}

// "Done" takes the video down with its views: stopping and letting go of
// the player alone, as this once did, lost the player's finished notice (a
// released player's notices are dropped) and left the black page up.
void LuminaAdViewController::doneButtonAction() { moviePlayBackDidFinish(); }

void LuminaAdViewController::keyWindowChanged(const platform::Notification&) {
    auto& app = Application::sharedApplication();
    if (app.windows().size() <= 1) return;
    if (const auto window = platform::ui::HostWindow(); window && embeddedMovieOverlayView_)
        window->addSubview(embeddedMovieOverlayView_);
    embeddedVideoKeyWait_.release();
}

LuminaHold LuminaAdViewController::whenAWindowBecomesKey(std::function<void()> changed, double fallback) {
    // The wait's own identity, for its registration and its timer alone:
    // another wait (another showing's, this controller's next) is another.
    auto token = std::make_shared<char>();
    auto pending = std::make_shared<std::function<void()>>(std::move(changed));
    auto fire = [pending] {
        // Never after the give-back (which empties it); a copy runs, as the
        // call may give the wait back.
        if (auto run = *pending) run();
    };
    // Any window may become key, and says so itself: a notice of that name
    // from anything but the key window is not one.
    platform::NotificationCenter::defaultCenter().addObserver(
        token.get(), platform::ui::kWindowDidBecomeKeyNotification, nullptr, [fire](const platform::Notification& n) {
            if (n.object == platform::ui::Window::keyWindow()) fire();
        });
    if (fallback > 0) platform::RunLoop::main().performAfterDelay(token.get(), "keyWindowChanged", {}, fallback, fire);
    return LuminaHold([token, pending] {
        *pending = nullptr;
        platform::NotificationCenter::defaultCenter().removeObserver(token.get());
        platform::RunLoop::main().cancelPerforms(token.get());
    });
}

}  // namespace lumina
