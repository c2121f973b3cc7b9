#!/usr/bin/env bash
# CPU time and memory to decode and play ten minutes of a 128 kbps MP3
# stream to the null sink, through our parser and output queue, beside the
# mpg123 command-line player decoding the same file with no output. Memory is
# the peak resident set and the peak proportional set size (PSS: shared
# library pages divided among the processes that map them, as read from
# /proc/PID/smaps_rollup while the program runs).
#   bench/audio/run.sh [BUILD_DIR]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
gen=$build/bench/audio/tavio_bench_mp3gen
play=$build/bench/audio/tavio_bench_audio_play
for tool in "$gen" "$play"; do
  [ -x "$tool" ] || { echo "missing $tool: build the bench targets first" >&2; exit 1; }
done
command -v mpg123 >/dev/null || { echo "mpg123 is not installed (scripts/setup)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
file=$work/ten-minutes.mp3
echo "generating 600 s of 128 kbps stereo MP3..."
"$gen" "$file" 600 128
echo "file: $(stat -c %s "$file") bytes"

# Runs a command under /usr/bin/time -v, sampling its PSS every 20 ms;
# prints "cpu_seconds max_rss_kb max_pss_kb".
measure() {
  local report=$work/time.txt pss=0 child="" sample
  /usr/bin/time -v "$@" >/dev/null 2>"$report" &
  local timer=$!
  while kill -0 "$timer" 2>/dev/null; do
    [ -n "$child" ] || child=$(pgrep -P "$timer" | head -n1 || true)
    if [ -n "$child" ] && [ -r "/proc/$child/smaps_rollup" ]; then
      sample=$(awk '/^Pss:/ { print $2; exit }' "/proc/$child/smaps_rollup" 2>/dev/null || true)
      [ -n "$sample" ] && [ "$sample" -gt "$pss" ] && pss=$sample
    fi
    sleep 0.02
  done
  wait "$timer" || { cat "$report" >&2; exit 1; }
  awk -F': ' -v pss="$pss" '
    /User time \(seconds\)/ { user = $2 }
    /System time \(seconds\)/ { sys = $2 }
    /Maximum resident set size/ { rss = $2 }
    END { printf "%.2f %d %d\n", user + sys, rss, pss }' "$report"
}

read -r ours_cpu ours_rss ours_pss < <(measure "$play" "$file")
read -r ref_cpu ref_rss ref_pss < <(measure mpg123 -q -t "$file")

printf '\n%-34s %12s %14s %14s\n' "" "CPU seconds" "max RSS (KiB)" "max PSS (KiB)"
printf '%-34s %12s %14s %14s\n' "tavio parser + queue (null sink)" "$ours_cpu" "$ours_rss" "$ours_pss"
printf '%-34s %12s %14s %14s\n' "mpg123 -q -t" "$ref_cpu" "$ref_rss" "$ref_pss"
awk -v a="$ours_cpu" -v b="$ref_cpu" -v c="$ours_rss" -v d="$ref_rss" -v e="$ours_pss" -v f="$ref_pss" \
  'BEGIN { printf "%-34s %12.2f %14.2f %14.2f\n", "ratio (tavio / mpg123)", (b > 0 ? a / b : 0), (d > 0 ? c / d : 0), (f > 0 ? e / f : 0) }'
