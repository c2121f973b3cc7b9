#pragma once
// The named timings of one identifier, kept in user defaults each under a
// key of its own, "kestrel_timing_<identifier>.<category>" -> the timing's
// dictionary. Saved when the application will terminate and when the
// manager goes; a save sets only the timings this manager changed since it
// read or saved them, and removes only those it removed, so that another
// process on the same home (a second player) keeps its own. Timings from
// before a restart of the machine (see KADTiming) are dropped when loaded.
// The older form, every timing in one dictionary under
// "kestrel_timing_<identifier>", is taken over once when loaded. Main
// thread only.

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
    // Writes the timings changed to user defaults and saves them.
    void synchronize();

    // The user-defaults key of one timing.
    static std::string defaultsKey(std::string_view identifier, std::string_view category);
    // The older form's key: every timing in one dictionary.
    static std::string defaultsKey(std::string_view identifier);

private:
    explicit KADTimingManager(std::string identifier);
    std::string identifier_;
    std::map<std::string, std::shared_ptr<KADTiming>, std::less<>> timings_;
    // Each timing's form as this manager last read or wrote it.
    std::map<std::string, platform::Value, std::less<>> stored_;
    KADObserverToken willTerminate_;
};

}  // namespace ads::kestrel
