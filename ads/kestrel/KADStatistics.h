#pragma once
// How the previous ads fared, reported with each new ad request: timings
// ("prl", "pcl", "ppcl", "pcrl", "plpl", "plpd", "ptime"), values kept in
// the click's timing ("pai", "pit"), counters ("preqs", "pcc", "plpnc",
// "plpsnc") and flags ("pclb", "pcbo", "aoi_timedout", "aoi_nofill").
// One shared object for the process over two persistent stores (identifier
// "shared"). Every parameters() is a report: it resets what it reports
// (see the source for the rules). Main thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ads/kestrel/KADStatisticsCore.h"
#include "ads/kestrel/KADTimingManager.h"
#include "platform/net/URL.h"

namespace ads::kestrel {

class KADStatistics {
public:
    static KADStatistics& sharedStatistics();
    // Drops the shared object (its stores save themselves); the next
    // sharedStatistics() loads them again, as after a restart.
    static void releaseSharedStatistics();

    // The timing names, in the order they are reported.
    static const std::vector<std::string>& allTimingNames();

    // The report, and its resets.
    platform::Dictionary parameters();

    // A click on `url`: counts it and starts the click timings; answers the
    // URL to load (with the click signal when there is one). Message URLs
    // and "about:blank" pass unchanged and count nothing.
    platform::net::URL urlForClick(const platform::net::URL& url);
    // A click-tracking ping finished: its path holds the impression ticket.
    void addClickTrackingURL(const platform::net::URL& url);

    // Replaces any timing of that name with a started one.
    std::shared_ptr<KADTiming> startTimingNamed(const std::string& name);
    void endTimingNamed(std::string_view name);
    std::shared_ptr<KADTiming> timingNamed(std::string_view name) const;
    void removeTimingNamed(std::string_view name);
    bool isTimingClick() const;

    // The counters change by steps, a set or a reset included (a step from
    // what this process sees), so that another player's counts are kept.
    std::int64_t incrementAdRequestCount();
    std::int64_t adRequestCount() const;
    void setAdRequestCount(std::int64_t count);
    void incrementClickCount();
    void resetClickCount();
    void incrementPageNavigationCount();
    void resetPageNavigationCount();
    void incrementSSLPageNavigationCount();
    void resetSSLPageNavigationCount();

    void setFlagWithParameterName(const std::string& name);
    void resetFlagWithParameterName(std::string_view name);
    void setClickBackgroundedApp() { setFlagWithParameterName("pclb"); }
    void resetClickBackgroundedApp() { resetFlagWithParameterName("pclb"); }
    void setBreakOutToSafari() { setFlagWithParameterName("pcbo"); }
    void resetBreakOutToSafari() { resetFlagWithParameterName("pcbo"); }
    void setAppOpenInterstitialNoFill() { setFlagWithParameterName("aoi_nofill"); }
    void resetAppOpenInterstitialNoFill() { resetFlagWithParameterName("aoi_nofill"); }
    void setAppOpenInterstitialTimeOut() { setFlagWithParameterName("aoi_timedout"); }
    void resetAppOpenInterstitialTimeOut() { resetFlagWithParameterName("aoi_timedout"); }

    // Saves both stores.
    void synchronize();

    KADStatisticsCore& statisticsCore() { return *statistics_; }
    KADTimingManager& timingManager() { return *timingMgr_; }

private:
    KADStatistics();
    std::unique_ptr<KADStatisticsCore> statistics_;
    std::unique_ptr<KADTimingManager> timingMgr_;
};

}  // namespace ads::kestrel
