// The Jinja engine on hostile templates and variables: parse and render under tight limits,
// with a failure reported as an error value. A template and variables that are valid UTF-8
// render to valid UTF-8, and rendering is repeatable.
#include <cstddef>
#include <cstdint>
#include <string>

#include "jinja/jinja.hpp"
#include "template_input.hpp"

using namespace vantel_parlan;

namespace {

// Small budgets keep each input fast; the limits themselves are what is being exercised.
jinja::Options options_from(std::uint8_t flags) {
    jinja::Options options;
    options.trim_blocks = flags & 0x01;
    options.lstrip_blocks = flags & 0x02;
    options.keep_trailing_newline = flags & 0x04;
    options.limits.max_steps = 200'000;
    options.limits.max_output_bytes = 1u << 20;
    options.limits.max_sequence_length = 1u << 16;
    options.limits.max_range_length = 10'000;
    options.clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)); };
    return options;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::TemplateInput input = fuzz::split_template_input(data, size);
    jinja::Environment environment(options_from(input.flags));
    if (!input.partial.empty()) {
        if (environment.add_template("partial.jinja", input.partial)) return 0;
    }
    if (const auto error = environment.add_template("main.jinja", input.source)) {
        if (fuzz::valid_utf8(input.source)) fuzz::check_utf8(error->to_string(), "syntax error message is valid UTF-8");
        return 0;
    }
    const auto rendered = environment.render("main.jinja", input.variables);
    if (!fuzz::valid_utf8(input.source) || !fuzz::valid_utf8(input.partial)) return 0;
    if (!rendered.ok()) return 0;
    fuzz::check_utf8(rendered.value(), "rendered text is valid UTF-8");
    if (input.flags & 0x80) {
        const auto again = environment.render("main.jinja", input.variables);
        fuzz::check(again.ok() && again.value() == rendered.value(), "a second render gives the same text");
    }
    return 0;
}
