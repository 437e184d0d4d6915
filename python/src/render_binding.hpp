#pragma once
// The three render functions: a configuration dict in, the prompt string out.
#include <nanobind/nanobind.h>

namespace vantel_parlan::python {

void bind_render(nanobind::module_& module);

}  // namespace vantel_parlan::python
