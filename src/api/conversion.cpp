/*
 * Turns the public C++ API's render options, messages and documents into core templating records,
 * and turns a core filter result back into the public FilterResult. Inward conversion walks the
 * input depth-first and builds a field path as it goes. Any refusal throws ConversionFailure,
 * which guarded catches at each public entry and returns as the Result's Error. Free text is
 * repaired to valid UTF-8, template texts must already be valid, and fields carried as JSON text
 * are parsed and must hold objects. Outward conversion moves strings out of the core record
 * instead of copying them.
 */
#include "api/conversion.hpp"

#include <utility>

#include "api/error_kind.hpp"
#include "templating/message_history.hpp"
#include "text/utf8.hpp"

namespace vantel_parlan::api {

namespace tpl = templating;
using tpl::Json;

namespace {

// Multipart items nest; the walk is recursive, so its depth is bounded like JSON from hosts.
constexpr std::size_t kMaxMultipartDepth = json::kMaxJsonDepth;

// Text fields are read leniently, as the C interface reads them: U+FFFD for invalid sequences.
std::string lenient(const std::string& text) { return text::is_valid(text) ? text : text::to_valid_lossy(text); }
// An absent value stays absent. A present value is repaired like any other text.
std::optional<std::string> lenient(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return lenient(*text);
}

// A failure while converting, with the path of the field it concerns.
struct ConversionFailure {
    // Thrown only inside this file and caught by guarded, so no exception crosses a public
    // function.
    Error error;
};

// Example: path "messages[2].role" with "value out of range" gives "Invalid config:
// messages[2].role: value out of range".
[[noreturn]] void fail(ErrorKind kind, const std::string& path, std::string_view what) {
    throw ConversionFailure{Error(kind, "Invalid config: " + path + ": " + std::string(what))};
}

Json object_from_text(const std::string& text, const std::string& path) {
    auto parsed = json::parse_json_text(text);
    // A parse failure keeps the parser's own message after the path.
    if (!parsed) fail(ErrorKind::InvalidConfig, path, parsed.error().to_string());
    // Valid JSON that is not an object is refused too: "[1]" gives "expected the JSON text of an
    // object, found " plus the parser's description of the value.
    if (!parsed->is_object()) {
        fail(ErrorKind::InvalidConfig, path,
             "expected the JSON text of an object, found " + json::describe_value(*parsed));
    }
    return std::move(parsed).value();
}

// Template texts are used as given: text that is not UTF-8 is refused rather than altered.
std::string strict(const std::string& text, std::string_view field) {
    // This differs from `fail`: the kind is InvalidArgument and the message has no "Invalid
    // config" prefix and no path, e.g. "template_jinja is not valid UTF-8".
    if (!text::is_valid(text))
        throw ConversionFailure{Error(ErrorKind::InvalidArgument, std::string(field) + " is not valid UTF-8")};
    return text;
}

// Path builders: at("messages", 2) is "messages[2]", and at("messages[2]", "role") is
// "messages[2].role".
std::string at(const std::string& path, std::string_view field) { return path + "." + std::string(field); }
std::string at(const std::string& path, std::size_t index) { return path + "[" + std::to_string(index) + "]"; }

tpl::Content convert_content(const Content& c, const std::string& path, std::size_t depth) {
    // Top-level content starts at depth 0, so nesting levels 0 through kMaxMultipartDepth - 1 are
    // allowed and the next level is refused.
    if (depth >= kMaxMultipartDepth) fail(ErrorKind::InvalidConfig, path, "multipart content nested too deeply");
    // Numbers above Multipart's are refused before the cast. The cast maps by number, so the two
    // enums must share their numbering.
    if (static_cast<int>(c.type) > static_cast<int>(ContentType::Multipart))
        fail(ErrorKind::InvalidConfig, at(path, "type"), "value out of range");
    tpl::Content content;
    content.type = static_cast<tpl::ContentType>(c.type);
    content.text = lenient(c.text);
    content.thinking = lenient(c.thinking);
    if (c.image) content.image = tpl::Image{lenient(c.image->template_placeholder)};
    if (c.document) content.document = object_from_text(*c.document, at(path, "document"));
    if (c.multipart) {
        // The list is created even when the source list is empty, so an empty multipart stays
        // distinct from an absent one.
        content.multipart.emplace();
        content.multipart->reserve(c.multipart->size());
        for (std::size_t i = 0; i < c.multipart->size(); ++i) {
            // Paths nest as "messages[0].content[1].multipart[2]".
            content.multipart->push_back(convert_content((*c.multipart)[i], at(at(path, "multipart"), i), depth + 1));
        }
    }
    return content;
}

// Indices and is_thinking are copied unchecked, and only text fields are repaired, so this
// conversion cannot fail and takes no path.
parsing::FilterCitation convert_citation(const Citation& c) {
    parsing::FilterCitation citation;
    citation.start_index = c.start_index;
    citation.end_index = c.end_index;
    citation.text = lenient(c.text);
    citation.is_thinking = c.is_thinking;
    citation.sources.reserve(c.sources.size());
    for (const Source& s : c.sources) {
        parsing::Source source;
        source.tool_call_index = s.tool_call_index;
        source.tool_result_indices = s.tool_result_indices;
        source.document_ids.reserve(s.document_ids.size());
        for (const std::string& id : s.document_ids) source.document_ids.push_back(lenient(id));
        citation.sources.push_back(std::move(source));
    }
    return citation;
}

tpl::Message convert_message(const Message& m, const std::string& path) {
    // Like content types, roles above Tool's number are refused before the numeric cast.
    if (static_cast<int>(m.role) > static_cast<int>(Role::Tool))
        fail(ErrorKind::InvalidConfig, at(path, "role"), "value out of range");
    tpl::Message message;
    message.role = static_cast<tpl::Role>(m.role);
    message.content.reserve(m.content.size());
    for (std::size_t i = 0; i < m.content.size(); ++i) {
        message.content.push_back(convert_content(m.content[i], at(at(path, "content"), i), 0));
    }
    message.tool_calls.reserve(m.tool_calls.size());
    for (const ToolCall& call : m.tool_calls) {
        // Tool-call fields are repaired text only, and their parameters are not parsed as JSON
        // here.
        message.tool_calls.push_back(tpl::ToolCall{lenient(call.id), lenient(call.name), lenient(call.parameters)});
    }
    message.tool_call_id = lenient(m.tool_call_id);
    message.citations.reserve(m.citations.size());
    for (const Citation& citation : m.citations) message.citations.push_back(convert_citation(citation));
    return message;
}

std::vector<tpl::Message> convert_messages(const std::vector<Message>& messages) {
    std::vector<tpl::Message> out;
    out.reserve(messages.size());
    // Messages are converted in order, so the first bad message, by index, is the one reported.
    for (std::size_t i = 0; i < messages.size(); ++i) out.push_back(convert_message(messages[i], at("messages", i)));
    return out;
}

std::vector<Json> convert_documents(const std::vector<std::string>& documents, std::string_view field) {
    std::vector<Json> out;
    out.reserve(documents.size());
    for (std::size_t i = 0; i < documents.size(); ++i) {
        out.push_back(object_from_text(documents[i], at(std::string(field), i)));
    }
    return out;
}

template <class Options, class Record>
void convert_common(Options& options, const Record& r) {
    // Messages are converted first, so a bad message is reported before a bad template, document
    // or tool.
    options.messages = convert_messages(r.messages);
    options.template_id = lenient(r.template_id);
    // The Liquid text is checked only when present. The Jinja text is always checked, so an
    // invalid one fails even when use_jinja is false.
    if (r.liquid_template) options.liquid_template = strict(*r.liquid_template, "liquid_template");
    options.template_jinja = strict(r.template_jinja, "template_jinja");
    options.use_jinja = r.use_jinja;
    options.dev_instruction = lenient(r.dev_instruction);
    options.documents = convert_documents(r.documents, "documents");
    options.available_tools.reserve(r.available_tools.size());
    for (std::size_t i = 0; i < r.available_tools.size(); ++i) {
        const Tool& tool = r.available_tools[i];
        options.available_tools.push_back(
            tpl::Tool{lenient(tool.name), lenient(tool.description),
                      object_from_text(tool.parameters, at(at("available_tools", i), "parameters"))});
    }
    // The cast here is unchecked. Each to_core caller runs check_enum on reasoning_type before
    // calling convert_common.
    if (r.reasoning_type)
        options.reasoning_type = static_cast<tpl::ReasoningType>(*r.reasoning_type);
    else
        options.reasoning_type.reset();
    options.response_prefix = lenient(r.response_prefix);
    options.json_schema = lenient(r.json_schema);
    options.json_mode = r.json_mode;
    // This text must always hold a JSON object; anything else fails with path
    // "additional_template_fields".
    options.additional_template_fields = object_from_text(r.additional_template_fields, "additional_template_fields");
    for (const auto& [token, replacement] : r.escaped_special_tokens) {
        // If two tokens become the same text after repair, the later pair overwrites the earlier
        // one.
        options.escaped_special_tokens[lenient(token)] = lenient(replacement);
    }
}

// Enumerations from the caller: a value outside the list is refused, not guessed.
template <class Enum>
void check_enum(std::optional<Enum> value, int last, std::string_view field) {
    // `last` is inclusive. With last 3, safety_mode 3 is accepted and 4 fails as "Invalid config:
    // safety_mode: value out of range". An absent value always passes.
    if (value && static_cast<int>(*value) > last) {
        fail(ErrorKind::InvalidConfig, std::string(field), "value out of range");
    }
}

template <class Convert>
auto guarded(Convert convert) -> Result<decltype(convert())> {
    try {
        return convert();
    } catch (ConversionFailure& failure) {
        return std::move(failure.error);
    }
}

}  // namespace

// The core kind is mapped to the public one, and the core's message text is kept.
Error to_error(const error::ParlanError& error) { return Error(api::error_kind(error.kind()), error.to_string()); }

Error config_error(std::string_view prefix, const json::ReadError& error) {
    return Error(ErrorKind::InvalidConfig, std::string(prefix) + error.to_string());
}

Result<tpl::RenderVrk3Options> to_core(const RenderVrk3Options& r) {
    return guarded([&] {
        // The enum checks run before any conversion, so a range error on these fields is reported
        // before any message or document error.
        check_enum(r.safety_mode, 3, "safety_mode");
        check_enum(r.citation_quality, 2, "citation_quality");
        check_enum(r.reasoning_type, 2, "reasoning_type");
        tpl::RenderVrk3Options options;
        convert_common(options, r);
        if (r.safety_mode) options.safety_mode = static_cast<tpl::SafetyMode>(*r.safety_mode);
        if (r.citation_quality)
            options.citation_quality = static_cast<tpl::CitationQuality>(*r.citation_quality);
        else
            options.citation_quality.reset();
        options.skip_preamble = r.skip_preamble;
        return options;
    });
}

Result<tpl::RenderVrk4Options> to_core(const RenderVrk4Options& r) {
    return guarded([&] {
        check_enum(r.grounding, 2, "grounding");
        check_enum(r.reasoning_type, 2, "reasoning_type");
        tpl::RenderVrk4Options options;
        convert_common(options, r);
        // platform_instruction exists only in the Vrk4 options. It is repaired like any other free
        // text.
        options.platform_instruction = lenient(r.platform_instruction);
        if (r.grounding)
            options.grounding = static_cast<tpl::Grounding>(*r.grounding);
        else
            options.grounding.reset();
        return options;
    });
}

Result<std::vector<tpl::Message>> to_core(const std::vector<Message>& messages) {
    return guarded([&] { return convert_messages(messages); });
}

Result<std::vector<Json>> documents_to_core(const std::vector<std::string>& documents, std::string_view field) {
    return guarded([&] { return convert_documents(documents, field); });
}

// Strings and index lists are moved out of `r`, so its fields are left moved-from and must not be
// read afterwards.
FilterResult from_core(parsing::FilterAggregatedResult&& r) {
    FilterResult out;
    out.content = std::move(r.content);
    out.reasoning = std::move(r.reasoning);
    out.tool_calls.reserve(r.tool_calls.size());
    for (parsing::AccumulatedToolCall& call : r.tool_calls) {
        AccumulatedToolCall& c = out.tool_calls.emplace_back();
        c.index = call.index;
        c.id = std::move(call.id);
        c.name = std::move(call.name);
        c.arguments = std::move(call.arguments);
        c.processed_params.reserve(call.processed_params.size());
        for (parsing::FilterToolParameter& p : call.processed_params) {
            c.processed_params.push_back(ToolParameter{std::move(p.name), std::move(p.value_delta)});
        }
    }
    out.citations.reserve(r.citations.size());
    for (parsing::FilterCitation& citation : r.citations) {
        Citation& c = out.citations.emplace_back();
        c.start_index = citation.start_index;
        c.end_index = citation.end_index;
        c.text = std::move(citation.text);
        c.is_thinking = citation.is_thinking;
        c.sources.reserve(citation.sources.size());
        for (parsing::Source& source : citation.sources) {
            c.sources.push_back(
                Source{source.tool_call_index, std::move(source.tool_result_indices), std::move(source.document_ids)});
        }
    }
    out.search_queries.reserve(r.search_queries.size());
    for (parsing::SearchQueryDelta& query : r.search_queries) {
        out.search_queries.push_back(SearchQueryDelta{query.index, std::move(query.text)});
    }
    return out;
}

Result<std::vector<std::vector<std::string>>> document_id_table_from_json(std::string_view messages_json,
                                                                          std::string_view documents_json) {
    std::vector<tpl::Message> messages;
    // An empty text stands for an empty list and is never parsed.
    if (!messages_json.empty()) {
        // Messages refuse duplicate keys. Documents are parsed with the parser's default handling.
        auto parsed = json::parse_json_text(messages_json, json::DuplicateKeys::Refuse);
        // Each failure carries "Invalid messages: " or "Invalid documents: ". Messages are read
        // first, so when both are bad, only the messages error is returned.
        if (!parsed) return config_error("Invalid messages: ", parsed.error());
        auto read = tpl::read_messages(*parsed);
        if (!read) return config_error("Invalid messages: ", read.error());
        messages = std::move(read).value();
    }
    std::vector<Json> documents;
    if (!documents_json.empty()) {
        auto parsed = json::parse_json_text(documents_json);
        if (!parsed) return config_error("Invalid documents: ", parsed.error());
        auto read = tpl::read_documents(*parsed);
        if (!read) return config_error("Invalid documents: ", read.error());
        documents = std::move(read).value();
    }
    return tpl::document_id_table_from_history(messages, documents);
}

}  // namespace vantel_parlan::api
