#pragma once
// The JSON tool-call reader: an incremental state machine over a list of objects with an id key,
// a "tool_name" key and a "parameters" object. It is not a JSON parser: keys are found by five
// fixed patterns, strings end at the next unescaped quote, and a value or parameter object ends
// where the text gathered so far first forms one complete JSON value.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_completeness.hpp"
#include "parsing/records.hpp"
#include "parsing/tool_calls/reader.hpp"

namespace vantel_parlan::parsing {

// A pattern match as byte offsets into the searched text.
struct PatternMatch {
    std::size_t start = 0;
    std::size_t end = 0;
};

// The outcome of a key search. A reader that finds no match keeps pending only the text from
// `live_from` on: every earlier start already failed on bytes that later text cannot change.
struct PatternSearch {
    std::optional<PatternMatch> match;
    std::size_t live_from = 0;
};

// How far a key search got in text that is searched again later, extended at its end. Key
// occurrences that start before `settled` cannot match; when `live` is set, the occurrence at
// `settled` ran out of text, and the rest of its pattern goes on from part `part` at `pos`.
struct KeySearchMemo {
    std::size_t settled = 0;
    bool live = false;
    std::uint8_t part = 0;
    std::size_t pos = 0;

    // The first `count` bytes of the text are gone.
    void drop_front(std::size_t count) noexcept;
};

// "tool_call(_id)?":\s*"  with where a match may still begin when there is none.
PatternSearch search_tool_call_id_key(std::string_view text) noexcept;
// "tool_name":\s*"
PatternSearch search_tool_name_key(std::string_view text) noexcept;
// "parameters":\s*\{\s*"
PatternSearch search_parameters_object(std::string_view text) noexcept;
// The same searches going on from what `memo` says about the front of the text; they update it.
PatternSearch search_tool_call_id_key(std::string_view text, KeySearchMemo& memo) noexcept;
PatternSearch search_tool_name_key(std::string_view text, KeySearchMemo& memo) noexcept;
PatternSearch search_parameters_object(std::string_view text, KeySearchMemo& memo) noexcept;
// "parameters":\s*  (it matches as soon as the key is whole)
PatternSearch search_raw_parameters(std::string_view text) noexcept;

// The five key patterns, as hand-written matchers: unanchored search, leftmost match, and \s
// meaning one Unicode White_Space character.
// "tool_call(_id)?":\s*"
std::optional<PatternMatch> match_tool_call_id_key(std::string_view text) noexcept;
// "tool_name":\s*"
std::optional<PatternMatch> match_tool_name_key(std::string_view text) noexcept;
// "parameters":\s*\{\s*"
std::optional<PatternMatch> match_parameters_object(std::string_view text) noexcept;
// "parameters":\s*
std::optional<PatternMatch> match_raw_parameters(std::string_view text) noexcept;
// \s*:\s*
std::optional<PatternMatch> match_param_name_colon(std::string_view text) noexcept;

// Offset of the first double quote preceded by an even number of backslashes, or npos.
std::size_t find_unescaped_quote(std::string_view text) noexcept;

// Which handler reads the current parameter value: the first character decides between a
// complex value (string, list, object), a basic one (number, literal) and the end of the object.
enum class ParamValueKind : std::uint8_t { Beginning = 0, Complex = 1, Basic = 2, End = 3 };

enum class JsonReaderState : std::uint8_t {
    BeforeTool = 0,
    ToolCallId = 1,
    BeforeToolName = 2,
    ToolName = 3,
    BeforeParams = 4,
    ParamName = 5,
    ParamValue = 6,
    AfterTool = 7,
    BeforeParamValue = 8,
    BeforeParamName = 9,
    RawParams = 10,
};

class JsonReader final : public ToolCallReader {
public:
    JsonReader(bool stream_processed_params, bool expect_tool_call_id)
        : stream_processed_params_(stream_processed_params), expect_tool_call_id_(expect_tool_call_id) {}

    void discard_pending() noexcept override { resume_ = Resume{}; }

    JsonReaderState state() const noexcept { return state_; }

private:
    Step step(std::string_view rest) override;
    void begin_read() override;
    void after_progress() override { resume_ = Resume{}; }
    void end_read() override;

    // What the step that stopped a call learned about the text it left pending, so that the next
    // call, which sees that text again with more after it, goes on instead of starting over. It
    // counts from the end of what the step consumed and holds only for the state it was made in.
    struct Resume {
        JsonReaderState state = JsonReaderState::BeforeTool;
        ParamValueKind kind = ParamValueKind::Beginning;
        // Name and id strings: bytes without a closing quote. Values: leading white space.
        std::size_t known = 0;
        std::size_t brace_free = 0;  // before the parameters: bytes without a "}"
        KeySearchMemo key;
    };

    Step handle_before_tool(std::string_view text, bool with_id);
    Step handle_string_end(std::string_view text);
    Step handle_before_params(std::string_view text);
    Step handle_raw_params(std::string_view text);

    // Parameter values (json_reader_values.cpp).
    Step handle_param_value(std::string_view text);
    Step handle_param_value_beginning(std::string_view text);
    Step handle_param_value_complex_type(std::string_view text);
    Step handle_param_value_basic_type(std::string_view text);
    Step handle_param_value_end_type(std::string_view text);
    std::size_t send_param_value_chunk(std::string_view chunk);
    std::size_t send_param_value_chunk(std::string_view chunk, std::size_t end);

    void send_tool_call_id_chunk(std::string_view chunk);
    void send_tool_name_chunk(std::string_view chunk);
    void send_param_name_chunk(std::string_view chunk);
    void send_raw_param_chunk_without_indentation(std::string_view chunk);
    void finish_tool_call();
    void warn_if_dropping(std::string_view skipped);

    // Raw parameter lines lose at most this many leading white-space characters: the pretty
    // printer indents the object by up to eight, deeper indentation is the value's own.
    static constexpr std::size_t kMaxRawIndentRemoved = 8;

    bool stream_processed_params_;
    bool expect_tool_call_id_;

    JsonReaderState state_ = JsonReaderState::BeforeTool;
    ParamValueKind value_kind_ = ParamValueKind::Beginning;
    bool first_value_chunk_ = false;
    bool warned_drop_ = false;  // the current call's dropped text was reported
    std::string param_name_;
    // Stands for the text gathered so far of the current complex value or raw parameter object:
    // it has seen exactly those bytes, so the text itself need not be kept.
    json::JsonCompletenessScanner value_scanner_;

    std::size_t raw_param_indent_removed_ = 0;
    bool raw_param_line_has_text_ = false;

    Resume resume_;
};

}  // namespace vantel_parlan::parsing
