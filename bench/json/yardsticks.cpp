/*
 * Runs nlohmann-json and RapidJSON over a given text for the benchmarks. The read functions do one
 * parse and report failure by return value, leaving the timing loop to the caller. The write
 * functions run the loop themselves: they parse before it, so only serialising is timed, and add
 * up the output sizes for the throughput.
 */
#include "bench/json/yardsticks.h"

#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace yardsticks {

bool nlohmannRead(const std::string& text) {
    // No exceptions: a failed read answers a discarded value.
    nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    benchmark::DoNotOptimize(value);
    return !value.is_discarded();
}

bool rapidJSONRead(const std::string& text, bool iterative) {
    // Owns the tree, so freeing it on return falls within the caller's measurement.
    rapidjson::Document value;
    if (iterative) {
        value.Parse<rapidjson::kParseIterativeFlag>(text.c_str(), text.size());
    } else {
        value.Parse(text.c_str(), text.size());
    }
    benchmark::DoNotOptimize(value);
    return !value.HasParseError();
}

void nlohmannWrite(benchmark::State& state, const std::string& text) {
    // Unlike nlohmannRead, this parse throws on malformed text.
    const nlohmann::json value = nlohmann::json::parse(text);
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string out = value.dump();
        bytes += out.size();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void rapidJSONWrite(benchmark::State& state, const std::string& text) {
    rapidjson::Document value;
    value.Parse(text.c_str(), text.size());
    std::size_t bytes = 0;
    for (auto _ : state) {
        // A fresh buffer each time, so its growth is timed too.
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        value.Accept(writer);
        bytes += buffer.GetSize();
        benchmark::DoNotOptimize(buffer.GetString());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

}  // namespace yardsticks
