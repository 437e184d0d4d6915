#include "parsing/tool_calls/tool_call_parser.hpp"

#include <exception>

#include "log/log.hpp"
#include "parsing/tool_calls/flat_tag_reader.hpp"
#include "parsing/tool_calls/json_reader.hpp"
#include "parsing/tool_calls/nested_tag_reader.hpp"

namespace vantel_parlan::parsing {

namespace {

// The reader of the configured syntax; a new syntax is one more branch here.
std::unique_ptr<ToolCallReader> make_reader(const ToolCallSettings& settings) {
    if (!settings.cofl_tool_calls) {
        return std::make_unique<JsonReader>(settings.stream_processed_params, settings.expect_tool_call_id);
    }
    if (settings.cofl_nested_xml) {
        return std::make_unique<NestedTagReader>(settings.stream_processed_params, settings.cofl_decode_xml_text);
    }
    return std::make_unique<FlatTagReader>(settings.stream_processed_params, settings.cofl_decode_xml_text);
}

}  // namespace

ToolCallParser::ToolCallParser(const ToolCallSettings& settings)
    : settings_(settings), reader_(make_reader(settings)) {}

HandlerResult ToolCallParser::parse(std::string_view text) {
    if (text.empty()) return {};
    try {
        HandlerResult result = reader_->read(text);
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

void ToolCallParser::discard_pending() noexcept { reader_->discard_pending(); }

}  // namespace vantel_parlan::parsing
