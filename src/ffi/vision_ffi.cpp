// The vision call of the C interface.
#include <memory>
#include <string_view>

#include "ffi/c_strings.hpp"
#include "ffi/guarded_call.hpp"
#include "vision/vision.hpp"
#include "text/utf8.hpp"
#include "vantel_parlan/parlan.h"

namespace {

namespace ffi = vantel_parlan::ffi;
using namespace vantel_parlan::vision;

// Output strings cannot carry a NUL of their own; such a string is handed out empty.
char* copy_without_nul(std::string_view text) {
    // The check covers the whole view, so "ab\0c" becomes "" rather than "ab".
    return ffi::copy_c_string(text.find('\0') == std::string_view::npos ? text : std::string_view());
}

// An absent value stays a null pointer, so C callers can tell it apart from an empty string.
char* copy_optional(const std::optional<std::string>& text) { return text ? copy_without_nul(*text) : nullptr; }

// Frees what to_c_generation attaches to an element; bbox came from new, so delete matches it.
void free_element(CVisionElement* element) noexcept {
    if (element == nullptr) return;
    ffi::free_c_string(element->type);
    delete element->bbox;
    ffi::free_c_string(element->description);
    ffi::free_c_string(element->title);
    ffi::free_c_string(element->html);
    delete element;
}

// Both the text and the element of each counted segment are released, whatever its segment_type;
// to_c_generation sets only one of them.
void free_generation(CVisionGeneration* generation) noexcept {
    if (generation == nullptr) return;
    for (std::size_t i = 0; i < generation->segments_len; ++i) {
        ffi::free_c_string(generation->segments[i].text);
        free_element(generation->segments[i].element);
    }
    ffi::free_c_array(generation->segments);
    delete generation;
}

// The segments array is sized and counted before it is filled, so a tree left half-built by a
// failed allocation is still safe to free.
CVisionGeneration* to_c_generation(const VisionGeneration& generation) {
    // Held by a unique_ptr that calls free_generation, so a throw partway frees the segments
    // copied so far.
    std::unique_ptr<CVisionGeneration, void (*)(CVisionGeneration*)> out(new CVisionGeneration(), free_generation);
    out->segments = ffi::new_c_array<CVisionSegment>(generation.segments.size());
    out->segments_len = generation.segments.size();
    for (std::size_t i = 0; i < generation.segments.size(); ++i) {
        const VisionSegment& segment = generation.segments[i];
        CVisionSegment& c = out->segments[i];
        if (segment.is_text()) {
            // segment_type 0 marks a text segment and 1 an element segment; only the matching
            // field is set.
            c.segment_type = 0;
            c.text = copy_without_nul(segment.text());
            continue;
        }
        const VisionElement& e = segment.element();
        c.segment_type = 1;
        // The element is attached to its segment before its strings are copied, so free_generation
        // reaches it if a later copy throws.
        c.element = new CVisionElement();
        c.element->type = copy_without_nul(e.type);
        if (e.bbox) {
            c.element->bbox =
                new CVisionBBox{e.bbox->top_left_x, e.bbox->top_left_y, e.bbox->bottom_right_x, e.bbox->bottom_right_y};
        }
        c.element->description = copy_optional(e.description);
        c.element->title = copy_optional(e.title);
        c.element->html = copy_optional(e.html);
    }
    return out.release();
}

}  // namespace

extern "C" {

CVisionGenerationResult* parlan_parse_vision_generation(const char* text) {
    // nothrow new, so running out of memory returns null instead of an exception crossing the C
    // boundary.
    auto* record = new (std::nothrow) CVisionGenerationResult();
    if (record == nullptr) return nullptr;
    try {
        if (text == nullptr) {
            record->error = ffi::copy_c_string("null text pointer");
            record->error_kind = PARLAN_ERROR_INVALID_ARGUMENT;
            return record;
        }
        // Reads up to the first NUL byte; that is all of the text the parse sees.
        const std::string_view input(text);
        // Checked before parsing, so bad UTF-8 fails as an invalid argument, not as a vision parse
        // error.
        if (!vantel_parlan::text::is_valid(input)) {
            record->error = ffi::copy_c_string("text is not valid UTF-8");
            record->error_kind = PARLAN_ERROR_INVALID_ARGUMENT;
            return record;
        }
        const VisionParseResult parsed = parse_vision_generation(input);
        // A parse failure sets only the error with the vision-parse kind; generation stays null.
        if (const auto* error = std::get_if<VisionParseError>(&parsed)) {
            record->error = ffi::copy_c_string(error->to_string());
            record->error_kind = PARLAN_ERROR_VISION_PARSE;
        } else {
            record->generation = to_c_generation(std::get<VisionGeneration>(parsed));
        }
    } catch (...) {
        // Any exception, such as an allocation failing in to_c_generation, goes to with_error with
        // an internal-failure message.
        return ffi::with_error(record, [] { return ffi::internal_failure_message(std::current_exception()); });
    }
    return record;
}

// Frees the generation tree and the error message, then the record itself.
void parlan_vision_generation_free(CVisionGenerationResult* result) {
    if (result == nullptr) return;
    free_generation(result->generation);
    ffi::free_c_string(result->error);
    delete result;
}

}  // extern "C"
