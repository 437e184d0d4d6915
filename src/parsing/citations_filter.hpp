#pragma once
// Citation markup in answer and reasoning text. Two forms exist:
//   multi-tool:  "<co>" cited text "</co: 0:[1,2],1:[0]>"  (tool-call groups of result indices)
//   single-call: "<co: 1,2>" cited text "</co: 1,2>"       (result indices of tool call 0)
// Tags are removed from the emitted text; the cited span is located by character offsets counted
// from the start of the current section; an open citation streams its cited text as it arrives.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parsing/records.hpp"

namespace vantel_parlan::parsing {

// Result indices of the single-call form: comma-separated decimal numbers; pieces that are not a
// plain number (empty, spaced, too large) are skipped.
std::vector<std::uint64_t> convert_string_to_int_list(std::string_view text);

// Sources of the multi-tool form's closing tag content, e.g. " 0:[1,2],1:[0]". Malformed groups
// are skipped with a warning.
std::vector<Source> parse_citation_groups(std::string_view content);

// Fills `document_ids` from a table with one row per tool call and one id per result.
void resolve_document_ids(std::vector<Source>& sources, const std::vector<std::vector<std::string>>& table);

struct CitationSettings {
    bool multi_tool_citations = false;
    bool stream_non_grounded_answer = false;
    std::vector<std::vector<std::string>> document_id_table;
};

struct CitationParseResult {
    std::optional<FilterOutput> output;
    std::size_t consumed = 0;
};

// The citation-aware path's parser and its section state.
class CitationParser {
public:
    explicit CitationParser(CitationSettings settings);

    // A Thinking or GroundedAnswer section begins: offsets restart and no citation is open.
    void start_section() noexcept;

    // While a citation is open: how many bytes of the pending text, counted from its opening tag,
    // were already emitted.
    std::optional<std::size_t> streamed_len() const noexcept { return streamed_len_; }
    // The text at the origins seen so far changed: nothing learned about it may be reused.
    void forget_scans() noexcept { memo_ = Memo{}; }

    // Text without markup released past the parser: it counts toward the citation offsets as if
    // the parser had emitted it.
    void count_plain(std::string_view text) noexcept;

    // Characters emitted by this parser since the section began.
    std::uint64_t char_offset() const noexcept { return char_offset_; }

    // Parses pending text. `origin` names where the text starts in the stream: a later call with
    // the same origin and a longer text reuses what this call learned, so text that stays pending
    // is not searched again. Without an origin nothing is reused. Bytes from `consumed` on stay
    // pending.
    CitationParseResult parse(std::string_view text, std::optional<std::uint64_t> origin, FilterMode mode);
    // The same, appending the released text and the completed citations to `output` (the
    // filter's own output record, so nothing is built and moved per write); returns the bytes
    // consumed.
    std::size_t parse_into(std::string_view text, std::optional<std::uint64_t> origin, FilterMode mode,
                           FilterOutput& output);

private:
    // The search for one tag and the ">" that ends it, resumable as the text grows.
    struct TagSearch {
        std::optional<std::size_t> tag_at;
        std::size_t tag_searched = 0;  // no full tag starts before this
        std::optional<std::size_t> end_at;
        std::size_t end_searched = 0;  // no ">" between the tag and this
    };
    struct Element {
        std::optional<std::size_t> start;
        std::optional<std::size_t> end;
    };
    // What earlier calls learned about the text that starts at `origin`.
    struct Memo {
        std::optional<std::uint64_t> origin;
        std::size_t length = 0;
        std::optional<std::size_t> first_lt;
        std::size_t lt_searched = 0;
        TagSearch opening;
        TagSearch closing;
    };
    struct Step {
        bool complete = false;  // a whole citation was read and appended; more may follow
        std::size_t consumed = 0;
    };

    // What one step releases (text, and a complete citation with its text) is appended to `output`.
    Step parse_one(std::string_view text, std::optional<std::uint64_t> origin, FilterMode mode, FilterOutput& output);
    Element find_element(std::string_view text, std::string_view tag, TagSearch& search) const;
    std::vector<Source> element_sources(std::string_view content) const;
    Step emit_plain(std::string_view text, FilterOutput& output);

    CitationSettings settings_;
    std::optional<std::size_t> streamed_len_;
    std::uint64_t char_offset_ = 0;
    Memo memo_;
};

}  // namespace vantel_parlan::parsing
