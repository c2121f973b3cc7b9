/*
 * Picks the outcome of a station change by the first check that matches.
 */
#include "player/PrerollGate.h"

namespace player {

PrerollDecision DecidePreroll(const PrerollGateInput& in) {
    const int period = in.period < 1 ? 1 : in.period;
    // With period 5, counter 4 skips, while counter 5 goes on to the checks below.
    if (in.counter != 0 && (in.counter % period != 0 || period == 1)) return PrerollDecision::kSkipAndHideLoading;
    if (!in.showPreroll && in.counter != 0) return PrerollDecision::kSkip;
    if (in.onlyOnWiFi && !in.hasWiFi) return PrerollDecision::kSkip;
    return PrerollDecision::kPreroll;
}

}  // namespace player
