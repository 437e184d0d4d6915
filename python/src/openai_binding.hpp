#pragma once
// The chat-completions layer: requests rendered, generations streamed back as chunks and read
// as whole assistant messages (see src/openai/).
#include <nanobind/nanobind.h>

namespace vantel_parlan::python {

void bind_openai(nanobind::module_& module);

}  // namespace vantel_parlan::python
