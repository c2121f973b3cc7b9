#pragma once
// Watches every named event posted in the process (the radio core's events
// and the platform's notices) and keeps a count per name; when asked to, it
// prints one line per event to a stream: "event NAME" and the event's text
// values ("event Radio_SongInfo artist=\"...\" title=\"...\"").
//
// Events arrive on whichever thread posts them, so the counts and the
// printing are kept under a lock.

#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace platform {
struct Notification;
}

namespace shell {

class EventPrinter {
public:
    // `out` may be null: count without printing.
    explicit EventPrinter(std::FILE* out);
    ~EventPrinter();
    EventPrinter(const EventPrinter&) = delete;
    EventPrinter& operator=(const EventPrinter&) = delete;

    // How many events of `name` have been seen so far.
    unsigned count(const std::string& name) const;
    // Every event has its place in the order they came: 1 for the first.
    // How many have come (the place of the last one).
    std::uint64_t sequence() const;
    // The place of the first event of `name` that came after place `after`
    // (among the latest kLatestKept of that name), if one has.
    std::optional<std::uint64_t> firstAfter(const std::string& name, std::uint64_t after) const;
    static constexpr std::size_t kLatestKept = 64;
    // Prints a line of the shell's own ("tavio: ...") in order with the events.
    void say(const std::string& line);

    // The line printed for a notification (without the newline).
    static std::string Describe(const platform::Notification& notification);

private:
    void seen(const platform::Notification& notification);

    std::FILE* out_;
    mutable std::mutex mutex_;
    std::map<std::string, unsigned, std::less<>> counts_;
    std::uint64_t sequence_ = 0;
    std::map<std::string, std::deque<std::uint64_t>, std::less<>> places_;
};

}  // namespace shell
