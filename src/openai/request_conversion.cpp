/*
 * Turns a chat-completions request object into the config object the prompt renderers read, and
 * renders such a config in a chosen format. request_to_config first rejects values nested too
 * deeply, then a Converter walks the request's top-level fields: generation fields are skipped,
 * the known prompt fields are read into the config, and anything else is refused. Messages and
 * tools are only noted during that walk and converted after it, messages first, so a "none"
 * tool_choice drops the tools wherever it stands among the keys. Each reader returns an optional
 * ReadError, and callers place it under the field name or array position on the way out, so the
 * error carries the path to the value at fault. render_config reads the config into a format's
 * render options and renders the prompt.
 */
#include "openai/request_conversion.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "templating/escaping.hpp"
#include "templating/input_model.hpp"
#include "templating/render.hpp"

namespace vantel_parlan::openai {

namespace {

using json::ReadError;
using json::ReadResult;

// Fields that steer sampling, streaming or bookkeeping: they concern the server that runs the
// model, not the prompt, and are passed over.
constexpr std::array<std::string_view, 21> kGenerationFields = {"model",
                                                                "stream",
                                                                "stream_options",
                                                                "temperature",
                                                                "top_p",
                                                                "max_tokens",
                                                                "max_completion_tokens",
                                                                "n",
                                                                "stop",
                                                                "seed",
                                                                "presence_penalty",
                                                                "frequency_penalty",
                                                                "logit_bias",
                                                                "logprobs",
                                                                "top_logprobs",
                                                                "user",
                                                                "metadata",
                                                                "store",
                                                                "service_tier",
                                                                "prompt_cache_key",
                                                                "safety_identifier"};

// Builds a new error under one field. Callers that already hold an error from a child check pass
// its message(), so the error is placed under the field named here.
ReadError error_at(std::string_view field, std::string message) {
    ReadError error(std::move(message));
    error.within_field(field);
    return error;
}

// An error placed under a field or a position on its way out.
std::optional<ReadError> under(std::string_view field, ReadError error) {
    // Returns the error wrapped in an optional, so a reader can hand it back directly after adding
    // the field.
    error.within_field(field);
    return error;
}
// The same for an element of an array, placed under its position.
std::optional<ReadError> under(std::size_t position, ReadError error) {
    error.within_position(position);
    return error;
}

// A linear scan over the accepted names. The lists here hold between 1 and 21 names.
template <std::size_t N>
bool one_of(std::string_view key, const std::array<std::string_view, N>& names) {
    for (std::string_view name : names) {
        if (name == key) return true;
    }
    return false;
}

// The unknown-field error lists the accepted names and is placed under the unexpected key itself,
// so the path ends at that key.
template <std::size_t N>
ReadError unknown(std::string_view key, const std::array<std::string_view, N>& names) {
    ReadError error = json::unknown_field(key, std::span<const std::string_view>(names));
    error.within_field(key);
    return error;
}

// A field that has no place in the prompt is accepted only when it says nothing: null (and the
// given harmless values).
std::optional<ReadError> must_be_null(const Json& object, std::string_view key, std::string_view why) {
    // A missing key counts the same as null. Any other value is refused with the given reason,
    // placed under the key.
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    return error_at(key, std::string(why));
}

// Holds a reference to the caller's options, so it must not outlive them. request_to_config builds
// one for each request and drops it when it returns.
class Converter {
public:
    explicit Converter(const RequestOptions& options) : options_(options) {}

    ReadResult<Json> convert(const Json& request) {
        // ordered_json keeps keys in insertion order, so the config's keys come out in the order
        // they are read.
        if (!request.is_object()) return json::invalid_type(request, "a chat-completions request object");
        Json config = Json::object();
        // The fields that shape the prompt. "functions" is listed so that it reaches must_be_null
        // and gets the message about the legacy fields instead of an unknown-field error.
        static constexpr std::array<std::string_view, 9> kFields = {"messages",        "tools",
                                                                    "tool_choice",     "parallel_tool_calls",
                                                                    "response_format", "reasoning_effort",
                                                                    "documents",       "chat_template_kwargs",
                                                                    "functions"};
        // tools and messages point into the request and are read after the loop. tools_off is set
        // only by a tool_choice of "none".
        bool tools_off = false;
        const Json* tools = nullptr;
        const Json* messages = nullptr;
        for (const auto& member : request.items()) {
            const std::string& key = member.key();
            const Json& value = member.value();
            // Generation fields are skipped without their values being checked, so "stream": "yes"
            // passes here.
            if (one_of(key, kGenerationFields)) continue;
            if (!one_of(key, kFields)) {
                // The accepted names listed in the error are only the prompt fields, not the
                // generation fields that are also let through.
                ReadError error = json::unknown_field(key, std::span<const std::string_view>(kFields));
                error.within_field(key);
                return error;
            }
            std::optional<ReadError> error;
            if (key == "messages")
                messages = &value;
            else if (key == "tools")
                tools = &value;
            else if (key == "tool_choice")
                error = read_tool_choice(value, tools_off);
            else if (key == "parallel_tool_calls") {
                // null and true are accepted and change nothing. Only false is refused, because
                // the formats cannot keep the model to a single call.
                if (!value.is_null() && !value.is_boolean())
                    error = json::invalid_type(value, "a boolean");
                else if (value.is_boolean() && !value.get<bool>()) {
                    error =
                        ReadError("false cannot be kept: the prompt formats let the model call several tools at once");
                }
            } else if (key == "response_format")
                error = read_response_format(value, config);
            else if (key == "reasoning_effort")
                error = read_reasoning_effort(value, config);
            else if (key == "documents") {
                // read_documents only validates. The request's value itself is copied into the
                // config, not the parsed vector.
                if (!value.is_null()) {
                    ReadResult<std::vector<Json>> documents = templating::read_documents(value);
                    if (!documents)
                        error = std::move(documents).error();
                    else
                        config["documents"] = value;
                }
            } else if (key == "chat_template_kwargs")
                error = read_template_kwargs(value, config);
            else
                error = must_be_null(request, key, "the legacy function-calling fields are not read; use tools");
            // must_be_null already placed its error under "functions", so that error is not
            // wrapped a second time. Every other error is placed under its key here, for example
            // an unknown tool_choice under "tool_choice".
            if (error) {
                if (key != "functions") error->within_field(key);
                return std::move(*error);
            }
        }
        // Checked after the loop, so an unknown or invalid field elsewhere is reported before a
        // missing messages field.
        if (messages == nullptr) return json::missing_field("messages");
        if (auto error = read_messages(*messages, config)) {
            error->within_field("messages");
            return std::move(*error);
        }
        // A null tools field is treated as absent. The tools are read and checked even when
        // tool_choice is "none", so a malformed list is still refused, but the converted list is
        // then dropped.
        if (tools != nullptr && !tools->is_null()) {
            Json available = Json::array();
            if (auto error = read_tools(*tools, available)) {
                error->within_field("tools");
                return std::move(*error);
            }
            if (!tools_off) config["available_tools"] = std::move(available);
        }
        return config;
    }

private:
    // Only "auto" and "none" are accepted. A named tool object, or any other non-string such as a
    // number, reaches the last refusal.
    std::optional<ReadError> read_tool_choice(const Json& value, bool& tools_off) {
        if (value.is_null()) return std::nullopt;
        if (value.is_string()) {
            const auto& choice = value.get_ref<const std::string&>();
            if (choice == "auto") return std::nullopt;
            if (choice == "none") {
                tools_off = true;
                return std::nullopt;
            }
            return ReadError("`" + choice +
                             "` cannot be kept: the prompt formats cannot force a tool call (accepted: auto, none)");
        }
        return ReadError("a named tool cannot be forced by the prompt formats (accepted: \"auto\", \"none\")");
    }

    // null means no response format. An object needs a string type, and the fields are checked
    // before the type name is matched.
    std::optional<ReadError> read_response_format(const Json& value, Json& config) {
        if (value.is_null()) return std::nullopt;
        if (!value.is_object()) return json::invalid_type(value, "a response format object");
        auto type = value.find("type");
        if (type == value.end()) return json::missing_field("type");
        if (!type->is_string()) {
            return under("type", json::invalid_type(*type, "a string"));
        }
        const auto& name = type->get_ref<const std::string&>();
        // A key other than "type" is accepted only when it is "json_schema" and the type is
        // json_schema. For example {"type": "text", "json_schema": {}} is refused as an unknown
        // field.
        static constexpr std::array<std::string_view, 2> kTypeOnly = {"type", "json_schema"};
        for (const auto& member : value.items()) {
            if (member.key() == "type") continue;
            if (member.key() != "json_schema" || name != "json_schema") return unknown(member.key(), kTypeOnly);
        }
        // text adds nothing to the config. json_object turns on JSON mode without a schema.
        if (name == "text") return std::nullopt;
        if (name == "json_object") {
            config["json_mode"] = true;
            return std::nullopt;
        }
        // Any other type name is refused under "type", and the message lists the three accepted
        // names.
        if (name != "json_schema") {
            return error_at("type",
                            "unknown response format `" + name + "`, expected one of: text, json_object, json_schema");
        }
        // A json_schema type requires the json_schema description. Its errors are placed under
        // "json_schema".
        auto schema_field = value.find("json_schema");
        if (schema_field == value.end()) return json::missing_field("json_schema");
        if (auto error = read_json_schema(*schema_field, config)) return under("json_schema", std::move(*error));
        return std::nullopt;
    }

    // Only the keys are checked; the values of name, description and strict are not read.
    std::optional<ReadError> read_json_schema(const Json& value, Json& config) {
        if (!value.is_object()) return json::invalid_type(value, "a JSON schema description");
        static constexpr std::array<std::string_view, 4> kFields = {"name", "description", "schema", "strict"};
        const Json* schema = nullptr;
        for (const auto& member : value.items()) {
            if (!one_of(member.key(), kFields)) return unknown(member.key(), kFields);
            // The name, description and strictness steer the server's decoding; the schema text
            // is what the prompt shows.
            if (member.key() == "schema") schema = &member.value();
        }
        // JSON mode is set before the schema is looked at, so a description with no schema, or a
        // null one, still turns it on.
        config["json_mode"] = true;
        if (schema == nullptr || schema->is_null()) return std::nullopt;
        if (!schema->is_object())
            return error_at("schema", json::invalid_type(*schema, "a JSON schema object").message());
        // The schema is stored as the text the prompt shows, made by to_prompt_json. A failure
        // there is reported under "schema" with that error's text.
        auto text = templating::to_prompt_json(*schema);
        if (!text) return error_at("schema", text.error().to_string());
        config["json_schema"] = std::move(text).value();
        return std::nullopt;
    }

    // Both this field and chat_template_kwargs write reasoning_type. Whichever the loop reads
    // later in the request's key order overwrites the other.
    std::optional<ReadError> read_reasoning_effort(const Json& value, Json& config) {
        if (value.is_null()) return std::nullopt;
        if (!value.is_string()) return json::invalid_type(value, "a string");
        const auto& effort = value.get_ref<const std::string&>();
        if (effort == "none") {
            config["reasoning_type"] = "disabled";
        } else if (effort == "minimal" || effort == "low" || effort == "medium" || effort == "high") {
            // The formats know only on and off: every effort above none turns reasoning on.
            config["reasoning_type"] = "enabled";
        } else {
            return ReadError("unknown reasoning effort `" + effort +
                             "`, expected one of: none, minimal, low, medium, high");
        }
        return std::nullopt;
    }

    // The switch chat-template servers take beside the request: {"enable_thinking": bool}.
    std::optional<ReadError> read_template_kwargs(const Json& value, Json& config) {
        // An empty object leaves reasoning_type untouched. enable_thinking must be a boolean; true
        // maps to "enabled" and false to "disabled".
        if (value.is_null()) return std::nullopt;
        if (!value.is_object()) return json::invalid_type(value, "a map");
        static constexpr std::array<std::string_view, 1> kFields = {"enable_thinking"};
        for (const auto& member : value.items()) {
            if (!one_of(member.key(), kFields)) return unknown(member.key(), kFields);
            if (!member.value().is_boolean()) {
                return error_at(member.key(), json::invalid_type(member.value(), "a boolean").message());
            }
            config["reasoning_type"] = member.value().get<bool>() ? "enabled" : "disabled";
        }
        return std::nullopt;
    }

    // Each tool's error is placed under its position, and convert adds "tools" around it.
    std::optional<ReadError> read_tools(const Json& value, Json& available) {
        if (!value.is_array()) return json::invalid_type(value, "a sequence");
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (auto error = read_tool(value[i], available)) return under(i, std::move(*error));
        }
        return std::nullopt;
    }

    // The outer object may hold only "type" and "function". A type other than the string
    // "function" is refused, and the message describes the value that was found.
    std::optional<ReadError> read_tool(const Json& value, Json& available) {
        if (!value.is_object()) return json::invalid_type(value, "a tool object");
        static constexpr std::array<std::string_view, 2> kFields = {"type", "function"};
        const Json* function = nullptr;
        for (const auto& member : value.items()) {
            if (!one_of(member.key(), kFields)) return unknown(member.key(), kFields);
            if (member.key() == "type") {
                if (!member.value().is_string() || member.value().get_ref<const std::string&>() != "function") {
                    return error_at(
                        "type", "only function tools can be rendered, found " + json::describe_value(member.value()));
                }
            } else {
                function = &member.value();
            }
        }
        if (function == nullptr) return json::missing_field("function");
        if (!function->is_object())
            return error_at("function", json::invalid_type(*function, "a function object").message());
        static constexpr std::array<std::string_view, 4> kFunctionFields = {"name", "description", "parameters",
                                                                            "strict"};
        // A null name marks a name that was never set. The description defaults to empty and the
        // parameters to an empty schema, and a null description or null parameters keeps those
        // defaults.
        Json tool = {{"name", nullptr}, {"description", ""}, {"parameters", Json::object()}};
        for (const auto& member : function->items()) {
            const std::string& key = member.key();
            const Json& item = member.value();
            std::optional<ReadError> error;
            if (!one_of(key, kFunctionFields))
                error = json::unknown_field(key, std::span<const std::string_view>(kFunctionFields));
            else if (key == "name" || key == "description") {
                if (!item.is_string() && !(key == "description" && item.is_null()))
                    error = json::invalid_type(item, "a string");
                else if (item.is_string())
                    tool[key] = item;
            } else if (key == "parameters") {
                if (!item.is_object() && !item.is_null())
                    error = json::invalid_type(item, "a JSON schema object");
                else if (item.is_object())
                    tool["parameters"] = item;
            } else if (!item.is_null() && !item.is_boolean()) {
                // Strict decoding is the server's; the prompt shows the schema either way.
                error = json::invalid_type(item, "a boolean");
            }
            if (error) {
                // The error is placed under the key and then under "function". read_tools and
                // convert then add the tool's position and "tools".
                error->within_field(key).within_field("function");
                return error;
            }
        }
        // Checked after the loop, so an unknown or invalid field is reported before a missing
        // name.
        if (tool["name"].is_null()) return under("function", json::missing_field("name"));
        available.push_back(std::move(tool));
        return std::nullopt;
    }

    // Messages collect in a local array that is stored only after every message has converted. The
    // position goes down so that read_instruction can tell which message came first.
    std::optional<ReadError> read_messages(const Json& value, Json& config) {
        if (!value.is_array()) return json::invalid_type(value, "a sequence");
        Json messages = Json::array();
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (auto error = read_message(value[i], i, config, messages)) return under(i, std::move(*error));
        }
        config["messages"] = std::move(messages);
        return std::nullopt;
    }

    std::optional<ReadError> read_message(const Json& value, std::size_t position, Json& config, Json& messages) {
        if (!value.is_object()) return json::invalid_type(value, "a message object");
        auto role_field = value.find("role");
        if (role_field == value.end()) return json::missing_field("role");
        if (!role_field->is_string()) return error_at("role", json::invalid_type(*role_field, "a string").message());
        const auto& role = role_field->get_ref<const std::string&>();
        // system and developer are read alike. Any other role string is refused under "role".
        if (role == "system" || role == "developer") return read_instruction(value, position, config, messages);
        if (role == "user") return read_user(value, messages);
        if (role == "assistant") return read_assistant(value, messages);
        if (role == "tool") return read_tool_result(value, messages);
        return error_at("role",
                        "unknown role `" + role + "`, expected one of: system, developer, user, assistant, tool");
    }

    // Checks the keys of a message against the ones its role takes; a key that only says nothing
    // (null) is accepted for the fields clients send empty.
    template <std::size_t N>
    std::optional<ReadError> check_keys(const Json& message, const std::array<std::string_view, N>& keys) {
        // These keys are accepted as null under every role. A non-null value gets its own message
        // rather than an unknown-field error, and this holds for "name" too.
        static constexpr std::array<std::string_view, 4> kEmptyOnly = {"name", "refusal", "audio", "function_call"};
        for (const auto& member : message.items()) {
            if (one_of(member.key(), keys)) continue;
            if (one_of(member.key(), kEmptyOnly)) {
                if (member.value().is_null()) continue;
                return error_at(member.key(), "has no place in the prompt formats (only null is accepted)");
            }
            return unknown(member.key(), keys);
        }
        return std::nullopt;
    }

    // The first message, when it is a system or developer message, is the developer instruction
    // the formats place in the system turn; any later one is a system message of the conversation.
    std::optional<ReadError> read_instruction(const Json& value, std::size_t position, Json& config, Json& messages) {
        // Instructions take text only: images are false, so every item carries a "text" string for
        // the join below.
        static constexpr std::array<std::string_view, 2> kKeys = {"role", "content"};
        if (auto error = check_keys(value, kKeys)) return error;
        auto content = value.find("content");
        if (content == value.end()) return json::missing_field("content");
        Json items = Json::array();
        if (auto error = read_content(*content, items, false)) return under("content", std::move(*error));
        // Only position 0 becomes dev_instruction, and its parts are joined with no separator:
        // parts "Be " and "brief." give "Be brief.". This message is not added to the
        // conversation.
        if (position == 0) {
            std::string text;
            for (const Json& item : items) text += item["text"].get<std::string>();
            config["dev_instruction"] = std::move(text);
            return std::nullopt;
        }
        // A later system or developer message stays in the conversation, with its role set to
        // "system".
        messages.push_back({{"role", "system"}, {"content", std::move(items)}});
        return std::nullopt;
    }

    std::optional<ReadError> read_user(const Json& value, Json& messages) {
        static constexpr std::array<std::string_view, 2> kKeys = {"role", "content"};
        if (auto error = check_keys(value, kKeys)) return error;
        auto content = value.find("content");
        if (content == value.end()) return json::missing_field("content");
        Json items = Json::array();
        // User messages are the only ones read with images allowed.
        if (auto error = read_content(*content, items, true)) return under("content", std::move(*error));
        messages.push_back({{"role", "user"}, {"content", std::move(items)}});
        return std::nullopt;
    }

    std::optional<ReadError> read_tool_result(const Json& value, Json& messages) {
        static constexpr std::array<std::string_view, 3> kKeys = {"role", "content", "tool_call_id"};
        if (auto error = check_keys(value, kKeys)) return error;
        // tool_call_id must be a string and is passed through as it is. It is not matched against
        // the ids of earlier calls.
        auto id = value.find("tool_call_id");
        if (id == value.end()) return json::missing_field("tool_call_id");
        if (!id->is_string()) return error_at("tool_call_id", json::invalid_type(*id, "a string").message());
        auto content = value.find("content");
        if (content == value.end()) return json::missing_field("content");
        Json items = Json::array();
        if (auto error = read_content(*content, items, false)) return under("content", std::move(*error));
        messages.push_back({{"role", "tool"}, {"content", std::move(items)}, {"tool_call_id", *id}});
        return std::nullopt;
    }

    std::optional<ReadError> read_assistant(const Json& value, Json& messages) {
        static constexpr std::array<std::string_view, 5> kKeys = {"role", "content", "tool_calls", "reasoning_content",
                                                                  "citations"};
        if (auto error = check_keys(value, kKeys)) return error;
        // The role becomes "chatbot" and content starts empty, so an assistant message with no
        // content, reasoning or calls converts to an empty content list.
        Json message = {{"role", "chatbot"}, {"content", Json::array()}};
        // Reasoning comes first in the model's turn, so it comes first in the content.
        if (auto reasoning = value.find("reasoning_content"); reasoning != value.end() && !reasoning->is_null()) {
            if (!reasoning->is_string()) {
                return error_at("reasoning_content", json::invalid_type(*reasoning, "a string").message());
            }
            message["content"].push_back({{"type", "thinking"}, {"thinking", *reasoning}});
        }
        // Content may be absent or null, as in turns that only call tools. Its items are placed
        // after the thinking item.
        if (auto content = value.find("content"); content != value.end() && !content->is_null()) {
            if (auto error = read_content(*content, message["content"], false))
                return under("content", std::move(*error));
        }
        if (auto calls = value.find("tool_calls"); calls != value.end() && !calls->is_null()) {
            Json converted = Json::array();
            if (auto error = read_tool_calls(*calls, converted)) return under("tool_calls", std::move(*error));
            // An empty tool_calls list leaves no tool_calls key on the message.
            if (!converted.empty()) message["tool_calls"] = std::move(converted);
        }
        if (auto citations = value.find("citations"); citations != value.end() && !citations->is_null()) {
            if (!citations->is_array())
                return error_at("citations", json::invalid_type(*citations, "a sequence").message());
            // Each citation is only validated by read_citation. The request's array is stored
            // unchanged.
            for (std::size_t i = 0; i < citations->size(); ++i) {
                ReadResult<parsing::FilterCitation> citation = templating::read_citation((*citations)[i]);
                if (!citation) {
                    ReadError error = std::move(citation).error();
                    error.within_position(i).within_field("citations");
                    return error;
                }
            }
            message["citations"] = *citations;
        }
        messages.push_back(std::move(message));
        return std::nullopt;
    }

    // Each call becomes {id, name, parameters}, where parameters holds the arguments string
    // exactly as sent, without parsing. Errors are placed under the call's position, and
    // read_assistant adds "tool_calls".
    std::optional<ReadError> read_tool_calls(const Json& value, Json& converted) {
        if (!value.is_array()) return json::invalid_type(value, "a sequence");
        static constexpr std::array<std::string_view, 3> kFields = {"id", "type", "function"};
        static constexpr std::array<std::string_view, 2> kFunctionFields = {"name", "arguments"};
        for (std::size_t i = 0; i < value.size(); ++i) {
            const Json& call = value[i];
            auto fail = [i](ReadError error) { return std::optional<ReadError>(std::move(error.within_position(i))); };
            if (!call.is_object()) return fail(json::invalid_type(call, "a tool call object"));
            // Every value stored in out is a string, so a null here means the field was never
            // given.
            Json out = {{"id", nullptr}, {"name", nullptr}, {"parameters", nullptr}};
            const Json* function = nullptr;
            for (const auto& member : call.items()) {
                if (!one_of(member.key(), kFields)) return fail(unknown(member.key(), kFields));
                if (member.key() == "id") {
                    if (!member.value().is_string())
                        return fail(error_at("id", json::invalid_type(member.value(), "a string").message()));
                    out["id"] = member.value();
                } else if (member.key() == "type") {
                    if (!member.value().is_string() || member.value().get_ref<const std::string&>() != "function") {
                        return fail(error_at("type", "only function calls can be rendered, found " +
                                                         json::describe_value(member.value())));
                    }
                } else {
                    function = &member.value();
                }
            }
            // id and function are required, and id is checked first, so a call missing both
            // reports the id.
            if (out["id"].is_null()) return fail(json::missing_field("id"));
            if (function == nullptr) return fail(json::missing_field("function"));
            if (!function->is_object()) {
                return fail(error_at("function", json::invalid_type(*function, "a function object").message()));
            }
            for (const auto& member : function->items()) {
                if (!one_of(member.key(), kFunctionFields)) {
                    ReadError error = unknown(member.key(), kFunctionFields);
                    error.within_field("function");
                    return fail(std::move(error));
                }
                // Both name and arguments must be strings. Arguments given as a JSON object are
                // refused, not serialized.
                if (!member.value().is_string()) {
                    ReadError error = error_at(member.key(), json::invalid_type(member.value(), "a string").message());
                    error.within_field("function");
                    return fail(std::move(error));
                }
                out[member.key() == "name" ? "name" : "parameters"] = member.value();
            }
            // The error names the request's field, "arguments", even though the config key is
            // "parameters".
            for (const char* key : {"name", "parameters"}) {
                if (out[key].is_null()) {
                    ReadError error = json::missing_field(std::string_view(key) == "name" ? "name" : "arguments");
                    error.within_field("function");
                    return fail(std::move(error));
                }
            }
            converted.push_back(std::move(out));
        }
        return std::nullopt;
    }

    // Message content: a string, or a list of parts. Images are taken only where `images` is set.
    std::optional<ReadError> read_content(const Json& value, Json& items, bool images) {
        // A plain string becomes a single text item, even when it is empty.
        if (value.is_string()) {
            items.push_back({{"type", "text"}, {"text", value}});
            return std::nullopt;
        }
        if (!value.is_array()) return json::invalid_type(value, "a string or a sequence of content parts");
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (auto error = read_part(value[i], items, images)) return under(i, std::move(*error));
        }
        return std::nullopt;
    }

    // Every part needs a string type. A text part may hold only "type" and "text".
    std::optional<ReadError> read_part(const Json& part, Json& items, bool images) {
        if (!part.is_object()) return json::invalid_type(part, "a content part object");
        auto type = part.find("type");
        if (type == part.end()) return json::missing_field("type");
        if (!type->is_string()) return error_at("type", json::invalid_type(*type, "a string").message());
        const auto& name = type->get_ref<const std::string&>();
        if (name == "text") {
            static constexpr std::array<std::string_view, 2> kFields = {"type", "text"};
            for (const auto& member : part.items()) {
                if (!one_of(member.key(), kFields)) return unknown(member.key(), kFields);
            }
            auto text = part.find("text");
            if (text == part.end()) return json::missing_field("text");
            if (!text->is_string()) return error_at("text", json::invalid_type(*text, "a string").message());
            items.push_back({{"type", "text"}, {"text", *text}});
            return std::nullopt;
        }
        // An image part falls through to the refusal below when images are not allowed, so it is
        // refused in system, tool and assistant content.
        if (name == "image_url" && images) {
            static constexpr std::array<std::string_view, 2> kFields = {"type", "image_url"};
            for (const auto& member : part.items()) {
                if (!one_of(member.key(), kFields)) return unknown(member.key(), kFields);
            }
            auto image = part.find("image_url");
            if (image == part.end()) return json::missing_field("image_url");
            if (auto error = check_image(*image)) return under("image_url", std::move(*error));
            // The fields are checked before the placeholder option, so a malformed image part is
            // refused even when no placeholder is set.
            if (!options_.image_placeholder) {
                return error_at(
                    "image_url",
                    "an image needs the text that stands for it in the prompt (the image placeholder option)");
            }
            // The item carries only the placeholder text; the URL is not copied into the config.
            items.push_back({{"type", "image"}, {"image", {{"template_placeholder", *options_.image_placeholder}}}});
            return std::nullopt;
        }
        // The message says "in this message" and lists only text when images are not allowed here;
        // otherwise it lists text and image_url.
        std::string where = images ? "" : " in this message";
        return error_at("type", "content part type `" + name + "` cannot be rendered" + where +
                                    (images ? " (accepted: text, image_url)" : " (accepted: text)"));
    }

    // The image's bytes are the server's to turn into model input; the prompt only marks where it
    // stands. The fields are checked so that a malformed part is still refused.
    std::optional<ReadError> check_image(const Json& image) {
        // url must be a string; detail may be a string or null. Their contents are not read.
        if (!image.is_object()) return json::invalid_type(image, "an image object");
        static constexpr std::array<std::string_view, 2> kFields = {"url", "detail"};
        bool has_url = false;
        for (const auto& member : image.items()) {
            if (!one_of(member.key(), kFields)) return unknown(member.key(), kFields);
            if (!member.value().is_string() && !(member.key() == "detail" && member.value().is_null())) {
                return error_at(member.key(), json::invalid_type(member.value(), "a string").message());
            }
            has_url = has_url || member.key() == "url";
        }
        if (!has_url) return json::missing_field("url");
        return std::nullopt;
    }

    const RequestOptions& options_;
};

// Passes on the first error of either step, whether the options failed to read or the render
// failed, and otherwise the rendered prompt.
template <typename Options>
RenderOutcome render_read(json::ReadResult<Options> options,
                          error::ParlanResult<std::string> (*render)(const Options&)) {
    if (!options) return std::move(options).error();
    auto prompt = render(options.value());
    if (!prompt) return std::move(prompt).error();
    return std::move(prompt).value();
}

}  // namespace

json::ReadResult<Json> request_to_config(const Json& request, const RequestOptions& options) {
    // Values nested too deeply are refused, with their path, before any field is read.
    if (auto path = json::find_excessive_nesting(request)) return json::nesting_too_deep(std::move(*path));
    return Converter(options).convert(request);
}

RenderOutcome render_config(const Json& config, Format format) {
    switch (format) {
        case Format::Vrk3: return render_read(templating::read_render_vrk3_options(config), templating::render_vrk3);
        case Format::Vrk4: return render_read(templating::read_render_vrk4_options(config), templating::render_vrk4);
        // Vrk5 reads its options with the Vrk4 reader and renders them with render_vrk5.
        case Format::Vrk5: return render_read(templating::read_render_vrk4_options(config), templating::render_vrk5);
    }
    // Reached only when the value matches no enumerator.
    return ReadError("unknown format");
}

}  // namespace vantel_parlan::openai
