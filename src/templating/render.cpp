#include "templating/render.hpp"

#include <array>
#include <optional>
#include <string>
#include <vector>
#include <memory>
#include <new>
#include <utility>

#include "json/record_reader.hpp"
#include "liquid/liquid.hpp"
#include "templating/builtin_templates.hpp"
#include "templating/escaping.hpp"
#include "templating/template_variables.hpp"

namespace vantel_parlan::templating {
namespace {

using error::ParlanError;
using error::ParlanResult;

constexpr std::string_view kBosToken = "<BOS_TOKEN>";

Json optional_string(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

template <typename Enum>
Json optional_enum(const std::optional<Enum>& value) {
    return value ? Json(enum_template_name(*value)) : Json(nullptr);
}

// Without arguments, the prompt's JSON spacing every built-in template is written for. With
// them, the engine's json.dumps, as chat templates call it (indent=2, sort_keys=True, ...). The
// text is a plain string either way: without autoescaping, marking it safe would only make `+`
// HTML-escape whatever is added to it.
jinja::Result<jinja::Value> prompt_tojson(const jinja::Value& input, const std::vector<jinja::Value>& args,
                                          const jinja::KeywordArgs& kwargs) {
    if (!args.empty() || !kwargs.empty()) {
        auto dumped = jinja::tojson(input, args, kwargs);
        if (!dumped) return dumped.error();
        return jinja::Value::string(std::move(dumped.value()));
    }
    // Almost every value is written straight out; the rest take the JSON form, which reports
    // the fault or the exact text.
    std::string direct;
    if (append_prompt_json(direct, input)) return jinja::Value::string(std::move(direct));
    auto json = input.to_json();
    if (!json) return jinja::Error{"cannot serialize to JSON: " + json.error().message};
    auto text = tojson_filter(json.value());
    if (!text) return jinja::Error{text.error().detail + ": " + text.error().cause};
    return jinja::Value::string(std::move(text.value()));
}

liquid::RenderOptions liquid_render_options() {
    liquid::RenderOptions options;
    // A template that writes a variable the map lacks, or calls a filter the engine does not
    // know, is wrong: failing shows the caller the fault instead of a silently different prompt.
    options.strict_variables = true;
    options.strict_filters = true;
    return options;
}

// An engine that ran out of memory reports it as its own error; the caller is told memory ran
// out, not that the template is wrong.
template <typename EngineError>
ParlanError engine_failure(const EngineError& error, ParlanError (*kind)(std::string)) {
    return error.out_of_memory ? ParlanError::out_of_memory() : kind(error.to_string());
}

// The built-in templates, parsed on first use and shared by every later render.
struct ParsedBuiltins {
    std::array<std::shared_ptr<const jinja::Template>, kBuiltinTemplateCount> jinja;
    std::array<std::optional<liquid::Template>, kBuiltinTemplateCount> liquid;
    std::array<std::string, kBuiltinTemplateCount> failure;
};

const ParsedBuiltins& parsed_builtins() {
    static const ParsedBuiltins builtins = [] {
        ParsedBuiltins result;
        jinja::Environment environment(prompt_jinja_options());
        environment.set_filter("tojson", prompt_tojson);
        for (std::size_t i = 0; i < kBuiltinTemplateCount; ++i) {
            const auto id = static_cast<BuiltinTemplate>(i);
            const std::string_view text = builtin_template_text(id);
            if (builtin_template_language(id) == TemplateLanguage::Jinja) {
                auto parsed = environment.parse(text);
                if (parsed) {
                    result.jinja[i] = std::move(parsed.value());
                } else {
                    result.failure[i] = parsed.error().to_string();
                }
            } else {
                auto parsed = liquid::Template::parse(text);
                if (parsed) {
                    result.liquid[i] = std::move(parsed.value());
                } else {
                    result.failure[i] = parsed.error().to_string();
                }
            }
        }
        return result;
    }();
    return builtins;
}

// A variable that repeats another one. The renderer gives it the other's converted value rather
// than a copy converted again (the tools are the largest variable after the messages).
struct Alias {
    std::string_view name;
    std::string_view source;
};
using Aliases = std::vector<Alias>;

// The same contents as another value but not the same object, as a copy of it was: the `sameas`
// test tells them apart. Only the outer list or map is copied; its members stay shared.
jinja::Value distinct_copy(const jinja::Value& value) {
    if (value.is_list()) return jinja::Value::list(jinja::ValueList(value.as_list()), value.is_tuple());
    if (value.is_dict()) return jinja::Value::dict(jinja::ValueDict(value.as_dict()));
    if (value.is_string()) return jinja::Value::string(value.as_string(), value.is_safe());
    return value;
}

// The variables as engine values, strings borrowed from the JSON (which outlives the render),
// each converted once. A failure reads as the engine reports a variable it cannot convert.
jinja::Result<jinja::Value> jinja_variables(const Json& variables, const Aliases& aliases) {
    jinja::ValueDict dict;
    dict.items.reserve(variables.size() + aliases.size());
    for (auto it = variables.begin(); it != variables.end(); ++it) {
        auto converted = jinja::Value::borrow_json(it.value());
        if (!converted) return std::move(converted.error());
        dict.items.emplace_back(jinja::Value::borrowed_string(it.key()), std::move(*converted));
    }
    const std::size_t own = dict.items.size();
    for (const Alias& alias : aliases) {
        jinja::Value shared = jinja::Value::none();
        for (std::size_t i = 0; i < own; ++i) {
            if (dict.items[i].first.as_string() == alias.source) shared = distinct_copy(dict.items[i].second);
        }
        // Appended last: the renderer lets a later name replace an earlier one, as writing the
        // copy over a caller's field of that name would.
        dict.items.emplace_back(jinja::Value::string(std::string(alias.name)), std::move(shared));
    }
    return jinja::Value::dict(std::move(dict));
}

ParlanResult<std::string> render_parsed_jinja(const jinja::Template& parsed, const Json& variables,
                                              const Aliases& aliases) {
    auto values = jinja_variables(variables, aliases);
    if (!values) return engine_failure(values.error(), ParlanError::jinja_template);
    auto rendered = parsed.render(*values);
    if (!rendered) return engine_failure(rendered.error(), ParlanError::jinja_template);
    return std::move(rendered.value());
}

ParlanResult<std::string> render_builtin_jinja(BuiltinTemplate id, const Json& variables, const Aliases& aliases) {
    const auto& builtins = parsed_builtins();
    const auto index = static_cast<std::size_t>(id);
    if (!builtins.jinja[index]) return ParlanError::jinja_template(builtins.failure[index]);
    return render_parsed_jinja(*builtins.jinja[index], variables, aliases);
}

ParlanResult<std::string> render_caller_jinja(std::string_view source, const Json& variables, const Aliases& aliases) {
    auto environment = get_jinja_env(kJinjaTemplateName, source);
    if (!environment) return std::move(environment.error());
    return render_parsed_jinja(*environment.value().get_template(kJinjaTemplateName), variables, aliases);
}

ParlanResult<std::string> render_liquid(const std::optional<std::string>& caller_template, BuiltinTemplate builtin,
                                        const Json& variables) {
    std::optional<liquid::Template> caller_parsed;
    const liquid::Template* parsed = nullptr;
    if (caller_template) {
        auto result = liquid::Template::parse(*caller_template);
        if (!result) return engine_failure(result.error(), ParlanError::liquid_template);
        caller_parsed = std::move(result.value());
        parsed = &*caller_parsed;
    } else {
        const auto& builtins = parsed_builtins();
        const auto index = static_cast<std::size_t>(builtin);
        if (!builtins.liquid[index]) return ParlanError::liquid_template(builtins.failure[index]);
        parsed = &*builtins.liquid[index];
    }
    auto rendered = parsed->render(variables, liquid_render_options());
    if (!rendered) return engine_failure(rendered.error(), ParlanError::liquid_template);
    return std::move(rendered.value());
}

// The Jinja template a call renders: a built-in one, or the caller's text.
struct JinjaChoice {
    std::optional<BuiltinTemplate> builtin;
    std::string_view source;
};

ParlanResult<std::string> render_jinja(const JinjaChoice& choice, const Json& variables, const Aliases& aliases) {
    if (choice.builtin) return render_builtin_jinja(*choice.builtin, variables, aliases);
    return render_caller_jinja(choice.source, variables, aliases);
}

ParlanResult<JinjaChoice> choose_vrk3_jinja(const RenderVrk3Options& options) {
    if (options.template_id) {
        auto id = parse_vrk3_jinja_template(*options.template_id);
        if (!id) return std::move(id.error());
        return JinjaChoice{builtin_template(id.value()), {}};
    }
    if (!options.template_jinja.empty()) return JinjaChoice{std::nullopt, options.template_jinja};
    return JinjaChoice{BuiltinTemplate::Vrk3JinjaV1, {}};
}

// A caller's text that is one of the format-5 built-in texts is recognised, so that it too is
// parsed only once.
JinjaChoice caller_jinja_choice(std::string_view source) {
    for (BuiltinTemplate id :
         {BuiltinTemplate::Vrk5Jinja, BuiltinTemplate::Vrk5JinjaStrict, BuiltinTemplate::Vrk5JinjaNoEscape}) {
        const std::string_view text = builtin_template_text(id);
        if (source.data() == text.data() || source == text) return JinjaChoice{id, {}};
    }
    return JinjaChoice{std::nullopt, source};
}

ParlanResult<JinjaChoice> choose_vrk4_jinja(const RenderVrk4Options& options) {
    if (options.template_id) {
        auto id = parse_vrk4_jinja_template(*options.template_id);
        if (!id) return std::move(id.error());
        return JinjaChoice{builtin_template(id.value()), {}};
    }
    if (!options.template_jinja.empty()) return caller_jinja_choice(options.template_jinja);
    return JinjaChoice{BuiltinTemplate::Vrk4JinjaV1, {}};
}

struct ConvertedInputs {
    Json messages;
    Json tools;
    Json documents;
};

// The Jinja variables straight from the records. The failures, and their order, are those of
// building the Liquid variables first and converting them: tool schemas that cannot be written,
// the conversation, documents that cannot be escaped or written, then what only reading the
// written tool results back finds.
ParlanResult<ConvertedInputs> convert_jinja_inputs(const std::vector<Message>& messages, const std::vector<Tool>& tools,
                                                   const std::vector<Json>& documents, const EscapeTable& escape_table,
                                                   bool format5_mode) {
    for (const Tool& tool : tools) {
        if (writes_as_prompt_json(tool.parameters)) continue;
        auto schema = to_prompt_json(tool.parameters);
        if (!schema) return std::move(schema.error());
    }
    std::optional<ParlanError> late_failure;
    auto jinja_messages = jinja_messages_to_template(messages, documents, escape_table, format5_mode, late_failure);
    if (!jinja_messages) return std::move(jinja_messages.error());
    Json jinja_documents = Json::array();
    jinja_documents.get_ref<Json::array_t&>().reserve(documents.size());
    for (const Json& document : documents) {
        auto escaped = escape_document_special_tokens(document, escape_table);
        if (!escaped) return std::move(escaped.error());
        if (!writes_as_prompt_json(escaped.value())) {
            auto text = to_prompt_json(escaped.value());
            if (!text) return std::move(text.error());
        }
        jinja_documents.push_back(std::move(escaped.value()));
    }
    if (late_failure) return std::move(*late_failure);
    return ConvertedInputs{std::move(jinja_messages.value()), tools_to_template_jinja(tools),
                           std::move(jinja_documents)};
}

ParlanResult<ConvertedInputs> convert_inputs(const std::vector<Message>& messages, const std::vector<Tool>& tools,
                                             const std::vector<Json>& documents, const EscapeTable& escape_table,
                                             bool use_jinja, bool format5_mode) {
    if (use_jinja) return convert_jinja_inputs(messages, tools, documents, escape_table, format5_mode);
    auto liquid_tools = tools_to_template(tools);
    if (!liquid_tools) return std::move(liquid_tools.error());
    auto liquid_messages = messages_to_template(messages, documents, escape_table);
    if (!liquid_messages) return std::move(liquid_messages.error());
    auto liquid_documents = docs_to_template(documents, escape_table);
    if (!liquid_documents) return std::move(liquid_documents.error());
    return ConvertedInputs{std::move(liquid_messages.value()), std::move(liquid_tools.value()),
                           std::move(liquid_documents.value())};
}

bool has_multipart_content(const std::vector<Message>& messages) {
    for (const Message& message : messages) {
        for (const Content& item : message.content) {
            if (item.type == ContentType::Multipart) return true;
        }
    }
    return false;
}

// Room for the caller's fields and every variable the formats add, so that no insertion moves the
// members already there: the ordered object copies its members, deeply, whenever it grows.
constexpr std::size_t kFormatVariableCount = 32;

Json base_variables(const Json& additional_template_fields) {
    Json variables = Json::object();
    auto& members = variables.get_ref<Json::object_t&>();
    if (additional_template_fields.is_object()) {
        const auto& fields = additional_template_fields.get_ref<const Json::object_t&>();
        members.reserve(fields.size() + kFormatVariableCount);
        for (const auto& field : fields) members.emplace_back(field.first, field.second);
    } else {
        members.reserve(kFormatVariableCount);
    }
    return variables;
}

ParlanResult<Json> build_vrk3_variables(const RenderVrk3Options& options, bool copy_aliases = true) {
    if (has_multipart_content(options.messages)) {
        return ParlanError::template_validation("multipart content type is not supported for vornak 3");
    }
    auto inputs = convert_inputs(options.messages, options.available_tools, options.documents,
                                 options.escaped_special_tokens, options.use_jinja, false);
    if (!inputs) return std::move(inputs.error());
    Json variables = base_variables(options.additional_template_fields);
    variables["preamble"] = optional_string(options.dev_instruction);
    variables["messages"] = std::move(inputs.value().messages);
    variables["documents"] = std::move(inputs.value().documents);
    variables["available_tools"] = std::move(inputs.value().tools);
    variables["citation_mode"] = optional_enum(options.citation_quality);
    variables["safety_mode"] = optional_enum(options.safety_mode);
    if (options.reasoning_type) {
        variables["reasoning_options"] = Json{{"enabled", *options.reasoning_type == ReasoningType::Enabled}};
    }
    variables["skip_preamble"] = options.skip_preamble;
    variables["skip_thinking"] = options.reasoning_type == ReasoningType::Disabled;
    variables["response_prefix"] = options.response_prefix.value_or("");
    variables["json_schema"] = optional_string(options.json_schema);
    variables["json_mode"] = options.json_mode;
    if (options.use_jinja) {
        add_jinja_substitutions_common(variables, options.json_mode, options.json_schema, options.reasoning_type,
                                       copy_aliases);
        add_jinja_substitutions_vrk3(variables, options, copy_aliases);
    }
    return variables;
}

// `use_jinja` and `format5_mode` are passed apart from the options so that format 5 renders the
// caller's options without copying them.
ParlanResult<Json> build_vrk4_variables(const RenderVrk4Options& options, bool use_jinja, bool format5_mode,
                                        bool copy_aliases = true) {
    auto inputs = convert_inputs(options.messages, options.available_tools, options.documents,
                                 options.escaped_special_tokens, use_jinja, format5_mode);
    if (!inputs) return std::move(inputs.error());
    Json variables = base_variables(options.additional_template_fields);
    variables["developer_instruction"] = optional_string(options.dev_instruction);
    variables["platform_instruction_override"] = optional_string(options.platform_instruction);
    variables["messages"] = std::move(inputs.value().messages);
    variables["documents"] = std::move(inputs.value().documents);
    variables["available_tools"] = std::move(inputs.value().tools);
    variables["grounding"] = optional_enum(options.grounding);
    variables["response_prefix"] = options.response_prefix.value_or("");
    variables["json_schema"] = optional_string(options.json_schema);
    variables["json_mode"] = options.json_mode;
    if (use_jinja) {
        add_jinja_substitutions_common(variables, options.json_mode, options.json_schema, options.reasoning_type,
                                       copy_aliases);
        add_jinja_substitutions_vrk4(variables, options, copy_aliases);
    }
    return variables;
}

Json copy_or_null(const Json& variables, std::string_view key) {
    const auto found = variables.find(key);
    return found == variables.end() ? Json(nullptr) : *found;
}

// What add_jinja_substitutions_* copy when asked to, in the order they copy it.
const Aliases kVrk3Aliases{{"tools", "available_tools"}, {"developer_preamble", "preamble"}};
const Aliases kVrk4Aliases{{"tools", "available_tools"}, {"developer_preamble", "developer_instruction"}};

ParlanResult<std::string> render_vrk3_unguarded(const RenderVrk3Options& options) {
    auto variables = build_vrk3_variables(options, !options.use_jinja);
    if (!variables) return std::move(variables.error());
    if (options.use_jinja) {
        auto choice = choose_vrk3_jinja(options);
        if (!choice) return std::move(choice.error());
        return render_jinja(choice.value(), variables.value(), kVrk3Aliases);
    }
    return render_liquid(options.liquid_template, BuiltinTemplate::Vrk3Liquid, variables.value());
}

ParlanResult<std::string> render_vrk4_unguarded(const RenderVrk4Options& options) {
    auto variables = build_vrk4_variables(options, options.use_jinja, options.format5_mode, !options.use_jinja);
    if (!variables) return std::move(variables.error());
    if (options.use_jinja) {
        auto choice = choose_vrk4_jinja(options);
        if (!choice) return std::move(choice.error());
        return render_jinja(choice.value(), variables.value(), kVrk4Aliases);
    }
    return render_liquid(options.liquid_template, BuiltinTemplate::Vrk4Liquid, variables.value());
}

ParlanResult<std::string> render_vrk5_unguarded(const RenderVrk4Options& options) {
    const bool custom_liquid =
        options.liquid_template && *options.liquid_template != builtin_template_text(BuiltinTemplate::Vrk4Liquid);
    if (!options.use_jinja && !options.template_id && options.template_jinja.empty() && custom_liquid) {
        return ParlanError::template_validation(
            "VRK5 does not support liquid templates; use template_jinja or template_id instead");
    }
    // Always Jinja, in format-5 mode; a built-in template is named by `template_id` or recognised by
    // its text, so that it is parsed only once.
    JinjaChoice choice{BuiltinTemplate::Vrk5Jinja, {}};
    if (options.template_id) {
        const auto id = find_vrk5_template(*options.template_id);
        if (!id) return ParlanError::template_validation("unknown template id: " + *options.template_id);
        choice.builtin = *id;
    } else if (!options.template_jinja.empty()) {
        choice = caller_jinja_choice(options.template_jinja);
    }
    auto variables = build_vrk4_variables(options, true, true, false);
    if (!variables) return std::move(variables.error());
    return render_jinja(choice, variables.value(), kVrk4Aliases);
}

// Options built in C++ (rather than read from a configuration, which refuses deep values) may
// hold JSON of any depth, and copying or walking such a value recurses: refuse it before any
// copy is made. Multipart content nests the same way and is walked without recursion here.
std::optional<ParlanError> too_deep(const Json& value, std::string_view where) {
    if (auto path = json::find_excessive_nesting(value)) {
        return ParlanError::json_serialization(std::string(where) + ": " + json::nesting_too_deep(*path).to_string());
    }
    return std::nullopt;
}

template <typename Options>
std::optional<ParlanError> check_input_depth(const Options& options) {
    for (const auto& document : options.documents) {
        if (auto error = too_deep(document, "documents")) return error;
    }
    for (const auto& tool : options.available_tools) {
        if (auto error = too_deep(tool.parameters, "available_tools")) return error;
    }
    if (auto error = too_deep(options.additional_template_fields, "additional_template_fields")) return error;
    std::vector<std::pair<const std::vector<Content>*, std::size_t>> pending;
    for (const auto& message : options.messages) pending.emplace_back(&message.content, 1);
    while (!pending.empty()) {
        const auto [items, depth] = pending.back();
        pending.pop_back();
        if (depth > json::kMaxJsonDepth) {
            return ParlanError::json_serialization("messages: multipart content nested deeper than " +
                                                   std::to_string(json::kMaxJsonDepth) + " levels");
        }
        for (const auto& item : *items) {
            if (item.document) {
                if (auto error = too_deep(*item.document, "messages")) return error;
            }
            if (item.multipart) pending.emplace_back(&*item.multipart, depth + 1);
        }
    }
    return std::nullopt;
}

// An exception from below must not reach a host that cannot catch it: allocation failure becomes
// the out-of-memory error (hosts raise their own kind for it), anything else (a dependency's
// fault) an error of unknown kind.
template <typename Function>
auto guarded(Function&& function) -> decltype(function()) {
    try {
        return function();
    } catch (const std::bad_alloc&) {
        return ParlanError::out_of_memory();
    } catch (...) {
        return ParlanError::unknown();
    }
}

}  // namespace

ParlanResult<std::string> render_vrk3(const RenderVrk3Options& options) {
    return guarded([&]() -> ParlanResult<std::string> {
        if (auto error = check_input_depth(options)) return std::move(*error);
        return render_vrk3_unguarded(options);
    });
}

ParlanResult<std::string> render_vrk4(const RenderVrk4Options& options) {
    return guarded([&]() -> ParlanResult<std::string> {
        if (auto error = check_input_depth(options)) return std::move(*error);
        return render_vrk4_unguarded(options);
    });
}

ParlanResult<std::string> render_vrk5(const RenderVrk4Options& options) {
    return guarded([&]() -> ParlanResult<std::string> {
        if (auto error = check_input_depth(options)) return std::move(*error);
        return render_vrk5_unguarded(options);
    });
}

ParlanResult<Json> vrk3_template_variables(const RenderVrk3Options& options) {
    return guarded([&] { return build_vrk3_variables(options); });
}

ParlanResult<Json> vrk4_template_variables(const RenderVrk4Options& options) {
    return guarded([&] { return build_vrk4_variables(options, options.use_jinja, options.format5_mode); });
}

ParlanResult<JinjaVariables> get_jinja_vars(const Json& liquid_messages, const std::vector<Tool>& tools,
                                            const std::vector<Json>& documents,
                                            const EscapeTable& escaped_special_tokens, bool format5_mode) {
    return get_jinja_vars(Json(liquid_messages), tools, documents, escaped_special_tokens, format5_mode);
}

ParlanResult<JinjaVariables> get_jinja_vars(Json&& liquid_messages, const std::vector<Tool>& tools,
                                            const std::vector<Json>& documents,
                                            const EscapeTable& escaped_special_tokens, bool format5_mode) {
    auto messages = convert_messages_for_jinja(std::move(liquid_messages), format5_mode);
    if (!messages) return std::move(messages.error());
    auto jinja_documents = docs_to_template_jinja(documents, escaped_special_tokens);
    if (!jinja_documents) return std::move(jinja_documents.error());
    return JinjaVariables{std::move(messages.value()), tools_to_template_jinja(tools),
                          std::move(jinja_documents.value())};
}

void add_jinja_substitutions_common(Json& variables, bool json_mode, const std::optional<std::string>& json_schema,
                                    std::optional<ReasoningType> reasoning_type, bool copy_aliases) {
    variables["add_generation_prompt"] = true;
    variables["bos_token"] = kBosToken;
    variables["regen_tool_call_ids"] = false;
    variables["convert_first_system_msg"] = false;
    if (copy_aliases) variables["tools"] = copy_or_null(variables, "available_tools");
    if (reasoning_type) variables["reasoning"] = *reasoning_type == ReasoningType::Enabled;
    if (json_mode || json_schema) {
        Json response_format = {{"type", "json_object"}};
        if (json_schema) response_format["schema"] = *json_schema;
        variables["response_format"] = std::move(response_format);
    }
}

void add_jinja_substitutions_vrk3(Json& variables, const RenderVrk3Options& options, bool copy_aliases) {
    if (copy_aliases) variables["developer_preamble"] = copy_or_null(variables, "preamble");
    if (options.citation_quality != CitationQuality::Off) variables["enable_citations"] = true;
}

void add_jinja_substitutions_vrk4(Json& variables, const RenderVrk4Options& options, bool copy_aliases) {
    if (copy_aliases) variables["developer_preamble"] = copy_or_null(variables, "developer_instruction");
    variables["enable_citations"] = options.grounding == Grounding::Enabled;
}

jinja::Options prompt_jinja_options() {
    jinja::Options options;
    options.trim_blocks = true;
    options.lstrip_blocks = true;
    options.keep_trailing_newline = false;
    return options;
}

ParlanResult<jinja::Environment> get_jinja_env(std::string_view name, std::string_view source) {
    jinja::Environment environment(prompt_jinja_options());
    environment.set_filter("tojson", prompt_tojson);
    if (auto failure = environment.add_template(std::string(name), source)) {
        return engine_failure(*failure, ParlanError::jinja_template);
    }
    return environment;
}

}  // namespace vantel_parlan::templating
