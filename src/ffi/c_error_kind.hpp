#pragma once
// The C code (ParlanErrorKind) of a core failure. Inline, so that every C entry file can use it
// without linking the others.
#include "api/error_kind.hpp"
#include "error/parlan_error.hpp"

namespace vantel_parlan::ffi {

inline int c_error_kind(error::ParlanErrorKind kind) noexcept { return static_cast<int>(api::error_kind(kind)); }

}  // namespace vantel_parlan::ffi
