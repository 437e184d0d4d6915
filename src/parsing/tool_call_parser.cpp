#include "parsing/tool_call_parser.hpp"

#include <exception>

#include "log/log.hpp"

namespace vantel_parlan::parsing {

ToolCallParser::ToolCallParser(const ToolCallSettings& settings)
    : settings_(settings),
      json_(settings.stream_processed_params, settings.expect_tool_call_id),
      flat_(settings.stream_processed_params, settings.cofl_decode_xml_text),
      nested_(settings.stream_processed_params, settings.cofl_decode_xml_text) {}

HandlerResult ToolCallParser::parse(std::string_view text) {
    if (text.empty()) return {};
    try {
        HandlerResult result;
        if (!settings_.cofl_tool_calls) {
            result = json_.parse(text);
        } else if (settings_.cofl_nested_xml) {
            result = nested_.parse(text);
        } else {
            result = flat_.parse(text);
        }
        // Without streaming nothing is emitted. The parsers still read the text as if they were
        // emitting, so that a value is consumed as it comes instead of waiting whole in the
        // engine's pending text; no output can tell the two apart.
        if (!settings_.stream_tool_actions) result.outputs.clear();
        return result;
    } catch (const std::exception& error) {
        // Only allocation can fail here; the section text is given up rather than retried.
        log::error(log::kFilterTarget, std::string("tool-call parsing failed: ") + error.what());
        discard_pending();
        return {{}, text.size()};
    }
}

void ToolCallParser::discard_pending() noexcept {
    json_.discard_pending();
    flat_.discard_pending();
    nested_.discard_pending();
}

}  // namespace vantel_parlan::parsing
