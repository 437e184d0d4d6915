#pragma once
// How the JSON tool-call reader classifies a parameter value: the handlers for each kind are
// members of ActionFilter (action_filter.hpp) and live in param_filter.cpp.
#include <cstdint>

namespace vantel_parlan::parsing {

// Which handler reads the current parameter value: the first character decides between a
// complex value (string, list, object), a basic one (number, literal) and the end of the object.
enum class ParamValueKind : std::uint8_t { Beginning = 0, Complex = 1, Basic = 2, End = 3 };

}  // namespace vantel_parlan::parsing
