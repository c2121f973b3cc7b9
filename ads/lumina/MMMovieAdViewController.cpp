#include "ads/lumina/MMMovieAdViewController.h"

#include <cmath>
#include <utility>

#include "ads/lumina/LuminaAdServer.h"
#include "ads/lumina/LuminaAdView.h"
#include "ads/lumina/MMCachedAd.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/media/MoviePlayerController.h"
#include "platform/media/MoviePlayerView.h"
#include "platform/ui/Application.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowLookup.h"
#include "platform/ui/WindowLeaveWatch.h"
#include "tracking/LuminaAnalyticsManager.h"
#include "tracking/LuminaEvent.h"

namespace lumina {

using platform::media::MoviePlayerController;
using platform::ui::AffineTransform;
using platform::ui::Application;
using platform::ui::Color;
using platform::ui::Rect;

namespace {

// How long an older player's remote movie waits for its window to become
// key before its bar goes up anyway.
constexpr double kKeyWindowWait = 3.0;

bool ContainsNoCase(std::string_view text, std::string_view word) {
    std::string lower(text);
    for (auto& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    return lower.find(word) != std::string::npos;
}

}  // namespace

std::optional<platform::net::URL> MovieURLFor(const std::string& name, const std::optional<std::string>& adPath,
                                              bool* remote) {
    if (remote) *remote = false;
    if (name.empty()) return std::nullopt;
    const std::string_view head = std::string_view(name).substr(0, 4);
    if (ContainsNoCase(head, "http")) {
        if (remote) *remote = true;
        return platform::net::URL::fromString(name);
    }
    if (ContainsNoCase(head, "file")) return platform::net::URL::fromString(name);
    if (!adPath) return std::nullopt;
    const std::string path = platform::StringWithFormat("%s/%s", adPath->c_str(), name.c_str());
    tracking::LuminaAnalyticsManager::sharedInstance().logDebug("Movie Path %s", path.c_str());
    return platform::net::URL::fileURLWithPath(path);
}


std::shared_ptr<MMMovieAdViewController> MMMovieAdViewController::create(const platform::Dictionary* resources) {
    auto controller = std::make_shared<MMMovieAdViewController>();
    if (resources) controller->refreshWithResourceDict(resources);
    return controller;
}

MMMovieAdViewController::~MMMovieAdViewController() {
    stopObservingPlayer();
    if (moviePlayer_) moviePlayer_->stop();
}

void MMMovieAdViewController::refreshWithResourceDict(const platform::Dictionary* dictionary) {
    if (!dictionary) return;
    LuminaAdViewController::refreshWithResourceDict(dictionary);
    const auto found = dictionary->find("movieURLString");
    if (found != dictionary->end() && found->second.isString()) setMovieURLString(found->second.asString());
}

void MMMovieAdViewController::loadAdViewController() { setMovieURLString(ad_ ? ad_->mainFile : std::nullopt); }

void MMMovieAdViewController::loadView() {
    setView(std::make_shared<platform::ui::View>(platform::ui::Screen::mainScreen().applicationFrame()));
}

void MMMovieAdViewController::setMovieURLString(std::optional<std::string> string) {
    if (string == movieURLString_) return;
    movieURLString_ = std::move(string);
    stopObservingPlayer();
    moviePlayer_.reset();
    initMoviePlayer();
}

std::optional<platform::net::URL> MMMovieAdViewController::movieURL() const {
    bool remote = false;
    auto url = MovieURLFor(movieURLString_.value_or(""), ad_ ? ad_->path() : std::nullopt, &remote);
    if (remote) isMovielocal_ = false;
    return url;
}

void MMMovieAdViewController::initMoviePlayer() {
    const auto url = movieURL();
    moviePlayer_ = url ? MoviePlayerController::create(*url) : nullptr;
    if (!moviePlayer_) return;
    if (MoviePlayerController::supportsControlStyles()) {
        moviePlayer_->setControlStyle(platform::media::MovieControlStyle::None);
        moviePlayer_->setUseApplicationAudioSession(false);
        moviePlayer_->setBackgroundColor(Color::blackColor());
    } else {
        observePlaybackEnd();
        moviePlayer_->setScalingMode(platform::media::MovieScalingMode::AspectFit);
        moviePlayer_->setMovieControlMode(platform::media::MovieControlMode::Hidden);
        moviePlayer_->setBackgroundColor(Color::blackColor());
    }
}

void MMMovieAdViewController::observePlaybackEnd() {
    auto& center = platform::NotificationCenter::defaultCenter();
    center.removeObserver(this, platform::media::kMoviePlayerPlaybackDidFinishNotification, moviePlayer_.get());
    std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
    center.addObserver(this, platform::media::kMoviePlayerPlaybackDidFinishNotification, moviePlayer_.get(),
                       [weak](const platform::Notification&) {
                           auto self = std::static_pointer_cast<MMMovieAdViewController>(weak.lock());
                           if (self) self->movieInterstitialPlayBackDidFinish();
                       });
}

void MMMovieAdViewController::stopObservingPlayer() {
    auto& center = platform::NotificationCenter::defaultCenter();
    for (const char* name : {platform::media::kMoviePlayerContentPreloadDidFinishNotification,
                             platform::media::kMoviePlayerPlaybackDidFinishNotification,
                             platform::media::kMoviePlayerScalingModeDidChangeNotification}) {
        center.removeObserver(this, name, nullptr);
    }
}

std::shared_ptr<platform::ui::NavigationBar> MMMovieAdViewController::makeNavigationBar() {
    auto item = std::make_shared<platform::ui::NavigationItem>("Advertisement");
    std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
    item->setRightBarButtonItem(std::make_shared<platform::ui::BarButtonItem>(
        platform::ui::BarButtonSystemItem::Done, [weak](platform::ui::BarButtonItem&) {
            if (auto self = std::static_pointer_cast<MMMovieAdViewController>(weak.lock())) self->doneButtonAction();
        }));
    auto bar = std::make_shared<platform::ui::NavigationBar>(Rect{0, 0, 480, 44});
    bar->setTintColor(Color::blackColor());
    bar->pushNavigationItem(item, true);
    return bar;
}

void MMMovieAdViewController::registerWindowTouches() {
    const auto window = platform::ui::HostWindow();
    if (!window) return;
    windowTouches_ = tellObjectAboutTouchInRect(std::static_pointer_cast<LuminaAdViewController>(shared_from_this()),
                                                window->bounds(), *window);
}

void MMMovieAdViewController::playMovie() {
    // A showing is announced when its movie starts, and the stop that ends it
    // says it has gone: the ad view's cover count pairs up. (The process-wide
    // flag cannot tell: it is set before any movie has played.)
    const bool starts = moviePlayer_ && !announced_;
    if (starts) {
        announced_ = true;
        shownOn_ = adView();
        if (adView()) adView()->willDisplayInterstitialAd(*this);
    }
    if (!MoviePlayerController::supportsControlStyles()) {
        startAnimation();
    } else if (moviePlayer_) {
        auto playerView = std::static_pointer_cast<platform::ui::View>(moviePlayer_->view());
        playerView->setFrame({0, 0, 480, 320});
        moviePlayer_->play();
        observePlaybackEnd();
        takeShowing();
        navBar_ = makeNavigationBar();
        overlayView_ = std::make_shared<platform::ui::View>(Rect{0, -20, 320, 500});
        overlayView_->setBackgroundColor(Color::blackColor());
        const AffineTransform barTransform = AffineTransform::makeRotation(M_PI / 2).translated(198, -60);
        navBar_->setTransform(barTransform);
        playerView->setTransform(barTransform.translated(-138, 140));
        // A plain view in the window hears no presentation end: taken down
        // by someone else (out of its window, the window freed) the showing
        // ends as "Done" ends it, or its movie plays on unseen and the host
        // stays in full screen until the movie's own end.
        std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
        std::weak_ptr<platform::media::MoviePlayerController> shown = moviePlayer_;
        (void)platform::ui::WindowLeaveWatch::watch(*overlayView_, [weak, shown] {
            auto self = std::static_pointer_cast<MMMovieAdViewController>(weak.lock());
            if (self && self->moviePlayer_ && self->moviePlayer_ == shown.lock()) self->doneButtonAction();
        });
        if (const auto window = platform::ui::HostWindow()) window->addSubview(view());
        view()->addSubview(overlayView_);
        view()->addSubview(playerView);
        view()->addSubview(navBar_);
        registerWindowTouches();
    }
    event_ = std::make_shared<tracking::LuminaEvent>(std::string(tracking::MMAdViewedKey));
    event_->setString(ad_ ? ad_->adID : std::nullopt, tracking::MMAdIDKey);
    event_->setNumber(double(kAdExitLoaded), tracking::MMAdExitKey);
    if (adView()) {
        event_->setString(adView()->adSlotKey() ? *adView()->adSlotKey()
                                                : LuminaAdServer::nameForSlotType(adView()->adSlotType()),
                          tracking::MMAdSlotKey);
    }
    event_->setString(platform::StringWithFormat("%d", ad_ ? ad_->adVersion : 0), tracking::MMAdVersionKey);
    loaded_ = true;
    postWithEvent(AdVCDidLoad);
    if (starts && adView()) adView()->didDisplayInterstitialAd(*this);
}

void MMMovieAdViewController::startAnimation() {
    if (!moviePlayer_) return;
    moviePlayer_->setFullscreen(true);
    moviePlayer_->play();
    takeShowing();
    registerWindowTouches();
    navBar_ = makeNavigationBar();
    overlayView_ = std::make_shared<platform::ui::View>(navBar_->frame());
    overlayView_->addSubview(navBar_);
    overlayView_->setTransform(AffineTransform::makeRotation(M_PI / 2).translated(220, -60));
    auto& app = Application::sharedApplication();
    if (!isMovielocal_) {
        // The player's window, or 3 s, puts the bar up: the showing's own
        // wait, which its stop gives back.
        std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
        keyWindowWait_ = whenAWindowBecomesKey(
            [weak] {
                if (auto self = std::static_pointer_cast<MMMovieAdViewController>(weak.lock())) self->keyWindowChanged();
            },
            kKeyWindowWait);
    } else if (app.windows().size() > 1) {
        if (const auto window = platform::ui::HostWindow()) {
            window->addSubview(view());
            window->addSubview(overlayView_);
        }
    }
}

void MMMovieAdViewController::keyWindowChanged() {
    auto& app = Application::sharedApplication();
    if (app.windows().size() <= 1) return;
    if (const auto window = platform::ui::HostWindow()) {
        window->addSubview(view());
        if (overlayView_) window->addSubview(overlayView_);
    }
    keyWindowWait_.release();
}

void MMMovieAdViewController::takeShowing() {
    // A showing already up keeps its hold: taken again, the status bar
    // would show for a moment.
    if (!showing_.held()) showing_ = LuminaHold::hidingStatusBar();
}

void MMMovieAdViewController::stopAnimation() {
    // This showing's own hold: a movie never shown (or shown and ended) has
    // nothing to end, whatever another controller's movie is doing. Given
    // back here, it gives the status bar back, once.
    if (!showing_.release()) return;
    // Every way a showing ends comes here once, the movie's end, "Done" and
    // an unload alike, on either kind of player, so each says the
    // interstitial is going.
    const bool announced = std::exchange(announced_, false);
    // The view it was shown on, whether or not that view still holds this
    // controller.
    const auto shownOn = std::exchange(shownOn_, {}).lock();
    if (announced && shownOn) shownOn->willDismissInterstitialAd(*this);
    if (moviePlayer_) moviePlayer_->stop();
    windowTouches_.release();
    // A window that becomes key after the showing is no window of its: its
    // views stay down (put back, the empty view would take every touch).
    keyWindowWait_.release();
    if (event_) {
        event_->setNumber(double(kAdExitDismissed), tracking::MMAdExitKey);
        event_->setNumber(platform::Date::now().timeIntervalSince1970(), tracking::MMAdCollapseKey);
    }
    postWithEvent(AdVCAdViewedNotification);
    if (announced && shownOn) shownOn->didDismissInterstitialAd(*this);
    stopObservingPlayer();
    movieURLString_.reset();
    moviePlayer_.reset();
}

void MMMovieAdViewController::movieInterstitialPlayBackDidFinish() {
    // Held: the unload below may let the last owner go.
    auto self = shared_from_this();
    stopAnimation();
    unloadAdViewController();
}

void MMMovieAdViewController::doneButtonAction() {
    auto self = shared_from_this();
    stopAnimation();
    // The interstitial goes with its showing: nothing else takes it down.
    unloadAdViewController();
}

void MMMovieAdViewController::unloadFormat() {
    stopMonitoringVisibility();
    // A showing unloaded while it plays ends as its "Done" ends it, on
    // either kind of player: its holds and its dismissal are given back
    // here, not left to a movie end that no one hears any more.
    stopAnimation();
    if (!MoviePlayerController::supportsControlStyles() && isViewLoaded()) {
        // The showing slides down and out. It is the controller's own view
        // that moves: moving the key window, as this once did, left the
        // application's window off the screen after every movie.
        Rect frame = view()->frame();
        frame.origin.y += frame.size.height;
        platform::ui::View::beginAnimations("collapse");
        platform::ui::View::setAnimationDuration(1.0);
        platform::ui::View::setAnimationCurve(platform::ui::AnimationCurve::EaseOut);
        view()->setFrame(frame);
        platform::ui::View::commitAnimations();
    }
    if (isViewLoaded()) view()->removeFromSuperview();
    if (overlayView_) overlayView_->removeFromSuperview();
    overlayView_.reset();
    loaded_ = false;
}

}  // namespace lumina
