// Nested tagged values: trees of "<cofl:value>" elements turned back into JSON text.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "parsing/tool_calls/nested_tag_reader.hpp"
#include "tool_call_test_support.hpp"

namespace vantel_parlan::parsing {
namespace {

using testing::call;
using testing::chunks;
using testing::expect_split_invariant;
using testing::nested_settings;
using testing::run;
using testing::run_outputs;

using Matcher = std::function<std::optional<TagMatch>(std::string_view)>;

// Each case gives the expected [start, end) byte span of the tag and, when non-empty, the
// attribute text. The span takes in white space before the tag. For "  <cofl:tool_call
// id=\"a\">x", two spaces plus 23 bytes of tag make 0 to 25. With U+3000, 15 + 3 + 6 + 1 bytes
// also make 25. A leaf close starts after the white space, so "a \t</cofl:value >" gives 3 to 17,
// where plain value close gives 1.
TEST(CoflNestedPatterns, MatchLeftmostWithUnicodeWhiteSpace) {
    struct Case {
        const char* what;
        Matcher matcher;
        std::string_view text;
        std::optional<std::pair<std::size_t, std::size_t>> match;
        std::string_view attributes;
    };
    using M = std::pair<std::size_t, std::size_t>;
    const Case cases[] = {
        {"open", match_tool_call_open, R"(  <cofl:tool_call id="a">x)", M{0, 25}, R"(id="a")"},
        {"open spaced", match_tool_call_open, "x\n< cofl:tool_call\t\tname=\"b\" >", M{1, 30}, "name=\"b\" "},
        {"open needs a space", match_tool_call_open, R"(<cofl:tool_callid="a">)", std::nullopt, ""},
        {"open without >", match_tool_call_open, R"(<cofl:tool_call id="a")", std::nullopt, ""},
        {"open, U+3000", match_tool_call_open, "<cofl:tool_call\xE3\x80\x80id=\"a\">", M{0, 25}, "id=\"a\""},
        {"attributes may hold <", match_tool_call_open, R"(<cofl:tool_call a="<">)", M{0, 22}, R"(a="<")"},
        {"close", match_tool_call_close, " </cofl:tool_call>", M{0, 18}, ""},
        {"close spaced", match_tool_call_close, "</ cofl:tool_call \n>", M{0, 20}, ""},
        {"close, no space after <", match_tool_call_close, "< /cofl:tool_call>", std::nullopt, ""},
        {"value open", match_value_open, R"(<x><cofl:value name="a" type="json">)", M{3, 36},
         R"(name="a" type="json")"},
        {"value open not values", match_value_open, R"(<cofl:values a="b">)", std::nullopt, ""},
        {"value close", match_value_close, "a \t</cofl:value>", M{1, 16}, ""},
        {"value close in leaf", match_value_close_in_leaf, "a \t</cofl:value >", M{3, 17}, ""},
        {"value close partial", match_value_close_in_leaf, "a </cofl:valu", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto found = c.matcher(c.text);
        ASSERT_EQ(found.has_value(), c.match.has_value());
        if (!found) continue;
        EXPECT_EQ(found->start, c.match->first);
        EXPECT_EQ(found->end, c.match->second);
        // Cases with no match and close tags carry an empty attribute string, so only opening tags
        // have their attribute span checked.
        if (!c.attributes.empty()) {
            EXPECT_EQ(c.text.substr(found->attributes_start, found->attributes_end - found->attributes_start),
                      c.attributes);
        }
    }
}

// Full means a complete closing tag at start. Partial means the text ends in something that may
// still become one, including trailing white space before the ">". In "<</" the first "<" cannot
// begin a close because another "<" follows it, so the partial starts at 1.
TEST(CoflNestedPatterns, LeafCloseHoldsOnlyAPossibleClosingTag) {
    using Kind = LeafClose::Kind;
    struct Case {
        std::string_view text;
        Kind kind;
        std::size_t start;
    };
    const Case cases[] = {
        {"abc</cofl:value>", Kind::Full, 3},
        {"ab </ cofl:value\n>x", Kind::Full, 3},
        {"abc<", Kind::Partial, 3},
        {"abc</", Kind::Partial, 3},
        {"abc</cofl:va", Kind::Partial, 3},
        {"abc</ \t", Kind::Partial, 3},
        {"abc</cofl:value  ", Kind::Partial, 3},
        {"abc</x", Kind::None, 0},
        {"a<b", Kind::None, 0},
        {"abc</cofl:valuex", Kind::None, 0},
        {"abc", Kind::None, 0},
        {"<</", Kind::Partial, 1},
    };
    for (const Case& c : cases) {
        const LeafClose close = find_leaf_value_close(c.text);
        EXPECT_EQ(close.kind, c.kind) << c.text;
        // The start field is only meaningful for Full and Partial, so None cases skip it.
        if (c.kind != Kind::None) {
            EXPECT_EQ(close.start, c.start) << c.text;
        }
    }
}

// Reads every output's tool_call_delta, so the outputs passed in must all carry one. Empty
// argument deltas are dropped, so only text pieces are compared.
std::vector<std::string> arguments_deltas(const std::vector<FilterOutput>& outputs) {
    std::vector<std::string> deltas;
    for (const FilterOutput& output : outputs) {
        if (!output.tool_call_delta->arguments_delta.empty()) deltas.push_back(output.tool_call_delta->arguments_delta);
    }
    return deltas;
}

std::string value(std::string_view attributes, std::string_view content) {
    return "<cofl:value " + std::string(attributes) + ">" + std::string(content) + "</cofl:value>";
}

// The fixed id "i" and name "t" are what the expected calls in these tests use.
std::string tool_call(std::string_view body) {
    return "<cofl:tool_call id=\"i\" name=\"t\">" + std::string(body) + "</cofl:tool_call>";
}

TEST(NestedTagReader, ListItemsAreSeparated) {
    const std::string text =
        tool_call(value("name=\"x\" type=\"raw\"", "a") +
                  value("name=\"y\" type=\"list\"", value("type=\"json\"", "1") + value("type=\"json\"", "2")));
    // A raw string streams as its key with the opening quote, then its content with the closing
    // quote. Each list item after the first is preceded by its own ", " delta.
    EXPECT_EQ(arguments_deltas(run_outputs(nested_settings(false), {text})),
              (std::vector<std::string>{"{\"x\": \"", "a\"", ", \"y\": [", "1", ", ", "2", "]", "}"}));
}

// Each body is wrapped in a call after a leading " \n", and must give call 0 with these arguments.
// decode switches entity decoding on for both attribute names and content. In "entities decoded",
// "&amp;amp;" is decoded once to "&amp;", and the name "a&amp;b" becomes "a&b".
TEST(NestedTagReader, Values) {
    struct Case {
        const char* what;
        std::string body;
        bool decode;
        std::string arguments;
    };
    const Case cases[] = {
        {"no values", "", false, "{}"},
        {"quote in a string", value("name=\"s\" type=\"raw\"", "say \"hi\"\n"), false, R"({"s": "say \"hi\"\n"})"},
        {"empty json is null", value("name=\"n\" type=\"json\"", ""), false, R"({"n": null})"},
        {"json as written", value("name=\"b\" type=\"json\"", "true"), false, R"({"b": true})"},
        {"empty string", value("name=\"e\" type=\"raw\"", ""), false, R"({"e": ""})"},
        {"no type is a string", value("name=\"s\"", "42"), false, R"({"s": "42"})"},
        {"unknown type is a string", value("name=\"s\" type=\"int\"", "42"), false, R"({"s": "42"})"},
        {"dict members",
         value("name=\"d\" type=\"dict\"",
               value("name=\"a\" type=\"json\"", "1") + value("name=\"b\" type=\"raw\"", "x")),
         false, R"({"d": {"a": 1, "b": "x"}})"},
        {"empty containers", value("name=\"d\" type=\"dict\"", "") + value("name=\"l\" type=\"list\"", "\n"), false,
         R"({"d": {}, "l": []})"},
        {"white space between values",
         "\n  " + value("name=\"a\" type=\"json\"", "1") + "\n  " + value("name=\"b\" type=\"json\"", "2") + "\n",
         false, R"({"a": 1, "b": 2})"},
        {"spaced tags", "< cofl:value  name=\"a\"  type=\"json\" >1</ cofl:value >", false, R"({"a": 1})"},
        {"entities decoded", value("name=\"a&amp;b\" type=\"raw\"", "&lt;x&gt; &amp;amp;"), true,
         R"({"a&b": "<x> &amp;"})"},
        {"entities kept", value("name=\"a\" type=\"raw\"", "&lt;x"), false, R"({"a": "&lt;x"})"},
        {"a < that is no closing tag", value("name=\"a\" type=\"raw\"", "1 </x> 2 <"), false, R"({"a": "1 </x> 2 <"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_split_invariant(nested_settings(false, c.decode), " \n" + tool_call(c.body),
                               {call(0, "i", "t", c.arguments)});
    }
}

// With processed parameters the arguments delta stays empty and each top-level value streams as
// param deltas under its own name. Each name first appears with an empty value. A raw value then
// arrives as its quote and content, and a list as its brackets and items, e.g. "[", "1", ", {",
// "}", "]".
TEST(NestedTagReader, ProcessedValuesStreamPerTopLevelEntry) {
    const std::string text =
        tool_call(value("name=\"q\" type=\"raw\"", "a b") +
                  value("name=\"l\" type=\"list\"", value("type=\"json\"", "1") + value("type=\"dict\"", "")));
    const auto outputs = run_outputs(nested_settings(true), {text});
    std::vector<FilterToolParameter> params;
    for (const FilterOutput& output : outputs) {
        EXPECT_TRUE(output.tool_call_delta->arguments_delta.empty());
        if (output.tool_call_delta->param_delta) params.push_back(*output.tool_call_delta->param_delta);
    }
    EXPECT_EQ(params, (std::vector<FilterToolParameter>{{"q", ""},
                                                        {"q", "\""},
                                                        {"q", "a b\""},
                                                        {"l", ""},
                                                        {"l", "["},
                                                        {"l", "1"},
                                                        {"l", ", {"},
                                                        {"l", "}"},
                                                        {"l", "]"}}));
}

// "</cofl:va" may be the start of the value's closing tag, so it stays pending rather than joining
// the content. The next write completes it and the content stays "abc".
TEST(NestedTagReader, PartialClosingTagIsHeldBack) {
    ToolCallParser parser(nested_settings(false));
    testing::SectionFeeder feeder(parser);
    feeder.write("<cofl:tool_call id=\"i\" name=\"t\"><cofl:value name=\"a\" type=\"raw\">abc</cofl:va");
    EXPECT_EQ(feeder.pending(), "</cofl:va");
    feeder.write("lue></cofl:tool_call>");
    EXPECT_EQ(testing::fold(feeder.outputs()), (std::vector{call(0, "i", "t", R"({"a": "abc"})")}));
}

// Broken markup still yields what was read. An unclosed list leaves "{\"x\": [" unfinished. A call
// close inside a dict does not end the call. Extra value closes are ignored. Values outside any
// call give no call.
TEST(NestedTagReader, BrokenMarkup) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<AccumulatedToolCall> calls;
    };
    const Case cases[] = {
        {"value never closes",
         "<cofl:tool_call id=\"a\" name=\"t\">" + std::string("<cofl:value name=\"x\" type=\"list\">"),
         {call(0, "a", "t", "{\"x\": [")}},
        {"call close inside a dict is not a call close",
         tool_call(value("name=\"d\" type=\"dict\"", "</cofl:tool_call>")),
         {call(0, "i", "t", "{\"d\": {}}")}},
        {"more closes than opens",
         tool_call(value("name=\"a\" type=\"json\"", "1") + "</cofl:value></cofl:value>"),
         {call(0, "i", "t", R"({"a": 1})")}},
        {"text outside calls", "hello <cofl:value type=\"json\">1</cofl:value>", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_split_invariant(nested_settings(false), c.text, c.calls);
    }
}

// The tree the prompt template writes for a set of arguments.
std::string to_markup(const std::optional<std::string>& name, const nlohmann::ordered_json& value) {
    // List items get no name attribute; dict members and top-level entries do.
    const std::string name_attr = name ? "name=\"" + *name + "\" " : "";
    if (value.is_object()) {
        std::string body;
        // Each dict member goes on its own line, so the reader must skip white space between
        // values.
        for (const auto& [key, member] : value.items()) body += "\n" + to_markup(key, member);
        return "<cofl:value " + name_attr + "type=\"dict\">" + body + "\n</cofl:value>";
    }
    if (value.is_array()) {
        std::string body;
        for (const auto& item : value) body += to_markup(std::nullopt, item);
        return "<cofl:value " + name_attr + "type=\"list\">" + body + "</cofl:value>";
    }
    // Strings are written without escaping, so text such as "<b>", "&" and "</x" reaches the
    // reader as is and must come back unchanged.
    if (value.is_string())
        return "<cofl:value " + name_attr + "type=\"raw\">" + value.get<std::string>() + "</cofl:value>";
    // Numbers, booleans and null are written as their JSON text and typed json.
    return "<cofl:value " + name_attr + "type=\"json\">" + value.dump() + "</cofl:value>";
}

TEST(NestedTagReader, ArgumentsRoundTripAsJson) {
    using Json = nlohmann::ordered_json;
    const Json arguments = Json::parse(R"({
        "text": "say \"hi\" \\ then\nnew line <b> & \u00e9\u4e2d\ud83d\ude00 </x",
        "count": 42, "ratio": -0.25, "flag": true, "none": null, "empty": "",
        "list": [1, "two", [3, {"four": ["<5>", []]}], {}],
        "deep": {"a": {"b": {"c": {"d": [{"e": "f"}]}}}}
    })");
    std::string text = "\n<cofl:tool_call id=\"1\" name=\"t\">";
    for (const auto& [key, member] : arguments.items()) text += "\n" + to_markup(key, member);
    text += "\n</cofl:tool_call>\n";
    // The same text is read whole, one byte at a time and in 4-byte pieces.
    for (const std::size_t piece : {text.size(), std::size_t{1}, std::size_t{4}}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        const auto raw = run(nested_settings(false), chunks(text, piece));
        ASSERT_EQ(raw.size(), 1u);
        // Parsed JSON is compared rather than text, so spacing in the produced arguments does not
        // matter.
        EXPECT_EQ(Json::parse(raw[0].arguments), arguments) << raw[0].arguments;
        const auto processed = run(nested_settings(true), chunks(text, piece));
        ASSERT_EQ(processed.size(), 1u);
        // There is one processed parameter per top-level key, in the order written, since
        // ordered_json keeps insertion order.
        ASSERT_EQ(processed[0].processed_params.size(), arguments.size());
        std::size_t k = 0;
        for (const auto& [key, member] : arguments.items()) {
            EXPECT_EQ(processed[0].processed_params[k].name, key);
            EXPECT_EQ(Json::parse(processed[0].processed_params[k].value_delta), member);
            ++k;
        }
    }
}

TEST(NestedTagReader, CallsGiveTheSameResultHoweverSplit) {
    const std::string text =
        tool_call(value("name=\"q\" type=\"raw\"", "caf\u00e9 <b>") +
                  value("name=\"o\" type=\"dict\"", value("name=\"l\" type=\"list\"", value("type=\"json\"", "null"))) +
                  value("name=\"n\" type=\"json\"", " 3 ")) +
        "\n" + tool_call("");
    expect_split_invariant(
        nested_settings(false), text,
        {call(0, "i", "t", R"({"q": "café <b>", "o": {"l": [null]}, "n":  3 })"), call(1, "i", "t", "{}")});
    expect_split_invariant(nested_settings(true), text,
                           {call(0, "i", "t", "", {{"q", R"("café <b>")"}, {"o", R"({"l": [null]})"}, {"n", " 3 "}}),
                            call(1, "i", "t", "")});
}

TEST(NestedTagReader, LaterSectionContinues) {
    NestedTagReader parser(false, false);
    testing::SectionFeeder feeder(parser);
    feeder.write("<cofl:tool_call id=\"a\" name=\"t\"><cofl:value name=\"l\" type=\"list\">");
    feeder.end_section();
    // Ending the section keeps the reader's state: the open call and the open list give depth 2,
    // and the next section finishes them.
    EXPECT_EQ(parser.depth(), 2u);
    feeder.write("<cofl:value type=\"json\">1</cofl:value></cofl:value></cofl:tool_call>" + tool_call(""));
    feeder.end_section();
    EXPECT_EQ(testing::fold(feeder.outputs()),
              (std::vector{call(0, "a", "t", R"({"l": [1]})"), call(1, "i", "t", "{}")}));
    // Two calls were read, so the next index is 2.
    EXPECT_EQ(parser.tool_index(), 2u);
    EXPECT_EQ(parser.state(), NestedTagState::OutsideToolCall);
}

TEST(NestedTagReader, LongLeafStreamsInSmallWrites) {
    std::string body;
    while (body.size() < 400000) body += "abc \"d\u00e9f\" <x> & ";
    ToolCallParser parser(nested_settings(false));
    testing::SectionFeeder feeder(parser);
    feeder.write("<cofl:tool_call id=\"a\" name=\"t\"><cofl:value name=\"q\" type=\"raw\">");
    for (const std::string& piece : chunks(body, 4)) {
        feeder.write(piece);
        // At most 16 bytes stay pending at any write, so the leaf is streamed out as it arrives
        // rather than buffered until its close.
        ASSERT_LE(feeder.pending().size(), 16u);
    }
    feeder.write("</cofl:value></cofl:tool_call>");
    const auto calls = testing::fold(feeder.outputs());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(calls[0].arguments)["q"], body);
}

// 50000 nested lists would overflow a recursive reader's stack. Names on list items are ignored,
// so the result is "{\"x\": " then 50000 "[" and 50000 "]" and "}".
TEST(NestedTagReader, DeepNestingNeedsNoRecursion) {
    const std::size_t depth = 50000;
    std::string text = "<cofl:tool_call id=\"a\" name=\"t\">";
    for (std::size_t i = 0; i < depth; ++i) text += "<cofl:value name=\"x\" type=\"list\">";
    for (std::size_t i = 0; i < depth; ++i) text += "</cofl:value>";
    text += "</cofl:tool_call>";
    const auto calls = run(nested_settings(false), {text});
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].arguments, "{\"x\": " + std::string(depth, '[') + std::string(depth, ']') + "}");
}

}  // namespace
}  // namespace vantel_parlan::parsing
