#pragma once
// Checks of work that must run on a worker (MainThreadCheck.h) that are in
// place before every caller of that work has been moved off the main loop:
// each kind checks nothing until a program enforces it, once the callers it
// runs are mended (a test program whose modules do that work on workers
// enforces it for its tests). Enforced, a check is AssertOffMainLoop itself,
// as the file, property-list and XML checks are.
//
// Held so far: "JSON parsing", "picture decoding", "sound decoding".

#include <string_view>

namespace platform {

// Off the main thread it costs a thread-local read.
void AssertOffMainThreadWhenEnforced(std::string_view what);

// Process-wide; every kind is held at start but those that
// TAVIO_ENFORCE_HELD_CHECKS names ("all", or kinds separated by commas: a
// run that looks for every caller still on the main loop). An empty `what`
// stands for every kind, held now or later.
void EnforceHeldMainThreadCheck(std::string_view what, bool on = true);
bool HeldMainThreadCheckEnforced(std::string_view what);

}  // namespace platform
