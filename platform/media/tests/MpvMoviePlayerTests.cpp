// The libmpv player on a short clip (1.5 s of a colour test pattern with a
// tone, 64 x 48) served by the simulator or read from a file. These tests
// wait in real time, since the movie plays in real time; the bounds are
// generous for a loaded machine.

#include "platform/media/MpvMoviePlayer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/AudioSink.h"
#include "platform/media/MoviePlayerView.h"
#include "platform/media/MpvLibrary.h"
#include "platform/media/tests/MovieNoticeLog.h"

// The secure-streaming library libmpv loads keeps a global it never frees
// (the player program suppresses it too); the leak check at the test
// program's exit would otherwise report it, whenever the library got as far
// as making it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libsrt-gnutls.so\n"; }
#include "platform/net/HTTPCookie.h"
#include "platform/net/HTTPCookieStorage.h"
#include "platform/net/URLError.h"
#include "platform/ui/Image.h"
#include "sim/Server.h"

namespace platform::media {
namespace {

using testing::MovieNoticeLog;

constexpr double kClipSeconds = 1.5;
constexpr double kPatience = 30;  // real seconds at most for a load or a playback

std::string fixturePath(const std::string& name) { return std::string(TAVIO_MEDIA_FIXTURES) + "/" + name; }

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

sim::Response movieAnswer(std::string bytes) {
    return sim::Response::text(std::move(bytes), "video/mp4");
}

// Bytes that no demuxer takes for a movie.
std::string corruptBytes() {
    std::string bytes;
    for (int i = 0; i < 6000; ++i) bytes.push_back(static_cast<char>((i * 7919 + 13) % 251));
    return bytes;
}

bool runUntil(const std::function<bool()>& done) { return RunLoop::main().runUntil(done, kPatience); }

class MpvMoviePlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        server.respond("GET", "/video/clip.mp4", movieAnswer(readFile(fixturePath("clip.mp4"))));
    }

    net::URL url(const std::string& path) const { return *net::URL::fromString(server.url(path)); }

    // The request for `path`, the main run loop running meanwhile: the
    // engine is handed to the player there before the movie is asked for.
    std::optional<sim::Request> requestFor(const std::string& path) {
        std::optional<sim::Request> found;
        runUntil([&] {
            const auto requests = server.requestsTo(path);
            if (!requests.empty()) found = requests.front();
            return found.has_value();
        });
        return found;
    }

    sim::Server server;
};

TEST_F(MpvMoviePlayerTest, PlaysToTheEndAndFinishesOnce) {
    struct Case {
        const char* name;
        bool remote;
    };
    for (const Case& c : {Case{"served", true}, Case{"file", false}}) {
        SCOPED_TRACE(c.name);
        const net::URL movie = c.remote ? url("/video/clip.mp4") : net::URL::fileURLWithPath(fixturePath("clip.mp4"));
        auto player = MpvMoviePlayer::create(movie);
        ASSERT_TRUE(player);
        MovieNoticeLog log(player.get());
        EXPECT_TRUE(std::isnan(player->currentPlaybackTime()));

        // Prepared on its own, without a call, as the ads expect.
        ASSERT_TRUE(runUntil([&] { return player->isPreparedToPlay(); }));
        EXPECT_EQ(player->playbackState(), MoviePlaybackState::Stopped);
        EXPECT_TRUE(player->loadState() & kMovieLoadStatePlayable);
        player->play();
        ASSERT_TRUE(runUntil([&] { return log.finishedCount() > 0; }));
        RunLoop::main().runFor(0.5);  // nothing more comes

        EXPECT_EQ(log.finishedCount(), 1);
        EXPECT_EQ(log.finishReason(), static_cast<int>(MovieFinishReason::PlaybackEnded));
        EXPECT_FALSE(log.last(kMoviePlayerPlaybackDidFinishNotification).contains("error"));
        EXPECT_EQ(log.count(kMediaPlaybackIsPreparedToPlayDidChangeNotification), 1);
        EXPECT_EQ(log.count(kMoviePlayerContentPreloadDidFinishNotification), 1);
        EXPECT_EQ(log.count(kMoviePlayerPlaybackStateDidChangeNotification), 2);  // playing, stopped
        EXPECT_EQ(player->playbackState(), MoviePlaybackState::Stopped);
        EXPECT_NEAR(player->duration(), kClipSeconds, 0.2);
        if (c.remote) {
            EXPECT_TRUE(server.waitForRequest("/video/clip.mp4", 1));
        }
    }
}

TEST_F(MpvMoviePlayerTest, AFrameDrawnMidwayShowsThePicture) {
    auto player = MpvMoviePlayer::create(url("/video/clip.mp4"));
    ASSERT_TRUE(player);
    player->view()->setFrame(ui::Rect(0, 0, 128, 96));
    player->play();
    ASSERT_TRUE(runUntil([&] {
        const double t = player->currentPlaybackTime();
        return !std::isnan(t) && t >= kClipSeconds / 2;
    }));
    ASSERT_TRUE(player->view()->frameImage());
    EXPECT_EQ(player->view()->frameImage()->pixelWidth(), 64);

    // The pattern covers the whole picture (aspect fit fills this view), in colour.
    auto shot = player->view()->renderToImage();
    ASSERT_TRUE(shot);
    int lit = 0, total = 0;
    for (int y = 2; y < shot->pixelHeight(); y += 4) {
        for (int x = 2; x < shot->pixelWidth(); x += 4) {
            const ui::PixelRGBA p = shot->pixelAt(x, y);
            EXPECT_EQ(p.a, 255);
            lit += p.r + p.g + p.b > 60;
            ++total;
        }
    }
    EXPECT_GT(lit, total / 2);
}

TEST_F(MpvMoviePlayerTest, PauseHoldsTimeAndASeekToTheStartPlaysAgain) {
    auto player = MpvMoviePlayer::create(url("/video/clip.mp4"));
    ASSERT_TRUE(player);
    MovieNoticeLog log(player.get());
    player->play();
    ASSERT_TRUE(runUntil([&] { return player->currentPlaybackTime() >= 0.5; }));
    player->pause();
    EXPECT_EQ(player->playbackState(), MoviePlaybackState::Paused);
    RunLoop::main().runFor(0.2);  // what was decoded before the pause settles
    const double held = player->currentPlaybackTime();
    RunLoop::main().runFor(0.6);
    EXPECT_NEAR(player->currentPlaybackTime(), held, 0.05);

    player->setCurrentPlaybackTime(0);  // as an ad restarts its video
    ASSERT_TRUE(runUntil([&] { return player->currentPlaybackTime() < 0.3; }));
    player->play();
    ASSERT_TRUE(runUntil([&] { return log.finishedCount() > 0; }));
    RunLoop::main().runFor(0.3);
    EXPECT_EQ(log.finishedCount(), 1);
    EXPECT_EQ(log.finishReason(), static_cast<int>(MovieFinishReason::PlaybackEnded));
}

TEST_F(MpvMoviePlayerTest, FailuresFinishWithTheErrorReason) {
    const std::string corruptFile = std::string(std::getenv("TAVIO_HOME")) + "/corrupt.mp4";
    std::ofstream(corruptFile, std::ios::binary) << corruptBytes();
    server.respond("GET", "/video/missing.mp4", sim::Response::withStatus(404, "Not here"));
    server.respond("GET", "/video/corrupt.mp4", movieAnswer(corruptBytes()));
    struct Case {
        const char* name;
        net::URL movie;
        std::string domain;
        std::int64_t code;
    };
    const Case cases[] = {
        {"404", url("/video/missing.mp4"), kURLErrorDomain, net::kURLErrorResourceUnavailable},
        {"corrupt answer", url("/video/corrupt.mp4"), kMoviePlayerErrorDomain, kMovieErrorBadContent},
        {"missing file", net::URL::fileURLWithPath(fixturePath("absent.mp4")), kURLErrorDomain,
         net::kURLErrorFileDoesNotExist},
        {"corrupt file", net::URL::fileURLWithPath(corruptFile), kMoviePlayerErrorDomain, kMovieErrorBadContent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto player = MpvMoviePlayer::create(c.movie);
        ASSERT_TRUE(player);
        MovieNoticeLog log(player.get());
        player->play();
        ASSERT_TRUE(runUntil([&] { return log.finishedCount() > 0; }));
        RunLoop::main().runFor(0.3);

        EXPECT_EQ(log.finishedCount(), 1);
        EXPECT_EQ(log.finishReason(), static_cast<int>(MovieFinishReason::PlaybackError));
        const auto error = MovieErrorFromValue(log.last(kMoviePlayerPlaybackDidFinishNotification)["error"]);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain, c.domain);
        EXPECT_EQ(error->code, c.code);
        EXPECT_EQ(error->userInfo[net::kURLErrorFailingURLStringKey].asString(), c.movie.absoluteString());
        EXPECT_FALSE(player->isPreparedToPlay());
        EXPECT_EQ(player->playbackState(), MoviePlaybackState::Stopped);
    }
}

TEST_F(MpvMoviePlayerTest, LibmpvIsLoadedOnlyOnceAPlayerIsMade) {
    // Each test runs in a process of its own: nothing has made a player yet.
    EXPECT_FALSE(MpvLibrary::isLoaded());
    auto player = MpvMoviePlayer::create(net::URL::fileURLWithPath(fixturePath("clip.mp4")));
    ASSERT_TRUE(player);
    MovieNoticeLog log(player.get());
    player->play();  // at once: the engine, loaded off the main thread, plays it once it is there
    EXPECT_EQ(player->playbackState(), MoviePlaybackState::Playing);
    ASSERT_TRUE(runUntil([&] { return log.finishedCount() > 0; }));
    EXPECT_TRUE(MpvLibrary::isLoaded());
    EXPECT_EQ(log.finishReason(), static_cast<int>(MovieFinishReason::PlaybackEnded));
    player.reset();
    EXPECT_TRUE(MpvLibrary::isLoaded());  // kept for the next player
}

TEST_F(MpvMoviePlayerTest, APreparedEngineIsLoadedBeforeAnyPlayerAndPlaysTheFirstMovie) {
    EXPECT_FALSE(MpvLibrary::isLoaded());
    MoviePlayerController::prepareEngine();
    MpvMoviePlayer::waitForEngineWork();
    EXPECT_TRUE(MpvLibrary::isLoaded());
    auto player = MpvMoviePlayer::create(net::URL::fileURLWithPath(fixturePath("clip.mp4")));
    MovieNoticeLog log(player.get());
    player->play();
    ASSERT_TRUE(runUntil([&] { return log.finishedCount() > 0; }));
    EXPECT_EQ(log.finishReason(), static_cast<int>(MovieFinishReason::PlaybackEnded));
}

TEST_F(MpvMoviePlayerTest, WithoutLibmpvTheMovieFinishesWithAnError) {
    struct Case {
        const char* name;
        const char* file;
        const char* reason;  // in the load's error and the log
    };
    const Case cases[] = {
        {"missing library", "libtavio-absent-movie-engine.so.2", "libtavio-absent-movie-engine.so.2"},
        {"missing function", "libc.so.6", "no mpv_create in libc.so.6"},
    };
    const net::URL movie = url("/video/clip.mp4");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto library = MpvLibrary::open(c.file);
        EXPECT_FALSE(library->loaded());
        EXPECT_NE(library->error.find(c.reason), std::string::npos) << library->error;

        LogCapture logged;
        auto player = MpvMoviePlayer::create(movie, *library);
        ASSERT_TRUE(player);
        MovieNoticeLog log(player.get());
        EXPECT_TRUE(std::isnan(player->currentPlaybackTime()));
        player->setCurrentPlaybackTime(0.5);
        player->play();
        ASSERT_TRUE(runUntil([&] { return log.finishedCount() > 0; }));
        player->pause();
        player->stop();  // nothing under way
        RunLoop::main().runFor(0.3);

        EXPECT_EQ(log.finishedCount(), 1);
        EXPECT_EQ(log.finishReason(), static_cast<int>(MovieFinishReason::PlaybackError));
        const auto error = MovieErrorFromValue(log.last(kMoviePlayerPlaybackDidFinishNotification)["error"]);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain, kCocoaErrorDomain);
        EXPECT_EQ(error->code, 3328);
        EXPECT_NE(error->localizedDescription().find(c.reason), std::string::npos) << error->localizedDescription();
        EXPECT_EQ(error->userInfo[net::kURLErrorFailingURLStringKey].asString(), movie.absoluteString());
        EXPECT_TRUE(logged.contains("Movie: the movie engine cannot be loaded"));
        EXPECT_TRUE(logged.contains("Movie: " + movie.absoluteString() + " failed: The movie player is unavailable"));
        EXPECT_FALSE(player->isPreparedToPlay());
        EXPECT_EQ(player->playbackState(), MoviePlaybackState::Stopped);
        EXPECT_TRUE(server.requests().empty());  // nothing was asked for
    }
    EXPECT_FALSE(MpvLibrary::isLoaded());
}

TEST_F(MpvMoviePlayerTest, ARemoteMovieNeverLeadsToALocalFile) {
    // An ad's address is not trusted: neither it nor a redirect may read the disk.
    server.respond("GET", "/video/to-file.mp4", sim::Response::redirect("file://" + fixturePath("clip.mp4")));
    server.respond("GET", "/video/list.m3u",
                   sim::Response::text("#EXTM3U\n" + fixturePath("clip.mp4") + "\n", "audio/x-mpegurl"));
    struct Case {
        const char* name;
        net::URL movie;
    };
    const Case cases[] = {
        {"redirect", url("/video/to-file.mp4")},
        {"playlist", url("/video/list.m3u")},
        {"engine's own file scheme", *net::URL::fromString("appending://" + fixturePath("clip.mp4"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto player = MpvMoviePlayer::create(c.movie);
        ASSERT_TRUE(player);
        MovieNoticeLog log(player.get());
        player->play();
        ASSERT_TRUE(runUntil([&] { return log.finishedCount() > 0; }));
        RunLoop::main().runFor(1);
        EXPECT_EQ(log.finishedCount(), 1);
        EXPECT_EQ(log.finishReason(), static_cast<int>(MovieFinishReason::PlaybackError));
        EXPECT_FALSE(player->isPreparedToPlay());
        EXPECT_EQ(player->view()->frameImage(), nullptr);  // nothing of the file was shown
    }
}

TEST_F(MpvMoviePlayerTest, AddressesTheEngineMustNotOpenFinishAsUnsupported) {
    // Each would make mpv play something of its own choosing (a filter's
    // picture, a descriptor, an edit list, a device) or a local name.
    const char* const addresses[] = {
        "file:av://lavfi:testsrc=duration=1",
        "file:fd://0",
        "file:edl://%2Fetc%2Fpasswd,0,1",
        "file:///dev/zero",
        "http:av://lavfi:testsrc",
        "https:/video/clip.mp4",
        "av://lavfi/testsrc",
    };
    for (const char* address : addresses) {
        SCOPED_TRACE(address);
        const auto movie = net::URL::fromString(address);
        ASSERT_TRUE(movie);
        LogCapture logged;
        auto player = MpvMoviePlayer::create(*movie);
        ASSERT_TRUE(player);
        MovieNoticeLog log(player.get());
        player->play();
        ASSERT_TRUE(runUntil([&] { return log.finishedCount() > 0; }));
        EXPECT_EQ(log.finishReason(), static_cast<int>(MovieFinishReason::PlaybackError));
        const auto error = MovieErrorFromValue(log.last(kMoviePlayerPlaybackDidFinishNotification)["error"]);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain, kURLErrorDomain);
        EXPECT_EQ(error->code, net::kURLErrorUnsupportedURL);
        EXPECT_TRUE(logged.contains(std::string("Movie: ") + address + " is not a movie address we play"));
        EXPECT_EQ(player->view()->frameImage(), nullptr);
    }
}

TEST_F(MpvMoviePlayerTest, ALocalFileIsPlayedWithoutTheReferencesItHolds) {
    // A file from an ad's cache is the movie itself: an edit list, a playlist
    // or a directory naming the clip must not lead mpv to it.
    const std::string home = std::getenv("TAVIO_HOME");
    const std::string clip = fixturePath("clip.mp4");
    std::ofstream(home + "/list.edl") << "# mpv EDL v0\n" << clip << ",0,1\n";
    std::ofstream(home + "/list.mp4") << "#EXTM3U\n" << clip << "\n";
    std::ofstream(home + "/segments.mp4") << "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:1.5,\nfile:" << clip
                                          << "\n#EXT-X-ENDLIST\n";
    std::filesystem::create_directory(home + "/folder");
    std::filesystem::copy_file(clip, home + "/folder/clip.mp4");
    struct Case {
        const char* name;
        std::string path;
    };
    const Case cases[] = {
        {"an edit list", home + "/list.edl"},
        {"a playlist", home + "/list.mp4"},
        {"a segment list", home + "/segments.mp4"},
        {"a directory", home + "/folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto player = MpvMoviePlayer::create(net::URL::fileURLWithPath(c.path));
        ASSERT_TRUE(player);
        MovieNoticeLog log(player.get());
        player->play();
        ASSERT_TRUE(runUntil([&] { return log.finishedCount() > 0; }));
        EXPECT_EQ(log.finishReason(), static_cast<int>(MovieFinishReason::PlaybackError));
        EXPECT_FALSE(player->isPreparedToPlay());
        EXPECT_EQ(player->view()->frameImage(), nullptr);  // nothing of the clip was shown
    }
    // The clip itself, named, plays.
    auto player = MpvMoviePlayer::create(net::URL::fileURLWithPath(clip));
    ASSERT_TRUE(player);
    MovieNoticeLog log(player.get());
    player->play();
    ASSERT_TRUE(runUntil([&] { return log.finishedCount() > 0; }));
    EXPECT_EQ(log.finishReason(), static_cast<int>(MovieFinishReason::PlaybackEnded));
}

TEST_F(MpvMoviePlayerTest, StopAndReleaseWhileLoadingAreSafe) {
    server.respond("GET", "/video/slow.mp4", movieAnswer(readFile(fixturePath("clip.mp4"))).stalled());
    {
        SCOPED_TRACE("stop");
        auto player = MpvMoviePlayer::create(url("/video/slow.mp4"));
        ASSERT_TRUE(player);
        MovieNoticeLog log(player.get());
        player->play();
        ASSERT_TRUE(requestFor("/video/slow.mp4"));
        player->stop();
        player->stop();  // nothing under way any more
        ASSERT_TRUE(runUntil([&] { return log.finishedCount() > 0; }));
        server.releaseStalls();  // the answer arrives too late to matter
        RunLoop::main().runFor(0.5);
        EXPECT_EQ(log.finishedCount(), 1);
        EXPECT_EQ(log.finishReason(), static_cast<int>(MovieFinishReason::PlaybackEnded));
        EXPECT_EQ(player->playbackState(), MoviePlaybackState::Stopped);
        EXPECT_FALSE(player->isPreparedToPlay());
    }
    server.clearRequests();
    {
        SCOPED_TRACE("release");
        auto player = MpvMoviePlayer::create(url("/video/slow.mp4"));
        ASSERT_TRUE(player);
        const void* address = player.get();
        MovieNoticeLog log(address);
        player->play();
        ASSERT_TRUE(requestFor("/video/slow.mp4"));
        const std::vector<std::string> before = log.names();
        player.reset();  // shuts mpv down with the read still waiting
        server.releaseStalls();
        RunLoop::main().runFor(0.5);
        EXPECT_EQ(log.names(), before);  // nothing after the release
    }
}

TEST_F(MpvMoviePlayerTest, StopAndReleaseBeforeTheEngineIsThereAreSafe) {
    // The engine starts off the main thread: what the player is told before
    // it is handed over must hold once it is.
    {
        SCOPED_TRACE("stop");
        auto player = MpvMoviePlayer::create(url("/video/clip.mp4"));
        ASSERT_TRUE(player);
        MovieNoticeLog log(player.get());
        player->play();
        player->stop();
        ASSERT_TRUE(runUntil([&] { return log.finishedCount() > 0; }));
        RunLoop::main().runFor(1);  // the engine arrives meanwhile and loads nothing
        EXPECT_EQ(log.finishedCount(), 1);
        EXPECT_EQ(log.finishReason(), static_cast<int>(MovieFinishReason::PlaybackEnded));
        EXPECT_EQ(player->playbackState(), MoviePlaybackState::Stopped);
        EXPECT_TRUE(server.requestsTo("/video/clip.mp4").empty());
    }
    {
        SCOPED_TRACE("release");
        auto player = MpvMoviePlayer::create(url("/video/clip.mp4"));
        ASSERT_TRUE(player);
        MovieNoticeLog log(player.get());
        player->play();
        player.reset();  // waits for the start under way and shuts its engine down
        RunLoop::main().runFor(1);
        EXPECT_EQ(log.names(), std::vector<std::string>{});
        EXPECT_TRUE(server.requestsTo("/video/clip.mp4").empty());
    }
    {
        SCOPED_TRACE("paused, then played");
        auto player = MpvMoviePlayer::create(url("/video/clip.mp4"));
        ASSERT_TRUE(player);
        MovieNoticeLog log(player.get());
        player->play();
        player->pause();
        EXPECT_EQ(player->playbackState(), MoviePlaybackState::Paused);
        ASSERT_TRUE(runUntil([&] { return player->isPreparedToPlay(); }));
        RunLoop::main().runFor(0.5);
        EXPECT_EQ(log.finishedCount(), 0);  // held, not played through
        EXPECT_LT(player->currentPlaybackTime(), 0.3);
        player->play();
        ASSERT_TRUE(runUntil([&] { return log.finishedCount() > 0; }));
        EXPECT_EQ(log.finishReason(), static_cast<int>(MovieFinishReason::PlaybackEnded));
    }
}

TEST_F(MpvMoviePlayerTest, ReleasingManyPlayersInARowLeavesNoThreadBehind) {
    // Local files: the simulator serves each connection on a thread of its own.
    const net::URL movie = net::URL::fileURLWithPath(fixturePath("clip.mp4"));
    const auto threads = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                             std::filesystem::directory_iterator());
    };
    {
        // The worker that shuts engines down is there from the first release on.
        auto player = MpvMoviePlayer::create(movie);
        player.reset();
        MpvMoviePlayer::waitForEngineWork();
    }
    const auto before = threads();
    std::vector<std::shared_ptr<MpvMoviePlayer>> players;
    for (int i = 0; i < 6; ++i) {
        players.push_back(MpvMoviePlayer::create(movie));
        players.back()->play();
    }
    // Released at every stage: engines still starting, loads under way, movies playing.
    players.erase(players.begin());
    ASSERT_TRUE(runUntil([&] { return players.front()->isPreparedToPlay(); }));
    players.erase(players.begin() + 1);
    RunLoop::main().runFor(0.2);
    players.clear();
    MpvMoviePlayer::waitForEngineWork();
    // A thread that has been told to end may still be on its way out on a
    // loaded machine: what must not happen is one that stays.
    EXPECT_TRUE(runUntil([&] { return threads() <= before; })) << threads() << " threads, " << before << " before";
}

TEST_F(MpvMoviePlayerTest, AsksForARemoteMovieWithTheStoredCookies) {
    const net::URL movie = url("/video/clip.mp4");
    auto cookie = net::HTTPCookie::parseSetCookie("adsession=a1,b2; Path=/video", movie);
    ASSERT_TRUE(cookie);
    net::HTTPCookieStorage::shared().setCookie(*cookie);
    auto player = MpvMoviePlayer::create(movie);
    ASSERT_TRUE(player);
    player->prepareToPlay();
    const auto request = requestFor("/video/clip.mp4");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->header("Cookie"), "adsession=a1,b2");
}

// With TAVIO_AUDIO=wav:FILE the station's sink writes FILE; a movie played
// meanwhile (a video ad between songs) writes a file of its own beside it,
// never over the station's, which stays one whole WAV of what the station
// wrote, its header telling its true length.
TEST_F(MpvMoviePlayerTest, AMoviesSoundGoesToAWavFileOfItsOwnBesideTheStations) {
    const std::string home = std::getenv("TAVIO_HOME");
    const std::string wav = home + "/session.wav";
    const std::string before = std::getenv("TAVIO_AUDIO") ? std::getenv("TAVIO_AUDIO") : "";
    setenv("TAVIO_AUDIO", ("wav:" + wav).c_str(), 1);
    auto station = AudioSink::open(44100, 2);
    ASSERT_EQ(station->kind(), "wav");
    const std::vector<std::int16_t> frames(2 * 4410, 1234);
    station->write(frames.data(), 4410);
    auto player = MpvMoviePlayer::create(url("/video/clip.mp4"));
    setenv("TAVIO_AUDIO", before.c_str(), 1);
    ASSERT_TRUE(player);
    MovieNoticeLog log(player.get());
    player->play();
    ASSERT_TRUE(runUntil([&] { return log.finishedCount() > 0; }));
    player.reset();
    MpvMoviePlayer::waitForEngineWork();  // the engine's shutdown closes the file
    station->write(frames.data(), 4410);
    station.reset();

    // The station's file: its 0.2 s, nothing else.
    const std::string session = readFile(wav);
    ASSERT_EQ(session.size(), 44u + 2 * 4410 * 4);
    const auto le32 = [&](std::size_t at) {
        return std::uint32_t(static_cast<unsigned char>(session[at])) |
               std::uint32_t(static_cast<unsigned char>(session[at + 1])) << 8 |
               std::uint32_t(static_cast<unsigned char>(session[at + 2])) << 16 |
               std::uint32_t(static_cast<unsigned char>(session[at + 3])) << 24;
    };
    EXPECT_EQ(le32(4), session.size() - 8);
    EXPECT_EQ(le32(24), 44100u);
    EXPECT_EQ(le32(40), session.size() - 44);

    // The movie's own file beside it.
    std::vector<std::string> others;
    for (const auto& entry : std::filesystem::directory_iterator(home))
        if (entry.path().filename().string().starts_with("session-movie")) others.push_back(entry.path());
    ASSERT_EQ(others.size(), 1u);
    EXPECT_TRUE(others[0].ends_with(".wav")) << others[0];
    const std::string bytes = readFile(others[0]);
    ASSERT_GT(bytes.size(), 44u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(bytes.substr(8, 4), "WAVE");
    // A tone, not silence.
    bool heard = false;
    for (std::size_t i = 44; i + 1 < bytes.size() && !heard; i += 2) {
        heard = std::abs(static_cast<std::int16_t>(static_cast<unsigned char>(bytes[i]) |
                                                   static_cast<unsigned char>(bytes[i + 1]) << 8)) > 1000;
    }
    EXPECT_TRUE(heard);
}

TEST(MpvAudioOutputTest, FollowsTavioAudio) {
    struct Case {
        const char* choice;
        const char* driver;
        const char* file;
    };
    const Case cases[] = {
        {"", "pulse,null", ""},  {"pulse", "pulse,null", ""},         {"null", "null", ""},
        {"wav:", "null", ""}, {"speakers", "null", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice);
        const auto output = MpvMoviePlayer::audioOutputFor(c.choice);
        EXPECT_EQ(output.driver, c.driver);
        EXPECT_EQ(output.file, c.file);
    }
    // A WAV file: each movie a file of its own beside the named one, which
    // is the station's.
    const std::string dir = std::getenv("TAVIO_HOME");
    const auto first = MpvMoviePlayer::audioOutputFor("wav:" + dir + "/a.wav");
    const auto second = MpvMoviePlayer::audioOutputFor("wav:" + dir + "/a.wav");
    EXPECT_EQ(first.driver, "pcm");
    EXPECT_TRUE(first.file.starts_with(dir + "/a-movie")) << first.file;
    EXPECT_TRUE(first.file.ends_with(".wav")) << first.file;
    EXPECT_NE(second.file, first.file);
    EXPECT_TRUE(second.file.starts_with(dir + "/a-movie")) << second.file;
    const auto bare = MpvMoviePlayer::audioOutputFor("wav:" + dir + "/capture");
    EXPECT_TRUE(bare.file.starts_with(dir + "/capture-movie")) << bare.file;
}

TEST(MpvMovieAddressTest, OnlyWebAddressesWithAHostAndLocalFilesReachTheEngine) {
    const std::string clip = fixturePath("clip.mp4");
    struct Case {
        const char* name;
        std::string address;
        std::optional<std::string> engine;  // what mpv is given; none: refused
    };
    const Case cases[] = {
        {"http", "http://ads.example/v/clip.mp4?a=1", "http://ads.example/v/clip.mp4?a=1"},
        {"https with a port", "https://ads.example:8443/clip.mp4", "https://ads.example:8443/clip.mp4"},
        {"scheme in capitals", "HTTP://ads.example/clip.mp4", "http://ads.example/clip.mp4"},
        {"a local file", net::URL::fileURLWithPath(clip).absoluteString(), clip},
        {"a local file on localhost", "file://localhost" + clip, clip},
        {"a local file not there yet", "file:///tmp/tavio-absent-movie.mp4", "/tmp/tavio-absent-movie.mp4"},
        // mpv's own protocols, as the path of a file URL or as a web address without a host.
        {"filter input as a file path", "file:av://lavfi:testsrc", std::nullopt},
        {"escaped filter input as a file path", "file:av:%2F%2Flavfi:testsrc", std::nullopt},
        {"descriptor as a file path", "file:fd://3", std::nullopt},
        {"edit list as a file path", "file:edl://%2Fetc%2Fpasswd,0,1", std::nullopt},
        {"relative file path", "file:clip.mp4", std::nullopt},
        {"http without authority", "http:av://x", std::nullopt},
        {"https without authority", "https:/clip.mp4", std::nullopt},
        {"https with an empty host", "https:///clip.mp4", std::nullopt},
        {"a file on another host", "file://elsewhere/tmp/clip.mp4", std::nullopt},
        {"a NUL in the path", "file:///tmp/clip%00.mp4", std::nullopt},
        // Local things that are no movie file: devices, pipes, directories.
        {"a device", "file:///dev/zero", std::nullopt},
        {"an escaped device path", "file:%2Fdev%2Fzero", std::nullopt},
        {"a directory", net::URL::fileURLWithPath(fixturePath("")).absoluteString(), std::nullopt},
        // mpv's protocols by their own names.
        {"filter input", "av://lavfi/testsrc", std::nullopt},
        {"descriptor", "fd://0", std::nullopt},
        {"edit list", "edl://a.mp4,0,1", std::nullopt},
        {"memory", "memory://abc", std::nullopt},
        {"television", "tv://", std::nullopt},
        {"disc", "dvd://1", std::nullopt},
        {"streaming protocol", "rtsp://ads.example/clip", std::nullopt},
        {"data", "data:video/mp4;base64,AAAA", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto url = net::URL::fromString(c.address);
        ASSERT_TRUE(url) << c.address;
        EXPECT_EQ(MpvMoviePlayer::engineAddressFor(*url), c.engine);
    }
}

}  // namespace
}  // namespace platform::media
