#pragma once
// Module-level functions as plain CPython functions (see call_support.hpp for why).
#include <Python.h>

#include <nanobind/nanobind.h>

namespace vantel_parlan::python {

// Adds `definition` as a function of `module`; it must live as long as the interpreter.
void add_function(nanobind::module_& module, PyMethodDef* definition);

}  // namespace vantel_parlan::python
