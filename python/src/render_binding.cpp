// render_vrk3, render_vrk4 and render_vrk5: a configuration dict in, the prompt out.
#include "render_binding.hpp"

#include <new>
#include <string>
#include <variant>

#include "call_support.hpp"
#include "exceptions.hpp"
#include "json/dismantle.hpp"
#include "module_functions.hpp"
#include "python_json.hpp"
#include "templating/input_model.hpp"
#include "templating/render.hpp"

namespace vantel_parlan::python {

namespace {

// The single parameter name, passed to Arguments together with the count 1.
constexpr const char* kParameters[] = {"config"};

// Steps shared by the three functions: the dict, its JSON value, the options record, the
// prompt; each failure with its own prefix.
template <auto read, auto render>
PyObject* render_call(const char* name, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&] {
        Arguments arguments(name, kParameters, 1, args, nargs, kwnames);
        PyObject* config = arguments[0];
        // Only dict and its subclasses are accepted here. Passing a list gives "render_vrk3()
        // argument 'config' must be dict, not list".
        if (!PyDict_Check(config)) {
            throw raise(PyExc_TypeError,
                        std::string(name) + "() argument 'config' must be dict, not " + Py_TYPE(config)->tp_name);
        }
        auto converted = python_to_json(config);
        // A conversion failure reads, for example, "Invalid config: dict key must be str, not
        // int".
        if (auto* error = std::get_if<ConversionError>(&converted))
            throw raise_conversion_error("Invalid config: ", *error);
        // A config of millions of values must be freed without the allocation the JSON
        // library's destructor makes, which would end the process when memory has run out.
        json::DismantleGuard free_config(std::get<json::Json>(converted), true);
        // free_config is declared before options, so the options are destroyed first and the
        // config JSON outlives them.
        auto options = read(std::get<json::Json>(converted));
        // Failures from the reader are raised as the Configuration class, with the reader's own
        // message after the prefix.
        if (!options) throw raise_error(ErrorClass::Configuration, "Invalid config: " + options.error().to_string());
        // additional_template_fields is a JSON value inside the options record. It is guarded the
        // same way and is dismantled before the config, in reverse declaration order.
        json::DismantleGuard free_fields(options.value().additional_template_fields, true);
        auto prompt = render(options.value());
        if (!prompt) {
            // Running out of memory is turned into std::bad_alloc, not a render error. Every other
            // error kind picks its Python class through render_error_class.
            if (prompt.error().kind() == error::ParlanErrorKind::OutOfMemory) throw std::bad_alloc();
            throw raise_error(render_error_class(prompt.error().kind()), "Render error: " + prompt.error().to_string());
        }
        return new_text(prompt.value());
    });
}

// The three wrappers differ only in the reader and renderer lambdas. Passing them as template
// arguments gives each function its own render_call instance.
PyObject* render_vrk3(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return render_call<[](const json::Json& v) { return templating::read_render_vrk3_options(v); },
                       [](const templating::RenderVrk3Options& o) { return templating::render_vrk3(o); }>(
        "render_vrk3", args, nargs, kwnames);
}

PyObject* render_vrk4(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return render_call<[](const json::Json& v) { return templating::read_render_vrk4_options(v); },
                       [](const templating::RenderVrk4Options& o) { return templating::render_vrk4(o); }>(
        "render_vrk4", args, nargs, kwnames);
}

// render_vrk5 reads the same options record as render_vrk4 and renders it with render_vrk5.
PyObject* render_vrk5(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return render_call<[](const json::Json& v) { return templating::read_render_vrk4_options(v); },
                       [](const templating::RenderVrk4Options& o) { return templating::render_vrk5(o); }>(
        "render_vrk5", args, nargs, kwnames);
}

// This text is shared by the three docstrings and is pasted in by string-literal concatenation. It
// is undefined again after the table.
#define VP_COMMON_KEYS                                                                                           \
    "  messages (required): list of messages, each {\"role\": \"system\" | \"user\" | \"chatbot\" | \"tool\",\n" \
    "      \"content\": [...], \"tool_calls\": [...], \"tool_call_id\": str, \"citations\": [...]}\n"            \
    "  dev_instruction: str, the developer instruction\n"                                                        \
    "  documents: list of dicts, top-level documents\n"                                                          \
    "  available_tools: list of {\"name\", \"description\", \"parameters\"}\n"                                   \
    "  reasoning_type: \"enabled\" | \"disabled\"\n"                                                             \
    "  response_prefix: str\n"                                                                                   \
    "  json_schema: str, a JSON schema the answer must follow\n"                                                 \
    "  json_mode: bool (default False)\n"                                                                        \
    "  additional_template_fields: dict of extra template variables\n"                                           \
    "  escaped_special_tokens: dict of special token -> replacement in caller text\n"                            \
    "  template_id: str, a built-in Jinja template\n"                                                            \
    "  template: str, a Liquid template; template_jinja: str, a Jinja template\n"                                \
    "  use_jinja: bool, render with the Jinja templates\n"

// The function name is spliced into the example as an adjacent string literal.
#define VP_EXAMPLE(function)                                                                                    \
    "\nExample::\n\n"                                                                                           \
    "    prompt = " function                                                                                    \
    "({\n"                                                                                                      \
    "        \"messages\": [{\"role\": \"user\", \"content\": [{\"type\": \"text\", \"text\": \"Hello\"}]}],\n" \
    "    })\n\n"                                                                                                \
    "Raises ValueError \"Invalid config: ...\" for a configuration that cannot be read (the path of\n"          \
    "the field is named) and \"Render error: ...\" when rendering fails.\n"

// The fastcall signature differs from PyCFunction, so each function is cast through void(*)().
// METH_FASTCALL | METH_KEYWORDS makes CPython pass an argument vector and kwnames. The
// "name(config)\n--\n\n" header at the start of each docstring is the form CPython reads as the
// text signature.
PyMethodDef render_methods[] = {
    {"render_vrk3", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(render_vrk3)),
     METH_FASTCALL | METH_KEYWORDS,
     "render_vrk3(config)\n--\n\n"
     "Render a \"Vornak 3\" prompt.\n\n"
     "`config` is a dict with these keys:\n\n" VP_COMMON_KEYS "  safety_mode: \"none\" | \"strict\" | \"contextual\"\n"
     "  citation_quality: \"on\" | \"off\" (default \"on\")\n"
     "  skip_preamble: bool (default False)\n" VP_EXAMPLE("render_vrk3")},
    {"render_vrk4", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(render_vrk4)),
     METH_FASTCALL | METH_KEYWORDS,
     "render_vrk4(config)\n--\n\n"
     "Render a \"Vornak 4\" prompt.\n\n"
     "`config` is a dict with these keys:\n\n" VP_COMMON_KEYS
     "  platform_instruction: str, replaces the built-in platform instruction\n"
     "  grounding: \"enabled\" | \"disabled\" (default \"enabled\")\n" VP_EXAMPLE("render_vrk4")},
    {"render_vrk5", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(render_vrk5)),
     METH_FASTCALL | METH_KEYWORDS,
     "render_vrk5(config)\n--\n\n"
     "Render a \"Vornak 5\" prompt (the format-4 options, rendered through the format-5 templates).\n\n"
     "`config` has the keys of render_vrk4:\n\n" VP_COMMON_KEYS
     "  platform_instruction: str, replaces the built-in platform instruction\n"
     "  grounding: \"enabled\" | \"disabled\" (default \"enabled\")\n" VP_EXAMPLE("render_vrk5")},
};

#undef VP_COMMON_KEYS
#undef VP_EXAMPLE

}  // namespace

void bind_render(nb::module_& module) {
    // The range-for visits each entry of the array, so the table carries no empty end-marker
    // entry.
    for (PyMethodDef& method : render_methods) add_function(module, &method);
}

}  // namespace vantel_parlan::python
