// PyFilterOptions.with_message_history: the rendered conversation, read by the render reader,
// gives the table that resolves citations to document ids.
#include <string>
#include <utility>
#include <variant>

#include "call_support.hpp"
#include "exceptions.hpp"
#include "filter_options_binding.hpp"
#include "python_json.hpp"
#include "templating/input_model.hpp"
#include "templating/message_history.hpp"

namespace vantel_parlan::python {

namespace {

// Converts and reads one argument; None and absence stand for an empty list.
template <typename T, typename Read>
std::vector<T> read_history_argument(PyObject* value, const char* name, Read&& read) {
    // Absence (nullptr from Arguments) and None both yield an empty list without any conversion.
    if (value == nullptr || value == Py_None) return {};
    auto converted = python_to_json(value);
    // A value that cannot be turned into JSON raises with the prefix "Invalid messages: " or
    // "Invalid documents: ".
    if (auto* error = std::get_if<ConversionError>(&converted)) {
        throw raise_conversion_error(std::string("Invalid ") + name + ": ", *error);
    }
    auto records = read(std::get<json::Json>(converted));
    // The JSON was well formed but did not have the expected shape; this raises ConfigurationError
    // with the reader's error text after the same prefix.
    if (!records)
        throw raise_error(ErrorClass::Configuration,
                          std::string("Invalid ") + name + ": " + records.error().to_string());
    return std::move(records).value();
}

// Both parameters are optional because the minimum count is 0; either may also be passed by
// keyword.
constexpr const char* kParameters[] = {"messages", "documents"};

PyObject* with_message_history(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&] {
        Arguments arguments("with_message_history", kParameters, 0, args, nargs, kwnames);
        // Messages are read before documents, so when both are bad, the error reported is the one
        // about messages.
        std::vector<templating::Message> messages = read_history_argument<templating::Message>(
            arguments[0], "messages", [](const json::Json& v) { return templating::read_messages(v); });
        std::vector<json::Json> documents = read_history_argument<json::Json>(
            arguments[1], "documents", [](const json::Json& v) { return templating::read_documents(v); });
        // Both arguments are read before the receiver is copied, and only the copy receives the
        // table.
        parsing::FilterOptions copy = wrapped<parsing::FilterOptions>(self);
        // Shape problems inside the history do not raise here, per the docstring; the table is
        // built from whatever was read.
        copy.with_document_id_table(templating::document_id_table_from_history(messages, documents));
        return new_filter_options(std::move(copy));
    });
}

}  // namespace

// A static definition, because the installed method refers to it for as long as the interpreter
// runs.
PyMethodDef with_message_history_method = {
    "with_message_history",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(with_message_history)),
    METH_FASTCALL | METH_KEYWORDS,
    "with_message_history($self, messages=None, documents=None)\n--\n\n"
    "Give the filter the rendered history so citations can be resolved to document ids.\n\n"
    "The history is walked exactly as the renderer walks it, building a table indexed by\n"
    "tool-call index and tool-result index; the filter uses it to fill Source.document_ids.\n"
    "`messages` takes the render message shape and `documents` the top-level document shape;\n"
    "either may be omitted or None for an empty list. Shape errors in the history (a tool\n"
    "message without tool_call_id, repeated ids) do not raise here; only arguments that cannot\n"
    "be converted or read raise ValueError (\"Invalid messages: ...\", \"Invalid documents: ...\").\n\n"
    "Example::\n\n"
    "    options = PyFilterOptions().vrk4().with_message_history(\n"
    "        documents=[{\"id\": \"doc-a\", \"text\": \"...\"}, {\"id\": \"doc-b\", \"text\": \"...\"}])\n"
    "    # a citation of result 1 of tool call 0 now carries document_ids [\"doc-b\"]\n",
};

}  // namespace vantel_parlan::python
