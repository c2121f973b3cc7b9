#pragma once
// The movie player the video ads use: one movie (a URL or a file) with its
// view, preloading, play, pause, stop, the current time and the duration.
//
// What callers see is this class; two players fill it in: the libmpv player
// (MpvMoviePlayer, the one create() makes) and a scripted double for tests
// that run in manual time (ScriptedMoviePlayer). A test of a higher module
// installs a factory so that the code under test gets doubles.
//
// Threads: every call and every notice on the main run loop. Notices are
// posted on the default centre with the player as object, always on a later
// turn of the main run loop (never from inside a call), so an observer may
// stop or release the player from its handler. A notice that finds its player
// released is dropped.
//
// Life: a player starts loading its movie on the next turn after it is made
// (observers registered right after creation hear everything); it plays when
// told to, or as soon as it is prepared when shouldAutoplay is set. A
// playback ends once: at the end of the movie, on a failure (the reason
// Error with the failure under "error") or on stop(); each end posts the
// finished notice once. play() after an end plays the movie again from its
// start.
//
// The player never touches the application's audio session: its sound goes
// out on its own, whatever useApplicationAudioSession says.

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/net/URL.h"
#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"

namespace platform::ui {
class View;
}

namespace platform::media {

class MoviePlayerView;

// --- notices (the object is the player) ---
inline constexpr const char* kMoviePlayerLoadStateDidChangeNotification =
    "MPMoviePlayerLoadStateDidChangeNotification";
inline constexpr const char* kMediaPlaybackIsPreparedToPlayDidChangeNotification =
    "MPMediaPlaybackIsPreparedToPlayDidChangeNotification";
inline constexpr const char* kMoviePlayerContentPreloadDidFinishNotification =
    "MPMoviePlayerContentPreloadDidFinishNotification";
inline constexpr const char* kMoviePlayerPlaybackStateDidChangeNotification =
    "MPMoviePlayerPlaybackStateDidChangeNotification";
// User info: the reason under kMoviePlayerPlaybackDidFinishReasonUserInfoKey
// (a MovieFinishReason number) and, for an error, the failure under "error"
// (see MovieErrorValue).
inline constexpr const char* kMoviePlayerPlaybackDidFinishNotification =
    "MPMoviePlayerPlaybackDidFinishNotification";
inline constexpr const char* kMoviePlayerPlaybackDidFinishReasonUserInfoKey =
    "MPMoviePlayerPlaybackDidFinishReasonUserInfoKey";
inline constexpr const char* kMoviePlayerPlaybackDidFinishErrorUserInfoKey = "error";
inline constexpr const char* kMoviePlayerWillEnterFullscreenNotification =
    "MPMoviePlayerWillEnterFullscreenNotification";
inline constexpr const char* kMoviePlayerDidEnterFullscreenNotification =
    "MPMoviePlayerDidEnterFullscreenNotification";
inline constexpr const char* kMoviePlayerWillExitFullscreenNotification =
    "MPMoviePlayerWillExitFullscreenNotification";
inline constexpr const char* kMoviePlayerDidExitFullscreenNotification =
    "MPMoviePlayerDidExitFullscreenNotification";
inline constexpr const char* kMoviePlayerScalingModeDidChangeNotification =
    "MPMoviePlayerScalingModeDidChangeNotification";

// Failures of the movie itself. A movie whose content cannot be read as a
// movie is kMovieErrorBadContent (a cached file answering it is fetched
// again); a movie that cannot be reached has the URL loading domain and code.
inline constexpr const char* kMoviePlayerErrorDomain = "MediaPlayerErrorDomain";
inline constexpr std::int64_t kMovieErrorBadContent = -50;

enum class MoviePlaybackState { Stopped = 0, Playing = 1, Paused = 2, Interrupted = 3, SeekingForward = 4, SeekingBackward = 5 };

// Load state: a bit mask.
enum MovieLoadState : unsigned {
    kMovieLoadStateUnknown = 0,
    kMovieLoadStatePlayable = 1u << 0,
    kMovieLoadStatePlaythroughOK = 1u << 1,
    kMovieLoadStateStalled = 1u << 2,
};

enum class MovieFinishReason { PlaybackEnded = 0, PlaybackError = 1, UserExited = 2 };
enum class MovieScalingMode { None = 0, AspectFit = 1, AspectFill = 2, Fill = 3 };
// Control styles (players that have them) and the older control modes. The
// player draws no controls of its own: the ads ask for none and lay their
// own over the movie.
enum class MovieControlStyle { None = 0, Embedded = 1, Fullscreen = 2, Default = 3 };
enum class MovieControlMode { Default = 0, VolumeOnly = 1, Hidden = 2 };

// A failure as it travels in a notice's user info, and back.
Value MovieErrorValue(const Error& error);
std::optional<Error> MovieErrorFromValue(const Value& value);

class MoviePlayerController : public std::enable_shared_from_this<MoviePlayerController> {
public:
    using Factory = std::function<std::shared_ptr<MoviePlayerController>(const net::URL& url)>;

    // A player for `url` (http, https or file) from the installed factory, or
    // the libmpv player; null when none can be made.
    static std::shared_ptr<MoviePlayerController> create(const net::URL& url);
    // Replaces the factory (tests); null restores the libmpv player.
    static void setFactory(Factory factory);
    // Readies the libmpv player's engine off the main thread, so that the
    // first movie starts sooner; nothing waits for it, and nothing is done
    // while a factory is installed.
    static void prepareEngine();

    // Whether the platform's player has control styles and the prepared-to-
    // play notice: systems from 3.2 on (the device's system version).
    static bool supportsControlStyles();

    virtual ~MoviePlayerController();

    const net::URL& contentURL() const { return contentURL_; }
    const std::shared_ptr<MoviePlayerView>& view() const { return view_; }

    // --- playback ---
    virtual void prepareToPlay() = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    // Ends a playback under way (or a load) with the reason PlaybackEnded;
    // nothing when none is under way.
    virtual void stop() = 0;
    // Seconds from the movie's start; NaN while nothing is loaded.
    virtual double currentPlaybackTime() const = 0;
    virtual void setCurrentPlaybackTime(double seconds) = 0;
    // Seconds; 0 while unknown.
    virtual double duration() const = 0;

    MoviePlaybackState playbackState() const { return playbackState_; }
    unsigned loadState() const { return loadState_; }
    bool isPreparedToPlay() const { return preparedToPlay_; }

    // --- settings ---
    bool shouldAutoplay() const { return shouldAutoplay_; }
    void setShouldAutoplay(bool v) { shouldAutoplay_ = v; }
    // Where playback starts (seconds); negative or 0: the start.
    double initialPlaybackTime() const { return initialPlaybackTime_; }
    void setInitialPlaybackTime(double seconds) { initialPlaybackTime_ = seconds; }
    MovieScalingMode scalingMode() const { return scalingMode_; }
    // Posts the scaling-mode notice when the mode changes.
    void setScalingMode(MovieScalingMode mode);
    MovieControlStyle controlStyle() const { return controlStyle_; }
    void setControlStyle(MovieControlStyle style) { controlStyle_ = style; }
    MovieControlMode movieControlMode() const { return controlMode_; }
    void setMovieControlMode(MovieControlMode mode) { controlMode_ = mode; }
    bool useApplicationAudioSession() const { return useApplicationAudioSession_; }
    void setUseApplicationAudioSession(bool v) { useApplicationAudioSession_ = v; }
    // The colour behind the movie (the view's background); black at first.
    ui::Color backgroundColor() const;
    void setBackgroundColor(const ui::Color& color);

    // Full screen: the will notice, then the view covers the key window (and
    // on leaving goes back where it was, when that view still stands), then
    // the did notice. Nothing when the flag already has that value.
    bool isFullscreen() const { return fullscreen_; }
    void setFullscreen(bool fullscreen, bool animated = false);

protected:
    explicit MoviePlayerController(net::URL url);

    // Posts `name` with this player as object on a later turn of the main run
    // loop; dropped when the player is gone by then.
    void postNotice(const char* name, Value userInfo = {});
    // State changes post their notice only when the value changes.
    void changePlaybackState(MoviePlaybackState state);
    void changeLoadState(unsigned state);
    // Prepared: the flag, the load state playable and through, and the
    // prepared-to-play and preload-finished notices (once per load).
    void becomePrepared();
    // The end of a playback: state stopped, then the finished notice.
    void finishPlayback(MovieFinishReason reason, const std::optional<Error>& error = std::nullopt);
    // Forgets that the movie was prepared (a new load begins).
    void resetPreparation();

private:
    net::URL contentURL_;
    std::shared_ptr<MoviePlayerView> view_;
    MoviePlaybackState playbackState_ = MoviePlaybackState::Stopped;
    unsigned loadState_ = kMovieLoadStateUnknown;
    bool preparedToPlay_ = false;
    bool shouldAutoplay_ = false;
    double initialPlaybackTime_ = 0;
    MovieScalingMode scalingMode_ = MovieScalingMode::AspectFit;
    MovieControlStyle controlStyle_ = MovieControlStyle::Default;
    MovieControlMode controlMode_ = MovieControlMode::Default;
    bool useApplicationAudioSession_ = true;
    bool fullscreen_ = false;
    // Where the view stood before it went full screen.
    std::weak_ptr<ui::View> formerSuperview_;
    ui::Rect formerFrame_;
    std::size_t formerIndex_ = 0;
};

}  // namespace platform::media
