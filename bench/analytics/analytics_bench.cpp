// Analytics hits per second: stored in the hit store, and delivered to the
// simulator's collector on loopback by the dispatcher (pipelined batches of
// 30 on one connection, five batches per dispatch), beside the same hit
// requests sent one at a time with libcurl over a kept-alive connection.
// The wire-only line dispatches hits already read from the store without
// deleting them, for a like-for-like comparison with curl; the other lines
// include the store, whose every put and every delete is its own committed
// transaction (so the disk's sync time dominates them).
//
//   tavio_bench_analytics [--benchmark_filter=...]
// items_per_second is hits per second. Every figure comes from one run, so
// the machine's load is the same for all of them.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "analytics/KANDataDispatcher.h"
#include "analytics/KANHitFormat.h"
#include "analytics/KANPersistentEventStore.h"
#include "platform/foundation/RunLoop.h"
#include "sim/AnalyticsCollector.h"

using namespace analytics;

namespace {

constexpr int kHits = 1000;

sim::AnalyticsCollector& collector() {
    static sim::AnalyticsCollector* c = [] {
        auto* started = new sim::AnalyticsCollector();
        std::string error;
        if (!started->start(&error)) {
            std::fprintf(stderr, "collector: %s\n", error.c_str());
            std::exit(1);
        }
        return started;
    }();
    return *c;
}

KANEvent hit(int i) {
    KANEvent event = KANEvent::WithCategory("Radio", "Play station " + std::to_string(i), std::string("Rock FM"), i);
    KANCustomVariableBuffer variables;
    variables.addCustomVariable(KANCustomVariable(1, "genre", "rock & roll", 1));
    event.customVariableBuffer = variables;
    return event;
}

// A fresh store file holding `count` hits.
std::unique_ptr<KANPersistentEventStore> filledStore(int count) {
    std::filesystem::remove(KANPersistentEventStore::DefaultPath());
    auto store = std::make_unique<KANPersistentEventStore>();
    for (int i = 0; i < count; ++i) {
        KANEvent event = hit(i);
        store->putEvent(event);
    }
    return store;
}

void BM_StoreHits(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(KANPersistentEventStore::DefaultPath());
        KANPersistentEventStore store;
        state.ResumeTiming();
        for (int i = 0; i < kHits; ++i) {
            KANEvent event = hit(i);
            if (!store.putEvent(event)) state.SkipWithError("store refused a hit");
        }
    }
    state.SetItemsProcessed(state.iterations() * kHits);
}

// Deletes each delivered hit from the store, as the tracker does.
class StoreDelegate : public KANDataDispatcherDelegate {
public:
    explicit StoreDelegate(KANPersistentEventStore* store) : store_(store) {}
    void dataDispatcherDispatched(KANDataDispatcher&, const KANEvent& event) override {
        store_->deleteEvent(event.eventID);
    }
    void dataDispatcherDidComplete(KANDataDispatcher&) override { done = true; }
    bool done = false;

private:
    KANPersistentEventStore* store_;
};

// Dispatches until the store is empty; with `store`, the hits are stored first.
void runDispatch(benchmark::State& state, bool timeStoring) {
    for (auto _ : state) {
        if (!timeStoring) state.PauseTiming();
        auto store = filledStore(kHits);
        if (!timeStoring) state.ResumeTiming();
        StoreDelegate delegate(store.get());
        auto dispatcher =
            KANDataDispatcher::WithAccountID("UA-1234-5", store->storeID(), &delegate, {"127.0.0.1", collector().port()});
        while (store->storedEvents() > 0) {
            delegate.done = false;
            dispatcher->dispatchEvents(store->peekEvents(-1));
            if (!platform::RunLoop::main().runUntil([&] { return delegate.done; }, 30)) {
                state.SkipWithError("dispatch did not finish");
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kHits);
}

void BM_StoreAndDispatchPipelined(benchmark::State& state) { runDispatch(state, true); }
void BM_DispatchPipelined(benchmark::State& state) { runDispatch(state, false); }

// Counts deliveries and keeps no store: the dispatcher and the wire alone.
class CountingDelegate : public KANDataDispatcherDelegate {
public:
    void dataDispatcherDispatched(KANDataDispatcher&, const KANEvent&) override { ++sent; }
    void dataDispatcherDidComplete(KANDataDispatcher&) override { done = true; }
    int sent = 0;
    bool done = false;
};

// The same hits read once from a store, then dispatched without deleting them.
void BM_DispatchPipelinedWireOnly(benchmark::State& state) {
    std::vector<KANEvent> hits;
    {
        auto store = filledStore(kHits);
        hits = store->peekEvents(-1);
    }
    for (auto _ : state) {
        CountingDelegate delegate;
        auto dispatcher =
            KANDataDispatcher::WithAccountID("UA-1234-5", 42, &delegate, {"127.0.0.1", collector().port()});
        for (std::size_t from = 0; from < hits.size();) {
            const std::size_t before = static_cast<std::size_t>(delegate.sent);
            delegate.done = false;
            dispatcher->dispatchEvents(std::vector<KANEvent>(hits.begin() + static_cast<long>(from), hits.end()));
            if (!platform::RunLoop::main().runUntil([&] { return delegate.done; }, 30) ||
                static_cast<std::size_t>(delegate.sent) == before) {
                state.SkipWithError("dispatch did not finish");
                return;
            }
            from += static_cast<std::size_t>(delegate.sent) - before;
        }
    }
    state.SetItemsProcessed(state.iterations() * kHits);
}

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

// The same hit requests (same paths and headers), one at a time with libcurl.
void BM_CurlOneAtATime(benchmark::State& state) {
    const KANHitContext context = KANHitContext::Current("UA-1234-5", 42);
    std::vector<std::string> urls;
    for (int i = 0; i < kHits; ++i) {
        KANEvent event = hit(i);
        event.timestampFirst = event.timestampPrevious = event.timestampCurrent = 1'800'000'000;
        event.visits = 1;
        urls.push_back(collector().baseURL() + KANHitFormat::RequestPath(event, context, i));
    }
    const std::string agent = KANHitFormat::UserAgent();
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
    for (auto _ : state) {
        for (const auto& url : urls) {
            curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
            long status = 0;
            if (curl_easy_perform(curl) != CURLE_OK ||
                curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200) {
                state.SkipWithError("curl request failed");
                break;
            }
        }
    }
    curl_easy_cleanup(curl);
    state.SetItemsProcessed(state.iterations() * kHits);
}

BENCHMARK(BM_StoreHits)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreAndDispatchPipelined)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DispatchPipelined)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DispatchPipelinedWireOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlOneAtATime)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    char pattern[] = "/tmp/tavio-bench-analytics-XXXXXX";
    const char* home = mkdtemp(pattern);
    if (!home) return 1;
    setenv("TAVIO_HOME", home, 1);
    platform::RunLoop::main();  // the main run loop belongs to this thread
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    curl_global_cleanup();
    std::filesystem::remove_all(home);
    return 0;
}
