// Plays the simulator's video (the ads scenario's clip, served on loopback)
// through the movie player again and again, one player after another as
// the video interstitials make them, and prints the process's own memory
// (Pss_Dirty of /proc/self/smaps_rollup) after the first play and after the
// last. The movie engine's threads allocate in the C library's per-thread
// arenas; memory that stays there after a player is released grows the
// process with every video. While each released engine shuts down on the
// player's worker, the main thread allocates and frees small blocks as the
// main loop does, and the longest of those waits is printed: a give-back of
// memory that holds the allocator's lock holds the main loop with it.
//
//   tavio_bench_movie_memory [PLAYS]   (default 15)
//
// TAVIO_BENCH_ARENAS=default leaves the C library's own allocator set-up
// instead of the player program's (MpvMoviePlayer::shareOneAllocatorArena()).
// TAVIO_BENCH_HEAP_MB=N first leaves N MB of the main thread's heap in holes
// (8 KiB blocks, every other one freed), as a program that has run a while
// holds its heap: what a give-back of the arena's free memory walks.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

// The longest a small allocation and free on this thread took while `busy`.
double LongestAllocationWhile(const std::atomic<bool>& busy) {
    using Clock = std::chrono::steady_clock;
    double longest = 0;
    std::vector<void*> held(64, nullptr);
    std::size_t turn = 0;
    while (busy.load()) {
        const auto start = Clock::now();
        // A few sizes, as a main-loop turn allocates (strings, closures, values).
        for (int i = 0; i < 8; ++i) {
            void*& slot = held[(turn + i) % held.size()];
            std::free(slot);
            slot = std::malloc(16 + ((turn * 7 + i * 13) % 512));
        }
        longest = std::max(longest, std::chrono::duration<double>(Clock::now() - start).count());
        ++turn;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    for (void* p : held) std::free(p);
    return longest;
}

struct Play {
    bool ended = false;
    double longestAllocationMs = 0;  // on the main thread, during the engine's shutdown
};

Play PlayOnce(const net::URL& url) {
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
    std::atomic<bool> busy{true};
    std::thread waiter([&] {
        MpvMoviePlayer::waitForEngineWork();
        busy = false;
    });
    Play play;
    play.longestAllocationMs = LongestAllocationWhile(busy) * 1000;
    waiter.join();
    RunLoop::main().runFor(0.2);
    play.ended = ended;
    return play;
}

}  // namespace

int main(int argc, char** argv) {
    // As the player does; TAVIO_BENCH_ARENAS=default leaves the C library's
    // own set-up, to compare.
    const char* arenas = std::getenv("TAVIO_BENCH_ARENAS");
    if (!arenas || std::string(arenas) != "default") MpvMoviePlayer::shareOneAllocatorArena();
    const int plays = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    std::vector<void*> heap;
    if (const char* mb = std::getenv("TAVIO_BENCH_HEAP_MB")) {
        const std::size_t blocks = std::size_t(std::max(0, std::atoi(mb))) * 1024 / 8;
        heap.resize(blocks);
        for (void*& block : heap) {
            block = std::malloc(8 * 1024);
            std::memset(block, 1, 8 * 1024);
        }
        for (std::size_t i = 0; i < heap.size(); i += 2) {
            std::free(heap[i]);
            heap[i] = nullptr;
        }
    }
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
    double longestWait = 0;
    for (int i = 1; i <= plays; ++i) {
        const Play play = PlayOnce(url);
        if (!play.ended) {
            std::fprintf(stderr, "play %d did not finish within 60 s\n", i);
            return 1;
        }
        const long now = PssDirtyKB();
        if (i == 1) first = now;
        longestWait = std::max(longestWait, play.longestAllocationMs);
        std::printf("play %2d: Pss_Dirty %.1f MB; longest main-thread allocation during shutdown %.2f ms\n", i,
                    now / 1024.0, play.longestAllocationMs);
        std::fflush(stdout);
    }
    const long last = PssDirtyKB();
    std::printf("before the first: %.1f MB; after the first: %.1f MB; after the last (%d): %.1f MB; growth per play "
                "after the first: %.2f MB; longest main-thread allocation during a shutdown: %.2f ms\n",
                before / 1024.0, first / 1024.0, plays, last / 1024.0,
                plays > 1 ? (last - first) / 1024.0 / (plays - 1) : 0.0, longestWait);
    server.stop();
    for (void* block : heap) std::free(block);
    return 0;
}
