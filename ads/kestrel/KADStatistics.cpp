/*
 * Collects timings, counters and flags about earlier ads and turns them into the dictionary
 * reported with a request. Timings live in one store, counters and flags in another, and both are
 * reached through one object made on first use. A click enters through urlForClick(), which opens
 * the click timing; addClickTrackingURL() may add to it, and parameters() gathers the figures and
 * clears most of them. The order inside parameters() matters, because later steps delete what
 * earlier ones read.
 */
#include "ads/kestrel/KADStatistics.h"

#include <cmath>
#include <limits>

#include "ads/kestrel/KADConstants.h"
#include "ads/kestrel/KADNetworkUtilities.h"
#include "ads/kestrel/KADNotification.h"
#include "ads/kestrel/KADSignals.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/SaturatingCast.h"
#include "platform/foundation/Text.h"

namespace ads::kestrel {

namespace {

std::unique_ptr<KADStatistics>& SharedStatistics() {
    static std::unique_ptr<KADStatistics> shared;
    return shared;
}

constexpr const char* kClickTiming = "pcl";
constexpr const char* kDateKey = "date";

// A counter is set by a step from what this process saw of it, never by a
// set, so that counts another process adds meanwhile are kept: a reset
// steps back by what was seen, and they stay for the next report.
void SetCounter(KADStatisticsCore& store, const std::string& name, std::int64_t count) {
    const auto number = store.numberForKey(name);
    const std::int64_t seen = number ? number->asInt() : 0;
    std::int64_t step;
    if (__builtin_sub_overflow(count, seen, &step)) {
        store.setNumber(count, name);  // no step reaches it: the far end of the range
    } else if (step != 0) {
        // With 3 seen, a reset to 0 gives a step of -3; if another process has meanwhile raised
        // the stored count to 5, 2 remain for the next report.
        store.addValue(step, name);
    }
}

void ResetCounter(KADStatisticsCore& store, const std::string& name) { SetCounter(store, name, 0); }

}  // namespace

KADStatistics& KADStatistics::sharedStatistics() {
    auto& shared = SharedStatistics();
    if (!shared) shared.reset(new KADStatistics());
    return *shared;
}

// References handed out earlier by sharedStatistics() dangle after this call, so the object must
// be fetched again.
void KADStatistics::releaseSharedStatistics() { SharedStatistics().reset(); }

KADStatistics::KADStatistics()
    : statistics_(KADStatisticsCore::initWithIdentifier("shared")),
      timingMgr_(KADTimingManager::initWithIdentifier("shared")) {}

const std::vector<std::string>& KADStatistics::allTimingNames() {
    static const std::vector<std::string> names = {"prl", "pcl", "ppcl", "pcrl", "plpl", "plpd", "ptime"};
    return names;
}

platform::Dictionary KADStatistics::parameters() {
    platform::Dictionary out;

    // A shown ad that was not clicked reports no pre-click time.
    if (!timingNamed(kClickTiming)) removeTimingNamed("ppcl");

    // A click that sent the user out of the application is measured on the
    // wall clock from the click's date to now.
    std::int64_t leftAppMilliseconds = 0;
    // This must run before the loop below, which removes the click timing, and before "pclb" is
    // cleared near the end.
    if (auto click = timingNamed(kClickTiming)) {
        if (statistics_->numberForKey("pclb")) {
            platform::Value clickDate = click->valueForKey(kDateKey);
            if (const platform::Date* date = clickDate.date()) {
                // A click 2.5 seconds ago gives 2500; the cap of INT32_MAX milliseconds is just
                // under 25 days.
                double ms = (platform::Clock::now() - date->timeIntervalSince1970()) * 1000.0;
                // A clock set back gives nothing rather than a negative figure.
                if (ms > 0) leftAppMilliseconds = static_cast<std::int64_t>(
                                std::fmin(ms, double(std::numeric_limits<std::int32_t>::max())));
            }
        }
        // The date serves only the calculation above: left in place, it would be copied into the
        // report by the loop with the other user data.
        click->removeValueForKey(kDateKey);
    }

    for (const std::string& name : allTimingNames()) {
        auto timing = timingNamed(name);
        if (!timing) continue;
        out[name] = timing->elapsedMillisecondsString();
        for (const auto& [key, value] : timing->keysAndValues()) out[key] = value;
        // "ptime" stays in the store and can be reported again next time; the other timings are
        // reported once.
        if (name != "ptime") removeTimingNamed(name);
    }
    // Replaces the monotonic figure the loop wrote under the same key; when this is 0, that figure
    // stands.
    if (leftAppMilliseconds != 0) out[kClickTiming] = leftAppMilliseconds;

    for (const char* key : {"preqs", "pcbo", "aoi_timedout", "aoi_nofill", "pclb", "plpnc", "plpsnc", "pcc"}) {
        auto number = statistics_->numberForKey(key);
        if (number && platform::SaturatingCast<int>(*number, 0) != 0) out[key] = *number;
    }

    // Cleared only after being copied above. "preqs" is in neither list, so the request count runs
    // on across reports.
    for (const char* flag : {"pcbo", "aoi_timedout", "aoi_nofill", "pclb"}) statistics_->removeObjectForKey(flag);
    for (const char* counter : {"plpnc", "plpsnc", "pcc"}) ResetCounter(*statistics_, counter);
    return out;
}

platform::net::URL KADStatistics::urlForClick(const platform::net::URL& url) {
    if (KADNotification::isNotificationURL(url) || url.absoluteString() == "about:blank") return url;

    incrementClickCount();
    auto click = startTimingNamed(kClickTiming);
    // "pcrl" runs from here to the end of the method and so measures the time spent preparing the
    // click URL, while "ppcl" stops at the click itself.
    startTimingNamed("pcrl");
    endTimingNamed("ppcl");
    click->setValue(platform::Date::now(), kDateKey);

    platform::net::URL result = url;
    auto ai = KADNetworkUtilities::parameterValueForKey("ai", url);
    if (ai && !ai->empty()) {
        click->setValue(*ai, "pai");
        std::string signal;
        // The signal text becomes a query key without value; when there is none, or it cannot be
        // appended, the original URL is returned.
        if (kad_gmcs(*ai, signal) != 0)
            if (auto signed_ = KADNetworkUtilities::appendQueryKey(signal, std::nullopt, url)) result = *signed_;
    }
    endTimingNamed("pcrl");
    return result;
}

void KADStatistics::addClickTrackingURL(const platform::net::URL& url) {
    std::string host = platform::ToLower(url.host());
    std::string_view domain = kKADClickTrackingDomain;
    bool inDomain = host.size() >= domain.size() && host.compare(host.size() - domain.size(), domain.size(), domain) == 0;
    const std::string& path = url.encodedPath();
    // Five characters guarantee that something follows the first four, which are cut off below:
    // "/abcXYZ" gives "XYZ".
    if (!inDomain || path.size() < 5) return;
    // Without a click timing, for example after a report has removed it, the ping is dropped.
    if (auto click = timingNamed(kClickTiming)) click->setValue(path.substr(4), "pit");
}

std::shared_ptr<KADTiming> KADStatistics::startTimingNamed(const std::string& name) {
    auto timing = timingMgr_->addTimingWithCategory(name);
    if (timing) timing->start();
    return timing;
}

void KADStatistics::endTimingNamed(std::string_view name) {
    if (auto timing = timingNamed(name)) timing->end();
}

std::shared_ptr<KADTiming> KADStatistics::timingNamed(std::string_view name) const {
    return timingMgr_->timingForCategory(name);
}

void KADStatistics::removeTimingNamed(std::string_view name) { timingMgr_->removeTimingForCategory(name); }

bool KADStatistics::isTimingClick() const {
    // The answer turns false once the timing has ended or parameters() has removed it.
    auto click = timingNamed(kClickTiming);
    return click && click->isActive();
}

std::int64_t KADStatistics::incrementAdRequestCount() { return statistics_->addValue(1, "preqs"); }

std::int64_t KADStatistics::adRequestCount() const {
    auto number = statistics_->numberForKey("preqs");
    return number ? number->asInt() : 0;
}

void KADStatistics::setAdRequestCount(std::int64_t count) { SetCounter(*statistics_, "preqs", count); }
void KADStatistics::incrementClickCount() { statistics_->addValue(1, "pcc"); }
void KADStatistics::resetClickCount() { ResetCounter(*statistics_, "pcc"); }
void KADStatistics::incrementPageNavigationCount() { statistics_->addValue(1, "plpnc"); }
void KADStatistics::resetPageNavigationCount() { ResetCounter(*statistics_, "plpnc"); }
void KADStatistics::incrementSSLPageNavigationCount() { statistics_->addValue(1, "plpsnc"); }
void KADStatistics::resetSSLPageNavigationCount() { ResetCounter(*statistics_, "plpsnc"); }

// Stored as the number 1, so parameters() picks a flag up with the same non-zero test it uses for
// counters.
void KADStatistics::setFlagWithParameterName(const std::string& name) { statistics_->setNumber(1, name); }
void KADStatistics::resetFlagWithParameterName(std::string_view name) { statistics_->removeObjectForKey(name); }

void KADStatistics::synchronize() {
    statistics_->synchronize();
    timingMgr_->synchronize();
}

}  // namespace ads::kestrel
