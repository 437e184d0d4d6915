// One tool call whose string argument is large, in the three tool-call forms, raw and processed:
// streamed in 4-byte tokens the cost per token must not grow with the argument's size, and whole
// generations must pass through process_full_text at a high byte rate. Then text a reader waits
// on without consuming (stray text, a string or tag that never ends, endless white space in the
// places a pattern allows it), where the cost per token must not grow with what is waiting either.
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
            return "<|START_ACTION|>[{\"tool_call_id\": \"0\", \"tool_name\": \"write\", \"parameters\": {\"text\": "
                   "\"" +
                   value + "\"}}]<|END_ACTION|>";
        case Form::Flat:
            return "<cofl:tool_calls><cofl:tool_call id=\"0\" name=\"write\"><cofl:tool_param name=\"text\" "
                   "string=\"true\">" +
                   value + "</cofl:tool_param></cofl:tool_call></cofl:tool_calls>";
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
    state.counters["ns_per_token"] =
        benchmark::Counter(static_cast<double>(tokens.size()) * 1e-9,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void whole_text(benchmark::State& state, Form form, bool processed) {
    const std::string text = generation(static_cast<std::size_t>(state.range(0)), form);
    const FilterOptions options = options_for(form, processed);
    for (auto _ : state) benchmark::DoNotOptimize(FilterImpl(options).process_full_text(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

// Sections whose body a reader waits on: an opening, then `size` bytes of the waiting kind, then
// (for stray text) a complete call so the section ends normally.
enum class Wait {
    JsonStray,             // text before the first call of a JSON section
    FlatStray,             // text before the first tagged call
    NestedStray,           // text before the first nested call
    JsonOpenId,            // an id whose closing quote never comes
    JsonOpenIdInvalid,     // the same with a byte early in the id that is not UTF-8
    JsonParamsSpace,       // "parameters": followed by white space only
    JsonValueSpace,        // a parameter name and colon followed by white space only
    FlatOpenTag,           // an opening tool-call tag whose ">" never comes
    NestedOpenTag,         // the same in the nested form
    JsonKeySpace,          // an id key followed by white space only
    JsonValueWideSpace,    // a parameter's colon followed by white space that is not JSON's
    JsonStringSpace,       // a string value whose text goes on as white space only
    NestedTagSpace,        // "<" followed by white space only
    NestedLeafCloseSpace,  // a leaf's closing tag cut off in its white space
};

std::string repeated(std::string_view unit, std::size_t size) {
    std::string text;
    text.reserve(size + unit.size());
    while (text.size() < size) text += unit;
    return text;
}

std::string waiting_generation(std::size_t size, Wait wait) {
    const std::string stray = repeated("lorem ipsum, dolor: sit amet. ", size);
    const std::string json_call = "[{\"tool_call_id\": \"0\", \"tool_name\": \"f\", \"parameters\": {\"a\": 1}}]";
    const std::string flat_call = "<cofl:tool_call id=\"0\" name=\"f\"></cofl:tool_call>";
    switch (wait) {
        case Wait::JsonStray: return "<|START_ACTION|>" + stray + json_call + "<|END_ACTION|>";
        case Wait::FlatStray:
        case Wait::NestedStray: return "<cofl:tool_calls>" + stray + flat_call + "</cofl:tool_calls>";
        case Wait::JsonOpenId: return "<|START_ACTION|>[{\"tool_call_id\": \"" + repeated("abcdefgh", size);
        case Wait::JsonOpenIdInvalid: return "<|START_ACTION|>[{\"tool_call_id\": \"a\xFF" + repeated("abcdefgh", size);
        case Wait::JsonParamsSpace:
            return "<|START_ACTION|>[{\"tool_call_id\": \"0\", \"tool_name\": \"f\", \"parameters\":" +
                   repeated(" ", size);
        case Wait::JsonValueSpace:
            return "<|START_ACTION|>[{\"tool_call_id\": \"0\", \"tool_name\": \"f\", \"parameters\": {\"a\":" +
                   repeated(" ", size);
        case Wait::FlatOpenTag:
        case Wait::NestedOpenTag:
            return "<cofl:tool_calls><cofl:tool_call id=\"0\" name=\"" + repeated("abcdefgh", size);
        case Wait::JsonKeySpace: return "<|START_ACTION|>[{\"tool_call_id\":" + repeated(" ", size);
        case Wait::JsonValueWideSpace:
            return "<|START_ACTION|>[{\"tool_call_id\": \"0\", \"tool_name\": \"f\", \"parameters\": {\"a\":" +
                   repeated("\u3000", size);
        case Wait::JsonStringSpace:
            return "<|START_ACTION|>[{\"tool_call_id\": \"0\", \"tool_name\": \"f\", \"parameters\": {\"a\": \"v" +
                   repeated(" ", size);
        case Wait::NestedTagSpace:
            return "<cofl:tool_calls><cofl:tool_call id=\"0\" name=\"f\"><" + repeated(" ", size);
        case Wait::NestedLeafCloseSpace:
            return "<cofl:tool_calls><cofl:tool_call id=\"0\" name=\"f\"><cofl:value name=\"a\" type=\"raw\">v</" +
                   repeated(" ", size);
    }
    return {};
}

FilterOptions waiting_options(Wait wait) {
    switch (wait) {
        case Wait::FlatStray:
        case Wait::FlatOpenTag: return options_for(Form::Flat, false);
        case Wait::NestedStray:
        case Wait::NestedOpenTag:
        case Wait::NestedTagSpace:
        case Wait::NestedLeafCloseSpace: return options_for(Form::Nested, false);
        case Wait::JsonValueSpace:
        case Wait::JsonValueWideSpace:
        case Wait::JsonStringSpace: return options_for(Form::Json, true);
        default: return options_for(Form::Json, false);
    }
}

void stream_waiting(benchmark::State& state, Wait wait) {
    const std::vector<std::string> tokens =
        tokens_of(waiting_generation(static_cast<std::size_t>(state.range(0)), wait));
    const FilterOptions options = waiting_options(wait);
    for (auto _ : state) {
        FilterImpl filter(options);
        for (const std::string& token : tokens) benchmark::DoNotOptimize(filter.write_decoded(token));
        benchmark::DoNotOptimize(filter.flush_partials());
    }
    state.counters["ns_per_token"] =
        benchmark::Counter(static_cast<double>(tokens.size()) * 1e-9,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

constexpr std::int64_t kSmall = 10 << 10;
constexpr std::int64_t kMedium = 100 << 10;
constexpr std::int64_t kLarge = 1 << 20;

BENCHMARK_CAPTURE(stream_tokens, json_raw, Form::Json, false)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(stream_tokens, json_processed, Form::Json, true)
    ->Arg(kSmall)
    ->Arg(kLarge)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(stream_tokens, flat_raw, Form::Flat, false)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(stream_tokens, flat_processed, Form::Flat, true)
    ->Arg(kSmall)
    ->Arg(kLarge)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(stream_tokens, nested_raw, Form::Nested, false)
    ->Arg(kSmall)
    ->Arg(kLarge)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(stream_tokens, nested_processed, Form::Nested, true)
    ->Arg(kSmall)
    ->Arg(kLarge)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(whole_text, json_raw, Form::Json, false)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(whole_text, json_processed, Form::Json, true)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(whole_text, flat_raw, Form::Flat, false)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(whole_text, flat_processed, Form::Flat, true)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(whole_text, nested_raw, Form::Nested, false)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(whole_text, nested_processed, Form::Nested, true)->Arg(kLarge)->Unit(benchmark::kMillisecond);

#define WAITING_BENCHMARK(name, wait) \
    BENCHMARK_CAPTURE(stream_waiting, name, wait)->Arg(kSmall)->Arg(kMedium)->Arg(kLarge)->Unit(benchmark::kMillisecond)

WAITING_BENCHMARK(json_stray, Wait::JsonStray);
WAITING_BENCHMARK(flat_stray, Wait::FlatStray);
WAITING_BENCHMARK(nested_stray, Wait::NestedStray);
WAITING_BENCHMARK(json_value_space, Wait::JsonValueSpace);
WAITING_BENCHMARK(json_open_id, Wait::JsonOpenId);
WAITING_BENCHMARK(json_open_id_invalid, Wait::JsonOpenIdInvalid);
WAITING_BENCHMARK(json_params_space, Wait::JsonParamsSpace);
WAITING_BENCHMARK(flat_open_tag, Wait::FlatOpenTag);
WAITING_BENCHMARK(nested_open_tag, Wait::NestedOpenTag);
WAITING_BENCHMARK(json_key_space, Wait::JsonKeySpace);
WAITING_BENCHMARK(json_value_wide_space, Wait::JsonValueWideSpace);
WAITING_BENCHMARK(json_string_space, Wait::JsonStringSpace);
WAITING_BENCHMARK(nested_tag_space, Wait::NestedTagSpace);
WAITING_BENCHMARK(nested_leaf_close_space, Wait::NestedLeafCloseSpace);

}  // namespace
