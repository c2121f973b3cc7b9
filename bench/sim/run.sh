#!/usr/bin/env bash
# Loads the simulator for a few seconds on loopback: the tavio-sim program
# (which records nothing), then the library in-process as tests use it (with
# its bounded window of recorded requests). Both runs report requests per
# second, errors and resident memory before and after.
#   bench/sim/run.sh [BUILD_DIR] [SECONDS]      (default: build, 5)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
seconds=${2:-5}
load=$build/bench/sim/tavio_bench_sim_load
sim=$build/apps/tavio-sim
for tool in "$load" "$sim"; do
  [ -x "$tool" ] || { echo "missing $tool: build the bench targets and apps first" >&2; exit 1; }
done

out=$(mktemp)
"$sim" --port 0 >"$out" &
pid=$!
trap 'kill $pid 2>/dev/null; rm -f "$out"' EXIT
for _ in $(seq 50); do [ -s "$out" ] && break; sleep 0.1; done
port=$(sed -n 's|^http://127.0.0.1:\([0-9]*\).*|\1|p' "$out")
[ -n "$port" ] || { echo "tavio-sim did not start" >&2; exit 1; }

echo "== tavio-sim"
"$load" --seconds "$seconds" --pid "$pid" --port "$port"
echo
echo "== library in-process"
"$load" --seconds "$seconds"
