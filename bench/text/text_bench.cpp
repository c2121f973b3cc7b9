// What filling a text costs by its size, when the text is nothing but the
// marker it fills (the worst a server can send):
//
//   tavio_bench_text [--benchmark_filter=...]
// ReplaceAll/N: N KiB of a 14-byte placeholder, each replaced by a station's
// name (platform::ReplaceAll, which every fill of the program uses).
// InPlaceYardstick/N: the same with each occurrence replaced in place, as
// hand-written fills did before: every replacement moves the rest of the
// text, so its cost grows with the square of N (kept to small N).
// RelativeAddress/N: an address of N KiB of two-byte segments resolved
// against a base, whose dot segments are taken out as it is read.
// Each reports its bytes per second; a linear cost keeps that flat as N grows.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/foundation/Text.h"
#include "platform/net/URL.h"

namespace {

constexpr std::string_view kMarker = "[station name]";
constexpr std::string_view kName = "Station 1001";

std::string Repeated(std::string_view piece, std::size_t bytes) {
    std::string out;
    out.reserve(bytes);
    while (out.size() + piece.size() <= bytes) out += piece;
    return out;
}

void ReplaceAll(benchmark::State& state) {
    const std::string text = Repeated(kMarker, std::size_t(state.range(0)) * 1024);
    for (auto _ : state) benchmark::DoNotOptimize(platform::ReplaceAll(text, kMarker, kName));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}

void InPlaceYardstick(benchmark::State& state) {
    const std::string text = Repeated(kMarker, std::size_t(state.range(0)) * 1024);
    for (auto _ : state) {
        std::string filled = text;
        for (std::size_t at = filled.find(kMarker); at != std::string::npos;
             at = filled.find(kMarker, at + kName.size()))
            filled.replace(at, kMarker.size(), kName);
        benchmark::DoNotOptimize(filled);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}

void RelativeAddress(benchmark::State& state) {
    const auto base = platform::net::URL::fromString("http://host.example/a/");
    const std::string reference = Repeated("b/", std::size_t(state.range(0)) * 1024) + "../c";
    for (auto _ : state) benchmark::DoNotOptimize(platform::net::URL::fromString(reference, *base));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(reference.size()));
}

}  // namespace

BENCHMARK(ReplaceAll)->Arg(64)->Arg(1024)->Arg(16 * 1024)->Unit(benchmark::kMillisecond);
BENCHMARK(InPlaceYardstick)->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(RelativeAddress)->Arg(64)->Arg(1024)->Arg(16 * 1024)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
