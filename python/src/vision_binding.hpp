#pragma once
// parse_vision_generation: a vision model's output as dicts of text and element segments.
#include <nanobind/nanobind.h>

namespace vantel_parlan::python {

void bind_vision(nanobind::module_& module);

}  // namespace vantel_parlan::python
