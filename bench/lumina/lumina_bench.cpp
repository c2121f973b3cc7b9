// The ad runtime's cache store:
//
//   tavio_bench_lumina [--benchmark_filter=...]
// ConfigurationRewrite/N: a configuration lists N ads, all cached at their
// version; the store thread looks each up and applies its control, all in
// one job and one transaction (LuminaAdServer::prepareDownloads), as the ad
// server does before a download pass. OneCommitEach/N writes the same
// controls one statement (one commit) at a time, as each ad's loader would.
// The store holds N ads with a picture each.
//
// Stores live under $TMPDIR (else /tmp).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ads/lumina/LuminaAdServer.h"
#include "ads/lumina/LuminaStoreThread.h"
#include "ads/lumina/MMAdDownload.h"
#include "ads/lumina/MMCachedAd.h"
#include "ads/lumina/MMCachedAdDatabase.h"
#include "platform/ui/Image.h"

namespace {

using lumina::LuminaStoreThread;
using lumina::MMCachedAdDatabase;

std::string TemporaryFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tavio-bench-lumina-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::perror("tavio_bench_lumina: mkdtemp");
        std::exit(1);
    }
    return pattern;
}

std::string Id(int i) { return "ad-" + std::to_string(i); }

// A fresh store of `count` ads with pictures, and the configuration listing them.
std::vector<lumina::MMAdDownload> FreshStore(int count) {
    setenv("TAVIO_HOME", TemporaryFolder().c_str(), 1);
    MMCachedAdDatabase::resetShared();
    const auto png = platform::ui::Image::blank(320, 50)->pngRepresentation();
    LuminaStoreThread::run([&] {
        auto& db = MMCachedAdDatabase::sharedInstance();
        db.inOneTransaction([&] {
            for (int i = 0; i < count; ++i) {
                lumina::MMCachedAd ad;
                ad.adID = Id(i);
                ad.adVersion = 1;
                ad.adSlotType = 3;
                ad.width = 320;
                ad.height = 50;
                ad.maxImpressions = 100;
                ad.imageData = png;
                (void)db.insertCachedAd(ad);
            }
        });
    });
    std::vector<lumina::MMAdDownload> downloads;
    for (int i = 0; i < count; ++i) {
        lumina::MMAdDownload d;
        d.setAdID(Id(i));
        d.setAdVersion(1);
        d.setBundleURL("http://127.0.0.1:9/ad/packages/" + Id(i) + ".zip");
        d.setAdControlPlist("{adID = \"" + Id(i) +
                            "\"; adVersion = 1; adSlotType = 3; width = 320; height = 50; maxImpressions = 7;}");
        downloads.push_back(std::move(d));
    }
    return downloads;
}

void ConfigurationRewrite(benchmark::State& state) {
    const auto downloads = FreshStore(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto prepared = lumina::LuminaAdServer::prepareDownloads(downloads, false);
        benchmark::DoNotOptimize(prepared);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    MMCachedAdDatabase::resetShared();
}

void OneCommitEach(benchmark::State& state) {
    const auto downloads = FreshStore(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        LuminaStoreThread::run([&] {
            auto& db = MMCachedAdDatabase::sharedInstance();
            for (int i = 0; i < state.range(0); ++i) {
                platform::Dictionary control{{"adID", platform::Value(Id(i))},
                                             {"adVersion", platform::Value(1)},
                                             {"maxImpressions", platform::Value(7)}};
                platform::Dictionary dictionary{{"resourceDict", platform::Value(control)}};
                (void)db.haveAdWithIDAndVersion(Id(i), 1);
                (void)db.updateOrInsertCachedAdFromDictionary(dictionary);
            }
        });
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    MMCachedAdDatabase::resetShared();
}

}  // namespace

BENCHMARK(ConfigurationRewrite)->Arg(30)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(OneCommitEach)->Arg(30)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
