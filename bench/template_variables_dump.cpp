// Prints, as one JSON object, the built-in Liquid template of a format and the variables a
// Liquid-path render of the given configuration hands it: bench/compare.py renders the same text
// on the same variables with python-liquid, beside our render of the configuration.
//
//     template_variables_dump 3|4 config.json
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "templating/builtin_templates.hpp"
#include "templating/render.hpp"

int main(int argc, char** argv) {
    using namespace vantel_parlan::templating;
    if (argc != 3 || (std::string(argv[1]) != "3" && std::string(argv[1]) != "4")) {
        std::cerr << "usage: template_variables_dump 3|4 config.json\n";
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const Json config = Json::parse(text, nullptr, false);
    if (config.is_discarded()) {
        std::cerr << "not JSON: " << argv[2] << "\n";
        return 2;
    }
    const bool vrk3 = std::string(argv[1]) == "3";
    std::string failure;
    Json variables;
    auto take = [&](auto result) {
        if (result) {
            variables = std::move(result.value());
        } else {
            failure = result.error().to_string();
        }
    };
    if (vrk3) {
        auto options = read_render_vrk3_options(config);
        if (options)
            take(vrk3_template_variables(options.value()));
        else
            failure = options.error().to_string();
    } else {
        auto options = read_render_vrk4_options(config);
        if (options)
            take(vrk4_template_variables(options.value()));
        else
            failure = options.error().to_string();
    }
    if (!failure.empty()) {
        std::cerr << failure << "\n";
        return 1;
    }
    const BuiltinTemplate builtin = vrk3 ? BuiltinTemplate::Vrk3Liquid : BuiltinTemplate::Vrk4Liquid;
    const Json out = {{"template", std::string(builtin_template_text(builtin))}, {"variables", variables}};
    std::cout << out.dump() << "\n";
    return 0;
}
