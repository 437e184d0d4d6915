/*
 * Maps each BuiltinTemplate to the file its text comes from, the template language, and the text
 * embedded in the library at build time. The enum's ordinal is the row in both kTemplates and the
 * lazily built texts() table, so the two tables and the enum must list templates in the same
 * order. The remaining functions map the format-3 and format-4 Jinja version enums, and the exact
 * format-5 id strings, onto BuiltinTemplate values.
 */
#include "templating/builtin_templates.hpp"

#include <array>

namespace vantel_parlan::templating {
namespace {

struct TemplateInfo {
    std::string_view file_name;
    TemplateLanguage language;
};

// In the order of BuiltinTemplate.
constexpr std::array<TemplateInfo, kBuiltinTemplateCount> kTemplates{{
    {"vrk3.liquid", TemplateLanguage::Liquid},
    {"vrk3-v1.jinja", TemplateLanguage::Jinja},
    {"vrk3-v2.jinja", TemplateLanguage::Jinja},
    {"vrk3-v3.jinja", TemplateLanguage::Jinja},
    {"vrk4.liquid", TemplateLanguage::Liquid},
    {"vrk4-v1.jinja", TemplateLanguage::Jinja},
    {"vrk4-v2.jinja", TemplateLanguage::Jinja},
    {"vrk4-hf.jinja", TemplateLanguage::Jinja},
    {"vrk5.jinja", TemplateLanguage::Jinja},
    {"vrk5-strict.jinja", TemplateLanguage::Jinja},
    {"vrk5-no-escape.jinja", TemplateLanguage::Jinja},
}};

// The enum's ordinal is used directly as the row in kTemplates and texts(). Adding a template
// means adding a row at the same position in both tables and raising kBuiltinTemplateCount.
std::size_t index_of(BuiltinTemplate id) noexcept { return static_cast<std::size_t>(id); }

// The embedded texts in the order of BuiltinTemplate, looked up by file name once.
const std::array<std::string_view, kBuiltinTemplateCount>& texts() noexcept {
    // Built once, on the first call; the language's static initialisation rule makes concurrent
    // first calls wait for it. Each file name is matched against the whole embedded list. A name
    // with no embedded file leaves a default-constructed view, and if a name appears twice, the
    // later file's text is kept.
    static const std::array<std::string_view, kBuiltinTemplateCount> table = [] {
        std::array<std::string_view, kBuiltinTemplateCount> result{};
        for (std::size_t i = 0; i < kBuiltinTemplateCount; ++i) {
            for (const detail::EmbeddedFile& file : detail::embedded_files()) {
                if (file.name == kTemplates[i].file_name) result[i] = file.text;
            }
        }
        return result;
    }();
    return table;
}

}  // namespace

std::string_view builtin_template_file_name(BuiltinTemplate id) noexcept { return kTemplates[index_of(id)].file_name; }

TemplateLanguage builtin_template_language(BuiltinTemplate id) noexcept { return kTemplates[index_of(id)].language; }

std::string_view builtin_template_text(BuiltinTemplate id) noexcept { return texts()[index_of(id)]; }

// The return after the switch yields V1 for a value outside the named enumerators.
BuiltinTemplate builtin_template(VRK3JinjaTemplates id) noexcept {
    switch (id) {
        case VRK3JinjaTemplates::V1: return BuiltinTemplate::Vrk3JinjaV1;
        case VRK3JinjaTemplates::V2: return BuiltinTemplate::Vrk3JinjaV2;
        case VRK3JinjaTemplates::V3: return BuiltinTemplate::Vrk3JinjaV3;
    }
    return BuiltinTemplate::Vrk3JinjaV1;
}

BuiltinTemplate builtin_template(VRK4JinjaTemplates id) noexcept {
    switch (id) {
        case VRK4JinjaTemplates::V1: return BuiltinTemplate::Vrk4JinjaV1;
        case VRK4JinjaTemplates::V2: return BuiltinTemplate::Vrk4JinjaV2;
        case VRK4JinjaTemplates::Hf: return BuiltinTemplate::Vrk4JinjaHf;
    }
    return BuiltinTemplate::Vrk4JinjaV1;
}

// The comparison is exact and case-sensitive. Any other id gives nullopt.
std::optional<BuiltinTemplate> find_vrk5_template(std::string_view template_id) noexcept {
    if (template_id == "vrk5") return BuiltinTemplate::Vrk5Jinja;
    if (template_id == "vrk5-strict") return BuiltinTemplate::Vrk5JinjaStrict;
    if (template_id == "vrk5-no-escape") return BuiltinTemplate::Vrk5JinjaNoEscape;
    return std::nullopt;
}

}  // namespace vantel_parlan::templating
