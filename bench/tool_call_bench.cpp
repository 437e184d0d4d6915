// One tool call whose string argument is large, in the three tool-call forms, raw and processed:
// streamed in 4-byte tokens the cost per token must not grow with the argument's size, and whole
// generations must pass through process_full_text at a high byte rate.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "parsing/filter.hpp"
#include "parsing/filter_options.hpp"

namespace {

using vantel_parlan::parsing::FilterImpl;
using vantel_parlan::parsing::FilterOptions;

constexpr std::size_t kTokenBytes = 4;

enum class Form { Json, Flat, Nested };

// Text of the argument value: plain words with the characters each form must escape or decode.
std::string argument_text(std::size_t size, Form form) {
    const std::string pattern = form == Form::Json ? "lorem ipsum \\\"quoted\\\" back\\\\slash caf\u00e9 <b> & x\\n "
                                                   : "lorem ipsum \"quoted\" back\\slash caf\u00e9 <b> & x\n ";
    std::string text;
    text.reserve(size + pattern.size());
    while (text.size() < size) text += pattern;
    return text;
}

std::string generation(std::size_t size, Form form) {
    const std::string value = argument_text(size, form);
    switch (form) {
        case Form::Json:
            return "<|START_ACTION|>[{\"tool_call_id\": \"0\", \"tool_name\": \"write\", \"parameters\": {\"text\": \"" +
                   value + "\"}}]<|END_ACTION|>";
        case Form::Flat:
            return "<cofl:tool_calls><cofl:tool_call id=\"0\" name=\"write\"><cofl:tool_param name=\"text\" "
                   "string=\"true\">" + value + "</cofl:tool_param></cofl:tool_call></cofl:tool_calls>";
        case Form::Nested:
            return "<cofl:tool_calls><cofl:tool_call id=\"0\" name=\"write\"><cofl:value name=\"text\" type=\"raw\">" +
                   value + "</cofl:value></cofl:tool_call></cofl:tool_calls>";
    }
    return {};
}

FilterOptions options_for(Form form, bool processed) {
    FilterOptions options;
    if (form == Form::Json) {
        options.vrk4();
    } else {
        options.vrk5().with_cofl_nested_xml(form == Form::Nested);
    }
    if (processed) options.with_stream_processed_params();
    return options;
}

std::vector<std::string> tokens_of(const std::string& text) {
    std::vector<std::string> tokens;
    tokens.reserve(text.size() / kTokenBytes + 1);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = std::min(text.size(), start + kTokenBytes);
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
        tokens.push_back(text.substr(start, end - start));
        start = end;
    }
    return tokens;
}

void stream_tokens(benchmark::State& state, Form form, bool processed) {
    const std::vector<std::string> tokens = tokens_of(generation(static_cast<std::size_t>(state.range(0)), form));
    const FilterOptions options = options_for(form, processed);
    for (auto _ : state) {
        FilterImpl filter(options);
        for (const std::string& token : tokens) benchmark::DoNotOptimize(filter.write_decoded(token));
        benchmark::DoNotOptimize(filter.flush_partials());
    }
    state.counters["ns_per_token"] = benchmark::Counter(
        static_cast<double>(tokens.size()) * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void whole_text(benchmark::State& state, Form form, bool processed) {
    const std::string text = generation(static_cast<std::size_t>(state.range(0)), form);
    const FilterOptions options = options_for(form, processed);
    for (auto _ : state) benchmark::DoNotOptimize(FilterImpl(options).process_full_text(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

constexpr std::int64_t kSmall = 10 << 10;
constexpr std::int64_t kLarge = 1 << 20;

BENCHMARK_CAPTURE(stream_tokens, json_raw, Form::Json, false)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(stream_tokens, json_processed, Form::Json, true)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(stream_tokens, flat_raw, Form::Flat, false)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(stream_tokens, flat_processed, Form::Flat, true)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(stream_tokens, nested_raw, Form::Nested, false)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(stream_tokens, nested_processed, Form::Nested, true)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(whole_text, json_raw, Form::Json, false)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(whole_text, json_processed, Form::Json, true)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(whole_text, flat_raw, Form::Flat, false)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(whole_text, flat_processed, Form::Flat, true)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(whole_text, nested_raw, Form::Nested, false)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(whole_text, nested_processed, Form::Nested, true)->Arg(kLarge)->Unit(benchmark::kMillisecond);

}  // namespace
