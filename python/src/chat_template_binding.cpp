// ChatTemplate and render_chat_template. The Python values are converted to JSON while the
// interpreter lock is held; the render itself runs without it, so a server's threads render
// concurrently. The parsed template is immutable, so one object serves them all.
#include "chat_template_binding.hpp"

#include <new>
#include <string>
#include <utility>
#include <variant>

#include "call_support.hpp"
#include "exceptions.hpp"
#include "module_functions.hpp"
#include "python_json.hpp"
#include "templating/chat_template.hpp"

namespace vantel_parlan::python {

namespace {

using templating::ChatTemplate;

// The C++ object behind each ChatTemplate instance; it is constructed only by placement new in
// __init__, after a successful parse.
struct BoundChatTemplate {
    explicit BoundChatTemplate(ChatTemplate parsed) : chat_template(std::move(parsed)) {}
    ChatTemplate chat_template;
};

// Memory failure is rethrown as bad_alloc so guarded raises MemoryError; every other kind becomes
// the class render_error_class picks, with the "Render error: " prefix.
[[noreturn]] void raise_render_error(const error::ParlanError& error) {
    if (error.kind() == error::ParlanErrorKind::OutOfMemory) throw std::bad_alloc();
    throw raise_error(render_error_class(error.kind()), "Render error: " + error.to_string());
}

// name goes into the message, e.g. "Invalid tools: ..." for a tools value that python_to_json
// cannot convert.
json::Json convert(PyObject* value, const std::string& name) {
    auto converted = python_to_json(value);
    if (auto* error = std::get_if<ConversionError>(&converted))
        throw raise_conversion_error("Invalid " + name + ": ", *error);
    return std::move(std::get<json::Json>(converted));
}

// Only list and tuple count; a dict or a generator is refused before any conversion.
bool is_sequence(PyObject* value) { return PyList_Check(value) || PyTuple_Check(value); }

// The variables of one render, in the order the reference renderer passes them: messages,
// tools, documents, add_generation_prompt, then the caller's other keywords.
json::Json read_variables(const Arguments& arguments, std::size_t first) {
    const std::string function = arguments.function();
    PyObject* messages = arguments[first];
    // messages is required in both callers, so Arguments guarantees it is not nullptr here.
    if (!is_sequence(messages)) {
        throw raise(PyExc_TypeError,
                    function + "() argument 'messages' must be list, not " + Py_TYPE(messages)->tp_name);
    }
    json::Json variables = json::Json::object();
    variables["messages"] = convert(messages, "messages");
    // Slots first+1 and first+2 are tools and documents; an absent or None value is stored as JSON
    // null so the template always sees both names.
    for (std::size_t i = first + 1; i < first + 3; ++i) {
        PyObject* value = arguments[i];
        const std::string name = arguments.name(i);
        if (value == nullptr || value == Py_None) {
            variables[name] = nullptr;
            continue;
        }
        if (!is_sequence(value)) {
            throw raise(PyExc_TypeError,
                        function + "() argument '" + name + "' must be list or None, not " + Py_TYPE(value)->tp_name);
        }
        variables[name] = convert(value, name);
    }
    // Absent means False; when given, the value must be a real bool.
    variables["add_generation_prompt"] = arguments[first + 3] != nullptr && read_bool(arguments, first + 3);
    // Extra keywords cannot collide with the four fixed names, because Arguments already matched
    // those to parameters; e.g. bos_token="<s>" becomes variables["bos_token"].
    for (const auto& [key, value] : arguments.other_keywords()) {
        std::string scratch;
        const std::string name(text_of(key, scratch));
        variables[name] = convert(value, name);
    }
    return variables;
}

// Builds the variables and renders without the interpreter lock; the result becomes a str
// once the lock is back.
PyObject* render_with(const ChatTemplate& chat_template, json::Json variables) {
    // Starts as an unknown error only because the result type needs a value; both branches below
    // overwrite it.
    error::ParlanResult<std::string> rendered = error::ParlanError::unknown();
    {
        // Nothing in this scope touches a Python object: variables is plain JSON and chat_template
        // a C++ object, so other threads may run.
        nb::gil_scoped_release unlocked;
        auto prepared = templating::chat_template_variables(std::move(variables));
        // A failure to prepare the variables is reported exactly like a failure of the render.
        rendered = prepared ? chat_template.render(prepared.value()) : std::move(prepared.error());
    }
    // Raised only after the scope above has ended and the lock is back, since setting a Python
    // exception needs it.
    if (!rendered) raise_render_error(rendered.error());
    return new_text(rendered.value());
}

// The order fixes positional binding and the offsets read_variables uses: messages at `first`,
// then tools, documents and add_generation_prompt.
constexpr const char* kRenderParameters[] = {"messages", "tools", "documents", "add_generation_prompt"};

PyObject* chat_template_render(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&] {
        // A copy shares the parsed tree, so the render keeps it alive whatever happens to self.
        const ChatTemplate chat_template = wrapped<BoundChatTemplate>(self).chat_template;
        // Only messages is required; the template comes from self.
        Arguments arguments("render", kRenderParameters, 1, args, nargs, kwnames, Arguments::KeepOtherKeywords{});
        return render_with(chat_template, read_variables(arguments, 0));
    });
}

// template comes first, so read_variables is called with first = 1 for this function.
constexpr const char* kFunctionParameters[] = {"template", "messages", "tools", "documents", "add_generation_prompt"};

PyObject* render_chat_template(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&] {
        Arguments arguments("render_chat_template", kFunctionParameters, 2, args, nargs, kwnames,
                            Arguments::KeepOtherKeywords{});
        std::string scratch;
        // source points into the template str or into scratch; both stay alive for the whole call,
        // including the parse without the lock.
        const std::string_view source = read_text(arguments, 0, scratch);
        json::Json variables = read_variables(arguments, 1);
        error::ParlanResult<ChatTemplate> parsed = error::ParlanError::unknown();
        {
            nb::gil_scoped_release unlocked;
            // The template is parsed on every call, without the lock like the render.
            parsed = ChatTemplate::parse(source);
        }
        if (!parsed) raise_render_error(parsed.error());
        return render_with(parsed.value(), std::move(variables));
    });
}

// Shared text of both docstrings; the macros are undefined after the tables so they stay local to
// this file.
#define VP_RENDER_ARGUMENTS                                                                                    \
    "  messages: the conversation as given: dicts with \"role\" and \"content\" (a str or a list of parts),\n" \
    "      and whatever else the template reads (\"tool_calls\" with arguments as a dict or as JSON\n"         \
    "      text, \"tool_call_id\", \"reasoning_content\", ...)\n"                                              \
    "  tools: list of tool schemas (dicts), or None\n"                                                         \
    "  documents: list of dicts, or None\n"                                                                    \
    "  add_generation_prompt: bool, end with the start of the assistant's turn\n"                              \
    "  **variables: any other variable the template reads (bos_token, eos_token, enable_thinking, ...)\n"

#define VP_RENDER_RAISES                                                                            \
    "\nRaises ValueError \"Render error: ...\" when the template fails (its own raise_exception\n"  \
    "message included), \"Invalid <argument>: ...\" for a value with no JSON form, TypeError for\n" \
    "arguments of the wrong type.\n"

// The docstring starts with the signature line and "--" so the interpreter derives
// __text_signature__; the cast through void(*)() converts the fastcall function to the PyCFunction
// type the struct stores.
PyMethodDef render_chat_template_method = {
    "render_chat_template",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(render_chat_template)),
    METH_FASTCALL | METH_KEYWORDS,
    "render_chat_template(template, messages, tools=None, documents=None, add_generation_prompt=False, "
    "**variables)\n--\n\n"
    "Render a model's Jinja chat template with the conversation, as model chat templates are\n"
    "rendered (trim_blocks, lstrip_blocks, loop controls, tojson, raise_exception, strftime_now).\n\n"
    "  template: the template text\n" VP_RENDER_ARGUMENTS
    "\nParses the template on every call; ChatTemplate parses it once for many renders.\n" VP_RENDER_RAISES,
};

// "$self" marks the bound instance in the text signature; the all-null entry ends the table for
// the loop in bind_chat_template.
PyMethodDef chat_template_methods[] = {
    {"render", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(chat_template_render)),
     METH_FASTCALL | METH_KEYWORDS,
     "render($self, messages, tools=None, documents=None, add_generation_prompt=False, **variables)\n--\n\n"
     "Render the template with the conversation and return the prompt.\n\n" VP_RENDER_ARGUMENTS
     "\nRuns without the interpreter lock once the arguments are converted; any number of threads\n"
     "may render one ChatTemplate at the same time.\n" VP_RENDER_RAISES},
    {nullptr, nullptr, 0, nullptr},
};

#undef VP_RENDER_ARGUMENTS
#undef VP_RENDER_RAISES

constexpr const char* kChatTemplateDoc =
    "ChatTemplate(template)\n--\n\n"
    "A model's Jinja chat template, parsed once and rendered many times::\n\n"
    "    chat_template = ChatTemplate(tokenizer_config[\"chat_template\"])\n"
    "    prompt = chat_template.render(messages, tools=tools, add_generation_prompt=True,\n"
    "                                  bos_token=\"<s>\", eos_token=\"</s>\")\n\n"
    "The object is immutable: share it between threads. A template that does not parse raises\n"
    "ValueError \"Render error: ...\".\n";

}  // namespace

// The constructor is a binding-layer __init__, while render and the module function are raw
// descriptors installed afterwards.
void bind_chat_template(nb::module_& module) {
    nb::class_<BoundChatTemplate> cls(module, "ChatTemplate", kChatTemplateDoc);
    cls.def(
        "__init__",
        [](BoundChatTemplate* self, nb::handle source) {
            // Checked by hand so the message has the same shape as the errors Arguments raises.
            if (!PyUnicode_Check(source.ptr())) {
                throw nb::type_error(("ChatTemplate() argument 'template' must be str, not " +
                                      std::string(Py_TYPE(source.ptr())->tp_name))
                                         .c_str());
            }
            std::string scratch;
            const std::string_view text = text_of(source.ptr(), scratch);
            error::ParlanResult<ChatTemplate> parsed = error::ParlanError::unknown();
            {
                nb::gil_scoped_release unlocked;
                parsed = ChatTemplate::parse(text);
            }
            // Constructor failures raise a plain ValueError with the same prefix, not a class from
            // render_error_class.
            if (!parsed) throw nb::value_error(("Render error: " + parsed.error().to_string()).c_str());
            // Reached only after a successful parse, so a failed constructor leaves the instance
            // not ready and wrapped refuses it later.
            new (self) BoundChatTemplate(std::move(parsed.value()));
        },
        nb::arg("template"));
    for (PyMethodDef* method = chat_template_methods; method->ml_name != nullptr; ++method) add_method(cls, method);
    add_function(module, &render_chat_template_method);
}

}  // namespace vantel_parlan::python
