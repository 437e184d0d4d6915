/*
 * Exposes the streaming filter engine to Python as PyFilter, where each instance holds one
 * FilterImpl and the name it was made under ("custom" from the constructor, or a preset name).
 * Every method is a plain CPython fastcall function that reads its arguments first and only then
 * takes an ExclusiveUse guard on the BoundFilter before touching the engine. Python code that
 * reaches the same filter while a method runs therefore gets RuntimeError instead of an engine
 * caught mid-write. bind_filter builds the class and stores it in filter_class before installing
 * the method table, because the static presets need that class to create instances.
 */
#include "filter_binding.hpp"

#include <string>
#include <utility>
#include <vector>

#include "call_support.hpp"
#include "parsing/filter.hpp"
#include "result_classes.hpp"

namespace vantel_parlan::python {

namespace {

using parsing::FilterOptions;

struct BoundFilter {
    // The options go to the engine's constructor and are not kept here; `made_by` is recorded only
    // for __repr__.
    BoundFilter(const FilterOptions& options, std::string made_by) : engine(options), name(std::move(made_by)) {}

    parsing::FilterImpl engine;
    std::string name;
    // Set while a method runs. Python code can run in the middle of a call (a logging handler
    // receiving the filter's warnings) and must not reach the engine while it is mid-write.
    bool borrowed = false;
};

// Scoped guard over BoundFilter::borrowed. The constructor raises RuntimeError if the flag is
// already set, and otherwise sets it. The destructor clears it, including during exception
// unwinding. If the constructor throws, no destructor runs, so the outer holder's flag is left as
// it was. Copying is deleted so that exactly one guard clears each flag it set.
class ExclusiveUse {
public:
    explicit ExclusiveUse(BoundFilter& filter) : filter_(filter) {
        if (filter.borrowed) throw raise(PyExc_RuntimeError, "Already borrowed");
        filter.borrowed = true;
    }
    ~ExclusiveUse() { filter_.borrowed = false; }
    ExclusiveUse(const ExclusiveUse&) = delete;
    ExclusiveUse& operator=(const ExclusiveUse&) = delete;

    // The only way the methods below reach the engine while a guard is held. The finished getter
    // reads the engine directly without one.
    parsing::FilterImpl& engine() { return filter_.engine; }

private:
    BoundFilter& filter_;
};

// A non-owning handle to the PyFilter class object. It stays empty until bind_filter runs, and
// factory needs it to create instances.
nb::handle filter_class;

constexpr const char* kTokenParameters[] = {"decoded_token"};
// The token view may refer to `scratch`, so `scratch` is declared first and lives until the engine
// call has returned.
PyObject* write_decoded(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&] {
        BoundFilter& filter = wrapped<BoundFilter>(self);
        std::string scratch;
        std::string_view token;
        // PyUnicode_CheckExact excludes str subclasses, and keyword or extra arguments also skip
        // this path; all of them go through the general Arguments parsing.
        if (nargs == 1 && kwnames == nullptr && PyUnicode_CheckExact(args[0])) {
            // The per-token path: one positional str, as every streaming loop calls it.
            token = text_of(args[0], scratch);
        } else {
            Arguments arguments("write_decoded", kTokenParameters, 1, args, nargs, kwnames);
            token = read_text(arguments, 0, scratch);
        }
        // The guard is taken only after the argument has been read, so a bad argument raises its
        // own error and leaves the filter free.
        ExclusiveUse use(filter);
        // `use` lives until this lambda returns, so the guard stays held while
        // new_aggregated_result_from turns the engine's result into a Python object.
        return new_aggregated_result_from([&] { return use.engine().write_decoded(token); });
    });
}

// Registered as METH_NOARGS, so the second parameter carries nothing and is ignored.
PyObject* flush_partials(PyObject* self, PyObject*) {
    return guarded([&] {
        ExclusiveUse use(wrapped<BoundFilter>(self));
        return new_aggregated_result_from([&] { return use.engine().flush_partials(); });
    });
}

constexpr const char* kTokenListParameters[] = {"token_strings"};
PyObject* process_full(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&] {
        BoundFilter& filter = wrapped<BoundFilter>(self);
        Arguments arguments("process_full", kTokenListParameters, 1, args, nargs, kwnames);
        // The list is converted into owned strings before the guard is taken, so the engine never
        // works on the Python list itself.
        const std::vector<std::string> tokens = read_text_list(arguments, 0);
        ExclusiveUse use(filter);
        return new_aggregated_result_from([&] { return use.engine().process_full(tokens); });
    });
}

constexpr const char* kTextParameters[] = {"text"};
PyObject* process_full_text(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&] {
        BoundFilter& filter = wrapped<BoundFilter>(self);
        Arguments arguments("process_full_text", kTextParameters, 1, args, nargs, kwnames);
        std::string scratch;
        const std::string_view text = read_text(arguments, 0, scratch);
        ExclusiveUse use(filter);
        return new_aggregated_result_from([&] { return use.engine().process_full_text(text); });
    });
}

PyObject* classify_content_chunks(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&] {
        BoundFilter& filter = wrapped<BoundFilter>(self);
        Arguments arguments("classify_content_chunks", kTokenListParameters, 1, args, nargs, kwnames);
        const std::vector<std::string> tokens = read_text_list(arguments, 0);
        std::vector<bool> flags;
        {
            ExclusiveUse use(filter);
            flags = use.engine().classify_content_chunks(tokens);
        }
        // The list is created at its final length. Each slot is then filled by PyList_SET_ITEM,
        // which takes over the bool's reference without adding one. Example: flags {true, false}
        // gives [True, False].
        nb::object list = nb::steal(owned(PyList_New(static_cast<Py_ssize_t>(flags.size()))));
        for (std::size_t i = 0; i < flags.size(); ++i) {
            PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), owned(PyBool_FromLong(flags[i] ? 1 : 0)));
        }
        // release() hands the list's reference to the caller without decrementing it.
        return list.release().ptr();
    });
}

// repr takes the guard too, so calling repr(filter) from inside a running method raises
// RuntimeError like any other use.
PyObject* filter_repr(PyObject* self, PyObject*) {
    return guarded([&] {
        BoundFilter& filter = wrapped<BoundFilter>(self);
        ExclusiveUse use(filter);
        return new_text("PyFilter(\"" + filter.name + "\")");
    });
}

constexpr const char* kChunkSizeParameters[] = {"chunk_size"};
// One static constructor per preset. `preset` applies the format to fresh options, and `name`
// serves both as the function name in argument errors and as the recorded name. Example:
// PyFilter.vrk4(chunk_size=10) runs options.vrk4(), then with_chunk_size(10), and yields an object
// whose repr is PyFilter("vrk4").
template <auto preset, const char* name>
PyObject* factory(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&] {
        Arguments arguments(name, kChunkSizeParameters, 0, args, nargs, kwnames);
        // At least zero arguments are required, so chunk_size may be absent; an absent chunk_size
        // leaves the preset's options untouched.
        const std::optional<std::uint64_t> chunk_size = read_optional_size(arguments, 0);
        FilterOptions options;
        // The preset runs first, then the optional chunk size is applied on top of it.
        preset(options);
        if (chunk_size) options.with_chunk_size(*chunk_size);
        return new_instance<BoundFilter>(filter_class, options, name);
    });
}

// The names are named arrays rather than literals because a `const char*` template argument must
// point to an object with linkage.
constexpr char kVrk3[] = "vrk3";
constexpr char kVrk4[] = "vrk4";
constexpr char kVrk5[] = "vrk5";

// Casts a fastcall function to PyCFunction through the generic function-pointer type. CPython
// calls it with the signature that its flags in the table declare, so flags and function must
// agree.
template <auto function>
PyCFunction as_function() {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

constexpr int kFastCall = METH_FASTCALL | METH_KEYWORDS;

// The text before "\n--\n\n" in each docstring becomes the method's signature. The table ends in a
// null entry, which the loop in bind_filter stops at. The three presets carry METH_STATIC and take
// no instance.
PyMethodDef methods[] = {
    {"vrk3", as_function<factory<[](FilterOptions& o) { o.vrk3(); }, kVrk3>>(), kFastCall | METH_STATIC,
     "vrk3(chunk_size=None)\n--\n\nA filter for the \"Vornak 3\" format, optionally with a chunk size."},
    {"vrk4", as_function<factory<[](FilterOptions& o) { o.vrk4(); }, kVrk4>>(), kFastCall | METH_STATIC,
     "vrk4(chunk_size=None)\n--\n\nA filter for the \"Vornak 4\" format, optionally with a chunk size."},
    {"vrk5", as_function<factory<[](FilterOptions& o) { o.vrk5(); }, kVrk5>>(), kFastCall | METH_STATIC,
     "vrk5(chunk_size=None)\n--\n\nA filter for the \"Vornak 5\" format, optionally with a chunk size."},
    {"write_decoded", as_function<write_decoded>(), kFastCall,
     "write_decoded($self, decoded_token)\n--\n\n"
     "Write one decoded token and return what it released, aggregated.\n\n"
     "Each result carries only this token's fragments: text, citations completed now, and\n"
     "tool-call and search-query deltas."},
    {"flush_partials", flush_partials, METH_NOARGS,
     "flush_partials($self)\n--\n\n"
     "End the stream: release buffered text, aggregated. Later calls return empty results."},
    {"process_full", as_function<process_full>(), kFastCall,
     "process_full($self, token_strings)\n--\n\n"
     "Process a whole generation token by token; tool calls come fully accumulated."},
    {"process_full_text", as_function<process_full_text>(), kFastCall,
     "process_full_text($self, text)\n--\n\n"
     "Process a whole generation given as one string, split at special tokens internally."},
    {"classify_content_chunks", as_function<classify_content_chunks>(), kFastCall,
     "classify_content_chunks($self, token_strings)\n--\n\n"
     "Write each chunk and report whether it emitted content, one flag per chunk.\n\n"
     "The filter is not flushed and stays open."},
    {"__repr__", filter_repr, METH_NOARGS, "__repr__($self)\n--\n\nReturn repr(self)."},
    {nullptr, nullptr, 0, nullptr},
};

// This getter takes no ExclusiveUse guard, so `finished` can be read even while a method of the
// same filter is running.
PyObject* finished(PyObject* self, void*) {
    return guarded([&] { return owned(PyBool_FromLong(wrapped<BoundFilter>(self).engine.finished() ? 1 : 0)); });
}

// Null-terminated, as add_getters expects.
PyGetSetDef getters[] = {
    {"finished", finished, nullptr,
     "True once the stream has ended: a stop sequence was read (an inclusive or exclusive stop of\n"
     "the options) or the filter was flushed (flush_partials, process_full, process_full_text).\n"
     "Later writes return empty results, so a server can stop generating.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

constexpr const char* kFilterDoc =
    "PyFilter(options)\n--\n\n"
    "Streaming filter over one generation's decoded tokens.\n\n"
    "Make one per generation, from options or from a format preset::\n\n"
    "    filter = PyFilter(PyFilterOptions().vrk4())\n"
    "    filter = PyFilter.vrk4()\n\n"
    "Feed it every decoded token and close it at the end::\n\n"
    "    for token in tokens:\n"
    "        result = filter.write_decoded(token)\n"
    "        if result.content:\n"
    "            print(result.content, end=\"\")\n"
    "    last = filter.flush_partials()\n"
    "    if last.content:\n"
    "        print(last.content)\n\n"
    "A filter serves one caller at a time: using it again while one of its methods runs raises\n"
    "RuntimeError.\n";

}  // namespace

// __init__ placement-constructs the BoundFilter in the storage nanobind allocated for the instance
// and names it "custom".
void bind_filter(nb::module_& module) {
    nb::class_<BoundFilter> cls(module, "PyFilter", kFilterDoc);
    cls.def(
        "__init__", [](BoundFilter* self, const FilterOptions& options) { new (self) BoundFilter(options, "custom"); },
        nb::arg("options"));
    // Assigned before the methods are installed, so the static presets can create instances as
    // soon as they are callable.
    filter_class = cls;
    for (PyMethodDef* method = methods; method->ml_name != nullptr; ++method) add_method(cls, method);
    add_getters(cls, getters);
}

}  // namespace vantel_parlan::python
