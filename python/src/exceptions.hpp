#pragma once
// The module's exception classes, one per kind of failure. Every one derives from ValueError, so
// code written against the plain ValueError these calls always raised keeps working, and the
// messages keep their prefixes ("Invalid config: ", "Render error: ", ...).
#include <Python.h>

#include <string>

#include <nanobind/nanobind.h>

#include "call_support.hpp"
#include "error/parlan_error.hpp"

namespace vantel_parlan::python {

enum class ErrorClass {
    Configuration,  // a configuration, request, message history or argument value that cannot be read
    Render,         // rendering failed for a reason with no class of its own
    Template,       // a Jinja or Liquid template failed to parse or render
    Validation,     // the conversation breaks a rule of the format (tool-call ids, content types)
    Serialization,  // a value could not be written as JSON
    Vision,         // a vision generation could not be read
};

// Creates the classes and adds them to `module`.
void bind_exceptions(nanobind::module_& module);

// Borrowed; valid once bind_exceptions has run.
PyObject* error_class(ErrorClass kind);

// The class a render failure of this kind is raised as.
ErrorClass render_error_class(error::ParlanErrorKind kind);

// Sets an exception of the class with the message and returns the marker to throw.
PythonErrorSet raise_error(ErrorClass kind, const std::string& message);

}  // namespace vantel_parlan::python
