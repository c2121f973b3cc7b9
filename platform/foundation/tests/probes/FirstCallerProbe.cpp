// A program whose first word with the main run loop comes from a worker (as
// a store's thread begun at start may ask whether it is on the main thread
// before the main thread has touched the loop). Prints what the worker and
// then the process's main thread were told: "worker W main M".
#include <cstdio>
#include <thread>

#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/Thread.h"

int main() {
    bool workerOnMain = true;
    std::thread([&] {
        platform::AssertOffMainThread("a probe's first check");
        workerOnMain = platform::Thread::isMainThread();
    }).join();
    std::printf("worker %d main %d\n", workerOnMain ? 1 : 0, platform::Thread::isMainThread() ? 1 : 0);
    return 0;
}
