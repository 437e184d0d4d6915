/*
 * Exposes parse_vision_generation to Python. The single text argument is parsed in one pass, and
 * the result is either raised as a vision error or returned as nested dicts and lists.
 */
#include "vision_binding.hpp"

#include <string>
#include <variant>

#include "call_support.hpp"
#include "exceptions.hpp"
#include "module_functions.hpp"
#include "vision/vision.hpp"
#include "python_json.hpp"

namespace vantel_parlan::python {

namespace {

// The one parameter name, matched for both positional and keyword use.
constexpr const char* kParameters[] = {"text"};

PyObject* parse_vision_generation(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&] {
        Arguments arguments("parse_vision_generation", kParameters, 1, args, nargs, kwnames);
        std::string scratch;
        const std::string_view text = read_text(arguments, 0, scratch);
        vision::VisionParseResult result = vision::parse_vision_generation(text);
        // The parse gives either an error or a generation. On an error its text becomes the
        // message of the raised exception, and nothing partial is returned.
        if (const auto* error = std::get_if<vision::VisionParseError>(&result)) {
            throw raise_error(ErrorClass::Vision, error->to_string());
        }
        return json_to_python(vision::to_json(std::get<vision::VisionGeneration>(result)));
    });
}

PyMethodDef parse_vision_generation_method = {
    "parse_vision_generation",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(parse_vision_generation)),
    METH_FASTCALL | METH_KEYWORDS,
    "parse_vision_generation(text)\n--\n\n"
    "Parse a complete vision generation with interleaved \"[visual_element]\" blocks; unary only.\n\n"
    "Returns {\"segments\": [...]} where each segment is {\"type\": \"text\", \"text\": str} or\n"
    "{\"type\": \"element\", \"element\": {\"type\": str, and when present \"bbox\" (a dict of\n"
    "top_left_x, top_left_y, bottom_right_x, bottom_right_y), \"description\", \"title\",\n"
    "\"html\"}}. Raises ValueError for a block left open (\"unclosed [visual_element] starting\n"
    "at byte offset N\") or an unreadable bounding box (\"invalid bbox value: ...\").",
};

}  // namespace

// The method table has static storage because Python keeps a pointer to it.
void bind_vision(nb::module_& module) { add_function(module, &parse_vision_generation_method); }

}  // namespace vantel_parlan::python
