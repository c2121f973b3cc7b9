/*
 * Holds what the movie players share: the choice of player, the view's look and place, and the
 * state whose changes are announced as notices. A concrete player reports its progress through
 * becomePrepared, changePlaybackState, changeLoadState and finishPlayback, which update the fields
 * first and then announce through postNotice. That one queues the notice on the main run loop, so
 * observers see the state as it stands when the notice runs, not when it was queued. A new load
 * has to go through resetPreparation first, or becomePrepared stays silent about being prepared.
 */
#include "platform/media/MoviePlayerController.h"

#include <algorithm>
#include <cstdlib>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/MoviePlayerView.h"
#include "platform/media/MpvMoviePlayer.h"
#include "platform/ui/Device.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowLookup.h"

namespace platform::media {

namespace {

// Built on first use, so it exists however early another file's static initialisation asks for it.
// The reference lets setFactory replace the value in place.
MoviePlayerController::Factory& installedFactory() {
    static MoviePlayerController::Factory factory;
    return factory;
}

}  // namespace

Value MovieErrorValue(const Error& error) {
    return Value::dict({{"domain", error.domain},
                        {"code", error.code},
                        {"description", error.localizedDescription()},
                        {"userInfo", error.userInfo}});
}

// The domain and the code are what identify a failure, so a value without a text domain and a
// numeric code gives nothing.
std::optional<Error> MovieErrorFromValue(const Value& value) {
    if (!value.isDictionary() || !value["domain"].isString() || !value["code"].isNumber()) return std::nullopt;
    return Error(value["domain"].asString(), value["code"].asInt(), value["description"].asString(),
                 value["userInfo"]);
}

std::shared_ptr<MoviePlayerController> MoviePlayerController::create(const net::URL& url) {
    if (const auto& factory = installedFactory()) return factory(url);
    return MpvMoviePlayer::create(url);
}

void MoviePlayerController::setFactory(Factory factory) { installedFactory() = std::move(factory); }

void MoviePlayerController::prepareEngine() {
    if (!installedFactory()) MpvMoviePlayer::prepareEngine();
}

// Compared as numbers because text order would put "3.10" before "3.2": "3.10" gives 3 and 10 and
// passes, "3.1.3" gives 3 and 1 and does not. "4" has no dot, so its minor stays 0 and the major
// alone decides.
bool MoviePlayerController::supportsControlStyles() {
    // "3.2", "3.10", "4.1" ... compare the major and minor numbers.
    const std::string& version = ui::Device::currentDevice().systemVersion();
    char* end = nullptr;
    const long major = std::strtol(version.c_str(), &end, 10);
    long minor = 0;
    if (end && *end == '.') minor = std::strtol(end + 1, nullptr, 10);
    return major > 3 || (major == 3 && minor >= 2);
}

MoviePlayerController::MoviePlayerController(net::URL url)
    : contentURL_(std::move(url)), view_(std::make_shared<MoviePlayerView>()) {}

MoviePlayerController::~MoviePlayerController() = default;

void MoviePlayerController::setScalingMode(MovieScalingMode mode) {
    if (mode == scalingMode_) return;
    scalingMode_ = mode;
    view_->setScalingMode(mode);
    postNotice(kMoviePlayerScalingModeDidChangeNotification);
}

ui::Color MoviePlayerController::backgroundColor() const {
    return view_->backgroundColor().value_or(ui::Color::clearColor());
}

void MoviePlayerController::setBackgroundColor(const ui::Color& color) { view_->setBackgroundColor(color); }

// Both notices are only queued here, so the view has already moved when an observer hears the
// first of them.
void MoviePlayerController::setFullscreen(bool fullscreen, bool) {
    if (fullscreen == fullscreen_) return;
    postNotice(fullscreen ? kMoviePlayerWillEnterFullscreenNotification : kMoviePlayerWillExitFullscreenNotification);
    fullscreen_ = fullscreen;
    if (fullscreen) {
        const auto window = ui::HostWindow();
        if (window && view_->superviewPointer() != window.get()) {
            // Taken before addSubview, which gives the view a new parent. The weak reference keeps
            // the player from holding that parent alive.
            formerSuperview_ = view_->superview();
            formerFrame_ = view_->frame();
            if (auto former = formerSuperview_.lock()) {
                const auto& siblings = former->subviews();
                // The place among the siblings keeps the stacking order: in [a, view, b] it is 1,
                // and inserting at 1 on return puts the view between a and b again.
                formerIndex_ = static_cast<std::size_t>(
                    std::find(siblings.begin(), siblings.end(), view_) - siblings.begin());
            }
            window->addSubview(view_);
            view_->setFrame(window->bounds());
        }
    } else if (auto former = formerSuperview_.lock()) {
        former->insertSubview(view_, formerIndex_);
        view_->setFrame(formerFrame_);
        // Cleared so that a later full screen that moves nothing, the view being in the window
        // already, does not send it back to an old parent on leaving.
        formerSuperview_.reset();
    }
    postNotice(fullscreen ? kMoviePlayerDidEnterFullscreenNotification : kMoviePlayerDidExitFullscreenNotification);
}

// Needs a shared_ptr to own the player already: from a constructor the weak pointer would be empty
// and the notice dropped. The name is copied, so the caller's text need not outlive the call, and
// the locked pointer keeps the player alive while observers run.
void MoviePlayerController::postNotice(const char* name, Value userInfo) {
    std::weak_ptr<MoviePlayerController> weak = weak_from_this();
    RunLoop::main().post([weak, name = std::string(name), userInfo = std::move(userInfo)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        NotificationCenter::defaultCenter().post(name, self.get(), std::move(userInfo));
    });
}

void MoviePlayerController::changePlaybackState(MoviePlaybackState state) {
    if (state == playbackState_) return;
    playbackState_ = state;
    postNotice(kMoviePlayerPlaybackStateDidChangeNotification);
}

void MoviePlayerController::changeLoadState(unsigned state) {
    if (state == loadState_) return;
    loadState_ = state;
    postNotice(kMoviePlayerLoadStateDidChangeNotification);
}

void MoviePlayerController::becomePrepared() {
    // Ahead of the check, so a repeated call still restores the load state, say after a stall,
    // without announcing preparation twice.
    changeLoadState(kMovieLoadStatePlayable | kMovieLoadStatePlaythroughOK);
    if (preparedToPlay_) return;
    preparedToPlay_ = true;
    postNotice(kMediaPlaybackIsPreparedToPlayDidChangeNotification);
    postNotice(kMoviePlayerContentPreloadDidFinishNotification);
}

// Does not check for an earlier end: each call queues a finished notice, so the caller must make
// one call per playback.
void MoviePlayerController::finishPlayback(MovieFinishReason reason, const std::optional<Error>& error) {
    changePlaybackState(MoviePlaybackState::Stopped);
    Value info = Value::dict({{kMoviePlayerPlaybackDidFinishReasonUserInfoKey, static_cast<int>(reason)}});
    if (error) info.set(kMoviePlayerPlaybackDidFinishErrorUserInfoKey, MovieErrorValue(*error));
    postNotice(kMoviePlayerPlaybackDidFinishNotification, std::move(info));
}

// Sets the fields directly and posts nothing; the next becomePrepared then counts as a change and
// announces everything anew.
void MoviePlayerController::resetPreparation() {
    preparedToPlay_ = false;
    loadState_ = kMovieLoadStateUnknown;
}

}  // namespace platform::media
