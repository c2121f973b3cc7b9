/*
 * Simulates a movie without media: the position is computed from the monotonic clock and a
 * one-shot timer stands for the movie's end. Public calls are logged in calls_ and change the
 * playback state, while finishLoading(), fail(), interrupt() and the like play the part of the
 * engine. Time advances between runClock() and holdClock(), and every finish goes through end().
 */
#include "platform/media/ScriptedMoviePlayer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"

namespace platform::media {

std::shared_ptr<ScriptedMoviePlayer> ScriptedMoviePlayer::create(const net::URL& url, double duration) {
    return std::shared_ptr<ScriptedMoviePlayer>(new ScriptedMoviePlayer(url, duration));
}

ScriptedMoviePlayer::ScriptedMoviePlayer(net::URL url, double duration)
    : MoviePlayerController(std::move(url)), duration_(std::max(0.0, duration)) {}

ScriptedMoviePlayer::~ScriptedMoviePlayer() {
    if (endTimer_) endTimer_->invalidate();
}

bool ScriptedMoviePlayer::running() const { return runningSince_ >= 0; }

// Needs a loaded, unfinished movie in the Playing state, so callers may call it freely. The timer
// holds only a weak pointer and so doesn't keep the player alive.
void ScriptedMoviePlayer::runClock() {
    if (running() || !prepared_ || !active_ || playbackState() != MoviePlaybackState::Playing) return;
    runningSince_ = Clock::monotonic();
    std::weak_ptr<MoviePlayerController> weak = weak_from_this();
    endTimer_ = Timer::scheduled(std::max(0.0, duration_ - position_), false, [weak](Timer&) {
        if (auto self = std::static_pointer_cast<ScriptedMoviePlayer>(weak.lock())) {
            self->position_ = self->duration_;
            // Marked as held before end(), so holdClock() returns at once and the position stays
            // exactly at the duration.
            self->runningSince_ = -1;
            self->end(MovieFinishReason::PlaybackEnded);
        }
    });
}

// Folds the elapsed run into position_: held at 10, then run for 5 seconds, gives 15, capped at
// the duration.
void ScriptedMoviePlayer::holdClock() {
    if (!running()) return;
    position_ = std::min(duration_, position_ + (Clock::monotonic() - runningSince_));
    runningSince_ = -1;
    if (endTimer_) endTimer_->invalidate();
    endTimer_.reset();
}

void ScriptedMoviePlayer::end(MovieFinishReason reason, const std::optional<Error>& error) {
    if (!active_) return;
    holdClock();
    // Cleared before the finish is reported, so a second end does nothing until play() sets it
    // again.
    active_ = false;
    finishPlayback(reason, error);
}

void ScriptedMoviePlayer::prepareToPlay() { calls_.push_back("prepareToPlay"); }

void ScriptedMoviePlayer::play() {
    calls_.push_back("play");
    if (!active_) {  // after an end the movie plays again from its start
        active_ = true;
        position_ = 0;
    }
    changePlaybackState(MoviePlaybackState::Playing);
    // Does nothing before loading is finished; finishLoading() then starts the clock.
    runClock();
}

void ScriptedMoviePlayer::pause() {
    calls_.push_back("pause");
    if (!active_) return;
    holdClock();
    changePlaybackState(MoviePlaybackState::Paused);
}

void ScriptedMoviePlayer::stop() {
    calls_.push_back("stop");
    end(MovieFinishReason::PlaybackEnded);
}

double ScriptedMoviePlayer::currentPlaybackTime() const {
    if (!prepared_) return std::numeric_limits<double>::quiet_NaN();
    if (!running()) return position_;
    return std::min(duration_, position_ + (Clock::monotonic() - runningSince_));
}

void ScriptedMoviePlayer::setCurrentPlaybackTime(double seconds) {
    char call[48];
    std::snprintf(call, sizeof call, "seek %g", seconds);
    calls_.push_back(call);
    const bool wasRunning = running();
    // Drops the timer set for the old position; runClock() sets one for what remains.
    holdClock();
    position_ = std::clamp(seconds, 0.0, duration_);
    if (wasRunning) runClock();
}

void ScriptedMoviePlayer::finishLoading() {
    prepared_ = true;
    becomePrepared();
    if (shouldAutoplay() && playbackState() != MoviePlaybackState::Playing) {
        play();
    } else {
        runClock();
    }
}

void ScriptedMoviePlayer::setLoadStateTo(unsigned state) { changeLoadState(state); }

void ScriptedMoviePlayer::fail(const Error& error) { end(MovieFinishReason::PlaybackError, error); }

void ScriptedMoviePlayer::exitByUser() { end(MovieFinishReason::UserExited); }

// Leaves the movie active, so a later play() goes on from the held position.
void ScriptedMoviePlayer::interrupt() {
    if (!active_) return;
    holdClock();
    changePlaybackState(MoviePlaybackState::Interrupted);
}

ScriptedMoviePlayer::Factory::Factory(double duration)
    : made_(std::make_shared<std::vector<std::shared_ptr<ScriptedMoviePlayer>>>()) {
    // The lambda shares the list, which keeps each player made alive.
    MoviePlayerController::setFactory([made = made_, duration](const net::URL& url) {
        auto player = ScriptedMoviePlayer::create(url, duration);
        made->push_back(player);
        return std::static_pointer_cast<MoviePlayerController>(player);
    });
}

ScriptedMoviePlayer::Factory::~Factory() { MoviePlayerController::setFactory(nullptr); }

}  // namespace platform::media
