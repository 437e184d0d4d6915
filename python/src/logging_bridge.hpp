#pragma once
// Sends the library's diagnostics to Python's logging, under loggers named after the log
// targets with dots ("vantel_parlan.parsing.filter"), so that warnings about malformed model
// output appear where Python applications look for them.
namespace vantel_parlan::python {

void install_logging_bridge();

}  // namespace vantel_parlan::python
