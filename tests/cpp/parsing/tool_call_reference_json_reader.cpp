// The JSON tool-call reader as it was, for the differential test (tool_call_reference_readers.hpp).
#include "tool_call_reference_readers.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "parsing/tool_calls/tag_text.hpp"
#include "parsing/token_search.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace vantel_parlan::parsing::reference {

namespace {

// Steps over consecutive white-space characters as text::white_space_length_at measures them; with
// none at `pos`, `pos` comes back unchanged.
std::size_t skip_white_space(std::string_view text, std::size_t pos) noexcept {
    while (pos < text.size()) {
        const std::size_t length = text::white_space_length_at(text, pos);
        if (length == 0) break;
        pos += length;
    }
    return pos;
}

// Matches `literal` at `pos`; returns the offset after it.
std::optional<std::size_t> literal_at(std::string_view text, std::size_t pos, std::string_view literal) noexcept {
    if (text.substr(pos).starts_with(literal)) return pos + literal.size();
    return std::nullopt;
}

// Every key pattern begins with a fixed quoted key: try each occurrence of it in turn, the first
// one where the rest of the pattern matches is the leftmost match.
template <typename Tail>
std::optional<PatternMatch> search_key(std::string_view text, std::string_view key, Tail tail) noexcept {
    // The next search starts one byte on, so overlapping occurrences are tried too.
    for (std::size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
        if (const auto end = tail(at + key.size())) return PatternMatch{at, *end};
    }
    return std::nullopt;
}

}  // namespace

std::optional<PatternMatch> match_tool_call_id_key(std::string_view text) noexcept {
    // Accepts both `"tool_call_id":` and `"tool_call":`, then white space and an opening quote.
    // The match ends at the id's first byte: in `{"tool_call_id": "0"` it ends at `0`. A key such
    // as `"tool_calls"` fails on the `s`.
    return search_key(text, "\"tool_call", [text](std::size_t pos) -> std::optional<std::size_t> {
        auto after_key = literal_at(text, pos, "_id\":");
        if (!after_key) after_key = literal_at(text, pos, "\":");
        if (!after_key) return std::nullopt;
        return literal_at(text, skip_white_space(text, *after_key), "\"");
    });
}

std::optional<PatternMatch> match_tool_name_key(std::string_view text) noexcept {
    // The colon must follow the key directly; the end is just past the opening quote of the name.
    return search_key(text, "\"tool_name\":", [text](std::size_t pos) {
        return literal_at(text, skip_white_space(text, pos), "\"");
    });
}

std::optional<PatternMatch> match_parameters_object(std::string_view text) noexcept {
    // Matches only an object whose first key starts with `"`, so `"parameters": {}` never matches.
    // The end is just past the quote that opens the first parameter name.
    return search_key(text, "\"parameters\":", [text](std::size_t pos) -> std::optional<std::size_t> {
        const auto brace = literal_at(text, skip_white_space(text, pos), "{");
        if (!brace) return std::nullopt;
        return literal_at(text, skip_white_space(text, *brace), "\"");
    });
}

std::optional<PatternMatch> match_raw_parameters(std::string_view text) noexcept {
    return search_key(text, "\"parameters\":", [text](std::size_t pos) -> std::optional<std::size_t> {
        // Always succeeds once the key is found; the end is the first byte of the value, with the
        // colon and white space skipped.
        return skip_white_space(text, pos);
    });
}

std::optional<PatternMatch> match_param_name_colon(std::string_view text) noexcept {
    // The first colon counts. For ` : 1}`, the colon is at 1, the start is 0 and the end is 3, at
    // the `1`.
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    // The leftmost start is the beginning of the white-space run right before the colon.
    const std::size_t start = text::trailing_white_space_start(text.substr(0, colon));
    return PatternMatch{start, skip_white_space(text, colon + 1)};
}

// A quote is unescaped when an even number of backslashes runs directly before it. In `a\"` the
// quote is escaped; in `a\\"`, at offset 3, it is not. Any other character resets the count.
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

HandlerResult JsonReader::parse(std::string_view text) {
    HandlerResult result;
    outputs_ = &result.outputs;
    std::size_t pos = 0;
    while (true) {
        const std::string_view rest = text.substr(pos);
        // An escape sequence is never split: a text ending in a backslash waits for more.
        if (rest.empty() || rest.back() == '\\') break;
        Step step;
        switch (state_) {
            case JsonReaderState::BeforeTool:
            // Between calls the reader looks for the id key when ids are expected, and otherwise
            // for the name key.
            case JsonReaderState::AfterTool: step = handle_before_tool(rest, expect_tool_call_id_); break;
            // After an id, only the name key is looked for.
            case JsonReaderState::BeforeToolName: step = handle_before_tool(rest, false); break;
            case JsonReaderState::ToolCallId:
            case JsonReaderState::ToolName:
            // All three string states finish with handle_string_end, which picks the kind of delta
            // from state_.
            case JsonReaderState::ParamName: step = handle_string_end(rest); break;
            case JsonReaderState::BeforeParams: step = handle_before_params(rest); break;
            case JsonReaderState::BeforeParamValue:
                // Stays in this state until the colon after the parameter name arrives.
                if (const auto match = match_param_name_colon(rest)) {
                    state_ = JsonReaderState::ParamValue;
                    step = {match->end, true};
                }
                break;
            case JsonReaderState::ParamValue: step = handle_param_value(rest); break;
            case JsonReaderState::BeforeParamName:
                // After a `,` the next parameter name starts at the next quote.
                if (const std::size_t quote = rest.find('"'); quote != std::string_view::npos) {
                    state_ = JsonReaderState::ParamName;
                    step = {quote + 1, true};
                }
                break;
            case JsonReaderState::RawParams: step = handle_raw_params(rest); break;
        }
        pos += step.consumed;
        if (!step.proceed) break;
    }
    outputs_ = nullptr;
    result.consumed = pos;
    return result;
}

JsonReader::Step JsonReader::handle_before_tool(std::string_view text, bool with_id) {
    const auto match = with_id ? match_tool_call_id_key(text) : match_tool_name_key(text);
    if (!match) return {};
    state_ = with_id ? JsonReaderState::ToolCallId : JsonReaderState::ToolName;
    // The next value's first chunk will again have its leading white space trimmed.
    first_value_chunk_ = true;
    return {match->end, true};
}

JsonReader::Step JsonReader::handle_string_end(std::string_view text) {
    const std::size_t quote = find_unescaped_quote(text);
    // Strings are sent only once complete; until the closing quote arrives, nothing is consumed.
    if (quote == std::string_view::npos) return {};
    // The chunk is sent as written, escapes included: a name `a\"b` comes out as `a\"b`.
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
    const std::size_t brace = text.find('}');
    // With no `}` ahead, substr with npos keeps the whole text.
    const std::string_view head = text.substr(0, brace);
    const auto match = match_parameters_object(head);
    if (match) {
        // Processed mode resumes just past the first name's quote, so ParamName reads that name.
        if (stream_processed_params_) {
            state_ = JsonReaderState::ParamName;
            return {match->end, true};
        }
        state_ = JsonReaderState::RawParams;
        value_scanner_.reset();
        const auto raw = match_raw_parameters(head);
        // Raw mode resumes at the value's first byte, so the object is streamed from its `{`.
        return {raw ? raw->end : match->start, true};
    }
    // Neither a parameter object nor a brace yet: wait for more text.
    if (brace == std::string_view::npos) return {};
    // A `}` with no non-empty object before it ends the call. In `"parameters": {}` the object
    // pattern fails at `{}` and the brace closes call 0. Only bytes before the brace are consumed,
    // and the brace is harmless to the key search that follows.
    finish_tool_call();
    state_ = JsonReaderState::AfterTool;
    return {brace, true};
}

JsonReader::Step JsonReader::handle_raw_params(std::string_view text) {
    // value_scanner_ keeps its state across feeds and returns an end offset only once the fed text
    // completes one JSON value.
    const auto end = value_scanner_.feed(text);
    if (!end) {
        // An unfinished object is sent whole and fully consumed, and the reader waits.
        send_raw_param_chunk_without_indentation(text);
        return {text.size(), false};
    }
    send_raw_param_chunk_without_indentation(text.substr(0, *end));
    finish_tool_call();
    value_scanner_.reset();
    state_ = JsonReaderState::AfterTool;
    return {*end, true};
}

void JsonReader::finish_tool_call() {
    ++tool_index_;
    param_name_.clear();
}

void JsonReader::push_delta(FilterToolCallDelta delta) {
    delta.index = tool_index_;
    FilterOutput output;
    output.tool_call_delta = std::move(delta);
    outputs_->push_back(std::move(output));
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
    // param_name_ is kept so that later value deltas carry the same name.
    param_name_ = chunk;
    FilterToolCallDelta delta;
    delta.param_delta = FilterToolParameter{param_name_, {}};
    push_delta(std::move(delta));
}

// At the start of each line, up to kMaxRawIndentRemoved white-space characters are dropped. The
// counters persist across chunks, so a line split between writes is still trimmed only once.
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
            // White space is dropped only before the line's first text and under the limit; after
            // that, it is copied.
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
            // The fast run stops before any byte that could start white space or a line feed (at
            // or below 0x20, or non-ASCII), so the checks above see it. At least one byte is
            // copied each pass, so the loop always advances.
            if (byte <= 0x20 || byte >= 0x80) break;
            ++pos;
        }
        out.append(chunk.substr(start, pos - start));
        raw_param_line_has_text_ = true;
    }
    // A chunk made only of removed indentation sends no delta.
    if (out.empty()) return;
    FilterToolCallDelta delta;
    delta.arguments_delta = std::move(out);
    push_delta(std::move(delta));
}

// Parameter values of JSON tool calls in processed form. A value is streamed in chunks: complex
// values (strings, lists, objects) until the gathered text first forms one complete JSON value,
// basic values (numbers, literals) until the next "," or "}".

JsonReader::Step JsonReader::handle_param_value(std::string_view text) {
    switch (value_kind_) {
        case ParamValueKind::Beginning: return handle_param_value_beginning(text);
        case ParamValueKind::Complex: return handle_param_value_complex_type(text);
        case ParamValueKind::Basic: return handle_param_value_basic_type(text);
        case ParamValueKind::End: return handle_param_value_end_type(text);
    }
    return {};
}

JsonReader::Step JsonReader::handle_param_value_beginning(std::string_view text) {
    // The kind is chosen from the first non-space byte; all-white-space text waits.
    const std::string_view value = text::trim_start(text);
    if (value.empty()) return {};
    switch (value.front()) {
        case '"':
        case '[':
        case '{':
            value_kind_ = ParamValueKind::Complex;
            value_scanner_.reset();
            return handle_param_value_complex_type(text);
        case ',':
        // A `,` or `}` straight after the colon means an empty value, which goes directly to the
        // end handling.
        case '}': value_kind_ = ParamValueKind::End; return handle_param_value_end_type(text);
        default: value_kind_ = ParamValueKind::Basic; return handle_param_value_basic_type(text);
    }
}

JsonReader::Step JsonReader::handle_param_value_complex_type(std::string_view text) {
    // Trailing white space is never consumed (it waits in front of the next chunk), and it can
    // never be the character that completes a value, so the scanner sees only the part before
    // it: exactly the bytes this call consumes.
    const std::size_t held = text::trailing_white_space_start(text);
    const auto end = value_scanner_.feed(text.substr(0, held));
    // An unfinished value is sent without its trailing white space, and only up to that point is
    // consumed.
    if (!end) return {send_param_value_chunk(text), false};
    value_scanner_.reset();
    value_kind_ = ParamValueKind::End;
    send_param_value_chunk(text.substr(0, *end));
    // The value ended exactly at the text's end; the delimiter is handled on a later call.
    if (*end == text.size()) return {*end, false};
    const Step after = handle_param_value_end_type(text.substr(*end));
    return {*end + after.consumed, after.proceed};
}

JsonReader::Step JsonReader::handle_param_value_basic_type(std::string_view text) {
    // A basic value runs to the first `,` or `}`: for `42}` the chunk is `42` and `}` then closes
    // the call.
    const std::size_t delimiter = text.find_first_of(",}");
    if (delimiter == std::string_view::npos) return {send_param_value_chunk(text), false};
    send_param_value_chunk(text.substr(0, delimiter));
    value_kind_ = ParamValueKind::End;
    const Step after = handle_param_value_end_type(text.substr(delimiter));
    return {delimiter + after.consumed, after.proceed};
}

JsonReader::Step JsonReader::handle_param_value_end_type(std::string_view text) {
    const std::size_t lead = text::leading_white_space_length(text);
    if (lead == text.size()) return {};
    const text::DecodedChar c = text::decode_char(text, lead);
    // The delimiter is consumed as one whole character (its decoded length), and never as zero
    // bytes.
    const std::size_t length = c.length != 0 ? c.length : 1;
    first_value_chunk_ = true;
    value_kind_ = ParamValueKind::Beginning;
    value_scanner_.reset();
    param_name_.clear();
    // A `}` closes the parameter object, so the call ends and the index moves on. Anything else,
    // normally `,`, leads to the next parameter name.
    if (text[lead] == '}') {
        ++tool_index_;
        state_ = JsonReaderState::AfterTool;
    } else {
        state_ = JsonReaderState::BeforeParamName;
    }
    return {lead + length, true};
}

std::size_t JsonReader::send_param_value_chunk(std::string_view chunk) {
    // Trailing white space is always left for the next chunk; leading white space is trimmed only
    // on a value's first chunk. For a first chunk `  "ab  ` the start is 2 and the end is 5: `"ab`
    // is sent and 5 is returned.
    const std::size_t end = text::trailing_white_space_start(chunk);
    const std::size_t start = first_value_chunk_ ? text::leading_white_space_length(chunk.substr(0, end)) : 0;
    // Nothing to send: 0 is returned, so nothing is consumed and first_value_chunk_ stays set.
    if (start >= end) return 0;
    first_value_chunk_ = false;
    FilterToolCallDelta delta;
    delta.param_delta = FilterToolParameter{param_name_, std::string(chunk.substr(start, end - start))};
    push_delta(std::move(delta));
    return end;
}

}  // namespace vantel_parlan::parsing::reference
