#!/usr/bin/env bash
# The player in its desktop window under Xvfb, as a listener leaves it: the
# share of one core it uses and the memory it holds (resident set, PSS,
# threads), first idle on the station guide, then while a live station of
# the simulator plays (to the null sink), beside mpg123 playing the same
# stream. Then where the playing window's resident memory lies, by mapping
# (/proc/PID/smaps). A script, not a test: the figures are read, not checked.
#   bench/window/run.sh [BUILD_DIR] [SECONDS]      (default: build, 20)
# Needs Xvfb, xdotool and mpg123 (scripts/setup installs them).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build}" && pwd)
seconds=${2:-20}
tavio=$build/apps/tavio
sim=$build/apps/tavio-sim
for tool in "$tavio" "$sim"; do
  [ -x "$tool" ] || { echo "missing $tool: build the apps first" >&2; exit 1; }
done
for tool in Xvfb xdotool mpg123; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (scripts/setup)" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The simulator on a port of its own.
"$sim" --port 0 >"$work/sim.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/sim.out" ] && break; sleep 0.1; done
port=$(sed -n 's|^http://127.0.0.1:\([0-9]*\).*|\1|p' "$work/sim.out")
[ -n "$port" ] || { echo "tavio-sim did not start" >&2; exit 1; }
base=http://127.0.0.1:$port

# A display of its own, tall enough for the window at twice the phone's size.
display=""
for n in $(seq 90 130); do
  [ -e "/tmp/.X$n-lock" ] && continue
  Xvfb ":$n" -screen 0 1280x1400x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  if [ -e "/tmp/.X11-unix/X$n" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "no free display for Xvfb" >&2; exit 1; }

clk=$(getconf CLK_TCK)
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
now() { date +%s.%N; }
# "cpu% rss_kib pss_kib threads" of PID over SECONDS.
measure() {
  local pid=$1 t0 c0 t1 c1
  t0=$(now); c0=$(ticks "$pid")
  sleep "$seconds"
  t1=$(now); c1=$(ticks "$pid")
  local rss pss threads
  rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")
  threads=$(awk '/^Threads:/ { print $2 }' "/proc/$pid/status")
  pss=$(awk '/^Pss:/ { print $2; exit }' "/proc/$pid/smaps_rollup")
  awk -v c="$((c1 - c0))" -v hz="$clk" -v t0="$t0" -v t1="$t1" -v r="$rss" -v p="$pss" -v n="$threads" \
    'BEGIN { printf "%.2f %d %d %d\n", 100 * c / hz / (t1 - t0), r, p, n }'
}
row() { printf '%-30s %8s %12s %12s %8s\n' "$@"; }

keys="TavioGuideServiceURL TavioStreamProviderURL TavioRelayServiceURL TavioPlayHistoryServiceURL
      TavioConfigurationURL TavioSiteIDServiceURL TavioPrerollServiceURL TavioEmailRequestServiceURL
      TavioAudienceMeasurementURL TavioSupportTraceURL"
env_args=(DISPLAY="$display" TAVIO_HOME="$work/home" TAVIO_AUDIO=null)
for key in $keys; do env_args+=("$key=$base"); done
env "${env_args[@]}" "$tavio" >"$work/tavio.out" 2>&1 &
tavio_pid=$!
pids+=("$tavio_pid")
window=$(DISPLAY=$display timeout 30 xdotool search --sync --name '^Tavio$' | head -n1)
[ -n "$window" ] || { echo "the window did not open" >&2; exit 1; }
# Start-up: the splash's 2 s, the configuration, the guide's genres.
sleep 8

echo "measuring ${seconds} s each, on $(nproc) cores (load $(cut -d' ' -f1 /proc/loadavg))"
echo
row "" "CPU %" "RSS (KiB)" "PSS (KiB)" "threads"
read -r cpu rss pss threads < <(measure "$tavio_pid")
row "tavio window, idle" "$cpu" "$rss" "$pss" "$threads"

# A person's taps, in the phone's points (the window is twice the size when
# the display is tall enough): the genre "Top 40 & Pop", then "Hits 101".
read -r width _ < <(DISPLAY=$display xdotool getwindowgeometry "$window" | awk '/Geometry/ { split($2, s, "x"); print s[1], s[2] }')
scale=$((width / 320))
tap() {
  DISPLAY=$display xdotool mousemove --window "$window" $(($1 * scale)) $(($2 * scale)) click 1
  sleep "$3"
}
tap 160 107 3   # the first genre row
tap 160 75 6    # the first station row
grep -q 'mount=' "$work/home/Library/Logs/tavio.log" || echo "warning: the station did not start playing" >&2
read -r cpu rss pss threads < <(measure "$tavio_pid")
row "tavio window, playing" "$cpu" "$rss" "$pss" "$threads"
smaps=$work/smaps.txt
cp "/proc/$tavio_pid/smaps" "$smaps"

# mpg123 on the stream the station plays (the mount the player's log names).
mount=$(grep -o 'mount=[A-Za-z0-9]*' "$work/home/Library/Logs/tavio.log" 2>/dev/null | tail -n1 | cut -d= -f2)
mount=${mount:-WHTC128}
mpg123 -q -o test "$base/stream/$mount?CALLSIGN=$mount" >/dev/null 2>&1 &
mpg_pid=$!
pids+=("$mpg_pid")
sleep 3
read -r cpu rss pss threads < <(measure "$mpg_pid")
row "mpg123 -o test, same stream" "$cpu" "$rss" "$pss" "$threads"

echo
echo "the playing window's resident memory by mapping (KiB, largest first):"
awk '
  /^[0-9a-f]+-[0-9a-f]+ / { name = NF >= 6 ? $6 : "[anonymous]"; sub(".*/", "", name) ; next }
  /^Rss:/ { rss[name] += $2 }
  /^Pss:/ { pss[name] += $2 }
  END { for (n in rss) printf "%10d %10d  %s\n", rss[n], pss[n], n }' "$smaps" |
  sort -rn | head -n 20 | awk 'BEGIN { printf "%10s %10s  %s\n", "RSS", "PSS", "mapping" } { print }'
