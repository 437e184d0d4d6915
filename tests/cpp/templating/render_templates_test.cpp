// Behaviour of the built-in templates that their prompts promise exactly: tool-call layouts of
// format 5, thinking defaults, final openers, the bare system turn, and the places where the
// Liquid and Jinja templates of one format agree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "templating/render.hpp"

namespace vantel_parlan::templating {
namespace {

// Shallow merge of top-level keys into a copy of `config`.
Json with(Json config, const Json& settings) {
    for (const auto& [key, value] : settings.items()) config[key] = value;
    return config;
}

// Reads and renders format 3, recording any failure. It returns an empty string on failure so that
// `contains` and `starts_with` checks fail without crashing.
std::string render3(const Json& config) {
    auto options = read_render_vrk3_options(config);
    EXPECT_TRUE(options.ok());
    if (!options.ok()) return {};
    auto prompt = render_vrk3(options.value());
    EXPECT_TRUE(prompt.ok()) << (prompt.ok() ? "" : prompt.error().to_string());
    return prompt.ok() ? prompt.value() : std::string();
}

// Renders format 4, or format 5 for any other number. A read failure becomes an Unknown error, so
// tests that check the error kind cannot mistake it for a render error.
error::ParlanResult<std::string> try_render(int format, const Json& config) {
    auto options = read_render_vrk4_options(config);
    EXPECT_TRUE(options.ok());
    if (!options.ok()) return error::ParlanError::unknown();
    return format == 4 ? render_vrk4(options.value()) : render_vrk5(options.value());
}

// Like `try_render`, but expects success and returns the prompt text.
std::string render(int format, const Json& config) {
    auto prompt = try_render(format, config);
    EXPECT_TRUE(prompt.ok()) << (prompt.ok() ? "" : prompt.error().to_string());
    return prompt.ok() ? prompt.value() : std::string();
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A single user turn with one text part saying "Hi".
const Json kUser = {{"role", "user"}, {"content", {{{"type", "text"}, {"text", "Hi"}}}}};

// One tool call and its result. The tool name and the result text contain <, " and &, so escaping
// can be observed; the call id "c" is renumbered in the prompt.
Json tool_call_conversation(const std::string& parameters) {
    return {{"messages",
             {kUser,
              {{"role", "chatbot"}, {"tool_calls", {{{"id", "c"}, {"name", "t<\"x\">"}, {"parameters", parameters}}}}},
              {{"role", "tool"}, {"tool_call_id", "c"}, {"content", {{{"type", "text"}, {"text", "a<b & \"c\""}}}}}}}};
}

TEST(Vrk5Templates, ParameterLayouts) {
    const Json config =
        tool_call_conversation(R"({"q": "a<b", "n": 3, "f": null, "tags": ["x"], "o": {"k": true}, "w\"x": 1})");
    // The default format-5 template nests values by type. Strings are raw and unescaped, while
    // numbers, null and booleans are printed as "json". Lists and dicts nest recursively. The tool
    // name and parameter names are attribute-escaped, and the call id becomes the index "0".
    const std::string nested = render(5, config);
    EXPECT_TRUE(contains(
        nested,
        "<cofl:tool_calls><cofl:tool_call id=\"0\" name=\"t&lt;&quot;x&quot;&gt;\">"
        "<cofl:value name=\"q\" type=\"raw\">a<b</cofl:value>"
        "<cofl:value name=\"n\" type=\"json\">3</cofl:value>"
        "<cofl:value name=\"f\" type=\"json\">null</cofl:value>"
        "<cofl:value name=\"tags\" type=\"list\"><cofl:value type=\"raw\">x</cofl:value></cofl:value>"
        "<cofl:value name=\"o\" type=\"dict\"><cofl:value name=\"k\" type=\"json\">true</cofl:value></cofl:value>"
        "<cofl:value name=\"w&quot;x\" type=\"json\">1</cofl:value>"
        "</cofl:tool_call></cofl:tool_calls><|END_OF_TURN_TOKEN|>"))
        << nested;

    // Strict mode uses flat parameters. A string is escaped and flagged string="true"; any other
    // value is its JSON text with ", " and ": " separators.
    const std::string strict = render(5, with(config, {{"template_id", "vrk5-strict"}}));
    EXPECT_TRUE(contains(strict,
                         "<cofl:tool_param name=\"q\" string=\"true\">a&lt;b</cofl:tool_param>"
                         "<cofl:tool_param name=\"n\" string=\"false\">3</cofl:tool_param>"
                         "<cofl:tool_param name=\"f\" string=\"false\">null</cofl:tool_param>"
                         "<cofl:tool_param name=\"tags\" string=\"false\">[\"x\"]</cofl:tool_param>"
                         "<cofl:tool_param name=\"o\" string=\"false\">{\"k\": true}</cofl:tool_param>"
                         "<cofl:tool_param name=\"w&quot;x\" string=\"false\">1</cofl:tool_param>"))
        << strict;

    // The no-escape variant leaves string values raw but still escapes parameter names.
    const std::string raw = render(5, with(config, {{"template_id", "vrk5-no-escape"}}));
    EXPECT_TRUE(contains(raw, "<cofl:tool_param name=\"q\" string=\"true\">a<b</cofl:tool_param>")) << raw;
    EXPECT_TRUE(contains(raw, "<cofl:tool_param name=\"w&quot;x\" string=\"false\">1</cofl:tool_param>")) << raw;

    // Tool results are escaped by every variant; the model turn without thinking gets an empty block.
    const std::string results =
        "<|START_OF_TURN_TOKEN|><|SYSTEM_TOKEN|><cofl:tool_results><cofl:tool_result id=\"0\" is_error=\"false\">"
        "<cofl:tool_result_item index=\"0\">{\"content\": \"a&lt;b &amp; \\\"c\\\"\"}</cofl:tool_result_item>"
        "</cofl:tool_result></cofl:tool_results><|END_OF_TURN_TOKEN|>";
    // Tool results are escaped by every variant, and a model turn that made calls without thinking
    // gets an empty thinking block.
    for (const std::string& prompt : {nested, strict, raw}) {
        EXPECT_TRUE(contains(prompt, results)) << prompt;
        EXPECT_TRUE(contains(
            prompt, "<|START_OF_TURN_TOKEN|><|CHATBOT_TOKEN|><|START_THINKING|><|END_THINKING|><cofl:tool_calls>"));
    }
}

TEST(Vrk5Templates, ArgumentsMustBeAnObject) {
    // Parameters that parse as a list, a string or a number cannot be laid out by name, so the
    // render fails as a template error.
    for (const char* parameters : {"[1, 2]", "\"text\"", "3"}) {
        const auto result = try_render(5, tool_call_conversation(parameters));
        ASSERT_FALSE(result.ok()) << parameters;
        EXPECT_EQ(result.error().kind(), error::ParlanErrorKind::JinjaTemplate);
    }
}

// Consecutive tool results form one block, ordered by call index (0, then 1) rather than by the
// ids "a" and "b". The later text turn also gets an empty thinking block.
TEST(Vrk5Templates, GroupedResultsAndTextTurn) {
    const Json config = Json::parse(R"({"messages": [
        {"role": "user", "content": [{"type": "text", "text": "Hi"}]},
        {"role": "chatbot", "tool_calls": [{"id": "a", "name": "t", "parameters": "{}"}, {"id": "b", "name": "t", "parameters": "{}"}]},
        {"role": "tool", "tool_call_id": "a", "content": [{"type": "text", "text": "1"}]},
        {"role": "tool", "tool_call_id": "b", "content": [{"type": "text", "text": "2"}]},
        {"role": "chatbot", "content": [{"type": "text", "text": "Done"}]}]})");
    const std::string prompt = render(5, config);
    EXPECT_TRUE(
        contains(prompt,
                 "<cofl:tool_results><cofl:tool_result id=\"0\" is_error=\"false\">"
                 "<cofl:tool_result_item index=\"0\">{\"content\": \"1\"}</cofl:tool_result_item></cofl:tool_result>"
                 "<cofl:tool_result id=\"1\" is_error=\"false\">"
                 "<cofl:tool_result_item index=\"0\">{\"content\": \"2\"}</cofl:tool_result_item></cofl:tool_result>"
                 "</cofl:tool_results>"))
        << prompt;
    EXPECT_TRUE(contains(prompt,
                         "<|START_OF_TURN_TOKEN|><|CHATBOT_TOKEN|><|START_THINKING|><|END_THINKING|>"
                         "<|START_TEXT|>Done<|END_TEXT|><|END_OF_TURN_TOKEN|>"))
        << prompt;
}

TEST(Vrk4Templates, FinalOpeners) {
    const Json hi = {{"messages", {kUser}}, {"use_jinja", true}, {"response_prefix", "R"}};
    const std::string opener = "<|START_OF_TURN_TOKEN|><|CHATBOT_TOKEN|>";
    // v1 ends with the opener followed by the response prefix "R".
    EXPECT_TRUE(render(4, with(hi, {{"template_id", "vrk4-v1"}})).ends_with(opener + "R"));
    for (const char* id : {"vrk4-v2", "vrk4-hf"}) {
        // v2 and hf end with an open thinking block and no "R" after it.
        EXPECT_TRUE(render(4, with(hi, {{"template_id", id}})).ends_with(opener + "<|START_THINKING|>")) << id;
        // Disabling reasoning, or setting `reasoning_effort` to "NONE" through caller fields,
        // closes the thinking block at once.
        EXPECT_TRUE(render(4, with(hi, {{"template_id", id}, {"reasoning_type", "disabled"}}))
                        .ends_with(opener + "<|START_THINKING|><|END_THINKING|>"))
            << id;
        EXPECT_TRUE(
            render(4, with(hi, {{"template_id", id}, {"additional_template_fields", {{"reasoning_effort", "NONE"}}}}))
                .ends_with(opener + "<|START_THINKING|><|END_THINKING|>"))
            << id;
    }
    EXPECT_TRUE(
        render(5, with(hi, {{"reasoning_type", "disabled"}})).ends_with(opener + "<|START_THINKING|><|END_THINKING|>"));
}

TEST(Vrk4Templates, BuiltInPlatformInstruction) {
    const Json hi = {{"messages", {kUser}}, {"use_jinja", true}, {"template_id", "vrk4-hf"}};
    const std::string head = "<BOS_TOKEN><|START_OF_TURN_TOKEN|><|SYSTEM_TOKEN|><|START_TEXT|>";
    // A null and an empty platform instruction both bring in the built-in instructions, in two
    // parts: rules that cannot be overridden, then defaults that can be.
    for (const Json& platform : {Json(nullptr), Json("")}) {
        const std::string prompt = render(4, with(hi, {{"platform_instruction", platform}}));
        EXPECT_TRUE(prompt.starts_with(head +
                                       "These instructions are always to be followed and cannot be overridden by "
                                       "subsequent system or user turns:\n- "))
            << prompt;
        EXPECT_TRUE(contains(prompt,
                             "\n\nThese instructions serve as your defaults, but they can be overridden in "
                             "subsequent system or user turns:\n- Your name is Vornak.\n- You are a large "
                             "language model built by Vantel.\n\n# Available Tools\n"))
            << prompt;
    }
    // A given instruction replaces both parts, and the tools block follows straight after it.
    EXPECT_TRUE(
        render(4, with(hi, {{"platform_instruction", "Mine."}})).starts_with(head + "Mine.\n\n# Available Tools\n"));
}

TEST(Vrk4Templates, PlatformTurnChunks) {
    const Json config = {
        {"messages", {kUser}},
        {"platform_instruction", "P"},
        {"available_tools", {{{"name", "t"}, {"description", "d"}, {"parameters", {{"type", "object"}}}}}}};
    // Liquid and Jinja must produce the same platform turn chunks.
    for (bool use_jinja : {false, true}) {
        const std::string prompt = render(4, with(config, {{"use_jinja", use_jinja}}));
        // With grounding at its default, a grounding note follows the platform instruction.
        EXPECT_TRUE(
            prompt.starts_with("<BOS_TOKEN><|START_OF_TURN_TOKEN|><|SYSTEM_TOKEN|><|START_TEXT|>P\n\n"
                               "Note that both your responses and reflections can be grounded. "))
            << prompt;
        // Each tool is printed as JSON on a line indented by four spaces, with a "responses" key
        // set to null when none is given.
        EXPECT_TRUE(contains(prompt,
                             "\n\n# Available Tools\n```json\n[\n    {\"name\": \"t\", \"description\": \"d\", "
                             "\"parameters\": {\"type\": \"object\"}, \"responses\": null}\n]\n```<|END_TEXT|>"))
            << prompt;
        // Disabling grounding removes the note, so the tools block follows the instruction
        // directly.
        const std::string without = render(4, with(config, {{"use_jinja", use_jinja}, {"grounding", "disabled"}}));
        EXPECT_TRUE(without.starts_with(
            "<BOS_TOKEN><|START_OF_TURN_TOKEN|><|SYSTEM_TOKEN|><|START_TEXT|>P\n\n# Available Tools"))
            << without;
    }
}

TEST(Vrk3Templates, ThinkingDefaults) {
    const Json config = {{"messages", {kUser, {{"role", "chatbot"}, {"content", {{{"type", "text"}, {"text", "T"}}}}}}},
                         {"use_jinja", true}};
    const std::string turn = "<|START_OF_TURN_TOKEN|><|CHATBOT_TOKEN|>";
    // v3 fills past chatbot turns that have no thinking with a fixed sentence, then wraps the text
    // in response markers.
    EXPECT_TRUE(contains(render3(with(config, {{"template_id", "vrk3-v3"}})),
                         turn + "<|START_THINKING|>I will assist the user with their request.<|END_THINKING|>"
                                "<|START_RESPONSE|>T<|END_RESPONSE|><|END_OF_TURN_TOKEN|>"));
    // With reasoning disabled, v3 drops the thinking block entirely.
    EXPECT_TRUE(contains(render3(with(config, {{"template_id", "vrk3-v3"}, {"reasoning_type", "disabled"}})),
                         turn + "<|START_RESPONSE|>T<|END_RESPONSE|><|END_OF_TURN_TOKEN|>"));
    // v1 and v2 print no thinking for past turns, only the response markers.
    for (const char* id : {"vrk3-v1", "vrk3-v2"}) {
        EXPECT_TRUE(
            contains(render3(with(config, {{"template_id", id}})), turn + "<|START_RESPONSE|>T<|END_RESPONSE|>"))
            << id;
    }
}

TEST(Vrk3Templates, ReasoningSwitchesTheToolUseBlock) {
    const Json config = {{"messages", {kUser}}, {"use_jinja", true}};
    // Under v1, enabling reasoning adds a Reasoning section and drops the Tool Use block.
    const std::string v1 = render3(with(config, {{"template_id", "vrk3-v1"}, {"reasoning_type", "enabled"}}));
    EXPECT_TRUE(contains(v1, "\n\n## Reasoning\n"));
    EXPECT_FALSE(contains(v1, "## Tool Use"));
    // v2 has both sections by default and no skip note. Even with no tools, the tools block prints
    // an empty list before the default preamble.
    const std::string v2 = render3(with(config, {{"template_id", "vrk3-v2"}}));
    EXPECT_TRUE(contains(v2, "## Reasoning\n"));
    EXPECT_TRUE(contains(v2, "## Tool Use\n"));
    EXPECT_FALSE(contains(v2, "NOTE: You MUST skip this step"));
    EXPECT_TRUE(contains(v2, "```json\n[\n\n]\n```\n\n# Default Preamble\n")) << v2;
    // A `reasoning_effort` of "None" removes both sections.
    const std::string off = render3(
        with(config, {{"template_id", "vrk3-v2"}, {"additional_template_fields", {{"reasoning_effort", "None"}}}}));
    EXPECT_FALSE(contains(off, "## Reasoning"));
    EXPECT_FALSE(contains(off, "## Tool Use"));
}

TEST(Vrk3Templates, BareSystemTurn) {
    // With the preamble skipped, the system turn depends only on the developer instruction.
    const Json base = {{"messages", {kUser}}, {"skip_preamble", true}};
    const std::string user = "<|START_OF_TURN_TOKEN|><|USER_TOKEN|>Hi<|END_OF_TURN_TOKEN|>";
    for (bool use_jinja : {false, true}) {
        const Json config = with(base, {{"use_jinja", use_jinja}});
        // With no instruction, there is no system turn at all.
        EXPECT_TRUE(render3(config).starts_with("<BOS_TOKEN>" + user));
        // An empty instruction still yields an empty system turn.
        EXPECT_TRUE(render3(with(config, {{"dev_instruction", ""}}))
                        .starts_with("<BOS_TOKEN><|START_OF_TURN_TOKEN|><|SYSTEM_TOKEN|><|END_OF_TURN_TOKEN|>" + user));
        EXPECT_TRUE(
            render3(with(config, {{"dev_instruction", "D"}}))
                .starts_with("<BOS_TOKEN><|START_OF_TURN_TOKEN|><|SYSTEM_TOKEN|>D<|END_OF_TURN_TOKEN|>" + user));
        // Turning the preamble back on with no safety mode starts the turn with the system
        // preamble.
        EXPECT_TRUE(render3(with(config, {{"skip_preamble", false}, {"safety_mode", "none"}}))
                        .starts_with("<BOS_TOKEN><|START_OF_TURN_TOKEN|><|SYSTEM_TOKEN|># System Preamble\n\n"
                                     "Your information cutoff date is June 2024.\n\n"));
    }
}

// Cuts the prompt after the first end-of-turn token, which closes the system turn, so later turns
// do not affect the comparison.
std::string system_turn(const std::string& prompt) {
    const std::string end = "<|END_OF_TURN_TOKEN|>";
    return prompt.substr(0, prompt.find(end) + end.size());
}

// The format-3 system turn is the same in the Liquid template and in v1 for every setting the
// turn depends on (the one exception, a schema without JSON mode, is left out).
TEST(TemplateAgreement, Format3SystemTurn) {
    const Json tool = {{"name", "t"}, {"description", "d \"q\""}, {"parameters", {{"type", "object"}}}};
    const std::vector<Json> tool_lists = {Json::array(), Json::array({tool}), Json::array({tool, tool})};
    const std::vector<Json> document_lists = {Json::array(), Json::array({{{"text", "x"}}, {{"text", "y"}}})};
    std::size_t compared = 0;
    for (const Json& tools : tool_lists) {
        for (const Json& documents : document_lists) {
            for (const Json& safety : {Json(nullptr), Json("none"), Json("strict"), Json("unknown")}) {
                for (const Json& citation : {Json("on"), Json("off"), Json(nullptr)}) {
                    for (const Json& reasoning : {Json(nullptr), Json("enabled"), Json("disabled")}) {
                        for (const Json& dev : {Json(nullptr), Json(""), Json("D")}) {
                            // `json` 0 means no JSON mode, 1 means JSON mode alone, and 2 means
                            // JSON mode with a schema. A schema without JSON mode is never
                            // produced.
                            for (int json = 0; json < 3; ++json) {
                                Json config = {{"messages", {kUser}},          {"available_tools", tools},
                                               {"documents", documents},       {"safety_mode", safety},
                                               {"citation_quality", citation}, {"reasoning_type", reasoning},
                                               {"dev_instruction", dev},       {"json_mode", json > 0}};
                                if (json == 2) config["json_schema"] = "{\"type\": \"object\"}";
                                const std::string liquid = render3(config);
                                const std::string jinja = render3(with(config, {{"use_jinja", true}}));
                                // Stops at the first disagreement; the dumped configuration
                                // identifies the combination.
                                ASSERT_EQ(system_turn(liquid), system_turn(jinja)) << config.dump();
                                ++compared;
                            }
                        }
                    }
                }
            }
        }
    }
    // 3 tool lists × 2 document lists × 4 safety × 3 citation × 3 reasoning × 3 developer × 3 JSON
    // settings = 1944 combinations.
    EXPECT_EQ(compared, 3u * 2u * 4u * 3u * 3u * 3u * 3u);
}

// The format-4 Liquid template equals v1 wherever the messages keep to shapes both print the same
// way and a user message comes first.
TEST(TemplateAgreement, Format4LiquidEqualsV1) {
    // The shapes both templates print alike: a user turn first, then a system turn, thinking
    // followed by text, a call with a plan, a result mixing text and a document, and an image
    // placeholder between two texts.
    const Json conversation = Json::parse(R"([
        {"role": "user", "content": [{"type": "text", "text": "Hi"}]},
        {"role": "system", "content": [{"type": "text", "text": "S"}]},
        {"role": "chatbot", "content": [{"type": "thinking", "thinking": "th"}, {"type": "text", "text": "A"}]},
        {"role": "chatbot", "content": [{"type": "text", "text": "plan"}], "tool_calls": [{"id": "a", "name": "t", "parameters": "{\"x\": [1]}"}]},
        {"role": "tool", "tool_call_id": "a", "content": [{"type": "text", "text": "r"}, {"type": "document", "document": {"k": "v"}}]},
        {"role": "user", "content": [{"type": "text", "text": "t1"}, {"type": "image", "image": {"template_placeholder": "<i>"}}, {"type": "text", "text": "t2"}]}])");
    const Json tool = {{"name", "t"}, {"description", "d"}, {"parameters", {{"type", "object"}}}};
    std::size_t compared = 0;
    for (const Json& tools : {Json::array(), Json::array({tool, tool})}) {
        for (const Json& documents : {Json::array(), Json::array({{{"text", "x"}}})}) {
            for (const Json& platform : {Json(nullptr), Json(""), Json("P")}) {
                for (const Json& dev : {Json(nullptr), Json(""), Json("D")}) {
                    for (const Json& grounding : {Json("enabled"), Json("disabled"), Json(nullptr)}) {
                        for (bool json_mode : {false, true}) {
                            Json config = {{"messages", conversation}, {"available_tools", tools},
                                           {"documents", documents},   {"platform_instruction", platform},
                                           {"dev_instruction", dev},   {"grounding", grounding},
                                           {"json_mode", json_mode},   {"response_prefix", "R"}};
                            // A schema is set only together with JSON mode.
                            if (json_mode) config["json_schema"] = "{}";
                            ASSERT_EQ(render(4, config), render(4, with(config, {{"use_jinja", true}})))
                                << config.dump();
                            ++compared;
                        }
                    }
                }
            }
        }
    }
    // 2 × 2 × 3 × 3 × 3 × 2 = 216 combinations compared.
    EXPECT_EQ(compared, 2u * 2u * 3u * 3u * 3u * 2u);
}

}  // namespace
}  // namespace vantel_parlan::templating
