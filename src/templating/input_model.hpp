#pragma once
// What a caller hands to the renderer: the option records of formats 3 and 4 (format 5 shares
// format 4's), the chat model they carry, and their reading from a render configuration (a JSON
// object) with path-reporting errors.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/parlan_error.hpp"
#include "json/record_reader.hpp"
#include "parsing/records.hpp"

namespace vantel_parlan::templating {

using Json = nlohmann::ordered_json;

// Text replacements applied to user-supplied text; std::map keeps the keys in byte-wise order,
// which is the order replacements run in.
using EscapeTable = std::map<std::string, std::string>;

// Enumerations: the ordinal is the position in the list of accepted names.
enum class Role : std::uint8_t { Unknown, System, User, Chatbot, Tool };
enum class ContentType : std::uint8_t { Unknown, Text, Thinking, Image, Document, Multipart };
enum class CitationQuality : std::uint8_t { Unknown, Off, On };
enum class Grounding : std::uint8_t { Unknown, Enabled, Disabled };
enum class SafetyMode : std::uint8_t { Unknown, None, Strict, Contextual };
enum class ReasoningType : std::uint8_t { Unknown, Enabled, Disabled };

// Built-in Jinja templates, named by `template_id`.
enum class VRK3JinjaTemplates : std::uint8_t { V1, V2, V3 };
enum class VRK4JinjaTemplates : std::uint8_t { V1, V2, Hf };

// The accepted (lower-case) name of a value, as read from a configuration.
std::string_view enum_name(Role value);
std::string_view enum_name(ContentType value);
std::string_view enum_name(CitationQuality value);
std::string_view enum_name(Grounding value);
std::string_view enum_name(SafetyMode value);
std::string_view enum_name(ReasoningType value);
// The upper-case name templates see ("CHATBOT", "CONTEXTUAL", ...).
std::string enum_template_name(Role value);
std::string enum_template_name(CitationQuality value);
std::string enum_template_name(Grounding value);
std::string enum_template_name(SafetyMode value);
std::string enum_template_name(ReasoningType value);

struct Image {
    std::string template_placeholder;
    bool operator==(const Image&) const = default;
};

struct Content {
    ContentType type = ContentType::Unknown;
    std::optional<std::string> text;
    std::optional<std::string> thinking;
    std::optional<Image> image;
    std::optional<Json> document;  // a JSON object
    std::optional<std::vector<Content>> multipart;
    bool operator==(const Content&) const = default;
};

struct Tool {
    std::string name;
    std::string description;
    Json parameters = Json::object();  // a JSON Schema of the arguments
    bool operator==(const Tool&) const = default;
};

struct ToolCall {
    std::string id;
    std::string name;
    std::string parameters;  // JSON text of the arguments, parsed only when the prompt is built
    bool operator==(const ToolCall&) const = default;
};

struct Message {
    Role role = Role::Unknown;
    std::vector<Content> content;
    std::vector<ToolCall> tool_calls;
    std::optional<std::string> tool_call_id;
    std::vector<parsing::FilterCitation> citations;
    bool operator==(const Message&) const = default;
};

// `liquid_template` is the configuration's `template` key. Absent stands for the format's
// built-in Liquid template, which is its default; a configuration can only make it present
// (a given null is refused).
struct RenderVrk3Options {
    std::vector<Message> messages;
    std::optional<std::string> template_id;
    std::optional<std::string> liquid_template;
    std::string template_jinja;
    bool use_jinja = false;
    std::optional<std::string> dev_instruction;
    std::vector<Json> documents;
    std::vector<Tool> available_tools;
    std::optional<SafetyMode> safety_mode;
    std::optional<CitationQuality> citation_quality = CitationQuality::On;
    std::optional<ReasoningType> reasoning_type;
    bool skip_preamble = false;
    std::optional<std::string> response_prefix;
    std::optional<std::string> json_schema;
    bool json_mode = false;
    Json additional_template_fields = Json::object();
    EscapeTable escaped_special_tokens;
    bool operator==(const RenderVrk3Options&) const = default;
};

struct RenderVrk4Options {
    std::vector<Message> messages;
    std::optional<std::string> template_id;
    std::optional<std::string> liquid_template;
    std::string template_jinja;
    bool use_jinja = false;
    std::optional<std::string> dev_instruction;
    std::optional<std::string> platform_instruction;
    std::vector<Json> documents;
    std::vector<Tool> available_tools;
    std::optional<Grounding> grounding = Grounding::Enabled;
    std::optional<ReasoningType> reasoning_type;
    std::optional<std::string> response_prefix;
    std::optional<std::string> json_schema;
    bool json_mode = false;
    Json additional_template_fields = Json::object();
    EscapeTable escaped_special_tokens;
    // Set only by the format-5 entry point; no configuration key reaches it.
    bool format5_mode = false;
    bool operator==(const RenderVrk4Options&) const = default;
};

// Readers from a render configuration. The value must be an object; every failure names its
// path. Arrays and objects nested deeper than json::kMaxJsonDepth are refused.
json::ReadResult<RenderVrk3Options> read_render_vrk3_options(const Json& value);
json::ReadResult<RenderVrk4Options> read_render_vrk4_options(const Json& value);
// A list of messages and a list of top-level documents, by the same rules (the filter's message
// history). Paths start at the list: "[0].role".
json::ReadResult<std::vector<Message>> read_messages(const Json& value);
json::ReadResult<std::vector<Json>> read_documents(const Json& value);

// Single records, for hosts that build the options piece by piece.
json::ReadResult<Message> read_message(const Json& value);
json::ReadResult<Content> read_content(const Json& value);
json::ReadResult<Tool> read_tool(const Json& value);
json::ReadResult<ToolCall> read_tool_call(const Json& value);
json::ReadResult<parsing::FilterCitation> read_citation(const Json& value);

// Enumerations from their configuration string: ASCII letters are lower-cased, then compared.
json::ReadResult<Role> parse_role(std::string_view text);
json::ReadResult<ContentType> parse_content_type(std::string_view text);
json::ReadResult<CitationQuality> parse_citation_quality(std::string_view text);
json::ReadResult<Grounding> parse_grounding(std::string_view text);
json::ReadResult<SafetyMode> parse_safety_mode(std::string_view text);
json::ReadResult<ReasoningType> parse_reasoning_type(std::string_view text);

// Built-in template ids, compared exactly; any other id is a TemplateValidation error
// "unknown template id: " + id.
error::ParlanResult<VRK3JinjaTemplates> parse_vrk3_jinja_template(std::string_view id);
error::ParlanResult<VRK4JinjaTemplates> parse_vrk4_jinja_template(std::string_view id);

}  // namespace vantel_parlan::templating
