// The Vireo client's cost to the thread that changes its store or asks for
// an ad, with a store the size a session gives (a playlist of `ads` records
// with their trackers, counters, answers):
//
//   tavio_bench_vireo [--benchmark_filter=...]
//
// StoreChange/N: one counter counted up (what each play and each tracker
// does), the store written by the save queue's worker as in the player.
// BannerPick/N: the next banner of a size (its rotation mark changes the
// playlist, which is stored back). Availability/N: "is an in-app ad there?"
// when the answer changes nothing. Each on the calling thread only; the
// writes themselves run on the worker and are not counted.
//
// Before the store was written off the caller and only when changed, each of
// these serialised and enciphered the whole store on the caller. CPU time on
// the caller, RelWithDebInfo (-O2), eight cores under a load of about 11:
//
//                      before      after
//   StoreChange/10      64 us     0.16 us
//   StoreChange/40     358 us     0.15 us
//   BannerPick/10      143 us       70 us
//   BannerPick/40     1061 us      165 us
//   Availability/10    121 us       71 us
//   Availability/40    693 us      160 us

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>

#include "ads/vireo/AnalyticsNVIRAds.h"
#include "ads/vireo/PropertyHandler.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SaveQueue.h"

namespace {

using platform::Value;
using vireo::PropertyHandler;

// A playlist of `count` records: banners and in-app videos, each with the
// six tracker lists the answer gives them.
Value Playlist(int count) {
    platform::Array ads;
    for (int i = 0; i < count; ++i) {
        Value ad = Value::dict({{"at", i % 2 ? "banner" : "inapp"},
                                {"ci", i},
                                {"ai", i * 10},
                                {"cached", 1},
                                {"re", "320X48"},
                                {"fu", "http://creatives.invalid/creative" + std::to_string(i) + ".jpg"},
                                {"cu", "http://advertiser.invalid/landing?id=" + std::to_string(i)},
                                {"stg", "age:18-"},
                                {"wtg", "cdm:1000;cmm:10000"}});
        for (const char* key : {"tvi", "tcl", "tsk", "tae", "tws", "twe"})
            ad.set(key, Value::array({"http://track.invalid/t?ci=" + std::to_string(i) + "&m=" + key +
                                      "&di=[vir_di]&nt=[vir_nt]&du=[vir_du]"}));
        ads.push_back(std::move(ad));
    }
    return Value::dict({{"valid", 1}, {"ads", Value(std::move(ads))}});
}

struct Engine {
    explicit Engine(int count) {
        platform::Clock::useManualTime(1'800'000'000.0);
        platform::SaveQueue::setInBackground(true);
        (void)platform::FileManager::defaultManager().removeItem(
            platform::Paths::join(platform::Paths::caches(), vireo::kVireoStoreFileName));
        engine = vireo::AnalyticsNVIRAds::create({0, 0, 320, 48});
        engine->initializeWithAppKey("dummyInit", false, false);
        // The store's file is read on a worker and taken on the main loop.
        while (!engine->storeReady()) {
            platform::RunLoop::main().runPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        engine->setLoaded(true);
        PropertyHandler::setPropsObject(Playlist(count), "current_playlist");
        for (int i = 0; i < count; ++i) PropertyHandler::incrementPropsCounter("kDC" + std::to_string(i));
        platform::SaveQueue::wait();
    }
    ~Engine() {
        engine->uninit(true);
        platform::SaveQueue::wait();
        platform::SaveQueue::setInBackground(false);
        platform::Clock::useRealTime();
    }
    std::shared_ptr<vireo::AnalyticsNVIRAds> engine;
};

void StoreChange(benchmark::State& state) {
    Engine e(static_cast<int>(state.range(0)));
    for (auto _ : state) PropertyHandler::incrementPropsCounter("inappdaycounter");
    platform::SaveQueue::wait();
}

void BannerPick(benchmark::State& state) {
    Engine e(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(e.engine->checkForAd("banner", "320X48"));
    platform::SaveQueue::wait();
}

void Availability(benchmark::State& state) {
    Engine e(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(e.engine->isInAppAvailable());
    platform::SaveQueue::wait();
}

BENCHMARK(StoreChange)->Arg(10)->Arg(40)->Unit(benchmark::kMicrosecond);
BENCHMARK(BannerPick)->Arg(10)->Arg(40)->Unit(benchmark::kMicrosecond);
BENCHMARK(Availability)->Arg(10)->Arg(40)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
