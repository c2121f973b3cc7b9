/*
 * Measures stalls and waits by comparing each tick with what the one before left behind.
 * stationTapped() opens a wait and the first tick() to see a higher engine count closes it, so
 * times to audio are as coarse as the ticks. report() formats the results and changes nothing.
 */
#include "apps/shell/RunStats.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace shell {

double ThreadProcessorWaitSeconds() {
    // "time on the processor, time waiting for one, time slices", in nanoseconds.
    std::FILE* file = std::fopen("/proc/thread-self/schedstat", "r");
    if (!file) return 0;
    unsigned long long running = 0, waiting = 0;
    const bool read = std::fscanf(file, "%llu %llu", &running, &waiting) == 2;
    std::fclose(file);
    return read ? double(waiting) / 1e9 : 0;
}

RunStats::RunStats(double interval, std::function<double()> processorWait)
    : interval_(interval), processorWait_(std::move(processorWait)) {}

void RunStats::tick(double now, unsigned engineStarts, bool interstitialShown) {
    const double processorWait = processorWait_ ? processorWait_() : 0;
    if (lastTick_) {
        // With an interval of 0.1 s, a tick 0.35 s after the last one, 0.05 s of it spent waiting
        // for a processor, is a stall of 0.2 s.
        const double waitedForProcessor = std::max(0.0, processorWait - lastProcessorWait_);
        longestStall_ = std::max(longestStall_, now - *lastTick_ - interval_ - waitedForProcessor);
    }
    lastProcessorWait_ = processorWait;
    // The time since the last tick counts as the ad's when it showed at both ends.
    if (tapAt_ && lastTick_ && interstitialShown_ && interstitialShown)
        interstitialSinceTap_ += now - std::max(*lastTick_, *tapAt_);
    lastTick_ = now;
    interstitialShown_ = interstitialShown;
    // An engine started before the tap does not end the wait. Both lists grow together, as
    // report() reads them with one index.
    if (tapAt_ && engineStarts > startsAtTap_) {
        tapToAudio_.push_back(now - *tapAt_);
        interstitialDuringTap_.push_back(interstitialSinceTap_);
        tapAt_.reset();
    }
}

void RunStats::stationTapped(double now, unsigned engineStarts) {
    // A second tap before any audio replaces the first, whose wait is then not reported.
    tapAt_ = now;
    startsAtTap_ = engineStarts;
    interstitialSinceTap_ = 0;
}

std::string RunStats::report() const {
    char text[64];
    std::snprintf(text, sizeof text, "stats: longest stall %.1f ms; tap to audio ", longestStall_ * 1000);
    std::string line = text;
    if (tapToAudio_.empty()) return line + "none";
    for (std::size_t i = 0; i < tapToAudio_.size(); ++i) {
        std::snprintf(text, sizeof text, "%s%.0f ms", i ? ", " : "", tapToAudio_[i] * 1000);
        line += text;
        if (interstitialDuringTap_[i] > 0) {
            std::snprintf(text, sizeof text, " (ad %.0f ms)", interstitialDuringTap_[i] * 1000);
            line += text;
        }
    }
    return line;
}

}  // namespace shell
