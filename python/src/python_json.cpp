/*
 * Converts Python objects to the library's JSON values and back. A Converter walks an object
 * recursively and dispatches on its type: None, bool, int, float and str map directly, while
 * containers are walked with a depth count and a stack check before each one. Failures travel
 * inside the walk as exceptions: ConversionError for a value with no JSON form, and
 * PendingPythonError when a Python API call failed and left its exception set. python_to_json
 * turns these into its result or a thrown PythonErrorSet, and raise_conversion_error and
 * json_to_python carry values back to Python.
 */
#include "python_json.hpp"

#include "exceptions.hpp"

#include <cstdint>
#include <limits>

#include <nanobind/nanobind.h>

#include "call_support.hpp"
#include "json/dismantle.hpp"
#include "text/stack_room.hpp"

namespace vantel_parlan::python {

namespace {

using json::Json;

// Machine stack one conversion may use at most, when the thread has that much left.
constexpr std::size_t kMaxConversionStackBytes = 4u * 1024u * 1024u;

// A Python exception is pending; the caller hands it on unchanged.
struct PendingPythonError {};

class Converter {
public:
    // Throws ConversionError, or PendingPythonError when Python code run on the way raised.
    Json convert(PyObject* object, std::size_t depth) {
        if (object == Py_None) return nullptr;
        // This test must come before the int test: bool is a subclass of int, so PyLong_Check
        // accepts True and False and would turn them into 1 and 0.
        if (PyBool_Check(object)) return object == Py_True;
        if (PyLong_Check(object)) return convert_integer(object);
        if (PyFloat_Check(object)) return PyFloat_AS_DOUBLE(object);
        if (PyUnicode_Check(object)) return convert_text(object);
        if (PyDict_Check(object)) return convert_dict(object, depth);
        if (PyList_Check(object) || PyTuple_Check(object)) return convert_indexed(object, depth);
        // Sets and frozensets become arrays in their iteration order.
        if (PyAnySet_Check(object)) return convert_iterable(object, depth);
        // Mapping is tested before Sequence, so a class that is an instance of both becomes an
        // object. Both tests may run a class's own __instancecheck__ code.
        load_abstract_types();
        if (is_instance(object, mapping_)) return convert_mapping(object, depth);
        if (is_instance(object, sequence_)) return convert_iterable(object, depth);
        // A plain object() ends here with "unsupported type: object".
        throw ConversionError(std::string("unsupported type: ") + Py_TYPE(object)->tp_name);
    }

private:
    // Only values that are not dicts, lists, tuples or sets need the abstract types; most
    // conversions never look them up.
    void load_abstract_types() {
        // A valid mapping_ marks that the lookup was done, so each Converter imports
        // collections.abc at most once.
        if (mapping_.is_valid()) return;
        nb::module_ abc = nb::module_::import_("collections.abc");
        mapping_ = abc.attr("Mapping");
        sequence_ = abc.attr("Sequence");
    }

    bool is_instance(PyObject* object, const nb::object& abstract) {
        // PyObject_IsInstance returns -1 on error, 1 for true and 0 for false.
        const int result = PyObject_IsInstance(object, abstract.ptr());
        if (result < 0) throw PendingPythonError{};
        return result == 1;
    }

    static Json convert_integer(PyObject* object) {
        int overflow = 0;
        // Out of the long long range, overflow becomes +1 or -1 and the call returns -1 without
        // setting an error.
        const long long value = PyLong_AsLongLongAndOverflow(object, &overflow);
        if (overflow == 0) {
            // -1 is also a legal value, so only a set error marks failure.
            if (value == -1 && PyErr_Occurred()) throw PendingPythonError{};
            return static_cast<std::int64_t>(value);
        }
        // For example, 2**63 overflows long long with overflow = 1 and is returned as the uint64
        // 9223372036854775808. 2**64 overflows this call too, so its OverflowError is cleared and
        // the range error below is thrown. Anything below -2**63 skips straight to that throw.
        if (overflow > 0) {
            const unsigned long long unsigned_value = PyLong_AsUnsignedLongLong(object);
            // 2**64 - 1 is a real value equal to the error return, so the set error decides.
            if (!(unsigned_value == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
                return static_cast<std::uint64_t>(unsigned_value);
            }
            PyErr_Clear();
        }
        throw ConversionError("JSON number out of range");
    }

    static Json convert_text(PyObject* object) {
        Py_ssize_t size = 0;
        // The size comes from the call, so embedded NUL characters survive in the std::string.
        const char* data = PyUnicode_AsUTF8AndSize(object, &size);
        if (data == nullptr) {
            PyErr_Clear();
            throw ConversionError("str is not valid Unicode text (it holds a lone surrogate)");
        }
        return std::string(data, static_cast<std::size_t>(size));
    }

    // Each container converter calls this before it allocates. depth counts the containers above
    // it, so the top value is at depth 0 and a container at depth kMaxJsonDepth is refused.
    void enter(std::size_t depth) const {
        if (depth >= json::kMaxJsonDepth) {
            throw ConversionError("value nested deeper than " + std::to_string(json::kMaxJsonDepth) + " levels");
        }
        if (stack_.exhausted()) {
            throw ConversionError("value nested too deeply for the stack of this thread (" +
                                  std::to_string(stack_.usable_bytes() / 1024) + " KiB)");
        }
    }

    // str subclasses pass this check. A key such as 1 gives "dict key must be str, not int".
    static std::string key_text(PyObject* key) {
        if (!PyUnicode_Check(key)) {
            throw ConversionError(std::string("dict key must be str, not ") + Py_TYPE(key)->tp_name);
        }
        Py_ssize_t size = 0;
        const char* data = PyUnicode_AsUTF8AndSize(key, &size);
        if (data == nullptr) {
            PyErr_Clear();
            throw ConversionError("str is not valid Unicode text (it holds a lone surrogate)");
        }
        return std::string(data, static_cast<std::size_t>(size));
    }

    // The ordered object's own lookup is linear in its size, which made a dict of a hundred
    // thousand keys take minutes; the index finds a key in constant time. A key repeated by a
    // mapping keeps its first position and its last value.
    void add_member(Json& out, json::ObjectIndex& index, std::string key, PyObject* value, std::size_t depth) {
        // The slot is claimed before the value is converted and is written by its position
        // afterwards.
        const std::size_t position = index.find_or_append(out, std::move(key)).first;
        Json converted = convert(value, depth + 1);
        json::ObjectIndex::member_at(out, position) = std::move(converted);
    }

    Json convert_dict(PyObject* object, std::size_t depth) {
        enter(depth);
        Json out = Json::object();
        json::DismantleGuard guard(out);
        // Keys and values are held while converting: converting a value may run Python code
        // (a custom mapping inside) that changes this dict.
        nb::object items = nb::steal(PyDict_Items(object));
        if (!items.is_valid()) throw PendingPythonError{};
        // PyDict_Items returns a new list of 2-tuples, so the unchecked GET macros are valid on
        // it.
        const Py_ssize_t size = PyList_GET_SIZE(items.ptr());
        auto& members = out.get_ref<Json::object_t&>();
        members.reserve(static_cast<std::size_t>(size));
        // Keys that are exactly str are distinct as text, so each is appended without a lookup;
        // only str subclasses (which may compare as they like) can repeat a key's text.
        bool plain_keys = true;
        // The scan stops at the first key that is not exactly str. A single str-subclass key
        // anywhere sends the whole dict through the indexed path.
        for (Py_ssize_t i = 0; i < size && plain_keys; ++i) {
            plain_keys = PyUnicode_CheckExact(PyTuple_GET_ITEM(PyList_GET_ITEM(items.ptr(), i), 0));
        }
        // The fast path emplaces members directly, with no index.
        if (plain_keys) {
            for (Py_ssize_t i = 0; i < size; ++i) {
                PyObject* pair = PyList_GET_ITEM(items.ptr(), i);
                std::string key = key_text(PyTuple_GET_ITEM(pair, 0));
                Json converted = convert(PyTuple_GET_ITEM(pair, 1), depth + 1);
                members.emplace_back(std::move(key), std::move(converted));
            }
            return out;
        }
        json::ObjectIndex index;
        for (Py_ssize_t i = 0; i < size; ++i) {
            PyObject* pair = PyList_GET_ITEM(items.ptr(), i);
            add_member(out, index, key_text(PyTuple_GET_ITEM(pair, 0)), PyTuple_GET_ITEM(pair, 1), depth);
        }
        return out;
    }

    Json convert_mapping(PyObject* object, std::size_t depth) {
        enter(depth);
        // PyMapping_Items runs the mapping's own items(). If that raises, the Python exception
        // becomes the cause of the resulting ConversionError.
        nb::object items = nb::steal(PyMapping_Items(object));
        if (!items.is_valid()) throw PendingPythonError{};
        Json out = Json::object();
        json::DismantleGuard guard(out);
        json::ObjectIndex index;
        const Py_ssize_t size = PyList_GET_SIZE(items.ptr());
        for (Py_ssize_t i = 0; i < size; ++i) {
            PyObject* pair = PyList_GET_ITEM(items.ptr(), i);
            // items() may yield anything, so each element is checked to be a 2-tuple before the
            // tuple macros read it. A 3-tuple is refused.
            if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2) {
                throw ConversionError("mapping items must be key-value pairs");
            }
            add_member(out, index, key_text(PyTuple_GET_ITEM(pair, 0)), PyTuple_GET_ITEM(pair, 1), depth);
        }
        return out;
    }

    Json convert_indexed(PyObject* object, std::size_t depth) {
        enter(depth);
        // A tuple cannot change; a list is copied so that code run while converting an element
        // cannot free the elements still to come.
        nb::object items = nb::steal(PySequence_Tuple(object));
        if (!items.is_valid()) throw PendingPythonError{};
        Json out = Json::array();
        json::DismantleGuard guard(out);
        const Py_ssize_t size = PyTuple_GET_SIZE(items.ptr());
        out.get_ref<Json::array_t&>().reserve(static_cast<std::size_t>(size));
        // A throw from a nested element leaves out partly filled, and the guard disposes of it.
        for (Py_ssize_t i = 0; i < size; ++i) out.push_back(convert(PyTuple_GET_ITEM(items.ptr(), i), depth + 1));
        return out;
    }

    // This handles sets and Sequence instances that are not lists or tuples. The size is unknown,
    // so nothing is reserved.
    Json convert_iterable(PyObject* object, std::size_t depth) {
        enter(depth);
        nb::object iterator = nb::steal(PyObject_GetIter(object));
        if (!iterator.is_valid()) throw PendingPythonError{};
        Json out = Json::array();
        json::DismantleGuard guard(out);
        while (true) {
            nb::object item = nb::steal(PyIter_Next(iterator.ptr()));
            // PyIter_Next returns null both at the end and on error. Only a set error tells the
            // two apart.
            if (!item.is_valid()) {
                if (PyErr_Occurred()) throw PendingPythonError{};
                break;
            }
            out.push_back(convert(item.ptr(), depth + 1));
        }
        return out;
    }

    // These stay null until load_abstract_types fills them.
    nb::object mapping_;
    nb::object sequence_;
    // Measured where the conversion starts: a worker thread's small stack ends the walk before
    // the depth limit does.
    text::StackRoom stack_{kMaxConversionStackBytes};
};

}  // namespace

std::variant<json::Json, ConversionError> python_to_json(PyObject* object) {
    try {
        // A new Converter per call measures the stack from this call's point and repeats the
        // abstract-type lookup once per call.
        Converter converter;
        return converter.convert(object, 0);
    } catch (ConversionError& error) {
        // The error is moved because the move constructor passes ownership of cause and assignment
        // is deleted.
        return std::move(error);
    } catch (const PendingPythonError&) {
        // Running out of memory is not a fault of the config: it stays a MemoryError.
        if (!PyErr_ExceptionMatches(PyExc_Exception) || PyErr_ExceptionMatches(PyExc_MemoryError)) {
            throw PythonErrorSet{};
        }
        PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
        // PyErr_Fetch hands over the three references and clears the indicator. Normalizing makes
        // value an exception instance, and the traceback is attached to that instance so it goes
        // along when it is chained as a cause.
        PyErr_Fetch(&type, &value, &traceback);
        PyErr_NormalizeException(&type, &value, &traceback);
        if (traceback != nullptr) PyException_SetTraceback(value, traceback);
        // For example, items() raising RuntimeError("boom") gives "RuntimeError: boom".
        std::string message = std::string(reinterpret_cast<PyTypeObject*>(type)->tp_name);
        PyObject* text = PyObject_Str(value);
        // str() of the exception can itself fail. The message then keeps only the type name, and
        // the new error is cleared.
        if (text != nullptr) {
            std::string scratch;
            message += ": " + std::string(text_of(text, scratch));
            Py_DECREF(text);
        } else {
            PyErr_Clear();
        }
        // The reference to value is not released here: it passes to the ConversionError, which
        // owns it.
        Py_XDECREF(type);
        Py_XDECREF(traceback);
        return ConversionError(std::move(message), value);
    }
}

PythonErrorSet raise_conversion_error(const std::string& prefix, const ConversionError& error) {
    // The exception is set first so that it can be fetched as an instance and chained.
    PyErr_SetString(error_class(ErrorClass::Configuration), (prefix + error.message).c_str());
    if (error.cause != nullptr) {
        PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
        PyErr_Fetch(&type, &value, &traceback);
        PyErr_NormalizeException(&type, &value, &traceback);
        // PyException_SetCause steals a reference, while error keeps owning its own reference,
        // hence the extra one.
        Py_INCREF(error.cause);
        PyException_SetCause(value, error.cause);
        PyErr_Restore(type, value, traceback);
    }
    return PythonErrorSet{};
}

// The result is a new reference built recursively, with object members inserted in their stored
// order.
PyObject* json_to_python(const json::Json& value) {
    switch (value.type()) {
        case Json::value_t::null: Py_RETURN_NONE;
        case Json::value_t::boolean: return owned(PyBool_FromLong(value.get<bool>() ? 1 : 0));
        case Json::value_t::number_integer: return owned(PyLong_FromLongLong(value.get<std::int64_t>()));
        case Json::value_t::number_unsigned: return owned(PyLong_FromUnsignedLongLong(value.get<std::uint64_t>()));
        case Json::value_t::number_float: return owned(PyFloat_FromDouble(value.get<double>()));
        case Json::value_t::string: return new_text(value.get_ref<const std::string&>());
        case Json::value_t::array: {
            nb::object list = nb::steal(owned(PyList_New(static_cast<Py_ssize_t>(value.size()))));
            Py_ssize_t index = 0;
            // PyList_SET_ITEM steals each element's reference and fills the pre-sized list in
            // order.
            for (const Json& element : value) PyList_SET_ITEM(list.ptr(), index++, json_to_python(element));
            return list.release().ptr();
        }
        case Json::value_t::object: {
            nb::object dict = nb::steal(owned(PyDict_New()));
            for (const auto& member : value.items()) {
                nb::object key = nb::steal(new_text(member.key()));
                nb::object item = nb::steal(json_to_python(member.value()));
                // PyDict_SetItem does not steal, so key and item drop their references at the end
                // of each pass.
                if (PyDict_SetItem(dict.ptr(), key.ptr(), item.ptr()) != 0) throw PythonErrorSet{};
            }
            return dict.release().ptr();
        }
        // Any other kind of JSON value becomes None.
        default: Py_RETURN_NONE;
    }
}

}  // namespace vantel_parlan::python
