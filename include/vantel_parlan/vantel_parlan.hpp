#pragma once
// vantel_parlan C++ API: everything in one include.
//
//   Filter, FilterOptions, FilterResult      vantel_parlan/filter.hpp
//   render_vrk3/4/5, RenderVrk3/4Options      vantel_parlan/render.hpp
//   Message, Content, Tool, Citation, ...     vantel_parlan/conversation.hpp
//   parse_vision_generation                   vantel_parlan/vision.hpp
//   Error, ErrorKind, Result                  vantel_parlan/error.hpp
//
// Link with vantel_parlan::vantel_parlan (CMake) or -lvantel_parlan.
#include <string_view>

#include "conversation.hpp"
#include "error.hpp"
#include "filter.hpp"
#include "render.hpp"
#include "version.h"
#include "vision.hpp"

namespace vantel_parlan {

// The version of the library loaded at run time, e.g. "0.1.0"; PARLAN_VERSION_STRING is the
// version of these headers.
VANTEL_PARLAN_EXPORT std::string_view version() noexcept;

}  // namespace vantel_parlan
