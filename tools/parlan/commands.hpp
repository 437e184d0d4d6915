#pragma once
// The subcommands of parlan. Each takes the arguments after its name and returns the exit
// status; it throws UsageError or CommandFailure (command_line.hpp) to end with a message.
#include <string>
#include <vector>

namespace vantel_parlan::tools {

int run_render(const std::vector<std::string>& args);
int run_parse(const std::vector<std::string>& args);
int run_vision(const std::vector<std::string>& args);

}  // namespace vantel_parlan::tools
