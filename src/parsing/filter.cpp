#include "parsing/filter.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "log/log.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace vantel_parlan::parsing {

namespace {

// Invalid text shorter than the longest UTF-8 character may be a character split over writes:
// it waits for the next write instead of being decoded with replacement characters.
constexpr std::size_t kLongestCharacter = 4;
// The consumed front of the buffer is cut away once it is this large and more than half of it,
// so dropping consumed text costs amortised constant time per byte.
constexpr std::size_t kCompactionThreshold = 4096;
// Citation scans of lossily decoded text are keyed by origins from here on, which no stream
// position reaches.
constexpr std::uint64_t kLossyOrigins = std::uint64_t{1} << 63;

bool is_stop(FilterMode mode) { return mode == FilterMode::InclusiveStop || mode == FilterMode::ExclusiveStop; }

// Text a tool-call section may end with that carries nothing: white space and JSON punctuation.
bool carries_nothing(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '[' || c == ']' || c == '{' || c == '}' ||
               c == ',';
    });
}

std::string debug_bytes(std::string_view bytes) {
    std::string out = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) out += ", ";
        out += std::to_string(static_cast<unsigned>(static_cast<unsigned char>(bytes[i])));
    }
    out += "]";
    return out;
}

FilterOutput text_output(std::string text) {
    FilterOutput output;
    output.text = std::move(text);
    return output;
}

std::string valid_copy(std::string_view text) {
    return text::is_valid(text) ? std::string(text) : text::to_valid_lossy(text);
}

// text::valid_prefix_length with a fast path over ASCII, which model output is mostly made of.
std::size_t valid_length(std::string_view text) {
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    std::size_t pos = 0;
    while (pos < text.size()) {
        while (pos + sizeof(std::uint64_t) <= text.size()) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + pos, sizeof word);
            if ((word & kHighBits) != 0) break;
            pos += sizeof word;
        }
        if (pos == text.size()) break;
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const text::DecodedChar decoded = text::decode_char(text, pos);
        if (decoded.length == 0) return pos;
        pos += decoded.length;
    }
    return pos;
}

// How much of an original text its lossily decoded form's first `consumed` bytes stand for,
// rounded up to a whole character; `decoded` says where that rounding ends in the decoded form.
struct LossyPrefix {
    std::size_t original = 0;
    std::size_t decoded = 0;
};

LossyPrefix lossy_prefix(std::string_view original, std::size_t consumed) {
    // Walk both texts together: each invalid run became one replacement character.
    LossyPrefix prefix;
    while (prefix.original < original.size() && prefix.decoded < consumed) {
        const text::DecodedChar c = text::decode_char(original, prefix.original);
        if (c.length != 0) {
            prefix.original += c.length;
            prefix.decoded += c.length;
        } else {
            prefix.original += c.invalid_length;
            prefix.decoded += text::kReplacementCharacter.size();
        }
    }
    return prefix;
}

void append_outputs(std::vector<FilterOutput>& to, std::vector<FilterOutput>&& from) {
    if (to.empty()) {
        to = std::move(from);
        return;
    }
    for (auto& output : from) to.push_back(std::move(output));
}

}  // namespace

FilterImpl::FilterImpl(const FilterOptions& options)
    : citations_(CitationSettings{options.multi_tool_citations, options.stream_non_grounded_answer,
                                  options.document_id_table}),
      tool_calls_(ToolCallSettings{options.stream_tool_actions, options.stream_processed_params,
                                   options.expect_tool_call_id, options.cofl_tool_calls, options.cofl_decode_xml_text,
                                   options.cofl_nested_xml}) {
    chunk_size_ = options.chunk_size;
    trim_left_pending_ = options.left_trimmed;
    trim_right_ = options.right_trimmed;
    stream_non_grounded_answer_ = options.stream_non_grounded_answer;
    stream_tool_actions_ = options.stream_tool_actions;
    mode_ = options.initial_mode;

    // Stops are merged after the special tokens, so a stop equal to a special token wins, and an
    // exclusive stop wins over an equal inclusive one. An empty key would match everywhere.
    SpecialTokenTable table;
    for (const auto& [token, mode] : options.special_tokens.entries()) {
        if (!token.empty()) table.insert(token, mode);
    }
    for (const auto& stop : options.inclusive_stops) {
        if (!stop.empty()) table.insert(stop, FilterMode::InclusiveStop);
    }
    for (const auto& stop : options.exclusive_stops) {
        if (!stop.empty()) table.insert(stop, FilterMode::ExclusiveStop);
    }
    std::vector<std::string> keys;
    keys.reserve(table.size());
    for (const auto& [token, mode] : table.entries()) {
        keys.push_back(token);
        token_modes_.push_back(mode);
    }
    scanner_ = TokenScanner(keys);
    for (std::size_t byte = 0; byte < not_plain_.size(); ++byte) {
        not_plain_[byte] = scanner_.may_start_token(static_cast<unsigned char>(byte)) || byte == '<';
    }
}

void FilterImpl::drop_pending(std::size_t count) {
    head_ += std::min(count, buffer_.size() - head_);
    if (head_ == buffer_.size()) {
        clear_pending();
    } else if (head_ >= kCompactionThreshold && head_ > buffer_.size() / 2) {
        buffer_.erase(0, head_);
        dropped_ += head_;
        head_ = 0;
    }
}

void FilterImpl::clear_pending() {
    dropped_ += buffer_.size();
    buffer_.clear();
    head_ = 0;
}

std::vector<FilterOutput> FilterImpl::write_text(std::string_view text) {
    std::vector<FilterOutput> outputs;
    write_into(text, outputs);
    return outputs;
}

bool FilterImpl::holds_only_trimmed_white_space() const noexcept {
    // The last trailing white space measurement covers exactly the pending text, and none of
    // its bytes can begin a token: the general path would release it with a plain token.
    const std::uint64_t start = pending_start();
    const std::uint64_t end = dropped_ + buffer_.size();
    if (white_space_start_ != start || white_space_end_ != end || valid_until_ < end) return false;
    for (const char c : pending()) {
        if (not_plain_[static_cast<unsigned char>(c)]) return false;
    }
    return true;
}

FilterImpl::PlainWrite FilterImpl::plain_write(std::string_view text) {
    // With writes gathered into chunks, the text must wait.
    if (finished_ || text.empty() || chunk_size_ >= 2) return {};
    bool citation_path = false;
    bool shown = true;
    bool trimmed = true;
    switch (mode_) {
        case FilterMode::PlainText: break;
        case FilterMode::Answer:
            shown = stream_non_grounded_answer_;
            trimmed = shown;
            break;
        case FilterMode::Thinking:
            citation_path = true;
            shown = stream_tool_actions_;
            break;
        case FilterMode::GroundedAnswer: citation_path = true; break;
        default: return {};
    }
    // Other pending text could be completed by this token into a special token, markup or a
    // character; left trimming would cut held white space.
    if (head_ != buffer_.size() && (trim_left_pending_ || !holds_only_trimmed_white_space())) return {};
    // An open citation counts what it streamed from its opening tag: that text stays pending.
    if (citation_path && citations_.streamed_len()) return {};
    unsigned bytes_seen = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (not_plain_[byte]) return {};
        bytes_seen |= byte;
    }
    const bool ascii = bytes_seen < 0x80;
    if (!ascii && valid_length(text) != text.size()) return {};
    std::size_t released = text.size();
    if (trimmed) {
        // Trailing white space is held back; a token of white space only is left to the general
        // path. Leading white space would be cut off.
        const auto last = static_cast<unsigned char>(text.back());
        if (trim_right_ && (last >= 0x80 || text::is_white_space(last))) {
            released = text::trailing_white_space_start(text);
            if (released == 0) return {};
        }
        if (trim_left_pending_) {
            if (text::leading_white_space_length(text) != 0) return {};
            trim_left_pending_ = false;
        }
    }
    if (citation_path) {
        if (head_ != buffer_.size()) citations_.count_plain(pending());
        citations_.count_plain(text.substr(0, released));
    }
    chunk_counter_ = 0;
    return {true, shown, mode_ == FilterMode::Thinking, released};
}

void FilterImpl::end_plain_write(std::string_view text, std::size_t released) {
    // What was held and the released part of the token are consumed, as if appended and
    // dropped at once; the token's trailing white space becomes the pending text, measured.
    clear_pending();
    dropped_ += released;
    if (released == text.size()) return;
    buffer_.assign(text.substr(released));
    const std::uint64_t end = dropped_ + buffer_.size();
    white_space_start_ = dropped_;
    white_space_end_ = end;
    valid_until_ = std::max(valid_until_, end);
    scanned_until_ = std::max(scanned_until_, dropped_ + scanner_.resume_point(buffer_.size(), buffer_.size()));
}

void FilterImpl::write_into(std::string_view text, std::vector<FilterOutput>& outputs) {
    if (const PlainWrite plain = plain_write(text); plain.handled) {
        if (plain.shown) {
            std::string released;
            released.reserve(held_text().size() + plain.released);
            released.append(held_text()).append(text.substr(0, plain.released));
            outputs.push_back(text_output(std::move(released)));
            outputs.back().is_reasoning = plain.reasoning;
        }
        end_plain_write(text, plain.released);
        return;
    }
    if (finished_) return;
    buffer_.append(text);
    while (true) {
        const std::string_view pending_text = pending();
        if (pending_text.empty()) return;
        const std::uint64_t start = pending_start();
        const std::size_t from = scanned_until_ > start ? static_cast<std::size_t>(scanned_until_ - start) : 0;
        const TokenSearchResult found = scanner_.scan(pending_text, from);
        if (!found.found()) {
            scanned_until_ = start + scanner_.resume_point(pending_text.size(), pending_text.size());
            // A token may be arriving: everything waits for the next write to decide.
            if (found.partial()) return;
            break;
        }
        const std::size_t at = found.position;
        scanned_until_ = start + scanner_.resume_point(pending_text.size(), at);
        const std::size_t token_length = scanner_.tokens()[found.token_index].size();
        const FilterMode token_mode = token_modes_[found.token_index];

        // Inside an answer, "Answer:"-like tokens are ordinary text.
        if ((mode_ == FilterMode::Answer || mode_ == FilterMode::GroundedAnswer) && token_mode == FilterMode::Answer) {
            break;
        }
        if (is_stop(token_mode)) {
            apply_stop(outputs, at, token_length, token_mode);
            return;
        }
        // The text before the token belongs to the section the token ends, and nothing more can
        // join it: it is handed over as final, so markup held for a continuation (a "<" that might
        // open a citation) is released as text instead of being dropped with the prefix.
        if (at > 0) {
            const std::size_t consumed = handle_token(mode_, at, true, outputs);
            if (mode_ == FilterMode::ToolAction && consumed < at && log::enabled() &&
                !carries_nothing(pending().substr(consumed, at - consumed))) {
                log::warn(log::kFilterTarget, "tool-call section ended by " +
                                                  std::string(scanner_.tokens()[found.token_index]) +
                                                  " before its text could be read; dropped: " +
                                                  log::excerpt(pending().substr(consumed, at - consumed)));
            }
        }
        // Whatever the prefix left unconsumed goes with the token.
        tool_calls_.discard_pending();

        FilterMode next = token_mode;
        if (token_mode == FilterMode::Answer || token_mode == FilterMode::SearchQuery) {
            trim_left_pending_ = true;
        } else if (token_mode == FilterMode::NextSearchQuery) {
            trim_left_pending_ = true;
            if (search_query_has_text_) {
                ++search_query_index_;
                search_query_has_text_ = false;
            }
            next = FilterMode::SearchQuery;
        }
        if (token_mode == FilterMode::Thinking) {
            citations_.start_section();
            trim_left_pending_ = true;
            trim_right_ = true;
        } else if (token_mode == FilterMode::GroundedAnswer) {
            citations_.start_section();
            if (stream_non_grounded_answer_) trim_left_pending_ = true;
        }
        drop_pending(at + token_length);
        mode_ = next;
    }

    if (pending().empty()) return;
    ++chunk_counter_;
    if (chunk_size_ >= 2 && chunk_counter_ < chunk_size_) return;
    drop_pending(handle_token(mode_, pending().size(), false, outputs));
    chunk_counter_ = 0;
}

FilterAggregatedResult FilterImpl::write_decoded(std::string_view text) {
    if (const PlainWrite plain = plain_write(text); plain.handled) {
        FilterAggregatedResult result;
        if (plain.shown) {
            std::optional<std::string>& field = plain.reasoning ? result.reasoning : result.content;
            if (held_text().empty()) {
                field.emplace(text.data(), plain.released);
            } else {
                std::string& released = field.emplace();
                released.reserve(held_text().size() + plain.released);
                released.append(held_text()).append(text.substr(0, plain.released));
            }
        }
        end_plain_write(text, plain.released);
        return result;
    }
    write_outputs_.clear();
    write_into(text, write_outputs_);
    return aggregate_from(write_outputs_);
}

void FilterImpl::apply_stop(std::vector<FilterOutput>& outputs, std::size_t position, std::size_t token_length,
                            FilterMode stop) {
    // What an open citation already streamed is not repeated.
    const std::size_t streamed = citations_.streamed_len().value_or(0);
    const std::string_view pending_text = pending();
    if (stop == FilterMode::InclusiveStop) {
        const std::size_t end = position + token_length;
        const std::size_t from = std::min(streamed, end);
        outputs.push_back(text_output(valid_copy(pending_text.substr(from, end - from))));
    } else if (position > 0) {
        const std::size_t from = std::min(streamed, position);
        std::string kept = valid_copy(pending_text.substr(from, position - from));
        std::string_view shown = kept;
        if (trim_right_) shown = text::trim_end(shown);
        if (trim_left_pending_) {
            shown = text::trim_start(shown);
            if (!shown.empty()) trim_left_pending_ = false;
        }
        outputs.push_back(text_output(std::string(shown)));
    }
    clear_pending();
    finished_ = true;
}

std::size_t FilterImpl::handle_token(FilterMode mode, std::size_t length, bool final,
                                     std::vector<FilterOutput>& outputs) {
    switch (mode) {
        case FilterMode::PlainText: return process_text(length, outputs);
        case FilterMode::Ignore:
        case FilterMode::NextSearchQuery: return 0;
        case FilterMode::ToolAction: return tool_action_text(length, final, outputs);
        case FilterMode::Thinking:
        case FilterMode::GroundedAnswer: return citation_text(mode, length, final, outputs);
        case FilterMode::Answer:
            if (stream_non_grounded_answer_) return process_text(length, outputs);
            return length;
        case FilterMode::SearchQuery: return search_query_text(length, outputs);
        case FilterMode::InclusiveStop:
        case FilterMode::ExclusiveStop: break;
    }
    log::error(log::kFilterTarget, "in stop mode but we should have already stopped");
    return 0;
}

bool FilterImpl::pending_prefix_is_valid(std::size_t length) {
    const std::string_view pending_text = pending();
    const std::uint64_t start = pending_start();
    valid_until_ = std::max(valid_until_, start);
    const auto known = static_cast<std::size_t>(valid_until_ - start);
    if (known < pending_text.size()) valid_until_ += valid_length(pending_text.substr(known));
    return valid_until_ - start >= length && text::is_char_boundary(pending_text, length);
}

FilterImpl::GuardedText FilterImpl::guard_utf8(std::size_t length) {
    GuardedText guarded;
    guarded.original = pending().substr(0, length);
    if (pending_prefix_is_valid(length)) {
        guarded.ready = true;
        guarded.text = guarded.original;
        return guarded;
    }
    if (length < kLongestCharacter) return guarded;
    if (log::enabled()) log::warn(log::kFilterTarget, "emitting invalid utf8: " + debug_bytes(guarded.original));
    // What the citation parser learned about an earlier decoded text does not apply.
    if (!decode_lossy(lossy_, guarded.original, pending_start())) citations_.forget_scans();
    guarded.provisional_tail = lossy_.covered < length;
    guarded.ready = true;
    guarded.lossy = true;
    guarded.text = lossy_.decoded;
    return guarded;
}

bool FilterImpl::decode_lossy(LossyText& lossy, std::string_view original, std::uint64_t start) {
    const bool continued = lossy.origin == start && lossy.covered <= original.size();
    if (!continued) {
        lossy = LossyText{};
        lossy.origin = start;
    }
    std::string& decoded = lossy.decoded;
    decoded.resize(lossy.determined);
    std::size_t pos = lossy.covered;
    while (pos < original.size()) {
        const text::DecodedChar c = text::decode_char(original, pos);
        const std::size_t size = c.length != 0 ? c.length : c.invalid_length;
        // An invalid run that reaches the end may be a character the next write completes.
        if (c.length == 0 && pos + size == original.size()) break;
        if (c.length != 0) {
            decoded.append(original.substr(pos, c.length));
        } else {
            decoded.append(text::kReplacementCharacter);
        }
        pos += size;
    }
    lossy.covered = pos;
    lossy.determined = decoded.size();
    if (pos < original.size()) decoded.append(text::kReplacementCharacter);
    return continued;
}

std::size_t FilterImpl::original_length(const GuardedText& guarded, std::size_t consumed) const {
    if (!guarded.lossy) return consumed;
    return lossy_prefix(guarded.original, consumed).original;
}

std::size_t FilterImpl::trailing_white_space(std::string_view text, bool reusable) {
    if (!reusable) {
        white_space_end_ = white_space_start_ = 0;
        return text::trailing_white_space_start(text);
    }
    // Pending text only grows at its end: when everything added since the last measurement is
    // white space, the run found then still ends the text.
    const std::uint64_t start = pending_start();
    const std::uint64_t end = start + text.size();
    std::size_t result;
    if (white_space_end_ >= start && white_space_end_ <= end) {
        const auto known = static_cast<std::size_t>(white_space_end_ - start);
        const std::size_t tail = text::trailing_white_space_start(text.substr(known));
        result = tail == 0 ? static_cast<std::size_t>(std::max(white_space_start_, start) - start) : known + tail;
    } else {
        result = text::trailing_white_space_start(text);
    }
    white_space_end_ = end;
    white_space_start_ = start + result;
    return result;
}

FilterImpl::Trimmed FilterImpl::trim(const GuardedText& guarded) {
    Trimmed trimmed;
    trimmed.end = trim_right_ ? trailing_white_space(guarded.text, !guarded.lossy) : guarded.text.size();
    if (trim_left_pending_) {
        trimmed.lead = text::leading_white_space_length(guarded.text.substr(0, trimmed.end));
        if (trimmed.lead < trimmed.end) trim_left_pending_ = false;
    }
    return trimmed;
}

std::size_t FilterImpl::process_text(std::size_t length, std::vector<FilterOutput>& outputs) {
    const GuardedText guarded = guard_utf8(length);
    if (!guarded.ready) return 0;
    const Trimmed trimmed = trim(guarded);
    if (trimmed.end > trimmed.lead) {
        outputs.push_back(text_output(std::string(guarded.text.substr(trimmed.lead, trimmed.end - trimmed.lead))));
    }
    return original_length(guarded, trimmed.end);
}

std::size_t FilterImpl::search_query_text(std::size_t length, std::vector<FilterOutput>& outputs) {
    const GuardedText guarded = guard_utf8(length);
    if (!guarded.ready) return 0;
    const Trimmed trimmed = trim(guarded);
    if (trimmed.end > trimmed.lead) {
        FilterOutput output;
        output.search_query = SearchQueryDelta{
            search_query_index_, std::string(guarded.text.substr(trimmed.lead, trimmed.end - trimmed.lead))};
        outputs.push_back(std::move(output));
        search_query_has_text_ = true;
    }
    return original_length(guarded, trimmed.end);
}

std::size_t FilterImpl::citation_text(FilterMode mode, std::size_t length, bool final,
                                      std::vector<FilterOutput>& outputs) {
    GuardedText guarded = guard_utf8(length);
    if (!guarded.ready) return 0;
    // An open citation remembers how much of the decoded text it streamed, so the citation path
    // only ever sees decoded text that later writes cannot change: a provisional replacement for
    // an incomplete last character waits, like the character itself, until the final flush.
    if (guarded.provisional_tail && !final) {
        guarded.text.remove_suffix(text::kReplacementCharacter.size());
        if (guarded.text.empty()) return 0;
    }
    const Trimmed trimmed = trim(guarded);
    const std::size_t trimmed_length = trimmed.end > trimmed.lead ? trimmed.end - trimmed.lead : 0;
    const std::string_view text = guarded.text.substr(trimmed.lead, trimmed_length);
    // Decoded text lives in its own range of origins, apart from stream positions.
    const std::uint64_t origin = (guarded.lossy ? kLossyOrigins : pending_start()) + trimmed.lead;
    // The parser writes straight into a new output record, dropped again when it released nothing.
    FilterOutput& output = outputs.emplace_back();
    const std::size_t parsed = citations_.parse_into(text, origin, mode, output);

    // At the final flush, held text is released as it stands, markup included; the part of an
    // open citation that was already streamed is not repeated.
    const auto released = [&](std::size_t from) {
        std::string_view rest = text.substr(std::min(from, text.size()));
        if (const auto streamed = citations_.streamed_len()) rest = rest.substr(std::min(*streamed, rest.size()));
        return rest;
    };
    const std::size_t consumed = original_length(guarded, trimmed.lead + parsed);
    // Reasoning is shown only when tool actions stream.
    const bool shown = mode != FilterMode::Thinking || stream_tool_actions_;
    if (!output.text.empty() || !output.citations.empty()) {
        if (!shown) {
            outputs.pop_back();
            return consumed;
        }
        if (final && parsed < text.size()) output.text.append(released(parsed));
        output.is_reasoning = mode == FilterMode::Thinking;
        return consumed;
    }
    outputs.pop_back();
    if (final && !text.empty() && shown) {
        const std::string_view rest = released(0);
        if (rest.empty()) return consumed;
        outputs.push_back(text_output(std::string(rest)));
        outputs.back().is_reasoning = mode == FilterMode::Thinking;
    }
    return consumed;
}

std::size_t FilterImpl::tool_action_text(std::size_t length, bool final, std::vector<FilterOutput>& outputs) {
    const std::string_view original = pending().substr(0, length);
    if (pending_prefix_is_valid(length)) {
        HandlerResult result = tool_calls_.parse(original);
        arguments_check_.observe(result.outputs);
        append_outputs(outputs, std::move(result.outputs));
        return std::min(result.consumed, length);
    }
    // The readers keep what they learned about the text they left pending; decoded text that
    // does not extend what they last saw makes that wrong.
    if (!decode_lossy(tool_lossy_, original, pending_start())) tool_calls_.discard_pending();
    std::string_view text = tool_lossy_.decoded;
    // Before the end, the readers see only decoded text that no later byte changes, so the next
    // write extends it as it extends the bytes: a character cut over writes reaches them whole.
    if (!final) text = text.substr(0, tool_lossy_.determined);
    HandlerResult result = tool_calls_.parse(text);
    arguments_check_.observe(result.outputs);
    append_outputs(outputs, std::move(result.outputs));
    const std::size_t consumed = std::min(result.consumed, text.size());
    const LossyPrefix taken = lossy_prefix(original, consumed);
    if (taken.decoded == consumed && taken.original <= tool_lossy_.covered) {
        // The pending text will start where the reader stopped: the decoded text moves with it.
        if (taken.original != 0) {
            *tool_lossy_.origin += taken.original;
            tool_lossy_.covered -= taken.original;
            tool_lossy_.determined -= taken.decoded;
            tool_lossy_.decoded.erase(0, taken.decoded);
        }
    } else {
        // A reader stopped inside a character, or took the provisional tail at the end: what is
        // left of the text is not what it holds pending.
        tool_lossy_ = LossyText{};
        tool_calls_.discard_pending();
    }
    return taken.original;
}

void FilterImpl::final_flush_into(std::vector<FilterOutput>& outputs) {
    finished_ = true;
    if (!pending().empty() && !is_stop(mode_)) {
        const std::size_t consumed = handle_token(mode_, pending().size(), true, outputs);
        if (mode_ == FilterMode::ToolAction && consumed < pending().size() && log::enabled() &&
            !carries_nothing(pending().substr(consumed))) {
            log::warn(log::kFilterTarget, "unterminated tool-call section at the end of the stream; dropped: " +
                                              log::excerpt(pending().substr(consumed)));
        }
    }
    arguments_check_.finish();
    tool_calls_.discard_pending();
    clear_pending();
}

FilterAggregatedResult FilterImpl::flush_partials() {
    if (finished_) return {};
    std::vector<FilterOutput> outputs;
    final_flush_into(outputs);
    return aggregate(std::move(outputs));
}

FilterAggregatedResult FilterImpl::process_full(std::span<const std::string> tokens) {
    std::vector<FilterOutput> outputs;
    for (const auto& token : tokens) write_into(token, outputs);
    final_flush_into(outputs);
    return aggregate(std::move(outputs));
}

FilterAggregatedResult FilterImpl::process_full_text(std::string_view text) {
    // The text is fed in pieces that each end right after a special token or stop sequence.
    std::vector<FilterOutput> outputs;
    std::size_t offset = 0;
    while (offset < text.size() && !finished_) {
        const std::string_view rest = text.substr(offset);
        const TokenSearchResult found = scanner_.scan(rest);
        // What this search learned spares the write searching the piece again, as long as no
        // text is pending before it (a token could begin there and end in the piece).
        if (pending().empty()) {
            scanned_until_ = std::max(
                scanned_until_,
                pending_start() + scanner_.resume_point(rest.size(), found.found() ? found.position : rest.size()));
        }
        if (!found.found()) {
            write_into(rest, outputs);
            break;
        }
        const std::size_t piece = found.position + scanner_.tokens()[found.token_index].size();
        write_into(rest.substr(0, piece), outputs);
        offset += piece;
    }
    final_flush_into(outputs);
    return aggregate(std::move(outputs));
}

std::vector<bool> FilterImpl::classify_content_chunks(std::span<const std::string> tokens) {
    std::vector<bool> has_content;
    has_content.reserve(tokens.size());
    std::vector<FilterOutput> outputs;
    for (const auto& token : tokens) {
        outputs.clear();
        write_into(token, outputs);
        has_content.push_back(aggregate_from(outputs).content.has_value());
    }
    return has_content;
}

}  // namespace vantel_parlan::parsing
