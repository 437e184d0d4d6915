#pragma once
// PyFilter: one streaming filter engine per generation, with the name of how it was made.
#include <nanobind/nanobind.h>

namespace vantel_parlan::python {

void bind_filter(nanobind::module_& module);

}  // namespace vantel_parlan::python
