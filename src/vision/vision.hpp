#pragma once
// Splits the textual output of a vision model into runs of text and parsed visual elements.
// A block is a line "[visual_element]", key lines ("type: table", "bbox: 0,0,10,10", ...) with
// continuation lines, and a line "[/visual_element]".
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantel_parlan::vision {

struct VisionBBox {
    std::int32_t top_left_x = 0;
    std::int32_t top_left_y = 0;
    std::int32_t bottom_right_x = 0;
    std::int32_t bottom_right_y = 0;
    bool operator==(const VisionBBox&) const = default;
};

struct VisionElement {
    std::string type;
    std::optional<VisionBBox> bbox;
    std::optional<std::string> description;
    std::optional<std::string> title;
    std::optional<std::string> html;
    bool operator==(const VisionElement&) const = default;
};

// A segment is either a run of text (byte for byte as it stood) or one parsed element.
struct VisionSegment {
    std::variant<std::string, VisionElement> value;

    bool is_text() const noexcept { return std::holds_alternative<std::string>(value); }
    const std::string& text() const { return std::get<std::string>(value); }
    const VisionElement& element() const { return std::get<VisionElement>(value); }
    bool operator==(const VisionSegment&) const = default;
};

struct VisionGeneration {
    std::vector<VisionSegment> segments;
    bool operator==(const VisionGeneration&) const = default;
};

struct VisionParseError {
    enum class Kind { UnclosedElement, InvalidBbox };
    Kind kind = Kind::UnclosedElement;
    std::size_t offset = 0;  // UnclosedElement: byte offset of the line that opened the block
    std::string value;       // InvalidBbox: the whole trimmed bbox value

    std::string to_string() const;
    bool operator==(const VisionParseError&) const = default;
};

using VisionParseResult = std::variant<VisionGeneration, VisionParseError>;

// `text` is one complete generation (UTF-8). The first error ends the parse.
VisionParseResult parse_vision_generation(std::string_view text);

std::variant<VisionBBox, VisionParseError> parse_bbox(std::string_view value);

// The serialised shape hosts receive: {"segments": [{"type": "text", "text": ...},
// {"type": "element", "element": {"type", "bbox"?, "description"?, "title"?, "html"?}}]}.
nlohmann::ordered_json to_json(const VisionGeneration& generation);

}  // namespace vantel_parlan::vision
