/*
 * Creates the module's exception hierarchy at import and maps library error kinds onto it.
 * bind_exceptions walks a table in order, so each base is created before the classes that derive
 * from it: ParlanError derives from ValueError, ConfigurationError, RenderError and VisionError
 * from ParlanError, and the template, validation and serialization errors from RenderError. The
 * created classes are kept in a file-level array that error_class indexes, so bind_exceptions must
 * run before any error is raised through it.
 */
#include "exceptions.hpp"

#include <array>

namespace vantel_parlan::python {

namespace {

struct ClassEntry {
    const char* name;  // qualified, as PyErr_NewExceptionWithDoc wants it
    const char* short_name;
    int base;  // index of the base class in this table; -1 for ParlanError, -2 for ValueError
    const char* doc;
};

// The first entry is the common base; the others follow ErrorClass's order.
constexpr std::array<ClassEntry, 7> kClasses = {{
    {"vantel_parlan.ParlanError", "ParlanError", -2,
     "Base of every error the library raises for a value it refuses; a ValueError."},
    {"vantel_parlan.ConfigurationError", "ConfigurationError", -1,
     "A render configuration, request, message history or document list that cannot be read.\n\n"
     "The message names the path of the failing field."},
    {"vantel_parlan.RenderError", "RenderError", -1, "Rendering a prompt failed (\"Render error: ...\")."},
    {"vantel_parlan.TemplateError", "TemplateError", 2, "A Jinja or Liquid template could not be parsed or rendered."},
    {"vantel_parlan.ValidationError", "ValidationError", 2,
     "The conversation breaks a rule of the format (tool-call ids, content types, template ids)."},
    {"vantel_parlan.SerializationError", "SerializationError", 2, "A value could not be written as JSON."},
    {"vantel_parlan.VisionError", "VisionError", -1, "A vision generation could not be read."},
}};

// Filled in table order; index 0 holds ParlanError, so an ErrorClass value k sits at index k + 1.
std::array<PyObject*, kClasses.size()> classes{};

}  // namespace

void bind_exceptions(nb::module_& module) {
    for (std::size_t i = 0; i < kClasses.size(); ++i) {
        const ClassEntry& entry = kClasses[i];
        // -2 and -1 name ValueError and ParlanError; otherwise the index points at an earlier row
        // that already exists, e.g. TemplateError's 2 is RenderError.
        PyObject* base = entry.base == -2   ? PyExc_ValueError
                         : entry.base == -1 ? classes[0]
                                            : classes[static_cast<std::size_t>(entry.base)];
        // Owned for the life of the interpreter, like the module's other classes.
        classes[i] = PyErr_NewExceptionWithDoc(entry.name, entry.doc, base, nullptr);
        if (classes[i] == nullptr) throw nb::python_error();
        // AddObjectRef takes its own reference, leaving the array's reference in place.
        if (PyModule_AddObjectRef(module.ptr(), entry.short_name, classes[i]) != 0) throw nb::python_error();
    }
}

// The offset of one skips the base ParlanError at index 0.
PyObject* error_class(ErrorClass kind) { return classes[static_cast<std::size_t>(kind) + 1]; }

// Kinds with no class of their own, Unknown among them, fall back to RenderError.
ErrorClass render_error_class(error::ParlanErrorKind kind) {
    switch (kind) {
        case error::ParlanErrorKind::LiquidTemplate:
        case error::ParlanErrorKind::JinjaTemplate: return ErrorClass::Template;
        case error::ParlanErrorKind::TemplateValidation: return ErrorClass::Validation;
        case error::ParlanErrorKind::JsonSerialization: return ErrorClass::Serialization;
        case error::ParlanErrorKind::VisionParse: return ErrorClass::Vision;
        case error::ParlanErrorKind::Unknown:
        case error::ParlanErrorKind::OutOfMemory:  // raised as MemoryError before it gets here
            break;
    }
    return ErrorClass::Render;
}

PythonErrorSet raise_error(ErrorClass kind, const std::string& message) { return raise(error_class(kind), message); }

}  // namespace vantel_parlan::python
