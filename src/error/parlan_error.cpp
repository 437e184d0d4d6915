/*
 * Builds the library's error values: each factory fixes one kind and keeps the failing component's
 * text as the detail, and to_string puts the kind's fixed prefix in front of that detail. The
 * Unknown and OutOfMemory factories pass an empty detail, and to_string ignores the detail for
 * those two kinds.
 */
#include "error/parlan_error.hpp"

#include <utility>

namespace vantel_parlan::error {

ParlanError ParlanError::unknown() { return ParlanError(ParlanErrorKind::Unknown, {}); }

ParlanError ParlanError::json_serialization(std::string detail) {
    return ParlanError(ParlanErrorKind::JsonSerialization, std::move(detail));
}

ParlanError ParlanError::liquid_template(std::string detail) {
    return ParlanError(ParlanErrorKind::LiquidTemplate, std::move(detail));
}

ParlanError ParlanError::jinja_template(std::string detail) {
    return ParlanError(ParlanErrorKind::JinjaTemplate, std::move(detail));
}

ParlanError ParlanError::template_validation(std::string message) {
    return ParlanError(ParlanErrorKind::TemplateValidation, std::move(message));
}

ParlanError ParlanError::vision_parse(std::string detail) {
    return ParlanError(ParlanErrorKind::VisionParse, std::move(detail));
}

// The {} argument builds an empty std::string, so this constructor call allocates nothing.
ParlanError ParlanError::out_of_memory() noexcept { return ParlanError(ParlanErrorKind::OutOfMemory, {}); }

std::string ParlanError::to_string() const {
    switch (kind_) {
        case ParlanErrorKind::Unknown: return "unknown parlan error";
        case ParlanErrorKind::JsonSerialization: return "JSON serialization error: " + detail_;
        // The two engines share a prefix on purpose: callers are not told which engine failed.
        case ParlanErrorKind::LiquidTemplate:
        case ParlanErrorKind::JinjaTemplate: return "Template parsing error: " + detail_;
        case ParlanErrorKind::TemplateValidation: return "Template validation error: " + detail_;
        case ParlanErrorKind::VisionParse: return "Vision generation parse error: " + detail_;
        case ParlanErrorKind::OutOfMemory: return "out of memory";
    }
    // Reached only when kind_ holds a value that is none of the enumerators, e.g. one made by
    // casting an integer.
    return "unknown parlan error";
}

}  // namespace vantel_parlan::error
