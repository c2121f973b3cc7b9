// An ad's picture of 4096 x 4096 pixels (PNG and JPEG) made ready for a
// banner of 320 x 50: decoded whole and then fitted to the banner, as every
// ad picture was, beside decoded at the banner's size.
//
//   tavio_bench_pictures [--benchmark_filter=...]
// Time per picture from the benchmark; peak_MB is the resident memory one
// such decoding adds at its peak, measured in a child process forked before
// any benchmark runs (so the figure is that decoding's alone).
//
// A Release build on cores 0-5 of a machine at load 40 (8 cores), CPU time
// per picture and peak:
//   PNG (6.5 KB)  whole then fitted  716 ms  66.5 MB;  at the banner  310 ms  2.4 MB
//   JPEG (1.4 KB) whole then fitted  814 ms  66.7 MB;  at the banner   22 ms  2.7 MB
// A PNG must still be inflated and filtered whole (its rows cannot be
// skipped), so its time falls by half; a JPEG's scaled decoding skips most
// of the inverse transform.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"

namespace {

using platform::Data;
using platform::ui::ContentMode;
using platform::ui::Image;
using platform::ui::ImageView;

constexpr int kSide = 4096;
constexpr platform::ui::Size kBanner{320, 50};

// Smooth colour with a pattern: a file of a few kilobytes that stands for
// 64 MiB of pixels, as a server's may.
std::shared_ptr<Image> makePicture() {
    auto px = Image::Pixels::make(kSide, kSide);
    for (int y = 0; y < kSide; ++y) {
        std::uint32_t* row = px->row(y);
        for (int x = 0; x < kSide; ++x) {
            const auto r = std::uint32_t(x * 255 / kSide);
            const auto g = std::uint32_t(y * 255 / kSide);
            const auto b = std::uint32_t(128 + 127 * std::sin((x ^ y) * 0.05));
            row[x] = 0xFF000000u | (r << 16) | (g << 8) | b;
        }
    }
    return std::make_shared<Image>(std::move(px));
}

const Data& picture(bool png) {
    static const std::shared_ptr<Image> image = makePicture();
    static const Data pngBytes = *image->pngRepresentation();
    static const Data jpegBytes = *image->jpegRepresentation(0.85);
    return png ? pngBytes : jpegBytes;
}

// The two ways: the whole picture, then fitted; or decoded for the banner.
std::shared_ptr<Image> forBanner(const Data& bytes, bool atBound) {
    if (atBound) return ImageView::decodedForView(bytes, ContentMode::ScaleToFill, kBanner);
    return ImageView::fittedToView(Image::imageWithData(bytes), ContentMode::ScaleToFill, kBanner);
}

std::map<std::pair<bool, bool>, double> peakMegabytes;

long childPeakKB(const std::function<void()>& work) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        work();
        _exit(0);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return 0;
    return usage.ru_maxrss;
}

void measurePeaks() {
    (void)picture(true), (void)picture(false);
    const long baseline = childPeakKB([] {});
    for (bool png : {true, false})
        for (bool atBound : {false, true}) {
            const long peak = childPeakKB([png, atBound] { (void)forBanner(picture(png), atBound); });
            peakMegabytes[{png, atBound}] = double(std::max(0L, peak - baseline)) / 1024.0;
        }
}

void BM_Picture4096ForBanner(benchmark::State& state) {
    const bool png = state.range(0) == 1, atBound = state.range(1) == 1;
    const Data& bytes = picture(png);
    for (auto _ : state) {
        auto image = forBanner(bytes, atBound);
        if (!image || image->pixelWidth() != 320 || image->pixelHeight() != 50) state.SkipWithError("not fitted");
        benchmark::DoNotOptimize(image);
    }
    state.SetLabel(std::string(png ? "png" : "jpeg") + (atBound ? ", decoded at the banner" : ", whole then fitted"));
    state.counters["file_KB"] = double(bytes.length()) / 1024.0;
    state.counters["peak_MB"] = peakMegabytes[{png, atBound}];
}
BENCHMARK(BM_Picture4096ForBanner)
    ->ArgsProduct({{1, 0}, {0, 1}})
    ->ArgNames({"png", "at_bound"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    measurePeaks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
