#!/usr/bin/env bash
# The headless player without ads (the plain simulator: the mediation host
# has no ad) while a live station plays to the null sink: its resident set
# and proportional set size (PSS: shared library pages divided among the
# processes that map them), beside mpg123 playing the same stream, and
# whether the movie engine (libmpv) is mapped, which it must not be before a
# video ad comes. Goal: PSS within 15 MB. A script, not a test: the figures
# are read, not checked.
#   bench/headless/run.sh [BUILD_DIR] [SECONDS]      (default: build, 15)
# Needs mpg123 (scripts/setup installs it).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build}" && pwd)
seconds=${2:-15}
tavio=$build/apps/tavio
sim=$build/apps/tavio-sim
for tool in "$tavio" "$sim"; do
  [ -x "$tool" ] || { echo "missing $tool: build the apps first" >&2; exit 1; }
done
command -v mpg123 >/dev/null || { echo "mpg123 is not installed (scripts/setup)" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$sim" --port 0 >"$work/sim.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/sim.out" ] && break; sleep 0.1; done
port=$(sed -n 's|^http://127.0.0.1:\([0-9]*\).*|\1|p' "$work/sim.out")
[ -n "$port" ] || { echo "tavio-sim did not start" >&2; exit 1; }
base=http://127.0.0.1:$port

# "rss_kib pss_kib" of PID.
memory() {
  local rss pss
  rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$1/status")
  pss=$(awk '/^Pss:/ { print $2; exit }' "/proc/$1/smaps_rollup")
  echo "$rss $pss"
}
row() { printf '%-36s %10s %10s  %s\n' "$@"; }

keys="TavioGuideServiceURL TavioStreamProviderURL TavioRelayServiceURL TavioPlayHistoryServiceURL
      TavioConfigurationURL TavioSiteIDServiceURL TavioPrerollServiceURL TavioEmailRequestServiceURL
      TavioAudienceMeasurementURL TavioSupportTraceURL TavioMediationAdServerURL TavioMediationStaticContentURL"
env_args=(TAVIO_HOME="$work/home" TAVIO_AUDIO=null)
for key in $keys; do env_args+=("$key=$base"); done
env -u DISPLAY -u WAYLAND_DISPLAY "${env_args[@]}" "$tavio" --headless --tap-genre 12201 --tap-station 1001 \
  --wait Radio_Started --run-for $((seconds + 60)) >"$work/tavio.out" 2>&1 &
tavio_pid=$!
pids+=("$tavio_pid")
for _ in $(seq 600); do grep -q 'event Radio_Started' "$work/tavio.out" && break; sleep 0.1; done
grep -q 'event Radio_Started' "$work/tavio.out" || { echo "the station did not start" >&2; cat "$work/tavio.out" >&2; exit 1; }
sleep "$seconds"

echo "after ${seconds} s of playing, on $(nproc) cores (load $(cut -d' ' -f1 /proc/loadavg))"
row "" "RSS (KiB)" "PSS (KiB)" ""
read -r rss pss < <(memory "$tavio_pid")
mpv=no
grep -q libmpv "/proc/$tavio_pid/maps" && mpv=yes
row "tavio --headless, no ads, playing" "$rss" "$pss" "movie engine mapped: $mpv (goal: PSS within 15360 KiB)"

mount=$(grep -o 'mount=[A-Za-z0-9]*' "$work/home/Library/Logs/tavio.log" 2>/dev/null | tail -n1 | cut -d= -f2)
mount=${mount:-WHTC128}
mpg123 -q -o test "$base/stream/$mount?CALLSIGN=$mount" >/dev/null 2>&1 &
mpg_pid=$!
pids+=("$mpg_pid")
sleep "$seconds"
read -r rss pss < <(memory "$mpg_pid")
row "mpg123 -o test, same stream" "$rss" "$pss" ""
