#!/usr/bin/env bash
# The movie player's memory over many videos: 15 plays of the simulator's
# video (the ads scenario's clip, on loopback), one player after another as
# the video interstitials make them, with the player program's allocator
# set-up, then with the C library's default arenas to compare. Prints the
# process's own memory (Pss_Dirty) after the first play and after the last.
# Goal: no growth from one video to the next after the first. A script, not
# a test: the figures are read, not checked.
#   bench/movies/run.sh [BUILD_DIR] [PLAYS]     (default: build, 15)
# Build with -DTAVIO_BUILD_BENCH=ON and the target tavio_bench_movie_memory.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build}" && pwd)
plays=${2:-15}
bench=$build/bench/movies/tavio_bench_movie_memory
[ -x "$bench" ] || { echo "missing $bench: configure with -DTAVIO_BUILD_BENCH=ON and build tavio_bench_movie_memory" >&2; exit 1; }
echo "as the player runs (one arena, memory given back after each video):"
TAVIO_AUDIO=null "$bench" "$plays" | tail -n 1
echo "the C library's default arenas:"
TAVIO_AUDIO=null TAVIO_BENCH_ARENAS=default "$bench" "$plays" | tail -n 1
