#include "templating/chat_template.hpp"

#include <exception>
#include <utility>

#include "templating/render.hpp"
#include "text/utf8.hpp"

namespace vantel_parlan::templating {
namespace {

using error::ParlanError;
using error::ParlanResult;
using json::Json;

// One environment for every chat template of the process. It is never changed after it is built,
// so parsing from several threads at once only reads it. Unlike the prompt formats' environment
// it keeps the engine's own `tojson`, which takes json.dumps' keyword arguments and spacing as
// model templates expect.
const jinja::Environment& chat_template_environment() {
    static const jinja::Environment environment(prompt_jinja_options());
    return environment;
}

// null or a list of objects; anything else is named in the error.
std::optional<ParlanError> check_object_list(const Json& variables, const char* name, const char* items) {
    const auto found = variables.find(name);
    if (found == variables.end() || found->is_null()) return std::nullopt;
    if (!found->is_array()) return ParlanError::template_validation(std::string(name) + " must be a list or null");
    for (std::size_t i = 0; i < found->size(); ++i) {
        if (!(*found)[i].is_object()) {
            return ParlanError::template_validation(std::string(name) + "[" + std::to_string(i) + "] must be " + items);
        }
    }
    return std::nullopt;
}

template <typename Function>
auto guarded(Function&& function) -> decltype(function()) {
    try {
        return function();
    } catch (...) {
        return ParlanError::unknown();
    }
}

}  // namespace

ParlanResult<Json> chat_template_variables(Json variables) {
    return guarded([&]() -> ParlanResult<Json> {
        if (!variables.is_object()) return ParlanError::template_validation("the variables must be an object");
        const auto messages = variables.find("messages");
        if (messages == variables.end()) return ParlanError::template_validation("messages is required");
        if (!messages->is_array()) return ParlanError::template_validation("messages must be a list");
        // The reference renderer turns functions into schemas and refuses anything else; here
        // only JSON schemas can arrive, so an item that is not an object is refused.
        if (auto error = check_object_list(variables, "tools", "an object (a JSON schema of the tool)")) return *error;
        if (auto error = check_object_list(variables, "documents", "an object")) return *error;
        // Left out by the caller, these still reach the template, as null and false: a template
        // testing `tools is defined` or `documents is none` sees what it would see in the
        // reference renderer.
        if (!variables.contains("tools")) variables["tools"] = nullptr;
        if (!variables.contains("documents")) variables["documents"] = nullptr;
        if (!variables.contains("add_generation_prompt")) variables["add_generation_prompt"] = false;
        return std::move(variables);
    });
}

ParlanResult<ChatTemplate> ChatTemplate::parse(std::string_view source) {
    return guarded([&]() -> ParlanResult<ChatTemplate> {
        // Templates come from downloaded model files; bytes that are not UTF-8 mean a damaged file.
        if (!text::is_valid(source)) return ParlanError::template_validation("template is not valid UTF-8");
        auto parsed = chat_template_environment().parse(source);
        if (!parsed) return ParlanError::jinja_template(parsed.error().to_string());
        return ChatTemplate(std::move(parsed.value()));
    });
}

ParlanResult<std::string> ChatTemplate::render(const Json& variables) const {
    return guarded([&]() -> ParlanResult<std::string> {
        auto rendered = parsed_->render(variables);
        if (!rendered) return ParlanError::jinja_template(rendered.error().to_string());
        return std::move(rendered.value());
    });
}

ParlanResult<std::string> render_chat_template(std::string_view source, Json variables) {
    return guarded([&]() -> ParlanResult<std::string> {
        auto parsed = ChatTemplate::parse(source);
        if (!parsed) return std::move(parsed.error());
        auto prepared = chat_template_variables(std::move(variables));
        if (!prepared) return std::move(prepared.error());
        return parsed.value().render(prepared.value());
    });
}

}  // namespace vantel_parlan::templating
