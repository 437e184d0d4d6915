/*
 * Strips citation markup from streamed text and records each citation's character span and
 * sources. parse and parse_into repeat parse_one, which finds the first "<", then the opening tag
 * and the closing tag, until a step is not a complete citation. Tag searches are resumable: Memo
 * keeps what was learned about the text at one origin, so text that stays pending across writes is
 * not searched again. char_offset_ counts characters emitted since start_section and gives each
 * citation's start and end. While a citation is open its cited text may stream out, and
 * streamed_len_ records how far, so completion appends only the rest.
 */
#include "parsing/citations_filter.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "log/log.hpp"
#include "parsing/token_search.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace vantel_parlan::parsing {

namespace {

constexpr std::string_view kMultiToolOpeningTag = "<co";
constexpr std::string_view kSingleCallOpeningTag = "<co: ";
constexpr std::string_view kClosingTag = "</co: ";
// The multi-tool opening tag proper is "<co>"; a longer element starting with "<co" (an HTML
// code tag, say) is text.
constexpr std::size_t kExactMultiToolOpeningLength = 3;

// A decimal number: an optional "+", then ASCII digits, within 64 bits.
std::optional<std::uint64_t> parse_decimal(std::string_view text) {
    // A leading "+" is allowed and a "-" is not. The overflow test runs before the multiply:
    // "18446744073709551615" parses, and "18446744073709551616" returns nullopt.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Empty pieces are passed too: "1,,2" gives "1", "", "2", and empty text gives one empty piece.
template <typename Fn>
void for_each_piece(std::string_view text, char separator, Fn&& fn) {
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            fn(text.substr(start));
            return;
        }
        fn(text.substr(start, at - start));
        start = at + 1;
    }
}

// The last character of lossily decoded text may still change size (a replacement character
// becomes the character the next write completes), so searches resume a little before the end.
// Markup bytes are ASCII and never part of such a character.
constexpr std::size_t kUnsettledTail = 3;
// Ten bytes give seven settled ones; two bytes give none.
std::size_t settled_length(std::string_view text) { return text.size() - std::min(text.size(), kUnsettledTail); }

void warn(std::string_view message) { log::warn(log::kCitationsTarget, message); }

}  // namespace

// Pieces that do not parse are dropped silently: "1, 2,x" gives [1], because " 2" holds a space.
std::vector<std::uint64_t> convert_string_to_int_list(std::string_view text) {
    std::vector<std::uint64_t> values;
    for_each_piece(text, ',', [&](std::string_view piece) {
        if (const auto value = parse_decimal(piece)) values.push_back(*value);
    });
    return values;
}

// Tracing " 0:[1,2],1:[0]": the first "]" ends "0:[1,2", which holds one colon, so tool 0 gets
// results [1,2]. The next group is ",1:[0", whose leading comma is stripped, so tool 1 gets [0]. A
// group needs exactly one colon.
std::vector<Source> parse_citation_groups(std::string_view content) {
    std::vector<Source> sources;
    content = text::trim(content);
    // Every piece before a "]" is a group; what follows the final "]" is not.
    std::size_t start = 0;
    for (std::size_t close = content.find(']'); close != std::string_view::npos;
         start = close + 1, close = content.find(']', start)) {
        std::string_view group = content.substr(start, close - start);
        while (!group.empty() && group.front() == ',') group.remove_prefix(1);
        const auto parts = static_cast<std::size_t>(std::count(group.begin(), group.end(), ':')) + 1;
        if (parts != 2) {
            if (log::enabled()) {
                warn("Invalid citation, not 2 elements after split on ':': len=" + std::to_string(parts));
            }
            continue;
        }
        const std::size_t colon = group.find(':');
        const auto tool_index = parse_decimal(text::trim(group.substr(0, colon)));
        if (!tool_index) {
            warn("Invalid citation tool index");
            continue;
        }
        std::string_view results = group.substr(colon + 1);
        while (!results.empty() && results.front() == '[') results.remove_prefix(1);
        Source source;
        source.tool_call_index = *tool_index;
        source.tool_result_indices.reserve(static_cast<std::size_t>(std::count(results.begin(), results.end(), ',')) +
                                           1);
        for_each_piece(results, ',', [&](std::string_view piece) {
            if (const auto value = parse_decimal(text::trim(piece))) {
                source.tool_result_indices.push_back(*value);
            } else {
                warn("Invalid citation result index");
            }
        });
        sources.push_back(std::move(source));
    }
    return sources;
}

// A source whose tool index is beyond the table keeps its ids. A result index beyond its row gives
// an empty id, so document_ids stays aligned with tool_result_indices.
void resolve_document_ids(std::vector<Source>& sources, const std::vector<std::vector<std::string>>& table) {
    for (auto& source : sources) {
        if (source.tool_call_index >= table.size()) continue;
        const auto& row = table[source.tool_call_index];
        source.document_ids.clear();
        source.document_ids.reserve(source.tool_result_indices.size());
        for (const std::uint64_t result : source.tool_result_indices) {
            source.document_ids.push_back(result < row.size() ? row[result] : std::string());
        }
    }
}

CitationParser::CitationParser(CitationSettings settings) : settings_(std::move(settings)) {}

void CitationParser::start_section() noexcept {
    streamed_len_.reset();
    char_offset_ = 0;
}

void CitationParser::count_plain(std::string_view text) noexcept { char_offset_ += text::char_count(text); }

// Nothing released gives no output record, but consumed is still reported.
CitationParseResult CitationParser::parse(std::string_view text, std::optional<std::uint64_t> origin, FilterMode mode) {
    FilterOutput output;
    const std::size_t consumed = parse_into(text, origin, mode, output);
    if (output.text.empty() && output.citations.empty()) return {std::nullopt, consumed};
    return {std::move(output), consumed};
}

std::size_t CitationParser::parse_into(std::string_view text, std::optional<std::uint64_t> origin, FilterMode mode,
                                       FilterOutput& output) {
    // Complete citations are taken one after the other; the first step that is not a complete
    // citation ends the text's handling.
    std::size_t position = 0;
    while (true) {
        // Each step's origin moves by the bytes consumed, so a step after a completed citation
        // starts a fresh memo.
        const auto at = origin ? std::optional<std::uint64_t>(*origin + position) : std::nullopt;
        const Step step = parse_one(text.substr(position), at, mode, output);
        position += step.consumed;
        if (!step.complete) return position;
    }
}

// Consumes everything and reports no complete citation, which ends the loop in parse_into.
CitationParser::Step CitationParser::emit_plain(std::string_view text, FilterOutput& output) {
    char_offset_ += text::char_count(text);
    output.text.append(text);
    return {false, text.size()};
}

CitationParser::Element CitationParser::find_element(std::string_view text, std::string_view tag,
                                                     TagSearch& search) const {
    // When the tag is absent, tag_searched moves to the last place a whole tag could still start:
    // with ten bytes and the six-byte closing tag, it moves to 5. The start returned then comes
    // from partial_suffix_start, and it marks where the text must stay pending.
    if (!search.tag_at) {
        const std::size_t at = text.find(tag, search.tag_searched);
        if (at == std::string_view::npos) {
            // A tag may still begin in the last bytes once more text arrives.
            const std::size_t settled = text.size() + 1 > tag.size() ? text.size() + 1 - tag.size() : 0;
            search.tag_searched = std::max(search.tag_searched, settled);
            return {partial_suffix_start(text, tag), std::nullopt};
        }
        search.tag_at = at;
        search.end_searched = at + 1;
    }
    if (!search.end_at) {
        const std::size_t end = text.find('>', search.end_searched);
        if (end == std::string_view::npos) {
            // Only the settled bytes count as searched, so the final few bytes are searched again
            // on the next write.
            search.end_searched = std::max(search.end_searched, settled_length(text));
            return {search.tag_at, std::nullopt};
        }
        search.end_at = end;
    }
    return {search.tag_at, search.end_at};
}

// The single-call form credits every index to tool call 0, and an empty list gives no source.
std::vector<Source> CitationParser::element_sources(std::string_view content) const {
    std::vector<Source> sources;
    if (settings_.multi_tool_citations) {
        sources = parse_citation_groups(content);
    } else {
        auto indices = convert_string_to_int_list(content);
        if (!indices.empty()) sources.push_back(Source{0, std::move(indices), {}});
    }
    return sources;
}

CitationParser::Step CitationParser::parse_one(std::string_view text, std::optional<std::uint64_t> origin,
                                               FilterMode mode, FilterOutput& output) {
    // A missing origin, a new origin, or text shorter than before means the memo describes other
    // text, so it is discarded.
    if (!origin || memo_.origin != origin || text.size() < memo_.length) {
        memo_ = Memo{};
        memo_.origin = origin;
    }
    memo_.length = text.size();

    // With no "<" at all the whole text is plain.
    if (!memo_.first_lt) {
        const std::size_t lt = text.find('<', memo_.lt_searched);
        if (lt == std::string_view::npos) {
            memo_.lt_searched = settled_length(text);
            return emit_plain(text, output);
        }
        memo_.first_lt = lt;
    }

    const std::string_view opening_tag = settings_.multi_tool_citations ? kMultiToolOpeningTag : kSingleCallOpeningTag;
    const Element opening = find_element(text, opening_tag, memo_.opening);
    // No opening tag means plain text. An opening tag without its ">" consumes nothing and holds
    // the text.
    if (!opening.start) return emit_plain(text, output);
    if (!opening.end) return {};
    const std::size_t s1 = *opening.start;
    const std::size_t e1 = *opening.end;

    const Element closing = find_element(text, kClosingTag, memo_.closing);
    if (closing.start && closing.end) {
        const std::size_t s2 = *closing.start;
        const std::size_t e2 = *closing.end;
        // A closing tag that starts before the opening tag's ">" is reported, and nothing is
        // consumed.
        if (e1 > s2) {
            if (log::enabled()) {
                warn("Invalid citation: text=" + std::string(text) + ", start_first_id=" + std::to_string(s1) +
                     ", start_last_id=" + std::to_string(s2));
            }
            return {};
        }
        // The opening tag's own indices do not count, but malformed ones are still reported.
        element_sources(text.substr(s1 + opening_tag.size(), e1 - s1 - opening_tag.size()));
        const std::string_view prefix = text.substr(0, s1);
        const std::string_view cited = text.substr(e1 + 1, s2 - e1 - 1);
        FilterCitation citation;
        // With char_offset_ 5 and "ab<co>cd</co: 0:[1]>", the start is 7 and the end is 9,
        // char_offset_ becomes 9, and "abcd" is emitted.
        citation.start_index = char_offset_ + text::char_count(prefix);
        citation.end_index = citation.start_index + text::char_count(cited);
        char_offset_ = citation.end_index;
        // When streamed_len_ is set the text begins at the opening tag, because the open path
        // consumed up to s1. Only the cited bytes past streamed_len_ remain to append.
        if (streamed_len_) {
            if (*streamed_len_ < s2) output.text.append(text.substr(*streamed_len_, s2 - *streamed_len_));
        } else {
            output.text.append(prefix).append(cited);
        }
        streamed_len_.reset();
        citation.text = std::string(cited);
        citation.sources = element_sources(text.substr(s2 + kClosingTag.size(), e2 - s2 - kClosingTag.size()));
        resolve_document_ids(citation.sources, settings_.document_id_table);
        citation.is_thinking = mode == FilterMode::Thinking;
        output.citations.push_back(std::move(citation));
        // Consumes through the closing ">" so the loop continues on what follows.
        return {true, e2 + 1};
    }

    // The citation is open: its closing tag is missing or incomplete.
    if (settings_.stream_non_grounded_answer) return {};
    // The held part stops before a closing tag that may be starting.
    const std::size_t end = closing.start && *closing.start > 0 ? *closing.start : text.size();
    // In multi-tool mode, an element such as "<code>x" has its ">" at 5, not 3. It is emitted as
    // plain text up to end.
    if (settings_.multi_tool_citations && e1 != s1 + kExactMultiToolOpeningLength) {
        const std::string_view shown = text.substr(0, end);
        char_offset_ += text::char_count(shown);
        output.text.append(shown);
        return {false, end};
    }
    // The text before the opening tag is emitted. Cited text is then emitted from the byte after
    // ">", or from streamed_len_, up to end: "<co>ab" emits "ab" and sets streamed_len_ to 6.
    const std::string_view prefix = text.substr(0, s1);
    char_offset_ += text::char_count(prefix);
    const std::size_t before = output.text.size();
    output.text.append(prefix);
    if (!streamed_len_ || *streamed_len_ < text.size()) {
        const std::size_t from = streamed_len_ ? *streamed_len_ : e1 + 1;
        // Only what is actually emitted counts as streamed: a "<" held back because it may begin
        // the closing tag is emitted later, not skipped.
        if (end > from) {
            output.text.append(text.substr(from, end - from));
            streamed_len_ = end - s1;
        } else if (!streamed_len_) {
            // Nothing cited was emitted yet, so streamed_len_ marks the byte after ">" and the
            // opening tag itself is never emitted.
            streamed_len_ = from - s1;
        }
    }
    // Nothing released: the whole text stays pending, and so does this step's text.
    if (output.text.size() == before) return {};
    // Consuming only up to s1 keeps the opening tag at the head of the next text, which is what
    // streamed_len_ is measured from.
    return {false, s1};
}

}  // namespace vantel_parlan::parsing
