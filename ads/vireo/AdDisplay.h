#pragma once
// One ad shown: what the "report" request uploads for it. -1 in any field
// means "not recorded" and is reported as such. Guarded by AdMetrics' lock.

#include <string>

namespace vireo {

struct AdDisplay {
    int ci = -1;  // creative id
    int ai = -1;  // ad id
    int cl = -1;  // seconds into the ad when it was clicked
    int sk = -1;  // seconds into the ad when it was skipped
    int vi = -1;  // seconds viewed, set once at its end
    int bi = -1;  // the ad's "bi", else the creative id
    std::string at;  // ad type
    double st = -1.0;  // start, seconds since 1970
    // Start on the monotonic clock: every duration is measured from it, so a
    // wall clock set meanwhile (by the user or the network) changes none.
    double shownAt = -1.0;
};

}  // namespace vireo
