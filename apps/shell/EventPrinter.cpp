/*
 * Counts the process's notifications by name and numbers them in order of arrival, so that a
 * caller can note sequence() and later ask firstAfter() whether an event has come since. One mutex
 * guards the counts, the places and the output stream, which keeps printed lines whole and in the
 * order of their numbers.
 */
#include "apps/shell/EventPrinter.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Value.h"

namespace shell {

EventPrinter::EventPrinter(std::FILE* out) : out_(out) {
    platform::NotificationCenter::defaultCenter().addObserver(
        this, "", nullptr, [this](const platform::Notification& n) { seen(n); });
}

EventPrinter::~EventPrinter() { platform::NotificationCenter::defaultCenter().removeObserver(this); }

unsigned EventPrinter::count(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto it = counts_.find(name);
    return it == counts_.end() ? 0 : it->second;
}

std::uint64_t EventPrinter::sequence() const {
    std::lock_guard lock(mutex_);
    return sequence_;
}

std::optional<std::uint64_t> EventPrinter::firstAfter(const std::string& name, std::uint64_t after) const {
    std::lock_guard lock(mutex_);
    auto it = places_.find(name);
    if (it == places_.end()) return std::nullopt;
    // Places are appended in rising order, so the first match is the earliest: with 3, 7 and 9
    // kept, asking after 7 gives 9.
    for (std::uint64_t place : it->second)
        if (place > after) return place;
    return std::nullopt;
}

void EventPrinter::say(const std::string& line) {
    std::lock_guard lock(mutex_);
    if (!out_) return;
    std::fprintf(out_, "tavio: %s\n", line.c_str());
    std::fflush(out_);
}

std::string EventPrinter::Describe(const platform::Notification& notification) {
    std::string line = "event " + notification.name;
    const platform::Value& info = notification.userInfo;
    const platform::Dictionary* dictionary = info.dictionary();
    if (!dictionary) return line;
    for (const auto& [key, value] : *dictionary) {
        if (!value.isString()) continue;
        std::string text;
        for (char c : value.asString()) {
            // Quotes and backslashes are escaped and line breaks become spaces, so an event stays
            // on one line and its values can be told apart.
            if (c == '"' || c == '\\') text += '\\';
            text += (c == '\n' || c == '\r') ? ' ' : c;
        }
        line += " " + key + "=\"" + text + "\"";
    }
    return line;
}

void EventPrinter::seen(const platform::Notification& notification) {
    // The text is built before the lock is taken, so formatting does not hold up other posting
    // threads.
    const std::string line = out_ ? Describe(notification) : std::string();
    std::lock_guard lock(mutex_);
    ++counts_[notification.name];
    auto& places = places_[notification.name];
    places.push_back(++sequence_);
    if (places.size() > kLatestKept) places.pop_front();
    if (!out_) return;
    std::fprintf(out_, "%s\n", line.c_str());
    std::fflush(out_);
}

}  // namespace shell
