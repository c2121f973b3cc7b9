#pragma once
// What the program reads from its home folder once, before the main loop
// turns: small state that many callers ask for later (the device's
// identifier, say), so that none of them reads a file in a main-loop task
// (platform::AssertOffMainLoop). Each piece registers its read while the
// program's static objects are made; the program's start runs them all once
// TAVIO_HOME is known, and the shared test main at the start of each test,
// which plays the program's start for its fresh home.
//
// Reads run in the order registered, on the caller; a read may run again for
// another home (tests), so each keeps what it read with the folder it read.

#include <functional>

namespace platform {

// Answers true, for use in a namespace-scope initialiser.
bool RegisterStartupRead(std::function<void()> read);
void RunStartupReads();

}  // namespace platform
