#pragma once
// Model chat templates: ChatTemplate (parsed once, rendered many times, from any thread) and
// render_chat_template (parse and render in one call).
#include <nanobind/nanobind.h>

namespace vantel_parlan::python {

void bind_chat_template(nanobind::module_& module);

}  // namespace vantel_parlan::python
