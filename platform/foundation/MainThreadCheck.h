#pragma once
// Work that may wait on the network or the disk for long (a synchronous URL
// load, unpacking an archive, scanning a store) must never run on the main
// thread, where it freezes the window and the audio's controls. Such work
// says so with AssertOffMainThread("what"); off the main thread it costs a
// thread-local read.
//
// On the main thread it is a fault of the caller. In the program it is
// logged once per `what` ("Main thread: <what> must run on a worker") and the
// work goes on. Tests make it loud: the shared test main installs a handler
// that fails the running test (see platform/testing/TestMain.cpp), so a
// synchronous load that a change moves onto the main thread is caught.

#include <functional>
#include <string_view>

namespace platform {

void AssertOffMainThread(std::string_view what);

// The same check for work that is only wrong in the main loop's tasks:
// parsing, decoding, file reads and writes, long log lines. The main loop
// only applies results; a server's answer, a timer, a tap and everything
// they start run as its tasks (platform/foundation/MainLoopTasks.h), and
// there this work is a fault whatever the input's size. Outside a task the
// main thread is the program's start-up, before the loop turns, or a test's
// own body preparing its files, and may do it.
void AssertOffMainLoop(std::string_view what);

// While alive, AssertOffMainLoop lets the calling thread's work pass: for
// reading and decoding the program's own resources (its bundled pictures and
// sounds, its built-in images), whose size is the program's and not a
// server's or a stranger's file's, and which a screen needs as it is built.
// Never for anything a server sent or a file outside the bundle holds.
class ScopedOwnResourceRead {
public:
    ScopedOwnResourceRead();
    ~ScopedOwnResourceRead();
    ScopedOwnResourceRead(const ScopedOwnResourceRead&) = delete;
    ScopedOwnResourceRead& operator=(const ScopedOwnResourceRead&) = delete;
};

// Replaces what happens on a violation (empty: back to logging once) and
// answers the handler it replaced. Called on the violating (main) thread
// with the `what` it gave.
using MainThreadViolationHandler = std::function<void(std::string_view what)>;
MainThreadViolationHandler SetMainThreadViolationHandler(MainThreadViolationHandler handler);

}  // namespace platform
