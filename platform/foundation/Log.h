#pragma once
// The system log: one line per call on standard error. Tests capture the lines.

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Writes `line` (a newline is added) to standard error, and to every live capture.
// A line over 4 KiB is work for a worker: the main thread logging one is a
// fault of the caller (platform::AssertOffMainThread). A line over 64 KiB is
// cut there, with a note of how many bytes were left out, so that no line
// holds the log's lock for long.
void Log(std::string_view line);
// printf-style formatting, then Log().
void Logf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// printf-style formatting into a std::string.
std::string StringWithFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// While alive, records every logged line (from any thread). With `quiet`,
// captured lines are not written to standard error.
class LogCapture {
public:
    explicit LogCapture(bool quiet = true);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    bool contains(std::string_view fragment) const;  // any line containing it
    void clear();

private:
    struct State;
    State* state_;
};

}  // namespace platform
