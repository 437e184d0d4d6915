// The render family of the C interface: C records into the render input model, a render, and
// the prompt or the error back as C strings.
#include <string>
#include <string_view>
#include <vector>

#include "ffi/c_conversation.hpp"
#include "ffi/c_error_kind.hpp"
#include "ffi/c_strings.hpp"
#include "ffi/guarded_call.hpp"
#include "ffi/render_record.hpp"
#include "json/record_reader.hpp"
#include "templating/input_model.hpp"
#include "templating/render.hpp"
#include "vantel_parlan/parlan.h"

namespace {

namespace ffi = vantel_parlan::ffi;
namespace tpl = vantel_parlan::templating;
using tpl::Json;

// Multipart items nest through caller pointers; the walk is recursive, so its depth is bounded
// like the depth of JSON values from hosts.
constexpr std::size_t kMaxMultipartDepth = vantel_parlan::json::kMaxJsonDepth;

// A caller record that cannot be read ends the render with its own message (invalid argument).
using RenderInputError = ffi::CallFailure;

// Optional strings: NULL is absent; text is decoded leniently.
std::optional<std::string> optional_string(const char* text) {
    if (text == nullptr) return std::nullopt;
    return ffi::read_c_string(text);
}

// Strings the caller must not pass as NULL; a NULL is read as empty rather than dereferenced.
std::string required_string(const char* text) { return text == nullptr ? std::string() : ffi::read_c_string(text); }

// Template texts follow the convention of every C string: invalid UTF-8 becomes U+FFFD. A NULL
// is read as empty, which keeps the built-in template.
std::string template_string(const char* text) { return required_string(text); }

// JSON text of an object; anything else (NULL, invalid JSON, another kind of value) is absent.
std::optional<Json> object_from_text(const char* text) {
    if (text == nullptr) return std::nullopt;
    auto parsed = vantel_parlan::json::parse_json_text(ffi::read_c_string(text));
    if (!parsed.ok() || !parsed.value().is_object()) return std::nullopt;
    return std::move(parsed.value());
}

Json object_or_empty(const char* text) { return object_from_text(text).value_or(Json::object()); }

template <class T, class Convert>
auto convert_list(const T* items, std::size_t count, Convert convert) {
    std::vector<decltype(convert(*items))> out;
    if (items == nullptr) return out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) out.push_back(convert(items[i]));
    return out;
}

// Codes outside their lists are read as the list's unknown value.
template <class Enum>
Enum from_code(int code, int last) {
    return code >= 0 && code <= last ? static_cast<Enum>(code) : static_cast<Enum>(0);
}

tpl::Content convert_content(const CContent& c, std::size_t depth) {
    if (depth >= kMaxMultipartDepth) throw RenderInputError{"multipart content nested too deeply"};
    tpl::Content content;
    content.type = from_code<tpl::ContentType>(c.type, 5);
    content.text = optional_string(c.text);
    content.thinking = optional_string(c.thinking);
    if (c.image != nullptr) content.image = tpl::Image{required_string(c.image->template_placeholder)};
    content.document = object_from_text(c.document);
    if (c.multipart != nullptr) {
        content.multipart = convert_list(c.multipart, c.multipart_len,
                                         [depth](const CContent& item) { return convert_content(item, depth + 1); });
    }
    return content;
}

vantel_parlan::parsing::FilterCitation convert_citation(const CFilterCitation& c) {
    vantel_parlan::parsing::FilterCitation citation;
    citation.start_index = c.start_index;
    citation.end_index = c.end_index;
    citation.text = required_string(c.text);
    citation.is_thinking = c.is_thinking;
    citation.sources = convert_list(c.sources, c.sources_len, [](const CSource& s) {
        vantel_parlan::parsing::Source source;
        source.tool_call_index = s.tool_call_index;
        source.tool_result_indices = convert_list(s.tool_result_indices, s.tool_result_indices_len,
                                                  [](std::size_t i) { return std::uint64_t{i}; });
        return source;
    });
    return citation;
}

tpl::Message convert_message(const CMessage& m) {
    tpl::Message message;
    message.role = from_code<tpl::Role>(m.role, 4);
    message.content = convert_list(m.content, m.content_len, [](const CContent& c) { return convert_content(c, 0); });
    message.tool_calls = convert_list(m.tool_calls, m.tool_calls_len, [](const CToolCall& call) {
        return tpl::ToolCall{required_string(call.id), required_string(call.name), required_string(call.parameters)};
    });
    message.tool_call_id = optional_string(m.tool_call_id);
    message.citations = convert_list(m.citations, m.citations_len, convert_citation);
    return message;
}

tpl::Tool convert_tool(const CTool& t) {
    return tpl::Tool{required_string(t.name), required_string(t.description), object_or_empty(t.parameters)};
}

tpl::EscapeTable convert_escape_table(const char* text) {
    tpl::EscapeTable table;
    const Json object = object_or_empty(text);
    for (const auto& [token, replacement] : object.items()) {
        if (replacement.is_string()) table[token] = replacement.get<std::string>();
    }
    return table;
}

// The fields both records share, filled the same way.
template <class Options, class CRecord>
void convert_common(Options& options, const CRecord& c) {
    options.messages = convert_list(c.messages, c.messages_len, convert_message);
    options.template_id = optional_string(c.template_id);
    options.use_jinja = c.use_jinja;
    std::string liquid = template_string(c.template_);
    if (!liquid.empty() && !c.use_jinja) options.liquid_template = std::move(liquid);
    options.dev_instruction = optional_string(c.dev_instruction);
    options.documents =
        convert_list(c.documents, c.documents_len, [](const char* text) { return object_or_empty(text); });
    options.available_tools = convert_list(c.available_tools, c.available_tools_len, convert_tool);
    if (c.has_reasoning_type) options.reasoning_type = from_code<tpl::ReasoningType>(c.reasoning_type, 2);
    options.response_prefix = optional_string(c.response_prefix);
    options.json_schema = optional_string(c.json_schema);
    options.json_mode = c.json_mode;
    options.additional_template_fields = object_or_empty(c.additional_template_fields);
    options.escaped_special_tokens = convert_escape_table(c.escaped_special_tokens);
}

tpl::RenderVrk3Options convert_vrk3(const CRenderVrk3Options& c) {
    tpl::RenderVrk3Options options;
    convert_common(options, c);
    // Format 3 takes the Jinja text only on the Jinja path.
    std::string jinja = template_string(c.template_jinja);
    if (c.use_jinja) options.template_jinja = std::move(jinja);
    if (c.has_safety_mode) options.safety_mode = from_code<tpl::SafetyMode>(c.safety_mode, 3);
    if (c.has_citation_quality) options.citation_quality = from_code<tpl::CitationQuality>(c.citation_quality, 2);
    options.skip_preamble = c.skip_preamble;
    return options;
}

tpl::RenderVrk4Options convert_vrk4(const CRenderVrk4Options& c) {
    tpl::RenderVrk4Options options;
    convert_common(options, c);
    options.template_jinja = template_string(c.template_jinja);
    options.platform_instruction = optional_string(c.platform_instruction);
    if (c.has_grounding) options.grounding = from_code<tpl::Grounding>(c.grounding, 2);
    return options;
}

// A NULL options record fails as an invalid argument, before anything is read from it.
template <class Options>
const Options& options_or_fail(const Options* options) {
    if (options == nullptr) throw ffi::CallFailure{"null options pointer"};
    return *options;
}

}  // namespace

extern "C" {

CRenderResult* parlan_render_vrk3(const CRenderVrk3Options* options) {
    return ffi::render_record(ffi::NulPrompt::FixedText,
                              [&] { return tpl::render_vrk3(convert_vrk3(options_or_fail(options))); });
}

CRenderResult* parlan_render_vrk4(const CRenderVrk4Options* options) {
    return ffi::render_record(ffi::NulPrompt::FixedText,
                              [&] { return tpl::render_vrk4(convert_vrk4(options_or_fail(options))); });
}

CRenderResult* parlan_render_vrk5(const CRenderVrk4Options* options) {
    return ffi::render_record(ffi::NulPrompt::FixedText,
                              [&] { return tpl::render_vrk5(convert_vrk4(options_or_fail(options))); });
}

void parlan_render_result_free(CRenderResult* result) {
    if (result == nullptr) return;
    ffi::free_c_string(result->result);
    ffi::free_c_string(result->error);
    delete result;
}

}  // extern "C"

namespace vantel_parlan::ffi {

ConversationReading read_c_conversation(const CMessage* messages, std::size_t messages_len,
                                        const char* const* documents, std::size_t documents_len) {
    try {
        ConversationReading reading;
        reading.messages = convert_list(messages, messages_len, convert_message);
        reading.documents =
            convert_list(documents, documents_len, [](const char* text) { return object_or_empty(text); });
        return reading;
    } catch (const RenderInputError& e) {
        ConversationReading failed;
        failed.error = e.message;
        return failed;
    }
}

}  // namespace vantel_parlan::ffi
