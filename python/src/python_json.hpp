#pragma once
// Conversion between Python objects and the library's ordered JSON values: chat data arrives as
// dicts and lists and is read by the same reader as JSON text; parse results leave as dicts.
#include <Python.h>

#include <string>
#include <utility>
#include <variant>

#include "call_support.hpp"
#include "json/record_reader.hpp"

namespace vantel_parlan::python {

// Why a Python object has no JSON form; the text follows "Invalid config: " and the like.
// `cause` holds the exception raised by the object's own code (a mapping whose items() fails),
// if that is why.
struct ConversionError {
    std::string message;
    PyObject* cause = nullptr;  // owned

    ConversionError(std::string text, PyObject* raised = nullptr) : message(std::move(text)), cause(raised) {}
    ConversionError(ConversionError&& other) noexcept : message(std::move(other.message)), cause(other.cause) {
        other.cause = nullptr;
    }
    ConversionError& operator=(ConversionError&&) = delete;
    ~ConversionError() { Py_XDECREF(cause); }
};

// Sets ConfigurationError(prefix + message), chained to the cause, and returns the marker to throw.
PythonErrorSet raise_conversion_error(const std::string& prefix, const ConversionError& error);

// None, bool, int, float, str, sequences, sets and mappings, nested no deeper than the library
// accepts anywhere (json::kMaxJsonDepth), which also ends the walk of a container holding itself.
// An Exception raised by a container's own code becomes a ConversionError naming it; a
// BaseException that is not an Exception (KeyboardInterrupt) stays set and PythonErrorSet is
// thrown.
std::variant<json::Json, ConversionError> python_to_json(PyObject* object);

// A new Python object: objects become dicts (key order kept), arrays lists, numbers int or float.
PyObject* json_to_python(const json::Json& value);

}  // namespace vantel_parlan::python
