// The tracking library's event store and upload:
//
//   tavio_bench_tracking [--benchmark_filter=...]
// StoreEvents/N stores N events one by one as the tracking manager does (each
// in its own transaction with its type statistics); PlainInserts/N writes the
// same rows with plain SQLite in one transaction, the floor. Upload/10000
// reads 10,000 queued events, builds the compressed request and sends it to
// the simulated collector on loopback, which decodes it and acknowledges
// every event.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <string>

#include "platform/foundation/FileManager.h"
#include "sim/Server.h"
#include "tracking/LuminaTrackedEventDatabase.h"
#include "tracking/MMBroadcaster.h"

namespace {

using tracking::LuminaTrackedEvent;
using tracking::LuminaTrackedEventDatabase;

void FreshHome() {
    static int round = 0;
    char pattern[] = "/tmp/tavio-bench-tracking-XXXXXX";
    static std::string base = mkdtemp(pattern);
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

}  // namespace

BENCHMARK(StoreEvents)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainInserts)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(Upload)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
