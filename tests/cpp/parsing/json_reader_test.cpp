// JSON tool calls: ids, names and parameters streamed from a JSON list, raw or processed.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "parsing/tool_calls/json_reader.hpp"
#include "text/white_space.hpp"
#include "tool_call_test_support.hpp"

namespace vantel_parlan::parsing {
namespace {

using testing::call;
using testing::characters;
using testing::chunks;
using testing::expect_split_invariant;
using testing::json_settings;
using testing::run;
using testing::run_outputs;
using testing::run_whole;

// Every output in these tests carries a tool-call delta, which is dereferenced here without a
// check.
const FilterToolCallDelta& delta_of(const FilterOutput& output) { return *output.tool_call_delta; }

// A pretty-printed list is fed one character at a time. Id and name each come alone, and every
// output is at index 0. Argument lines lose up to eight characters of indentation, so the 12-space
// line keeps 4 and the 8-space closing brace keeps none.
TEST(JsonReader, RawCallFedOneCharacterAtATime) {
    const std::string text =
        "[\n    {\n        \"tool_call_id\": \"0\",\n        \"tool_name\": \"search\",\n"
        "        \"parameters\": {\n            \"query\": \"a b\"\n        }\n    }\n]";
    JsonReader parser(false, true);
    testing::SectionFeeder feeder(parser);
    for (const std::string& piece : characters(text)) feeder.write(piece);
    const auto& outputs = feeder.outputs();
    ASSERT_GE(outputs.size(), 3u);
    EXPECT_EQ(delta_of(outputs[0]).id, "0");
    EXPECT_EQ(delta_of(outputs[1]).name, "search");
    std::string arguments;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        EXPECT_EQ(delta_of(outputs[i]).index, 0u);
        if (i >= 2) {
            EXPECT_TRUE(delta_of(outputs[i]).id.empty() && delta_of(outputs[i]).name.empty());
            arguments += delta_of(outputs[i]).arguments_delta;
        }
    }
    EXPECT_EQ(arguments, "{\n    \"query\": \"a b\"\n}");
    EXPECT_EQ(parser.tool_index(), 1u);
    EXPECT_EQ(parser.state(), JsonReaderState::AfterTool);
}

// The parameter opens with an empty value under its name. Every later output extends that
// parameter, and the joined value is its JSON text, quotes included.
TEST(JsonReader, ProcessedCallFedOneCharacterAtATime) {
    const std::string text = R"([{"tool_call_id": "0", "tool_name": "search", "parameters": {"query": "a b"}}])";
    const auto outputs = run_outputs(json_settings(true), characters(text));
    ASSERT_GE(outputs.size(), 4u);
    EXPECT_EQ(delta_of(outputs[0]).id, "0");
    EXPECT_EQ(delta_of(outputs[1]).name, "search");
    EXPECT_EQ(delta_of(outputs[2]).param_delta, (FilterToolParameter{"query", ""}));
    std::string value;
    for (std::size_t i = 3; i < outputs.size(); ++i) {
        ASSERT_TRUE(delta_of(outputs[i]).param_delta.has_value());
        EXPECT_EQ(delta_of(outputs[i]).param_delta->name, "query");
        value += delta_of(outputs[i]).param_delta->value_delta;
    }
    EXPECT_EQ(value, "\"a b\"");
}

TEST(JsonReader, BackslashAtTheEndWaitsForTheNextWrite) {
    JsonReader parser(false, true);
    const std::string first = R"([{"tool_call_id": "0", "tool_name": "a\)";
    // A name ending in a backslash cannot be closed until the next character shows whether a quote
    // is escaped. So read() consumes nothing and emits nothing, leaving all 40 bytes for the next
    // write.
    const HandlerResult result = parser.read(first);
    EXPECT_EQ(result.consumed, 0u);
    EXPECT_TRUE(result.outputs.empty());
    // When the rest arrives, the escaped quote stays inside the name as written. Empty parameters
    // give empty raw arguments.
    EXPECT_EQ(run(json_settings(false), {first, R"("b", "parameters": {}}])"}),
              (std::vector{call(0, "0", R"(a\"b)", "")}));
}

// Ids and names keep their JSON escapes undecoded. In "a\\" the pair of backslashes leaves the
// following quote unescaped, so it closes the name.
TEST(JsonReader, EscapedQuotesInNames) {
    EXPECT_EQ(run_whole(json_settings(false), R"({"tool_call_id": "i\"d", "tool_name": "a\\", "parameters": {}})"),
              (std::vector{call(0, R"(i\"d)", R"(a\\)", "")}));
}

// White space at the end of a write inside a string could not be told apart from trailing space,
// so it is held back. It is then released with the next fragment: both splits give "", "\"word"
// and " next\"".
TEST(JsonReader, StringValueHoldsBackWhiteSpaceInsteadOfLosingIt) {
    const std::string prefix = R"({"tool_call_id": "0", "tool_name": "a", "parameters": {"q": )";
    const std::vector<std::vector<std::string>> feeds = {
        {prefix + "\"word", " ", "next\"}}"},
        {prefix + "\"word ", "next\"}}"},
    };
    for (const auto& pieces : feeds) {
        const auto outputs = run_outputs(json_settings(true), pieces);
        std::vector<std::string> values;
        for (const FilterOutput& output : outputs) {
            if (delta_of(output).param_delta) values.push_back(delta_of(output).param_delta->value_delta);
        }
        EXPECT_EQ(values, (std::vector<std::string>{"", "\"word", " next\""}));
    }
}

// Bare numbers and booleans end at a comma or a closing brace, without the white space before it,
// so "12 ," gives "12".
TEST(JsonReader, BasicValuesEndAtCommaOrBrace) {
    const std::string text = R"([{"tool_call_id": "0", "tool_name": "a", "parameters": {"n": 12 , "m": true}}, )"
                             R"({"tool_call_id": "1", "tool_name": "b", "parameters": {"k": -0.5}}])";
    expect_split_invariant(
        json_settings(true), text,
        {call(0, "0", "a", "", {{"n", "12"}, {"m", "true"}}), call(1, "1", "b", "", {{"k", "-0.5"}})});
}

// Raw arguments lose at most eight characters of indentation per line: 12 spaces become 4, and 8
// become 0. Spaces inside a string value are left alone.
TEST(JsonReader, RawIndentationLosesAtMostEightCharactersPerLine) {
    const std::string text =
        "{\"tool_call_id\": \"0\", \"tool_name\": \"a\", \"parameters\": {\n"
        "            \"a\": 1,\n            \"b\": \"  x\"\n        }}";
    expect_split_invariant(json_settings(false), text, {call(0, "0", "a", "{\n    \"a\": 1,\n    \"b\": \"  x\"\n}")});
}

// In both modes, the second section's call takes index 1 rather than starting again at 0.
TEST(JsonReader, LaterSectionContinuesTheIndex) {
    for (const bool processed : {false, true}) {
        ToolCallParser parser(json_settings(processed));
        testing::SectionFeeder feeder(parser);
        feeder.write(R"([{"tool_call_id": "0", "tool_name": "a", "parameters": {"x": 1}}])");
        feeder.end_section();
        feeder.write(R"([{"tool_call_id": "1", "tool_name": "b", "parameters": {"y": "z"}}])");
        feeder.end_section();
        const auto calls = testing::fold(feeder.outputs());
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].index, 0u);
        EXPECT_EQ(calls[1].index, 1u);
        EXPECT_EQ(calls[1].name, "b");
    }
}

TEST(JsonReader, NothingIsEmittedWithoutStreaming) {
    ToolCallSettings settings = json_settings(true);
    // With streaming of tool actions switched off, no output appears, whether the text is written
    // one character at a time or whole.
    settings.stream_tool_actions = false;
    const std::string text = R"([{"tool_call_id": "0", "tool_name": "a", "parameters": {"x": "long value"}}])";
    EXPECT_TRUE(run_outputs(settings, characters(text)).empty());
    EXPECT_TRUE(run_outputs(settings, {text}).empty());
}

// An empty parameter object ends its call: the next call's parameters are not taken for it.
TEST(JsonReader, EmptyParameterObjectDoesNotTakeTheNextCallsParameters) {
    // The first call's empty object must end that call. It gives empty raw arguments and no
    // processed parameters, while the second call keeps {"x": 1} for itself.
    const std::string text = R"([{"tool_call_id": "0", "tool_name": "a", "parameters": {}}, )"
                             R"({"tool_call_id": "1", "tool_name": "b", "parameters": {"x": 1}}])";
    expect_split_invariant(json_settings(false), text, {call(0, "0", "a", ""), call(1, "1", "b", R"({"x": 1})")});
    expect_split_invariant(json_settings(true), text, {call(0, "0", "a", ""), call(1, "1", "b", "", {{"x", "1"}})});
}

// Escaped quotes and backslashes, a nested object, an empty array, an exponent and a multibyte
// character. Raw arguments equal the parameters object text exactly, and processed values are the
// JSON text of each value.
TEST(JsonReader, SeveralCallsGiveTheSameResultHoweverSplit) {
    const std::string query = R"("a \"quoted\" \\ back")";
    const std::string filters = R"({"lang": ["en", "fr"], "since": null})";
    const std::string expr = "\"1 < 2 & 3 \u00e9\"";
    const std::string text =
        "[\n  {\"tool_call_id\": \"call_1\", \"tool_name\": \"search\", \"parameters\": {\"query\": " + query +
        ", \"limit\": 10, \"exact\": false, \"filters\": " + filters +
        ", \"tags\": []}},\n  {\"tool_call_id\": \"2\", \"tool_name\": \"calc\", \"parameters\": "
        "{\"expr\": " +
        expr + ", \"n\": -1.5e3}}\n]";
    expect_split_invariant(json_settings(false), text,
                           {call(0, "call_1", "search",
                                 "{\"query\": " + query + ", \"limit\": 10, \"exact\": false, \"filters\": " + filters +
                                     ", \"tags\": []}"),
                            call(1, "2", "calc", "{\"expr\": " + expr + ", \"n\": -1.5e3}")});
    expect_split_invariant(
        json_settings(true), text,
        {call(0, "call_1", "search", "",
              {{"query", query}, {"limit", "10"}, {"exact", "false"}, {"filters", filters}, {"tags", "[]"}}),
         call(1, "2", "calc", "", {{"expr", expr}, {"n", "-1.5e3"}})});
}

// What the model writes, pretty-printed as a JSON list, comes back as the same values: the raw
// arguments of each call, and each processed parameter, parse to what was written.
TEST(JsonReader, ArgumentsRoundTripAsJson) {
    using Json = nlohmann::ordered_json;
    // A "}" and "<&>" inside strings test that braces within strings do not close the object.
    // Empty objects and arrays appear as values too.
    const Json arguments = Json::parse(R"({
        "text": "say \"hi\" \\ then\nnew line <b> & \u00e9\u4e2d\ud83d\ude00",
        "count": 42, "ratio": -0.25e-2, "flag": true, "off": false, "none": null,
        "list": [1, "two", [3, {"four": [5]}], {}, []],
        "deep": {"a": {"b": {"c": {"d": ["<&>", {"e": "}"}]}}}},
        "empty": ""
    })");
    Json calls = Json::array();
    calls.push_back({{"tool_call_id", "c0"}, {"tool_name", "first"}, {"parameters", arguments}});
    calls.push_back({{"tool_call_id", "c1"}, {"tool_name", "second"}, {"parameters", Json::object()}});
    calls.push_back({{"tool_call_id", "c2"}, {"tool_name", "third"}, {"parameters", {{"only", arguments["deep"]}}}});
    // -1 gives compact output with no spaces after separators; 4 gives pretty-printing with
    // four-space indentation.
    for (const int indent : {-1, 4}) {
        const std::string text = calls.dump(indent);
        for (const std::size_t piece : {text.size(), std::size_t{1}, std::size_t{3}, std::size_t{7}}) {
            SCOPED_TRACE("indent " + std::to_string(indent) + ", pieces of " + std::to_string(piece));
            const auto raw = run(json_settings(false), chunks(text, piece));
            ASSERT_EQ(raw.size(), 3u);
            for (std::size_t i = 0; i < raw.size(); ++i) {
                EXPECT_EQ(raw[i].id, calls[i]["tool_call_id"]);
                EXPECT_EQ(raw[i].name, calls[i]["tool_name"]);
                // A call whose parameters are empty gives empty raw arguments, not "{}".
                if (calls[i]["parameters"].empty()) {
                    EXPECT_EQ(raw[i].arguments, "");
                } else {
                    EXPECT_EQ(Json::parse(raw[i].arguments), calls[i]["parameters"]) << raw[i].arguments;
                }
            }
            const auto processed = run(json_settings(true), chunks(text, piece));
            ASSERT_EQ(processed.size(), 3u);
            for (std::size_t i = 0; i < processed.size(); ++i) {
                const Json& parameters = calls[i]["parameters"];
                // Processed parameters come one per key, in the order the ordered_json keeps.
                ASSERT_EQ(processed[i].processed_params.size(), parameters.size());
                std::size_t k = 0;
                for (const auto& [key, value] : parameters.items()) {
                    const FilterToolParameter& param = processed[i].processed_params[k++];
                    EXPECT_EQ(param.name, key);
                    EXPECT_EQ(Json::parse(param.value_delta), value) << param.value_delta;
                }
            }
        }
    }
}

struct MalformedCase {
    const char* what;
    std::string text;
    // The calls folded from raw-mode output, the same whether the text is fed whole or one
    // character at a time.
    std::vector<AccumulatedToolCall> raw;
};

// Broken lists give what the text holds so far and nothing invented, fed whole or in pieces.
TEST(JsonReader, MalformedListsGiveOnlyWhatArrived) {
    // A name cut short is never emitted, though the id is. A value cut short stays open. A call
    // with no id gives nothing. An id after the name gives only the id. The "tool_call" key works
    // as an id. An object that never closes keeps the list's "]" as argument text. Prose gives no
    // call.
    const MalformedCase cases[] = {
        {"truncated in the name", R"([{"tool_call_id": "0", "tool_name": "sea)", {call(0, "0", "", "")}},
        {"truncated in the value",
         R"([{"tool_call_id": "0", "tool_name": "a", "parameters": {"q": "ab)",
         {call(0, "0", "a", R"({"q": "ab)")}},
        {"no id while ids are expected", R"([{"tool_name": "a", "parameters": {"x": 1}}])", {}},
        {"id after the name",
         R"([{"tool_name": "a", "tool_call_id": "0", "parameters": {"x": 1}}])",
         {call(0, "0", "", "")}},
        {"old id key",
         R"([{"tool_call": "7", "tool_name": "a", "parameters": {"x": [1]}}])",
         {call(0, "7", "a", R"({"x": [1]})")}},
        {"unbalanced object never ends",
         R"([{"tool_call_id": "0", "tool_name": "a", "parameters": {"x": {"y": 1}])",
         {call(0, "0", "a", R"({"x": {"y": 1}])")}},
        {"prose instead of a list", "I will call a tool now.", {}},
    };
    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run_whole(json_settings(false), c.text), c.raw);
        EXPECT_EQ(run(json_settings(false), characters(c.text)), c.raw);
    }
}

// A value that never ends is streamed as it comes, not gathered and searched again per write.
TEST(JsonReader, LongUnfinishedValueStreamsInSmallWrites) {
    const std::string head = R"([{"tool_call_id": "0", "tool_name": "a", "parameters": {"q": ")";
    std::string body;
    while (body.size() < 400000) body += "abc \\\" \\\\ d\u00e9f ";
    for (const bool processed : {false, true}) {
        ToolCallParser parser(json_settings(processed));
        testing::SectionFeeder feeder(parser);
        feeder.write(head);
        for (const std::string& piece : chunks(body, 4)) {
            feeder.write(piece);
            // No more than 16 bytes may stay pending after any 4-piece write, even though the
            // value never ends.
            ASSERT_LE(feeder.pending().size(), 16u);
        }
        feeder.end_section();
        const auto calls = testing::fold(feeder.outputs());
        ASSERT_EQ(calls.size(), 1u);
        const std::string streamed = processed ? calls[0].processed_params.at(0).value_delta : calls[0].arguments;
        // Raw arguments are {"q": " (7 bytes) followed by the whole body. The processed value is
        // the opening quote (1 byte) followed by the body minus its trailing white space, which is
        // still being held back when the section ends.
        EXPECT_EQ(streamed.size(), processed ? 1 + text::trim_end(body).size() : 7 + body.size());
    }
}

}  // namespace
}  // namespace vantel_parlan::parsing
