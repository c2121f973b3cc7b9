#pragma once
// What the test programs do with a main-loop task's CPU time
// (platform/foundation/MainLoopTasks.h): it is a figure for the log, never a
// verdict. A busy machine (a neighbour on every core, page faults, shared
// caches) makes the same task several times dearer, so no test passes or
// fails by it; what must not run on the main loop is checked by kind
// (platform::AssertOffMainLoop / AssertOffMainThread) or by counting the
// loop's turns.
//
// By default a task over 1 s of CPU (2 s under AddressSanitizer) is logged in
// one line, once per place it was queued from: "Main loop: a task from
// <where> used <N> ms of CPU (a figure for the log)". A developer hunting a
// freeze sets TAVIO_MAIN_TASK_BOUND_MS: the bound is then that, and a task
// over it fails the running test.

namespace platform::testing {

// Installs that bound and handler; the test main calls it once, and a test
// that replaces them for itself calls it again to put them back.
void InstallTestMainTaskBound();

}  // namespace platform::testing
