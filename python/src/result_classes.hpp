#pragma once
// The read-only result classes. Each wraps one filter record; attributes convert the record's
// field on every read, so list attributes give a new list of new objects each time.
#include <Python.h>

#include <new>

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

nanobind::handle aggregated_result_class() noexcept;

// A new FilterAggregatedResult object holding the record `make` returns, built in the object's
// own storage rather than moved there: a streaming loop makes one per token. The object is
// allocated before `make` runs; if `make` throws, the unfinished object is freed unread.
template <typename Make>
PyObject* new_aggregated_result_from(Make&& make) {
    nanobind::object instance = nanobind::inst_alloc(aggregated_result_class());
    new (nanobind::inst_ptr<parsing::FilterAggregatedResult>(instance)) parsing::FilterAggregatedResult(make());
    nanobind::inst_mark_ready(instance);
    return instance.release().ptr();
}

}  // namespace vantel_parlan::python
