#pragma once
// How the template harnesses cut their data: a flags byte, then the template source up to the
// first NUL byte, then (optionally) a second source up to the next NUL (a partial), then the
// variables as JSON text. Variables that do not parse as a JSON object are replaced by a fixed
// set, so mutations of the template still meet realistic data.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_support.hpp"

namespace vantel_parlan::fuzz {

struct TemplateInput {
    std::uint8_t flags = 0;
    std::string_view source;
    std::string_view partial;
    nlohmann::ordered_json variables;
};

inline nlohmann::ordered_json default_variables() {
    return nlohmann::ordered_json::parse(R"({
        "messages": [
            {"role": "system", "content": "Be brief."},
            {"role": "user", "content": "Hi <b>there</b> \u00e9\u65e5"},
            {"role": "assistant", "content": "Hello!", "tool_calls": [{"id": "0", "name": "search", "parameters": {"q": "x", "n": 3}}]}
        ],
        "tools": [{"name": "search", "description": "Looks things up", "parameters": {"q": {"type": "str"}}}],
        "documents": [{"title": "A", "text": "alpha"}, {"title": "B", "text": "beta \ud83c\udf89"}],
        "bos_token": "<BOS>", "add_generation_prompt": true, "n": 7, "x": 2.5, "flag": false, "none": null,
        "list": [3, 1, 2], "text": "Hello, World", "map": {"b": 1, "a": [1, {"c": "d"}]}
    })");
}

inline TemplateInput split_template_input(const std::uint8_t* data, std::size_t size) {
    TemplateInput input;
    if (size == 0) return input;
    input.flags = data[0];
    std::string_view rest = as_text(data + 1, size - 1);
    const std::size_t first = rest.find('\0');
    input.source = rest.substr(0, first);
    std::string_view variables_text;
    if (first != std::string_view::npos) {
        rest.remove_prefix(first + 1);
        const std::size_t second = rest.find('\0');
        if (second == std::string_view::npos) {
            variables_text = rest;
        } else {
            input.partial = rest.substr(0, second);
            variables_text = rest.substr(second + 1);
        }
    }
    auto parsed = nlohmann::ordered_json::parse(variables_text, nullptr, false);
    input.variables = (!parsed.is_discarded() && parsed.is_object()) ? std::move(parsed) : default_variables();
    return input;
}

}  // namespace vantel_parlan::fuzz
