#pragma once
// The preroll gate of a station change: whether an interstitial comes before
// the player, decided by the station counter c (station changes counted so
// far) and the period P (the configuration's PrerollEveryXStations + 1).
//
// A station that takes the preroll path is counted once on the way in and
// once more when it comes back from the ad, so with P = 5 the 1st, 5th, 9th
// ... change gets one. The first change after launch always takes the path,
// whatever the preroll switch says. P = 1 means no preroll after the first;
// a P of 0 or less (no configuration makes one) is taken as 1.

namespace player {

enum class PrerollDecision {
    kSkipAndHideLoading,  // off period: straight to the player, loading view hidden
    kSkip,                // switched off, or Wi-Fi only without Wi-Fi
    kPreroll,             // counted now; the pre-play lookup starts
};

struct PrerollGateInput {
    int counter = 0;  // c
    int period = 5;   // P
    bool showPreroll = false;
    bool onlyOnWiFi = false;
    bool hasWiFi = false;
};

PrerollDecision DecidePreroll(const PrerollGateInput& in);

}  // namespace player
