#include "result_classes.hpp"

#include <string>
#include <utility>
#include <vector>

#include "call_support.hpp"

namespace vantel_parlan::python {

namespace {

using parsing::AccumulatedToolCall;
using parsing::FilterAggregatedResult;
using parsing::FilterCitation;
using parsing::FilterToolParameter;
using parsing::SearchQueryDelta;
using parsing::Source;

// The class objects, kept by the binding layer's registry for the life of the interpreter.
struct ResultTypes {
    nb::handle aggregated;
    nb::handle tool_call;
    nb::handle parameter;
    nb::handle search_query;
    nb::handle citation;
    nb::handle source;
};
ResultTypes types;

PyObject* new_int(std::uint64_t value) { return owned(PyLong_FromUnsignedLongLong(value)); }

template <typename T>
PyObject* new_object_list(nb::handle cls, const std::vector<T>& items) {
    nb::object list = nb::steal(owned(PyList_New(static_cast<Py_ssize_t>(items.size()))));
    for (std::size_t i = 0; i < items.size(); ++i) {
        PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), new_instance<T>(cls, items[i]));
    }
    return list.release().ptr();
}

PyObject* new_text_list(const std::vector<std::string>& items) {
    nb::object list = nb::steal(owned(PyList_New(static_cast<Py_ssize_t>(items.size()))));
    for (std::size_t i = 0; i < items.size(); ++i) PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), new_text(items[i]));
    return list.release().ptr();
}

PyObject* new_int_list(const std::vector<std::uint64_t>& items) {
    nb::object list = nb::steal(owned(PyList_New(static_cast<Py_ssize_t>(items.size()))));
    for (std::size_t i = 0; i < items.size(); ++i) PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), new_int(items[i]));
    return list.release().ptr();
}

PyObject* new_optional_text(const std::optional<std::string>& text) {
    if (!text) Py_RETURN_NONE;
    return new_text(*text);
}

// A getter of one attribute of record type T: `read` turns the record into a new Python value.
template <typename T, auto read>
PyObject* getter(PyObject* self, void*) {
    return guarded([&] { return read(wrapped<T>(self)); });
}

#define VP_GETTER(Record, field, conversion) \
    getter<Record, [](const Record& record) { return conversion(record.field); }>

PyObject* tool_calls_of(const std::vector<AccumulatedToolCall>& calls) { return new_object_list(types.tool_call, calls); }
PyObject* citations_of(const std::vector<FilterCitation>& items) { return new_object_list(types.citation, items); }
PyObject* search_queries_of(const std::vector<SearchQueryDelta>& items) {
    return new_object_list(types.search_query, items);
}
PyObject* parameters_of(const std::vector<FilterToolParameter>& items) { return new_object_list(types.parameter, items); }
PyObject* sources_of(const std::vector<Source>& items) { return new_object_list(types.source, items); }
PyObject* new_bool(bool value) { return owned(PyBool_FromLong(value ? 1 : 0)); }
PyObject* text_of_field(const std::string& text) { return new_text(text); }

PyGetSetDef aggregated_getters[] = {
    {"content", VP_GETTER(FilterAggregatedResult, content, new_optional_text), nullptr,
     "Non-reasoning text content, if any.", nullptr},
    {"reasoning", VP_GETTER(FilterAggregatedResult, reasoning, new_optional_text), nullptr,
     "Reasoning/thinking text content, if any.", nullptr},
    {"tool_calls", VP_GETTER(FilterAggregatedResult, tool_calls, tool_calls_of), nullptr,
     "Tool call deltas (streaming) or accumulated tool calls (unary).", nullptr},
    {"citations", VP_GETTER(FilterAggregatedResult, citations, citations_of), nullptr,
     "Citations extracted from the text.", nullptr},
    {"search_queries", VP_GETTER(FilterAggregatedResult, search_queries, search_queries_of), nullptr,
     "Search query deltas extracted from the stream.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyGetSetDef tool_call_getters[] = {
    {"index", VP_GETTER(AccumulatedToolCall, index, new_int), nullptr, "Index of this tool call in the sequence.",
     nullptr},
    {"id", VP_GETTER(AccumulatedToolCall, id, text_of_field), nullptr, "Tool call ID.", nullptr},
    {"name", VP_GETTER(AccumulatedToolCall, name, text_of_field), nullptr, "Tool name.", nullptr},
    {"arguments", VP_GETTER(AccumulatedToolCall, arguments, text_of_field), nullptr, "JSON-encoded arguments string.",
     nullptr},
    {"processed_params", VP_GETTER(AccumulatedToolCall, processed_params, parameters_of), nullptr,
     "Structured parameters (if `stream_processed_params` is enabled).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyGetSetDef parameter_getters[] = {
    {"name", VP_GETTER(FilterToolParameter, name, text_of_field), nullptr, "Parameter name", nullptr},
    {"value_delta", VP_GETTER(FilterToolParameter, value_delta, text_of_field), nullptr,
     "Incremental parameter value (may be partial JSON)", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyGetSetDef search_query_getters[] = {
    {"index", VP_GETTER(SearchQueryDelta, index, new_int), nullptr, "Index of this search query.", nullptr},
    {"text", VP_GETTER(SearchQueryDelta, text, text_of_field), nullptr, "Search query text.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyGetSetDef citation_getters[] = {
    {"start_index", VP_GETTER(FilterCitation, start_index, new_int), nullptr,
     "Character index where the cited text starts", nullptr},
    {"end_index", VP_GETTER(FilterCitation, end_index, new_int), nullptr,
     "Character index where the cited text ends (exclusive)", nullptr},
    {"text", VP_GETTER(FilterCitation, text, text_of_field), nullptr, "The cited text", nullptr},
    {"sources", VP_GETTER(FilterCitation, sources, sources_of), nullptr,
     "Sources (tool calls and their results) backing this citation", nullptr},
    {"is_thinking", VP_GETTER(FilterCitation, is_thinking, new_bool), nullptr,
     "True if this citation appears in a thinking/reasoning block", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyGetSetDef source_getters[] = {
    {"tool_call_index", VP_GETTER(Source, tool_call_index, new_int), nullptr,
     "Index of the tool call that produced these results", nullptr},
    {"tool_result_indices", VP_GETTER(Source, tool_result_indices, new_int_list), nullptr,
     "Indices of specific results from this tool call", nullptr},
    {"document_ids", VP_GETTER(Source, document_ids, new_text_list), nullptr,
     "Document ids of the cited results, aligned with tool_result_indices (empty without message history)",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

#undef VP_GETTER

constexpr const char* kParameterDoc =
    "A parameter of a tool call.\n\n"
    "With `stream_processed_params` enabled, parameters are parsed into name-value pairs and the\n"
    "value is streamed incrementally as `value_delta`.";

constexpr const char* kCitationDoc =
    "A citation parsed from the model output.\n\n"
    "Two markup forms are read: \"<co>cited text</co: 0:[1,2],1:[0]>\" (tool-call groups, each\n"
    "naming a tool call and the indices of its results) and \"<co: 1,2>cited text</co: 1,2>\"\n"
    "(result indices of one tool call). Indices count characters of the section's text: in\n"
    "\"Hello world\", citing \"world\" gives start_index 6 and end_index 11.";

constexpr const char* kSourceDoc =
    "Where a citation's evidence comes from: a tool call and the indices of its cited results.";

constexpr const char* kAggregatedDoc =
    "Aggregated result of filter processing.\n\n"
    "Separates content, reasoning, tool calls, citations and search queries. A streaming call\n"
    "carries only what that call released; a whole-generation call carries everything.";

template <typename T>
nb::handle register_class(nb::module_& module, const char* name, const char* doc, PyGetSetDef* getters) {
    nb::class_<T> cls(module, name, doc);
    add_getters(cls, getters);
    return cls;
}

}  // namespace

void bind_result_classes(nb::module_& module) {
    types.parameter = register_class<FilterToolParameter>(module, "FilterToolParameter", kParameterDoc, parameter_getters);
    types.source = register_class<Source>(module, "Source", kSourceDoc, source_getters);
    types.citation = register_class<FilterCitation>(module, "FilterCitation", kCitationDoc, citation_getters);
    // Reached only through attribute values, never as module attributes. Once the module no
    // longer holds them, this file's handles must keep them alive for the interpreter's life.
    types.parameter.inc_ref();
    types.source.inc_ref();
    types.citation.inc_ref();
    for (const char* name : {"FilterToolParameter", "Source", "FilterCitation"}) {
        if (PyObject_DelAttrString(module.ptr(), name) != 0) throw nb::python_error();
    }
    types.tool_call = register_class<AccumulatedToolCall>(
        module, "AccumulatedToolCall", "A tool call accumulated from one or more deltas.", tool_call_getters);
    types.aggregated =
        register_class<FilterAggregatedResult>(module, "FilterAggregatedResult", kAggregatedDoc, aggregated_getters);
    types.search_query = register_class<SearchQueryDelta>(
        module, "SearchQueryDelta", "A search query delta extracted from the stream.", search_query_getters);
}

PyObject* new_aggregated_result(parsing::FilterAggregatedResult&& result) {
    return new_instance<FilterAggregatedResult>(types.aggregated, std::move(result));
}

}  // namespace vantel_parlan::python
