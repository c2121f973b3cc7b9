#!/usr/bin/env bash
# The movie player's memory over many videos: 15 plays of the simulator's
# video (the ads scenario's clip, on loopback), one player after another as
# the video interstitials make them, with the player program's allocator
# set-up, then with the C library's default arenas to compare. Prints the
# process's own memory (Pss_Dirty) after the first play and after the last.
# Goal: no growth from one video to the next after the first, and no wait
# of the main thread's allocations while an engine shuts down. A script, not
# a test: the figures are read, not checked.
# Figures (release build, 15 plays, a loaded 8-core machine):
#   as the player runs: 15.1 MB after the first, 15.5 after the last,
#     0.03 MB a play; the main thread's longest allocation 0.10 ms (with
#     400 MB in holes: 0.08 MB a play, 0.13 ms)
#   one arena and malloc_trim after each shutdown (before): flat, but with
#     400 MB in holes one allocation of the main thread waited 150 ms
#   one arena, no trim, the library's self-raising threshold: 15.3, 27.6,
#     29.0 MB after the first three plays
#   default arenas: 15.8 MB after the first, 98.3 after the last, 5.9 MB a play
#   bench/movies/run.sh [BUILD_DIR] [PLAYS]     (default: build, 15)
# Build with -DTAVIO_BUILD_BENCH=ON and the target tavio_bench_movie_memory.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build}" && pwd)
plays=${2:-15}
bench=$build/bench/movies/tavio_bench_movie_memory
[ -x "$bench" ] || { echo "missing $bench: configure with -DTAVIO_BUILD_BENCH=ON and build tavio_bench_movie_memory" >&2; exit 1; }
echo "as the player runs (one arena, large blocks mapped on their own):"
TAVIO_AUDIO=null "$bench" "$plays" | tail -n 1
echo "the same with 400 MB of the heap in holes:"
TAVIO_AUDIO=null TAVIO_BENCH_HEAP_MB=400 "$bench" "$plays" | tail -n 1
echo "the C library's default arenas:"
TAVIO_AUDIO=null TAVIO_BENCH_ARENAS=default "$bench" "$plays" | tail -n 1
