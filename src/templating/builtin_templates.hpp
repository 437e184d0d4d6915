#pragma once
// The built-in templates of every prompt format. Their texts are assembled from
// src/templating/templates at build time and compiled into the library, so a render never reads
// a file.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "templating/input_model.hpp"

namespace vantel_parlan::templating {

enum class BuiltinTemplate : std::uint8_t {
    Vrk3Liquid,
    Vrk3JinjaV1,
    Vrk3JinjaV2,
    Vrk3JinjaV3,
    Vrk4Liquid,
    Vrk4JinjaV1,
    Vrk4JinjaV2,
    Vrk4JinjaHf,
    Vrk5Jinja,
    Vrk5JinjaStrict,
    Vrk5JinjaNoEscape,
};

inline constexpr std::size_t kBuiltinTemplateCount = 11;

enum class TemplateLanguage : std::uint8_t { Jinja, Liquid };

// The file the text is assembled from ("vrk3-v1.jinja").
std::string_view builtin_template_file_name(BuiltinTemplate id) noexcept;
TemplateLanguage builtin_template_language(BuiltinTemplate id) noexcept;
// The template text; valid for the whole run of the process.
std::string_view builtin_template_text(BuiltinTemplate id) noexcept;

BuiltinTemplate builtin_template(VRK3JinjaTemplates id) noexcept;
BuiltinTemplate builtin_template(VRK4JinjaTemplates id) noexcept;
// The format-5 templates by their exact `template_id` ("vrk5", "vrk5-strict", "vrk5-no-escape").
std::optional<BuiltinTemplate> find_vrk5_template(std::string_view template_id) noexcept;

namespace detail {
// Filled by the source that the build generates from the template files.
struct EmbeddedFile {
    std::string_view name;
    std::string_view text;
};
std::span<const EmbeddedFile> embedded_files() noexcept;
}  // namespace detail

}  // namespace vantel_parlan::templating
