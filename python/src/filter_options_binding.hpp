#pragma once
// PyFilterOptions: a value object over one FilterOptions record. Every configuring method
// returns a new object holding a modified copy; the receiver never changes.
#include <Python.h>

#include <nanobind/nanobind.h>

#include "parsing/filter_options.hpp"

namespace vantel_parlan::python {

void bind_filter_options(nanobind::module_& module);

// A new PyFilterOptions that takes over `options`.
PyObject* new_filter_options(parsing::FilterOptions&& options);

// The method table entry of with_message_history, installed by its own binding file.
extern PyMethodDef with_message_history_method;

}  // namespace vantel_parlan::python
