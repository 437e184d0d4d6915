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
#include "parsing/tool_calls/reader.hpp"

namespace vantel_parlan::parsing {

enum class FlatTagPosition : std::uint8_t { OutsideToolCall = 0, InToolCall = 1, InParamValue = 2 };

class FlatTagReader final : public ToolCallReader {
public:
    FlatTagReader(bool stream_processed_params, bool decode_xml_text)
        : stream_processed_params_(stream_processed_params), decode_xml_text_(decode_xml_text) {}

    void discard_pending() noexcept override { resume_ = Resume{}; }

    FlatTagPosition position() const noexcept { return position_; }

private:
    Step step(std::string_view rest) override;
    void begin_read() override;
    void after_progress() override { resume_ = Resume{position_, 0}; }

    Step handle_outside(std::string_view text);
    Step handle_in_tool_call(std::string_view text);
    Step handle_param_value(std::string_view text);
    Step handle_cofl_open_param(std::string_view text, std::size_t at);
    // Where the ">" that ends the tag opened at `at` is, or npos; keeps `resume_` up to date.
    std::size_t find_tag_close(std::string_view text, std::size_t at, std::size_t from);
    Step handle_cofl_close_tool_call(std::string_view text, std::size_t at);

    void emit_arguments(std::string text);
    void emit_param(std::string value);

    bool stream_processed_params_;
    bool decode_xml_text_;

    FlatTagPosition position_ = FlatTagPosition::OutsideToolCall;
    std::string param_name_;
    bool param_is_string_ = false;
    bool param_opened_ = false;

    // A call that stops at an opening tag whose ">" has not come leaves that tag at the front of
    // the pending text; the next call need not look for the ">" where it already did.
    struct Resume {
        FlatTagPosition position = FlatTagPosition::OutsideToolCall;
        std::size_t tag_without_close = 0;  // bytes of the pending text known to hold no ">"
    };
    Resume resume_;
};

}  // namespace vantel_parlan::parsing
