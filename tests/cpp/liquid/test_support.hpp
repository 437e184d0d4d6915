// Helpers shared by the Liquid engine tests: parse and render in one step, returning the output
// or the error's text.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "liquid/liquid.hpp"

namespace liquid_test {

struct Rendered {
    bool ok = false;
    std::string text;  // the output, or Error::to_string()
    vantel_parlan::liquid::Error error;
};

inline Rendered render(const std::string& source, const nlohmann::ordered_json& data = nlohmann::ordered_json::object(),
                       const vantel_parlan::liquid::RenderOptions& options = {},
                       const vantel_parlan::liquid::Partials* partials = nullptr) {
    auto parsed = vantel_parlan::liquid::Template::parse(source, options.limits);
    if (!parsed) return {false, parsed.error().to_string(), parsed.error()};
    auto out = parsed.value().render(data, options, partials);
    if (!out) return {false, out.error().to_string(), out.error()};
    return {true, out.value(), {}};
}

inline vantel_parlan::liquid::RenderOptions strict_options() {
    vantel_parlan::liquid::RenderOptions options;
    options.strict_variables = true;
    options.strict_filters = true;
    return options;
}

}  // namespace liquid_test
