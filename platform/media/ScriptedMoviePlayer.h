#pragma once
// A movie player for tests that run in manual time (platform::Clock): it
// loads nothing and shows no frames. A test says when its movie is loaded
// and when it fails; once loaded, a playing movie's time runs with the
// platform clock and the movie ends at its duration with the finished
// notice, as the real player's does. Every call is recorded.
//
// ScriptedMoviePlayer::Factory installs itself as the player factory for its
// lifetime, so that the code under test gets scripted players, and keeps
// those it made.

#include <memory>
#include <string>
#include <vector>

#include "platform/media/MoviePlayerController.h"

namespace platform {
class Timer;
}

namespace platform::media {

class ScriptedMoviePlayer final : public MoviePlayerController {
public:
    static std::shared_ptr<ScriptedMoviePlayer> create(const net::URL& url, double duration);
    ~ScriptedMoviePlayer() override;

    void prepareToPlay() override;
    void play() override;
    void pause() override;
    void stop() override;
    double currentPlaybackTime() const override;
    void setCurrentPlaybackTime(double seconds) override;
    double duration() const override { return prepared_ ? duration_ : 0; }

    // --- the script ---
    // The movie is loaded: prepared, with its notices; with shouldAutoplay
    // it starts playing.
    void finishLoading();
    // The load state changes (stalled, playable ...) with its notice.
    void setLoadStateTo(unsigned state);
    // The movie fails: finished with the reason Error and this failure.
    void fail(const Error& error);
    // The viewer leaves: finished with the reason UserExited.
    void exitByUser();
    // Another audio client takes over: the state Interrupted, time stops.
    void interrupt();

    // "prepareToPlay", "play", "pause", "stop", "seek <seconds>" in order.
    const std::vector<std::string>& calls() const { return calls_; }

    class Factory {
    public:
        // Players made from now on last `duration` seconds.
        explicit Factory(double duration = 15);
        ~Factory();  // the libmpv player again
        Factory(const Factory&) = delete;
        Factory& operator=(const Factory&) = delete;

        // Every player made, oldest first.
        const std::vector<std::shared_ptr<ScriptedMoviePlayer>>& made() const { return *made_; }
        // The newest, or null.
        std::shared_ptr<ScriptedMoviePlayer> last() const { return made_->empty() ? nullptr : made_->back(); }

    private:
        std::shared_ptr<std::vector<std::shared_ptr<ScriptedMoviePlayer>>> made_;
    };

private:
    ScriptedMoviePlayer(net::URL url, double duration);
    bool running() const;
    void runClock();    // time runs from position_ on
    void holdClock();   // time stands at the present position
    void end(MovieFinishReason reason, const std::optional<Error>& error = std::nullopt);

    double duration_;
    bool prepared_ = false;
    bool active_ = true;        // a playback may still run (false once it ended)
    double position_ = 0;       // seconds into the movie when the clock last stood
    double runningSince_ = -1;  // monotonic time the clock started running; -1: standing
    std::shared_ptr<Timer> endTimer_;
    std::vector<std::string> calls_;
};

}  // namespace platform::media
