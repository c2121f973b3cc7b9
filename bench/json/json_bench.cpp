// Reading and writing a few megabytes of typical answers with the system's
// JSON component, beside nlohmann-json and RapidJSON on the same texts in the
// same run.
//
//   json_bench [--benchmark_filter=...]
// Compare the Tavio..., Nlohmann... and RapidJSON... lines of one fixture:
// bytes_per_second is the throughput over the fixture's text (reading) or the
// text written. Reading includes building the tree and tearing it down;
// peak_MB is the memory one read of the fixture takes at its peak.
//
// The yardsticks differ from us in what they keep: RapidJSON reads numbers as
// doubles (the 17-digit scores of the API fixture are rounded), nlohmann-json
// too beyond 64-bit integers; we keep every number's exact decimal value.
//
// The allocator is told to keep freed memory: otherwise each multi-megabyte
// output or tree goes back to the system after every iteration and the run
// measures page faults, which swing with the order the benchmarks run in.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <string>

#include "bench/json/yardsticks.h"
#include "social/json/PZ_SJsonParser.h"
#include "social/json/PZ_SJsonWriter.h"

namespace {

// Ad answers: nested objects and arrays, HTML with quotes, escaped slashes,
// \u escapes and raw UTF-8, tracking URLs, a few numbers.
std::string makeAdsText(std::size_t targetBytes) {
    std::mt19937 rng(12345);
    const char* genres[] = {"rock", "pop", "jazz", "talk", "news", "classical", "electronic", "hip-hop"};
    const char* titles[] = {"\\u00dcber-Sale \\u2014 50% off", "Caf\xc3\xa9 \\\"Deals\\\" today",
                            "Summer \xe2\x98\x80 Festival", "Neue Kollektion f\\u00fcr Sie",
                            "Tickets \\ud83c\\udfb5 on sale"};
    std::string text = "{\"status\":\"ok\",\"ads\":[";
    char buffer[2048];
    for (int i = 0; text.size() < targetBytes; ++i) {
        if (i) text += ',';
        const unsigned r = rng();
        std::snprintf(
            buffer, sizeof buffer,
            "{\"id\":\"ad-%06d\",\"type\":\"%s\",\"size\":{\"w\":%d,\"h\":%d},"
            "\"title\":\"%s\","
            "\"creative\":{\"html\":\"<div class=\\\"ad\\\" onclick=\\\"window.open('http:\\/\\/click.example.net\\/c?id=%d&amp;s=1')\\\">"
            "\\n  <img src=\\\"https:\\/\\/cdn.example.net\\/img\\/%d.png\\\" alt=\\\"%s\\\"\\/>\\n<\\/div>\","
            "\"image\":\"https://cdn.example.net/img/%d.png\",\"mime\":\"image/png\"},"
            "\"tracking\":{\"impression\":[\"https://t.example.net/i?id=%d&ts=%u\",\"https://t2.example.net/px?c=%u\"],"
            "\"click\":[\"https://t.example.net/c?id=%d\"]},"
            "\"targeting\":{\"genres\":[\"%s\",\"%s\"],\"geo\":{\"lat\":%.4f,\"lon\":%.4f,\"radius_km\":%d},"
            "\"hours\":[%d,%d,%d,%d]},"
            "\"weight\":%.2f,\"caps\":{\"daily\":%d,\"total\":%d},\"active\":%s,\"note\":null}",
            i, (r & 1) ? "banner" : "interstitial", (r & 1) ? 320 : 768, (r & 1) ? 50 : 1024,
            titles[r % 5], i, i, titles[(r >> 3) % 5], i, i, r, r >> 4, i, genres[r % 8], genres[(r >> 5) % 8],
            -90.0 + (r % 18000) / 100.0, -180.0 + (r % 36000) / 100.0, static_cast<int>(r % 200), r % 24,
            (r >> 2) % 24, (r >> 4) % 24, (r >> 6) % 24, (r % 100) / 100.0, static_cast<int>(r % 10),
            static_cast<int>(r % 100), (r & 2) ? "true" : "false");
        text += buffer;
    }
    text += "],\"served_at\":1291242096}";
    return text;
}

// Social API answers: long integer ids, reals, dates, messages, paging.
std::string makeApiText(std::size_t targetBytes) {
    std::mt19937_64 rng(54321);
    const char* words[] = {"listening", "to", "great", "radio", "tonight", "the", "best", "song", "ever",
                           "\\u266b", "new", "show", "\xc3\xa9t\xc3\xa9", "live", "now", "!"};
    std::string text = "{\"data\":[";
    char buffer[1024];
    for (int i = 0; text.size() < targetBytes; ++i) {
        if (i) text += ',';
        const std::uint64_t r = rng();
        std::string message;
        for (int w = 0; w < 6 + static_cast<int>(r % 12); ++w) {
            if (w) message += ' ';
            message += words[(r >> (w * 4)) % 16];
        }
        std::snprintf(buffer, sizeof buffer,
                      "{\"id\":\"%llu_%llu\",\"from\":{\"name\":\"User %d\",\"id\":%llu},"
                      "\"message\":\"%s\",\"created_time\":\"2010-%02d-%02dT%02d:%02d:%02d+0000\","
                      "\"likes\":{\"count\":%d,\"data\":[%llu,%llu]},\"score\":%.17g,\"rank\":%.3f,"
                      "\"shares\":%d,\"is_public\":%s,\"location\":null}",
                      static_cast<unsigned long long>(r % 100000000000ULL),
                      static_cast<unsigned long long>((r >> 20) % 1000000000ULL), i,
                      static_cast<unsigned long long>(r % 10000000000ULL), message.c_str(),
                      static_cast<int>(1 + r % 12), static_cast<int>(1 + r % 28), static_cast<int>(r % 24),
                      static_cast<int>(r % 60), static_cast<int>((r >> 8) % 60), static_cast<int>(r % 5000),
                      static_cast<unsigned long long>(r >> 17), static_cast<unsigned long long>(r >> 23),
                      static_cast<double>(r % 1000000) / 7.0, static_cast<double>(r % 1000) / 1000.0,
                      static_cast<int>(r % 300), (r & 1) ? "true" : "false");
        text += buffer;
    }
    text += "],\"paging\":{\"previous\":\"https://graph.example.net/me/feed?limit=25&since=1291242096\","
            "\"next\":\"https://graph.example.net/me/feed?limit=25&until=1291242000\"}}";
    return text;
}

// Hostile shapes: 10 MB of empty arrays side by side, and 1 MB of "[" that
// never closes (read with the depth limit off).
std::string makeWideText(std::size_t targetBytes) {
    std::string text = "[[]";
    while (text.size() + 4 < targetBytes) text += ",[]";
    text += "]";
    return text;
}

enum Fixture { kAds = 0, kApi = 1, kWide = 2, kUnclosed = 3 };

const std::string& fixture(int which) {
    static const std::string ads = makeAdsText(4 << 20);
    static const std::string api = makeApiText(4 << 20);
    static const std::string wide = makeWideText(10 << 20);
    static const std::string unclosed(1 << 20, '[');
    switch (which) {
    case kAds: return ads;
    case kApi: return api;
    case kWide: return wide;
    default: return unclosed;
    }
}

// Peak memory of one read, in megabytes, by reader and fixture: filled by
// main() before any benchmark runs (see measurePeaks()).
std::map<std::pair<std::string, int>, double> peakMegabytes;

// The peak resident size, in kilobytes, of a child process that does `work`.
long childPeakKB(const std::function<void()>& work) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        work();
        _exit(0);
    }
    int status = 0;
    rusage usage {};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return 0;
    return usage.ru_maxrss;
}

// A read of a hostile fixture is expected to fail for the unclosed one.
bool expectFailure(int which) { return which == kUnclosed; }

// One read of a fixture by each library; true when it succeeded.
bool tavioRead(const std::string& text, int which) {
    social::PZ_SJsonParser parser;
    parser.setMaxElements(0);  // the fixtures' millions of values are read whole, as the yardsticks read them
    if (which == kUnclosed) parser.setMaxDepth(0);
    std::optional<platform::Value> value = parser.objectWithString(text);
    benchmark::DoNotOptimize(value);
    return value.has_value();
}

bool nlohmannRead(const std::string& text, int) { return yardsticks::nlohmannRead(text); }

bool rapidJSONRead(const std::string& text, int which) {
    // Its default reader recurses per level and would overflow the stack on
    // the unclosed fixture; the iterative one is its answer to that.
    return yardsticks::rapidJSONRead(text, which == kUnclosed);
}

struct Reader {
    const char* name;
    bool (*read)(const std::string& text, int which);
};
constexpr Reader kReaders[] = {{"tavio", tavioRead}, {"nlohmann", nlohmannRead}, {"rapidjson", rapidJSONRead}};

void Read(benchmark::State& state, const Reader& reader) {
    const int which = static_cast<int>(state.range(0));
    const std::string& text = fixture(which);
    state.counters["peak_MB"] = peakMegabytes[{reader.name, which}];
    for (auto _ : state) {
        if (reader.read(text, which) == expectFailure(which)) state.SkipWithError("unexpected outcome");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void TavioRead(benchmark::State& state) { Read(state, kReaders[0]); }
void NlohmannRead(benchmark::State& state) { Read(state, kReaders[1]); }
void RapidJSONRead(benchmark::State& state) { Read(state, kReaders[2]); }

void TavioWrite(benchmark::State& state) {
    const std::string& text = fixture(static_cast<int>(state.range(0)));
    social::PZ_SJsonParser parser;
    parser.setMaxElements(0);
    const platform::Value value = *parser.objectWithString(text);
    social::PZ_SJsonWriter writer;
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::optional<std::string> out = writer.stringWithObject(value);
        if (!out) state.SkipWithError("write failed");
        bytes += out ? out->size() : 0;
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void NlohmannWrite(benchmark::State& state) {
    yardsticks::nlohmannWrite(state, fixture(static_cast<int>(state.range(0))));
}

void RapidJSONWrite(benchmark::State& state) {
    yardsticks::rapidJSONWrite(state, fixture(static_cast<int>(state.range(0))));
}

// Long reals alone: 1 MB of an array of scores as the API fixture writes
// them (%.17g of a seventh of a whole number; about half are kept as exact
// decimals, the rest as doubles), to see what deciding a number's kind costs.
const std::string& scoresText() {
    static const std::string text = [] {
        std::mt19937_64 rng(777);
        std::string out = "[";
        char buffer[64];
        while (out.size() < (1 << 20)) {
            if (out.size() > 1) out += ',';
            std::snprintf(buffer, sizeof buffer, "%.17g", static_cast<double>(rng() % 1000000) / 7.0);
            out += buffer;
        }
        return out + "]";
    }();
    return text;
}

void ReadScores(benchmark::State& state, const Reader& reader) {
    const std::string& text = scoresText();
    for (auto _ : state) {
        if (!reader.read(text, kAds)) state.SkipWithError("unexpected outcome");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void TavioReadScores(benchmark::State& state) { ReadScores(state, kReaders[0]); }
void RapidJSONReadScores(benchmark::State& state) { ReadScores(state, kReaders[2]); }
BENCHMARK(TavioReadScores)->Unit(benchmark::kMillisecond);
BENCHMARK(RapidJSONReadScores)->Unit(benchmark::kMillisecond);

// Argument 0: ad answers; 1: social API answers; reading also 2: 10 MB of
// empty arrays; 3: 1 MB of unclosed "[" (a failed read).
BENCHMARK(TavioRead)->DenseRange(kAds, kUnclosed)->Unit(benchmark::kMillisecond);
BENCHMARK(NlohmannRead)->DenseRange(kAds, kUnclosed)->Unit(benchmark::kMillisecond);
BENCHMARK(RapidJSONRead)->DenseRange(kAds, kUnclosed)->Unit(benchmark::kMillisecond);
BENCHMARK(TavioWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(NlohmannWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(RapidJSONWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One read of each fixture by each reader, each in a child process forked
// from this one while it is still small: the child's peak less that of a
// child that only builds the fixture is what the read took. (Measured later,
// a child would inherit the heap that earlier benchmarks left resident.)
void measurePeaks() {
    for (int which = kAds; which <= kUnclosed; ++which) {
        const long baseline = childPeakKB([which] { benchmark::DoNotOptimize(fixture(which).data()); });
        for (const Reader& reader : kReaders) {
            const long peak = childPeakKB([&reader, which] { reader.read(fixture(which), which); });
            peakMegabytes[{reader.name, which}] = static_cast<double>(std::max(0L, peak - baseline)) / 1024.0;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    measurePeaks();
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
