/*
 * Binds FilterOptions as PyFilterOptions, a builder whose receiver is never changed from Python.
 * Each method copies the receiver's record, applies one setter to the copy, and returns a new
 * object through new_filter_options. Three templates cover the argument shapes: configure for
 * methods without arguments, switch_flag for one bool, and with_stops for one list of strings.
 * remove_token and with_chunk_size are written out in full. bind_filter_options must run before
 * any call to new_filter_options, because that function creates instances of the class stored in
 * options_class; it also installs with_message_history, which is defined in its own file.
 */
#include "filter_options_binding.hpp"

#include <string>
#include <utility>

#include "call_support.hpp"

namespace vantel_parlan::python {

namespace {

using parsing::FilterOptions;

// Empty until bind_filter_options runs; new_filter_options uses it to create instances.
nb::handle options_class;

// A method without arguments: a copy of the receiver's record, modified by `modify`.
template <auto modify>
PyObject* configure(PyObject* self, PyObject*) {
    // The setter works on a copy, so the receiver keeps its record even if `modify` throws.
    return guarded([&] {
        FilterOptions copy = wrapped<FilterOptions>(self);
        modify(copy);
        return new_filter_options(std::move(copy));
    });
}

// Wraps a member call such as vrk4() in a lambda that can be passed as a template argument to
// configure. The macro is undefined right after the method table.
#define VP_CONFIGURE(call) configure<[](FilterOptions& options) { options.call; }>

constexpr const char* kRemoveTokenParameters[] = {"token"};
// The token is read before the receiver is copied, so a bad argument raises before any copy is
// made.
PyObject* remove_token(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&] {
        Arguments arguments("remove_token", kRemoveTokenParameters, 1, args, nargs, kwnames);
        std::string scratch;
        const std::string_view token = read_text(arguments, 0, scratch);
        FilterOptions copy = wrapped<FilterOptions>(self);
        copy.remove_token(token);
        return new_filter_options(std::move(copy));
    });
}

constexpr const char* kSizeParameters[] = {"size"};
// The docstring states that 0 and 1 both mean every write, so a size of 0 is accepted here.
PyObject* with_chunk_size(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&] {
        Arguments arguments("with_chunk_size", kSizeParameters, 1, args, nargs, kwnames);
        const std::uint64_t size = read_size(arguments, 0);
        FilterOptions copy = wrapped<FilterOptions>(self);
        copy.with_chunk_size(size);
        return new_filter_options(std::move(copy));
    });
}

constexpr const char* kEnabledParameters[] = {"enabled"};
// `name` is the method name that Arguments reports in errors; it is kept as a template argument so
// that every instantiation has its own name.
template <auto set, const char* name>
PyObject* switch_flag(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&] {
        Arguments arguments(name, kEnabledParameters, 1, args, nargs, kwnames);
        const bool enabled = read_bool(arguments, 0);
        FilterOptions copy = wrapped<FilterOptions>(self);
        set(copy, enabled);
        return new_filter_options(std::move(copy));
    });
}

constexpr const char* kStopsParameters[] = {"stops"};
// The read list is moved into the setter. Per the docstrings, each call replaces the earlier
// inclusive or exclusive stops instead of adding to them.
template <auto set, const char* name>
PyObject* with_stops(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&] {
        Arguments arguments(name, kStopsParameters, 1, args, nargs, kwnames);
        std::vector<std::string> stops = read_text_list(arguments, 0);
        FilterOptions copy = wrapped<FilterOptions>(self);
        set(copy, std::move(stops));
        return new_filter_options(std::move(copy));
    });
}

// Named arrays so they can be used as `const char*` template arguments of switch_flag and
// with_stops.
constexpr char kCoflDecodeName[] = "cofl_decode_xml_text";
constexpr char kCoflNestedName[] = "cofl_nested_xml";
constexpr char kInclusiveName[] = "with_inclusive_stops";
constexpr char kExclusiveName[] = "with_exclusive_stops";

// The repr is the same fixed text for every record and shows none of its settings.
PyObject* options_repr(PyObject* self, PyObject*) {
    return guarded([&] {
        wrapped<FilterOptions>(self);
        return new_text("PyFilterOptions(...)");
    });
}

constexpr int kFastCall = METH_FASTCALL | METH_KEYWORDS;

// The same cast as in the PyFilter binding: fastcall functions are stored as PyCFunction, and
// their table flags must match their real signature.
template <auto function>
PyCFunction as_function() {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

// Every method returns a new PyFilterOptions. The text before "--" gives the signature, and the
// null entry ends the table for the loop in bind_filter_options.
PyMethodDef methods[] = {
    {"vrk3", VP_CONFIGURE(vrk3()), METH_NOARGS, "vrk3($self)\n--\n\nConfigure for the \"Vornak 3\" format."},
    {"vrk4", VP_CONFIGURE(vrk4()), METH_NOARGS, "vrk4($self)\n--\n\nConfigure for the \"Vornak 4\" format."},
    {"vrk5", VP_CONFIGURE(vrk5()), METH_NOARGS,
     "vrk5($self)\n--\n\nConfigure for the \"Vornak 5\" format (cofl-tagged tool calls)."},
    {"rag", VP_CONFIGURE(handle_rag()), METH_NOARGS, "rag($self)\n--\n\nConfigure for the RAG format."},
    {"multi_hop", VP_CONFIGURE(handle_multi_hop()), METH_NOARGS,
     "multi_hop($self)\n--\n\nConfigure for the multi-hop reasoning format."},
    {"search_query", VP_CONFIGURE(handle_search_query()), METH_NOARGS,
     "search_query($self)\n--\n\nConfigure for search query extraction."},
    {"no_tools", VP_CONFIGURE(no_tools()), METH_NOARGS,
     "no_tools($self)\n--\n\nDisable tool-call parsing by removing the action tokens.\n\n"
     "Tool-call sections are then read in whatever mode is current."},
    {"remove_token", as_function<remove_token>(), kFastCall,
     "remove_token($self, token)\n--\n\nRemove a special token from the token map (stop sequences are kept)."},
    {"start_in_answer", VP_CONFIGURE(start_in_answer()), METH_NOARGS,
     "start_in_answer($self)\n--\n\nStart in grounded-answer mode instead of the preset default."},
    {"with_chunk_size", as_function<with_chunk_size>(), kFastCall,
     "with_chunk_size($self, size)\n--\n\nSet the chunk size for output batching.\n\n"
     "Pending text is emitted only every `size`-th write; 0 and 1 both mean every write."},
    {"with_left_trimmed", VP_CONFIGURE(with_left_trimmed()), METH_NOARGS,
     "with_left_trimmed($self)\n--\n\nEnable left trimming of whitespace."},
    {"with_right_trimmed", VP_CONFIGURE(with_right_trimmed()), METH_NOARGS,
     "with_right_trimmed($self)\n--\n\nEnable right trimming of whitespace."},
    {"stream_tool_actions", VP_CONFIGURE(with_stream_tool_actions()), METH_NOARGS,
     "stream_tool_actions($self)\n--\n\nEnable streaming of tool actions."},
    {"stream_processed_params", VP_CONFIGURE(with_stream_processed_params()), METH_NOARGS,
     "stream_processed_params($self)\n--\n\nEnable streaming of processed tool parameters."},
    {"stream_non_grounded_answer", VP_CONFIGURE(with_stream_non_grounded_answer()), METH_NOARGS,
     "stream_non_grounded_answer($self)\n--\n\nEnable streaming of non-grounded answers."},
    {"cofl_decode_xml_text",
     as_function<switch_flag<[](FilterOptions& o, bool on) { o.with_cofl_decode_xml_text(on); }, kCoflDecodeName>>(),
     kFastCall,
     "cofl_decode_xml_text($self, enabled)\n--\n\n"
     "Enable or disable XML entity decoding for cofl parameter bodies.\n\n"
     "The \"Vornak 5\" preset defaults to False. The \"vrk5-strict\" variant is\n"
     "cofl_nested_xml(False) with cofl_decode_xml_text(True)."},
    {"cofl_nested_xml",
     as_function<switch_flag<[](FilterOptions& o, bool on) { o.with_cofl_nested_xml(on); }, kCoflNestedName>>(),
     kFastCall,
     "cofl_nested_xml($self, enabled)\n--\n\n"
     "Enable or disable nested \"<cofl:value>\" parameter parsing.\n\n"
     "Nested parsing is the \"Vornak 5\" default; False gives the \"vrk5-no-escape\" variant."},
    {"with_inclusive_stops",
     as_function<with_stops<[](FilterOptions& o, std::vector<std::string> s) { o.with_inclusive_stops(std::move(s)); },
                            kInclusiveName>>(),
     kFastCall,
     "with_inclusive_stops($self, stops)\n--\n\n"
     "Add inclusive stop sequences: the stream ends at them and their text is emitted.\n\n"
     "The list replaces any inclusive stops given before."},
    {"with_exclusive_stops",
     as_function<with_stops<[](FilterOptions& o, std::vector<std::string> s) { o.with_exclusive_stops(std::move(s)); },
                            kExclusiveName>>(),
     kFastCall,
     "with_exclusive_stops($self, stops)\n--\n\n"
     "Add exclusive stop sequences: the stream ends at them and their text is not emitted.\n\n"
     "The list replaces any exclusive stops given before."},
    {"__repr__", options_repr, METH_NOARGS, "__repr__($self)\n--\n\nReturn repr(self)."},
    {nullptr, nullptr, 0, nullptr},
};

#undef VP_CONFIGURE

constexpr const char* kOptionsDoc =
    "PyFilterOptions()\n--\n\n"
    "Builder for filter options.\n\n"
    "A value object: every configuring method returns a new PyFilterOptions and leaves the\n"
    "receiver unchanged, so calls chain. A fresh object has no special tokens; a preset such as\n"
    "vrk4() configures one prompt format.\n\n"
    "Example::\n\n"
    "    options = PyFilterOptions().vrk3().with_chunk_size(10)\n"
    "    filter = PyFilter(options)\n";

}  // namespace

// The default constructor gives options without special tokens, as kOptionsDoc says. options_class
// is set before any method that creates instances is installed.
void bind_filter_options(nb::module_& module) {
    nb::class_<FilterOptions> cls(module, "PyFilterOptions", kOptionsDoc);
    cls.def(nb::init<>());
    options_class = cls;
    for (PyMethodDef* method = methods; method->ml_name != nullptr; ++method) add_method(cls, method);
    // Defined in message_history_binding.cpp as a static object, which add_method needs because
    // the entry must outlive every use of the class.
    add_method(cls, &with_message_history_method);
}

// The record is moved into the new instance's storage, and the caller gives up `options`.
PyObject* new_filter_options(parsing::FilterOptions&& options) {
    return new_instance<FilterOptions>(options_class, std::move(options));
}

}  // namespace vantel_parlan::python
