#pragma once
// Saves of files that must not hold the thread that makes them (the main
// loop's settings and ad-engine stores): each save is a job (write the file,
// sync it) that one worker thread runs in the order the saves were handed
// over. A newer save of the same file replaces one still waiting, so the file
// ends with its newest content and no older content lands after it.
//
// A save may also be handed over for later (saveAfter): it waits on the
// platform clock, so in manual time it runs once time is advanced past it.
// Changes that come quickly one after another then make one save. wait()
// runs such saves at once: every way out of the program waits, so what was
// handed over is on disk before the process ends.
//
// Off by default: a save then runs on the caller (after any still queued),
// as tests and tools expect, except in a main-loop task, which never waits
// for the disk: its saves always go to the worker. The player turns it on
// and waits for the queue before it exits, so no save handed over is lost.

#include <functional>
#include <string>

namespace platform {

class SaveQueue {
public:
    static void setInBackground(bool on);
    // Whether a save asked here goes to the worker: when turned on, and
    // always in a main-loop task.
    static bool inBackground();
    // Whether the program turned saves in the background on (and so waits
    // for the queue on every way out), wherever it is asked.
    static bool turnedOn();
    // Runs `job`, the save of `file`, on the worker; or now, on the caller,
    // when saves are not in the background.
    static void save(const std::string& file, std::function<void()> job);
    // The same, `delay` seconds of platform time from now. A save of `file`
    // still waiting takes the newer job and keeps the earlier of the two times.
    static void saveAfter(const std::string& file, double delay, std::function<void()> job);
    // Runs the saves handed over for later at once, and waits until every
    // save handed over so far has run.
    static void wait();
    // Waits until the saves that are due have run; those handed over for
    // later keep waiting (tests).
    static void waitForDue();
};

}  // namespace platform
