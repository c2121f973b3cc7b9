// Many timers on the main run loop, in manual time:
//
//   tavio_bench_timers [--benchmark_filter=...]
// ScheduleThenInvalidate/N is a page's teardown: N timers set, then every one
// cancelled. ScheduleThenFire/N lets all N fire. Time per iteration should
// grow with N log N; a loop that walks all timers on every change grows with N².

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"

namespace {

using platform::Clock;
using platform::RunLoop;
using platform::Timer;

std::vector<std::shared_ptr<Timer>> scheduleMany(int count) {
    std::vector<std::shared_ptr<Timer>> timers;
    timers.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        // Delays spread over a minute, many of them equal, as page timers are.
        const double delay = 0.001 * ((i * 7919) % 60000);
        timers.push_back(Timer::scheduled(delay, false, [](Timer&) {}));
    }
    return timers;
}

void ScheduleThenInvalidate(benchmark::State& state) {
    Clock::useManualTime(1'800'000'000.0);
    for (auto _ : state) {
        auto timers = scheduleMany(static_cast<int>(state.range(0)));
        for (auto& timer : timers) timer->invalidate();
    }
    state.SetComplexityN(state.range(0));
    RunLoop::main().reset();
}

void ScheduleThenFire(benchmark::State& state) {
    Clock::useManualTime(1'800'000'000.0);
    for (auto _ : state) {
        auto timers = scheduleMany(static_cast<int>(state.range(0)));
        RunLoop::main().runFor(61);
    }
    state.SetComplexityN(state.range(0));
    RunLoop::main().reset();
}

}  // namespace

BENCHMARK(ScheduleThenInvalidate)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(ScheduleThenFire)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond)->Complexity();

BENCHMARK_MAIN();
