// The Liquid engine on hostile templates, partials and variables, in strict and lenient modes,
// under tight limits. A template, partial and variables that are valid UTF-8 render to valid
// UTF-8, and a render is repeatable.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "liquid/liquid.hpp"
#include "template_input.hpp"

using namespace vantel_parlan;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::TemplateInput input = fuzz::split_template_input(data, size);
    liquid::Limits limits;
    limits.max_steps = 200'000;
    limits.max_output_bytes = 1u << 20;
    const auto parsed = liquid::Template::parse(input.source, limits);
    if (!parsed.ok()) {
        fuzz::check(parsed.error().kind == liquid::ErrorKind::Syntax, "a parse failure is a syntax error");
        if (fuzz::valid_utf8(input.source))
            fuzz::check_utf8(parsed.error().to_string(), "syntax error message is valid UTF-8");
        return 0;
    }
    liquid::RenderOptions options;
    options.strict_variables = input.flags & 0x01;
    options.strict_filters = input.flags & 0x02;
    options.limits = limits;
    liquid::Partials partials;
    partials.emplace("p", std::string(input.partial));
    partials.emplace("self", std::string(input.source));
    const auto rendered = parsed.value().render(input.variables, options, &partials);
    if (!fuzz::valid_utf8(input.source) || !fuzz::valid_utf8(input.partial)) return 0;
    if (!rendered.ok()) {
        fuzz::check_utf8(rendered.error().to_string(), "render error message is valid UTF-8");
        return 0;
    }
    fuzz::check_utf8(rendered.value(), "rendered text is valid UTF-8");
    // Dates of "now" change between renders; everything else must not.
    const bool reads_clock =
        input.source.find("now") != std::string_view::npos || input.source.find("today") != std::string_view::npos ||
        input.partial.find("now") != std::string_view::npos || input.partial.find("today") != std::string_view::npos;
    if ((input.flags & 0x80) && !reads_clock) {
        const auto again = parsed.value().render(input.variables, options, &partials);
        fuzz::check(again.ok() && again.value() == rendered.value(), "a second render gives the same text");
    }
    return 0;
}
