// The streaming filter's cost per token must not grow with the length of the generation, also
// while text stays pending (an Ignore section, an open citation, text dense in "<"), and whole
// generations must be processed at a high byte rate.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "parsing/filter.hpp"
#include "parsing/filter_options.hpp"

namespace {

using vantel_parlan::parsing::FilterImpl;
using vantel_parlan::parsing::FilterOptions;

constexpr std::size_t kTokenBytes = 4;

// `opening` as its own write, then `count` tokens of kTokenBytes bytes cut from `pattern` repeated.
std::vector<std::string> generation(const std::string& opening, const std::string& pattern, std::size_t count) {
    std::vector<std::string> tokens;
    tokens.reserve(count + 1);
    tokens.push_back(opening);
    std::string text;
    while (text.size() < count * kTokenBytes) text += pattern;
    for (std::size_t i = 0; i < count; ++i) tokens.push_back(text.substr(i * kTokenBytes, kTokenBytes));
    return tokens;
}

void run_stream(benchmark::State& state, const std::string& opening, const std::string& pattern,
                const FilterOptions& options = FilterOptions{}.vrk4()) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const std::vector<std::string> tokens = generation(opening, pattern, count);
    for (auto _ : state) {
        FilterImpl filter(options);
        for (const auto& token : tokens) benchmark::DoNotOptimize(filter.write_decoded(token));
        benchmark::DoNotOptimize(filter.flush_partials());
    }
    state.counters["per_token"] = benchmark::Counter(
        static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

const std::string kProse = "The quick brown fox jumps over the lazy dog, and then it rests for a while. ";

void BM_PlainAnswer(benchmark::State& state) { run_stream(state, "<|START_TEXT|>", kProse); }
void BM_IgnoreSection(benchmark::State& state) { run_stream(state, "<|END_TEXT|>", kProse); }
void BM_OpenCitation(benchmark::State& state) { run_stream(state, "<|START_TEXT|><co>", kProse); }
void BM_DenseLessThan(benchmark::State& state) {
    run_stream(state, "<|START_TEXT|>", "if a<b and c <d then <x> << 1 <c <co <| a<");
}

// Other ways text stays pending: batching, trailing white space held by right trimming, an open
// citation holding a byte that is not UTF-8, and an opening tag of the single-call citation form
// that never ends.
void BM_Batched(benchmark::State& state) {
    run_stream(state, "<|START_TEXT|>", kProse, FilterOptions{}.vrk4().with_chunk_size(64));
}
void BM_HeldWhiteSpace(benchmark::State& state) { run_stream(state, "<|START_TEXT|>a", " \n\t "); }
void BM_OpenCitationInvalidByte(benchmark::State& state) { run_stream(state, "<|START_TEXT|><co>\xFF", kProse); }
void BM_UnendedOpeningTag(benchmark::State& state) {
    run_stream(state, "<co: 1", kProse, FilterOptions{}.start_in_answer());
}

// The generation a Python streaming loop is measured on: reasoning with a citation, one JSON tool
// call and a cited answer, cut into 4-byte tokens, one new filter per generation. Its per-token
// figure is the C++ share of one write_decoded call from Python.
std::string cited_generation() {
    std::string thinking;
    for (int i = 0; i < 3; ++i) {
        thinking +=
            "The user asks about quarterly revenue. I will search the finance reports first, then compare the "
            "figures with <co>last year's summary</co: 0:[0]> before answering. ";
    }
    std::string answer;
    for (int i = 0; i < 4; ++i) {
        answer +=
            "Revenue grew by 12% in the third quarter, driven by <co>strong subscription sales</co: 1:[0,1]> and "
            "a recovery in hardware. Operating costs stayed flat, so the margin improved to <co>24 percent</co: "
            "1:[2]>. The outlook for the fourth quarter remains cautious. ";
    }
    const std::string action =
        "[{\"tool_call_id\": \"0\", \"tool_name\": \"search_reports\", \"parameters\": {\"query\": "
        "\"quarterly revenue Q3\", \"limit\": 5, \"filters\": {\"year\": 2026, \"region\": [\"EU\", \"US\"]}}}]";
    return "<|START_THINKING|>" + thinking + "<|END_THINKING|><|START_ACTION|>" + action +
           "<|END_ACTION|><|START_RESPONSE|>" + answer + "<|END_RESPONSE|>";
}

void BM_CitedGenerationStream(benchmark::State& state) {
    const std::string text = cited_generation();
    std::vector<std::string> tokens;
    for (std::size_t at = 0; at < text.size(); at += kTokenBytes) tokens.push_back(text.substr(at, kTokenBytes));
    const FilterOptions options = FilterOptions{}.vrk4();
    for (auto _ : state) {
        FilterImpl filter(options);
        for (const auto& token : tokens) benchmark::DoNotOptimize(filter.write_decoded(token));
        benchmark::DoNotOptimize(filter.flush_partials());
    }
    state.counters["per_token"] =
        benchmark::Counter(static_cast<double>(tokens.size()),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A realistic generation of about 1 MB: a reasoning section and an answer with citations.
std::string realistic_generation() {
    std::string text = "<|START_THINKING|>";
    for (int i = 0; i < 2000; ++i) {
        text += "The user asks about topic " + std::to_string(i) + "; the documents <co>say something</co: 0:[" +
                std::to_string(i % 7) + "]> relevant. ";
    }
    text += "<|END_THINKING|><|START_RESPONSE|>";
    while (text.size() < (1u << 20)) {
        text +=
            "Here is a sentence of the answer with a citation <co>to the source</co: 0:[1,2],1:[0]> and "
            "some plain text that follows it, as answers tend to have. ";
    }
    text += "<|END_RESPONSE|>";
    return text;
}

void BM_ProcessFullText(benchmark::State& state) {
    const std::string text = realistic_generation();
    const FilterOptions options = FilterOptions{}.vrk4();
    for (auto _ : state) {
        FilterImpl filter(options);
        benchmark::DoNotOptimize(filter.process_full_text(text));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

}  // namespace

BENCHMARK(BM_PlainAnswer)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IgnoreSection)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCitation)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DenseLessThan)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Batched)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeldWhiteSpace)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCitationInvalidByte)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnendedOpeningTag)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CitedGenerationStream)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProcessFullText)->Unit(benchmark::kMillisecond);
