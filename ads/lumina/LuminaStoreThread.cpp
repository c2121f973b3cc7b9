#include "ads/lumina/LuminaStoreThread.h"

#include <atomic>

#include "ads/lumina/LuminaAdServer.h"
#include "ads/lumina/LuminaAdServerState.h"
#include "ads/lumina/MMAdServerLink.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/MainLoopTasks.h"
#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/Thread.h"

namespace lumina {

namespace {

std::atomic<std::uint64_t>& Version() {
    static std::atomic<std::uint64_t> version{0};
    return version;
}

}  // namespace

platform::SerialThread& LuminaStoreThread::thread() {
    // After each job: a server let go meanwhile is not kept by this thread,
    // and a job that changed a store has the main thread's copy of the
    // qualified ads read anew.
    static auto* thread = new platform::SerialThread("lumina-store", [] {
        MMAdServerLink::releaseThreadHold();
        static std::uint64_t seen = 0;  // this thread's
        const std::uint64_t now = Version().load();
        if (now == seen) return;
        seen = now;
        platform::RunLoop::main().post([] {
            // Kept while a copy is wanted: once read, or while a server lives.
            if (LuminaAdServer::hasPickSnapshot() || ServerState::get().shared) LuminaAdServer::refreshPickSnapshot();
        });
    });  // never destroyed
    return *thread;
}

std::uint64_t LuminaStoreThread::storeVersion() { return Version().load(); }

void LuminaStoreThread::storeChanged() { ++Version(); }

namespace {
std::atomic<bool> gCheckWaits{false};
}  // namespace

void LuminaStoreThread::checkWaits(bool on) { gCheckWaits = on; }

void LuminaStoreThread::checkWaitAllowed() {
    if (gCheckWaits && platform::Thread::isMainThread() && platform::InMainLoopTask()) {
        platform::AssertOffMainThread("a main-loop task's wait for the Lumina store thread");
    }
}

}  // namespace lumina
