/*
 * Measures one named interval with two figures, start and end, in seconds of the monotonic clock.
 * Zero in either means not set, so a start alone marks a running timing. Elapsed time is worked
 * out on demand, and the whole state converts to and from a dictionary.
 */
#include "ads/kestrel/KADTiming.h"

#include <cmath>
#include <limits>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/SaturatingCast.h"

namespace ads::kestrel {

std::shared_ptr<KADTiming> KADTiming::initWithCategory(std::string category) {
    if (category.empty()) return nullptr;
    auto timing = std::make_shared<KADTiming>();
    timing->category_ = std::move(category);
    return timing;
}

std::shared_ptr<KADTiming> KADTiming::initWithDictionaryRepresentation(const platform::Value& dictionary) {
    const platform::Value* category = dictionary.find("category");
    if (!category || !category->string()) return nullptr;
    auto timing = initWithCategory(*category->string());
    if (!timing) return nullptr;
    timing->startSeconds_ = dictionary["start"].asDouble();
    timing->endSeconds_ = dictionary["end"].asDouble();
    // NaN or infinity in the stored data falls back to 0, which reads as not started or, for the
    // end, not ended.
    if (!std::isfinite(timing->startSeconds_)) timing->startSeconds_ = 0;
    if (!std::isfinite(timing->endSeconds_)) timing->endSeconds_ = 0;
    if (const platform::Dictionary* userData = dictionary["userData"].dictionary()) timing->userData_ = *userData;
    return timing;
}

platform::Value KADTiming::dictionaryRepresentation() const {
    platform::Value out = platform::Value::dict({{"category", category_}, {"start", startSeconds_}, {"end", endSeconds_}});
    if (!userData_.empty()) out.set("userData", userData_);
    return out;
}

double KADTiming::now() { return platform::Clock::monotonic(); }

void KADTiming::start() {
    startSeconds_ = now();
    endSeconds_ = 0;
}

void KADTiming::end() {
    // Calling this again moves the end to the later time.
    if (startSeconds_ > 0) endSeconds_ = now();
}

void KADTiming::reset() {
    startSeconds_ = 0;
    endSeconds_ = 0;
}

bool KADTiming::isFromAnotherBoot() const {
    // With a saved start of 5000 and a clock that reads 40 after a restart, the answer is true.
    double t = now();
    return startSeconds_ > t || endSeconds_ > t;
}

std::uint32_t KADTiming::elapsedMilliseconds() const {
    if (startSeconds_ <= 0) return 0;
    // A running timing has end 0, below its start, so the current time is used: start 10 and now
    // 12.5 give 2500.
    double until = endSeconds_ < startSeconds_ ? now() : endSeconds_;
    double ms = (until - startSeconds_) * 1000.0;
    // Written as a negation so that NaN gives 0 too.
    if (!(ms > 0)) return 0;
    constexpr double kMax = std::numeric_limits<std::int32_t>::max();
    // Capped before the cast, because converting a double that does not fit the integer type is
    // undefined.
    return static_cast<std::uint32_t>(ms >= kMax ? kMax : ms);
}

std::string KADTiming::elapsedMillisecondsString() const {
    return platform::StringWithFormat("%d", platform::SaturatingCast<int>(elapsedMilliseconds()));
}

void KADTiming::setValue(const platform::Value& value, const std::string& key) {
    if (value.isNull()) return;
    userData_[key] = value;
}

platform::Value KADTiming::valueForKey(std::string_view key) const {
    auto it = userData_.find(key);
    return it == userData_.end() ? platform::Value() : it->second;
}

void KADTiming::removeValueForKey(std::string_view key) {
    auto it = userData_.find(key);
    if (it != userData_.end()) userData_.erase(it);
}

}  // namespace ads::kestrel
