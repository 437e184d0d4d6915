#pragma once
// The nested tagged tool-call reader: each parameter is a tree of "<cofl:value>" elements typed
// "json", "raw", "dict" or "list", turned back into JSON text while it streams.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parsing/records.hpp"
#include "parsing/tool_calls/reader.hpp"

namespace vantel_parlan::parsing {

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

// How far reading a tag at one "<" got when the text ran out, so that the next, longer text goes
// on from there. Positions count from the start of the searched text.
struct TagProgress {
    enum class Phase : std::uint8_t { Start, BeforeName, AfterName, Attributes, Failed };
    Phase phase = Phase::Start;
    std::size_t pos = 0;   // where reading goes on
    std::size_t mark = 0;  // AfterName: where the name ends; Attributes: where they begin
};

// A tag search that stopped at a "<" which may still begin one of the two tags searched for.
struct TagSearchMemo {
    bool live = false;
    std::size_t at = 0;
    TagProgress first;
    TagProgress second;

    // The first `count` bytes of the text are gone; they all lie before the "<".
    void drop_front(std::size_t count) noexcept;
};

// How far the test of a partial closing tag at the end of a leaf got, for the next, longer text.
struct LeafCloseProgress {
    TagSearchMemo tags;
    std::size_t checked = 0;     // bytes of the partial tag found to fit
    std::size_t name_start = 0;  // where the tag name begins, once known (0: not yet)
};
LeafClose find_leaf_value_close(std::string_view text, LeafCloseProgress& progress) noexcept;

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

class NestedTagReader final : public ToolCallReader {
public:
    NestedTagReader(bool stream_processed_params, bool decode_xml_text)
        : stream_processed_params_(stream_processed_params), decode_xml_text_(decode_xml_text) {}

    NestedTagState state() const noexcept { return state_; }
    std::size_t depth() const noexcept { return stack_.size(); }

    void discard_pending() noexcept override { resume_ = Resume{}; }

private:
    Step step(std::string_view rest) override;
    void begin_read() override;
    void after_progress() override { resume_ = Resume{state_, {}, {}}; }

    Step handle_outside(std::string_view text);
    Step handle_tool_call_top(std::string_view text);
    Step handle_in_container(std::string_view text);
    Step handle_leaf(std::string_view text);
    // Consumes what lies before where a tag may still begin, and keeps the search's memo.
    Step wait_for_tag(std::size_t live_from) noexcept;
    void handle_nested_open_value(std::string_view attributes);
    std::string begin_nested_entry(std::string_view name);
    void emit_nested_leaf_open(std::string_view name, bool is_string);
    void emit_nested_container_open(std::string_view name, char open_char);
    void emit_nested_stream_delta(std::string text);
    NestedTagState state_after_value() const noexcept;

    bool stream_processed_params_;
    bool decode_xml_text_;

    std::vector<NestedTagContainer> stack_;
    std::string param_name_;
    NestedTagState state_ = NestedTagState::OutsideToolCall;
    bool leaf_has_text_ = false;

    // What the step that stopped a call learned about the tag it left at the front of the
    // pending text; it holds only in the state it was learned in.
    struct Resume {
        NestedTagState state = NestedTagState::OutsideToolCall;
        TagSearchMemo tags;
        LeafCloseProgress leaf;
    };
    Resume resume_;
};

}  // namespace vantel_parlan::parsing
