#pragma once
// The tool-call readers as they were before they learned to consume stray text: every wait
// presented the whole pending text again and searched it from its start. Kept only as the
// reference the optimised readers are compared with; their outputs must match write for write.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json_completeness.hpp"
#include "parsing/tool_calls/json_reader.hpp"
#include "parsing/records.hpp"
#include "parsing/tool_calls/tool_call_parser.hpp"

namespace vantel_parlan::parsing::reference {

// The JSON tool-call reader: an incremental state machine over a list of objects with an id key,
// a "tool_name" key and a "parameters" object. It is not a JSON parser: keys are found by five
// fixed patterns, strings end at the next unescaped quote, and a value or parameter object ends
// where the text gathered so far first forms one complete JSON value.

// A pattern match as byte offsets into the searched text.
struct PatternMatch {
    std::size_t start = 0;
    std::size_t end = 0;
};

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

class JsonReader {
public:
    JsonReader(bool stream_processed_params, bool expect_tool_call_id)
        : stream_processed_params_(stream_processed_params), expect_tool_call_id_(expect_tool_call_id) {}

    // Reads pending section text; returns the deltas and the bytes consumed. The state lives for
    // the whole generation, so a later section continues the tool-call indices.
    HandlerResult parse(std::string_view text);

    JsonReaderState state() const noexcept { return state_; }
    std::size_t tool_index() const noexcept { return tool_index_; }

private:
    // What one step did: bytes consumed, and whether parsing goes on after them.
    struct Step {
        std::size_t consumed = 0;
        bool proceed = false;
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

    void send_tool_call_id_chunk(std::string_view chunk);
    void send_tool_name_chunk(std::string_view chunk);
    void send_param_name_chunk(std::string_view chunk);
    void send_raw_param_chunk_without_indentation(std::string_view chunk);
    void push_delta(FilterToolCallDelta delta);
    void finish_tool_call();

    // Raw parameter lines lose at most this many leading white-space characters: the pretty
    // printer indents the object by up to eight, deeper indentation is the value's own.
    static constexpr std::size_t kMaxRawIndentRemoved = 8;

    bool stream_processed_params_;
    bool expect_tool_call_id_;

    JsonReaderState state_ = JsonReaderState::BeforeTool;
    ParamValueKind value_kind_ = ParamValueKind::Beginning;
    bool first_value_chunk_ = false;
    std::size_t tool_index_ = 0;
    std::string param_name_;
    // Stands for the text gathered so far of the current complex value or raw parameter object:
    // it has seen exactly those bytes, so the text itself need not be kept.
    json::JsonCompletenessScanner value_scanner_;

    std::size_t raw_param_indent_removed_ = 0;
    bool raw_param_line_has_text_ = false;

    std::vector<FilterOutput>* outputs_ = nullptr;
};

// The flat tagged tool-call reader: "<cofl:tool_call id=.. name=..>" elements holding
// "<cofl:tool_param name=.. string=..>" elements whose text is the value. Values stream as JSON
// text, either as the chunks of one parameter object or as named parameter fragments.

enum class FlatTagPosition : std::uint8_t { OutsideToolCall = 0, InToolCall = 1, InParamValue = 2 };

class FlatTagReader {
public:
    FlatTagReader(bool stream_processed_params, bool decode_xml_text)
        : stream_processed_params_(stream_processed_params), decode_xml_text_(decode_xml_text) {}

    HandlerResult parse(std::string_view text);

    FlatTagPosition position() const noexcept { return position_; }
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

    FlatTagPosition position_ = FlatTagPosition::OutsideToolCall;
    std::size_t tool_index_ = 0;
    std::string param_name_;
    bool param_is_string_ = false;
    bool param_opened_ = false;

    std::vector<FilterOutput>* outputs_ = nullptr;
};

// The nested tagged tool-call reader: each parameter is a tree of "<cofl:value>" elements typed
// "json", "raw", "dict" or "list", turned back into JSON text while it streams.

struct TagMatch {
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t attributes_start = 0;  // the attribute text of an opening tag
    std::size_t attributes_end = 0;
};

// The five tag patterns, as hand-written matchers: unanchored search, leftmost match, \s meaning
// one Unicode White_Space character, and the attribute text as the capture of opening tags.
// \s*<\s*cofl:tool_call\s+([^>]*)>
std::optional<TagMatch> match_tool_call_open(std::string_view text) noexcept;
// \s*</\s*cofl:tool_call\s*>
std::optional<TagMatch> match_tool_call_close(std::string_view text) noexcept;
// \s*<\s*cofl:value\s+([^>]*)>
std::optional<TagMatch> match_value_open(std::string_view text) noexcept;
// \s*</\s*cofl:value\s*>
std::optional<TagMatch> match_value_close(std::string_view text) noexcept;
// </\s*cofl:value\s*>
std::optional<TagMatch> match_value_close_in_leaf(std::string_view text) noexcept;

// Where a leaf's content ends: a full closing tag, the start of a possible closing tag cut off
// at the end of the text, or neither.
struct LeafClose {
    enum class Kind : std::uint8_t { None, Full, Partial };
    Kind kind = Kind::None;
    std::size_t start = 0;
    std::size_t end = 0;
};
LeafClose find_leaf_value_close(std::string_view text) noexcept;

enum class NestedTagState : std::uint8_t {
    JsonLeaf = 0,
    StringLeaf = 1,
    OutsideToolCall = 2,
    ToolCallTop = 3,
    InContainer = 4,
};

enum class NestedContainerKind : std::uint8_t { Root = 0, Dict = 1, List = 2 };

struct NestedTagContainer {
    NestedContainerKind kind = NestedContainerKind::Root;
    // Root: an entry has been written. Dict and List: the next entry is the first.
    bool flag = false;
};

class NestedTagReader {
public:
    NestedTagReader(bool stream_processed_params, bool decode_xml_text)
        : stream_processed_params_(stream_processed_params), decode_xml_text_(decode_xml_text) {}

    HandlerResult parse(std::string_view text);

    NestedTagState state() const noexcept { return state_; }
    std::size_t tool_index() const noexcept { return tool_index_; }
    std::size_t depth() const noexcept { return stack_.size(); }

private:
    struct Step {
        std::size_t consumed = 0;
        bool proceed = false;
    };

    Step handle_outside(std::string_view text);
    Step handle_tool_call_top(std::string_view text);
    Step handle_in_container(std::string_view text);
    Step handle_leaf(std::string_view text);
    void handle_nested_open_value(std::string_view attributes);
    std::string begin_nested_entry(std::string_view name);
    void emit_nested_leaf_open(std::string_view name, bool is_string);
    void emit_nested_container_open(std::string_view name, char open_char);
    void emit_nested_stream_delta(std::string text);
    void push_delta(FilterToolCallDelta delta);
    NestedTagState state_after_value() const noexcept;

    bool stream_processed_params_;
    bool decode_xml_text_;

    std::vector<NestedTagContainer> stack_;
    std::string param_name_;
    std::size_t tool_index_ = 0;
    NestedTagState state_ = NestedTagState::OutsideToolCall;
    bool leaf_has_text_ = false;

    std::vector<FilterOutput>* outputs_ = nullptr;
};

// Routes section text as ToolCallParser does.
class ReferenceToolCallParser {
public:
    explicit ReferenceToolCallParser(const ToolCallSettings& settings)
        : settings_(settings),
          json_(settings.stream_processed_params, settings.expect_tool_call_id),
          flat_(settings.stream_processed_params, settings.cofl_decode_xml_text),
          nested_(settings.stream_processed_params, settings.cofl_decode_xml_text) {}

    HandlerResult parse(std::string_view text) {
        if (text.empty()) return {};
        HandlerResult result;
        if (!settings_.cofl_tool_calls) {
            result = json_.parse(text);
        } else if (settings_.cofl_nested_xml) {
            result = nested_.parse(text);
        } else {
            result = flat_.parse(text);
        }
        if (!settings_.stream_tool_actions) result.outputs.clear();
        return result;
    }

private:
    ToolCallSettings settings_;
    JsonReader json_;
    FlatTagReader flat_;
    NestedTagReader nested_;
};

}  // namespace vantel_parlan::parsing::reference
