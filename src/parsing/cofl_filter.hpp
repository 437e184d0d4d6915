#pragma once
// The flat tagged tool-call reader: "<cofl:tool_call id=.. name=..>" elements holding
// "<cofl:tool_param name=.. string=..>" elements whose text is the value. Values stream as JSON
// text, either as the chunks of one parameter object or as named parameter fragments.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "parsing/records.hpp"

namespace vantel_parlan::parsing {

enum class CoflPosition : std::uint8_t { OutsideToolCall = 0, InToolCall = 1, InParamValue = 2 };

class CoflFilter {
public:
    CoflFilter(bool stream_processed_params, bool decode_xml_text)
        : stream_processed_params_(stream_processed_params), decode_xml_text_(decode_xml_text) {}

    HandlerResult parse(std::string_view text);

    // The next text will not be the pending text extended (see ToolCallParser::discard_pending).
    void discard_pending() noexcept { resume_ = Resume{}; }

    CoflPosition position() const noexcept { return position_; }
    std::size_t tool_index() const noexcept { return tool_index_; }

private:
    struct Step {
        std::size_t consumed = 0;
        bool proceed = false;
    };

    Step handle_outside(std::string_view text);
    Step handle_in_tool_call(std::string_view text);
    Step handle_param_value(std::string_view text);
    Step handle_cofl_open_param(std::string_view text, std::size_t at);
    // Where the ">" that ends the tag opened at `at` is, or npos; keeps `resume_` up to date.
    std::size_t find_tag_close(std::string_view text, std::size_t at, std::size_t from);
    Step handle_cofl_close_tool_call(std::string_view text, std::size_t at);

    void emit_arguments(std::string text);
    void emit_param(std::string value);
    void push_delta(FilterToolCallDelta delta);

    bool stream_processed_params_;
    bool decode_xml_text_;

    CoflPosition position_ = CoflPosition::OutsideToolCall;
    std::size_t tool_index_ = 0;
    std::string param_name_;
    bool param_is_string_ = false;
    bool param_opened_ = false;

    // A call that stops at an opening tag whose ">" has not come leaves that tag at the front of
    // the pending text; the next call need not look for the ">" where it already did.
    struct Resume {
        CoflPosition position = CoflPosition::OutsideToolCall;
        std::size_t tag_without_close = 0;  // bytes of the pending text known to hold no ">"
    };
    Resume resume_;

    std::vector<FilterOutput>* outputs_ = nullptr;
};

}  // namespace vantel_parlan::parsing
