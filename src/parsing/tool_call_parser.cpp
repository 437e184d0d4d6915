#include "parsing/tool_call_parser.hpp"

namespace vantel_parlan::parsing {

// Until the tool-call parsers arrive, section text is consumed without output.
HandlerResult ToolCallParser::parse(std::string_view text) { return {{}, text.size()}; }

}  // namespace vantel_parlan::parsing
