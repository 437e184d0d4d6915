// openai_request_to_config, render_openai, openai_message and ChatCompletionStream.
#include "openai_binding.hpp"

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nanobind/stl/string.h>

#include "call_support.hpp"
#include "exceptions.hpp"
#include "module_functions.hpp"
#include "openai/chunk_stream.hpp"
#include "openai/format.hpp"
#include "openai/request_conversion.hpp"
#include "parsing/filter.hpp"
#include "python_json.hpp"
#include "result_classes.hpp"

namespace vantel_parlan::python {

namespace {

// An absent `format` means Vrk4. Any other value is read as text and must be one of the names
// parse_format accepts; otherwise this raises ValueError naming the calling function.
openai::Format read_format(const Arguments& arguments, std::size_t position) {
    if (arguments[position] == nullptr) return openai::Format::Vrk4;
    std::string scratch;
    const std::string_view name = read_text(arguments, position, scratch);
    if (auto format = openai::parse_format(name)) return *format;
    throw raise(PyExc_ValueError, std::string(arguments.function()) +
                                      "() argument 'format' must be \"vrk3\", "
                                      "\"vrk4\" or \"vrk5\", not \"" +
                                      std::string(name) + "\"");
}

// Reads (request, format, image_placeholder) and converts the request; failures raise
// ConfigurationError "Invalid request: ...".
json::Json converted_request(const Arguments& arguments, openai::Format& format) {
    // The request must be a dict (subclasses pass PyDict_Check). This is checked before the
    // format, so a non-dict request raises TypeError even when the format is also wrong.
    PyObject* request = arguments[0];
    if (!PyDict_Check(request)) {
        throw raise(PyExc_TypeError, std::string(arguments.function()) + "() argument 'request' must be dict, not " +
                                         Py_TYPE(request)->tp_name);
    }
    // The format is written back to the caller's variable so that render_openai renders with the
    // same format the conversion used.
    format = read_format(arguments, 1);
    openai::RequestOptions options;
    options.format = format;
    // Absent or None leaves options.image_placeholder unset. Per the docstring, requests that
    // contain images then cannot be converted.
    if (arguments[2] != nullptr && arguments[2] != Py_None) {
        std::string scratch;
        options.image_placeholder = std::string(read_text(arguments, 2, scratch));
    }
    auto value = python_to_json(request);
    // Both failure paths share the "Invalid request: " prefix: a value that cannot be converted to
    // JSON, and a request that request_to_config cannot map.
    if (auto* error = std::get_if<ConversionError>(&value)) throw raise_conversion_error("Invalid request: ", *error);
    auto config = openai::request_to_config(std::get<json::Json>(value), options);
    if (!config) throw raise_error(ErrorClass::Configuration, "Invalid request: " + config.error().to_string());
    return std::move(config).value();
}

constexpr const char* kRequestParameters[] = {"request", "format", "image_placeholder"};

// Only the request is required. The configuration is returned as a Python value and the format is
// not used afterwards.
PyObject* openai_request_to_config(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&] {
        Arguments arguments("openai_request_to_config", kRequestParameters, 1, args, nargs, kwnames);
        openai::Format format{};
        return json_to_python(converted_request(arguments, format));
    });
}

PyObject* render_openai(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&] {
        Arguments arguments("render_openai", kRequestParameters, 1, args, nargs, kwnames);
        openai::Format format{};
        const json::Json config = converted_request(arguments, format);
        // Three outcomes are possible. A json::ReadError becomes ConfigurationError. A ParlanError
        // becomes the class that render_error_class picks for its kind, with the "Render error: "
        // prefix. A string is the rendered prompt.
        openai::RenderOutcome outcome = openai::render_config(config, format);
        if (auto* error = std::get_if<json::ReadError>(&outcome)) {
            throw raise_error(ErrorClass::Configuration, "Invalid request: " + error->to_string());
        }
        if (auto* error = std::get_if<error::ParlanError>(&outcome)) {
            throw raise_error(render_error_class(error->kind()), "Render error: " + error->to_string());
        }
        return new_text(std::get<std::string>(outcome));
    });
}

constexpr const char* kMessageParameters[] = {"result"};

PyObject* openai_message(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&] {
        Arguments arguments("openai_message", kMessageParameters, 1, args, nargs, kwnames);
        // aggregated_result_of gives null for anything that is not a FilterAggregatedResult, which
        // is turned into TypeError with the actual type's name.
        const parsing::FilterAggregatedResult* result = aggregated_result_of(arguments[0]);
        if (result == nullptr) {
            throw raise(PyExc_TypeError,
                        std::string("openai_message() argument 'result' must be FilterAggregatedResult, not ") +
                            Py_TYPE(arguments[0])->tp_name);
        }
        return json_to_python(openai::assistant_message(*result));
    });
}

template <auto function>
PyCFunction as_function() {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

constexpr int kFastCall = METH_FASTCALL | METH_KEYWORDS;

// Unlike the method tables, this array has no null entry: bind_openai walks it with a range-for,
// so every element must be a real function.
PyMethodDef functions[] = {
    {"openai_request_to_config", as_function<openai_request_to_config>(), kFastCall,
     "openai_request_to_config(request, format='vrk4', image_placeholder=None)\n--\n\n"
     "The render configuration of a chat-completions request body, for a format (\"vrk3\",\n"
     "\"vrk4\" or \"vrk5\"): the dict render_vrk3/4/5 take.\n\n"
     "Messages (system, developer, user, assistant, tool; content as a string or text and\n"
     "image_url parts; assistant tool_calls, reasoning_content and citations), tools,\n"
     "tool_choice (auto, none), response_format (text, json_object, json_schema),\n"
     "reasoning_effort, chat_template_kwargs.enable_thinking and the documents extension are\n"
     "mapped; sampling and serving fields (model, temperature, stop, ...) are passed over. A first\n"
     "system or developer message becomes dev_instruction. Images need `image_placeholder`, the\n"
     "text that stands for each image in the prompt.\n\n"
     "Raises ConfigurationError \"Invalid request: <path>: ...\" for any field it cannot map."},
    {"render_openai", as_function<render_openai>(), kFastCall,
     "render_openai(request, format='vrk4', image_placeholder=None)\n--\n\n"
     "Render a chat-completions request body in a format: openai_request_to_config followed by\n"
     "render_vrk3/4/5.\n\n"
     "Example::\n\n"
     "    prompt = render_openai({\"model\": \"m\", \"messages\": [{\"role\": \"user\", \"content\": \"Hi\"}]})\n\n"
     "Raises ConfigurationError (\"Invalid request: ...\") or a RenderError (\"Render error: ...\")."},
    {"openai_message", as_function<openai_message>(), kFastCall,
     "openai_message(result)\n--\n\n"
     "The assistant message of a whole generation's FilterAggregatedResult (process_full_text,\n"
     "process_full): role, content (None when there is none), and when present\n"
     "reasoning_content, tool_calls ({id, type, function: {name, arguments}}) and citations."},
};

// ---- ChatCompletionStream -------------------------------------------------------------------

struct BoundStream {
    // The filter is built from the options, and the chunk stream's id, model, created and repeat
    // settings are moved in.
    BoundStream(const parsing::FilterOptions& options, openai::ChunkStreamOptions chunk_options)
        : filter(options), chunks(std::move(chunk_options)) {}

    // Every filter result is passed to `chunks`, which turns it into chat.completion.chunk dicts;
    // the two fields advance together.
    parsing::FilterImpl filter;
    openai::ChunkStream chunks;
    bool borrowed = false;  // see PyFilter: a logging handler may call back in mid-write
};

class ExclusiveUse {
public:
    explicit ExclusiveUse(BoundStream& stream) : stream_(stream) {
        if (stream.borrowed) throw raise(PyExc_RuntimeError, "Already borrowed");
        stream.borrowed = true;
    }
    ~ExclusiveUse() { stream_.borrowed = false; }
    ExclusiveUse(const ExclusiveUse&) = delete;
    ExclusiveUse& operator=(const ExclusiveUse&) = delete;

private:
    BoundStream& stream_;
};

// Consumes the chunk values. Each one is converted to a Python object whose reference the list
// takes over; the finished list's reference goes to the caller.
PyObject* chunk_list(std::vector<json::Json>&& chunks) {
    nb::object list = nb::steal(owned(PyList_New(static_cast<Py_ssize_t>(chunks.size()))));
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), json_to_python(chunks[i]));
    }
    return list.release().ptr();
}

constexpr const char* kTokenParameters[] = {"decoded_token"};
// Unlike PyFilter.write_decoded there is no fast path; every call is parsed through Arguments, and
// the token is read before the guard is taken.
PyObject* stream_write_decoded(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&] {
        BoundStream& stream = wrapped<BoundStream>(self);
        Arguments arguments("write_decoded", kTokenParameters, 1, args, nargs, kwnames);
        std::string scratch;
        const std::string_view token = read_text(arguments, 0, scratch);
        std::vector<json::Json> chunks;
        {
            ExclusiveUse use(stream);
            chunks = stream.chunks.push(stream.filter.write_decoded(token));
        }
        return chunk_list(std::move(chunks));
    });
}

constexpr const char* kFinishParameters[] = {"finish_reason"};
// finish_reason is optional. Absent or None leaves `reason` empty, and the chunk stream then picks
// "tool_calls" or "stop" as the docstring describes.
PyObject* stream_finish(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&] {
        BoundStream& stream = wrapped<BoundStream>(self);
        Arguments arguments("finish", kFinishParameters, 0, args, nargs, kwnames);
        std::optional<std::string> reason;
        if (arguments[0] != nullptr && arguments[0] != Py_None) {
            std::string scratch;
            reason = std::string(read_text(arguments, 0, scratch));
        }
        std::vector<json::Json> chunks;
        {
            ExclusiveUse use(stream);
            // flush_partials releases what the filter still held, and the chunk stream closes with
            // those fragments followed by its final chunk.
            chunks = stream.chunks.finish(stream.filter.flush_partials(), reason);
        }
        return chunk_list(std::move(chunks));
    });
}

// True if either side has ended: the filter read a stop, or finish() closed the chunk stream. It
// takes no guard, so it can be read mid-call.
PyObject* stream_finished(PyObject* self, void*) {
    return guarded([&] {
        BoundStream& stream = wrapped<BoundStream>(self);
        return owned(PyBool_FromLong(stream.filter.finished() || stream.chunks.finished() ? 1 : 0));
    });
}

// Null-terminated for the loop in bind_openai.
PyMethodDef stream_methods[] = {
    {"write_decoded", as_function<stream_write_decoded>(), kFastCall,
     "write_decoded($self, decoded_token)\n--\n\n"
     "Write one decoded token; returns the chat.completion.chunk dicts it released (none or one)."},
    {"finish", as_function<stream_finish>(), kFastCall,
     "finish($self, finish_reason=None)\n--\n\n"
     "End the stream: the chunks of what the filter still held, then the last chunk with the\n"
     "finish reason (the given one, else \"tool_calls\" when a tool call was sent, \"stop\"\n"
     "otherwise). Later calls return an empty list."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef stream_getters[] = {
    {"finished", stream_finished, nullptr,
     "True once the generation has ended: a stop sequence was read (with a format name, the\n"
     "end-of-turn token) or finish() was called. Call finish() to get the last chunks.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

constexpr const char* kStreamDoc =
    "ChatCompletionStream(options='vrk4', *, id='', model='', created=0, repeat_tool_call_identity=False)\n--\n\n"
    "A generation streamed back as chat.completion.chunk dicts.\n\n"
    "`options` is a format name (\"vrk3\", \"vrk4\", \"vrk5\": its filter preset with the end-of-turn\n"
    "token as an exclusive stop) or a PyFilterOptions. Every chunk carries `id`, `model` and\n"
    "`created`. Tool calls follow the chunk contract: one index per call, 0, 1, 2 in order of\n"
    "appearance; one entry per index in a chunk; id, type and function.name on the first entry of\n"
    "a call (on every entry with repeat_tool_call_identity=True); the argument fragments\n"
    "concatenate to the call's arguments exactly. Reasoning goes to delta.reasoning_content,\n"
    "citations to delta.citations (each with a running index).\n\n"
    "Example::\n\n"
    "    stream = ChatCompletionStream(\"vrk4\", id=\"chatcmpl-1\", model=\"vornak\")\n"
    "    for token in tokens:\n"
    "        for chunk in stream.write_decoded(token):\n"
    "            send(chunk)\n"
    "        if stream.finished:\n"
    "            break\n"
    "    for chunk in stream.finish():\n"
    "        send(chunk)\n";

}  // namespace

// The module functions are added first, then the stream class. Its __init__ accepts either a
// format name, which uses that format's preset options, or a PyFilterOptions object.
void bind_openai(nb::module_& module) {
    for (PyMethodDef& function : functions) add_function(module, &function);
    nb::class_<BoundStream> cls(module, "ChatCompletionStream", kStreamDoc);
    cls.def(
        "__init__",
        [](BoundStream* self, nb::handle options, std::string id, std::string model, std::int64_t created,
           bool repeat) {
            // Built before the branch so that either path can move it into the new BoundStream.
            openai::ChunkStreamOptions chunk_options{std::move(id), std::move(model), created, repeat};
            // PyUnicode_Check also accepts str subclasses here, unlike the exact check on
            // PyFilter's fast path.
            if (PyUnicode_Check(options.ptr())) {
                std::string scratch;
                const std::string_view name = text_of(options.ptr(), scratch);
                const std::optional<openai::Format> format = openai::parse_format(name);
                // An unknown name raises ValueError listing the three accepted names; any non-str,
                // non-PyFilterOptions value raises TypeError below.
                if (!format) {
                    throw nb::value_error(("ChatCompletionStream() argument 'options' must be \"vrk3\", \"vrk4\", "
                                           "\"vrk5\" or a PyFilterOptions, not \"" +
                                           std::string(name) + "\"")
                                              .c_str());
                }
                new (self) BoundStream(openai::filter_options_for(*format), std::move(chunk_options));
                return;
            }
            if (!nb::isinstance<parsing::FilterOptions>(options)) {
                throw nb::type_error((std::string("ChatCompletionStream() argument 'options' must be str or "
                                                  "PyFilterOptions, not ") +
                                      Py_TYPE(options.ptr())->tp_name)
                                         .c_str());
            }
            // Placement-constructs the stream in nanobind's instance storage from the
            // PyFilterOptions record it was given.
            new (self) BoundStream(nb::cast<const parsing::FilterOptions&>(options), std::move(chunk_options));
        },
        nb::arg("options") = "vrk4", nb::kw_only(), nb::arg("id") = "", nb::arg("model") = "", nb::arg("created") = 0,
        nb::arg("repeat_tool_call_identity") = false);
    // Installs write_decoded and finish until the null entry, then the `finished` getter.
    for (PyMethodDef* method = stream_methods; method->ml_name != nullptr; ++method) add_method(cls, method);
    add_getters(cls, stream_getters);
}

}  // namespace vantel_parlan::python
