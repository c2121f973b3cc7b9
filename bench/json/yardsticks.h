#pragma once
// The two JSON libraries we measure ourselves against, each call compiled
// here alone: their code does not move when our headers change, which
// otherwise shifts their timings by a fifth from one build to the next.

#include <string>

#include <benchmark/benchmark.h>

namespace yardsticks {

// One read of the text into a tree, torn down again; true when it succeeded.
bool nlohmannRead(const std::string& text);
// `iterative`: RapidJSON's reader without recursion, for hostile nesting.
bool rapidJSONRead(const std::string& text, bool iterative);

// The text read once, then written out on each iteration of `state`.
void nlohmannWrite(benchmark::State& state, const std::string& text);
void rapidJSONWrite(benchmark::State& state, const std::string& text);

}  // namespace yardsticks
