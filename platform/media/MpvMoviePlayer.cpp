#include "platform/media/MpvMoviePlayer.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/media/MoviePlayerView.h"
#include "platform/media/MpvLibrary.h"
#include "platform/media/WavAudioSink.h"
#include "platform/net/HTTPCookie.h"
#include "platform/net/HTTPCookieStorage.h"
#include "platform/net/URLError.h"
#include "platform/ui/Image.h"

namespace platform::media {

// Touched by mpv's threads: the player itself is reached only through a
// weak reference posted to the main run loop. The flags keep one drain (or
// one draw) queued at a time however often mpv wakes us.
struct MpvMoviePlayer::Bridge {
    explicit Bridge(std::weak_ptr<MoviePlayerController> owner) : owner(std::move(owner)) {}
    const std::weak_ptr<MoviePlayerController> owner;
    std::atomic<bool> eventsQueued{false};
    std::atomic<bool> frameQueued{false};
};

namespace {

constexpr std::uint64_t kDurationProperty = 1;
constexpr std::uint64_t kPausedForCacheProperty = 2;
// Read from mpv's reports rather than asked for: a question waits for mpv's
// core, which may be busy for a good part of a second (opening a movie,
// settling its audio), and the main thread must not wait with it.
constexpr std::uint64_t kTimeProperty = 3;
constexpr std::uint64_t kWidthProperty = 4;
constexpr std::uint64_t kHeightProperty = 5;
// Frames larger than this (on either side) are drawn scaled down.
constexpr std::int64_t kMaximumFrameSide = 1920;
// The failure of a movie that nothing here can play (libmpv is missing).
constexpr std::int64_t kFeatureUnsupportedError = 3328;

void postToPlayer(const MpvMoviePlayer::Bridge& bridge, std::atomic<bool>& queued,
                  void (*work)(MpvMoviePlayer&)) {
    if (queued.exchange(true)) return;
    RunLoop::main().post([owner = bridge.owner, work] {
        if (auto player = owner.lock()) work(static_cast<MpvMoviePlayer&>(*player));
    });
}

// One thread, for the life of the process, that makes the calls into mpv
// which wait for its core (setting a load up, stopping, shutting an engine
// down): the main thread hands them over and goes on. The calls for one
// player run in the order they were handed over (mpv's own asynchronous
// requests may be reordered), and a player's shutdown after all of them.
// The thread finishes what it was given and is joined when the process ends.
class EngineWorker {
public:
    static EngineWorker& shared() {
        static EngineWorker worker;
        return worker;
    }

    void post(std::function<void()> job) {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
        jobs_.push_back(std::move(job));
        changed_.notify_all();
    }

    // Returns once every job handed over before the call has run.
    void waitUntilIdle() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return jobs_.empty() && !busy_; });
    }

    ~EngineWorker() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            changed_.notify_all();
        }
        if (thread_.joinable()) thread_.join();
    }

private:
    EngineWorker() = default;

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return;  // stopping, and nothing left to do
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            busy_ = true;
            lock.unlock();
            job();
            job = nullptr;  // what it held goes here, off the main thread
            lock.lock();
            busy_ = false;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace

// The start of one player's engine, on a thread of its own: what it made is
// read by the main thread only once that thread is joined.
struct MpvMoviePlayer::Engine {
    const MpvLibrary* library = nullptr;
    mpv_handle* mpv = nullptr;
    mpv_render_context* render = nullptr;
    std::string error;                  // why there is no engine
    std::vector<std::string> messages;  // logged on the main thread (log captures live there)

    void start(const MpvLibrary* given, Bridge& bridge, const AudioOutput& audio);
    void fail(std::string why);
};

MpvMoviePlayer::AudioOutput MpvMoviePlayer::audioOutputFor(const std::string& choice) {
    if (choice.empty() || choice == "pulse") return {"pulse,null", ""};  // the null output when pulse fails
    if (choice == "null") return {"null", ""};
    // The named file is the station's (its queues' sink writes it): a movie
    // writing it too would cut it off and mix its own format in. Each movie's
    // sound goes to a file of its own beside it.
    if (choice.rfind("wav:", 0) == 0 && choice.size() > 4)
        return {"pcm", WavAudioSink::fileOfItsOwn(choice.substr(4), "movie")};
    Logf("Movie: unknown TAVIO_AUDIO value \"%s\"; playing to the null output", choice.c_str());
    return {"null", ""};
}

std::shared_ptr<MpvMoviePlayer> MpvMoviePlayer::create(const net::URL& url) {
    return create(url, nullptr);
}

std::shared_ptr<MpvMoviePlayer> MpvMoviePlayer::create(const net::URL& url, const MpvLibrary& library) {
    return create(url, &library);
}

std::shared_ptr<MpvMoviePlayer> MpvMoviePlayer::create(const net::URL& url, const MpvLibrary* library) {
    std::shared_ptr<MpvMoviePlayer> player(new MpvMoviePlayer(url, library));
    player->startEngine();
    // The load begins on the next turn, so that the caller can observe the
    // player and set it up first; prepareToPlay() or play() begin it sooner.
    std::weak_ptr<MoviePlayerController> weak = player;
    RunLoop::main().post([weak] {
        auto self = std::static_pointer_cast<MpvMoviePlayer>(weak.lock());
        if (self && !self->loadBegun_) self->load();
    });
    return player;
}

MpvMoviePlayer::MpvMoviePlayer(net::URL url, const MpvLibrary* library)
    : MoviePlayerController(std::move(url)), library_(library) {}

MpvMoviePlayer::~MpvMoviePlayer() {
    // Shutting mpv down waits for its threads (a read under way is aborted,
    // its audio output closed): the worker does it after the calls it still
    // holds for this player. The bridge stays with it until mpv is told to
    // stop reporting; what mpv posted meanwhile finds no player and does nothing.
    if (!starter_.joinable() && !mpv_) return;
    // (The worker's calls are copyable, a thread is not: it is shared.)
    EngineWorker::shared().post([starter = std::make_shared<std::thread>(std::move(starter_)), engine = std::move(engine_), bridge = std::move(bridge_),
                                 library = library_, mpv = mpv_, render = render_]() mutable {
        if (starter->joinable()) {
            // Released before its engine was handed over: wait for the start
            // (it never waits for the main thread) and shut down what it made.
            starter->join();
            library = engine->library;
            mpv = std::exchange(engine->mpv, nullptr);
            render = std::exchange(engine->render, nullptr);
        }
        // The render context goes first (mpv requires it) and waits for a
        // frame callback under way; mpv's teardown then joins its threads.
        if (render) {
            library->renderContextSetUpdateCallback(render, nullptr, nullptr);
            library->renderContextFree(render);
        }
        if (mpv) {
            library->setWakeupCallback(mpv, nullptr, nullptr);
            library->terminateDestroy(mpv);
        }
        bridge.reset();
        // Nothing is given back here: malloc_trim walked the whole arena,
        // the main thread's included, under the lock the main loop's next
        // allocation waits on (50-180 ms as the station came back after each
        // video ad). The allocator's set-up (shareOneAllocatorArena) keeps
        // memory flat instead.
    });
}

void MpvMoviePlayer::waitForEngineWork() { EngineWorker::shared().waitUntilIdle(); }

void MpvMoviePlayer::shareOneAllocatorArena() {
    mallopt(M_ARENA_MAX, 1);
    // A fixed threshold also stops the C library from raising it to the
    // size of each large block freed, after which an engine's frames and
    // buffers came from the arena and stayed there as holes between small
    // blocks (15 MB after the first video, 29 after the third). Above it a
    // block is mapped on its own and unmapped when freed, without holding
    // the arena's lock.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

void MpvMoviePlayer::prepareEngine() {
    // Loading libmpv is most of an engine's start; the next player's start
    // then finds it mapped. Loaded on a thread that ends once it is, as a
    // player's start does: loaded by the worker itself (alive until the
    // process ends), an allocation that a library libmpv pulls in makes
    // while loading is lost for good (the leak check reports it).
    EngineWorker::shared().post([] { std::thread([] { MpvLibrary::shared(); }).join(); });
}

void MpvMoviePlayer::postToEngine(std::function<void(const MpvLibrary&, mpv_handle*)> call) {
    EngineWorker::shared().post([library = library_, mpv = mpv_, call = std::move(call)] { call(*library, mpv); });
}

void MpvMoviePlayer::Engine::start(const MpvLibrary* given, Bridge& bridge, const AudioOutput& audio) {
    library = given ? given : &MpvLibrary::shared();
    if (!library->loaded()) {
        error = library->error;
        messages.push_back("Movie: the movie engine cannot be loaded (" + error + ")");
        return;
    }
    mpv = library->create();
    if (!mpv) return fail("cannot start the movie engine");
    const std::pair<const char*, std::string> options[] = {
        {"vo", "libmpv"},                // frames go to our renderer only
        {"ao", audio.driver},
        {"ao-pcm-file", audio.file},
        {"idle", "yes"},                 // stay up between movies
        {"pause", "yes"},
        {"keep-open", "no"},
        {"config", "no"},
        {"load-scripts", "no"},
        {"ytdl", "no"},                  // no helper programs for web addresses
        {"input-default-bindings", "no"},
        {"input-vo-keyboard", "no"},
        {"terminal", "no"},
        {"osd-level", "0"},
        {"sub-auto", "no"},
        {"audio-file-auto", "no"},
        {"hwdec", "no"},
        {"audio-client-name", "tavio"},
        {"network-timeout", "15"},
    };
    for (const auto& [name, value] : options) {
        if (value.empty()) continue;
        if (int rc = library->setOptionString(mpv, name, value.c_str()); rc < 0) {
            messages.push_back(std::string("Movie: option ") + name + "=" + value + " refused (" +
                               library->errorString(rc) + ")");
        }
    }
    if (int rc = library->initialize(mpv); rc < 0) {
        return fail(std::string("cannot start the movie engine (") + library->errorString(rc) + ")");
    }
    library->requestLogMessages(mpv, "error");
    // Events and frames that come before the hand-over find no engine in the
    // player and are left for it: it reads the events once it has the engine.
    library->setWakeupCallback(
        mpv,
        [](void* data) {
            auto& bridge = *static_cast<Bridge*>(data);
            postToPlayer(bridge, bridge.eventsQueued, [](MpvMoviePlayer& p) { p.drainEvents(); });
        },
        &bridge);
    library->observeProperty(mpv, kDurationProperty, "duration", MPV_FORMAT_DOUBLE);
    library->observeProperty(mpv, kPausedForCacheProperty, "paused-for-cache", MPV_FORMAT_FLAG);
    library->observeProperty(mpv, kTimeProperty, "time-pos", MPV_FORMAT_DOUBLE);
    library->observeProperty(mpv, kWidthProperty, "dwidth", MPV_FORMAT_INT64);
    library->observeProperty(mpv, kHeightProperty, "dheight", MPV_FORMAT_INT64);

    char apiType[] = MPV_RENDER_API_TYPE_SW;
    mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, apiType}, {MPV_RENDER_PARAM_INVALID, nullptr}};
    if (int rc = library->renderContextCreate(&render, mpv, params); rc < 0) {
        render = nullptr;
        return fail(std::string("cannot draw movie frames (") + library->errorString(rc) + ")");
    }
    library->renderContextSetUpdateCallback(
        render,
        [](void* data) {
            auto& bridge = *static_cast<Bridge*>(data);
            postToPlayer(bridge, bridge.frameQueued, [](MpvMoviePlayer& p) { p.drawFrame(); });
        },
        &bridge);
}

void MpvMoviePlayer::Engine::fail(std::string why) {
    error = std::move(why);
    messages.push_back("Movie: " + error);
    if (mpv) {
        library->setWakeupCallback(mpv, nullptr, nullptr);
        library->terminateDestroy(mpv);
        mpv = nullptr;
    }
}

void MpvMoviePlayer::startEngine() {
    bridge_ = std::make_shared<Bridge>(weak_from_this());
    engine_ = std::make_shared<Engine>();
    // Read now: the caller's environment is the one the player is made in.
    const char* audioEnv = std::getenv("TAVIO_AUDIO");
    AudioOutput audio = audioOutputFor(audioEnv ? audioEnv : "");
    // The bridge outlives the thread and the engine's callbacks: the player
    // holds it until it has joined the thread and shut the engine down.
    starter_ = std::thread([engine = engine_, bridge = bridge_, given = library_, audio = std::move(audio)] {
        engine->start(given, *bridge, audio);
        RunLoop::main().post([owner = bridge->owner] {
            if (auto player = owner.lock()) static_cast<MpvMoviePlayer&>(*player).adoptEngine();
        });
    });
}

void MpvMoviePlayer::adoptEngine() {
    if (engineReady_ || !starter_.joinable()) return;
    starter_.join();  // done but for its return: the start posted this as its last step
    engineReady_ = true;
    const std::shared_ptr<Engine> engine = std::move(engine_);
    library_ = engine->library;
    mpv_ = std::exchange(engine->mpv, nullptr);
    render_ = std::exchange(engine->render, nullptr);
    engineError_ = engine->error;
    for (const std::string& message : engine->messages) Log(message);
    if (loadPending_) {
        loadPending_ = false;
        load();
    }
    if (mpv_) drainEvents();  // what came before the hand-over
}

std::optional<std::string> MpvMoviePlayer::engineAddressFor(const net::URL& url) {
    const std::string scheme = ToLower(url.scheme());
    if (scheme == "http" || scheme == "https") {
        // "http:av://x" or "https:/x" have no host: mpv would take what
        // follows the scheme for a name of its own.
        if (!url.hasAuthority() || url.host().empty()) return std::nullopt;
        return scheme + ":" + url.resourceSpecifier();
    }
    if (scheme != "file") return std::nullopt;
    const std::string host = url.hasAuthority() ? url.host() : std::string();
    if (!host.empty() && !EqualsIgnoringCase(host, "localhost")) return std::nullopt;
    // An absolute path is never one of mpv's protocols (those begin with a
    // letter), so "file:av://lavfi:..." or "file:fd://3" end here.
    const std::string path = url.path();
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return std::nullopt;
    // A directory plays as a list of its files, a device or pipe as a
    // stream: only a regular file (or none yet, which fails as missing).
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return std::nullopt;
    return path;
}

void MpvMoviePlayer::load() {
    if (loading_ || loadPending_) return;
    const net::URL& url = contentURL();
    const bool remote = !url.isFileURL();
    const std::optional<std::string> target = engineAddressFor(url);
    loadBegun_ = true;
    // mpv opens many kinds of address, some of them reading local files or
    // devices; a movie from an ad may only be on the web or a file we name.
    if (!target) {
        Logf("Movie: %s is not a movie address we play", url.absoluteString().c_str());
        finishPlayback(MovieFinishReason::PlaybackError,
                       Error(kURLErrorDomain, net::kURLErrorUnsupportedURL, "unsupported URL",
                             Value::dict({{net::kURLErrorFailingURLStringKey, url.absoluteString()}})));
        return;
    }
    if (!engineReady_) {
        loadPending_ = true;  // begun by the hand-over
        return;
    }
    if (!mpv_) {
        const Error failure(kCocoaErrorDomain, kFeatureUnsupportedError,
                            "The movie player is unavailable (" + engineError_ + ")",
                            Value::dict({{net::kURLErrorFailingURLStringKey, url.absoluteString()}}));
        Logf("Movie: %s failed: %s", url.absoluteString().c_str(), failure.localizedDescription().c_str());
        finishPlayback(MovieFinishReason::PlaybackError, failure);
        return;
    }
    resetPreparation();
    inEntry_ = false;
    time_.reset();

    const std::string start = initialPlaybackTime() > 0 ? std::to_string(initialPlaybackTime()) : "none";
    std::string cookieField;
    if (remote) {
        const auto cookies = net::HTTPCookieStorage::shared().cookiesForURL(url);
        const std::string cookie = net::HTTPCookie::requestHeaderFieldsWithCookies(cookies).get("Cookie");
        if (!cookie.empty()) cookieField = "Cookie: " + cookie;
    }
    loading_ = true;
    entry_ = -1;
    loadInFlight_ = ++loadGeneration_;
    const std::uint64_t generation = loadInFlight_;
    // Setting the load up waits for mpv's core (tens of milliseconds, more
    // on a busy machine): the worker does it, in this order, and reports
    // the playlist entry back. The events mpv reports meanwhile are left in
    // its queue until then (they are told apart by that entry).
    postToEngine([remote, run = playWanted_ || shouldAutoplay(), start, cookieField, target = *target, generation,
                  owner = bridge_->owner](const MpvLibrary& library, mpv_handle* mpv) {
        // A remote movie may refer to more of the web (mpv keeps those
        // references on the network); a local file is the movie and nothing
        // else: a file from an ad's cache must not lead to other files.
        library.setPropertyString(mpv, "access-references", remote ? "yes" : "no");
        library.setPropertyString(mpv, "pause", run ? "no" : "yes");
        library.setPropertyString(mpv, "start", start.c_str());
        const char* clear[] = {"change-list", "http-header-fields", "clr", "", nullptr};
        library.command(mpv, clear);
        if (!cookieField.empty()) {
            // Appended whole: the list's own separator (a comma) may occur in a cookie.
            const char* append[] = {"change-list", "http-header-fields", "append", cookieField.c_str(), nullptr};
            library.command(mpv, append);
        }
        const char* command[] = {"loadfile", target.c_str(), "replace", nullptr};
        mpv_node result{};
        const int rc = library.commandRet(mpv, command, &result);
        long long entry = -1;
        if (rc >= 0 && result.format == MPV_FORMAT_NODE_MAP) {
            for (int i = 0; i < result.u.list->num; ++i) {
                if (std::string_view(result.u.list->keys[i]) == "playlist_entry_id" &&
                    result.u.list->values[i].format == MPV_FORMAT_INT64) {
                    entry = result.u.list->values[i].u.int64;
                }
            }
        }
        if (rc >= 0) library.freeNodeContents(&result);
        RunLoop::main().post([owner, generation, rc, entry] {
            if (auto player = owner.lock()) static_cast<MpvMoviePlayer&>(*player).loadStarted(generation, rc, entry);
        });
    });
}

void MpvMoviePlayer::loadStarted(std::uint64_t generation, int rc, long long entry) {
    if (generation != loadInFlight_) return;
    loadInFlight_ = 0;
    if (generation == loadGeneration_ && loading_) {
        if (rc < 0) {
            loading_ = false;
            playWanted_ = false;
            Logf("Movie: cannot load %s (%s)", contentURL().absoluteString().c_str(), library_->errorString(rc));
            finishPlayback(MovieFinishReason::PlaybackError, errorFor(rc));
        } else {
            entry_ = entry;
        }
    }
    drainEvents();  // what waited for the entry
}

void MpvMoviePlayer::prepareToPlay() {
    if (!loading_) load();
}

void MpvMoviePlayer::play() {
    playWanted_ = true;
    if (loading_) {
        setPaused(false);
    } else {
        load();
        if (!loading_ && !loadPending_) return;
    }
    changePlaybackState(MoviePlaybackState::Playing);
}

void MpvMoviePlayer::pause() {
    playWanted_ = false;
    if (!loading_ && !loadPending_) return;
    if (loading_) setPaused(true);
    changePlaybackState(MoviePlaybackState::Paused);
}

void MpvMoviePlayer::stop() {
    if (loadPending_) {  // nothing reached mpv yet: the hand-over loads nothing
        loadPending_ = false;
        playWanted_ = false;
        finishPlayback(MovieFinishReason::PlaybackEnded);
        return;
    }
    if (!loading_) return;
    loading_ = false;
    playWanted_ = false;
    inEntry_ = false;  // what mpv still reports of this load is stale now
    stopEngine();
    finishPlayback(MovieFinishReason::PlaybackEnded);
}

void MpvMoviePlayer::stopEngine() {
    postToEngine([](const MpvLibrary& library, mpv_handle* mpv) {
        const char* command[] = {"stop", nullptr};
        library.command(mpv, command);
    });
}

void MpvMoviePlayer::setPaused(bool paused) {
    // Behind the load's setup on the worker (mpv's own asynchronous
    // requests may overtake one another).
    postToEngine([paused](const MpvLibrary& library, mpv_handle* mpv) {
        library.setPropertyString(mpv, "pause", paused ? "yes" : "no");
    });
}

double MpvMoviePlayer::currentPlaybackTime() const {
    // Unknown until mpv reports a time for this load (not asked for: mpv's
    // core is busiest just then, opening the movie).
    if (!inEntry_ || !time_) return std::numeric_limits<double>::quiet_NaN();
    return *time_;
}

void MpvMoviePlayer::setCurrentPlaybackTime(double seconds) {
    if (!inEntry_) {
        setInitialPlaybackTime(seconds);
        return;
    }
    postToEngine([where = std::to_string(std::max(0.0, seconds))](const MpvLibrary& library, mpv_handle* mpv) {
        const char* command[] = {"seek", where.c_str(), "absolute+exact", nullptr};
        library.command(mpv, command);
    });
}

void MpvMoviePlayer::drainEvents() {
    bridge_->eventsQueued = false;  // a wake-up from now on queues another drain
    while (mpv_ && !loadInFlight_) {
        const mpv_event* event = library_->waitEvent(mpv_, 0);
        if (!event || event->event_id == MPV_EVENT_NONE) break;
        handleEvent(*event);
    }
}

void MpvMoviePlayer::handleEvent(const mpv_event& event) {
    switch (event.event_id) {
        case MPV_EVENT_LOG_MESSAGE: {
            const auto* message = static_cast<const mpv_event_log_message*>(event.data);
            std::string text = message->text ? message->text : "";
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            Logf("Movie: [%s] %s", message->prefix ? message->prefix : "", text.c_str());
            break;
        }
        case MPV_EVENT_START_FILE: {
            const auto* started = static_cast<const mpv_event_start_file*>(event.data);
            if (loading_ && started->playlist_entry_id == entry_) inEntry_ = true;
            break;
        }
        case MPV_EVENT_FILE_LOADED:
            if (inEntry_) changeLoadState(kMovieLoadStatePlayable);
            break;
        case MPV_EVENT_PLAYBACK_RESTART:
            // The first frame is decoded and the movie can run.
            if (!inEntry_) break;
            becomePrepared();
            if (shouldAutoplay() && !playWanted_) play();
            break;
        case MPV_EVENT_PROPERTY_CHANGE: {
            const auto* property = static_cast<const mpv_event_property*>(event.data);
            if (event.reply_userdata == kDurationProperty) {
                if (property->format == MPV_FORMAT_DOUBLE) duration_ = *static_cast<double*>(property->data);
            } else if (event.reply_userdata == kTimeProperty) {
                if (property->format == MPV_FORMAT_DOUBLE) {
                    time_ = *static_cast<double*>(property->data);
                } else {
                    time_.reset();
                }
            } else if (event.reply_userdata == kWidthProperty || event.reply_userdata == kHeightProperty) {
                const std::int64_t side =
                    property->format == MPV_FORMAT_INT64 ? *static_cast<std::int64_t*>(property->data) : 0;
                (event.reply_userdata == kWidthProperty ? width_ : height_) = side;
                if (framePending_ && width_ > 0 && height_ > 0) renderFrame();
            } else if (event.reply_userdata == kPausedForCacheProperty && inEntry_ && isPreparedToPlay() &&
                       property->format == MPV_FORMAT_FLAG) {
                const bool stalled = *static_cast<int*>(property->data) != 0;
                changeLoadState(kMovieLoadStatePlayable |
                                (stalled ? kMovieLoadStateStalled : kMovieLoadStatePlaythroughOK));
            }
            break;
        }
        case MPV_EVENT_END_FILE: {
            const auto* ended = static_cast<const mpv_event_end_file*>(event.data);
            if (ended->playlist_entry_id != entry_) break;
            inEntry_ = false;
            handleEndOfFile(ended->reason, ended->error);
            break;
        }
        default:
            break;
    }
}

void MpvMoviePlayer::handleEndOfFile(int reason, int error) {
    if (!loading_) return;  // stopped by us: the finished notice is out already
    loading_ = false;
    playWanted_ = false;
    if (reason == MPV_END_FILE_REASON_EOF) {
        finishPlayback(MovieFinishReason::PlaybackEnded);
        return;
    }
    // An error, or mpv gave up on the movie for a reason of its own (a
    // playlist it would go on to play, say: it plays nothing more for us).
    if (reason != MPV_END_FILE_REASON_ERROR) stopEngine();
    const Error failure = errorFor(reason == MPV_END_FILE_REASON_ERROR ? error : MPV_ERROR_NOTHING_TO_PLAY);
    Logf("Movie: %s failed: %s", contentURL().absoluteString().c_str(), failure.localizedDescription().c_str());
    finishPlayback(MovieFinishReason::PlaybackError, failure);
}

Error MpvMoviePlayer::errorFor(int mpvError) const {
    const net::URL& url = contentURL();
    Value info = Value::dict({{net::kURLErrorFailingURLStringKey, url.absoluteString()}});
    const std::string reason = library_->errorString(mpvError);
    if (mpvError == MPV_ERROR_LOADING_FAILED) {
        // Nothing could be read: the movie is missing or unreachable.
        if (!url.isFileURL()) {
            return Error(kURLErrorDomain, net::kURLErrorResourceUnavailable, "The movie could not be loaded (" + reason + ")",
                         std::move(info));
        }
        if (!FileManager::defaultManager().fileExists(url.path())) {
            return Error(kURLErrorDomain, net::kURLErrorFileDoesNotExist, "The movie file does not exist", std::move(info));
        }
    }
    return Error(kMoviePlayerErrorDomain, kMovieErrorBadContent, "The movie could not be played (" + reason + ")",
                 std::move(info));
}

void MpvMoviePlayer::drawFrame() {
    bridge_->frameQueued = false;
    if (!render_ || !(library_->renderContextUpdate(render_) & MPV_RENDER_UPDATE_FRAME)) return;
    framePending_ = true;
    // The first frame may come before its size is reported: drawn then.
    if (width_ > 0 && height_ > 0) renderFrame();
}

void MpvMoviePlayer::renderFrame() {
    framePending_ = false;
    std::int64_t width = width_, height = height_;
    if (const std::int64_t side = std::max(width, height); side > kMaximumFrameSide) {
        width = std::max<std::int64_t>(1, width * kMaximumFrameSide / side);
        height = std::max<std::int64_t>(1, height * kMaximumFrameSide / side);
    }
    auto pixels = ui::Image::Pixels::make(static_cast<int>(width), static_cast<int>(height));
    if (!pixels) return;
    int size[2] = {pixels->width, pixels->height};
    std::size_t stride = static_cast<std::size_t>(pixels->stride);
    // Our pixels are native 32-bit words with alpha in the high byte.
    char format[] = {std::endian::native == std::endian::little ? 'b' : '0',
                     std::endian::native == std::endian::little ? 'g' : 'r',
                     std::endian::native == std::endian::little ? 'r' : 'g',
                     std::endian::native == std::endian::little ? '0' : 'b', '\0'};
    // mpv would otherwise hold the call until the frame's display time (up
    // to a frame's length, every frame): the frame is drawn now, and shown
    // with the next screen update.
    int blockForTargetTime = 0;
    mpv_render_param params[] = {{MPV_RENDER_PARAM_SW_SIZE, size},
                                 {MPV_RENDER_PARAM_SW_FORMAT, format},
                                 {MPV_RENDER_PARAM_SW_STRIDE, &stride},
                                 {MPV_RENDER_PARAM_SW_POINTER, pixels->bytes.data()},
                                 {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &blockForTargetTime},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    if (library_->renderContextRender(render_, params) < 0) return;
    for (int y = 0; y < pixels->height; ++y) {
        std::uint32_t* row = pixels->row(y);
        for (int x = 0; x < pixels->width; ++x) row[x] |= 0xFF000000u;  // the unused byte is not alpha
    }
    view()->setFrameImage(std::make_shared<ui::Image>(std::move(pixels)));
}

}  // namespace platform::media
