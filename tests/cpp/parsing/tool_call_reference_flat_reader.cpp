// The flat tagged reader as it was, for the differential test (tool_call_reference_readers.hpp).
#include "tool_call_reference_readers.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "json/string_escape.hpp"
#include "parsing/tool_calls/tag_text.hpp"
#include "parsing/token_search.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace vantel_parlan::parsing::reference {

namespace {

// The opening tags end in a space because attributes always follow; the closing tags are complete.
constexpr std::string_view kToolCallOpen = "<cofl:tool_call ";
constexpr std::string_view kToolCallClose = "</cofl:tool_call>";
constexpr std::string_view kParamOpen = "<cofl:tool_param ";
constexpr std::string_view kParamClose = "</cofl:tool_param>";

// A missing attribute gives an empty string; a present one is entity-decoded, so `a&amp;` becomes
// `a&`.
std::string decoded_attr(std::string_view attributes, std::string_view name) {
    const auto value = extract_attr(attributes, name);
    return value ? decode_xml_entities(*value) : std::string();
}

}  // namespace

// A three-position state machine: each handler reads from the current position and returns how
// much it consumed and whether to go on. `pos` is reported as consumed, so text a handler could
// not finish is not counted.
HandlerResult FlatTagReader::parse(std::string_view text) {
    HandlerResult result;
    // outputs_ points at this call's result only while parse runs, and is cleared before
    // returning.
    outputs_ = &result.outputs;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::string_view rest = text.substr(pos);
        Step step;
        switch (position_) {
            case FlatTagPosition::OutsideToolCall: step = handle_outside(rest); break;
            case FlatTagPosition::InToolCall: step = handle_in_tool_call(rest); break;
            case FlatTagPosition::InParamValue: step = handle_param_value(rest); break;
        }
        // Consumed bytes are counted even when a handler stops, because a partial value is emitted
        // and consumed before waiting.
        pos += step.consumed;
        if (!step.proceed) break;
    }
    outputs_ = nullptr;
    result.consumed = pos;
    return result;
}

FlatTagReader::Step FlatTagReader::handle_outside(std::string_view text) {
    const std::size_t at = text.find(kToolCallOpen);
    if (at == std::string_view::npos) {
        // Text without an opening tag is dropped only when it is all white space; anything else is
        // returned for a later call.
        if (text::leading_white_space_length(text) == text.size()) return {text.size(), false};
        return {};
    }
    const std::size_t close = text.find('>', at + kToolCallOpen.size());
    // The tag's `>` has not arrived yet, so nothing is consumed and the whole tag is read again
    // later.
    if (close == std::string_view::npos) return {};
    const std::string_view attributes = text.substr(at + kToolCallOpen.size(), close - at - kToolCallOpen.size());
    std::string id = decoded_attr(attributes, "id");
    std::string name = decoded_attr(attributes, "name");
    // The id and the name each become their own delta, and only when non-empty, both under the
    // current index.
    if (!id.empty()) {
        FilterToolCallDelta delta;
        delta.id = std::move(id);
        push_delta(std::move(delta));
    }
    if (!name.empty()) {
        FilterToolCallDelta delta;
        delta.name = std::move(name);
        push_delta(std::move(delta));
    }
    // Resetting param_opened_ makes the first parameter of this call open the object with `{`.
    param_opened_ = false;
    position_ = FlatTagPosition::InToolCall;
    return {close + 1, true};
}

FlatTagReader::Step FlatTagReader::handle_in_tool_call(std::string_view text) {
    // Both tags begin with "<": try each "<" once for both, so that finding the nearer tag never
    // scans the rest of the text for the other one.
    for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
        const std::string_view here = text.substr(at);
        if (here.starts_with(kParamOpen)) return handle_cofl_open_param(text, at);
        if (here.starts_with(kToolCallClose)) return handle_cofl_close_tool_call(text, at);
    }
    return {};
}

FlatTagReader::Step FlatTagReader::handle_param_value(std::string_view text) {
    const std::array<std::string_view, 1> tokens{kParamClose};
    // When the close tag, or a start of it, is found, the value ends where it begins; otherwise
    // the whole text is value.
    const TokenSearchResult search = find_partial(text, tokens);
    const bool closed = search.found();
    std::size_t end = search.kind == TokenSearchResult::Kind::None ? text.size() : search.position;
    // With decoding on, the tail that split_xml_entity_holdback reports is kept back rather than
    // emitted.
    if (decode_xml_text_) end -= split_xml_entity_holdback(text, end, closed);
    if (end > 0 || closed) {
        const std::string_view raw = text.substr(0, end);
        std::string value;
        // String values are JSON-escaped, so `x "y"` is sent as `x \"y\"`. The opening quote was
        // already sent at the tag, and the closing quote is added only once the close tag is seen.
        if (param_is_string_) {
            const std::string decoded = decode_xml_text_ ? decode_xml_entities(raw) : std::string();
            value.reserve(raw.size() + 1);
            json::append_json_escaped(value, decode_xml_text_ ? std::string_view(decoded) : raw);
            if (closed) value.push_back('"');
        } else {
            // Non-string values go in verbatim (decoded if asked), so `[1, 2]` stays JSON.
            value = decode_xml_text_ ? decode_xml_entities(raw) : std::string(raw);
        }
        if (!value.empty()) emit_param(std::move(value));
    }
    // Without the close tag, only the emitted part is consumed and the reader waits in the value.
    if (!closed) return {end, false};
    position_ = FlatTagPosition::InToolCall;
    return {search.position + kParamClose.size(), true};
}

FlatTagReader::Step FlatTagReader::handle_cofl_open_param(std::string_view text, std::size_t at) {
    const std::size_t close = text.find('>', at + kParamOpen.size());
    if (close == std::string_view::npos) return {};
    const std::string_view attributes = text.substr(at + kParamOpen.size(), close - at - kParamOpen.size());
    std::string name = decoded_attr(attributes, "name");
    const auto string_attr = extract_attr(attributes, "string");
    // A value is a string unless the attribute reads exactly "false"; a missing or other value
    // counts as a string.
    const bool is_string = !(string_attr && *string_attr == "false");
    if (stream_processed_params_) {
        param_name_ = name;
        // In processed mode an empty-valued delta announces the parameter name before any value
        // arrives.
        emit_param({});
        if (is_string) emit_param("\"");
    } else {
        // Argument mode builds the key text, for example `{"expr": ` for the first parameter and
        // `, "n": ` for later ones.
        std::string opening = param_opened_ ? ", \"" : "{\"";
        param_opened_ = true;
        json::append_json_escaped(opening, name);
        opening += "\": ";
        emit_arguments(std::move(opening));
        if (is_string) emit_arguments("\"");
    }
    param_name_ = std::move(name);
    param_is_string_ = is_string;
    position_ = FlatTagPosition::InParamValue;
    return {close + 1, true};
}

FlatTagReader::Step FlatTagReader::handle_cofl_close_tool_call(std::string_view, std::size_t at) {
    // In argument mode a call with no parameters still closes as `{}`; processed mode emits
    // nothing here.
    if (!stream_processed_params_) emit_arguments(param_opened_ ? "}" : "{}");
    // Advancing the index here gives every delta after this close the next call's index.
    ++tool_index_;
    param_opened_ = false;
    position_ = FlatTagPosition::OutsideToolCall;
    param_name_.clear();
    return {at + kToolCallClose.size(), true};
}

void FlatTagReader::emit_arguments(std::string text) {
    FilterToolCallDelta delta;
    delta.arguments_delta = std::move(text);
    push_delta(std::move(delta));
}

// A value chunk in the form the options ask for: raw argument text or a parameter fragment.
void FlatTagReader::emit_param(std::string value) {
    // In argument mode value text simply extends the arguments.
    if (!stream_processed_params_) {
        emit_arguments(std::move(value));
        return;
    }
    FilterToolCallDelta delta;
    delta.param_delta = FilterToolParameter{param_name_, std::move(value)};
    push_delta(std::move(delta));
}

void FlatTagReader::push_delta(FilterToolCallDelta delta) {
    // Each delta is stamped with the index of the call in progress; outputs_ is set only during
    // parse.
    delta.index = tool_index_;
    FilterOutput output;
    output.tool_call_delta = std::move(delta);
    outputs_->push_back(std::move(output));
}

}  // namespace vantel_parlan::parsing::reference
