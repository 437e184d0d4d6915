// The extension module vantel_parlan. Attributes are added in a fixed order: the two filter
// classes, the three result classes that are module attributes, the functions, then the chat-template
// class and function.
#include <nanobind/nanobind.h>

#include "chat_template_binding.hpp"
#include "filter_binding.hpp"
#include "filter_options_binding.hpp"
#include "logging_bridge.hpp"
#include "render_binding.hpp"
#include "result_classes.hpp"
#include "vision_binding.hpp"

NB_MODULE(vantel_parlan, module) {
    using namespace vantel_parlan::python;
    module.attr("__doc__") = "";
    bind_filter_options(module);
    bind_filter(module);
    bind_result_classes(module);
    bind_render(module);
    bind_vision(module);
    bind_chat_template(module);
    install_logging_bridge();
}
