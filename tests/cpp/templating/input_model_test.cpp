/*
 * Tests the readers that turn a render configuration, given as Json, into RenderVrk3Options and
 * RenderVrk4Options, plus the smaller readers for messages, documents, enum values and built-in
 * template ids. The options readers fill defaults for omitted keys, treat null as absent only for
 * optional fields, fold ASCII case in enum values and refuse unknown fields of each struct. A
 * failure reports a path into the input, built from [index] and .field steps, then a message in a
 * fixed wording. The first failure in input order wins, and nesting beyond a limit is an error.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "templating/input_model.hpp"

namespace {

using namespace vantel_parlan::templating;
using vantel_parlan::json::DuplicateKeys;
using vantel_parlan::json::parse_json_text;

TEST(ReadOptions, EmptyObjectGivesTheDefaults) {
    // An empty object must equal a default-constructed struct. The checks below spell out that
    // struct's defaults, notably citation_quality On rather than absent.
    auto vrk3 = read_render_vrk3_options(Json::object());
    ASSERT_TRUE(vrk3.ok());
    EXPECT_EQ(*vrk3, RenderVrk3Options{});
    EXPECT_TRUE(vrk3->messages.empty());
    EXPECT_EQ(vrk3->citation_quality, CitationQuality::On);
    EXPECT_FALSE(vrk3->liquid_template.has_value());
    EXPECT_FALSE(vrk3->safety_mode.has_value());
    // Extra template fields default to an empty object, not null.
    EXPECT_TRUE(vrk3->additional_template_fields.is_object());

    auto vrk4 = read_render_vrk4_options(Json::object());
    ASSERT_TRUE(vrk4.ok());
    EXPECT_EQ(*vrk4, RenderVrk4Options{});
    EXPECT_EQ(vrk4->grounding, Grounding::Enabled);
    // format5_mode defaults to false. Per the error cases below, it cannot be set from the
    // configuration at all.
    EXPECT_FALSE(vrk4->format5_mode);
}

TEST(ReadOptions, EveryFieldOfAFullConfiguration) {
    // The spellings "System" and "CHATBOT" are folded. Unknown keys inside citations and sources
    // ("extra", "more") are accepted, while unknown message and content-part keys are refused (see
    // ReadErrorsNameTheirPath).
    const Json config = Json::parse(R"({
      "messages": [
        {"role": "System", "content": [{"type": "text", "text": "Be brief."}]},
        {"role": "user", "content": [{"type": "text", "text": "Hi"}, {"type": "image", "image": {"template_placeholder": "<img>"}}]},
        {"role": "CHATBOT", "content": [{"type": "thinking", "thinking": "plan"}],
         "tool_calls": [{"id": "a", "name": "search", "parameters": "{\"q\": \"x\"}"}],
         "citations": [{"start_index": 0, "end_index": 2, "text": "pl", "is_thinking": true, "extra": 1,
                        "sources": [{"tool_call_index": 1, "tool_result_indices": [0, 2], "more": null}]}]},
        {"role": "tool", "tool_call_id": "a", "content": [{"type": "document", "document": {"id": "d", "n": 1}},
          {"type": "multipart", "multipart": [{"type": "text", "text": "t"}]}]}
      ],
      "template_id": "vrk3-v2", "template": "{{ x }}", "template_jinja": "{{ y }}", "use_jinja": true,
      "dev_instruction": "dev", "documents": [{"b": 1, "a": 2}],
      "available_tools": [{"name": "search", "description": "Search.", "parameters": {"type": "object"}}],
      "safety_mode": "Contextual", "citation_quality": "off", "reasoning_type": "disabled",
      "skip_preamble": true, "response_prefix": "Sure", "json_schema": "{}", "json_mode": true,
      "additional_template_fields": {"extra": [1]}, "escaped_special_tokens": {"b": "B", "a": "A"}
    })");
    auto read = read_render_vrk3_options(config);
    ASSERT_TRUE(read.ok()) << read.error().to_string();
    const RenderVrk3Options& o = *read;
    // All four messages are read, one per input entry, in order.
    ASSERT_EQ(o.messages.size(), 4u);
    EXPECT_EQ(o.messages[0].role, Role::System);
    // An image part carries its placeholder inside a nested object.
    EXPECT_EQ(o.messages[1].content[1].image->template_placeholder, "<img>");
    EXPECT_EQ(o.messages[2].role, Role::Chatbot);
    // Tool call parameters stay as the JSON text given; they are not parsed.
    EXPECT_EQ(o.messages[2].tool_calls[0], (ToolCall{"a", "search", R"({"q": "x"})"}));
    ASSERT_EQ(o.messages[2].citations.size(), 1u);
    const auto& citation = o.messages[2].citations[0];
    EXPECT_EQ(citation.end_index, 2u);
    EXPECT_TRUE(citation.is_thinking);
    EXPECT_EQ(citation.sources[0].tool_result_indices, (std::vector<std::uint64_t>{0, 2}));
    // document_ids is not in the input and reads as empty.
    EXPECT_TRUE(citation.sources[0].document_ids.empty());
    EXPECT_EQ(o.messages[3].tool_call_id, "a");
    // A document part keeps its keys and values in input order.
    EXPECT_EQ(o.messages[3].content[0].document->dump(), R"({"id":"d","n":1})");
    // Multipart nests content parts, read with the same rules as top-level parts.
    EXPECT_EQ(o.messages[3].content[1].multipart->at(0).text, "t");
    EXPECT_EQ(o.template_id, "vrk3-v2");
    // The "template" key fills liquid_template.
    EXPECT_EQ(o.liquid_template, "{{ x }}");
    EXPECT_EQ(o.template_jinja, "{{ y }}");
    EXPECT_TRUE(o.use_jinja);
    EXPECT_EQ(o.dev_instruction, "dev");
    // Document keys keep their input order b, a.
    EXPECT_EQ(o.documents[0].dump(), R"({"b":1,"a":2})");
    EXPECT_EQ(o.available_tools[0].parameters.dump(), R"({"type":"object"})");
    EXPECT_EQ(o.safety_mode, SafetyMode::Contextual);
    EXPECT_EQ(o.citation_quality, CitationQuality::Off);
    EXPECT_EQ(o.reasoning_type, ReasoningType::Disabled);
    EXPECT_TRUE(o.skip_preamble);
    EXPECT_EQ(o.response_prefix, "Sure");
    EXPECT_EQ(o.json_schema, "{}");
    EXPECT_TRUE(o.json_mode);
    EXPECT_EQ(o.additional_template_fields.dump(), R"({"extra":[1]})");
    // escaped_special_tokens is a map ordered by key, so "a" comes first although "b" was given
    // first.
    EXPECT_EQ(o.escaped_special_tokens.begin()->first, "a");
}

TEST(ReadOptions, Vrk4OwnFields) {
    // grounding and reasoning_type fold case like the other enums.
    auto read = read_render_vrk4_options(Json::parse(
        R"({"platform_instruction": "p", "grounding": "DISABLED", "reasoning_type": "Enabled", "template": ""})"));
    ASSERT_TRUE(read.ok()) << read.error().to_string();
    EXPECT_EQ(read->platform_instruction, "p");
    EXPECT_EQ(read->grounding, Grounding::Disabled);
    EXPECT_EQ(read->reasoning_type, ReasoningType::Enabled);
    // An empty template string is kept as a present empty value, not as absent.
    EXPECT_EQ(read->liquid_template, "");
}

TEST(ReadOptions, NullReadsAsAbsentForOptionalFieldsOnly) {
    // Every key here is an optional field, so null reads as absent, down into messages and content
    // parts. Non-optional fields such as template refuse null (see ReadErrorsNameTheirPath).
    auto vrk3 = read_render_vrk3_options(Json::parse(
        R"({"citation_quality": null, "safety_mode": null, "template_id": null, "dev_instruction": null,
            "response_prefix": null, "json_schema": null, "reasoning_type": null,
            "messages": [{"role": "tool", "tool_call_id": null, "content": [{"type": "text", "text": null, "image": null}]}]})"));
    ASSERT_TRUE(vrk3.ok()) << vrk3.error().to_string();
    // Unlike an omitted key, which means "on".
    EXPECT_FALSE(vrk3->citation_quality.has_value());
    EXPECT_FALSE(vrk3->template_id.has_value());
    EXPECT_FALSE(vrk3->messages[0].tool_call_id.has_value());
    EXPECT_FALSE(vrk3->messages[0].content[0].text.has_value());

    auto vrk4 = read_render_vrk4_options(Json::parse(R"({"grounding": null, "platform_instruction": null})"));
    ASSERT_TRUE(vrk4.ok());
    // For Vrk4 a null grounding is absent rather than Enabled.
    EXPECT_FALSE(vrk4->grounding.has_value());
}

TEST(ReadOptions, EnumerationsIgnoreAsciiCase) {
    // All four spellings must read as User.
    for (const char* spelling : {"user", "User", "USER", "uSeR"}) {
        Json config = {{"messages", Json::array({{{"role", spelling}}})}};
        auto read = read_render_vrk4_options(config);
        ASSERT_TRUE(read.ok()) << spelling;
        EXPECT_EQ(read->messages[0].role, Role::User);
    }
    // The single-enum parsers fold ASCII case on their own, outside the options readers.
    EXPECT_EQ(*parse_content_type("MultiPart"), ContentType::Multipart);
    EXPECT_EQ(*parse_safety_mode("NONE"), SafetyMode::None);
    EXPECT_EQ(*parse_citation_quality("Unknown"), CitationQuality::Unknown);
    // Only ASCII letters are folded: the message quotes the input as it was folded.
    EXPECT_EQ(parse_role("ÜSER").error().message(),
              "invalid Role 'Üser', expected one of: unknown, system, user, chatbot, tool");
}

TEST(ReadOptions, TextContentWithoutTextReads) {
    // A text part with no text key still reads, with text absent; the key is not treated as
    // required.
    auto read = read_messages(Json::parse(R"([{"role": "user", "content": [{"type": "text"}]}])"));
    ASSERT_TRUE(read.ok());
    EXPECT_EQ((*read)[0].content[0].type, ContentType::Text);
    EXPECT_FALSE((*read)[0].content[0].text.has_value());
}

// Every read error of the configuration with its full display text.
TEST(ReadOptions, ReadErrorsNameTheirPath) {
    struct Case {
        bool vrk4;
        std::string config;
        std::string error;
    };
    // Each struct's accepted fields appear in the error text in this fixed order. Vrk4 adds
    // platform_instruction and grounding and lacks safety_mode, citation_quality and
    // skip_preamble.
    const std::string vrk3_fields =
        "`messages`, `template_id`, `template`, `template_jinja`, `use_jinja`, `dev_instruction`, `documents`, "
        "`available_tools`, `safety_mode`, `citation_quality`, `reasoning_type`, `skip_preamble`, `response_prefix`, "
        "`json_schema`, `json_mode`, `additional_template_fields`, `escaped_special_tokens`";
    const std::string vrk4_fields =
        "`messages`, `template_id`, `template`, `template_jinja`, `use_jinja`, `dev_instruction`, "
        "`platform_instruction`, `documents`, `available_tools`, `grounding`, `reasoning_type`, `response_prefix`, "
        "`json_schema`, `json_mode`, `additional_template_fields`, `escaped_special_tokens`";
    // Each text is a path, a colon and the message; a top-level error has no path. Invalid enum
    // values are quoted after folding ("Assistant" shows as 'assistant'), and wrong types name the
    // kind and value found. Unknown fields list the accepted ones. A negative index is refused as
    // not u64, and a key of escaped_special_tokens becomes a path step after a dot.
    const std::vector<Case> cases = {
        {false, R"({"messages": [{"role": "bot"}]})",
         "messages[0].role: invalid Role 'bot', expected one of: unknown, system, user, chatbot, tool"},
        {false, R"({"messages": [{"role": "user"}, {"role": "Assistant"}]})",
         "messages[1].role: invalid Role 'assistant', expected one of: unknown, system, user, chatbot, tool"},
        {false, R"({"messages": [{"role": 3}]})", "messages[0].role: invalid type: integer `3`, expected a string"},
        {false, R"({"messages": [{"content": []}]})", "messages[0]: missing field `role`"},
        {false, R"({"messages": [{"role": "user", "name": "x"}]})",
         "messages[0].name: unknown field `name`, expected one of `role`, `content`, `tool_calls`, `tool_call_id`, "
         "`citations`"},
        {false, R"({"messages": [{"role": "user", "content": [{"type": "video"}]}]})",
         "messages[0].content[0].type: invalid ContentType 'video', expected one of: unknown, text, thinking, image, "
         "document, multipart"},
        {false, R"({"messages": [{"role": "user", "content": [{"text": "x"}]}]})",
         "messages[0].content[0]: missing field `type`"},
        {false, R"({"messages": [{"role": "user", "content": [{"type": "text", "txt": "x"}]}]})",
         "messages[0].content[0].txt: unknown field `txt`, expected one of `type`, `text`, `thinking`, `image`, "
         "`document`, `multipart`"},
        {false, R"({"messages": [{"role": "user", "content": [{"type": "image", "image": {"url": "x"}}]}]})",
         "messages[0].content[0].image.url: unknown field `url`, expected `template_placeholder`"},
        {false, R"({"messages": [{"role": "user", "content": [{"type": "image", "image": {}}]}]})",
         "messages[0].content[0].image: missing field `template_placeholder`"},
        {false, R"({"messages": [{"role": "tool", "content": [{"type": "document", "document": "x"}]}]})",
         "messages[0].content[0].document: invalid type: string \"x\", expected a map"},
        {false,
         R"({"messages": [{"role": "tool", "content": [{"type": "multipart", "multipart": [{"type": "text"}, {"type": "x"}]}]}]})",
         "messages[0].content[0].multipart[1].type: invalid ContentType 'x', expected one of: unknown, text, thinking, "
         "image, document, multipart"},
        {false,
         R"({"messages": [{"role": "chatbot", "tool_calls": [{"id": "a", "name": "f", "parameters": {"q": 1}}]}]})",
         "messages[0].tool_calls[0].parameters: invalid type: map, expected a string"},
        {false, R"({"messages": [{"role": "chatbot", "tool_calls": [{"name": "f", "parameters": "{}"}]}]})",
         "messages[0].tool_calls[0]: missing field `id`"},
        {false,
         R"({"messages": [{"role": "chatbot", "tool_calls": [{"id": "a", "name": "f", "parameters": "{}", "type": "x"}]}]})",
         "messages[0].tool_calls[0].type: unknown field `type`, expected one of `id`, `name`, `parameters`"},
        {false, R"({"messages": [{"role": "tool", "tool_call_id": 1}]})",
         "messages[0].tool_call_id: invalid type: integer `1`, expected a string"},
        {false,
         R"({"messages": [{"role": "chatbot", "citations": [{"start_index": 0, "end_index": 1, "text": "x", "is_thinking": false}]}]})",
         "messages[0].citations[0]: missing field `sources`"},
        {false,
         R"({"messages": [{"role": "chatbot", "citations": [{"start_index": -1, "end_index": 1, "text": "x", "is_thinking": false, "sources": []}]}]})",
         "messages[0].citations[0].start_index: invalid value: integer `-1`, expected u64"},
        {false,
         R"({"messages": [{"role": "chatbot", "citations": [{"start_index": 0, "end_index": 1, "text": "x", "is_thinking": false, "sources": [{"tool_call_index": 0}]}]}]})",
         "messages[0].citations[0].sources[0]: missing field `tool_result_indices`"},
        {false,
         R"({"messages": [{"role": "chatbot", "citations": [{"start_index": 0, "end_index": 1, "text": "x", "is_thinking": false, "sources": [{"tool_call_index": 0, "tool_result_indices": ["1"]}]}]}]})",
         "messages[0].citations[0].sources[0].tool_result_indices[0]: invalid type: string \"1\", expected u64"},
        {false,
         R"({"messages": [{"role": "chatbot", "citations": [{"start_index": 0, "end_index": 1, "text": "x", "is_thinking": 0, "sources": []}]}]})",
         "messages[0].citations[0].is_thinking: invalid type: integer `0`, expected a boolean"},
        {false, R"({"messages": "x"})", "messages: invalid type: string \"x\", expected a sequence"},
        {false, R"({"messages": [[]]})", "messages[0]: invalid type: sequence, expected struct Message"},
        {false, R"({"grounding": "enabled"})", "grounding: unknown field `grounding`, expected one of " + vrk3_fields},
        {true, R"({"safety_mode": "none"})",
         "safety_mode: unknown field `safety_mode`, expected one of " + vrk4_fields},
        {true, R"({"format5_mode": true})",
         "format5_mode: unknown field `format5_mode`, expected one of " + vrk4_fields},
        {false, R"({"citation_quality": "maybe"})",
         "citation_quality: invalid CitationQuality 'maybe', expected one of: unknown, off, on"},
        {false, R"({"safety_mode": "LOOSE"})",
         "safety_mode: invalid SafetyMode 'loose', expected one of: unknown, none, strict, contextual"},
        {true, R"({"grounding": "on"})",
         "grounding: invalid Grounding 'on', expected one of: unknown, enabled, disabled"},
        {true, R"({"reasoning_type": "Deep"})",
         "reasoning_type: invalid ReasoningType 'deep', expected one of: unknown, enabled, disabled"},
        {false, R"({"template": null})", "template: invalid type: null, expected a string"},
        {true, R"({"template_jinja": null})", "template_jinja: invalid type: null, expected a string"},
        {false, R"({"use_jinja": "yes"})", "use_jinja: invalid type: string \"yes\", expected a boolean"},
        {true, R"({"json_mode": null})", "json_mode: invalid type: null, expected a boolean"},
        {false, R"({"skip_preamble": 1})", "skip_preamble: invalid type: integer `1`, expected a boolean"},
        {false, R"({"documents": [{"a": 1}, 1]})", "documents[1]: invalid type: integer `1`, expected a map"},
        {true, R"({"available_tools": [{"name": "f", "description": "d"}]})",
         "available_tools[0]: missing field `parameters`"},
        {true, R"({"available_tools": [{"name": "f", "description": "d", "parameters": "{}"}]})",
         "available_tools[0].parameters: invalid type: string \"{}\", expected a map"},
        {false, R"({"additional_template_fields": []})",
         "additional_template_fields: invalid type: sequence, expected a map"},
        {false, R"({"escaped_special_tokens": {"<x>": 1}})",
         "escaped_special_tokens.<x>: invalid type: integer `1`, expected a string"},
        {true, R"({"dev_instruction": 2.5})", "dev_instruction: invalid type: floating point `2.5`, expected a string"},
        {false, R"([])", "invalid type: sequence, expected struct RenderVrk3Options"},
        {true, R"("x")", "invalid type: string \"x\", expected struct RenderVrk4Options"},
    };
    for (const Case& c : cases) {
        const Json config = Json::parse(c.config);
        // The flag picks which reader the case is meant for, and the full display text is
        // compared.
        const std::string error = c.vrk4 ? read_render_vrk4_options(config).error().to_string()
                                         : read_render_vrk3_options(config).error().to_string();
        EXPECT_EQ(error, c.error) << c.config;
    }
}

TEST(ReadOptions, TheFirstFailureInInputOrderWins) {
    // use_jinja comes before messages in the input, so its error is reported although messages[0]
    // also lacks a role.
    auto read = read_render_vrk3_options(Json::parse(R"({"use_jinja": 1, "messages": [{}]})"));
    EXPECT_EQ(read.error().to_string(), "use_jinja: invalid type: integer `1`, expected a boolean");
}

TEST(ReadOptions, DuplicateFieldsOfJsonText) {
    // Hosts that hold the configuration as text parse it refusing duplicates; an ordered value
    // cannot hold them.
    auto parsed =
        parse_json_text(R"({"messages": [{"role": "user", "content": [], "role": "system"}]})", DuplicateKeys::Refuse);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().to_string(), "messages[0]: duplicate field `role`");
}

TEST(ReadOptions, DeeplyNestedDocumentsFailWithAnError) {
    Json deep = "leaf";
    // 50000 nested objects, built by moving. The reader stops at 256 levels with an error whose
    // path begins with the nesting keys.
    for (int i = 0; i < 50000; ++i) {
        Json wrapper = Json::object();
        wrapper["x"] = std::move(deep);
        deep = std::move(wrapper);
    }
    Json config = Json::object();
    config["documents"] = Json::array();
    config["documents"].push_back(std::move(deep));
    auto read = read_render_vrk4_options(config);
    ASSERT_FALSE(read.ok());
    const std::string text = read.error().to_string();
    EXPECT_EQ(text.rfind("documents[0].x.x.x", 0), 0u);
    EXPECT_NE(text.find(": arrays and objects nested deeper than 256 levels"), std::string::npos);

    Json messages = Json::array();
    Json content = Json::array({{{"type", "text"}, {"text", "t"}}});
    // 20000 levels of multipart content must also give an error rather than be read through.
    for (int i = 0; i < 20000; ++i) {
        Json part = Json::object();
        part["type"] = "multipart";
        part["multipart"] = std::move(content);
        content = Json::array();
        content.push_back(std::move(part));
    }
    messages.push_back({{"role", "tool"}, {"content", std::move(content)}});
    EXPECT_FALSE(read_messages(messages).ok());
}

TEST(ReadLists, MessagesAndDocumentsOfTheHistory) {
    // Read alone, a list's paths begin at the index, with no field name before it.
    auto messages = read_messages(Json::parse(R"([{"role": "user"}, {"role": "bot"}])"));
    ASSERT_FALSE(messages.ok());
    EXPECT_EQ(messages.error().to_string(),
              "[1].role: invalid Role 'bot', expected one of: unknown, system, user, chatbot, tool");
    // A value that is not a sequence fails with no path.
    EXPECT_EQ(read_messages(Json("x")).error().to_string(), "invalid type: string \"x\", expected a sequence");
    EXPECT_EQ(read_documents(Json::parse(R"([{"id": "a"}, "b"])")).error().to_string(),
              "[1]: invalid type: string \"b\", expected a map");
    auto documents = read_documents(Json::parse(R"([{"id": "a"}])"));
    ASSERT_TRUE(documents.ok());
    // Documents come back as Json objects, indexed by key.
    EXPECT_EQ((*documents)[0]["id"], "a");
}

TEST(TemplateIds, BuiltInJinjaTemplates) {
    // Ids are exact and case-sensitive, unlike enum values. Vrk4 accepts both "vrk4-hf" and
    // "vrk4_hf", while Vrk3 has no underscore spelling. Unknown ids give a TemplateValidation
    // error quoting the id as given.
    EXPECT_EQ(*parse_vrk3_jinja_template("vrk3-v1"), VRK3JinjaTemplates::V1);
    EXPECT_EQ(*parse_vrk3_jinja_template("vrk3-v2"), VRK3JinjaTemplates::V2);
    EXPECT_EQ(*parse_vrk3_jinja_template("vrk3-v3"), VRK3JinjaTemplates::V3);
    EXPECT_EQ(*parse_vrk4_jinja_template("vrk4-v1"), VRK4JinjaTemplates::V1);
    EXPECT_EQ(*parse_vrk4_jinja_template("vrk4-v2"), VRK4JinjaTemplates::V2);
    EXPECT_EQ(*parse_vrk4_jinja_template("vrk4-hf"), VRK4JinjaTemplates::Hf);
    EXPECT_EQ(*parse_vrk4_jinja_template("vrk4_hf"), VRK4JinjaTemplates::Hf);
    EXPECT_EQ(parse_vrk4_jinja_template("VRK4-V1").error().to_string(),
              "Template validation error: unknown template id: VRK4-V1");
    EXPECT_EQ(parse_vrk3_jinja_template("vrk4-v1").error().to_string(),
              "Template validation error: unknown template id: vrk4-v1");
    EXPECT_EQ(parse_vrk3_jinja_template("vrk3_v1").error().to_string(),
              "Template validation error: unknown template id: vrk3_v1");
    // A vrk5 id is not a vrk4 template.
    EXPECT_FALSE(parse_vrk4_jinja_template("vrk5").ok());
}

TEST(EnumNames, LowerForConfigurationUpperForTemplates) {
    // enum_name gives the lowercase spelling the configuration reads; enum_template_name gives the
    // uppercase spelling templates see.
    EXPECT_EQ(enum_name(Role::Chatbot), "chatbot");
    EXPECT_EQ(enum_template_name(Role::Chatbot), "CHATBOT");
    EXPECT_EQ(enum_template_name(SafetyMode::Contextual), "CONTEXTUAL");
    EXPECT_EQ(enum_template_name(CitationQuality::Off), "OFF");
    EXPECT_EQ(enum_template_name(Grounding::Disabled), "DISABLED");
    EXPECT_EQ(enum_template_name(ReasoningType::Unknown), "UNKNOWN");
    EXPECT_EQ(enum_name(ContentType::Multipart), "multipart");
}

}  // namespace
