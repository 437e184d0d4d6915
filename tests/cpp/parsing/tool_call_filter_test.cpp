// Tool calls through the whole filter, with the format presets: streamed per write, cut at every
// point, and processed as one text, the calls come out the same.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parsing/filter.hpp"
#include "parsing/filter_options.hpp"
#include "tool_call_test_support.hpp"

namespace vantel_parlan::parsing {
namespace {

using testing::call;

// Merges the partial calls of one streamed result into the calls gathered so far.
void merge(std::vector<AccumulatedToolCall>& calls, const FilterAggregatedResult& result) {
    for (const AccumulatedToolCall& part : result.tool_calls) {
        // Calls are matched by index, not by arrival order, so a delta for an earlier call that
        // arrives after a later one still lands on its own entry.
        auto it = std::find_if(calls.begin(), calls.end(), [&](const auto& c) { return c.index == part.index; });
        if (it == calls.end()) {
            // A first delta for an index creates an empty record; the id, name, arguments and
            // parameters below fill it in.
            calls.push_back({part.index, {}, {}, {}, {}});
            it = calls.end() - 1;
        }
        // An empty id or name in a delta leaves the stored one alone, so a call keeps the last
        // non-empty id and name it was given.
        if (!part.id.empty()) it->id = part.id;
        if (!part.name.empty()) it->name = part.name;
        // Argument text is only ever appended, so split raw JSON such as `{"x"` then `: 1}` is
        // rebuilt as `{"x": 1}`.
        it->arguments += part.arguments;
        for (const FilterToolParameter& param : part.processed_params) {
            // A delta for the same name as the last parameter continues that value. Any other name
            // starts a new entry, so a name that comes back after a different one is stored twice.
            if (!it->processed_params.empty() && it->processed_params.back().name == param.name) {
                it->processed_params.back().value_delta += param.value_delta;
            } else {
                it->processed_params.push_back(param);
            }
        }
    }
    // Sorting by index makes the gathered list independent of the order in which calls first
    // appeared, so it compares directly with an expected list written in index order.
    std::sort(calls.begin(), calls.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
}

std::vector<AccumulatedToolCall> stream(const FilterOptions& options, const std::vector<std::string>& writes) {
    // A fresh filter for each run, so no state carries over between feeding styles.
    FilterImpl filter(options);
    std::vector<AccumulatedToolCall> calls;
    for (const std::string& piece : writes) merge(calls, filter.write_decoded(piece));
    // The result of flush_partials is merged last, after every write, so anything the filter still
    // held at the end is counted.
    merge(calls, filter.flush_partials());
    return calls;
}

// The same calls must come out for whole-text processing, a single write, one write per piece from
// testing::characters, and every split into two writes.
void expect_calls_however_fed(const FilterOptions& options, const std::string& text,
                              const std::vector<AccumulatedToolCall>& expected) {
    EXPECT_EQ(FilterImpl(options).process_full_text(text).tool_calls, expected) << "whole text";
    EXPECT_EQ(stream(options, {text}), expected) << "one write";
    EXPECT_EQ(stream(options, testing::characters(text)), expected) << "one character per write";
    for (std::size_t cut = 1; cut < text.size(); ++cut) {
        if (!text::is_char_boundary(text, cut)) continue;
        EXPECT_EQ(stream(options, {text.substr(0, cut), text.substr(cut)}), expected) << "cut at " << cut;
    }
}

// Two calls in one array, the first with an empty parameter object and the second with one
// parameter, and no closing tag.
const std::string kEmptyThenFull = R"([{"tool_call_id": "0", "tool_name": "a", "parameters": {}}, )"
                                   R"({"tool_call_id": "1", "tool_name": "b", "parameters": {"x": 1}}])";

TEST(ToolCallFilter, EmptyParameterObjectKeepsCallsApart) {
    const std::string text = "<|START_ACTION|>" + kEmptyThenFull + "<|END_ACTION|>";
    // In argument mode an empty parameter object gives call 0 empty arguments, and call 1 its
    // object text as written.
    expect_calls_however_fed(FilterOptions{}.vrk4(), text, {call(0, "0", "a", ""), call(1, "1", "b", R"({"x": 1})")});
    // With processed parameters the argument text stays empty and values come as name/value pairs;
    // call 0 gets none.
    expect_calls_however_fed(FilterOptions{}.vrk4().with_stream_processed_params(), text,
                             {call(0, "0", "a", ""), call(1, "1", "b", "", {{"x", "1"}})});
}

TEST(ToolCallFilter, JsonCallsAfterThinking) {
    const std::string text =
        "<|START_THINKING|>I will search.<|END_THINKING|><|START_ACTION|>[\n    {\"tool_call_id\": \"0\", "
        "\"tool_name\": \"web\", \"parameters\": {\"q\": \"caf\u00e9 \\\"x\\\" <b>\"}}\n]<|END_ACTION|>";
    // The arguments keep the JSON escapes and the multibyte character exactly as written; nothing
    // is unescaped.
    const std::vector expected{call(0, "0", "web", "{\"q\": \"caf\u00e9 \\\"x\\\" <b>\"}")};
    expect_calls_however_fed(FilterOptions{}.vrk3(), text, expected);
    expect_calls_however_fed(FilterOptions{}.vrk4(), text, expected);
    // The thinking text goes to reasoning; with no response section, content stays empty rather
    // than holding an empty string.
    const FilterAggregatedResult whole = FilterImpl(FilterOptions{}.vrk4()).process_full_text(text);
    EXPECT_EQ(whole.reasoning, "I will search.");
    EXPECT_FALSE(whole.content.has_value());
}

TEST(ToolCallFilter, LaterActionSectionContinuesTheIndex) {
    const std::string text =
        "<|START_ACTION|>[{\"tool_call_id\": \"0\", \"tool_name\": \"a\", \"parameters\": {\"x\": 1}}]<|END_ACTION|>"
        "<|START_RESPONSE|>ok<|END_RESPONSE|>"
        "<|START_ACTION|>[{\"tool_call_id\": \"1\", \"tool_name\": \"b\", \"parameters\": {\"y\": 2}}]<|END_ACTION|>";
    // The call in the second action section gets index 1, not 0, even though a response section
    // lies between the two.
    expect_calls_however_fed(FilterOptions{}.vrk4(), text,
                             {call(0, "0", "a", R"({"x": 1})"), call(1, "1", "b", R"({"y": 2})")});
}

TEST(ToolCallFilter, NestedTaggedCalls) {
    const std::string text =
        "<|START_THINKING|>plan<|END_THINKING|><cofl:tool_calls>\n<cofl:tool_call id=\"c0\" name=\"search\">\n"
        "<cofl:value name=\"query\" type=\"raw\">a < b & \"c\"</cofl:value>\n"
        "<cofl:value name=\"opts\" type=\"dict\"><cofl:value name=\"n\" type=\"json\">3</cofl:value>"
        "<cofl:value name=\"tags\" type=\"list\"><cofl:value type=\"raw\">x</cofl:value></cofl:value></cofl:value>\n"
        "</cofl:tool_call>\n<cofl:tool_call id=\"c1\" name=\"noop\"></cofl:tool_call>\n</cofl:tool_calls>";
    // Each value is rendered by its type: raw text becomes a quoted, escaped JSON string, json
    // text goes in as is, and dict and list nest. A call with no values gets `{}`.
    expect_calls_however_fed(FilterOptions{}.vrk5(), text,
                             {call(0, "c0", "search", R"({"query": "a < b & \"c\"", "opts": {"n": 3, "tags": ["x"]}})"),
                              call(1, "c1", "noop", "{}")});
    // In processed mode each top-level value is one parameter holding its rendered JSON text; the
    // call with no values yields no parameters.
    expect_calls_however_fed(
        FilterOptions{}.vrk5().with_stream_processed_params(), text,
        {call(0, "c0", "search", "", {{"query", R"("a < b & \"c\"")"}, {"opts", R"({"n": 3, "tags": ["x"]})"}}),
         call(1, "c1", "noop", "")});
}

TEST(ToolCallFilter, FlatTaggedCalls) {
    const std::string strict =
        "<cofl:tool_calls><cofl:tool_call id=\"c0\" name=\"calc\"><cofl:tool_param name=\"expr\" string=\"true\">"
        "1 &lt; 2 &amp;&amp; x</cofl:tool_param><cofl:tool_param name=\"n\" string=\"false\">[1, 2]"
        "</cofl:tool_param></cofl:tool_call></cofl:tool_calls>";
    // These options select the flat form with entity decoding: `&lt;` becomes `<` and `&amp;&amp;`
    // becomes `&&`, while string="false" keeps `[1, 2]` as raw JSON.
    const FilterOptions strict_options =
        FilterOptions{}.vrk5().with_cofl_nested_xml(false).with_cofl_decode_xml_text(true);
    expect_calls_however_fed(strict_options, strict, {call(0, "c0", "calc", R"({"expr": "1 < 2 && x", "n": [1, 2]})")});
    const std::string plain =
        "<cofl:tool_calls><cofl:tool_call id=\"c0\" name=\"calc\"><cofl:tool_param name=\"expr\" string=\"true\">"
        "1 < 2 && x</cofl:tool_param></cofl:tool_call></cofl:tool_calls>";
    // Without decoding, literal `<` and `&&` in the value pass through and are only JSON-escaped
    // where needed.
    expect_calls_however_fed(FilterOptions{}.vrk5().with_cofl_nested_xml(false), plain,
                             {call(0, "c0", "calc", R"({"expr": "1 < 2 && x"})")});
}

TEST(ToolCallFilter, NoToolCallsWithoutStreaming) {
    // The options are built by hand with only the action token and the id flag, none of the
    // presets; no calls come out, whether the text is processed whole or piece by piece.
    FilterOptions options;
    options.special_tokens.insert("<|START_ACTION|>", FilterMode::ToolAction);
    options.expect_tool_call_id = true;
    const std::string text = "<|START_ACTION|>" + kEmptyThenFull;
    EXPECT_TRUE(FilterImpl(options).process_full_text(text).tool_calls.empty());
    EXPECT_TRUE(stream(options, testing::characters(text)).empty());
}

}  // namespace
}  // namespace vantel_parlan::parsing
