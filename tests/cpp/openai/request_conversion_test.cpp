// Chat-completions requests to render configurations: what maps where, and every field that
// cannot be mapped refused with its path.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "openai/request_conversion.hpp"

namespace vantel_parlan::openai {
namespace {

// Throws on malformed JSON, so each request literal here must be valid JSON.
Json parse(const std::string& text) { return Json::parse(text); }

// developer text moves to dev_instruction and leaves messages. Assistant becomes chatbot, with
// reasoning_content as a thinking part and arguments kept as the same string under parameters.
// image_url becomes the placeholder given in the options, and bare string content is wrapped in a
// text part. The schema is stored as a serialized string, high effort becomes enabled, and a tool
// gets an empty description with strict dropped. model, temperature, stream, stop, tool_choice
// auto and the null refusal leave nothing in the config.
TEST(RequestConversion, MapsEveryKindOfField) {
    const Json request = parse(R"({
      "model": "vornak", "temperature": 0.2, "stream": true, "stop": ["x"],
      "messages": [
        {"role": "developer", "content": [{"type": "text", "text": "Be brief."}]},
        {"role": "user", "content": [{"type": "text", "text": "Weather?"},
                                     {"type": "image_url", "image_url": {"url": "data:,", "detail": "low"}}]},
        {"role": "assistant", "content": null, "reasoning_content": "Need a tool.", "refusal": null,
         "tool_calls": [{"id": "c1", "type": "function", "function": {"name": "weather", "arguments": "{\"city\": \"Oslo\"}"}}]},
        {"role": "tool", "tool_call_id": "c1", "content": "12 C"},
        {"role": "system", "content": "Answer in French."},
        {"role": "assistant", "content": "Il fait 12 C.",
         "citations": [{"index": 0, "start_index": 0, "end_index": 2, "text": "Il", "is_thinking": false,
                        "sources": [{"tool_call_index": 0, "tool_result_indices": [0]}]}]}
      ],
      "tools": [{"type": "function", "function": {"name": "weather", "parameters": {"type": "object"}, "strict": true}}],
      "tool_choice": "auto",
      "response_format": {"type": "json_schema", "json_schema": {"name": "w", "schema": {"type": "object", "required": ["a"]}}},
      "reasoning_effort": "high",
      "documents": [{"id": "d", "text": "t"}]
    })");
    // The second option is the image placeholder text; without it an image_url part is refused
    // (see the refusal cases).
    auto config = request_to_config(request, RequestOptions{Format::Vrk4, "<img>"});
    ASSERT_TRUE(config) << config.error().to_string();
    const Json expected = parse(R"({
      "json_mode": true, "json_schema": "{\"type\": \"object\", \"required\": [\"a\"]}",
      "reasoning_type": "enabled",
      "documents": [{"id": "d", "text": "t"}],
      "dev_instruction": "Be brief.",
      "messages": [
        {"role": "user", "content": [{"type": "text", "text": "Weather?"},
                                     {"type": "image", "image": {"template_placeholder": "<img>"}}]},
        {"role": "chatbot", "content": [{"type": "thinking", "thinking": "Need a tool."}],
         "tool_calls": [{"id": "c1", "name": "weather", "parameters": "{\"city\": \"Oslo\"}"}]},
        {"role": "tool", "content": [{"type": "text", "text": "12 C"}], "tool_call_id": "c1"},
        {"role": "system", "content": [{"type": "text", "text": "Answer in French."}]},
        {"role": "chatbot", "content": [{"type": "text", "text": "Il fait 12 C."}],
         "citations": [{"index": 0, "start_index": 0, "end_index": 2, "text": "Il", "is_thinking": false,
                        "sources": [{"tool_call_index": 0, "tool_result_indices": [0]}]}]}
      ],
      "available_tools": [{"name": "weather", "description": "", "parameters": {"type": "object"}}]
    })");
    EXPECT_EQ(config.value(), expected) << config.value().dump(1);
    // The config must also render for the same format, yielding the string alternative of the
    // result.
    EXPECT_TRUE(std::holds_alternative<std::string>(render_config(config.value(), Format::Vrk4)));
}

// tool_choice none removes the tools entirely, effort none gives disabled, and a text response
// format adds no key. enable_thinking false in chat_template_kwargs also gives disabled.
TEST(RequestConversion, SwitchesThatTurnThingsOff) {
    auto config = request_to_config(parse(R"({"messages": [{"role": "user", "content": "x"}],
        "tools": [{"type": "function", "function": {"name": "t"}}], "tool_choice": "none",
        "reasoning_effort": "none", "response_format": {"type": "text"}})"),
                                    {});
    ASSERT_TRUE(config) << config.error().to_string();
    EXPECT_EQ(config.value(), parse(R"({"reasoning_type": "disabled", "messages": [{"role": "user",
        "content": [{"type": "text", "text": "x"}]}]})"));
    config = request_to_config(parse(R"({"messages": [], "chat_template_kwargs": {"enable_thinking": false}})"), {});
    ASSERT_TRUE(config);
    EXPECT_EQ(config.value()["reasoning_type"], "disabled");
}

// A request and the exact error text it must produce.
struct Refusal {
    const char* request;
    const char* message;  // the whole error text: path and message
};

// Errors read as path, colon, message, with the path built from keys and [i] indices down to the
// offending field. Errors about the request as a whole carry no path. Fields that could be read
// but would change the prompt's meaning are refused rather than dropped: a non-null name or
// refusal, required or named tool_choice, parallel_tool_calls false.
TEST(RequestConversion, EveryUnmappableFieldIsRefusedByPath) {
    const Refusal cases[] = {
        {R"([])", "invalid type: sequence, expected a chat-completions request object"},
        {R"({})", "missing field `messages`"},
        {R"({"messages": [], "frequency": 1})",
         "frequency: unknown field `frequency`, expected one of `messages`, "
         "`tools`, `tool_choice`, `parallel_tool_calls`, `response_format`, "
         "`reasoning_effort`, `documents`, `chat_template_kwargs`, `functions`"},
        {R"({"messages": [{"role": "function", "content": "x"}]})",
         "messages[0].role: unknown role `function`, expected one of: system, developer, user, assistant, tool"},
        {R"({"messages": [{"role": "user", "content": "x", "name": "bob"}]})",
         "messages[0].name: has no place in the prompt formats (only null is accepted)"},
        {R"({"messages": [{"role": "user", "content": [{"type": "input_audio", "input_audio": {}}]}]})",
         "messages[0].content[0].type: content part type `input_audio` cannot be rendered (accepted: text, image_url)"},
        {R"({"messages": [{"role": "user", "content": [{"type": "image_url", "image_url": {"url": "u"}}]}]})",
         "messages[0].content[0].image_url: an image needs the text that stands for it in the prompt (the image "
         "placeholder option)"},
        {R"({"messages": [{"role": "system", "content": [{"type": "image_url", "image_url": {"url": "u"}}]}]})",
         "messages[0].content[0].type: content part type `image_url` cannot be rendered in this message "
         "(accepted: text)"},
        {R"({"messages": [{"role": "user", "content": [{"type": "text", "text": "a", "cache": 1}]}]})",
         "messages[0].content[0].cache: unknown field `cache`, expected `type` or `text`"},
        {R"({"messages": [{"role": "tool", "content": "x"}]})", "messages[0]: missing field `tool_call_id`"},
        {R"({"messages": [{"role": "assistant", "tool_calls": [{"id": "a", "type": "function",
             "function": {"name": "f", "arguments": {"q": 1}}}]}]})",
         "messages[0].tool_calls[0].function.arguments: invalid type: map, expected a string"},
        {R"({"messages": [{"role": "assistant", "tool_calls": [{"type": "function",
             "function": {"name": "f", "arguments": "{}"}}]}]})",
         "messages[0].tool_calls[0]: missing field `id`"},
        {R"({"messages": [{"role": "assistant", "refusal": "no"}]})",
         "messages[0].refusal: has no place in the prompt formats (only null is accepted)"},
        {R"({"messages": [], "tools": [{"type": "custom", "custom": {}}]})",
         "tools[0].type: only function tools can be rendered, found string \"custom\""},
        {R"({"messages": [], "tools": [{"type": "function", "function": {"description": "d"}}]})",
         "tools[0].function: missing field `name`"},
        {R"({"messages": [], "tool_choice": "required"})",
         "tool_choice: `required` cannot be kept: the prompt formats cannot force a tool call (accepted: auto, none)"},
        {R"({"messages": [], "tool_choice": {"type": "function", "function": {"name": "f"}}})",
         "tool_choice: a named tool cannot be forced by the prompt formats (accepted: \"auto\", \"none\")"},
        {R"({"messages": [], "parallel_tool_calls": false})",
         "parallel_tool_calls: false cannot be kept: the prompt formats let the model call several tools at once"},
        {R"({"messages": [], "response_format": {"type": "grammar"}})",
         "response_format.type: unknown response format `grammar`, expected one of: text, json_object, json_schema"},
        {R"({"messages": [], "reasoning_effort": "extreme"})",
         "reasoning_effort: unknown reasoning effort `extreme`, expected one of: none, minimal, low, medium, high"},
        {R"({"messages": [], "documents": [1]})", "documents[0]: invalid type: integer `1`, expected a map"},
        {R"({"messages": [], "functions": [{"name": "f"}]})",
         "functions: the legacy function-calling fields are not read; use tools"},
        {R"({"messages": [{"role": "assistant", "citations": [{"text": "x"}]}]})",
         "messages[0].citations[0]: missing field `start_index`"},
    };
    // Each request must fail, and its whole text must match, path included.
    for (const Refusal& refusal : cases) {
        auto config = request_to_config(parse(refusal.request), {});
        ASSERT_FALSE(config) << refusal.request;
        EXPECT_EQ(config.error().to_string(), refusal.message) << refusal.request;
    }
}

// 300 nested arrays under documents[0].a are refused with that path in the error, instead of the
// converter reading the whole depth.
TEST(RequestConversion, NestingIsBoundedBeforeReading) {
    std::string deep = R"({"messages": [], "documents": [{"a": )";
    for (int i = 0; i < 300; ++i) deep += "[";
    for (int i = 0; i < 300; ++i) deep += "]";
    deep += "}]}";
    auto config = request_to_config(parse(deep), {});
    ASSERT_FALSE(config);
    EXPECT_NE(config.error().to_string().find("documents[0].a"), std::string::npos) << config.error().to_string();
}

}  // namespace
}  // namespace vantel_parlan::openai
