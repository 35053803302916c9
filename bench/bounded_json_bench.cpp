// The bounded JSON reader against a plain parse of the same text: the depth and
// size limits cost a pass over the bytes, never time growing with the square of
// the size. The text is a dictation history of 40,000 entries (arrays of many
// small objects are where a depth check inside the parser costs the most).

#include "platform/files/bounded_json.h"

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

constexpr int kEntries = 40'000;

// A history file as the dictation history writes it: an array of objects with
// an id, the text and the date.
const std::string& history() {
    static const std::string text = [] {
        nlohmann::json entries = nlohmann::json::array();
        for (int i = 0; i < kEntries; ++i) {
            char id[40];
            std::snprintf(id, sizeof id, "6F1C2A9E-0B7D-4C3E-9A51-%012X", static_cast<unsigned>(i));
            entries.push_back({{"id", id},
                               {"text", "Dictated sentence number " + std::to_string(i) +
                                            ", with a few words more to make it the length of a real one."},
                               {"date", 760'000'000.0 + i * 37.5}});
        }
        return entries.dump();
    }();
    return text;
}

double secondsOf(const auto& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each iteration parses the history once with the bounded reader and once
// plainly; `bounded_vs_plain` is the ratio of the two times.
void BM_BoundedReaderOnDictationHistory(benchmark::State& state) {
    const std::string& text = history();
    double bounded = 0;
    double plain = 0;
    for (auto _ : state) {
        bounded += secondsOf([&] { benchmark::DoNotOptimize(tandro::parseBoundedJson(text, 64 << 20)); });
        plain += secondsOf([&] { benchmark::DoNotOptimize(nlohmann::json::parse(text)); });
    }
    state.counters["bounded_vs_plain"] = plain > 0 ? bounded / plain : 0.0;
    state.counters["bounded_ms"] = 1000.0 * bounded / static_cast<double>(state.iterations());
    state.counters["plain_ms"] = 1000.0 * plain / static_cast<double>(state.iterations());
    state.counters["file_mb"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_BoundedReaderOnDictationHistory)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
