/*
 * Exposes six parsing records to Python as read-only classes whose attributes are computed from
 * the wrapped C++ record on each read. Each class has a getter table, and register_class adds
 * shared __repr__, __eq__ and to_dict methods built from that same table and record type, then
 * makes instances unhashable. List attributes build fresh instances of the other classes through
 * the handles in the file-wide `types`, so bind_result_classes must run before any attribute read
 * or any call to new_aggregated_result. Other binding code recognises and creates
 * FilterAggregatedResult objects only through aggregated_result_of and new_aggregated_result.
 */
#include "result_classes.hpp"

#include <string>
#include <utility>
#include <vector>

#include "call_support.hpp"
#include "parsing/records_json.hpp"
#include "python_json.hpp"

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
// An nb::handle holds no reference of its own. These stay empty until bind_result_classes fills
// them, and every list getter reads them at call time.
ResultTypes types;

// The unsigned 64-bit conversion keeps the full range: 18446744073709551615 becomes that exact
// Python int, with no wrap to a negative number.
PyObject* new_int(std::uint64_t value) { return owned(PyLong_FromUnsignedLongLong(value)); }

template <typename T>
PyObject* new_object_list(nb::handle cls, const std::vector<T>& items) {
    // PyList_New leaves every slot NULL, and PyList_SET_ITEM stores each new reference without
    // adding one. nb::steal owns the list while it fills, so a throw part way frees the list and
    // the items already stored; list deallocation skips the NULL slots.
    nb::object list = nb::steal(owned(PyList_New(static_cast<Py_ssize_t>(items.size()))));
    for (std::size_t i = 0; i < items.size(); ++i) {
        PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), new_instance<T>(cls, items[i]));
    }
    // release() passes the list's reference to the caller without dropping it.
    return list.release().ptr();
}

// Same fill pattern as new_object_list, with one Python str per string.
PyObject* new_text_list(const std::vector<std::string>& items) {
    nb::object list = nb::steal(owned(PyList_New(static_cast<Py_ssize_t>(items.size()))));
    for (std::size_t i = 0; i < items.size(); ++i)
        PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), new_text(items[i]));
    return list.release().ptr();
}

// Same fill pattern again, with each index made through new_int, so the full 64-bit range is kept.
PyObject* new_int_list(const std::vector<std::uint64_t>& items) {
    nb::object list = nb::steal(owned(PyList_New(static_cast<Py_ssize_t>(items.size()))));
    for (std::size_t i = 0; i < items.size(); ++i)
        PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), new_int(items[i]));
    return list.release().ptr();
}

// An absent value gives None (a new reference). A present value, even an empty string, gives a
// str: "" becomes ''.
PyObject* new_optional_text(const std::optional<std::string>& text) {
    if (!text) Py_RETURN_NONE;
    return new_text(*text);
}

// A getter of one attribute of record type T: `read` turns the record into a new Python value.
template <typename T, auto read>
PyObject* getter(PyObject* self, void*) {
    return guarded([&] { return read(wrapped<T>(self)); });
}

// The lambda is the template argument itself, so each attribute gets its own plain getter function
// with no closure state. A captureless lambda as a non-type template argument needs C++20.
#define VP_GETTER(Record, field, conversion) \
    getter<Record, [](const Record& record) { return conversion(record.field); }>

// These helpers bind a class handle to new_object_list, which gives the one-argument form that a
// VP_GETTER conversion is called with.
PyObject* tool_calls_of(const std::vector<AccumulatedToolCall>& calls) {
    return new_object_list(types.tool_call, calls);
}
PyObject* citations_of(const std::vector<FilterCitation>& items) { return new_object_list(types.citation, items); }
PyObject* search_queries_of(const std::vector<SearchQueryDelta>& items) {
    return new_object_list(types.search_query, items);
}
PyObject* parameters_of(const std::vector<FilterToolParameter>& items) {
    return new_object_list(types.parameter, items);
}
PyObject* sources_of(const std::vector<Source>& items) { return new_object_list(types.source, items); }
// PyBool_FromLong returns a new reference to True or False.
PyObject* new_bool(bool value) { return owned(PyBool_FromLong(value ? 1 : 0)); }
PyObject* text_of_field(const std::string& text) { return new_text(text); }

// The row order sets the field order in repr. The all-null row ends the table, and record_repr's
// loop stops at it.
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
     "Document ids of the cited results, aligned with tool_result_indices (empty without message history)", nullptr},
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

// "Name(field=repr, ...)" over the class's attributes, in their table order: what a reader
// needs to see in a debugger or a log line, built from the same getters as attribute reads.
template <typename T, const char* name, PyGetSetDef* getters>
PyObject* record_repr(PyObject* self, PyObject*) {
    // Example: a SearchQueryDelta with index 0 and text "hi" gives "SearchQueryDelta(index=0,
    // text='hi')". Nested records show their own repr inside list reprs.
    return guarded([&] {
        wrapped<T>(self);
        std::string out(name);
        out += '(';
        for (PyGetSetDef* getter = getters; getter->name != nullptr; ++getter) {
            if (getter != getters) out += ", ";
            out += getter->name;
            out += '=';
            // Each field is read through normal attribute lookup, so repr shows exactly what a
            // user read would return. Any failure propagates through `owned`.
            nb::object value = nb::steal(owned(PyObject_GetAttrString(self, getter->name)));
            nb::object text = nb::steal(owned(PyObject_Repr(value.ptr())));
            std::string scratch;
            out += text_of(text.ptr(), scratch);
        }
        out += ')';
        return new_text(out);
    });
}

// Records are equal when every field is; a value of another type is left to its own __eq__.
template <typename T>
PyObject* record_eq(PyObject* self, PyObject* other) {
    return guarded([&]() -> PyObject* {
        // The comparison is of exact types, so a subclass instance never equals a base instance
        // here. NotImplemented lets Python try the reflected __eq__ and then fall back to
        // identity, so `record == 3` is False.
        if (Py_TYPE(other) != Py_TYPE(self)) {
            Py_INCREF(Py_NotImplemented);
            return Py_NotImplemented;
        }
        // Equality is T's own operator== on the two wrapped records.
        return owned(PyBool_FromLong(wrapped<T>(self) == wrapped<T>(other) ? 1 : 0));
    });
}

// For FilterToolParameter this non-template overload wins over the template, so parameters get
// this hand-built object with "name" before "value_delta". Every other record goes through
// parsing::to_json.
nlohmann::ordered_json record_json(const FilterToolParameter& parameter) {
    return {{"name", parameter.name}, {"value_delta", parameter.value_delta}};
}
template <typename T>
nlohmann::ordered_json record_json(const T& record) {
    return parsing::to_json(record);
}

template <typename T>
PyObject* record_to_dict(PyObject* self, PyObject*) {
    // The ordered JSON becomes plain Python dicts and lists, keeping the key order that to_json
    // produced.
    return guarded([&] { return json_to_python(record_json(wrapped<T>(self))); });
}

template <auto function>
PyCFunction as_function() {
    // The two-step cast through void(*)() makes the function-pointer conversion explicit. The
    // function must still take the arguments its METH_ flags declare.
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

// The value methods every result class shares. The tables must outlive the interpreter.
template <typename T, const char* name, PyGetSetDef* getters>
struct ValueMethods {
    // `static inline` gives each instantiation exactly one definition with static storage. The
    // address passed to add_method therefore stays valid for as long as the class exists.
    static inline PyMethodDef repr = {"__repr__", as_function<record_repr<T, name, getters>>(), METH_NOARGS,
                                      "__repr__($self)\n--\n\nReturn repr(self)."};
    static inline PyMethodDef eq = {"__eq__", as_function<record_eq<T>>(), METH_O,
                                    "__eq__($self, value)\n--\n\nReturn self==value."};
    static inline PyMethodDef to_dict = {
        "to_dict", as_function<record_to_dict<T>>(), METH_NOARGS,
        "to_dict($self)\n--\n\nThe record as plain dicts, lists, str, int and bool, ready for json.dumps."};
};

template <typename T, const char* name, PyGetSetDef* getters>
nb::handle register_class(nb::module_& module, const char* doc) {
    // `name` is a template parameter so that ValueMethods and record_repr can use it at compile
    // time. That is why the class names below are char arrays with linkage.
    nb::class_<T> cls(module, name, doc);
    add_getters(cls, getters);
    using Methods = ValueMethods<T, name, getters>;
    add_method(cls, &Methods::repr);
    add_method(cls, &Methods::eq);
    add_method(cls, &Methods::to_dict);
    // Equal records must hash alike; lists inside make them unhashable, as a dict of them is.
    if (PyObject_SetAttrString(cls.ptr(), "__hash__", Py_None) != 0) throw nb::python_error();
    return cls;
}

// Arrays rather than pointers to literals, because a string literal cannot be a template argument.
// Each array is both the Python class name and the repr prefix.
constexpr char kParameterName[] = "FilterToolParameter";
constexpr char kSourceName[] = "Source";
constexpr char kCitationName[] = "FilterCitation";
constexpr char kToolCallName[] = "AccumulatedToolCall";
constexpr char kAggregatedName[] = "FilterAggregatedResult";
constexpr char kSearchQueryName[] = "SearchQueryDelta";

}  // namespace

void bind_result_classes(nb::module_& module) {
    types.parameter = register_class<FilterToolParameter, kParameterName, parameter_getters>(module, kParameterDoc);
    types.source = register_class<Source, kSourceName, source_getters>(module, kSourceDoc);
    types.citation = register_class<FilterCitation, kCitationName, citation_getters>(module, kCitationDoc);
    // Reached only through attribute values, never as module attributes. Once the module no
    // longer holds them, this file's handles must keep them alive for the interpreter's life.
    types.parameter.inc_ref();
    types.source.inc_ref();
    types.citation.inc_ref();
    for (const char* name : {kParameterName, kSourceName, kCitationName}) {
        if (PyObject_DelAttrString(module.ptr(), name) != 0) throw nb::python_error();
    }
    // These three stay module attributes, and that reference is what keeps their handles valid.
    types.tool_call = register_class<AccumulatedToolCall, kToolCallName, tool_call_getters>(
        module, "A tool call accumulated from one or more deltas.");
    types.aggregated =
        register_class<FilterAggregatedResult, kAggregatedName, aggregated_getters>(module, kAggregatedDoc);
    types.search_query = register_class<SearchQueryDelta, kSearchQueryName, search_query_getters>(
        module, "A search query delta extracted from the stream.");
}

const parsing::FilterAggregatedResult* aggregated_result_of(PyObject* object) {
    // PyObject_TypeCheck also accepts subclasses. A wrong type gives nullptr without setting a
    // Python error, so the caller decides how to report it.
    if (!PyObject_TypeCheck(object, reinterpret_cast<PyTypeObject*>(types.aggregated.ptr()))) return nullptr;
    return &wrapped<FilterAggregatedResult>(object);
}

nb::handle aggregated_result_class() noexcept { return types.aggregated; }

PyObject* new_aggregated_result(parsing::FilterAggregatedResult&& result) {
    // The record is moved into the new instance, and the caller's record is left moved-from.
    return new_instance<FilterAggregatedResult>(types.aggregated, std::move(result));
}

}  // namespace vantel_parlan::python
