// Plays the simulator's video (the ads scenario's clip, served on loopback)
// through the movie player again and again, one player after another as
// the video interstitials make them, and prints the process's own memory
// (Pss_Dirty of /proc/self/smaps_rollup) after the first play and after the
// last. The movie engine's threads allocate in the C library's per-thread
// arenas; memory that stays there after a player is released grows the
// process with every video.
//
//   tavio_bench_movie_memory [PLAYS]   (default 15)

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/MoviePlayerController.h"
#include "platform/media/MpvMoviePlayer.h"
#include "platform/net/URL.h"
#include "sim/Response.h"
#include "sim/Server.h"

namespace {

using namespace platform;
using namespace platform::media;

// kB of the process's own memory, dirty pages counted by their share.
long PssDirtyKB() {
    std::ifstream in("/proc/self/smaps_rollup");
    std::string key;
    long value = 0;
    std::string unit;
    while (in >> key) {
        if (key == "Pss_Dirty:") {
            in >> value >> unit;
            return value;
        }
        std::getline(in, unit);
    }
    return -1;
}

bool PlayOnce(const net::URL& url) {
    auto player = MpvMoviePlayer::create(url);
    bool finished = false;
    int dummy = 0;
    NotificationCenter::defaultCenter().addObserver(&dummy, kMoviePlayerPlaybackDidFinishNotification, player.get(),
                                                    [&](const Notification&) { finished = true; });
    player->play();
    const bool ended = RunLoop::main().runUntil([&] { return finished; }, 60);
    NotificationCenter::defaultCenter().removeObserver(&dummy);
    // Released as an interstitial releases its player when the movie ends.
    player.reset();
    MpvMoviePlayer::waitForEngineWork();
    RunLoop::main().runFor(0.2);
    return ended;
}

}  // namespace

int main(int argc, char** argv) {
    // As the player does; TAVIO_BENCH_ARENAS=default leaves the C library's
    // own arenas, to compare.
    const char* arenas = std::getenv("TAVIO_BENCH_ARENAS");
    if (!arenas || std::string(arenas) != "default") MpvMoviePlayer::shareOneAllocatorArena();
    const int plays = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    setenv("TAVIO_AUDIO", "null", 0);
    std::ifstream clip(TAVIO_BENCH_CLIP, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(clip)), {});
    sim::Server server;
    if (!server.start()) {
        std::fprintf(stderr, "the simulator did not start\n");
        return 1;
    }
    server.respond("GET", "/video/clip.mp4", sim::Response::text(bytes, "video/mp4"));
    const auto url = *net::URL::fromString(server.url("/video/clip.mp4"));
    const long before = PssDirtyKB();
    long first = 0;
    for (int i = 1; i <= plays; ++i) {
        if (!PlayOnce(url)) {
            std::fprintf(stderr, "play %d did not finish within 60 s\n", i);
            return 1;
        }
        const long now = PssDirtyKB();
        if (i == 1) first = now;
        std::printf("play %2d: Pss_Dirty %.1f MB\n", i, now / 1024.0);
        std::fflush(stdout);
    }
    const long last = PssDirtyKB();
    std::printf("before the first: %.1f MB; after the first: %.1f MB; after the last (%d): %.1f MB; growth per play "
                "after the first: %.2f MB\n",
                before / 1024.0, first / 1024.0, plays, last / 1024.0,
                plays > 1 ? (last - first) / 1024.0 / (plays - 1) : 0.0);
    server.stop();
    return 0;
}
