// Parameter values of JSON tool calls in processed form. A value is streamed in chunks: complex
// values (strings, lists, objects) until the gathered text first forms one complete JSON value,
// basic values (numbers, literals) until the next "," or "}".
#include "parsing/tool_calls/json_reader.hpp"

#include <algorithm>

#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace vantel_parlan::parsing {

namespace {

// text::trailing_white_space_start when the first `known` bytes are white space already.
std::size_t trailing_white_space_start(std::string_view text, std::size_t known) noexcept {
    known = std::min(known, text.size());
    const std::size_t start = text::trailing_white_space_start(text.substr(known));
    return start == 0 ? 0 : known + start;
}

}  // namespace

JsonReader::Step JsonReader::handle_param_value(std::string_view text) {
    switch (value_kind_) {
        case ParamValueKind::Beginning: return handle_param_value_beginning(text);
        case ParamValueKind::Complex: return handle_param_value_complex_type(text);
        case ParamValueKind::Basic: return handle_param_value_basic_type(text);
        case ParamValueKind::End: return handle_param_value_end_type(text);
    }
    return {};
}

// Value handlers that wait leave only white space pending; `resume_.known` says how much of it
// the next text begins with, so that a run of it is not measured again at every write.

JsonReader::Step JsonReader::handle_param_value_beginning(std::string_view text) {
    const std::size_t known = std::min(resume_.known, text.size());
    const std::size_t space = known + text::leading_white_space_length(text.substr(known));
    if (space == text.size()) {
        // JSON white space in front of a value changes nothing that reads it (the completeness
        // scanner skips it, the chunk sender trims it from a first chunk, the end reader skips
        // it), so it need not wait. Other white space must stay: it makes a complex value fail.
        std::size_t lead = 0;
        while (lead < text.size() && json::is_json_white_space(static_cast<unsigned char>(text[lead]))) ++lead;
        resume_.known = text.size() - lead;
        return {lead, false};
    }
    switch (text[space]) {
        case '"':
        case '[':
        case '{':
            value_kind_ = ParamValueKind::Complex;
            value_scanner_.reset();
            return handle_param_value_complex_type(text);
        case ',':
        case '}': value_kind_ = ParamValueKind::End; return handle_param_value_end_type(text);
        default: value_kind_ = ParamValueKind::Basic; return handle_param_value_basic_type(text);
    }
}

JsonReader::Step JsonReader::handle_param_value_complex_type(std::string_view text) {
    // Trailing white space is never consumed (it waits in front of the next chunk), and it can
    // never be the character that completes a value, so the scanner sees only the part before
    // it: exactly the bytes this call consumes.
    const std::size_t held = trailing_white_space_start(text, resume_.known);
    const auto end = value_scanner_.feed(text.substr(0, held));
    if (!end) {
        const std::size_t consumed = send_param_value_chunk(text, held);
        resume_.known = text.size() - consumed;
        return {consumed, false};
    }
    value_scanner_.reset();
    value_kind_ = ParamValueKind::End;
    send_param_value_chunk(text.substr(0, *end));
    if (*end == text.size()) return {*end, false};
    const Step after = handle_param_value_end_type(text.substr(*end));
    return {*end + after.consumed, after.proceed};
}

JsonReader::Step JsonReader::handle_param_value_basic_type(std::string_view text) {
    const std::size_t known = std::min(resume_.known, text.size());
    const std::size_t delimiter = text.find_first_of(",}", known);
    if (delimiter == std::string_view::npos) {
        const std::size_t consumed = send_param_value_chunk(text, trailing_white_space_start(text, known));
        resume_.known = text.size() - consumed;
        return {consumed, false};
    }
    send_param_value_chunk(text.substr(0, delimiter));
    value_kind_ = ParamValueKind::End;
    const Step after = handle_param_value_end_type(text.substr(delimiter));
    return {delimiter + after.consumed, after.proceed};
}

JsonReader::Step JsonReader::handle_param_value_end_type(std::string_view text) {
    const std::size_t lead = text::leading_white_space_length(text);
    // Only the first character after the white space decides: the white space can go.
    if (lead == text.size()) return {lead, false};
    const text::DecodedChar c = text::decode_char(text, lead);
    const std::size_t length = c.length != 0 ? c.length : 1;
    first_value_chunk_ = true;
    value_kind_ = ParamValueKind::Beginning;
    value_scanner_.reset();
    param_name_.clear();
    if (text[lead] == '}') {
        ++tool_index_;
        state_ = JsonReaderState::AfterTool;
    } else {
        state_ = JsonReaderState::BeforeParamName;
    }
    return {lead + length, true};
}

std::size_t JsonReader::send_param_value_chunk(std::string_view chunk) {
    return send_param_value_chunk(chunk, text::trailing_white_space_start(chunk));
}

// `end` is where the chunk's trailing white space begins: it waits in front of the next chunk.
std::size_t JsonReader::send_param_value_chunk(std::string_view chunk, std::size_t end) {
    const std::size_t start = first_value_chunk_ ? text::leading_white_space_length(chunk.substr(0, end)) : 0;
    if (start >= end) return 0;
    first_value_chunk_ = false;
    FilterToolCallDelta delta;
    delta.param_delta = FilterToolParameter{param_name_, std::string(chunk.substr(start, end - start))};
    push_delta(std::move(delta));
    return end;
}

}  // namespace vantel_parlan::parsing
