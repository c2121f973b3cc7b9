#pragma once
// A fixture for the tracking tests: an Info.plist of the test's own making,
// environment variables set for the test alone, the log captured, and the
// tracker's shared objects fresh.

#include <gtest/gtest.h>

#include <list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/tests/ScopedEnv.h"
#include "platform/testing/Pump.h"
#include "tracking/LuminaAnalyticsManager.h"
#include "tracking/LuminaTrackedEventDatabase.h"

namespace tracking::testing {

class TrackingTest : public ::testing::Test {
protected:
    void SetUp() override {
        LuminaAnalyticsManager::resetShared();
        useInfo(platform::Dictionary{});
    }
    void TearDown() override {
        env_.clear();
        platform::Bundle::resetMain();
        LuminaAnalyticsManager::resetShared();
    }

    // The main bundle's Info.plist holds exactly `info`.
    void useInfo(platform::Dictionary info) {
        const std::string resources = platform::Paths::join(platform::Paths::home(), "resources");
        platform::FileManager::defaultManager().createDirectory(resources, true);
        ASSERT_TRUE(platform::PropertyList::writeFile(platform::Value(std::move(info)), resources + "/Info.plist",
                                                      platform::PropertyList::Format::XML));
        setEnv("TAVIO_RESOURCES", resources);
        platform::Bundle::resetMain();
    }
    void setEnv(const std::string& name, std::optional<std::string> value) { env_.emplace_back(name, value); }
    void setDefault(const std::string& key, platform::Value value) {
        platform::UserDefaults::standard().setObject(key, std::move(value));
    }

    platform::LogCapture log_;

private:
    std::list<platform::testing_support::ScopedEnv> env_;
};

// The store's direct readings and changes wait for the disk: a test, as their
// client, makes them on a worker, never on the main thread.
template <class Fn>
auto OnStoreClient(Fn&& fn) {
    return platform::testing::OnWorker(std::forward<Fn>(fn));
}
inline std::optional<std::vector<LuminaTrackedEvent>> QueuedOf(LuminaTrackedEventDatabase& db) {
    return OnStoreClient([&] { return db.retrieveQueuedEvents(); });
}

}  // namespace tracking::testing
