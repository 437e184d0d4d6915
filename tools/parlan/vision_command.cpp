// parlan vision: a vision generation split into text and element segments.
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "command_line.hpp"
#include "commands.hpp"
#include "json_output.hpp"
#include "parsing/records_json.hpp"
#include "vision/vision.hpp"

namespace vantel_parlan::tools {

namespace {

// Printed verbatim by --help; the command takes no other option.
constexpr std::string_view kVisionHelp = R"(usage: parlan vision GENERATION.txt|-

Splits a vision generation into text segments and [visual_element] blocks (type, bounding box,
description, title, html) and prints them as JSON. A block left open or a bounding box that
cannot be read ends with the parser's message and exit status 1.

example:
  parlan vision examples/generations/vision.txt
)";

}  // namespace

// Accepts exactly one positional argument, where "-" means standard input. --help prints at its
// position and returns 0, after earlier arguments have been checked.
int run_vision(const std::vector<std::string>& args) {
    std::optional<std::string> input;
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h") {
            std::cout << kVisionHelp;
            return 0;
        }
        if (arg.size() > 1 && arg.starts_with("-")) throw UsageError{"unknown option: " + arg};
        if (input) throw UsageError{"only one generation file may be given"};
        input = arg;
    }
    if (!input) throw UsageError{"a generation file (or - for standard input) is required"};
    const auto parsed = vision::parse_vision_generation(read_input(*input));
    // A parse error is reported with the input's name, or "<stdin>" for "-", followed by the
    // parser's message.
    if (const auto* error = std::get_if<vision::VisionParseError>(&parsed)) {
        throw CommandFailure{(*input == "-" ? std::string("<stdin>") : *input) + ": " + error->to_string()};
    }
    // Pretty-printed with an indent of 2 plus a trailing newline, unlike render, which adds no
    // newline.
    std::cout << dump_json(vision::to_json(std::get<vision::VisionGeneration>(parsed)), 2) << "\n";
    return 0;
}

}  // namespace vantel_parlan::tools
