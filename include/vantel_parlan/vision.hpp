#pragma once
// vantel_parlan C++ API: splitting the output of a vision model into runs of text and visual
// elements. A block is a line "[visual_element]", key lines ("type: table", "bbox: 0,0,10,10",
// "title: ...", "description: ...", "html: ...") and a line "[/visual_element]".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error.hpp"

namespace vantel_parlan {

// A bounding box as the model wrote it; the four numbers are not checked against each other.
struct VisionBBox {
    std::int32_t top_left_x = 0;
    std::int32_t top_left_y = 0;
    std::int32_t bottom_right_x = 0;
    std::int32_t bottom_right_y = 0;
};

struct VisionElement {
    std::string type;
    std::optional<VisionBBox> bbox;
    std::optional<std::string> description;
    std::optional<std::string> title;
    std::optional<std::string> html;
};

// A run of text (byte for byte as it stood) or one element.
struct VisionSegment {
    std::variant<std::string, VisionElement> value;

    bool is_text() const noexcept { return std::holds_alternative<std::string>(value); }
    const std::string& text() const { return std::get<std::string>(value); }
    const VisionElement& element() const { return std::get<VisionElement>(value); }
};

struct VisionGeneration {
    std::vector<VisionSegment> segments;
};

// Parses one complete generation. Text that is not UTF-8 fails with InvalidArgument; a
// malformed block with VisionParse and the parser's message ("unclosed [visual_element] starting
// at byte offset 12", "invalid bbox value: ...").
VANTEL_PARLAN_EXPORT Result<VisionGeneration> parse_vision_generation(std::string_view text);

}  // namespace vantel_parlan
