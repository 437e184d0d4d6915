/*
 * Matches a vectorcall's positional array and keyword-name tuple against a fixed parameter list,
 * then converts single arguments to C++ values, raising TypeError and OverflowError messages in
 * the style of Python's own functions. Each failure path sets a Python exception first and then
 * throws the PythonErrorSet marker, which guarded turns into a NULL return; owned does the same
 * for a C-API call that has already set one. Text crosses the boundary as UTF-8: text_of borrows
 * the str's own buffer when it has one and fills a caller-owned scratch string otherwise, so the
 * scratch must outlive the view. add_method and add_getters attach raw CPython descriptors to a
 * class after the binding layer has created it.
 */
#include "call_support.hpp"

#include "text/utf8.hpp"

namespace vantel_parlan::python {

namespace {

std::string type_name(PyObject* object) { return Py_TYPE(object)->tp_name; }

// Prefix of every argument error, e.g. "render() argument 'messages'" for position 0 of the render
// call.
std::string argument_label(const Arguments& arguments, std::size_t position) {
    return std::string(arguments.function()) + "() argument '" + arguments.name(position) + "'";
}

}  // namespace

// PyErr_SetString builds its own str from the message, so a temporary std::string may be passed.
PythonErrorSet raise(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    return PythonErrorSet{};
}

Arguments::Arguments(const char* function, std::span<const char* const> names, std::size_t required,
                     PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
    : function_(function), names_(names), values_(names.size(), nullptr) {
    read(required, args, nargs, kwnames, false);
}

Arguments::Arguments(const char* function, std::span<const char* const> names, std::size_t required,
                     PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, KeepOtherKeywords)
    : function_(function), names_(names), values_(names.size(), nullptr) {
    read(required, args, nargs, kwnames, true);
}

// Vectorcall layout: args holds nargs positionals followed by one value per name in kwnames, so
// the value of keyword k is args[nargs + k].
void Arguments::read(std::size_t required, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                     bool keep_others) {
    const char* function = function_;
    const std::span<const char* const> names = names_;
    const auto positional = static_cast<std::size_t>(nargs);
    // Checked before the copy so that values_, sized to names, is never written past its end; e.g.
    // 3 names and 4 positionals raise "takes at most 3 arguments (4 given)".
    if (positional > names.size()) {
        throw raise(PyExc_TypeError, std::string(function) + "() takes at most " + std::to_string(names.size()) +
                                         " argument" + (names.size() == 1 ? "" : "s") + " (" +
                                         std::to_string(positional) + " given)");
    }
    for (std::size_t i = 0; i < positional; ++i) values_[i] = args[i];
    if (kwnames != nullptr) {
        const Py_ssize_t count = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < count; ++k) {
            PyObject* key = PyTuple_GET_ITEM(kwnames, k);
            // names.size() marks "no parameter matched"; the comparison is exact, so a keyword
            // that differs only in case counts as unknown.
            std::size_t position = names.size();
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (PyUnicode_CompareWithASCIIString(key, names[i]) == 0) {
                    position = i;
                    break;
                }
            }
            // Unknown keywords are collected only by the KeepOtherKeywords constructor; the plain
            // one raises for them below.
            if (position == names.size() && keep_others) {
                other_keywords_.emplace_back(key, args[nargs + k]);
                continue;
            }
            if (position == names.size()) {
                std::string scratch;
                throw raise(PyExc_TypeError, std::string(function) + "() got an unexpected keyword argument '" +
                                                 std::string(text_of(key, scratch)) + "'");
            }
            // A slot is already filled by a positional or by an earlier keyword; e.g. render(x,
            // messages=y) fails here because messages is position 0.
            if (values_[position] != nullptr) {
                throw raise(PyExc_TypeError,
                            std::string(function) + "() got multiple values for argument '" + names[position] + "'");
            }
            values_[position] = args[nargs + k];
        }
    }
    // Only the first `required` slots are checked, so required parameters must come first in
    // names; later ones may stay nullptr.
    for (std::size_t i = 0; i < required; ++i) {
        if (values_[i] == nullptr) {
            throw raise(PyExc_TypeError, std::string(function) + "() missing required argument '" + names[i] +
                                             "' (pos " + std::to_string(i + 1) + ")");
        }
    }
}

// The fast path returns a view into the str's cached UTF-8 buffer, which lives as long as the str;
// scratch is left untouched then.
std::string_view text_of(PyObject* text, std::string& scratch) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text, &size);
    if (data != nullptr) return {data, static_cast<std::size_t>(size)};
    // The failed conversion set an exception; it is cleared so the fallback does not return
    // normally with a stale error pending.
    PyErr_Clear();
    // Only lone surrogates keep a str from having UTF-8; each becomes one U+FFFD.
    const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
    const int kind = PyUnicode_KIND(text);
    const void* data_of_kind = PyUnicode_DATA(text);
    scratch.clear();
    // One byte per code point is a lower bound; longer encodings simply grow the string.
    scratch.reserve(static_cast<std::size_t>(length));
    for (Py_ssize_t i = 0; i < length; ++i) {
        const Py_UCS4 code_point = PyUnicode_READ(kind, data_of_kind, i);
        const bool surrogate = code_point >= 0xD800 && code_point <= 0xDFFF;
        text::append_code_point(scratch, surrogate ? char32_t{0xFFFD} : static_cast<char32_t>(code_point));
    }
    return scratch;
}

PyObject* new_text(std::string_view text) {
    // With "replace", decoding itself cannot fail, so a null result comes from some other failure,
    // such as memory, and owned throws the marker for it.
    return owned(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
}

// A null from a C-API constructor means it already set an exception, so only the marker is thrown.
PyObject* owned(PyObject* object) {
    if (object == nullptr) throw PythonErrorSet{};
    return object;
}

std::string_view read_text(const Arguments& arguments, std::size_t position, std::string& scratch) {
    PyObject* value = arguments[position];
    if (!PyUnicode_Check(value)) {
        throw raise(PyExc_TypeError, argument_label(arguments, position) + " must be str, not " + type_name(value));
    }
    // The returned view points into the str or into scratch, whichever text_of used.
    return text_of(value, scratch);
}

std::vector<std::string> read_text_list(const Arguments& arguments, std::size_t position) {
    PyObject* value = arguments[position];
    // A str is a sequence of str; splitting one into characters is never what the caller meant.
    if (PyUnicode_Check(value) || PyBytes_Check(value) || PyByteArray_Check(value) ||
        !(PyList_Check(value) || PyTuple_Check(value))) {
        throw raise(PyExc_TypeError,
                    argument_label(arguments, position) + " must be a list of str, not " + type_name(value));
    }
    // The PySequence_Fast macros read list and tuple items directly, which is why only those two
    // types pass the check above; items are borrowed.
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(value);
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(size));
    for (Py_ssize_t i = 0; i < size; ++i) {
        PyObject* item = PySequence_Fast_GET_ITEM(value, i);
        if (!PyUnicode_Check(item)) {
            throw raise(PyExc_TypeError, argument_label(arguments, position) + " must be a list of str, found " +
                                             type_name(item) + " at index " + std::to_string(i));
        }
        // A fresh scratch per item, because the view may point into it and is copied into out
        // before the next item.
        std::string scratch;
        out.emplace_back(text_of(item, scratch));
    }
    return out;
}

bool read_bool(const Arguments& arguments, std::size_t position) {
    PyObject* value = arguments[position];
    // Only True and False pass; 1 or an object with __bool__ is refused, unlike truth testing.
    if (!PyBool_Check(value)) {
        throw raise(PyExc_TypeError, argument_label(arguments, position) + " must be bool, not " + type_name(value));
    }
    return value == Py_True;
}

std::uint64_t read_size(const Arguments& arguments, std::size_t position) {
    PyObject* value = arguments[position];
    if (!PyLong_Check(value)) {
        throw raise(PyExc_TypeError, argument_label(arguments, position) + " must be int, not " + type_name(value));
    }
    const unsigned long long size = PyLong_AsUnsignedLongLong(value);
    // The maximum value doubles as the error return, so only a pending exception tells a real
    // failure apart.
    if (size == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        PyErr_Clear();
        nb::int_ zero(0);
        // Negative and too-large ints both fail the conversion; this comparison picks the message,
        // e.g. -1 gives "can't convert negative int to unsigned" and 2**64 gives "int too big to
        // convert". A failed comparison keeps its own exception.
        const int sign = PyObject_RichCompareBool(value, zero.ptr(), Py_LT);
        if (sign < 0) throw PythonErrorSet{};
        throw raise(PyExc_OverflowError,
                    argument_label(arguments, position) +
                        (sign == 1 ? ": can't convert negative int to unsigned" : ": int too big to convert"));
    }
    return static_cast<std::uint64_t>(size);
}

std::optional<std::uint64_t> read_optional_size(const Arguments& arguments, std::size_t position) {
    // A missing argument and None both mean absent; 0 is a value.
    if (arguments[position] == nullptr || arguments[position] == Py_None) return std::nullopt;
    return read_size(arguments, position);
}

void add_method(nb::handle cls, PyMethodDef* definition) {
    PyObject* attribute = nullptr;
    if ((definition->ml_flags & METH_STATIC) != 0) {
        // A static method of a heap type: a builtin function wrapped in staticmethod, as type
        // creation does for METH_STATIC entries of a method table.
        nb::object module_name = nb::getattr(cls, "__module__");
        // The module name is passed so the function's __module__ matches the class; a static
        // method has no self, hence nullptr.
        nb::object function = nb::steal(owned(PyCFunction_NewEx(definition, nullptr, module_name.ptr())));
        attribute = owned(PyStaticMethod_New(function.ptr()));
    } else {
        // Any other entry becomes a method descriptor bound to the type, so the function receives
        // the instance as self.
        attribute = owned(PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(cls.ptr()), definition));
    }
    // holder owns the new reference and drops it after SetAttr has taken its own, on the throwing
    // path too.
    nb::object holder = nb::steal(attribute);
    if (PyObject_SetAttrString(cls.ptr(), definition->ml_name, attribute) != 0) throw PythonErrorSet{};
}

void add_getters(nb::handle cls, PyGetSetDef* definitions) {
    // Reads records up to the one whose name is null, the sentinel that ends a getset table.
    for (PyGetSetDef* definition = definitions; definition->name != nullptr; ++definition) {
        nb::object descriptor =
            nb::steal(owned(PyDescr_NewGetSet(reinterpret_cast<PyTypeObject*>(cls.ptr()), definition)));
        if (PyObject_SetAttrString(cls.ptr(), definition->name, descriptor.ptr()) != 0) throw PythonErrorSet{};
    }
}

}  // namespace vantel_parlan::python
