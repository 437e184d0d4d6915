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

    std::vector<FilterOutput>* outputs_ = nullptr;
};

}  // namespace vantel_parlan::parsing
