#pragma once
// One stopwatch of the statistics, on the monotonic clock, with a little
// user data ("pai", "pit", "date") that is reported with it.
//
// Monotonic seconds count from the machine's start, so a timing saved
// before a restart of the machine may lie in the future after it: such a
// timing is dropped when loaded (KADTimingManager), and an elapsed time is
// never negative. Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace ads::kestrel {

class KADTiming {
public:
    // Nothing for an empty category.
    [[nodiscard]] static std::shared_ptr<KADTiming> initWithCategory(std::string category);
    // Nothing unless "category" is a non-empty string; "start" and "end"
    // default to 0.
    [[nodiscard]] static std::shared_ptr<KADTiming> initWithDictionaryRepresentation(const platform::Value& dictionary);
    platform::Value dictionaryRepresentation() const;

    // The clock timings run on.
    static double now();

    const std::string& category() const { return category_; }
    double startSeconds() const { return startSeconds_; }
    double endSeconds() const { return endSeconds_; }

    void start();  // start = now, end = 0
    void end();    // end = now, only when started
    void reset();  // not started
    bool isActive() const { return startSeconds_ > 0 && endSeconds_ == 0; }
    // True when it started or ended after now: saved before the machine
    // restarted, its figures mean nothing.
    bool isFromAnotherBoot() const;

    // (end, or now while running) - start, in whole milliseconds; 0 when it
    // never started or would be negative; at most INT32_MAX.
    std::uint32_t elapsedMilliseconds() const;
    std::string elapsedMillisecondsString() const;

    // A null value is ignored.
    void setValue(const platform::Value& value, const std::string& key);
    platform::Value valueForKey(std::string_view key) const;
    void removeValueForKey(std::string_view key);
    const platform::Dictionary& keysAndValues() const { return userData_; }

    std::shared_ptr<KADTiming> copy() const { return std::make_shared<KADTiming>(*this); }

    KADTiming() = default;

private:
    std::string category_;
    double startSeconds_ = 0;
    double endSeconds_ = 0;
    platform::Dictionary userData_;
};

}  // namespace ads::kestrel
