#pragma once
// The streaming output filter: one object per generation. A host feeds it every decoded token
// and receives what became final: answer text, reasoning, citations, tool-call and search-query
// fragments.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parsing/arguments_check.hpp"
#include "parsing/citations_filter.hpp"
#include "parsing/filter_options.hpp"
#include "parsing/records.hpp"
#include "parsing/token_search.hpp"
#include "parsing/tool_calls/tool_call_parser.hpp"

namespace vantel_parlan::parsing {

class FilterImpl {
public:
    // new_filter: a filter configured from options. It keeps no link to them.
    explicit FilterImpl(const FilterOptions& options);

    // Handles one decoded token (any string, possibly empty, possibly invalid UTF-8).
    std::vector<FilterOutput> write_text(std::string_view text);
    FilterAggregatedResult write_decoded(std::string_view text);

    // Ends the stream: releases what is still held and finishes the filter.
    FilterAggregatedResult flush_partials();

    // Whole-generation entry points; they continue from the current state and finish the filter.
    FilterAggregatedResult process_full(std::span<const std::string> tokens);
    FilterAggregatedResult process_full_text(std::string_view text);

    // For each chunk, whether writing it produced answer text. Leaves the filter open.
    std::vector<bool> classify_content_chunks(std::span<const std::string> tokens);

    bool finished() const noexcept { return finished_; }
    FilterMode mode() const noexcept { return mode_; }

private:
    // The pending text is buffer_[head_, end). A "stream position" counts bytes from the first
    // write; it stays meaningful while the front of the buffer is dropped, which lets facts
    // learned about pending text be carried from one write to the next instead of re-scanned.
    std::string_view pending() const noexcept { return std::string_view(buffer_).substr(head_); }
    std::uint64_t pending_start() const noexcept { return dropped_ + head_; }
    void drop_pending(std::size_t count);
    void clear_pending();

    // Every write appends to one output list: a streaming host's write_decoded reuses the
    // filter's own list, so a token costs no list allocation.
    void write_into(std::string_view text, std::vector<FilterOutput>& outputs);

    // Most tokens of an answer or of reasoning are plain words: no byte of them can begin a
    // special token, a stop or citation markup, they are whole UTF-8 and left trimming does not
    // cut them. When nothing is pending but white space that right trimming held back, such a
    // token is released together with that white space, up to its own trailing white space,
    // which is held back in turn; the filter state moves on exactly as the general path would
    // move it. `handled` false: the general path must take the write, and nothing was changed.
    // Otherwise the caller releases held_text() followed by the token's first `released` bytes,
    // then calls end_plain_write.
    struct PlainWrite {
        bool handled = false;
        bool shown = false;        // the text is released (else it is consumed silently)
        bool reasoning = false;    // released as reasoning rather than content
        std::size_t released = 0;  // bytes of the token released; the rest is held
    };
    PlainWrite plain_write(std::string_view text);
    std::string_view held_text() const noexcept { return pending(); }
    void end_plain_write(std::string_view text, std::size_t released);
    bool holds_only_trimmed_white_space() const noexcept;
    void final_flush_into(std::vector<FilterOutput>& outputs);

    // The mode handlers append their outputs and return how many bytes of pending[0, length)
    // they consumed.
    std::size_t handle_token(FilterMode mode, std::size_t length, bool final, std::vector<FilterOutput>& outputs);
    std::size_t process_text(std::size_t length, std::vector<FilterOutput>& outputs);
    std::size_t search_query_text(std::size_t length, std::vector<FilterOutput>& outputs);
    std::size_t citation_text(FilterMode mode, std::size_t length, bool final, std::vector<FilterOutput>& outputs);
    std::size_t tool_action_text(std::size_t length, bool final, std::vector<FilterOutput>& outputs);

    // The text a text path works on: pending[0, length), lossily decoded when it is not UTF-8.
    struct GuardedText {
        bool ready = false;  // false: short invalid text that waits for more bytes
        bool lossy = false;
        // The text ends in an incomplete character shown as a replacement character for now;
        // the next write may complete it, so it is not final.
        bool provisional_tail = false;
        std::string_view original;
        std::string_view text;
    };
    bool pending_prefix_is_valid(std::size_t length);
    GuardedText guard_utf8(std::size_t length);
    std::size_t original_length(const GuardedText& guarded, std::size_t consumed) const;

    struct Trimmed {
        std::size_t lead = 0;  // leading white space cut off and consumed
        std::size_t end = 0;   // where trailing white space held back begins
    };
    Trimmed trim(const GuardedText& guarded);
    std::size_t trailing_white_space(std::string_view text, bool reusable);

    void apply_stop(std::vector<FilterOutput>& outputs, std::size_t position, std::size_t token_length,
                    FilterMode stop);

    std::string buffer_;
    std::size_t head_ = 0;
    std::uint64_t dropped_ = 0;
    // No token starts before this stream position.
    std::uint64_t scanned_until_ = 0;
    // Pending text up to this stream position is known to be well-formed UTF-8.
    std::uint64_t valid_until_ = 0;
    // Trailing white space of the pending text as last measured (stream positions).
    std::uint64_t white_space_end_ = 0;
    std::uint64_t white_space_start_ = 0;

    // The lossily decoded form of pending text that is not UTF-8, extended as the text grows
    // rather than decoded again from its start at every write.
    struct LossyText {
        std::optional<std::uint64_t> origin;  // stream position of the pending text it decodes
        std::size_t covered = 0;              // original bytes whose decoding no later byte changes
        std::size_t determined = 0;           // bytes of `decoded` that those decode to
        std::string decoded;                  // the determined part, then a provisional tail if any
    };
    // Brings `lossy` up to date with `original`, the pending text from stream position `start`.
    // Returns false when it had to decode from the start again: the text is not the one it
    // decoded last, extended.
    static bool decode_lossy(LossyText& lossy, std::string_view original, std::uint64_t start);
    // The citation path and the tool-call path each keep their own: their texts and the way they
    // let go of them differ.
    LossyText lossy_;
    LossyText tool_lossy_;

    TokenScanner scanner_;
    // Bytes that keep a token off the plain path: those that may begin a special token or a
    // stop, and "<", which may begin citation markup.
    std::array<bool, 256> not_plain_{};
    std::vector<FilterMode> token_modes_;

    FilterMode mode_ = FilterMode::PlainText;
    bool finished_ = false;
    std::uint64_t chunk_size_ = 1;
    std::uint64_t chunk_counter_ = 0;
    bool trim_left_pending_ = false;
    bool trim_right_ = false;
    bool stream_non_grounded_answer_ = false;
    bool stream_tool_actions_ = false;
    std::uint64_t search_query_index_ = 0;
    bool search_query_has_text_ = false;

    CitationParser citations_;
    ToolCallParser tool_calls_;
    ArgumentsCheck arguments_check_;

    // The outputs of the current write_decoded call; emptied, not freed, between calls.
    std::vector<FilterOutput> write_outputs_;
};

inline FilterImpl new_filter(const FilterOptions& options) { return FilterImpl(options); }

// Folds the outputs of one call into one result.
FilterAggregatedResult aggregate(std::vector<FilterOutput> outputs);
// The same, moving the parts out of `outputs` (left valid but unspecified).
FilterAggregatedResult aggregate_from(std::span<FilterOutput> outputs);

}  // namespace vantel_parlan::parsing
