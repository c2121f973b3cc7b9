#!/usr/bin/env bash
# The headless player's main loop with every ad network on, beside the same
# walk with ads off: the longest stall of the main loop and the time from a
# station tap to its first audio (tavio --stats), over a few runs each.
#   ads on:  tavio-sim --scenario ads (the mediation host hands banners and
#            interstitials to each network in turn; the walk's three
#            interstitials are Kestrel's and Meridian's, each closed by its ✕
#            as soon as it shows, then Vireo's video, which plays to its end)
#   ads off: tavio-sim without a scenario (the mediation host has no ad)
# A tap an interstitial came before says how long the ad was on screen:
# "1900 ms (ad 1550 ms)".
# Goals: no stall over 50 ms; a tap with an interstitial has its audio within
# the ad's time plus 0.5 s; under the same load, the longest stalls with ads
# on within 1.5 times those with ads off. A script, not a test: the figures
# are read, not checked. Each run also prints the machine's load (the first
# /proc/loadavg figure) as it starts. The runs alternate, ads off then on,
# so that both meet the same load; the last line compares their longest
# stalls (the median of each side, and their ratio). Each run also prints the
# longest piece of main-loop work by the main thread's CPU time, and who
# queued it.
#   bench/ads/run.sh [BUILD_DIR] [RUNS] [SCENARIO]   (default: build, 3, ads)
# SCENARIO "ads-hostile" has the hosts at their worst (a 15 MiB guide answer,
# a Kestrel page whose script spins, with 1,000 trackers, 2,000 stored Lumina
# banners, a 4096 x 4096 Lumina interstitial): the goal is the same, no
# stall over 50 ms and within 1.5 times ads off. Its first interstitial,
# Kestrel's spinning page, must end on its own without holding the station;
# the walk closes only the second (Lumina's picture) by its close picture.
# A scenario's walk starts once tavio-sim says it is arranged.
# Figures, 14 December 2026, on a machine shared with other builds (the load
# is each run's first /proc/loadavg figure; 8 cores; no quiet machine was
# to be had that day):
#   before (page scripts stopped at 20 ms of CPU), load 2-6: ads off 3.6-5.7
#   ms, ads-hostile 19.5-20.1 ms (4.3 times); the longest task, 20.6 ms, was
#   the spinning page's interval or load script each time it was stopped.
#   after (stopped at 6 ms), load 24-33: ads off 3.5-4.0 ms (one run 70 ms,
#   its processor taken), ads-hostile 4.4-10.5 ms, median 8.4 ms against 4.0
#   (2.1 times); the longest task 6.5 ms, the spinning page's stopped run.
#   with Lumina's 2,001 ads stored (the configuration within its 1 MiB),
#   load 12-28: ads off 4.1-4.4 ms, ads-hostile 6.6-11.4 ms, median 8.5 ms
#   against 4.2 (2.0 times); the longest task 6.5-8.0 ms, a network delivery
#   (platform/net/URLConnection.cpp:95) now, the stopped runs 6.5 ms; the
#   walk then failed at the third tap: the scenario declared its
#   interstitial 4096 x 4096, and the runtime takes an ad by id only at its
#   view's size (the screen's), so the mediation layer went on without it
#   (the "MMADDidLoad" there was Lumina's next banner).
#   with the interstitial declared 320 x 480 (its picture still 4096 x
#   4096), load 3: the walk passes, but the longest task was 129 ms (the
#   huge picture scaled at each draw); with the picture scaled to its view
#   on the decoding worker, load 5-9: ads off 1.5-3.7 ms, ads-hostile
#   12.6-41.1 ms (no task over 8.0 ms: a WebView script slice or a network
#   delivery), median 26.9 ms against 2.6 (10.3 times); the third tap's
#   ad (until the walk taps its close picture) 720-917 ms, its audio 46-65
#   ms after the ad ended. The stalls longer than any task were the main
#   thread waiting on the disk, deleting each of the 2,000 received Lumina
#   packages (up to 9 ms a delete, sleep rather than CPU); with the deletes
#   on a worker, load 1-2: ads off 1.2-2.5 ms, ads-hostile 9.0-9.2 ms,
#   median 9.1 ms against 1.9 (4.9 times); the longest task 7.3-7.4 ms.
#   with a page's pattern matcher, searches, sort, JSON and walks by index
#   stopped at the slice inside one call and every page laid out on a
#   worker (one run each, the sanitizer build, main's beside it under the
#   same kind of load): ads, load 41-51: ads off 7.2-11.6 ms, ads on
#   37.8-58.5 ms (main, load 40: 7.6 and 28.3 ms); ads-hostile, load 40:
#   ads off 8.1, ads on 130.6 ms, the longest task 52.6 ms, the spinning
#   page's stopped run (main, load 30: 12.1 and 108.9 ms, 53.1 ms). The
#   sanitizer's slice is 48 ms, so these say only that nothing got worse
#   than noise; a tiny page costly in one call (a backtracking pattern) is
#   now one stopped slice where it was half a second and more.
#   15 December, the ordinary build (-O2), pinned to cores 4 and 5 of a
#   machine other builds kept at load 25-57: with a --see-colour look
#   drawing its one pixel (it drew the whole screen every 0.2 s, the
#   longest task of ads-hostile, 93.7 ms in the sanitizer build) no task
#   of either scenario is over 20 ms, the longest 7-14 ms (the broker's
#   answer, a web view delivery, a view controller's appearance); at load
#   26-40: ads 6.0 against 22.5 ms (3.75 times; runs 5.3-94.3 off,
#   11.0-92.1 on), ads-hostile 14.3 against 97.8 ms (6.84 times; 7.7-90.9
#   off, 97.4-100.9 on). The stalls past every task are the main thread
#   asleep, not queued for a processor (which the stall leaves out), and
#   near 100 ms in the hostile runs whose walk failed (the third tap's
#   interstitial did not come, or a Back tap did not leave the player);
#   a hostile walk that passed had 9.9-19.5 ms.
#   The same day, the same build and pinning, with each run-loop wait
#   timed (how long it was asked to sleep, how long it slept, whether a
#   post or its time-out ended it, what was queued, the main thread's
#   processor wait over it): no wait of some 1,500 in three runs of each
#   scenario ended by its time-out with work queued, and every post from
#   another thread (a page's message, a connection's delivery, a store's
#   answer) ended the wait it came in, so no wake-up is lost or late in
#   the loop. The stalls near 100 ms were single waits asked for 15-16 ms
#   that slept 110-126 ms, 7-34 ms of it queued for a processor and the
#   rest neither queued nor running, and they came with ads off as well
#   (96.8 ms). bench/ads/late-wakes.c, a thread per processor that only
#   sleeps 1 ms at a time, saw the same on this machine with nothing of
#   the player in it: wakes 100 ms late with no time queued, on one
#   processor at a time (the host taking a virtual processor away; the
#   machine reports no stolen time, so the thread's CPU time can grow by
#   it too). Such gaps say nothing of the player; a run's longest stall
#   is one of them whenever it is near 100 ms. Figures, load 16-28 (other
#   builds; cores 6 and 7 held by a measurement):
#     ads, 3 runs: ads off 96.8, 61.7, 9.1 ms; ads on 78.0, 128.1, 99.6
#     ms (medians 61.7 against 99.6, 1.61 times); every stall over 50 ms
#     was one such gap; longest task 9.9-17.0 ms off, 11.4-14.4 ms on.
#     ads-hostile, 3 runs: ads off 6.3, 11.9, 12.7 ms; ads on 17.1, 6.9,
#     12.6 ms (medians 11.9 against 12.6, 1.06 times); longest task
#     4.5-7.1 ms; the first run's walk failed at the third tap (its
#     interstitial did not come), the other two passed.
#     Without the timing, load 29-39: ads-hostile, ads off 16.4, 12.6,
#     12.9 ms; ads on 24.5, 20.5, 17.3 ms (medians 12.9 against 20.5,
#     1.59 times); longest task 8.4-13.5 ms off, 8.3-11.4 ms on (a web
#     view's delivery, a view controller's appearance, a network
#     delivery); every walk had its interstitials; the
#     first's fifth tap never reached its audio.
#     ads, load 21-23: ads off 5.2, 11.5, 21.5 ms; ads on 3.4, 9.8, 6.6
#     ms (medians 11.5 against 6.6, 0.57 times; no turn with ads on over
#     16 ms); longest task 7.4-18.7 ms off (the broker's answer), 10.2-12.9
#     ms on (a view controller's appearance); every walk passed.
#   So where the host leaves the processors alone both scenarios meet the
#   1.5 times; the longest tasks (10-19 ms, with ads off too) are what
#   stands between them and one frame.
#   Later, with the hostile walk waiting for the banner's answer before each Back
#   and for Lumina's interstitial and its close picture before the third
#   tap (before, 2 of 5 such walks failed at a Back tapped while the
#   banner was asked for), the same build and cores, load 3-10: all 5
#   hostile walks passed; ads off 2.1-6.9 ms (median 5.5), ads-hostile
#   4.7-124.1 ms (median 10.0; 1.82 times); the longest task 4.6-22.3 ms
#   (a network delivery the longest; the 124 ms stall is past any task);
#   the third tap's ad 1.4-3.4 s, most of it the 4096 x 4096 picture
#   decoding on its worker. An earlier set at load 21-27 (with an image
#   ad's view also kept hidden until its picture came, a change since
#   dropped): all 5 passed, ads off median 13.3 ms, ads-hostile 6.6-47.8
#   ms (median 22.3; 1.68 times), the third tap's ad 3.9-6.0 s.
#   15 December, later: the longest main-loop tasks with ads on were the
#   mediation's answer (ads/broker/AdBrokerViewPrivate+Answer.cpp:149) and
#   an interstitial's dismissal (platform/ui/ViewController.cpp:397), and
#   with ads off the same answer: perf over the tasks' times (each task
#   over 5 ms logged with its end, the main thread's samples inside it)
#   showed both were the player's now-playing screen coming up, not the ad
#   layer: the answer that there is no interstitial, or the interstitial's
#   close, shows the station, and the screen decoded its eight bundle
#   pictures and drew its artwork's reflection (a screen-sized picture)
#   there, and drew it again for every song's art. With the reflection
#   drawn on a worker and the pictures decoded ahead as the tabs come up,
#   the same build and cores, each side's three runs interleaved:
#     before, load 25-31: ads, ads off 95.0, 6.5, 5.4 ms; ads on 10.5,
#     98.5, 2.0 ms (medians 6.5 against 10.5, 1.62 times); longest task
#     9.8-12.4 ms off (the answer), 8.6-20.4 ms on (the dismissal).
#     ads-hostile, ads off 88.8, 91.6, 94.5 ms; ads on 32.2, 47.8, 10.7 ms
#     (medians 91.6 against 32.2, 0.35 times); longest task 7.6-16.3 ms
#     off (the answer), 7.4-15.3 ms on (an interstitial's presentation,
#     whose Kestrel page's 1,000 trackers are queued then; a web view's
#     delivery).
#     after, load 43-58 (a sanitizer build beside it): ads, ads off 79.6,
#     15.1, 44.7 ms; ads on 62.6, 95.2, 12.8 ms (medians 44.7 against
#     62.6, 1.40 times); longest task 6.7-13.0 ms off (the start-up, a
#     network delivery), 6.0-6.3 ms on; no task of the answer's or the
#     dismissal's place over 5 ms. ads-hostile, ads off 10.1, 29.1, 11.6
#     ms; ads on 246.6, 10.3, 93.9 ms (medians 11.6 against 93.9: the
#     host's late wakes, see above, at this load); longest task 6.6-10.1
#     ms off (the start-up), 7.1-7.9 ms on (the station list's answer, the
#     walk's own look at a colour, a web view's delivery).
#   So no task of either scenario with ads on is over 8 ms of CPU at a load
#   near 50 (a frame is 16 ms); the stalls at that load are the host's.
# The 1.5 times is met in some sets and not in others: a stopped run is one
# slice (6 ms) of the loop's turn, and the slice cannot go below a
# collection of a page's heap, which cannot be stopped and lands in any run
# that allocates (about 4 ms for 6 MB of small objects here, more near the
# 8 MB cap), while ads off turns in 2-4 ms on a quiet machine; and one of
# the host's late wakes in a run decides its figure.
# 16 December, the ordinary build, on a quiet machine at last (load 0-2.6,
# nothing else running; not pinned), two sets of three interleaved runs:
#   ads: ads off 4.3, 4.2, 29.5 and 38.5, 13.4, 4.6 ms; ads on 11.2, 5.1,
#   16.0 and 2.9, 5.8, 30.0 ms (medians 4.3 against 11.2, then 13.4 against
#   5.8); longest task 3.1-7.3 ms off, 3.1-3.9 ms on.
#   ads-hostile: ads off 3.5, 3.6, 11.4 and 20.8, 11.8, 2.7 ms; ads on 4.1,
#   3.0, 30.3 and 3.9, 7.2, 17.9 ms (medians 3.6 against 4.1, 1.14 times,
#   then 11.8 against 7.2); longest task 3.0-3.9 ms off, 3.6-8.7 ms on (the
#   walk's own step, a web view's delivery); every walk passed.
#   So no main-loop task with ads on, in either scenario, comes near one
#   frame (16 ms): the longest is 8.7 ms. The runs' longest stalls over 16
#   ms (3 of 12 with ads on, 3 of 12 with ads off) are longer than any
#   task of theirs: late-wakes beside the second sets saw a thread that only
#   sleeps 1 ms wake 30-53 ms late 16 times in three minutes (all but one
#   with under 0.3 ms of it queued for a processor), and 100 ms late three
#   times after, on this quiet machine, so a median of three such runs is
#   decided by which runs met one; the ratio flips between sets (2.60 and
#   0.43 times for ads).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build}" && pwd)
runs=${2:-3}
scenario=${3:-ads}
tavio=$build/apps/tavio
sim=$build/apps/tavio-sim
for tool in "$tavio" "$sim"; do
  [ -x "$tool" ] || { echo "missing $tool: build the apps first" >&2; exit 1; }
done

work=$(mktemp -d)
simpid=
cleanup() {
  [ -n "$simpid" ] && kill "$simpid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

keys="TavioGuideServiceURL TavioStreamProviderURL TavioRelayServiceURL TavioPlayHistoryServiceURL
  TavioConfigurationURL TavioSiteIDServiceURL TavioPrerollServiceURL TavioEmailRequestServiceURL
  TavioAudienceMeasurementURL TavioSupportTraceURL TavioWarblerAPIURL TavioPlazaDialogURL TavioPlazaGraphURL
  TavioPlazaRESTURL TavioMediationAdServerURL TavioMediationStaticContentURL TavioKestrelAdServerURL
  TavioMeridianAdServerURL TavioVireoAdServerURL TavioVireoPlazaRESTURL TavioLuminaTrackingServerURL
  TavioLuminaAdServerURL TavioLuminaLibServerURL TavioAnalyticsURL"

# One walk: five station taps in the Top 40 genre, each played for a while;
# the given steps follow the first and the third tap, two of the three that
# an interstitial comes before (the remote configuration's period); the
# fifth's is a video that ends on its own.
walk() {
  local closing=("$@") closingFirst=("$@") back=(--tap Back) third=(--tap Back)
  if [ "$scenario" = ads-hostile ] && [ $# -gt 0 ]; then
    # Lumina's picture has no ✕ but its close-button package's picture, in
    # the top right corner: seen by the picture's colour.
    closingFirst=()
    closing=(--see-colour 250,8,e9c46a --tap-at 299,459)
    # The player's Back does nothing while the screen's banner is being
    # asked for (its slow hosts make that long here); each station asks
    # once, so each Back waits for the next answer.
    back=(--wait-log "Banner answered" --tap Back)
    # Lumina's interstitial is asked for by its id, and an ad not yet
    # stored is no ad: its runtime starts at its first banner, fetches its
    # configuration some seconds later and then the packages. The third
    # tap waits for the ad and its close picture (lines of Lumina's debug
    # level, LuminaLogLevel=DEBUG in measure).
    third=(--wait-log "downloaded new ad: tavio-interstitial" --wait-log "inserted close button with id: tavio-close"
      "${back[@]}")
  fi
  printf '%s\n' --tap-genre 12201 --tap-station 1001 "${closingFirst[@]}" --wait Radio_Started --wait Radio_SongInfo \
    "${back[@]}" --tap-station 1006 --wait Radio_Started --wait Radio_SongInfo \
    "${third[@]}" --tap-station 1013 "${closing[@]}" --wait Radio_Started --wait Radio_SongInfo \
    "${back[@]}" --tap-station 1001 --wait Radio_Started --wait Radio_SongInfo \
    "${back[@]}" --tap-station 1006 --wait Radio_Started --wait Radio_SongInfo --quit
}

stalls_off=()
stalls_on=()

measure() {  # NAME RUN SIM-ARGS... -- WALK-ARGS...
  local name=$1 run=$2; shift 2
  local simargs=() walkargs=()
  while [ "$1" != -- ]; do simargs+=("$1"); shift; done
  shift
  walkargs=("$@")
  {
    "$sim" --port 0 "${simargs[@]}" >"$work/sim.out" 2>&1 &
    simpid=$!
    # The address comes first, but a scenario's hosts answer as without it
    # until it says it is arranged (the hostile one builds its 2,001 Lumina
    # packages first, for seconds): the walk starts only then.
    local ready='^http'
    [ ${#simargs[@]} -gt 0 ] && ready="^scenario [^ ]* arranged"
    for _ in $(seq 600); do grep -q "$ready" "$work/sim.out" 2>/dev/null && break; sleep 0.1; done
    local base analytics
    base=$(sed -n '1s|^\(http://127.0.0.1:[0-9]*\).*|\1|p' "$work/sim.out")
    analytics=$(sed -n 's|^analytics collector \([^ ]*\).*|\1|p' "$work/sim.out")
    local load
    load=$(cut -d' ' -f1 /proc/loadavg)
    local env=(TAVIO_AUDIO=null "TAVIO_HOME=$work/home-$name-$run")
    # The hostile walk waits for lines of Lumina's debug level (see walk).
    [ "$scenario" = ads-hostile ] && [ ${#simargs[@]} -gt 0 ] && env+=(LuminaLogLevel=DEBUG)
    for key in $keys; do env+=("$key=$base"); done
    [ -n "$analytics" ] && env+=("TavioAnalyticsURL=$analytics")
    # One step word a line: a log text may hold spaces.
    local lines task steps
    mapfile -t steps < <(walk "${walkargs[@]}")
    lines=$(env "${env[@]}" "$tavio" --headless --stats --step-seconds 60 "${steps[@]}" | grep 'tavio: stats:' || true)
    line=$(grep -v 'longest main-loop task' <<<"$lines" || true)
    task=$(sed -n 's/.*stats: longest main-loop task //p' <<<"$lines")
    echo "$name run $run (load $load): ${line#tavio: stats: }; longest task ${task:-?}"
    local stall
    stall=$(sed -n 's/.*longest stall \([0-9.]*\) ms.*/\1/p' <<<"$line")
    if [ -n "$stall" ]; then
      if [ "$name" = "ads off" ]; then stalls_off+=("$stall"); else stalls_on+=("$stall"); fi
    fi
    kill "$simpid" 2>/dev/null || true
    wait "$simpid" 2>/dev/null || true
    simpid=
  }
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { if (NR) print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

for run in $(seq "$runs"); do
  measure "ads off" "$run" --
  measure "ads on " "$run" --scenario "$scenario" -- --see ✕ --tap ✕
done

if [ ${#stalls_off[@]} -gt 0 ] && [ ${#stalls_on[@]} -gt 0 ]; then
  off=$(median "${stalls_off[@]}")
  on=$(median "${stalls_on[@]}")
  awk -v off="$off" -v on="$on" 'BEGIN {
    printf "longest stall, median of the runs: ads off %.1f ms, ads on %.1f ms: %.2f times (goal: at most 1.5)\n",
           off, on, (off > 0 ? on / off : 0) }'
fi
