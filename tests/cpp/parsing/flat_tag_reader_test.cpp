// Flat tagged tool calls: "<cofl:tool_call>" holding "<cofl:tool_param>" elements.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "parsing/tool_calls/flat_tag_reader.hpp"
#include "parsing/tool_calls/tag_text.hpp"
#include "tool_call_test_support.hpp"

namespace vantel_parlan::parsing {
namespace {

using testing::call;
using testing::characters;
using testing::chunks;
using testing::expect_split_invariant;
using testing::flat_settings;
using testing::run;
using testing::run_outputs;
using testing::run_whole;

// Gathers, in order, each output's non-empty raw argument fragment, so that the JSON text a call
// streams can be compared piece by piece. Every output passed in must hold a tool-call delta,
// because the delta is dereferenced without a check.
std::vector<std::string> arguments_deltas(const std::vector<FilterOutput>& outputs) {
    std::vector<std::string> deltas;
    for (const FilterOutput& output : outputs) {
        if (!output.tool_call_delta->arguments_delta.empty()) deltas.push_back(output.tool_call_delta->arguments_delta);
    }
    return deltas;
}

// Gathers the processed-parameter fragments in order. Raw-mode runs must give none of these, which
// is how the tests tell the two modes apart.
std::vector<FilterToolParameter> param_deltas(const std::vector<FilterOutput>& outputs) {
    std::vector<FilterToolParameter> deltas;
    for (const FilterOutput& output : outputs) {
        if (output.tool_call_delta->param_delta) deltas.push_back(*output.tool_call_delta->param_delta);
    }
    return deltas;
}

// One complete call holding one string parameter, "query", whose value is "a b". It is used both
// raw and processed.
const std::string kOneCall =
    "<cofl:tool_call id=\"c1\" name=\"search\"><cofl:tool_param name=\"query\" string=\"true\">a b"
    "</cofl:tool_param></cofl:tool_call>";

// In raw mode the id comes alone in the first output and the name alone in the second. After that
// the arguments arrive as JSON text in four pieces: the key with ": ", the opening quote, the
// value with its closing quote, and the closing brace. Joined, they give {"query": "a b"}.
TEST(FlatTagReader, RawCallFormsOneJsonObject) {
    const auto outputs = run_outputs(flat_settings(false), {kOneCall});
    ASSERT_GE(outputs.size(), 2u);
    EXPECT_EQ(outputs[0].tool_call_delta->id, "c1");
    EXPECT_EQ(outputs[1].tool_call_delta->name, "search");
    EXPECT_EQ(arguments_deltas(outputs), (std::vector<std::string>{"{\"query\": ", "\"", "a b\"", "}"}));
    EXPECT_TRUE(param_deltas(outputs).empty());
}

// In processed mode no raw arguments are emitted. The parameter opens with an empty value under
// its name, then streams the opening quote, then the value with its closing quote. Joined, the
// value is "a b" in JSON form, quotes included.
TEST(FlatTagReader, ProcessedCallStreamsTheParameter) {
    const auto outputs = run_outputs(flat_settings(true), {kOneCall});
    EXPECT_TRUE(arguments_deltas(outputs).empty());
    EXPECT_EQ(param_deltas(outputs),
              (std::vector<FilterToolParameter>{{"query", ""}, {"query", "\""}, {"query", "a b\""}}));
}

TEST(FlatTagReader, Values) {
    // One table row: the markup between the call's tags, whether XML entities in parameter text
    // are decoded (the second argument to flat_settings), and the raw arguments expected after
    // folding.
    struct Case {
        const char* what;
        std::string body;  // what stands between the tool call's tags
        bool decode;
        std::string arguments;
    };
    // Only string="false" copies the text into the JSON unquoted. Any other value, or a missing
    // attribute, makes the text a JSON string. Entities are decoded once, so "&amp;amp;" becomes
    // "&amp;". With decoding off, "&amp;" survives as written. Parameter names are entity-decoded
    // even with decoding off, then JSON-escaped. Text outside the parameter tags is dropped.
    const Case cases[] = {
        {"no parameters", "", true, "{}"},
        {"not a string", "<cofl:tool_param name=\"n\" string=\"false\">42</cofl:tool_param>", true, R"({"n": 42})"},
        {"string unless exactly false", "<cofl:tool_param name=\"n\" string=\"no\">42</cofl:tool_param>", true,
         R"({"n": "42"})"},
        {"entities decoded", "<cofl:tool_param name=\"s\">&lt;a&gt; &amp;amp;</cofl:tool_param>", true,
         R"({"s": "<a> &amp;"})"},
        {"entities kept", "<cofl:tool_param name=\"s\">x &amp; y</cofl:tool_param>", false, R"({"s": "x &amp; y"})"},
        {"escaped for JSON", "<cofl:tool_param name=\"s\">say \"hi\"\n\\ \t</cofl:tool_param>", true,
         R"({"s": "say \"hi\"\n\\ \t"})"},
        {"names escaped", "<cofl:tool_param name=\"a&quot;b\">1</cofl:tool_param>", false, R"({"a\"b": "1"})"},
        {"two parameters",
         "<cofl:tool_param name=\"a\">1</cofl:tool_param> <cofl:tool_param name=\"b\" "
         "string=\"false\">[1, 2]</cofl:tool_param>",
         true, R"({"a": "1", "b": [1, 2]})"},
        {"stray text between tags", "junk<cofl:tool_param name=\"a\">x</cofl:tool_param>junk", true, R"({"a": "x"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Leading white space and a newline come before the call tag. Each body is wrapped in a
        // call with id "i" and name "t" and must fold to that one call at index 0.
        const std::string text = "  \n<cofl:tool_call id=\"i\" name=\"t\">" + c.body + "</cofl:tool_call>";
        expect_split_invariant(flat_settings(false, c.decode), text, {call(0, "i", "t", c.arguments)});
    }
}

// The entity "&amp;" is cut across two writes as "&am" and "p;". The first write gives only "x ",
// and the held-back "&am" is released as "&" together with " y\"" once the entity completes. With
// one argument, flat_settings decodes entities.
TEST(FlatTagReader, SplitEntityIsHeldBack) {
    const std::string head = "<cofl:tool_call id=\"i\" name=\"t\"><cofl:tool_param name=\"q\">";
    const auto outputs = run_outputs(flat_settings(false), {head + "x &am", "p; y</cofl:tool_param></cofl:tool_call>"});
    EXPECT_EQ(arguments_deltas(outputs), (std::vector<std::string>{"{\"q\": ", "\"", "x ", "& y\"", "}"}));
}

// The tail "</cofl:tool" could be the start of a closing tag, so it stays pending instead of being
// streamed as value text; "abc" before it is already out. The next write completes the closing
// tags, and the arguments end with "}".
TEST(FlatTagReader, PartialClosingTagIsHeldBack) {
    ToolCallParser parser(flat_settings(false));
    testing::SectionFeeder feeder(parser);
    feeder.write("<cofl:tool_call id=\"i\" name=\"t\"><cofl:tool_param name=\"q\">abc</cofl:tool");
    EXPECT_EQ(feeder.pending(), "</cofl:tool");
    EXPECT_EQ(arguments_deltas(feeder.outputs()).back(), "abc");
    feeder.write("_param></cofl:tool_call>");
    EXPECT_EQ(arguments_deltas(feeder.outputs()).back(), "}");
    EXPECT_EQ(testing::fold(feeder.outputs()), (std::vector{call(0, "i", "t", R"({"q": "abc"})")}));
}

// The id and name attributes are entity-decoded whichever way the text-decoding flag is set. A
// call with no parameters gives "{}" as raw arguments.
TEST(FlatTagReader, AttributesAreDecodedWhateverTheTextSetting) {
    const std::string text = "<cofl:tool_call id=\"a&amp;b\" name=\"&quot;n&quot;\"></cofl:tool_call>";
    for (const bool decode : {false, true}) {
        EXPECT_EQ(run_whole(flat_settings(false, decode), text), (std::vector{call(0, "a&b", "\"n\"", "{}")}));
    }
}

// Broken markup must give only what the text supports. An id whose quote never closes leaves the
// id empty but keeps the name. An opening tag that never ends gives no call. An unclosed call
// keeps its arguments as far as they got, with no closing quote or brace. A parameter outside any
// call is ignored.
TEST(FlatTagReader, BrokenMarkup) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<AccumulatedToolCall> calls;
    };
    const Case cases[] = {
        {"unclosed attribute quote", "<cofl:tool_call name=\"t\" id=\"abc></cofl:tool_call>", {call(0, "", "t", "{}")}},
        {"opening tag never ends", "<cofl:tool_call id=\"a\" name=\"t\"", {}},
        {"call never closes",
         "<cofl:tool_call id=\"a\" name=\"t\"><cofl:tool_param name=\"q\">abc",
         {call(0, "a", "t", "{\"q\": \"abc")}},
        {"parameter outside a call", "<cofl:tool_param name=\"q\">abc</cofl:tool_param>", {}},
        {"interleaved tags",
         "<cofl:tool_call id=\"a\" name=\"t\"><cofl:tool_param name=\"q\"></cofl:tool_call>"
         "</cofl:tool_param><cofl:tool_call id=\"b\" name=\"u\"></cofl:tool_call>",
         // The second call's opening tag is stray text inside the first call, closed by the last tag.
         {call(0, "a", "t", "{\"q\": \"</cofl:tool_call>\"}")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_split_invariant(flat_settings(false), c.text, c.calls);
    }
}

// Two calls with entities in an id and a value, a multibyte character and an unquoted number. Raw
// mode gives one JSON object per call. Processed mode gives string values as quoted, JSON-escaped
// text and the number as "10". The parameterless second call gives "{}" raw and an empty string
// processed.
TEST(FlatTagReader, CallsGiveTheSameResultHoweverSplit) {
    const std::string text =
        "\n<cofl:tool_call id=\"c&lt;1\" name=\"search\">\n"
        "  <cofl:tool_param name=\"query\" string=\"true\">caf\u00e9 &amp; &quot;bar&quot; &lt;3</cofl:tool_param>\n"
        "  <cofl:tool_param name=\"limit\" string=\"false\">10</cofl:tool_param>\n"
        "</cofl:tool_call>\n<cofl:tool_call id=\"c2\" name=\"noop\"></cofl:tool_call>";
    expect_split_invariant(
        flat_settings(false), text,
        {call(0, "c<1", "search", R"({"query": "café & \"bar\" <3", "limit": 10})"), call(1, "c2", "noop", "{}")});
    expect_split_invariant(flat_settings(true), text,
                           {call(0, "c<1", "search", "", {{"query", R"("café & \"bar\" <3")"}, {"limit", "10"}}),
                            call(1, "c2", "noop", "")});
}

// Replaces the five XML special characters one byte at a time; for example, a<b becomes a&lt;b.
// Bytes of multibyte UTF-8 characters are never among the five, so they pass through unchanged.
std::string xml_escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

// The markup the prompt templates write, in the escaping and the plain variant, reads back to
// the arguments it was written from.
TEST(FlatTagReader, ArgumentsRoundTripAsJson) {
    using Json = nlohmann::ordered_json;
    // The values cover JSON escapes, XML specials, multibyte characters including a surrogate-pair
    // character, a literal "&amp;" that must come back unchanged, nested containers, null and an
    // empty string.
    const Json arguments = Json::parse(R"({
        "text": "say \"hi\" \\ then\nnew line <b> & \u00e9\u4e2d\ud83d\ude00 &amp;",
        "count": 42, "ratio": -0.25, "flag": true, "none": null,
        "list": [1, "two", [3, {"four": "<5>"}]], "deep": {"a": {"b": {"c": [{}]}}}, "empty": ""
    })");
    // When decoding is on, values are XML-escaped so that the reader's decoding restores them.
    // When it is off, they are written plain and entities are kept as text. Either way the literal
    // "&amp;" must come back.
    for (const bool decode : {true, false}) {
        std::string text = "<cofl:tool_call id=\"1\" name=\"t\">";
        for (const auto& [key, value] : arguments.items()) {
            const bool is_string = value.is_string();
            // A string is written as its bare text with string="true". Any other value is written
            // as its JSON dump with string="false", so the reader copies it unquoted.
            const std::string body = is_string ? value.get<std::string>() : value.dump();
            text += "<cofl:tool_param name=\"" + key + "\" string=\"" + (is_string ? "true" : "false") + "\">" +
                    (decode ? xml_escaped(body) : body) + "</cofl:tool_param>";
        }
        text += "</cofl:tool_call>";
        for (const std::size_t piece : {text.size(), std::size_t{1}, std::size_t{4}}) {
            SCOPED_TRACE(std::string(decode ? "escaped" : "plain") + ", pieces of " + std::to_string(piece));
            const auto raw = run(flat_settings(false, decode), chunks(text, piece));
            ASSERT_EQ(raw.size(), 1u);
            // The raw arguments of the single call must parse back to the whole arguments object.
            EXPECT_EQ(Json::parse(raw[0].arguments), arguments) << raw[0].arguments;
            const auto processed = run(flat_settings(true, decode), chunks(text, piece));
            ASSERT_EQ(processed.size(), 1u);
            // Processed mode must give one parameter per key, in written order, and each value
            // fragment set must parse to the original value.
            ASSERT_EQ(processed[0].processed_params.size(), arguments.size());
            std::size_t k = 0;
            for (const auto& [key, value] : arguments.items()) {
                EXPECT_EQ(processed[0].processed_params[k].name, key);
                EXPECT_EQ(Json::parse(processed[0].processed_params[k].value_delta), value);
                ++k;
            }
        }
    }
}

// The section ends in the middle of a parameter value. The next section continues that value ("x"
// then "y" gives "xy") and numbers the following call 1. Afterwards tool_index() reports the two
// calls seen.
TEST(FlatTagReader, LaterSectionContinuesTheIndex) {
    FlatTagReader parser(false, true);
    testing::SectionFeeder feeder(parser);
    feeder.write("<cofl:tool_call id=\"a\" name=\"t\"><cofl:tool_param name=\"q\">x");
    feeder.end_section();
    feeder.write("y</cofl:tool_param></cofl:tool_call><cofl:tool_call id=\"b\" name=\"u\"></cofl:tool_call>");
    feeder.end_section();
    EXPECT_EQ(testing::fold(feeder.outputs()),
              (std::vector{call(0, "a", "t", R"({"q": "xy"})"), call(1, "b", "u", "{}")}));
    EXPECT_EQ(parser.tool_index(), 2u);
}

TEST(FlatTagReader, LongValueStreamsInSmallWrites) {
    std::string body;
    while (body.size() < 400000) body += "abc &amp; \"d\u00e9f\" <x> ";
    ToolCallParser parser(flat_settings(false));
    testing::SectionFeeder feeder(parser);
    feeder.write("<cofl:tool_call id=\"a\" name=\"t\"><cofl:tool_param name=\"q\">");
    for (const std::string& piece : chunks(body, 4)) {
        feeder.write(piece);
        // No more than 16 bytes may stay pending after any 4-piece write, so the value is streamed
        // as it arrives rather than gathered until the closing tag.
        ASSERT_LE(feeder.pending().size(), 16u);
    }
    feeder.write("</cofl:tool_param></cofl:tool_call>");
    const auto calls = testing::fold(feeder.outputs());
    ASSERT_EQ(calls.size(), 1u);
    // The folded raw arguments must parse to the body with its entities decoded.
    EXPECT_EQ(nlohmann::json::parse(calls[0].arguments)["q"], decode_xml_entities(body));
}

}  // namespace
}  // namespace vantel_parlan::parsing
