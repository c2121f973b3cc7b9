#pragma once
// What the tracker and dispatcher tests share: a scripted collector on
// loopback that the collector setting points at, manual time, and a pump of
// the main run loop that never moves time (the tests move it themselves).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "analytics/KANDataDispatcher.h"
#include "analytics/KANStoreThread.h"
#include "analytics/KANTracker.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Random.h"
#include "platform/foundation/RunLoop.h"
#include "platform/testing/HangGuard.h"
#include "platform/testing/Pump.h"
#include "sim/AnalyticsCollector.h"

namespace analytics::testing_support {

// Readings of the tracker's store, made on the store's thread (from a
// worker) once the work handed to it before is done.
inline unsigned StoredEvents() {
    return platform::testing::OnWorker([] {
        auto store = KANTracker::sharedTracker().store();
        return KANStoreThread::run([store] { return store ? store->storedEvents() : 0u; });
    });
}
inline std::vector<KANEvent> StoredRecords() {
    return platform::testing::OnWorker([] {
        auto store = KANTracker::sharedTracker().store();
        return KANStoreThread::run([store] { return store ? store->peekEvents() : std::vector<KANEvent>(); });
    });
}

class CollectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Clock::useManualTime();
        platform::Random::seed(7);
        std::string error;
        ASSERT_TRUE(collector.start(&error)) << error;
        setenv(KANDataDispatcher::kCollectorURLKey, collector.baseURL().c_str(), 1);
    }
    void TearDown() override {
        KANTracker::sharedTracker().stopTracker();
        // The store closes on its thread: closed before the next test touches the file.
        platform::testing::OnWorker([] { KANStoreThread::drain(); });
        collector.stop();
    }

    // Runs what is ready on the main loop until `done` (network answers come
    // from other threads); false only when a hang guard ends a wait for what
    // never came.
    static bool pumpUntil(const std::function<bool()>& done) {
        const platform::testing::HangGuard guard;
        while (!done()) {
            if (guard.expired()) return false;
            platform::RunLoop::main().runPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // Runs the loop for a while of real time (to see that nothing happens).
    static void pumpFor(std::chrono::milliseconds span) {
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) {
            platform::RunLoop::main().runPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    sim::AnalyticsCollector collector;
};

}  // namespace analytics::testing_support
