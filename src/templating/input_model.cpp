/*
 * Reads the render options of both prompt formats, and their parts (messages, contents, tools,
 * tool calls, citations), from JSON into typed records, and maps enum values to and from their
 * names. Each public reader first bounds the nesting depth of its whole input through checked,
 * then runs an unchecked reader. That reader hands the object to json::read_fields with a static
 * field table and a callback that receives each present field's table index. The callback stores
 * values through assign, which leaves the target untouched on error, or assign_optional, where
 * null means absent. The two option readers send every shared key to read_common_field and handle
 * only their own keys themselves.
 */
#include "templating/input_model.hpp"

#include <array>
#include <utility>

namespace vantel_parlan::templating {

using json::FieldSpec;
using json::ReadError;
using json::ReadResult;

namespace {

// Each array lists names in the enum's ordinal order. parse_enum casts a matching index to the
// enum, and enum_name indexes by the cast value, so reordering either side silently swaps
// meanings. Index 0, "unknown", is accepted by parsing like any other name.
constexpr std::array<std::string_view, 5> kRoleNames = {"unknown", "system", "user", "chatbot", "tool"};
constexpr std::array<std::string_view, 6> kContentTypeNames = {"unknown", "text",     "thinking",
                                                               "image",   "document", "multipart"};
constexpr std::array<std::string_view, 3> kCitationQualityNames = {"unknown", "off", "on"};
constexpr std::array<std::string_view, 3> kGroundingNames = {"unknown", "enabled", "disabled"};
constexpr std::array<std::string_view, 4> kSafetyModeNames = {"unknown", "none", "strict", "contextual"};
constexpr std::array<std::string_view, 3> kReasoningTypeNames = {"unknown", "enabled", "disabled"};

// ASCII only: bytes outside 'a' to 'z', including every byte of a multi-byte UTF-8 sequence, are
// copied unchanged.
std::string upper_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// Makes enum parsing case-insensitive, but for ASCII letters only.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

template <typename Enum, std::size_t N>
ReadResult<Enum> parse_enum(std::string_view text, std::string_view type_name,
                            const std::array<std::string_view, N>& names) {
    // "User" lowers to "user", which matches index 2, and that index is cast to the enum value
    // returned.
    const std::string lowered = lower_ascii(text);
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == lowered) return static_cast<Enum>(i);
    }
    // The message quotes the lowered text rather than the caller's spelling, then lists every
    // accepted name, e.g. "invalid Role 'admin', expected one of: unknown, system, user, chatbot,
    // tool".
    std::string message = "invalid " + std::string(type_name) + " '" + lowered + "', expected one of: ";
    for (std::size_t i = 0; i < N; ++i) {
        if (i > 0) message += ", ";
        message += names[i];
    }
    return ReadError(std::move(message));
}

template <typename T>
std::optional<ReadError> assign(T& target, ReadResult<T> result) {
    // On failure, target keeps its earlier value, the default of the record under construction,
    // and the error travels back through read_fields.
    if (!result) return std::move(result).error();
    target = std::move(result).value();
    return std::nullopt;
}

// Optional fields: an explicit null reads as absent.
template <typename T, typename Read>
std::optional<ReadError> assign_optional(std::optional<T>& target, const Json& value, Read&& read) {
    // Null clears the optional rather than failing the read, so null and an absent key give the
    // same record.
    if (value.is_null()) {
        target.reset();
        return std::nullopt;
    }
    ReadResult<T> result = read(value);
    if (!result) return std::move(result).error();
    target = std::move(result).value();
    return std::nullopt;
}

template <typename Enum>
auto enum_reader(ReadResult<Enum> (*parse)(std::string_view)) {
    // A non-string fails with json::invalid_type naming "a string" before the text parser runs. A
    // string goes to parse unchanged, where the case is folded.
    return [parse](const Json& value) -> ReadResult<Enum> {
        if (!value.is_string()) return json::invalid_type(value, "a string");
        return parse(value.get_ref<const std::string&>());
    };
}

// A named function around json::read_string, so that it can be passed as the reader argument of
// assign_optional.
ReadResult<std::string> string_reader(const Json& value) { return json::read_string(value); }

ReadResult<std::vector<std::string>> read_string_list(const Json& value) {
    return json::read_list<std::string>(value, json::read_string);
}

ReadResult<std::vector<std::uint64_t>> read_u64_list(const Json& value) {
    return json::read_list<std::uint64_t>(value, json::read_u64);
}

ReadResult<EscapeTable> read_escape_table(const Json& value) {
    // The table arrives as a JSON object whose member values must all be strings.
    if (!value.is_object()) return json::invalid_type(value, "a map");
    EscapeTable table;
    for (const auto& member : value.items()) {
        ReadResult<std::string> replacement = json::read_string(member.value());
        if (!replacement) {
            ReadError error = std::move(replacement).error();
            // The member's key is added to the error's field path, so the caller sees which entry
            // was rejected, not just that a string was expected.
            error.within_field(member.key());
            return error;
        }
        table[member.key()] = std::move(replacement).value();
    }
    return table;
}

ReadResult<Image> read_image_unchecked(const Json& value) {
    static constexpr std::array<FieldSpec, 1> kFields = {{{"template_placeholder", true}}};
    Image image;
    // The lambda ignores the index because the table holds a single field.
    auto error = json::read_fields(value, "Image", kFields, false, [&](std::size_t, const Json& field) {
        return assign(image.template_placeholder, json::read_string(field));
    });
    if (error) return std::move(*error);
    return image;
}

ReadResult<Content> read_content_unchecked(const Json& value) {
    static constexpr std::array<FieldSpec, 6> kFields = {{{"type", true},
                                                          {"text", false},
                                                          {"thinking", false},
                                                          {"image", false},
                                                          {"document", false},
                                                          {"multipart", false}}};
    Content content;
    // The index is the position in kFields, so the case labels must follow the table: 0 is type
    // and default is multipart, the sixth entry. Only type uses assign; every other field takes
    // null as absent. A document is kept as the whole JSON object, unchanged.
    auto error = json::read_fields(value, "Content", kFields, false,
                                   [&](std::size_t field, const Json& item) -> std::optional<ReadError> {
                                       switch (field) {
                                           case 0: return assign(content.type, enum_reader(parse_content_type)(item));
                                           case 1: return assign_optional(content.text, item, string_reader);
                                           case 2: return assign_optional(content.thinking, item, string_reader);
                                           case 3: return assign_optional(content.image, item, read_image_unchecked);
                                           case 4: return assign_optional(content.document, item, json::read_object);
                                           default:
                                               // The whole configuration's depth was bounded on entry, so
                                               // this recursion is too.
                                               return assign_optional(content.multipart, item, [](const Json& list) {
                                                   return json::read_list<Content>(list, read_content_unchecked);
                                               });
                                       }
                                   });
    if (error) return std::move(*error);
    return content;
}

ReadResult<Tool> read_tool_unchecked(const Json& value) {
    // The tool's parameters are read as a JSON object, while a tool call's parameters below are
    // read as a string holding the JSON text of its arguments.
    static constexpr std::array<FieldSpec, 3> kFields = {{{"name", true}, {"description", true}, {"parameters", true}}};
    Tool tool;
    auto error = json::read_fields(value, "Tool", kFields, false,
                                   [&](std::size_t field, const Json& item) -> std::optional<ReadError> {
                                       switch (field) {
                                           case 0: return assign(tool.name, json::read_string(item));
                                           case 1: return assign(tool.description, json::read_string(item));
                                           default: return assign(tool.parameters, json::read_object(item));
                                       }
                                   });
    if (error) return std::move(*error);
    return tool;
}

ReadResult<ToolCall> read_tool_call_unchecked(const Json& value) {
    // Every field, parameters included, is read as a string; the arguments are left as text here
    // and not parsed.
    static constexpr std::array<FieldSpec, 3> kFields = {{{"id", true}, {"name", true}, {"parameters", true}}};
    ToolCall call;
    auto error = json::read_fields(value, "ToolCall", kFields, false,
                                   [&](std::size_t field, const Json& item) -> std::optional<ReadError> {
                                       switch (field) {
                                           case 0: return assign(call.id, json::read_string(item));
                                           case 1: return assign(call.name, json::read_string(item));
                                           default: return assign(call.parameters, json::read_string(item));
                                       }
                                   });
    if (error) return std::move(*error);
    return call;
}

// Citation records come back from earlier filter results, which may carry more keys than these;
// unknown keys are passed over.
ReadResult<parsing::Source> read_source_unchecked(const Json& value) {
    static constexpr std::array<FieldSpec, 3> kFields = {
        {{"tool_call_index", true}, {"tool_result_indices", true}, {"document_ids", false}}};
    parsing::Source source;
    // The true argument, passed only by this reader and the citation reader, goes with the
    // extra-key tolerance the comment above describes.
    auto error = json::read_fields(value, "Source", kFields, true,
                                   [&](std::size_t field, const Json& item) -> std::optional<ReadError> {
                                       switch (field) {
                                           // The index and the result indices are read as unsigned
                                           // 64-bit values through json::read_u64.
                                           case 0: return assign(source.tool_call_index, json::read_u64(item));
                                           case 1: return assign(source.tool_result_indices, read_u64_list(item));
                                           default: return assign(source.document_ids, read_string_list(item));
                                       }
                                   });
    if (error) return std::move(*error);
    return source;
}

ReadResult<parsing::FilterCitation> read_citation_unchecked(const Json& value) {
    static constexpr std::array<FieldSpec, 5> kFields = {
        {{"start_index", true}, {"end_index", true}, {"text", true}, {"sources", true}, {"is_thinking", true}}};
    parsing::FilterCitation citation;
    // All five fields go through assign, so an explicit null is not treated as absent for any of
    // them.
    auto error = json::read_fields(
        value, "FilterCitation", kFields, true, [&](std::size_t field, const Json& item) -> std::optional<ReadError> {
            switch (field) {
                case 0: return assign(citation.start_index, json::read_u64(item));
                case 1: return assign(citation.end_index, json::read_u64(item));
                case 2: return assign(citation.text, json::read_string(item));
                // Each source is read by read_source_unchecked, so the extra keys are tolerated at
                // both levels.
                case 3: return assign(citation.sources, json::read_list<parsing::Source>(item, read_source_unchecked));
                default: return assign(citation.is_thinking, json::read_bool(item));
            }
        });
    if (error) return std::move(*error);
    return citation;
}

ReadResult<Message> read_message_unchecked(const Json& value) {
    static constexpr std::array<FieldSpec, 5> kFields = {
        {{"role", true}, {"content", false}, {"tool_calls", false}, {"tool_call_id", false}, {"citations", false}}};
    Message message;
    // The role is matched case-insensitively by parse_role. content, tool_calls and citations use
    // assign, so null for them goes to read_list rather than counting as absent; tool_call_id
    // alone takes null as absent.
    auto error = json::read_fields(
        value, "Message", kFields, false, [&](std::size_t field, const Json& item) -> std::optional<ReadError> {
            switch (field) {
                case 0: return assign(message.role, enum_reader(parse_role)(item));
                case 1: return assign(message.content, json::read_list<Content>(item, read_content_unchecked));
                case 2: return assign(message.tool_calls, json::read_list<ToolCall>(item, read_tool_call_unchecked));
                case 3: return assign_optional(message.tool_call_id, item, string_reader);
                default:
                    return assign(message.citations,
                                  json::read_list<parsing::FilterCitation>(item, read_citation_unchecked));
            }
        });
    if (error) return std::move(*error);
    return message;
}

ReadResult<std::vector<Message>> read_messages_unchecked(const Json& value) {
    return json::read_list<Message>(value, read_message_unchecked);
}

// Documents are kept as raw JSON objects; only their being objects is checked here.
ReadResult<std::vector<Json>> read_documents_unchecked(const Json& value) {
    return json::read_list<Json>(value, json::read_object);
}

ReadResult<std::vector<Tool>> read_tools_unchecked(const Json& value) {
    return json::read_list<Tool>(value, read_tool_unchecked);
}

// Every public reader bounds the depth of its whole input first, so the recursive readers and
// the recursive copies of JSON values below it stay shallow.
std::optional<ReadError> check_depth(const Json& value) {
    // The nesting path found is passed to nesting_too_deep, so the error names where the limit was
    // crossed.
    if (auto path = json::find_excessive_nesting(value)) return json::nesting_too_deep(std::move(*path));
    return std::nullopt;
}

template <typename T>
ReadResult<T> checked(const Json& value, ReadResult<T> (*read)(const Json&)) {
    // The whole input is walked before any field is read, so an overly deep value fails with the
    // nesting error even when its deep part lies in a field that would be rejected for another
    // reason.
    if (auto error = check_depth(value)) return std::move(*error);
    return read(value);
}

// Fields shared by both option records, by their JSON key.
template <typename Options>
std::optional<ReadError> read_common_field(Options& options, std::string_view key, const Json& item) {
    // Dispatches by key text. The last line takes any key not matched above, so it may only be
    // called with keys whose one unhandled case is escaped_special_tokens. Both option readers
    // ensure this by handling their own keys first and passing only names from their tables.
    if (key == "messages") return assign(options.messages, read_messages_unchecked(item));
    if (key == "template_id") return assign_optional(options.template_id, item, string_reader);
    if (key == "template") {
        // Unlike the optional fields, a given template must be a string: null is not "absent".
        ReadResult<std::string> text = json::read_string(item);
        if (!text) return std::move(text).error();
        // The JSON key "template" fills liquid_template; the Jinja text has its own key below.
        options.liquid_template = std::move(text).value();
        return std::nullopt;
    }
    if (key == "template_jinja") return assign(options.template_jinja, json::read_string(item));
    if (key == "use_jinja") return assign(options.use_jinja, json::read_bool(item));
    if (key == "dev_instruction") return assign_optional(options.dev_instruction, item, string_reader);
    // The unchecked readers are safe to call because the option readers are reached only through
    // checked, which has already bounded the depth.
    if (key == "documents") return assign(options.documents, read_documents_unchecked(item));
    if (key == "available_tools") return assign(options.available_tools, read_tools_unchecked(item));
    if (key == "reasoning_type")
        return assign_optional(options.reasoning_type, item, enum_reader(parse_reasoning_type));
    if (key == "response_prefix") return assign_optional(options.response_prefix, item, string_reader);
    if (key == "json_schema") return assign_optional(options.json_schema, item, string_reader);
    if (key == "json_mode") return assign(options.json_mode, json::read_bool(item));
    if (key == "additional_template_fields") return assign(options.additional_template_fields, json::read_object(item));
    // Reached only for escaped_special_tokens. An empty object gives an empty table, which leaves
    // text unescaped.
    return assign(options.escaped_special_tokens, read_escape_table(item));
}

ReadResult<RenderVrk3Options> read_vrk3_unchecked(const Json& value) {
    static constexpr std::array<FieldSpec, 17> kFields = {{{"messages"},
                                                           {"template_id"},
                                                           {"template"},
                                                           {"template_jinja"},
                                                           {"use_jinja"},
                                                           {"dev_instruction"},
                                                           {"documents"},
                                                           {"available_tools"},
                                                           {"safety_mode"},
                                                           {"citation_quality"},
                                                           {"reasoning_type"},
                                                           {"skip_preamble"},
                                                           {"response_prefix"},
                                                           {"json_schema"},
                                                           {"json_mode"},
                                                           {"additional_template_fields"},
                                                           {"escaped_special_tokens"}}};
    RenderVrk3Options options;
    auto error = json::read_fields(
        value, "RenderVrk3Options", kFields, false,
        [&](std::size_t field, const Json& item) -> std::optional<ReadError> {
            // The index is turned back into the field's name and dispatched by name. Unlike the
            // record readers above, reordering this table needs no change to the callback.
            const std::string_view key = kFields[field].name;
            // safety_mode, citation_quality and skip_preamble exist only in format 3; every other
            // key is shared with format 4.
            if (key == "safety_mode") return assign_optional(options.safety_mode, item, enum_reader(parse_safety_mode));
            if (key == "citation_quality") {
                return assign_optional(options.citation_quality, item, enum_reader(parse_citation_quality));
            }
            if (key == "skip_preamble") return assign(options.skip_preamble, json::read_bool(item));
            return read_common_field(options, key, item);
        });
    if (error) return std::move(*error);
    return options;
}

ReadResult<RenderVrk4Options> read_vrk4_unchecked(const Json& value) {
    static constexpr std::array<FieldSpec, 16> kFields = {{{"messages"},
                                                           {"template_id"},
                                                           {"template"},
                                                           {"template_jinja"},
                                                           {"use_jinja"},
                                                           {"dev_instruction"},
                                                           {"platform_instruction"},
                                                           {"documents"},
                                                           {"available_tools"},
                                                           {"grounding"},
                                                           {"reasoning_type"},
                                                           {"response_prefix"},
                                                           {"json_schema"},
                                                           {"json_mode"},
                                                           {"additional_template_fields"},
                                                           {"escaped_special_tokens"}}};
    RenderVrk4Options options;
    auto error =
        json::read_fields(value, "RenderVrk4Options", kFields, false,
                          [&](std::size_t field, const Json& item) -> std::optional<ReadError> {
                              // Format 4 adds platform_instruction and grounding and lists none of
                              // format 3's own keys, so read_fields never passes those keys to
                              // this callback.
                              const std::string_view key = kFields[field].name;
                              if (key == "platform_instruction")
                                  return assign_optional(options.platform_instruction, item, string_reader);
                              if (key == "grounding")
                                  return assign_optional(options.grounding, item, enum_reader(parse_grounding));
                              return read_common_field(options, key, item);
                          });
    if (error) return std::move(*error);
    return options;
}

}  // namespace

// Indexes the name table by ordinal. The value parse_role returns for "user" therefore maps back
// to "user", so parsing and naming round-trip.
std::string_view enum_name(Role value) { return kRoleNames[static_cast<std::size_t>(value)]; }
std::string_view enum_name(ContentType value) { return kContentTypeNames[static_cast<std::size_t>(value)]; }
std::string_view enum_name(CitationQuality value) { return kCitationQualityNames[static_cast<std::size_t>(value)]; }
std::string_view enum_name(Grounding value) { return kGroundingNames[static_cast<std::size_t>(value)]; }
std::string_view enum_name(SafetyMode value) { return kSafetyModeNames[static_cast<std::size_t>(value)]; }
std::string_view enum_name(ReasoningType value) { return kReasoningTypeNames[static_cast<std::size_t>(value)]; }

// The names templates see are the upper-cased enum names, e.g. "chatbot" becomes "CHATBOT".
std::string enum_template_name(Role value) { return upper_ascii(enum_name(value)); }
std::string enum_template_name(CitationQuality value) { return upper_ascii(enum_name(value)); }
std::string enum_template_name(Grounding value) { return upper_ascii(enum_name(value)); }
std::string enum_template_name(SafetyMode value) { return upper_ascii(enum_name(value)); }
std::string enum_template_name(ReasoningType value) { return upper_ascii(enum_name(value)); }

// Each parser lowers the text before matching, so "SYSTEM" and "system" give the same value.
ReadResult<Role> parse_role(std::string_view text) { return parse_enum<Role>(text, "Role", kRoleNames); }
ReadResult<ContentType> parse_content_type(std::string_view text) {
    return parse_enum<ContentType>(text, "ContentType", kContentTypeNames);
}
ReadResult<CitationQuality> parse_citation_quality(std::string_view text) {
    return parse_enum<CitationQuality>(text, "CitationQuality", kCitationQualityNames);
}
ReadResult<Grounding> parse_grounding(std::string_view text) {
    return parse_enum<Grounding>(text, "Grounding", kGroundingNames);
}
ReadResult<SafetyMode> parse_safety_mode(std::string_view text) {
    return parse_enum<SafetyMode>(text, "SafetyMode", kSafetyModeNames);
}
ReadResult<ReasoningType> parse_reasoning_type(std::string_view text) {
    return parse_enum<ReasoningType>(text, "ReasoningType", kReasoningTypeNames);
}

// Public entry points go through checked, so depth is bounded before any unchecked reader
// recurses.
ReadResult<RenderVrk3Options> read_render_vrk3_options(const Json& value) {
    return checked(value, read_vrk3_unchecked);
}
ReadResult<RenderVrk4Options> read_render_vrk4_options(const Json& value) {
    return checked(value, read_vrk4_unchecked);
}
ReadResult<std::vector<Message>> read_messages(const Json& value) { return checked(value, read_messages_unchecked); }
ReadResult<std::vector<Json>> read_documents(const Json& value) { return checked(value, read_documents_unchecked); }
ReadResult<Message> read_message(const Json& value) { return checked(value, read_message_unchecked); }
ReadResult<Content> read_content(const Json& value) { return checked(value, read_content_unchecked); }
ReadResult<Tool> read_tool(const Json& value) { return checked(value, read_tool_unchecked); }
ReadResult<ToolCall> read_tool_call(const Json& value) { return checked(value, read_tool_call_unchecked); }
ReadResult<parsing::FilterCitation> read_citation(const Json& value) { return checked(value, read_citation_unchecked); }

// Ids are compared exactly and case-sensitively, unlike enum names. An unknown id is a
// TemplateValidation error that quotes it.
error::ParlanResult<VRK3JinjaTemplates> parse_vrk3_jinja_template(std::string_view id) {
    if (id == "vrk3-v1") return VRK3JinjaTemplates::V1;
    if (id == "vrk3-v2") return VRK3JinjaTemplates::V2;
    if (id == "vrk3-v3") return VRK3JinjaTemplates::V3;
    return error::ParlanError::template_validation("unknown template id: " + std::string(id));
}

error::ParlanResult<VRK4JinjaTemplates> parse_vrk4_jinja_template(std::string_view id) {
    if (id == "vrk4-v1") return VRK4JinjaTemplates::V1;
    if (id == "vrk4-v2") return VRK4JinjaTemplates::V2;
    // Both spellings, with a hyphen or an underscore, select Hf.
    if (id == "vrk4-hf" || id == "vrk4_hf") return VRK4JinjaTemplates::Hf;
    return error::ParlanError::template_validation("unknown template id: " + std::string(id));
}

}  // namespace vantel_parlan::templating
