#pragma once
// The tool-call section reader the engine drives in ToolAction mode. It hands the section text to
// the reader of the configured syntax (JSON, flat tags or nested tags) and keeps that reader for
// the whole generation: a later tool-call section continues where the last one stopped.
#include <memory>
#include <string_view>

#include "parsing/records.hpp"
#include "parsing/tool_calls/reader.hpp"

namespace vantel_parlan::parsing {

// The options the tool-call parsers read, copied from the filter's options.
struct ToolCallSettings {
    bool stream_tool_actions = false;
    bool stream_processed_params = false;
    bool expect_tool_call_id = false;
    bool cofl_tool_calls = false;
    bool cofl_decode_xml_text = true;
    bool cofl_nested_xml = false;
};

class ToolCallParser {
public:
    explicit ToolCallParser(const ToolCallSettings& settings);

    // `text` is the pending section text, valid UTF-8. Returns the deltas and the bytes consumed.
    HandlerResult parse(std::string_view text);

    // The readers carry what they learned about the text they left pending into the next call,
    // so that text is not searched again from its start at every write. The engine calls this
    // whenever the next text will not be that pending text extended: when it drops it (before a
    // special token, at the final flush) and when lossily decoded text had to be decoded anew.
    void discard_pending() noexcept;

private:
    ToolCallSettings settings_;
    std::unique_ptr<ToolCallReader> reader_;
};

}  // namespace vantel_parlan::parsing
