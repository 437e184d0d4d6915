// The vision parser on hostile text: it either splits the text into segments or reports the
// first malformed block. Text segments stand byte for byte as they were, so valid UTF-8 input
// gives valid UTF-8 segments, and the serialised form must always be writable.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz_support.hpp"
#include "vision/vision.hpp"

using namespace vantel_parlan;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    const bool valid = fuzz::valid_utf8(text);
    const auto result = vision::parse_vision_generation(text);
    if (const auto* error = std::get_if<vision::VisionParseError>(&result)) {
        fuzz::check(error->offset <= text.size(), "an error offset lies inside the text");
        if (valid) fuzz::check_utf8(error->to_string(), "error message is valid UTF-8");
        return 0;
    }
    const auto& generation = std::get<vision::VisionGeneration>(result);
    std::size_t text_bytes = 0;
    for (const auto& segment : generation.segments) {
        if (segment.is_text()) {
            fuzz::check(text.find(segment.text()) != std::string_view::npos, "a text segment is a piece of the input");
            text_bytes += segment.text().size();
            continue;
        }
        if (!valid) continue;
        const auto& element = segment.element();
        fuzz::check_utf8(element.type, "element type is valid UTF-8");
        if (element.description) fuzz::check_utf8(*element.description, "element description is valid UTF-8");
        if (element.title) fuzz::check_utf8(*element.title, "element title is valid UTF-8");
        if (element.html) fuzz::check_utf8(*element.html, "element html is valid UTF-8");
    }
    fuzz::check(text_bytes <= text.size(), "text segments are no longer than the input");
    if (valid) {
        for (const auto& segment : generation.segments) {
            if (segment.is_text()) fuzz::check_utf8(segment.text(), "text segment is valid UTF-8");
        }
        const std::string serialised = vision::to_json(generation).dump();
        fuzz::check_utf8(serialised, "serialised generation is valid UTF-8");
        const auto again = nlohmann::ordered_json::parse(serialised);
        fuzz::check(again == vision::to_json(generation), "serialised generation reads back the same");
    }
    return 0;
}
