#pragma once
// The named timings of one identifier, kept in user defaults under
// "kestrel_timing_<identifier>" as category -> the timing's dictionary.
// Saved when the application will terminate and when the manager goes;
// timings from before a restart of the machine (see KADTiming) are dropped
// when loaded. Main thread only.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ads/kestrel/KADObserverToken.h"
#include "ads/kestrel/KADTiming.h"

namespace ads::kestrel {

class KADTimingManager {
public:
    static std::unique_ptr<KADTimingManager> initWithIdentifier(std::string identifier);
    ~KADTimingManager();
    KADTimingManager(const KADTimingManager&) = delete;
    KADTimingManager& operator=(const KADTimingManager&) = delete;

    // A new timing (not started) replaces any of that category.
    std::shared_ptr<KADTiming> addTimingWithCategory(const std::string& category);
    void addTiming(std::shared_ptr<KADTiming> timing);
    std::shared_ptr<KADTiming> timingForCategory(std::string_view category) const;
    void removeTimingForCategory(std::string_view category);
    void removeTiming(const std::shared_ptr<KADTiming>& timing);
    void removeTimingsForCategories(const std::vector<std::string>& categories);
    void removeAllTimings();
    std::vector<std::string> categories() const;
    std::vector<std::shared_ptr<KADTiming>> timings() const;
    // Writes the timings to user defaults and saves them.
    void synchronize();

    static std::string defaultsKey(std::string_view identifier);

private:
    explicit KADTimingManager(std::string identifier);
    std::string identifier_;
    std::map<std::string, std::shared_ptr<KADTiming>, std::less<>> timings_;
    KADObserverToken willTerminate_;
};

}  // namespace ads::kestrel
