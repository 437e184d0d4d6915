#pragma once
// Any model's own chat template, rendered the way the model's publishers render it: the caller's
// messages, tools, documents and extra variables reach the template exactly as given (no
// conversion into a prompt format's shapes), in an environment set up as chat-template renderers
// set it up (block trimming and left-stripping, loop controls, `tojson` with json.dumps'
// keyword arguments, raise_exception, strftime_now on the real clock).
//
// A server parses a template once and renders it for every request: ChatTemplate is immutable
// after parse, and render() may run on many threads at once.
#include <memory>
#include <string>
#include <string_view>

#include "error/parlan_error.hpp"
#include "jinja/jinja.hpp"
#include "json/record_reader.hpp"

namespace vantel_parlan::templating {

// The variables a chat template sees, from what a caller passes. `variables` is an object:
// `messages` (required, a list, passed as given: string or parts content, tool calls with
// arguments as objects or as JSON text), `tools` and `documents` (lists of objects, or null),
// `add_generation_prompt`, and any other variable (bos_token, eos_token, ...) under its own name.
// Absent `tools` and `documents` become null and an absent `add_generation_prompt` false, as
// the template would see them when the caller leaves them out; everything else is left as it is.
// A missing or wrongly shaped messages, tools or documents value is a TemplateValidation error.
error::ParlanResult<json::Json> chat_template_variables(json::Json variables);

class ChatTemplate {
public:
    // A syntax error is a JinjaTemplate error with the engine's message and position; text that is
    // not UTF-8 a TemplateValidation error.
    static error::ParlanResult<ChatTemplate> parse(std::string_view source);

    // Renders with variables built by chat_template_variables (or any object of variables).
    // A failure while rendering, a template's own raise_exception included, is a JinjaTemplate
    // error carrying the engine's message (for raise_exception, the template's message).
    // Safe to call from several threads at once on one object.
    error::ParlanResult<std::string> render(const json::Json& variables) const;

private:
    explicit ChatTemplate(std::shared_ptr<const jinja::Template> parsed) : parsed_(std::move(parsed)) {}

    std::shared_ptr<const jinja::Template> parsed_;
};

// Parse, build the variables and render, in one call.
error::ParlanResult<std::string> render_chat_template(std::string_view source, json::Json variables);

}  // namespace vantel_parlan::templating
