// The C++ API's vision call.
#include "vantel_parlan/vision.hpp"

#include "vision/vision.hpp"
#include "text/utf8.hpp"

namespace vantel_parlan {

Result<VisionGeneration> parse_vision_generation(std::string_view text) {
    // Text that is not valid UTF-8 is refused as InvalidArgument before the parser runs; only the
    // parser's own failures are reported as VisionParse.
    if (!text::is_valid(text)) return Error(ErrorKind::InvalidArgument, "text is not valid UTF-8");
    vision::VisionParseResult parsed = vision::parse_vision_generation(text);
    if (const auto* error = std::get_if<vision::VisionParseError>(&parsed)) {
        return Error(ErrorKind::VisionParse, error->to_string());
    }
    VisionGeneration out;
    // parsed is a local result, so its segments are moved from instead of copied.
    auto& segments = std::get<vision::VisionGeneration>(parsed).segments;
    out.segments.reserve(segments.size());
    for (vision::VisionSegment& segment : segments) {
        // Text segments carry only their string; every other segment is an element.
        if (segment.is_text()) {
            out.segments.push_back(VisionSegment{std::move(std::get<std::string>(segment.value))});
            continue;
        }
        vision::VisionElement& e = std::get<vision::VisionElement>(segment.value);
        VisionElement element;
        element.type = std::move(e.type);
        // The box is set only when the parser found one; its four corner coordinates are copied
        // field by field.
        if (e.bbox)
            element.bbox =
                VisionBBox{e.bbox->top_left_x, e.bbox->top_left_y, e.bbox->bottom_right_x, e.bbox->bottom_right_y};
        element.description = std::move(e.description);
        element.title = std::move(e.title);
        element.html = std::move(e.html);
        out.segments.push_back(VisionSegment{std::move(element)});
    }
    return out;
}

}  // namespace vantel_parlan
