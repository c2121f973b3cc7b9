#include "ads/kestrel/KADTimingManager.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Application.h"

namespace ads::kestrel {

std::string KADTimingManager::defaultsKey(std::string_view identifier) {
    return "kestrel_timing_" + std::string(identifier);
}

std::unique_ptr<KADTimingManager> KADTimingManager::initWithIdentifier(std::string identifier) {
    return std::unique_ptr<KADTimingManager>(new KADTimingManager(std::move(identifier)));
}

KADTimingManager::KADTimingManager(std::string identifier)
    : identifier_(std::move(identifier)),
      willTerminate_(platform::ui::kApplicationWillTerminateNotification,
                     &platform::ui::Application::sharedApplication(),
                     [this](const platform::Notification&) { synchronize(); }) {
    auto saved = platform::UserDefaults::standard().dictionaryForKey(defaultsKey(identifier_));
    if (!saved) return;
    for (const auto& [category, form] : *saved) {
        auto timing = KADTiming::initWithDictionaryRepresentation(form);
        if (!timing || timing->category() != category) continue;
        if (timing->isFromAnotherBoot()) continue;
        timings_[category] = std::move(timing);
    }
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
    if (it != timings_.end() && it->second == timing) timings_.erase(it);
}

void KADTimingManager::removeTimingsForCategories(const std::vector<std::string>& categories) {
    for (const auto& category : categories) removeTimingForCategory(category);
}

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

void KADTimingManager::synchronize() {
    platform::Dictionary forms;
    for (const auto& [category, timing] : timings_) forms[category] = timing->dictionaryRepresentation();
    auto& defaults = platform::UserDefaults::standard();
    defaults.setObject(defaultsKey(identifier_), std::move(forms));
    defaults.synchronize();
}

}  // namespace ads::kestrel
