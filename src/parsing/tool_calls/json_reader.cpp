#include "parsing/tool_calls/json_reader.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "log/log.hpp"
#include "parsing/tool_calls/tag_text.hpp"

#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace vantel_parlan::parsing {

namespace {

constexpr std::string_view kParametersKey = "\"parameters\":";

enum class TailStatus : std::uint8_t { Match, Fail, NeedMore };

// How the rest of a pattern fares after its key: `end` is where a match ends.
struct Tail {
    TailStatus status = TailStatus::Fail;
    std::size_t end = 0;
};

// `literal` at `pos`. Text that ends inside it may still match; so may a replacement character
// at the very end where white space could stand (`after_white_space`).
Tail literal_tail(std::string_view text, std::size_t pos, std::string_view literal, bool after_white_space) noexcept {
    const std::string_view rest = text.substr(pos);
    if (rest.starts_with(literal)) return {TailStatus::Match, pos + literal.size()};
    if (literal.starts_with(rest)) return {TailStatus::NeedMore, 0};
    if (after_white_space && is_unsettled_char_at(text, pos)) return {TailStatus::NeedMore, 0};
    return {TailStatus::Fail, 0};
}

// One part of what follows a key: a run of white space (no literal) or a literal, with an
// alternative tried when the literal fails.
struct TailPart {
    std::string_view literal;
    std::string_view alternative;
    bool after_white_space = false;
};

constexpr TailPart kWhiteSpace{};
constexpr std::array<TailPart, 3> kIdTail{{{"_id\":", "\":", false}, kWhiteSpace, {"\"", {}, true}}};
constexpr std::array<TailPart, 2> kNameTail{{kWhiteSpace, {"\"", {}, true}}};
constexpr std::array<TailPart, 4> kObjectTail{{kWhiteSpace, {"{", {}, true}, kWhiteSpace, {"\"", {}, true}}};

// Matches `parts` from part `part` at `pos`. When the text runs out, `part` and `pos` say where to
// go on once more text has come: a literal cut off after white space goes on with the white
// space, since that run may grow; the literals themselves are short enough to try again.
template <std::size_t N>
Tail match_tail(std::string_view text, const std::array<TailPart, N>& parts, std::uint8_t& part,
                std::size_t& pos) noexcept {
    for (; part < N; ++part) {
        const TailPart& current = parts[part];
        if (current.literal.empty()) {
            pos = skip_white_space(text, pos);
            continue;
        }
        Tail tail = literal_tail(text, pos, current.literal, current.after_white_space);
        if (tail.status == TailStatus::Fail && !current.alternative.empty()) {
            tail = literal_tail(text, pos, current.alternative, current.after_white_space);
        }
        if (tail.status == TailStatus::NeedMore && part > 0 && parts[part - 1].literal.empty()) --part;
        if (tail.status != TailStatus::Match) return tail;
        pos = tail.end;
    }
    return {TailStatus::Match, pos};
}

// Where the longest proper prefix of `key` that ends the text begins, or the text's length.
std::size_t partial_key_start(std::string_view text, std::string_view key) noexcept {
    for (std::size_t length = std::min(key.size() - 1, text.size()); length > 0; --length) {
        if (text.ends_with(key.substr(0, length))) return text.size() - length;
    }
    return text.size();
}

// Every key pattern begins with a fixed quoted key: try each occurrence of it in turn, the first
// one where the rest of the pattern matches is the leftmost match. Without a match, the earliest
// start that more text could still complete is the first occurrence whose rest ran out of text,
// or a prefix of the key at the very end; every other start failed on a byte already there.
// An occurrence whose rest ran out of text ends the search: that rest (white space, "{", the
// key's own closing quote and colon) runs to the end of the text and holds no quote that a key
// could begin with, so no later occurrence exists. The memo lets the next search skip the
// occurrences that failed and go on with the rest of a live one where it stopped.
template <std::size_t N>
PatternSearch search_key(std::string_view text, std::string_view key, const std::array<TailPart, N>& tail,
                         KeySearchMemo& memo) noexcept {
    PatternSearch result;
    result.live_from = partial_key_start(text, key);
    std::size_t from = std::min(memo.settled, text.size());
    // A memo of some other text is worth nothing, and must cost nothing either.
    if (memo.live && (memo.pos > text.size() || memo.part >= N)) memo = KeySearchMemo{};
    if (memo.live) {
        memo.live = false;
        std::uint8_t part = memo.part;
        std::size_t pos = memo.pos;
        const Tail rest = match_tail(text, tail, part, pos);
        if (rest.status == TailStatus::Match) {
            result.match = PatternMatch{from, rest.end};
            result.live_from = from;
            return result;
        }
        if (rest.status == TailStatus::NeedMore) {
            memo = KeySearchMemo{from, true, part, pos};
            result.live_from = std::min(result.live_from, from);
            return result;
        }
        ++from;
    }
    for (std::size_t at = text.find(key, from); at != std::string_view::npos; at = text.find(key, at + 1)) {
        std::uint8_t part = 0;
        std::size_t pos = at + key.size();
        const Tail rest = match_tail(text, tail, part, pos);
        if (rest.status == TailStatus::Match) {
            result.match = PatternMatch{at, rest.end};
            result.live_from = at;
            return result;
        }
        if (rest.status == TailStatus::NeedMore) {
            memo = KeySearchMemo{at, true, part, pos};
            result.live_from = std::min(result.live_from, at);
            return result;
        }
    }
    // An occurrence not found yet ends past the text.
    memo.settled = text.size() >= key.size() ? std::max(from, text.size() - key.size() + 1) : from;
    return result;
}

}  // namespace

void KeySearchMemo::drop_front(std::size_t count) noexcept {
    settled = settled > count ? settled - count : 0;
    // A live occurrence is never dropped: what is dropped lies before where a match may begin.
    if (live) pos -= count;
}

PatternSearch search_tool_call_id_key(std::string_view text, KeySearchMemo& memo) noexcept {
    return search_key(text, "\"tool_call", kIdTail, memo);
}

PatternSearch search_tool_name_key(std::string_view text, KeySearchMemo& memo) noexcept {
    return search_key(text, "\"tool_name\":", kNameTail, memo);
}

PatternSearch search_parameters_object(std::string_view text, KeySearchMemo& memo) noexcept {
    return search_key(text, kParametersKey, kObjectTail, memo);
}

PatternSearch search_tool_call_id_key(std::string_view text) noexcept {
    KeySearchMemo memo;
    return search_tool_call_id_key(text, memo);
}

PatternSearch search_tool_name_key(std::string_view text) noexcept {
    KeySearchMemo memo;
    return search_tool_name_key(text, memo);
}

PatternSearch search_parameters_object(std::string_view text) noexcept {
    KeySearchMemo memo;
    return search_parameters_object(text, memo);
}

PatternSearch search_raw_parameters(std::string_view text) noexcept {
    const std::size_t at = text.find(kParametersKey);
    if (at == std::string_view::npos) return {std::nullopt, partial_key_start(text, kParametersKey)};
    return {PatternMatch{at, skip_white_space(text, at + kParametersKey.size())}, at};
}

std::optional<PatternMatch> match_tool_call_id_key(std::string_view text) noexcept {
    return search_tool_call_id_key(text).match;
}

std::optional<PatternMatch> match_tool_name_key(std::string_view text) noexcept {
    return search_tool_name_key(text).match;
}

std::optional<PatternMatch> match_parameters_object(std::string_view text) noexcept {
    return search_parameters_object(text).match;
}

std::optional<PatternMatch> match_raw_parameters(std::string_view text) noexcept {
    return search_raw_parameters(text).match;
}

std::optional<PatternMatch> match_param_name_colon(std::string_view text) noexcept {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    // The leftmost start is the beginning of the white-space run right before the colon.
    const std::size_t start = text::trailing_white_space_start(text.substr(0, colon));
    return PatternMatch{start, skip_white_space(text, colon + 1)};
}

std::size_t find_unescaped_quote(std::string_view text) noexcept {
    std::size_t backslashes = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++backslashes;
            continue;
        }
        if (text[i] == '"' && backslashes % 2 == 0) return i;
        backslashes = 0;
    }
    return std::string_view::npos;
}

void JsonReader::begin_read() {
    // What the last call learned holds for the text it left pending, which this text begins with,
    // and only in the state it was learned in.
    if (resume_.state != state_ || resume_.kind != value_kind_) resume_ = Resume{};
}

void JsonReader::end_read() {
    resume_.state = state_;
    resume_.kind = value_kind_;
}

JsonReader::Step JsonReader::step(std::string_view rest) {
    // An escape sequence is never split: a text ending in a backslash waits for more.
    if (rest.back() == '\\') return {0, false};
    Step next;
    switch (state_) {
        case JsonReaderState::BeforeTool:
        case JsonReaderState::AfterTool: next = handle_before_tool(rest, expect_tool_call_id_); break;
        case JsonReaderState::BeforeToolName: next = handle_before_tool(rest, false); break;
        case JsonReaderState::ToolCallId:
        case JsonReaderState::ToolName:
        case JsonReaderState::ParamName: next = handle_string_end(rest); break;
        case JsonReaderState::BeforeParams: next = handle_before_params(rest); break;
        case JsonReaderState::BeforeParamValue:
            if (const auto match = match_param_name_colon(rest)) {
                state_ = JsonReaderState::ParamValue;
                next = {match->end, true};
            } else {
                // Only the end of the match counts, and it lies past a colon that has not
                // come yet: nothing here decides it.
                next = {rest.size(), false};
            }
            break;
        case JsonReaderState::ParamValue: next = handle_param_value(rest); break;
        case JsonReaderState::BeforeParamName:
            if (const std::size_t quote = rest.find('"'); quote != std::string_view::npos) {
                state_ = JsonReaderState::ParamName;
                next = {quote + 1, true};
            } else {
                // Text before the next quote is skipped whatever follows it.
                next = {rest.size(), false};
            }
            break;
        case JsonReaderState::RawParams: next = handle_raw_params(rest); break;
    }
    return next;
}

JsonReader::Step JsonReader::handle_before_tool(std::string_view text, bool with_id) {
    const PatternSearch search =
        with_id ? search_tool_call_id_key(text, resume_.key) : search_tool_name_key(text, resume_.key);
    // Text before `live_from` cannot begin the key however the text goes on, and it is never
    // emitted: consuming it now leaves later searches the same answer and keeps stray text from
    // piling up in front of every search.
    warn_if_dropping(text.substr(0, search.match ? search.match->start : search.live_from));
    if (!search.match) {
        resume_.key.drop_front(search.live_from);
        return {search.live_from, false};
    }
    state_ = with_id ? JsonReaderState::ToolCallId : JsonReaderState::ToolName;
    first_value_chunk_ = true;
    return {search.match->end, true};
}

JsonReader::Step JsonReader::handle_string_end(std::string_view text) {
    // The text searched before did not end in a backslash, so no escape runs into what follows.
    const std::size_t known = std::min(resume_.known, text.size());
    const std::size_t found = find_unescaped_quote(text.substr(known));
    if (found == std::string_view::npos) {
        resume_.known = text.size();
        return {};
    }
    const std::size_t quote = known + found;
    const std::string_view chunk = text.substr(0, quote);
    switch (state_) {
        case JsonReaderState::ToolCallId:
            send_tool_call_id_chunk(chunk);
            state_ = JsonReaderState::BeforeToolName;
            break;
        case JsonReaderState::ToolName:
            send_tool_name_chunk(chunk);
            state_ = JsonReaderState::BeforeParams;
            break;
        default:
            send_param_name_chunk(chunk);
            state_ = JsonReaderState::BeforeParamValue;
            break;
    }
    return {quote + 1, true};
}

JsonReader::Step JsonReader::handle_before_params(std::string_view text) {
    // A parameter object counts only when it starts before the first "}" ahead: past that brace
    // the current call has ended, and the match belongs to a later call.
    // A match holds no "}", so one that starts before the brace also ends before it.
    const std::size_t brace = text.find('}', std::min(resume_.brace_free, text.size()));
    const std::string_view head = text.substr(0, brace);
    const PatternSearch search = search_parameters_object(head, resume_.key);
    if (const auto& match = search.match) {
        if (stream_processed_params_) {
            state_ = JsonReaderState::ParamName;
            return {match->end, true};
        }
        state_ = JsonReaderState::RawParams;
        value_scanner_.reset();
        const auto raw = match_raw_parameters(head);
        return {raw ? raw->end : match->start, true};
    }
    if (brace == std::string_view::npos) {
        // No "}" yet, so `head` is all of the text and later text only extends it. What lies
        // before every start a match may still have is dead; in raw form the parameter text
        // begins after the first "parameters" key, so that key is kept as well.
        std::size_t live = search.live_from;
        if (!stream_processed_params_) {
            const std::size_t key = text.find(kParametersKey);
            live = std::min(live, key != std::string_view::npos ? key : partial_key_start(text, kParametersKey));
        }
        resume_.brace_free = text.size() - live;
        resume_.key.drop_front(live);
        return {live, false};
    }
    finish_tool_call();
    state_ = JsonReaderState::AfterTool;
    return {brace, true};
}

JsonReader::Step JsonReader::handle_raw_params(std::string_view text) {
    const auto end = value_scanner_.feed(text);
    if (!end) {
        send_raw_param_chunk_without_indentation(text);
        return {text.size(), false};
    }
    send_raw_param_chunk_without_indentation(text.substr(0, *end));
    finish_tool_call();
    value_scanner_.reset();
    state_ = JsonReaderState::AfterTool;
    return {*end, true};
}

// Between calls only JSON punctuation and white space are expected; anything else passed over
// here (a key that came before the one searched for, prose) is lost to the result, so it is
// reported once per call.
void JsonReader::warn_if_dropping(std::string_view skipped) {
    if (warned_drop_ || skipped.empty() || !log::enabled()) return;
    const bool only_punctuation = std::all_of(skipped.begin(), skipped.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '[' || c == ']' || c == '{' || c == '}' ||
               c == ',';
    });
    if (only_punctuation) return;
    warned_drop_ = true;
    log::warn(log::kFilterTarget, std::string("tool-call text that is not read as ") +
                                      (expect_tool_call_id_ ? "tool_call_id, " : "") +
                                      "tool_name or parameters is dropped: " + log::excerpt(skipped));
}

void JsonReader::finish_tool_call() {
    warned_drop_ = false;
    ++tool_index_;
    param_name_.clear();
}

void JsonReader::send_tool_call_id_chunk(std::string_view chunk) {
    if (chunk.empty()) return;
    FilterToolCallDelta delta;
    delta.id = chunk;
    push_delta(std::move(delta));
}

void JsonReader::send_tool_name_chunk(std::string_view chunk) {
    if (chunk.empty()) return;
    FilterToolCallDelta delta;
    delta.name = chunk;
    push_delta(std::move(delta));
}

void JsonReader::send_param_name_chunk(std::string_view chunk) {
    if (chunk.empty()) return;
    param_name_ = chunk;
    FilterToolCallDelta delta;
    delta.param_delta = FilterToolParameter{param_name_, {}};
    push_delta(std::move(delta));
}

void JsonReader::send_raw_param_chunk_without_indentation(std::string_view chunk) {
    std::string out;
    out.reserve(chunk.size());
    std::size_t pos = 0;
    while (pos < chunk.size()) {
        if (chunk[pos] == '\n') {
            out.push_back('\n');
            raw_param_indent_removed_ = 0;
            raw_param_line_has_text_ = false;
            ++pos;
            continue;
        }
        if (const std::size_t space = text::white_space_length_at(chunk, pos); space != 0) {
            if (!raw_param_line_has_text_ && raw_param_indent_removed_ < kMaxRawIndentRemoved) {
                ++raw_param_indent_removed_;
            } else {
                out.append(chunk.substr(pos, space));
            }
            pos += space;
            continue;
        }
        // Copy the run up to the next byte that may start white space or a line feed.
        const std::size_t start = pos;
        ++pos;
        while (pos < chunk.size()) {
            const auto byte = static_cast<unsigned char>(chunk[pos]);
            if (byte <= 0x20 || byte >= 0x80) break;
            ++pos;
        }
        out.append(chunk.substr(start, pos - start));
        raw_param_line_has_text_ = true;
    }
    if (out.empty()) return;
    FilterToolCallDelta delta;
    delta.arguments_delta = std::move(out);
    push_delta(std::move(delta));
}

}  // namespace vantel_parlan::parsing
