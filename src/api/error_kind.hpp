/*
 * Translates a core failure kind into the public ErrorKind case by case, each named kind to its
 * namesake, so the public numbering does not depend on the core's.
 */
#pragma once
// The public failure kind (C++ ErrorKind, C ParlanErrorKind: the same numbers) of a core failure.
#include "error/parlan_error.hpp"
#include "vantel_parlan/error.hpp"

namespace vantel_parlan::api {

inline ErrorKind error_kind(error::ParlanErrorKind kind) noexcept {
    switch (kind) {
        case error::ParlanErrorKind::Unknown: return ErrorKind::Unknown;
        case error::ParlanErrorKind::JsonSerialization: return ErrorKind::JsonSerialization;
        case error::ParlanErrorKind::LiquidTemplate: return ErrorKind::LiquidTemplate;
        case error::ParlanErrorKind::JinjaTemplate: return ErrorKind::JinjaTemplate;
        case error::ParlanErrorKind::TemplateValidation: return ErrorKind::TemplateValidation;
        case error::ParlanErrorKind::VisionParse: return ErrorKind::VisionParse;
        case error::ParlanErrorKind::OutOfMemory: return ErrorKind::OutOfMemory;
    }
    // Reached only by a value that matches no listed enumerator, such as a number cast into the
    // enum. It is reported as Internal rather than guessed.
    return ErrorKind::Internal;
}

}  // namespace vantel_parlan::api
