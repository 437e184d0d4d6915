#pragma once
// Conversion between Python objects and the library's ordered JSON values: chat data arrives as
// dicts and lists and is read by the same reader as JSON text; parse results leave as dicts.
#include <Python.h>

#include <string>
#include <variant>

#include "json/record_reader.hpp"

namespace vantel_parlan::python {

// Why a Python object has no JSON form; the text follows "Invalid config: " and the like.
struct ConversionError {
    std::string message;
};

// None, bool, int, float, str, sequences, sets and mappings, nested no deeper than the library
// accepts anywhere (json::kMaxJsonDepth), which also ends the walk of a container holding itself.
// A Python exception raised by a mapping's or sequence's own code stays set and PythonErrorSet
// is thrown.
std::variant<json::Json, ConversionError> python_to_json(PyObject* object);

// A new Python object: objects become dicts (key order kept), arrays lists, numbers int or float.
PyObject* json_to_python(const json::Json& value);

}  // namespace vantel_parlan::python
