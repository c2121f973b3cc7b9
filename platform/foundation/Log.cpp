#include "platform/foundation/Log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "platform/foundation/LogFile.h"
#include "platform/foundation/MainThreadCheck.h"

namespace platform {

namespace {

constexpr std::size_t kLongLogLine = 4096;
constexpr std::size_t kLongestLogLine = 65536;

struct CaptureState {
    bool quiet = true;
    std::vector<std::string> lines;  // guarded by the registry mutex
};

// Every live capture; one mutex guards the list and every capture's lines so
// that a line is recorded by all captures and written out as one unit.
struct Registry {
    std::mutex mutex;
    std::vector<CaptureState*> captures;
    bool toStandardError = true;
    std::FILE* file = nullptr;  // never closed: threads may log during exit
};

Registry& registry() {
    static Registry* r = new Registry;  // never destroyed: threads may log during exit
    return *r;
}

std::string vformat(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    char small[512];
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

}  // namespace

struct LogCapture::State : CaptureState {};

void Log(std::string_view line) {
    // Formatting and writing a long line is work whose size someone else
    // chose (an answer logged whole), and the log's one lock is held while
    // it is written: the main thread logs only short lines, and no line,
    // from any thread, holds the lock for more than kLongestLogLine bytes.
    if (line.size() > kLongLogLine) AssertOffMainLoop("logging a long line");
    std::string cut;
    if (line.size() > kLongestLogLine) {
        cut.assign(line.substr(0, kLongestLogLine));
        cut += " [" + std::to_string(line.size() - kLongestLogLine) + " more bytes]";
        line = cut;
    }
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    bool quiet = false;
    for (CaptureState* c : r.captures) {
        c->lines.emplace_back(line);
        quiet = quiet || c->quiet;
    }
    if (quiet) return;
    // One line each, whatever line breaks the text ends with.
    std::string_view text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    std::string out(text);
    out.push_back('\n');
    if (r.file) {
        std::fwrite(out.data(), 1, out.size(), r.file);
        std::fflush(r.file);
    }
    if (r.toStandardError || !r.file) {
        std::fwrite(out.data(), 1, out.size(), stderr);
        std::fflush(stderr);
    }
}

bool SetLogFile(const std::string& file, std::size_t rotateBytes) {
    std::FILE* opened = nullptr;
    if (!file.empty()) {
        std::error_code ignored;
        const std::filesystem::path path(file);
        if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ignored);
        const auto size = std::filesystem::file_size(path, ignored);
        if (!ignored && size > rotateBytes) std::filesystem::rename(path, file + ".1", ignored);
        opened = std::fopen(file.c_str(), "a");
    }
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (r.file) std::fclose(r.file);
    r.file = opened;
    return file.empty() || opened;
}

void SetLogToStandardError(bool on) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.toStandardError = on;
}

void Logf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string line = vformat(format, args);
    va_end(args);
    Log(line);
}

std::string StringWithFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out = vformat(format, args);
    va_end(args);
    return out;
}

LogCapture::LogCapture(bool quiet) : state_(new State) {
    state_->quiet = quiet;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.captures.push_back(state_);
}

LogCapture::~LogCapture() {
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        CaptureState* mine = state_;
        r.captures.erase(std::remove(r.captures.begin(), r.captures.end(), mine), r.captures.end());
    }
    delete state_;
}

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard lock(registry().mutex);
    return state_->lines;
}

bool LogCapture::contains(std::string_view fragment) const {
    std::lock_guard lock(registry().mutex);
    return std::any_of(state_->lines.begin(), state_->lines.end(),
                       [&](const std::string& l) { return l.find(fragment) != std::string::npos; });
}

void LogCapture::clear() {
    std::lock_guard lock(registry().mutex);
    state_->lines.clear();
}

}  // namespace platform
