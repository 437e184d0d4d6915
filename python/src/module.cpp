// The extension module vantel_parlan. Attributes are added in a fixed order: the version, the
// exception classes, the two filter classes, the three result classes that are module
// attributes, the functions, the chat-template class and function, then the chat-completions
// layer.
#include <nanobind/nanobind.h>

#include "chat_template_binding.hpp"
#include "exceptions.hpp"
#include "filter_binding.hpp"
#include "filter_options_binding.hpp"
#include "logging_bridge.hpp"
#include "openai_binding.hpp"
#include "render_binding.hpp"
#include "result_classes.hpp"
#include "vision_binding.hpp"

NB_MODULE(vantel_parlan, module) {
    using namespace vantel_parlan::python;
    module.attr("__doc__") = "";
    module.attr("__version__") = VANTEL_PARLAN_VERSION;
    bind_exceptions(module);
    bind_filter_options(module);
    bind_filter(module);
    bind_result_classes(module);
    bind_render(module);
    bind_vision(module);
    bind_chat_template(module);
    bind_openai(module);
    install_logging_bridge();
}
