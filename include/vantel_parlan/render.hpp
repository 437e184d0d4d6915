#pragma once
// vantel_parlan C++ API: rendering a conversation into the exact prompt string of a Vornak 3, 4
// or 5 model, special tokens included, through a built-in template or the caller's own.
//
// Two ways in: option records (below), or a configuration given as JSON text with the keys the
// Python module takes as a dict (render_vrk3_json, ...). Both return the prompt or an Error; the
// calls keep no state and may run on different threads at the same time.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "conversation.hpp"
#include "error.hpp"

namespace vantel_parlan {

// The codes are those of the C interface (PARLAN_SAFETY_..., PARLAN_CITATIONS_..., PARLAN_SETTING_...).
enum class SafetyMode : std::uint8_t { Unknown, None, Strict, Contextual };
enum class CitationQuality : std::uint8_t { Unknown, Off, On };
enum class Grounding : std::uint8_t { Unknown, Enabled, Disabled };
enum class ReasoningType : std::uint8_t { Unknown, Enabled, Disabled };

// Options of a Vornak 3 render. Absent optional fields are absent from the prompt.
struct RenderVrk3Options {
    std::vector<Message> messages;
    // A built-in Jinja template ("vrk3-v1", "vrk3-v2", "vrk3-v3"); absent: the format's default.
    std::optional<std::string> template_id;
    // Replaces the built-in Liquid template (used when use_jinja is false).
    std::optional<std::string> liquid_template;
    // Replaces the built-in Jinja template when not empty (used when use_jinja is true).
    std::string template_jinja;
    bool use_jinja = false;
    std::optional<std::string> dev_instruction;
    std::vector<std::string> documents;  // JSON texts of document objects
    std::vector<Tool> available_tools;
    std::optional<SafetyMode> safety_mode;
    std::optional<CitationQuality> citation_quality = CitationQuality::On;
    std::optional<ReasoningType> reasoning_type;
    bool skip_preamble = false;
    std::optional<std::string> response_prefix;
    std::optional<std::string> json_schema;
    bool json_mode = false;
    std::string additional_template_fields = "{}";  // JSON text of an object
    // Replacements applied to caller text: token -> replacement.
    std::map<std::string, std::string> escaped_special_tokens;
};

// Options of a Vornak 4 or 5 render; fields as for RenderVrk3Options. Format 5 always renders
// Jinja: its template_jinja (or template_id) counts even when use_jinja is false.
struct RenderVrk4Options {
    std::vector<Message> messages;
    std::optional<std::string> template_id;  // "vrk4-v1", "vrk4-v2", "vrk4-hf"; "vrk5", ... for format 5
    std::optional<std::string> liquid_template;
    std::string template_jinja;
    bool use_jinja = false;
    std::optional<std::string> dev_instruction;
    std::optional<std::string> platform_instruction;
    std::vector<std::string> documents;
    std::vector<Tool> available_tools;
    std::optional<Grounding> grounding = Grounding::Enabled;
    std::optional<ReasoningType> reasoning_type;
    std::optional<std::string> response_prefix;
    std::optional<std::string> json_schema;
    bool json_mode = false;
    std::string additional_template_fields = "{}";
    std::map<std::string, std::string> escaped_special_tokens;
};

VANTEL_PARLAN_EXPORT Result<std::string> render_vrk3(const RenderVrk3Options& options);
VANTEL_PARLAN_EXPORT Result<std::string> render_vrk4(const RenderVrk4Options& options);
// Format 5 takes the format-4 options.
VANTEL_PARLAN_EXPORT Result<std::string> render_vrk5(const RenderVrk4Options& options);

// From a configuration: the JSON text of an object with the keys of the Python module's dict
// ("messages", "documents", "available_tools", "template_id", "template", ...). Read strictly: text
// that is not JSON, an unknown key or a value of the wrong type fails with InvalidConfig and the
// message "Invalid config: " + the field's path + ": " + what is wrong.
VANTEL_PARLAN_EXPORT Result<std::string> render_vrk3_json(std::string_view config_json);
VANTEL_PARLAN_EXPORT Result<std::string> render_vrk4_json(std::string_view config_json);
VANTEL_PARLAN_EXPORT Result<std::string> render_vrk5_json(std::string_view config_json);

}  // namespace vantel_parlan
