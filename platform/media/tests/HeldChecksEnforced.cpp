// This program's modules parse and decode off the main loop: every held
// check of such work (platform/foundation/HeldMainThreadChecks.h) is
// enforced in its tests, so that one done on the main thread fails the test.

#include "platform/foundation/HeldMainThreadChecks.h"

namespace {

struct Enforce {
    Enforce() { platform::EnforceHeldMainThreadCheck(""); }
} enforce;

}  // namespace
