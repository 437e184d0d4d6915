#pragma once
// The render entry points: conversation and options in, the exact prompt string out. Each call
// builds the template variables, chooses a template (the caller's or a built-in one) and renders
// it once. Built-in templates never change, so each is parsed once per process and shared;
// caller templates are parsed on every call. No exception leaves these functions.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/parlan_error.hpp"
#include "jinja/jinja.hpp"
#include "templating/input_model.hpp"

namespace vantel_parlan::templating {

error::ParlanResult<std::string> render_vrk3(const RenderVrk3Options& options);
error::ParlanResult<std::string> render_vrk4(const RenderVrk4Options& options);
// Format 5 takes the format-4 options and always renders a Jinja template.
error::ParlanResult<std::string> render_vrk5(const RenderVrk4Options& options);

// The variables a template of the format sees, on the path the options choose (Liquid or Jinja).
error::ParlanResult<Json> vrk3_template_variables(const RenderVrk3Options& options);
error::ParlanResult<Json> vrk4_template_variables(const RenderVrk4Options& options);

// The name every Jinja template is registered under.
inline constexpr std::string_view kJinjaTemplateName = "chat_template.jinja";

struct JinjaVariables {
    Json messages;
    Json tools;
    Json documents;
};

// The Jinja shapes of messages, tools and documents, from the Liquid messages and the caller's
// tools and documents.
error::ParlanResult<JinjaVariables> get_jinja_vars(const Json& liquid_messages, const std::vector<Tool>& tools,
                                                   const std::vector<Json>& documents,
                                                   const EscapeTable& escaped_special_tokens, bool format5_mode);
// As above, reusing the Liquid messages' storage instead of copying it.
error::ParlanResult<JinjaVariables> get_jinja_vars(Json&& liquid_messages, const std::vector<Tool>& tools,
                                                   const std::vector<Json>& documents,
                                                   const EscapeTable& escaped_special_tokens, bool format5_mode);

// The Jinja-only variables, added to a map that already holds the format's common variables.
// Without `copy_aliases`, the variables that only repeat another one (`tools`,
// `developer_preamble`) are left out, for a renderer that shares the other's value instead.
void add_jinja_substitutions_common(Json& variables, bool json_mode, const std::optional<std::string>& json_schema,
                                    std::optional<ReasoningType> reasoning_type, bool copy_aliases = true);
void add_jinja_substitutions_vrk3(Json& variables, const RenderVrk3Options& options, bool copy_aliases = true);
void add_jinja_substitutions_vrk4(Json& variables, const RenderVrk4Options& options, bool copy_aliases = true);

// A fresh environment set up as every prompt template expects (block trimming and left-stripping,
// no kept final line feed, the prompt's `tojson`), holding the source under `name`. A syntax
// error is a JinjaTemplate error.
jinja::Options prompt_jinja_options();
error::ParlanResult<jinja::Environment> get_jinja_env(std::string_view name, std::string_view source);

}  // namespace vantel_parlan::templating
