#pragma once
// A fixture for the ad runtime's tests: the tracking test's own Info.plist,
// environment and captured log, a fixed time zone and manual time, the
// network reachable over the carrier, and a fresh ad cache store.

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ads/lumina/LuminaOutsideOpen.h"
#include "ads/lumina/MMAdServerLink.h"
#include "ads/lumina/LuminaStoreThread.h"
#include "ads/lumina/MMCachedAdDatabase.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Clock.h"
#include "platform/net/Reachability.h"
#include "tracking/MMReachability.h"
#include "tracking/tests/TrackingTestSupport.h"

namespace lumina::testing {

// A cache folder's items without the files SQLite keeps beside a store
// kept in a write-ahead log ("-wal", "-shm"): they are the store's.
inline std::vector<std::string> WithoutStoreLogs(std::optional<std::vector<std::string>> names) {
    std::vector<std::string> kept;
    for (auto& name : names.value_or(std::vector<std::string>{})) {
        const auto ends = [&](std::string_view end) {
            return name.size() >= end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0;
        };
        if (ends(".sql-wal") || ends(".sql-shm")) continue;
        kept.push_back(std::move(name));
    }
    return kept;
}

// 2027-01-15 08:00:00 UTC.
inline constexpr double kStart = 1800000000.0;

// The ad server's side, recorded.
class RecordingLink : public MMAdServerLink {
public:
    void verfiyThenDownloadCloseButtonByName(const std::string& name) override { closeButtons.push_back(name); }
    std::optional<std::string> userAgent() const override { return agent; }
    bool isMediaOverrideDisabled() const override { return overrideDisabled; }
    struct Report {
        std::optional<std::string> adID;
        bool onDevice;
        bool downloaded;
        bool operator==(const Report&) const = default;
    };
    void downloadNextAd(const std::optional<std::string>& adID, bool onDevice, bool downloaded) override {
        reports.push_back({adID, onDevice, downloaded});
    }
    std::vector<std::string> closeButtons;
    std::optional<std::string> agent;
    bool overrideDisabled = false;
    std::vector<Report> reports;
};

class LuminaTest : public tracking::testing::TrackingTest {
protected:
    void SetUp() override {
        TrackingTest::SetUp();
        setEnv("TZ", "UTC");
        tzset();
        platform::Clock::useManualTime(kStart);
        tracking::MMReachability::resetShared();
        platform::net::Reachability::setOverrideFlags(platform::net::kReachabilityReachable | platform::net::kReachabilityTransientConnection |
                                                      platform::net::kReachabilityIsWWAN);
        setDefault("LuminaLogLevel", "VERBOSE");
        MMCachedAdDatabase::resetShared();
        LuminaOutsideOpen::resetShared();
        // A main-loop task that waits for the store thread fails the test.
        LuminaStoreThread::checkWaits(true);
        link_ = std::make_shared<RecordingLink>();
        registration_ = MMAdServerLink::registerLink(link_);
    }
    void TearDown() override {
        registration_.reset();
        MMCachedAdDatabase::resetShared();
        platform::net::Reachability::clearOverrides();
        tracking::MMReachability::resetShared();
        platform::Clock::useRealTime();
        TrackingTest::TearDown();
        tzset();
    }

    MMCachedAdDatabase& db() { return MMCachedAdDatabase::sharedInstance(); }
    // Lets the store thread finish what was handed to it and the main loop
    // apply the answers (and the work those hand over in turn).
    static void settle() {
        for (int i = 0; i < 4; ++i) {
            LuminaStoreThread::drain();
            platform::RunLoop::main().runPending();
        }
    }
    // Closes the store and opens it again, as a new run of the program would.
    void restart() { MMCachedAdDatabase::resetShared(); }

    std::shared_ptr<RecordingLink> link_;

private:
    std::unique_ptr<MMAdServerLink::Registration> registration_;
};

}  // namespace lumina::testing
