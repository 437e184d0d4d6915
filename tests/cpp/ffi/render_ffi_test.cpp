/*
 * Checks the C interface against the core C++ renderer: one conversation is built as C records and
 * as JSON read by the core reader, and the two prompts must match byte for byte. c_render and
 * c_render_outcome own each C result through a unique_ptr whose deleter is
 * parlan_render_result_free, so it is released on every path. core_render reads the JSON with the
 * core reader and renders it in the same format. The limit tests then show that JSON text fields
 * and multipart pointer trees stop at the same depth of 256.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "templating/input_model.hpp"
#include "templating/render.hpp"
#include "vantel_parlan/parlan.h"

namespace vantel_parlan {
namespace {

using templating::Json;

// Expects success and returns an empty string when the result holds no text, so a failed render
// cannot equal the non-empty expected prompt.
std::string c_render(const CRenderVrk4Options& options, bool format5) {
    std::unique_ptr<CRenderResult, void (*)(CRenderResult*)> r(
        format5 ? parlan_render_vrk5(&options) : parlan_render_vrk4(&options), parlan_render_result_free);
    EXPECT_NE(r, nullptr);
    EXPECT_EQ(r->error, nullptr) << r->error;
    return r->result ? r->result : "";
}

// Reads the configuration with the core reader and renders vrk4 or vrk5. It returns an empty
// string on failure, which the caller rejects.
std::string core_render(const Json& config, bool format5) {
    auto options = templating::read_render_vrk4_options(config);
    EXPECT_TRUE(options.ok());
    auto rendered = format5 ? templating::render_vrk5(options.value()) : templating::render_vrk4(options.value());
    EXPECT_TRUE(rendered.ok()) << rendered.error().to_string();
    return rendered.ok() ? rendered.value() : "";
}

// The same conversation through the C records and through a configuration read by the core gives
// the same prompt, byte for byte, in every template path.
TEST(RenderFfi, CRecordsRenderTheSamePromptAsTheCore) {
    // Positional fields follow the C struct's order. The last two are the multipart pointer and
    // its length, here null and 0.
    const CContent question{PARLAN_CONTENT_TEXT, "How tall is Everest?", nullptr, nullptr, nullptr, nullptr, 0};
    const CToolCall call{"call_0", "web_search", "{\"query\": \"Everest height\"}"};
    const CContent result{
        PARLAN_CONTENT_DOCUMENT, nullptr, nullptr, nullptr, "{\"id\": \"d1\", \"text\": \"8,849 m\"}", nullptr, 0};
    // Tool call index 0 with no result indices, the same as the JSON source with
    // "tool_result_indices": [].
    const CSource source{0, nullptr, 0};
    // const_cast is needed because the C record's fields are not const. The citation covers bytes
    // 0 to 7 of the answer, and "8,849 m" is those 7 bytes.
    const CFilterCitation citation{0, 7, const_cast<char*>("8,849 m"), const_cast<CSource*>(&source), 1, false};
    const CContent answer{PARLAN_CONTENT_TEXT, "8,849 m is its height.", nullptr, nullptr, nullptr, nullptr, 0};
    // The same four messages, in the same order, as the JSON below: the question, the tool call,
    // the tool result keyed by call_0, and the cited answer.
    const CMessage messages[] = {
        {PARLAN_ROLE_USER, &question, 1, nullptr, 0, nullptr, nullptr, 0},
        {PARLAN_ROLE_CHATBOT, nullptr, 0, &call, 1, nullptr, nullptr, 0},
        {PARLAN_ROLE_TOOL, &result, 1, nullptr, 0, "call_0", nullptr, 0},
        {PARLAN_ROLE_CHATBOT, &answer, 1, nullptr, 0, nullptr, &citation, 1},
    };
    const CTool tool{"web_search", "Searches the web.", "{\"type\": \"object\"}"};
    const char* documents[] = {"{\"id\": \"top\", \"text\": \"Mountains\"}"};

    const Json config = Json::parse(R"({
        "messages": [
            {"role": "user", "content": [{"type": "text", "text": "How tall is Everest?"}]},
            {"role": "chatbot", "tool_calls": [{"id": "call_0", "name": "web_search", "parameters": "{\"query\": \"Everest height\"}"}]},
            {"role": "tool", "tool_call_id": "call_0", "content": [{"type": "document", "document": {"id": "d1", "text": "8,849 m"}}]},
            {"role": "chatbot", "content": [{"type": "text", "text": "8,849 m is its height."}],
             "citations": [{"start_index": 0, "end_index": 7, "text": "8,849 m", "is_thinking": false,
                            "sources": [{"tool_call_index": 0, "tool_result_indices": []}]}]}
        ],
        "documents": [{"id": "top", "text": "Mountains"}],
        "available_tools": [{"name": "web_search", "description": "Searches the web.", "parameters": {"type": "object"}}],
        "platform_instruction": "Be brief.",
        "reasoning_type": "enabled"
    })");

    // Covers all four paths: Liquid and Jinja, each in vrk4 and vrk5.
    for (const bool use_jinja : {false, true}) {
        for (const bool format5 : {false, true}) {
            // Value-initialisation zeroes every field, so each option not set below is null, false
            // or zero.
            CRenderVrk4Options options{};
            options.messages = messages;
            options.messages_len = 4;
            // Empty template strings match the JSON, which names no template, so both sides make
            // the same template choice.
            options.template_ = "";
            options.template_jinja = "";
            options.use_jinja = use_jinja;
            options.documents = documents;
            options.documents_len = 1;
            options.available_tools = &tool;
            options.available_tools_len = 1;
            options.platform_instruction = "Be brief.";
            options.reasoning_type = PARLAN_SETTING_ENABLED;
            // Set together with reasoning_type, matching the key being present in the JSON.
            options.has_reasoning_type = true;
            // The copy adds use_jinja so the core takes the same template path as the C call.
            Json with_path = config;
            with_path["use_jinja"] = use_jinja;
            const std::string expected = core_render(with_path, format5);
            // Stops a case where both sides fail and return empty strings from passing as equal.
            EXPECT_FALSE(expected.empty());
            EXPECT_EQ(c_render(options, format5), expected) << "use_jinja=" << use_jinja << " format5=" << format5;
        }
    }
}

// Holds copies of both C strings, so they outlive the freed result. Each is empty when its pointer
// was null.
struct COutcome {
    std::string result;
    std::string error;
};

// Unlike c_render, asserts nothing and copies both strings before the unique_ptr frees them.
COutcome c_render_outcome(const CRenderVrk4Options& options) {
    std::unique_ptr<CRenderResult, void (*)(CRenderResult*)> r(parlan_render_vrk4(&options), parlan_render_result_free);
    return {r->result ? r->result : "", r->error ? r->error : ""};
}

// Gives `depth` opening brackets and then as many closing ones; for example, 3 gives "[[[]]]".
std::string nested_json_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// JSON text from C callers is read with the same depth limit as every JSON from hosts: 256 levels
// are taken, one more reads as text that does not parse (the field is absent).
TEST(RenderFfiLimits, JsonTextFieldsAcceptExactlyTheDepthLimit) {
    const CContent question{PARLAN_CONTENT_TEXT, "hi", nullptr, nullptr, nullptr, nullptr, 0};
    const CMessage message{PARLAN_ROLE_USER, &question, 1, nullptr, 0, nullptr, nullptr, 0};
    for (const std::size_t depth : {std::size_t{256}, std::size_t{257}}) {
        // The object holding the list is one level itself.
        const std::string fields = "{\"deep\": " + nested_json_arrays(depth - 1) + "}";
        CRenderVrk4Options options{};
        options.messages = &message;
        options.messages_len = 1;
        options.template_ = "";
        // Reports whether the field arrived. Past the limit the field is dropped with no error, so
        // outcome.error is empty in both cases.
        options.template_jinja = "{% if deep is defined %}taken{% else %}absent{% endif %}";
        options.use_jinja = true;
        options.additional_template_fields = fields.c_str();
        const COutcome outcome = c_render_outcome(options);
        EXPECT_EQ(outcome.error, "") << depth;
        EXPECT_EQ(outcome.result, depth == 256 ? "taken" : "absent") << depth;
    }
}

// Multipart content is a tree of caller pointers, walked recursively when it is converted; its depth
// is bounded like JSON's. Within the bound the conversion finishes and validation refuses the nesting.
TEST(RenderFfiLimits, MultipartContentAcceptsExactlyTheDepthLimit) {
    for (const std::size_t levels : {std::size_t{256}, std::size_t{257}}) {
        // The vector's size is never changed after the links are made, so the pointers between
        // elements stay valid. Every element is multipart with length 1 except the last, a text
        // leaf.
        std::vector<CContent> chain(levels,
                                    CContent{PARLAN_CONTENT_MULTIPART, nullptr, nullptr, nullptr, nullptr, nullptr, 1});
        chain.back() = CContent{PARLAN_CONTENT_TEXT, "leaf", nullptr, nullptr, nullptr, nullptr, 0};
        // Links each element to the next, making a chain `levels` deep.
        for (std::size_t i = 0; i + 1 < levels; ++i) chain[i].multipart = &chain[i + 1];
        const CToolCall call{"c0", "lookup", "{}"};
        // The tool message needs an earlier chatbot call with the matching id c0 to be well
        // formed.
        const CMessage messages[] = {
            {PARLAN_ROLE_CHATBOT, nullptr, 0, &call, 1, nullptr, nullptr, 0},
            {PARLAN_ROLE_TOOL, chain.data(), 1, nullptr, 0, "c0", nullptr, 0},
        };
        CRenderVrk4Options options{};
        options.messages = messages;
        options.messages_len = 2;
        options.template_ = "";
        options.template_jinja = "";
        const COutcome outcome = c_render_outcome(options);
        // At 256 levels the conversion completes and validation refuses the nesting. At 257 the
        // conversion itself stops with the depth error.
        if (levels == 256) {
            EXPECT_NE(outcome.error.find("cannot be nested in other multipart content"), std::string::npos)
                << outcome.error;
        } else {
            EXPECT_NE(outcome.error.find("multipart content nested too deeply"), std::string::npos) << outcome.error;
        }
    }
}

}  // namespace
}  // namespace vantel_parlan
