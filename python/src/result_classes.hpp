#pragma once
// The read-only result classes. Each wraps one filter record; attributes convert the record's
// field on every read, so list attributes give a new list of new objects each time.
#include <Python.h>

#include <nanobind/nanobind.h>

#include "parsing/records.hpp"

namespace vantel_parlan::python {

// Registers the six classes on `module`. Only FilterAggregatedResult, AccumulatedToolCall and
// SearchQueryDelta stay module attributes; the others are reached through attribute values.
void bind_result_classes(nanobind::module_& module);

// The record of a FilterAggregatedResult object, or nullptr when `object` is not one.
const parsing::FilterAggregatedResult* aggregated_result_of(PyObject* object);

// A new FilterAggregatedResult object that takes over `result`.
PyObject* new_aggregated_result(parsing::FilterAggregatedResult&& result);

}  // namespace vantel_parlan::python
