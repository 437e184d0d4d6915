// The engine carries what it learned about pending text from one write to the next (where tokens
// cannot start, how far the text is valid UTF-8, where trailing white space begins, what the
// citation parser found). This test runs a straightforward engine beside it that re-examines all
// pending text on every write, and requires identical outputs for random texts cut at random
// bytes (also inside characters).
#include <gtest/gtest.h>

#include <random>

#include "filter_test_support.hpp"
#include "parsing/citations_filter.hpp"
#include "parsing/token_search.hpp"
#include "text/white_space.hpp"

namespace vantel_parlan::parsing {
namespace {

using M = FilterMode;

// ReferenceFilter rebuilds a token list from the options (special tokens first, then the stops).
// On each write it appends to one buffer and rescans that buffer from the start with find_partial.
// A partial match holds everything, a found token emits the text before it in the current mode and
// switches mode, and a stop ends the stream. Text after the last token goes through handle, which
// trims it, decodes invalid bytes lossily, runs the citation parser for Thinking and
// GroundedAnswer, and reports how many original bytes it used, so the rest stays buffered. The
// test compares FilterImpl's write_text, write_decoded and flush_partials against it on eleven
// option setups.
class ReferenceFilter {
public:
    explicit ReferenceFilter(const FilterOptions& o)
        : chunk_size_(o.chunk_size),
          trim_left_(o.left_trimmed),
          trim_right_(o.right_trimmed),
          stream_non_grounded_(o.stream_non_grounded_answer),
          stream_tool_actions_(o.stream_tool_actions),
          mode_(o.initial_mode),
          citations_({o.multi_tool_citations, o.stream_non_grounded_answer, o.document_id_table}) {
        // Stops go into the same table after the special tokens. A stop whose text equals a
        // special token takes over that token's mode at the token's place.
        SpecialTokenTable table;
        for (const auto& [token, mode] : o.special_tokens.entries()) table.insert(token, mode);
        for (const auto& stop : o.inclusive_stops) table.insert(stop, M::InclusiveStop);
        for (const auto& stop : o.exclusive_stops) table.insert(stop, M::ExclusiveStop);
        for (const auto& [token, mode] : table.entries()) {
            // Empty keys are skipped, such as the "" inclusive stop of the plain_trimmed setup.
            if (token.empty()) continue;
            keys_.push_back(token);
            modes_.push_back(mode);
        }
    }

    std::vector<FilterOutput> write(std::string_view text) {
        // After a stop or a flush, every later write returns nothing.
        if (finished_) return {};
        buffer_ += text;
        std::vector<FilterOutput> out;
        std::vector<std::string_view> keys(keys_.begin(), keys_.end());
        while (!buffer_.empty()) {
            const auto found = find_partial(buffer_, keys);
            // While find_partial reports a partial match, the write returns what it has produced
            // so far and keeps the buffer for the next write.
            if (found.partial()) return out;
            if (!found.found()) break;
            const std::size_t p = found.position;
            const M token_mode = modes_[found.token_index];
            const std::size_t length = keys_[found.token_index].size();
            // An Answer token met while already in an answer mode is not treated as markup. The
            // loop ends and the handle call below processes the token as ordinary text. For
            // example, rag's "Grounded answer: The Answer: is" keeps "Answer:" in the content.
            if ((mode_ == M::Answer || mode_ == M::GroundedAnswer) && token_mode == M::Answer) break;
            if (token_mode == M::InclusiveStop || token_mode == M::ExclusiveStop) {
                stop(out, p, length, token_mode);
                return out;
            }
            // Text before a token is handled as final, so none of it is held back. Whatever handle
            // does not consume is still erased with the token below.
            if (p > 0) append(out, handle(mode_, buffer_.substr(0, p), true).first);
            M next = token_mode;
            if (token_mode == M::Answer || token_mode == M::SearchQuery) trim_left_ = true;
            if (token_mode == M::NextSearchQuery) {
                trim_left_ = true;
                // The index advances only if the current query got text. In "Search: a|||\nb",
                // "|||" moves from query 0 to 1, and the newline finds query 1 empty, so "b" stays
                // query 1.
                if (query_has_text_) ++query_index_;
                query_has_text_ = false;
                next = M::SearchQuery;
            }
            // Entering Thinking starts a new citation section and switches on trimming at both
            // ends.
            if (token_mode == M::Thinking) {
                citations_.start_section();
                trim_left_ = trim_right_ = true;
            }
            if (token_mode == M::GroundedAnswer) {
                citations_.start_section();
                if (stream_non_grounded_) trim_left_ = true;
            }
            buffer_.erase(0, p + length);
            mode_ = next;
        }
        if (buffer_.empty()) return out;
        // With a chunk size of 2 or more, only every chunk_size-th write that leaves pending text
        // runs handle. With size 3, writes one and two hold their text and write three emits it.
        if (chunk_size_ >= 2 && ++chunk_counter_ < chunk_size_) return out;
        auto [outputs, consumed] = handle(mode_, buffer_, false);
        append(out, std::move(outputs));
        // Only consumed bytes leave the buffer. Trailing white space, held citation markup and
        // incomplete characters wait for a later write.
        buffer_.erase(0, consumed);
        chunk_counter_ = 0;
        return out;
    }

    std::vector<FilterOutput> flush() {
        if (finished_) return {};
        finished_ = true;
        if (buffer_.empty()) return {};
        // Flushing handles whatever is left as final.
        return handle(mode_, buffer_, true).first;
    }

private:
    using Handled = std::pair<std::vector<FilterOutput>, std::size_t>;

    static void append(std::vector<FilterOutput>& to, std::vector<FilterOutput> from) {
        for (auto& o : from) to.push_back(std::move(o));
    }

    // Maps a byte count in the lossy-decoded text back to bytes of the original. A valid character
    // has the same length in both, and each invalid run counts as the 3 bytes of one replacement
    // character. For example, with original "\xFF" + "a", consuming 4 decoded bytes maps back to 2
    // original bytes.
    static std::size_t back_to_original(std::string_view original, std::size_t decoded_consumed) {
        std::size_t at = 0;
        std::size_t decoded = 0;
        while (at < original.size() && decoded < decoded_consumed) {
            const auto c = text::decode_char(original, at);
            at += c.length != 0 ? c.length : c.invalid_length;
            decoded += c.length != 0 ? c.length : 3;
        }
        return at;
    }

    // s is how much of the pending text the citation parser has already streamed, and that part is
    // skipped so it is not emitted twice. An inclusive stop emits the text through the end of the
    // stop, untrimmed. An exclusive stop emits only the trimmed text before it, and only when that
    // text is non-empty. Both clear the buffer and end the stream.
    void stop(std::vector<FilterOutput>& out, std::size_t p, std::size_t length, M mode) {
        const std::size_t s = citations_.streamed_len().value_or(0);
        FilterOutput o;
        if (mode == M::InclusiveStop) {
            o.text =
                text::to_valid_lossy(buffer_.substr(std::min(s, p + length), p + length - std::min(s, p + length)));
            out.push_back(o);
        } else if (p > 0) {
            std::string t = text::to_valid_lossy(buffer_.substr(std::min(s, p), p - std::min(s, p)));
            std::string_view v = t;
            if (trim_right_) v = text::trim_end(v);
            if (trim_left_) {
                v = text::trim_start(v);
                if (!v.empty()) trim_left_ = false;
            }
            o.text = std::string(v);
            out.push_back(o);
        }
        buffer_.clear();
        finished_ = true;
    }

    // Reports true when the last item is an invalid run that reaches the end of the text, as in
    // "a" followed by a lone lead byte.
    static bool ends_incomplete(std::string_view text) {
        std::size_t at = 0;
        while (at < text.size()) {
            const text::DecodedChar c = text::decode_char(text, at);
            if (c.length == 0 && at + c.invalid_length == text.size()) return true;
            at += c.length != 0 ? c.length : c.invalid_length;
        }
        return false;
    }

    Handled handle(M mode, std::string_view original, bool final) {
        // These modes consume nothing. Their text stays in the buffer until the next token erases
        // it together with that token.
        if (mode == M::Ignore || mode == M::NextSearchQuery || mode == M::ToolAction) return {{}, 0};
        // Without non-grounded streaming, answer text is consumed and dropped.
        if (mode == M::Answer && !stream_non_grounded_) return {{}, original.size()};
        if (mode == M::InclusiveStop || mode == M::ExclusiveStop) return {{}, 0};
        std::string decoded;
        std::string_view t = original;
        const bool lossy = !text::is_valid(original);
        if (lossy) {
            // Invalid text shorter than 4 bytes produces nothing and consumes nothing.
            if (original.size() < 4) return {{}, 0};
            decoded = text::to_valid_lossy(original);
            t = decoded;
            // The citation path waits for a last character the next write may complete.
            if ((mode == M::Thinking || mode == M::GroundedAnswer) && !final && ends_incomplete(original)) {
                // Removes the replacement character produced for the incomplete tail. Its bytes
                // are then not consumed, so they are decoded again once the next write arrives.
                t.remove_suffix(text::kReplacementCharacter.size());
                if (t.empty()) return {{}, 0};
            }
        }
        // Trailing white space is neither output nor consumed. It is emitted later only if
        // non-white text follows it in the same section.
        const std::size_t end = trim_right_ ? text::trailing_white_space_start(t) : t.size();
        std::size_t lead = 0;
        if (trim_left_) {
            lead = text::leading_white_space_length(t.substr(0, end));
            // Left trimming stays on until some non-white text has been seen, across writes.
            if (lead < end) trim_left_ = false;
        }
        const std::string_view trimmed = t.substr(lead, end > lead ? end - lead : 0);
        const auto consumed = [&](std::size_t c) { return lossy ? back_to_original(original, c) : c; };
        Handled h;
        if (mode == M::Thinking || mode == M::GroundedAnswer) {
            // parsed.consumed counts bytes of trimmed that the parser used. streamed_len is the
            // part of held citation text it has already emitted.
            auto parsed = citations_.parse(trimmed, std::nullopt, mode);
            std::optional<FilterOutput> o;
            // On a final call this yields the text the parser left unconsumed, minus what it
            // already streamed.
            const auto rest_from = [&](std::size_t from) {
                std::string_view rest = trimmed.substr(std::min(from, trimmed.size()));
                if (citations_.streamed_len()) rest = rest.substr(std::min(*citations_.streamed_len(), rest.size()));
                return std::string(rest);
            };
            if (parsed.output && (!parsed.output->text.empty() || !parsed.output->citations.empty())) {
                o = std::move(parsed.output);
                if (final) o->text += rest_from(parsed.consumed);
            } else if (final && !trimmed.empty()) {
                const std::string rest = rest_from(0);
                if (!rest.empty()) {
                    o = FilterOutput{};
                    o->text = rest;
                }
            }
            if (o) {
                o->is_reasoning = mode == M::Thinking;
                // Reasoning output is shown only when stream_tool_actions is set. When it is not,
                // the reasoning is still consumed and dropped.
                if (mode != M::Thinking || stream_tool_actions_) h.first.push_back(std::move(*o));
            }
            // Adds lead because parsed.consumed counts from the start of the trimmed view.
            h.second = consumed(lead + parsed.consumed);
            return h;
        }
        if (!trimmed.empty()) {
            FilterOutput o;
            if (mode == M::SearchQuery) {
                // The text becomes a delta of the current query, and the query is marked as
                // non-empty for the next NextSearchQuery token.
                o.search_query = SearchQueryDelta{query_index_, std::string(trimmed)};
                query_has_text_ = true;
            } else {
                o.text = std::string(trimmed);
            }
            h.first.push_back(std::move(o));
        }
        h.second = consumed(end);
        return h;
    }

    std::vector<std::string> keys_;
    std::vector<M> modes_;
    std::string buffer_;
    bool finished_ = false;
    std::uint64_t chunk_size_;
    std::uint64_t chunk_counter_ = 0;
    bool trim_left_;
    bool trim_right_;
    bool stream_non_grounded_;
    bool stream_tool_actions_;
    // query_index_ counts finished non-empty queries, and query_has_text_ says whether the current
    // query received any text.
    std::uint64_t query_index_ = 0;
    bool query_has_text_ = false;
    M mode_;
    CitationParser citations_;
};

// The name is printed in failure messages.
struct OptionSet {
    const char* name;
    FilterOptions options;
};

// Besides whole tokens, the fragments include token prefixes and bytes that are not complete UTF-8
// characters. Random joins and cuts therefore form partial tokens and incomplete characters.
const std::vector<std::string> kFragments = {
    "<|START_TEXT|>",
    "<|END_TEXT|>",
    "<|START_THINKING|>",
    "<|END_THINKING|>",
    "<|START_RESPONSE|>",
    "<co>",
    "</co: 0:[1]>",
    "</co: 1:[0,2]>",
    "<co: 1>",
    "</co: 1>",
    "<",
    ">",
    "<c",
    "</",
    "<co",
    "<|",
    "a",
    "bc",
    "word ",
    " ",
    "  ",
    "\n",
    "\t",
    "\u3000",
    "\u00E9",
    "\u65E5\u672C",
    "\xFF",
    "\xC3",
    "\xE6\x97",
    "STOP",
    "Answer:",
    "Grounded answer:",
    "Search:",
    "|||",
    "Plan:",
    "<code>",
};

// Builds 0 to 40 items. About one item in 31 is a 5000-byte run of spaces or of 'x'.
std::string random_text(std::mt19937& rng) {
    std::uniform_int_distribution<std::size_t> count(0, 40);
    std::uniform_int_distribution<std::size_t> pick(0, kFragments.size() - 1);
    std::uniform_int_distribution<int> long_run(0, 30);
    std::string text;
    for (std::size_t n = count(rng); n > 0; --n) {
        // Now and then a long run, so that held text outgrows the engine's buffer compaction.
        if (long_run(rng) == 0) {
            text += std::string(5000, long_run(rng) % 2 ? ' ' : 'x');
        } else {
            text += kFragments[pick(rng)];
        }
    }
    return text;
}

// Each piece is 0 to 8 bytes, or 600 bytes one time in ten. Empty pieces test zero-length writes.
std::vector<std::string> random_cuts(std::mt19937& rng, const std::string& text) {
    std::vector<std::string> pieces;
    std::uniform_int_distribution<std::size_t> step(0, 9);
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t length = step(rng);
        if (length == 9) length = 600;
        pieces.push_back(text.substr(at, length));
        at += std::min(length, text.size() - at);
    }
    return pieces;
}

TEST(FilterReference, IncrementalEngineMatchesFullRescan) {
    const OptionSet setups[] = {
        {"vrk4", FilterOptions{}.vrk4()},
        {"vrk4_stops_batched", FilterOptions{}.vrk4().with_exclusive_stops({"STOP"}).with_chunk_size(3)},
        {"vrk3_inclusive_stop", FilterOptions{}.vrk3().with_inclusive_stops({"STOP"})},
        {"vrk4_non_grounded", FilterOptions{}.vrk4().with_stream_non_grounded_answer()},
        {"vrk4_reasoning_shown", FilterOptions{}.vrk4().with_stream_tool_actions()},
        {"rag", FilterOptions{}.handle_rag()},
        {"rag_streamed", FilterOptions{}.handle_rag().with_stream_non_grounded_answer().with_left_trimmed()},
        {"multi_hop", FilterOptions{}.handle_multi_hop().with_stream_tool_actions()},
        {"search", FilterOptions{}.handle_search_query()},
        {"single_call", FilterOptions{}.start_in_answer().with_right_trimmed().with_chunk_size(2)},
        {"plain_trimmed", FilterOptions{}.with_left_trimmed().with_right_trimmed().with_inclusive_stops({"STOP", ""})},
    };
    // A fixed seed makes every failure repeatable.
    std::mt19937 rng(20261213);
    for (const auto& setup : setups) {
        for (int round = 0; round < 300; ++round) {
            const std::string text = random_text(rng);
            const auto pieces = random_cuts(rng, text);
            FilterImpl filter(setup.options);
            ReferenceFilter reference(setup.options);
            // Hosts stream through write_decoded, which takes its own shortcut for plain tokens:
            // both entry points are held to the reference, interleaved on one filter.
            for (std::size_t i = 0; i < pieces.size(); ++i) {
                // Even-numbered pieces compare write_text output vector for vector. Odd-numbered
                // pieces compare write_decoded with the aggregate of the reference output.
                if (i % 2 == 0) {
                    ASSERT_EQ(filter.write_text(pieces[i]), reference.write(pieces[i]))
                        << setup.name << " round " << round << " write " << i << " of text \"" << text << "\"";
                } else {
                    ASSERT_EQ(filter.write_decoded(pieces[i]), aggregate(reference.write(pieces[i])))
                        << setup.name << " round " << round << " write " << i << " of text \"" << text << "\"";
                }
            }
            ASSERT_EQ(filter.flush_partials(), aggregate(reference.flush())) << setup.name << " round " << round;
        }
    }
}

}  // namespace
}  // namespace vantel_parlan::parsing
