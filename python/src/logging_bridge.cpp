#include "logging_bridge.hpp"

#include <Python.h>

#include <string>
#include <string_view>

#include "log/log.hpp"

namespace vantel_parlan::python {

namespace {

int python_level(log::Level level) {
    switch (level) {
        case log::Level::Error: return 40;
        case log::Level::Warning: return 30;
        case log::Level::Info: return 20;
        case log::Level::Debug: return 10;
    }
    return 30;
}

std::string logger_name(std::string_view target) {
    std::string name;
    name.reserve(target.size());
    for (std::size_t i = 0; i < target.size(); ++i) {
        if (target.compare(i, 2, "::") == 0) {
            name.push_back('.');
            ++i;
        } else {
            name.push_back(target[i]);
        }
    }
    return name;
}

// Holds no Python references between records: the sink may outlive the interpreter (the
// shared object is also a plain C library), and loggers are cheap to look up by name.
void forward(log::Level level, std::string_view target, std::string_view message) {
    if (!Py_IsInitialized()) return;
    // Holding the interpreter lock already is the normal case; a C caller of the same shared
    // object (ctypes releases the lock) is served too.
    const PyGILState_STATE state = PyGILState_Ensure();
    // A record may arrive while an exception is being raised; it must survive the logging call.
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    const std::string name = logger_name(target);
    PyObject* logging = PyImport_ImportModule("logging");
    PyObject* logger = logging ? PyObject_CallMethod(logging, "getLogger", "s", name.c_str()) : nullptr;
    // Decoded leniently: a diagnostic may quote the ill-formed bytes it is about.
    PyObject* text =
        logger ? PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace") : nullptr;
    PyObject* result = text ? PyObject_CallMethod(logger, "log", "iO", python_level(level), text) : nullptr;
    if (result == nullptr) PyErr_WriteUnraisable(logger != nullptr ? logger : Py_None);
    Py_XDECREF(result);
    Py_XDECREF(text);
    Py_XDECREF(logger);
    Py_XDECREF(logging);
    PyErr_Restore(type, value, traceback);
    PyGILState_Release(state);
}

}  // namespace

void install_logging_bridge() { log::set_sink(forward); }

}  // namespace vantel_parlan::python
