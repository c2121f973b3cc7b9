/*
 * Holds one identifier's live timings in timings_ and mirrors them in user defaults. The
 * constructor fills timings_ and stored_ from the keys it finds; adding and removing then touch
 * timings_ alone. synchronize() compares the two maps, writes or removes what differs and brings
 * stored_ up to date. It runs at the termination notice and from the destructor, so other changes
 * stay in memory until one of these or a caller saves them.
 */
#include "ads/kestrel/KADTimingManager.h"

#include <vector>

#include "ads/kestrel/KADStatisticsCore.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Application.h"

namespace ads::kestrel {

std::string KADTimingManager::defaultsKey(std::string_view identifier) {
    return "kestrel_timing_" + std::string(identifier);
}

std::string KADTimingManager::defaultsKey(std::string_view identifier, std::string_view category) {
    return defaultsKey(identifier) + "." + std::string(category);
}

std::unique_ptr<KADTimingManager> KADTimingManager::initWithIdentifier(std::string identifier) {
    // make_unique cannot reach the private constructor, hence the plain new.
    return std::unique_ptr<KADTimingManager>(new KADTimingManager(std::move(identifier)));
}

KADTimingManager::KADTimingManager(std::string identifier)
    : identifier_(std::move(identifier)),
      willTerminate_(platform::ui::kApplicationWillTerminateNotification,
                     &platform::ui::Application::sharedApplication(),
                     [this](const platform::Notification&) { synchronize(); }) {
    // Comes before the scan, so that whatever this call puts under the per-timing keys is loaded
    // with the rest.
    KADStatisticsCore::takeOverOlderForm(defaultsKey(identifier_));
    auto& defaults = platform::UserDefaults::standard();
    const std::string prefix = defaultsKey(identifier_, "");
    std::vector<std::string> dropped;
    for (const auto& [key, form] : defaults.dictionaryRepresentation()) {
        if (!key.starts_with(prefix)) continue;
        const std::string category = key.substr(prefix.size());
        auto timing = KADTiming::initWithDictionaryRepresentation(form);
        // The category inside the form must match the one in the key, because synchronize() builds
        // the key again from the map's category.
        if (!timing || timing->category() != category || timing->isFromAnotherBoot()) {
            dropped.push_back(key);
            continue;
        }
        stored_[category] = form;
        timings_[category] = std::move(timing);
    }
    // Removed once the walk is over, so that the defaults do not change under the loop.
    for (const auto& key : dropped) defaults.removeObjectForKey(key);
}

KADTimingManager::~KADTimingManager() { synchronize(); }

std::shared_ptr<KADTiming> KADTimingManager::addTimingWithCategory(const std::string& category) {
    auto timing = KADTiming::initWithCategory(category);
    addTiming(timing);
    return timing;
}

void KADTimingManager::addTiming(std::shared_ptr<KADTiming> timing) {
    if (!timing) return;
    std::string category = timing->category();
    timings_[category] = std::move(timing);
}

std::shared_ptr<KADTiming> KADTimingManager::timingForCategory(std::string_view category) const {
    auto it = timings_.find(category);
    return it == timings_.end() ? nullptr : it->second;
}

void KADTimingManager::removeTimingForCategory(std::string_view category) {
    auto it = timings_.find(category);
    if (it != timings_.end()) timings_.erase(it);
}

void KADTimingManager::removeTiming(const std::shared_ptr<KADTiming>& timing) {
    if (!timing) return;
    auto it = timings_.find(timing->category());
    // The pointer is compared too: a timing already replaced by a newer one of its category must
    // not take the newer one out.
    if (it != timings_.end() && it->second == timing) timings_.erase(it);
}

void KADTimingManager::removeTimingsForCategories(const std::vector<std::string>& categories) {
    for (const auto& category : categories) removeTimingForCategory(category);
}

// The saved keys stay until the next synchronize(), which finds them in stored_ but no longer in
// timings_.
void KADTimingManager::removeAllTimings() { timings_.clear(); }

std::vector<std::string> KADTimingManager::categories() const {
    std::vector<std::string> out;
    for (const auto& entry : timings_) out.push_back(entry.first);
    return out;
}

std::vector<std::shared_ptr<KADTiming>> KADTimingManager::timings() const {
    std::vector<std::shared_ptr<KADTiming>> out;
    for (const auto& entry : timings_) out.push_back(entry.second);
    return out;
}

// Say a and b were loaded, a has changed since, b was removed, and another process saved c. Then a
// is set, b's key is removed, and c is left alone, being in neither map.
void KADTimingManager::synchronize() {
    auto& defaults = platform::UserDefaults::standard();
    for (const auto& [category, timing] : timings_) {
        platform::Value form = timing->dictionaryRepresentation();
        auto stored = stored_.find(category);
        if (stored != stored_.end() && stored->second == form) continue;
        defaults.setObject(defaultsKey(identifier_, category), form);
        stored_.insert_or_assign(category, std::move(form));
    }
    for (auto it = stored_.begin(); it != stored_.end();) {
        if (timings_.count(it->first)) {
            ++it;
            continue;
        }
        defaults.removeObjectForKey(defaultsKey(identifier_, it->first));
        it = stored_.erase(it);
    }
    defaults.synchronize();
}

}  // namespace ads::kestrel
