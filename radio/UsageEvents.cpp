/*
 * Passes usage event numbers to one replaceable sink, guarded by a mutex.
 */
#include "radio/UsageEvents.h"

#include <mutex>

namespace radio {

namespace {
std::mutex gMutex;
UsageEvents::Sink gSink;
}  // namespace

void UsageEvents::SetSink(Sink sink) {
    std::lock_guard lock(gMutex);
    gSink = std::move(sink);
}

void UsageEvents::Report(int eventNumber) {
    Sink sink;
    {
        std::lock_guard lock(gMutex);
        // Copied under the lock but called outside it, so a sink may itself call Report() or
        // SetSink() without deadlock.
        sink = gSink;
    }
    if (sink) sink(eventNumber);
}

}  // namespace radio
