#pragma once
// The movie player on libmpv: mpv's own loader reads the movie (http, https
// or a file), its decoders and audio outputs play it, and its software
// renderer draws each new frame into the player's view.
//
// Sound goes to the output TAVIO_AUDIO names (see AudioSink.h): "pulse" the
// desktop sound server, "null" nothing, "wav:FILE" a PCM WAV file; mpv's own
// outputs, not our sinks, so the application's audio session and its queues
// are left alone. A remote movie is asked for with the cookies that our
// cookie store holds for its URL.
//
// libmpv itself is loaded when the first player is made (MpvLibrary). When
// it cannot be, or mpv cannot be started, a player is still made: its movie
// finishes with an error (NSCocoaErrorDomain 3328, the reason in its
// description), as a movie that cannot be played does.
//
// Threads: loading libmpv and starting mpv take from a tenth of a second to
// most of one (the library maps a long chain of others; mpv starts threads
// and its outputs), so a player starts its engine on a thread of its own and
// the main run loop never waits for it. The engine is handed to the player
// on the main run loop; a load asked for before then (prepareToPlay(),
// play(), or the load a new player begins by itself) begins as soon as it
// is there. mpv reports on its own threads; those reports only post work to
// the main run loop, where events are read, frames drawn and notices posted.
// Releasing the player (on the main thread) shuts mpv down and waits for its
// threads, a load in progress included, and for an engine still starting;
// nothing it posted afterwards runs.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/media/MoviePlayerController.h"

struct mpv_handle;
struct mpv_render_context;
struct mpv_event;

namespace platform::media {

struct MpvLibrary;

class MpvMoviePlayer final : public MoviePlayerController {
public:
    // Never null: when mpv cannot be loaded or started, the movie finishes
    // with the reason (also logged).
    static std::shared_ptr<MpvMoviePlayer> create(const net::URL& url);
    // The same on another libmpv than the process's (tests: one missing).
    static std::shared_ptr<MpvMoviePlayer> create(const net::URL& url, const MpvLibrary& library);
    ~MpvMoviePlayer() override;

    // Loads libmpv on the worker thread, off the main thread, so that a
    // player made later starts its engine sooner (an application calls it
    // once at launch). Nothing waits for it.
    static void prepareEngine();
    // Returns once the worker has run every call handed to it so far: the
    // engines of released players are shut down (tests, and a file that
    // mpv writes, which is whole only then).
    static void waitForEngineWork();

    // mpv's threads allocate in the C library's per-thread arenas, and what
    // a released engine leaves there is kept by the process: each video
    // grew the player by megabytes. A program that plays movies calls this
    // first in main(), before it starts any thread: every thread then
    // shares one arena, and blocks of 128 KiB and more (an engine's frames
    // and buffers) are mapped on their own and unmapped when freed, so
    // memory stays flat from one video to the next (bench/movies) with
    // nothing given back by a walk of the arena under its lock.
    static void shareOneAllocatorArena();

    void prepareToPlay() override;
    void play() override;
    void pause() override;
    void stop() override;
    double currentPlaybackTime() const override;
    void setCurrentPlaybackTime(double seconds) override;
    double duration() const override { return duration_; }

    // mpv's audio output for a TAVIO_AUDIO value: the driver and, for "pcm",
    // the file. Unknown values give "null".
    struct AudioOutput {
        std::string driver;
        std::string file;
    };
    static AudioOutput audioOutputFor(const std::string& choice);

    // What mpv is given to open for a movie address, or nothing when the
    // address may not be played: an http or https address with a host
    // (written out with its scheme in lower case), or the absolute path of a
    // local "file:" URL (no host but "localhost"). mpv's own protocols
    // ("av://", "fd://", "edl://", device inputs and the like) never reach
    // it, neither directly nor as the path of a "file:" URL; nor does a
    // directory, device or other local file that is not a regular one. A
    // local file is played without the references it may hold (playlists,
    // EDL, segment lists): only the file we name is read.
    static std::optional<std::string> engineAddressFor(const net::URL& url);

    struct Bridge;  // what mpv's threads may touch
    struct Engine;  // an mpv being started off the main thread, then handed over

private:
    static std::shared_ptr<MpvMoviePlayer> create(const net::URL& url, const MpvLibrary* library);
    MpvMoviePlayer(net::URL url, const MpvLibrary* library);
    void startEngine();
    void adoptEngine();
    void load();
    void loadStarted(std::uint64_t generation, int rc, long long entry);
    void postToEngine(std::function<void(const MpvLibrary&, mpv_handle*)> call);
    void stopEngine();
    void drainEvents();
    void handleEvent(const mpv_event& event);
    void handleEndOfFile(int reason, int error);
    Error errorFor(int mpvError) const;
    void drawFrame();
    void renderFrame();
    void setPaused(bool paused);

    // All below: main thread only.
    // The library the engine is started from: null for the process's own
    // until the engine is handed over (loading it is part of the start).
    const MpvLibrary* library_;  // outlives the player (never unloaded)
    std::shared_ptr<Engine> engine_;  // shared with the thread that starts it
    std::thread starter_;
    bool engineReady_ = false;    // handed over (mpv_ null if it failed)
    std::string engineError_;     // why there is no engine
    bool loadPending_ = false;    // a load waits for the engine
    // Null until the engine is handed over, and for good when it failed.
    mpv_handle* mpv_ = nullptr;
    mpv_render_context* render_ = nullptr;
    std::shared_ptr<Bridge> bridge_;
    // The playlist entry of the current load, and whether mpv has begun it
    // (events between its start and end belong to it; others are stale).
    long long entry_ = -1;
    bool inEntry_ = false;
    bool loading_ = false;     // a load or playback is under way (not yet ended)
    // Loads handed to the worker, and the one whose entry is not known yet
    // (0: none); mpv's events wait in its queue until it is.
    std::uint64_t loadGeneration_ = 0;
    std::uint64_t loadInFlight_ = 0;
    bool loadBegun_ = false;   // a load was asked for once (the first begins by itself)
    bool playWanted_ = false;  // play() asked; unpause once loaded
    double duration_ = 0;
    // As mpv last reported them: the time of the current load, and the
    // size its frames are drawn at.
    std::optional<double> time_;
    std::int64_t width_ = 0;
    std::int64_t height_ = 0;
    bool framePending_ = false;  // mpv has a new frame that is not drawn yet
};

}  // namespace platform::media
