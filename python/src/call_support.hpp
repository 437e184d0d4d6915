#pragma once
// What every callable of the module shares: reading positional and keyword arguments the way
// Python functions do, converting text in both directions, and turning C++ exceptions into
// Python exceptions at the boundary. The callables are plain CPython functions and method
// descriptors (not binding-layer functions) so that their docstrings can carry the
// "name(args)\n--\n\n" header from which the interpreter derives __text_signature__.
#include <Python.h>

#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>

namespace vantel_parlan::python {

namespace nb = nanobind;

// Raised inside a callable after a Python exception has been set; the boundary only returns NULL.
struct PythonErrorSet {};

// Sets a Python exception with a formatted message and returns the marker to throw.
PythonErrorSet raise(PyObject* type, const std::string& message);

// Runs `body` and converts whatever it throws into a set Python exception. `body` returns an
// owned PyObject* (or nullptr after setting an exception itself).
template <typename Body>
PyObject* guarded(Body&& body) noexcept {
    // The C++ runtime's per-thread exception record lives in thread-local storage that the C
    // library allocates on its first use in each thread, and it aborts the process when that
    // allocation fails. Touching it here, before the call can exhaust memory, means an
    // allocation failure inside the call can still be thrown and turned into MemoryError.
    (void)std::uncaught_exceptions();
    try {
        return body();
    } catch (const PythonErrorSet&) {
        return nullptr;
    } catch (nb::python_error& error) {
        error.restore();
        return nullptr;
    } catch (const nb::builtin_exception& error) {
        PyErr_SetString(PyExc_RuntimeError, error.what());
        return nullptr;
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        return nullptr;
    } catch (const std::exception& error) {
        PyErr_Format(PyExc_SystemError, "vantel_parlan internal error: %s", error.what());
        return nullptr;
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "vantel_parlan internal error");
        return nullptr;
    }
}

// The arguments of one call, matched to parameter names as Python matches them: positionals
// first, then keywords; too many, unknown, repeated and missing arguments raise TypeError.
// Parameters after `required` are optional and read as nullptr when not given.
class Arguments {
public:
    Arguments(const char* function, std::span<const char* const> names, std::size_t required, PyObject* const* args,
              Py_ssize_t nargs, PyObject* kwnames);

    // For a function that ends in **kwargs: keywords that name no parameter are kept, in call
    // order, instead of raising.
    struct KeepOtherKeywords {};
    Arguments(const char* function, std::span<const char* const> names, std::size_t required, PyObject* const* args,
              Py_ssize_t nargs, PyObject* kwnames, KeepOtherKeywords);

    // The kept keywords: (name, value), both borrowed.
    const std::vector<std::pair<PyObject*, PyObject*>>& other_keywords() const noexcept { return other_keywords_; }

    // Borrowed; nullptr for an optional argument that was not given.
    PyObject* operator[](std::size_t position) const { return values_[position]; }
    const char* function() const noexcept { return function_; }
    const char* name(std::size_t position) const { return names_[position]; }

private:
    const char* function_;
    std::span<const char* const> names_;
    std::vector<PyObject*> values_;
    std::vector<std::pair<PyObject*, PyObject*>> other_keywords_;

    void read(std::size_t required, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, bool keep_others);
};

// Typed readers of one argument; each raises the standard argument error naming the argument.
// The view of read_text stays valid while the argument object lives (the caller holds it).
std::string_view read_text(const Arguments& arguments, std::size_t position, std::string& scratch);
std::vector<std::string> read_text_list(const Arguments& arguments, std::size_t position);
bool read_bool(const Arguments& arguments, std::size_t position);
std::uint64_t read_size(const Arguments& arguments, std::size_t position);
std::optional<std::uint64_t> read_optional_size(const Arguments& arguments, std::size_t position);

// UTF-8 of a str. A str holding lone surrogates (the only str that has no UTF-8 form) has each
// surrogate replaced by U+FFFD instead of failing: model output must never make a call raise.
std::string_view text_of(PyObject* text, std::string& scratch);

// A new str from UTF-8; bytes that are not UTF-8 become U+FFFD rather than an exception.
PyObject* new_text(std::string_view text);

// Returns `object` with ownership passed to the caller, failing when it is null.
PyObject* owned(PyObject* object);

// Installs a method descriptor (or, with METH_STATIC in the flags, a static method) on a class
// created by the binding layer. `definition` must live as long as the interpreter.
void add_method(nb::handle cls, PyMethodDef* definition);

// Installs read-only attributes described by getset records on such a class.
void add_getters(nb::handle cls, PyGetSetDef* definitions);

// The wrapped C++ object of an instance of a bound class; raises TypeError for an instance
// whose constructor never ran (a subclass that skipped __init__).
template <typename T>
T& wrapped(PyObject* self) {
    nb::handle handle(self);
    if (!nb::inst_ready(handle)) {
        throw raise(PyExc_TypeError, std::string(Py_TYPE(self)->tp_name) + " object is not initialised");
    }
    return *nb::inst_ptr<T>(handle);
}

// A new instance of a bound class whose C++ object is constructed in place from `args`.
template <typename T, typename... Args>
PyObject* new_instance(nb::handle cls, Args&&... args) {
    nb::object instance = nb::inst_alloc(cls);
    new (nb::inst_ptr<T>(instance)) T(std::forward<Args>(args)...);
    nb::inst_mark_ready(instance);
    return instance.release().ptr();
}

}  // namespace vantel_parlan::python
