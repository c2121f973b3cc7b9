#pragma once
// What --stats prints when the program ends: the main loop's longest stall
// and the time from a station tap to its first audio.
//
// The shell's repeating tick feeds it: a tick that comes later than its
// interval says the main loop was busy (stalled) for the difference, less
// the time the main thread was ready to run but waiting for a processor
// (another program's load holds it, not this one). A
// station tap of the script starts a wait that ends at the first start of a
// stream engine ("Radio_Started" or "InteractiveRadio_Started") seen after
// it; an interstitial shown before the station counts in that time, as the
// listener waits through it, and the time it was on screen (as the ticks saw
// it) is reported beside it, so the wait the ad itself does not explain shows.
// Times are the caller's (seconds, monotonic).
//
// Main thread only.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace shell {

// The seconds the calling thread has so far spent ready to run but waiting
// for a processor, as the kernel's scheduler counts them; 0 where it keeps
// no such count.
double ThreadProcessorWaitSeconds();

class RunStats {
public:
    // `interval`: the tick's own period. `processorWait`: the main thread's
    // wait for a processor so far (ThreadProcessorWaitSeconds); none counts
    // every late tick whole.
    explicit RunStats(double interval, std::function<double()> processorWait = {});

    // One tick at `now`, with how many engine starts have been seen so far
    // and whether an interstitial is on screen now.
    void tick(double now, unsigned engineStarts, bool interstitialShown = false);
    // A station was tapped at `now`.
    void stationTapped(double now, unsigned engineStarts);

    double longestStall() const { return longestStall_; }
    // Each tap that reached its audio, in order; the last tap may still wait.
    const std::vector<double>& tapToAudio() const { return tapToAudio_; }
    // For each of those, how long an interstitial was on screen meanwhile.
    const std::vector<double>& interstitialDuringTap() const { return interstitialDuringTap_; }

    // "stats: longest stall 12.3 ms; tap to audio 1234 ms (ad 1000 ms), 150 ms"
    // (or "none"); "(ad ...)" only for a tap an interstitial came before.
    std::string report() const;

private:
    double interval_;
    std::function<double()> processorWait_;
    double lastProcessorWait_ = 0;
    std::optional<double> lastTick_;
    double longestStall_ = 0;
    std::optional<double> tapAt_;
    unsigned startsAtTap_ = 0;
    std::vector<double> tapToAudio_;
    bool interstitialShown_ = false;  // at the last tick
    double interstitialSinceTap_ = 0;
    std::vector<double> interstitialDuringTap_;
};

}  // namespace shell
