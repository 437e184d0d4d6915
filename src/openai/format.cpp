/*
 * Maps format names to the Format enum and back, and builds the filter options for each format:
 * the format's preset plus the end-of-turn token as an exclusive stop.
 */
#include "openai/format.hpp"

#include <string>

namespace vantel_parlan::openai {

std::optional<Format> parse_format(std::string_view name) {
    if (name == "vrk3") return Format::Vrk3;
    if (name == "vrk4") return Format::Vrk4;
    if (name == "vrk5") return Format::Vrk5;
    return std::nullopt;
}

std::string_view format_name(Format format) {
    switch (format) {
        case Format::Vrk3: return "vrk3";
        case Format::Vrk4: return "vrk4";
        case Format::Vrk5: return "vrk5";
    }
    // Reached only when the value matches no enumerator, for example one cast from an integer;
    // such a value is named "vrk4".
    return "vrk4";
}

parsing::FilterOptions filter_options_for(Format format) {
    parsing::FilterOptions options;
    switch (format) {
        case Format::Vrk3: options.vrk3(); break;
        case Format::Vrk4: options.vrk4(); break;
        case Format::Vrk5: options.vrk5(); break;
    }
    // Added after the preset is chosen, so every format gets the same end-of-turn stop.
    options.with_exclusive_stops({std::string(kEndOfTurnToken)});
    return options;
}

}  // namespace vantel_parlan::openai
