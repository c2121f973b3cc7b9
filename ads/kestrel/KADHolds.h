#pragma once
// Every hold the Kestrel client takes on something the whole program shares,
// each a token (broker::AdBrokerHold, the ad layer's one kind of hold) that
// its owner gives back exactly once, by release() or by the token's end,
// however the owner ends:
// - KADHoldStatusBar: the status bar hidden, one count with every full screen
//   of the ad layer (the mediation layer's, Lumina's, Kestrel's), put back
//   as it was once the last has gone, in whichever order they go;
// - KADFullScreens::take: one of Kestrel's screens up, which pauses every
//   banner's refresh until the last has gone;
// - KADHoldBackgroundTime: a ping's time to finish once the application is
//   left (a background task, or without one the count that
//   KADClickTracker::activeTrackings() reads).
// Main thread only.

#include <cstddef>
#include <functional>
#include <set>

#include "ads/broker/AdBrokerHold.h"

namespace ads::kestrel {

using KADHold = broker::AdBrokerHold;

KADHold KADHoldStatusBar();

// `expired` runs if the platform ends the time before the hold is given back.
// `withoutTask` (when given) is set to whether the time is the count, no task.
KADHold KADHoldBackgroundTime(std::function<void()> expired, bool* withoutTask = nullptr);
// How many pings hold time without a background task.
std::size_t KADBackgroundTimeWithoutTask();

// Kestrel's screens up in the process. The table is the one sender of
// kKADFullScreensChangedNotification (posted as a screen is taken and as one
// is given back), which is what the banners hear; the screens' own
// "will present" and "did relinquish" notices are for the application.
inline constexpr const char* kKADFullScreensChangedNotification = "KADFullScreensChanged";

class KADFullScreens {
public:
    static KADFullScreens& shared();
    // `screen`'s hold, until given back; a screen holds one at a time.
    KADHold take(const void* screen);
    std::size_t count() const { return screens_.size(); }
    bool isUp(const void* screen) const { return screen && screens_.count(screen) > 0; }

private:
    void changed();
    std::set<const void*> screens_;
};

}  // namespace ads::kestrel
