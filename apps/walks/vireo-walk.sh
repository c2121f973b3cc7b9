#!/usr/bin/env bash
# Walks one Vireo video ad in its desktop window under Xvfb, as a person
# would: waits for the wipe mask over the video, rubs three quarters of it
# away with the mouse, waits for the overlay, presses "Continue to App", and
# then lets the host screen idle. Screenshots go to OUT (mask.png, rubbed.png,
# overlay.png, after.png); the share of one core the idle window takes is
# printed. A script for looking, not a test.
#   apps/walks/vireo-walk.sh [BUILD_DIR] [OUT] [DISPLAY]   (default: build, /tmp/vireo-walk, :45)
# Needs Xvfb, xdotool and imagemagick's import (scripts/setup installs them).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build}" && pwd)
out=${2:-/tmp/vireo-walk}
display=${3:-:45}
walk=$build/apps/tavio-vireo-walk
[ -x "$walk" ] || { echo "missing $walk: build tavio-vireo-walk first" >&2; exit 1; }
mkdir -p "$out"
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb "$display" -screen 0 800x1100x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
export DISPLAY=$display
# The program's caches and settings in a home of its own.
export TAVIO_HOME=$work/home
mkdir -p "$TAVIO_HOME"

"$walk" "${@:4}" >"$work/walk.out" 2>"$work/walk.err" &
walkpid=$!
pids+=($walkpid)
waitfor() {
  for _ in $(seq 300); do grep -q "$1" "$work/walk.out" && return 0; sleep 0.1; done
  echo "no \"$1\" (the program said:)" >&2; cat "$work/walk.out" "$work/walk.err" >&2; exit 1
}
shot() { sleep 0.4; import -window root "$out/$1"; echo "screenshot $out/$1"; }

waitfor "ready"
window=$(xdotool search --sync --name '^Tavio$' | head -1)
eval "$(xdotool getwindowgeometry --shell "$window")"
factor=$((WIDTH / 320))
# A phone point to a screen pixel.
px() { echo $((X + $1 * factor)) $((Y + $2 * factor)); }

waitfor "mask shown"
shot mask.png
# One finger over three quarters of the screen: top left, top right, bottom right.
xdotool mousemove $(px 60 80) mousedown 1
for p in "110 90" "180 90" "260 90" "260 200" "260 320" "250 420"; do
  xdotool mousemove $(px $p); sleep 0.05
done
shot rubbed-half.png
xdotool mouseup 1
waitfor "mask rubbed"
waitfor "overlay shown"
shot overlay.png
point=$(sed -n 's/.*Continue to App at \([0-9]*\),\([0-9]*\).*/\1 \2/p' "$work/walk.out")
xdotool mousemove $(px $point) click 1
waitfor "ad ended"
shot after.png

# The host screen left alone: the share of one core over 10 s.
clk=$(getconf CLK_TCK)
c0=$(awk '{ print $14 + $15 }' "/proc/$walkpid/stat"); sleep 10
c1=$(awk '{ print $14 + $15 }' "/proc/$walkpid/stat")
echo "idle CPU after the ad: $(awk -v a="$c0" -v b="$c1" -v k="$clk" 'BEGIN { printf "%.1f%%", (b - a) / k / 10 * 100 }') of one core; threads $(ls /proc/$walkpid/task | wc -l)"

kill -TERM "$walkpid"
wait "$walkpid" 2>/dev/null || true
cat "$work/walk.out"
