// The tracking library's event store and upload:
//
//   tavio_bench_tracking [--benchmark_filter=...]
// StoreEvents/N stores N events one by one as the tracking manager does (each
// in its own transaction with its type statistics); PlainInserts/N writes the
// same rows with plain SQLite in one transaction, the floor. Upload/10000
// reads 10,000 queued events, builds the compressed request and sends it to
// the simulated collector on loopback, which decodes it and acknowledges
// every event.
//
// UploadPeakMemory/100000 queues 100,000 events and uploads them as the
// tracking manager does, from the store, to the collector running in another
// process (its decoding would count against ours); each way of uploading runs
// in a fresh child process whose peak resident set (ru_maxrss) is reported:
// "streamed" reads and compresses the queue one event at a time, "in_memory"
// reads every event first and builds the record whole. The goal for the
// streamed upload is a peak under 50 MB.
//
// SharedWriters/W starts W processes at once on one store, each tracking
// 2,000 events through the tracking manager (its writer thread stores them),
// and reports the inserts per second of them all together, from the start of
// the processes until the last has stored its last event.
//
// Stores live under $TMPDIR (else /tmp).

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/foundation/FileManager.h"
#include "sim/Server.h"
#include "tracking/LuminaAnalyticsManager.h"
#include "tracking/LuminaTrackedEventDatabase.h"
#include "tracking/MMBroadcaster.h"

namespace {

using tracking::LuminaTrackedEvent;
using tracking::LuminaTrackedEventDatabase;

std::string TemporaryFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tavio-bench-tracking-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::perror("tavio_bench_tracking: mkdtemp");
        std::exit(1);
    }
    return pattern;
}

void FreshHome() {
    static int round = 0;
    static std::string base = TemporaryFolder();
    const std::string home = base + "/" + std::to_string(++round);
    platform::FileManager::defaultManager().createDirectory(home, true);
    setenv("TAVIO_HOME", home.c_str(), 1);
}

LuminaTrackedEvent MakeEvent(int i) {
    LuminaTrackedEvent e;
    e.eventType = (i % 3 == 0) ? "MMAdViewed" : "tap";
    if (i % 3 == 0) e.adID = "ad-" + std::to_string(i % 17);
    e.timestamp = platform::Date::fromTimeIntervalSince1970(1'800'000'000.0 + i);
    e.connStatus = "WiFiConnected";
    e.runID = 1000;
    e.stringValues = {{"MMAdSlot", "banner"}};
    e.numericValues = {{"n", i}};
    return e;
}

void StoreEvents(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        FreshHome();
        LuminaTrackedEventDatabase db;
        state.ResumeTiming();
        for (int i = 0; i < n; ++i) {
            LuminaTrackedEvent e = MakeEvent(i);
            db.insertTrackedEventToQueue(e);
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void PlainInserts(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        FreshHome();
        LuminaTrackedEventDatabase db;  // the same file and table
        state.ResumeTiming();
        sqlite3_exec(db.database(), "BEGIN;", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db.database(),
                           "INSERT INTO v2TrackedEvents (wasBroadcast, timestamp, eventType, adID, connStatus, latitude, "
                           "longitude, altitude, horizontalAccuracy, verticalAccuracy, isFirstEver, isFirstForMonth, "
                           "isFirstForDay, isFirstForHour, countForMonth, countForDay, countForHour, runID, runNumber, "
                           "runDuration, adExit, stringValues, numericValues, eventID) VALUES (0, ?, ?, ?, ?, 0, 0, 0, "
                           "-1, -1, 0, 0, 0, 0, 1, 1, 1, 1000, 0, 0, 0, ?, ?, ?);",
                           -1, &insert, nullptr);
        for (int i = 0; i < n; ++i) {
            const LuminaTrackedEvent e = MakeEvent(i);
            sqlite3_bind_double(insert, 1, e.timestamp->timeIntervalSince1970());
            sqlite3_bind_text(insert, 2, e.eventType->c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 3, e.adID.value_or("(null)").c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 4, e.connStatus->c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 5, "{\n    MMAdSlot = banner;\n}\n", -1, SQLITE_STATIC);
            const std::string numbers = "{\n    n = " + std::to_string(i) + ";\n}\n";
            sqlite3_bind_text(insert, 6, numbers.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(insert, 7, i + 1);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db.database(), "COMMIT;", nullptr, nullptr, nullptr);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void Upload(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    sim::Server server;
    server.installService("tracking");
    server.start();
    FreshHome();
    LuminaTrackedEventDatabase db;
    for (int i = 0; i < n; ++i) {
        LuminaTrackedEvent e = MakeEvent(i);
        db.insertTrackedEventToQueue(e);
    }
    setenv("LuminaTrackingServerURL", server.url("/event").c_str(), 1);
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto events = db.retrieveQueuedEvents();
        const auto request = tracking::MMBroadcaster::sharedInstance().URLRequestForEvents(*events);
        bytes = request->httpBody().length();
        tracking::MMBroadcaster::sharedInstance().sendEventsSynchronously(*events);
    }
    state.counters["request_bytes"] = static_cast<double>(bytes);
    state.SetItemsProcessed(state.iterations() * n);
    unsetenv("LuminaTrackingServerURL");
    server.stop();
}

// Fills the store with plain inserts in one transaction: rows as the manager
// stores them (ids are row ids), without the manager's memory.
void FillQueue(LuminaTrackedEventDatabase& db, int n) {
    sqlite3_exec(db.database(), "BEGIN;", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db.database(),
                       "INSERT INTO v2TrackedEvents (wasBroadcast, timestamp, eventType, adID, connStatus, latitude, "
                       "longitude, altitude, horizontalAccuracy, verticalAccuracy, isFirstEver, isFirstForMonth, "
                       "isFirstForDay, isFirstForHour, countForMonth, countForDay, countForHour, runID, runNumber, "
                       "runDuration, adExit, userCount, userDuration, userDict, stringValues, numericValues, "
                       "durationValues, breadcrumbs, appVersion, systemVersion, hardwareVersion, eventID) VALUES (0, ?, "
                       "?, ?, 'WiFiConnected', 0, 0, 0, -1, -1, 0, 0, 0, 0, 1, 1, 1, ?, 3, ?, 0, 0, 0, '{}', ?, ?, "
                       "'{}', '{}', '1.0', '4.2', 'i386', ?);",
                       -1, &insert, nullptr);
    for (int i = 0; i < n; ++i) {
        const bool ad = i % 3 == 0;
        sqlite3_bind_double(insert, 1, 1'800'000'000.0 + i);
        sqlite3_bind_text(insert, 2, ad ? "MMAdViewed" : "tap", -1, SQLITE_STATIC);
        const std::string adID = ad ? "ad-" + std::to_string(i % 17) : "(null)";
        sqlite3_bind_text(insert, 3, adID.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 4, 1000 + i / 5000);  // twenty runs
        sqlite3_bind_int64(insert, 5, i % 5000);
        sqlite3_bind_text(insert, 6, "{\n    MMAdSlot = banner;\n}", -1, SQLITE_STATIC);
        const std::string numbers = "{\n    n = " + std::to_string(i) + ";\n}";
        sqlite3_bind_text(insert, 7, numbers.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 8, i + 1);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db.database(), "COMMIT;", nullptr, nullptr, nullptr);
}

double PeakRSSMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// Runs `work` in a child process; answers the child's peak resident set in MB
// and whether the work succeeded.
template <class Work>
std::pair<double, bool> InChild(Work work) {
    int fds[2];
    if (pipe(fds) != 0) return {0, false};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const bool ok = work();
        const double peak = PeakRSSMegabytes();
        char line[64];
        const int n = std::snprintf(line, sizeof line, "%f %d\n", peak, ok ? 1 : 0);
        if (write(fds[1], line, static_cast<std::size_t>(n)) != n) _exit(1);
        _exit(0);
    }
    close(fds[1]);
    char line[64] = {};
    const ssize_t n = read(fds[0], line, sizeof line - 1);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    double peak = 0;
    int ok = 0;
    if (n <= 0 || std::sscanf(line, "%lf %d", &peak, &ok) != 2) return {0, false};
    return {peak, ok == 1};
}

void UploadPeakMemory(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    // The collector in its own process, started before this one has threads.
    int portPipe[2];
    int stopPipe[2];
    if (pipe(portPipe) != 0 || pipe(stopPipe) != 0) {
        state.SkipWithError("no pipes");
        return;
    }
    const pid_t collector = fork();
    if (collector == 0) {
        close(portPipe[0]);
        close(stopPipe[1]);
        sim::Server server;
        server.installService("tracking");
        server.start();
        const std::string url = server.url("/event") + "\n";
        if (write(portPipe[1], url.data(), url.size()) != static_cast<ssize_t>(url.size())) _exit(1);
        char byte;
        while (read(stopPipe[0], &byte, 1) > 0) {
        }
        server.stop();
        _exit(0);
    }
    close(portPipe[1]);
    close(stopPipe[0]);
    char urlText[256] = {};
    const ssize_t got = read(portPipe[0], urlText, sizeof urlText - 1);
    close(portPipe[0]);
    std::string url(urlText, got > 0 ? static_cast<std::size_t>(got) : 0);
    while (!url.empty() && url.back() == '\n') url.pop_back();
    setenv("LuminaTrackingServerURL", url.c_str(), 1);

    FreshHome();
    {
        LuminaTrackedEventDatabase db;
        FillQueue(db, n);
    }
    // Each upload starts from the same queue (the collector acknowledges every event).
    const std::string store = LuminaTrackedEventDatabase::pathForDatabase("MMTracking", "Lumina/MMTracking");
    std::filesystem::copy_file(store, store + ".full", std::filesystem::copy_options::overwrite_existing);
    auto refill = [&] {
        std::filesystem::copy_file(store + ".full", store, std::filesystem::copy_options::overwrite_existing);
    };
    std::pair<double, bool> streamed{}, inMemory{};
    for (auto _ : state) {
        refill();
        streamed = InChild([] {
            LuminaTrackedEventDatabase db;
            return tracking::MMBroadcaster::sharedInstance().sendQueuedEventsSynchronously(db, {});
        });
        refill();
        inMemory = InChild([] {
            LuminaTrackedEventDatabase db;
            const auto events = db.retrieveQueuedEvents();
            return tracking::MMBroadcaster::sharedInstance().sendEventsSynchronously(*events);
        });
    }
    close(stopPipe[1]);
    waitpid(collector, nullptr, 0);
    unsetenv("LuminaTrackingServerURL");
    if (!streamed.second || !inMemory.second) state.SkipWithError("an upload failed");
    state.counters["streamed_peak_MB"] = streamed.first;
    state.counters["in_memory_peak_MB"] = inMemory.first;
}

void SharedWriters(benchmark::State& state) {
    const int writers = static_cast<int>(state.range(0));
    constexpr int kEvents = 2000;
    double seconds = 0;
    bool ok = true;
    for (auto _ : state) {
        FreshHome();
        const auto start = std::chrono::steady_clock::now();
        std::vector<pid_t> pids;
        for (int w = 0; w < writers; ++w) {
            const pid_t pid = fork();
            if (pid == 0) {
                auto& tracker = tracking::LuminaAnalyticsManager::sharedInstance();
                tracker.initializeWithAppID(std::string("bench"), std::string("1.0"), false);
                if (!tracker.trackedEventDB()) _exit(1);
                for (int i = 0; i < kEvents; ++i) tracker.trackEvent("tap");
                _exit(tracker.trackedEventDB()->flushQueuedEvents(600) ? 0 : 1);
            }
            pids.push_back(pid);
        }
        for (pid_t pid : pids) {
            int status = 0;
            waitpid(pid, &status, 0);
            ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
    }
    if (!ok) state.SkipWithError("a writer failed");
    state.counters["inserts_per_second"] = static_cast<double>(writers) * kEvents / seconds;
}

}  // namespace

BENCHMARK(SharedWriters)->Arg(1)->Arg(2)->Arg(4)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(UploadPeakMemory)->Arg(100000)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(StoreEvents)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainInserts)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(Upload)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
