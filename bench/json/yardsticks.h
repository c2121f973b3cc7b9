#pragma once
// The two JSON libraries we measure ourselves against, each call compiled
// here alone, so that a change to our headers no longer changes their code
// (which shifted their timings by a fifth from one build to the next). Where
// the linker puts that code can still move them by as much between two
// build folders: compare readers within one binary's runs, and a ratio over
// time against the yardstick's best time.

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
