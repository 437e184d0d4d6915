// What the renderer writes as a model turn with tool calls, the filter set up for the same format
// reads back: the same ids, names and arguments, for every format and every format-5 layout.
#include <gtest/gtest.h>

#include <string>

#include "parsing/filter.hpp"
#include "templating/render.hpp"

namespace vantel_parlan::templating {
namespace {

// Mixes a string with markup characters, quotes and an ampersand, an integer, a boolean, null, an
// array and a nested object with a float. Every format's escaping of arguments is exercised, and
// the arguments are compared as parsed JSON, so key order and spacing in the rendered text do not
// matter.
const Json kArguments = Json::parse(R"({"query": "rain <tomorrow> & \"wind\"", "limit": 3, "exact": true,
                                        "filter": null, "tags": ["a", "b"], "range": {"from": 1.5, "to": 2}})");

// A user turn, then a chatbot turn with text and two tool calls whose parameters are JSON text.
// The ids "first" and "second" are not expected back: each filter reports the calls by position as
// "0" and "1".
Json conversation() {
    return {{"messages",
             {{{"role", "user"}, {"content", {{{"type", "text"}, {"text", "Weather?"}}}}},
              {{"role", "chatbot"},
               {"content", {{{"type", "text"}, {"text", "I will search."}}}},
               {"tool_calls",
                {{{"id", "first"}, {"name", "search"}, {"parameters", kArguments.dump()}},
                 {{"id", "second"}, {"name", "lookup"}, {"parameters", R"({"key": "x"})"}}}}}}}};
}

// The model's own turn as the prompt shows it, from its opener to its end.
std::string model_turn(const std::string& prompt, const std::string& start) {
    const std::size_t begin = prompt.find(start);
    EXPECT_NE(begin, std::string::npos) << prompt;
    // The end marker is searched from the opener on, so an earlier turn's end token is never
    // taken. If no end follows, end is npos and substr keeps the rest of the prompt.
    const std::size_t end = prompt.find("<|END_OF_TURN_TOKEN|>", begin);
    return prompt.substr(begin, end - begin);
}

void expect_same_calls(const parsing::FilterAggregatedResult& result, const std::string& first_id,
                       const std::string& second_id, const std::string& context) {
    // The assertion returns from this helper before the two elements are indexed when the filter
    // found a different number of calls.
    ASSERT_EQ(result.tool_calls.size(), 2u) << context;
    EXPECT_EQ(result.tool_calls[0].id, first_id) << context;
    EXPECT_EQ(result.tool_calls[0].name, "search") << context;
    // The arguments are parsed before comparing, so the filter may re-space or reorder keys; the
    // raw text is printed on mismatch.
    EXPECT_EQ(Json::parse(result.tool_calls[0].arguments), kArguments) << context << result.tool_calls[0].arguments;
    EXPECT_EQ(result.tool_calls[1].id, second_id) << context;
    EXPECT_EQ(result.tool_calls[1].name, "lookup") << context;
    EXPECT_EQ(Json::parse(result.tool_calls[1].arguments), Json::parse(R"({"key": "x"})")) << context;
}

TEST(ToolCallRoundTrip, JsonListsOfFormats3And4) {
    // Each format is rendered once by each template engine, and both renderings must read back the
    // same way.
    for (const Json& settings : {Json{{"use_jinja", false}}, Json{{"use_jinja", true}}}) {
        Json config = conversation();
        config.update(settings);
        const auto prompt3 = render_vrk3(read_render_vrk3_options(config).value());
        ASSERT_TRUE(prompt3.ok());
        parsing::FilterImpl filter3(parsing::FilterOptions{}.vrk3());
        // The filter sees only the model turn cut from the prompt, starting at the action opener,
        // so the earlier user turn cannot leak calls into the result.
        expect_same_calls(filter3.process_full_text(model_turn(prompt3.value(), "<|START_ACTION|>")), "0", "1",
                          "format 3 " + settings.dump());

        const auto prompt4 = render_vrk4(read_render_vrk4_options(config).value());
        ASSERT_TRUE(prompt4.ok());
        parsing::FilterImpl filter4(parsing::FilterOptions{}.vrk4());
        expect_same_calls(filter4.process_full_text(model_turn(prompt4.value(), "<|START_ACTION|>")), "0", "1",
                          "format 4 " + settings.dump());
    }
}

TEST(ToolCallRoundTrip, CoflLayoutsOfFormat5) {
    struct Case {
        const char* id;
        parsing::FilterOptions options;
    };
    // The three format-5 filter setups; template_id picks the matching rendered layout, so each
    // renderer layout is paired with the filter options that read it.
    const Case cases[] = {
        {"vrk5", parsing::FilterOptions{}.vrk5()},
        {"vrk5-strict", parsing::FilterOptions{}.vrk5().with_cofl_nested_xml(false).with_cofl_decode_xml_text(true)},
        {"vrk5-no-escape", parsing::FilterOptions{}.vrk5().with_cofl_nested_xml(false)},
    };
    for (const Case& c : cases) {
        Json config = conversation();
        config["template_id"] = c.id;
        // Format 5 takes its options through the format-4 reader, with template_id set on the
        // config.
        const auto prompt = render_vrk5(read_render_vrk4_options(config).value());
        ASSERT_TRUE(prompt.ok());
        parsing::FilterImpl filter(c.options);
        expect_same_calls(filter.process_full_text(model_turn(prompt.value(), "<cofl:tool_calls>")), "0", "1", c.id);
    }
}

}  // namespace
}  // namespace vantel_parlan::templating
