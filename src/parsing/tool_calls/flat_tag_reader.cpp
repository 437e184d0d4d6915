#include "parsing/tool_calls/flat_tag_reader.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <utility>

#include "json/string_escape.hpp"
#include "parsing/tool_calls/tag_text.hpp"
#include "parsing/token_search.hpp"

namespace vantel_parlan::parsing {

namespace {

constexpr std::string_view kToolCallOpen = "<cofl:tool_call ";
constexpr std::string_view kToolCallClose = "</cofl:tool_call>";
constexpr std::string_view kParamOpen = "<cofl:tool_param ";
constexpr std::string_view kParamClose = "</cofl:tool_param>";

// Where the longest proper prefix of one of the tags that ends the text begins, or the text's
// length: the only place past the last complete "<" where a tag may still begin.
std::size_t partial_tag_start(std::string_view text, std::initializer_list<std::string_view> tags) noexcept {
    std::size_t longest = 0;
    for (const std::string_view tag : tags) {
        for (std::size_t length = std::min(tag.size() - 1, text.size()); length > longest; --length) {
            if (text.ends_with(tag.substr(0, length))) {
                longest = length;
                break;
            }
        }
    }
    return text.size() - longest;
}

std::string decoded_attr(std::string_view attributes, std::string_view name) {
    const auto value = extract_attr(attributes, name);
    return value ? decode_xml_entities(*value) : std::string();
}

}  // namespace

void FlatTagReader::begin_read() {
    if (resume_.position != position_) resume_ = Resume{position_, 0};
}

FlatTagReader::Step FlatTagReader::step(std::string_view rest) {
    switch (position_) {
        case FlatTagPosition::OutsideToolCall: return handle_outside(rest);
        case FlatTagPosition::InToolCall: return handle_in_tool_call(rest);
        case FlatTagPosition::InParamValue: return handle_param_value(rest);
    }
    return {};
}

FlatTagReader::Step FlatTagReader::handle_outside(std::string_view text) {
    // Text before the first opening tag is skipped once the tag completes, and the first tag is
    // still the first however the text goes on: everything in front of it (or in front of a
    // partial tag at the end) can be consumed now rather than searched again at every write.
    const std::size_t at = text.find(kToolCallOpen);
    if (at == std::string_view::npos) return {partial_tag_start(text, {kToolCallOpen}), false};
    const std::size_t close = find_tag_close(text, at, at + kToolCallOpen.size());
    if (close == std::string_view::npos) return {at, false};
    const std::string_view attributes = text.substr(at + kToolCallOpen.size(), close - at - kToolCallOpen.size());
    std::string id = decoded_attr(attributes, "id");
    std::string name = decoded_attr(attributes, "name");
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
    // Stray text between tags is skipped when the next tag is found, so only a partial tag at
    // the end need wait.
    return {partial_tag_start(text, {kParamOpen, kToolCallClose}), false};
}

FlatTagReader::Step FlatTagReader::handle_param_value(std::string_view text) {
    const std::array<std::string_view, 1> tokens{kParamClose};
    const TokenSearchResult search = find_partial(text, tokens);
    const bool closed = search.found();
    const std::size_t end = element_text_end(
        text, search.kind == TokenSearchResult::Kind::None ? text.size() : search.position, closed, decode_xml_text_);
    if (end > 0 || closed) {
        std::string value;
        value.reserve(end + 1);
        append_element_text(value, text.substr(0, end), decode_xml_text_, param_is_string_);
        if (param_is_string_ && closed) value.push_back('"');
        if (!value.empty()) emit_param(std::move(value));
    }
    if (!closed) return {end, false};
    position_ = FlatTagPosition::InToolCall;
    return {search.position + kParamClose.size(), true};
}

FlatTagReader::Step FlatTagReader::handle_cofl_open_param(std::string_view text, std::size_t at) {
    // An incomplete parameter tag stays the first tag found; what precedes it is stray text.
    const std::size_t close = find_tag_close(text, at, at + kParamOpen.size());
    if (close == std::string_view::npos) return {at, false};
    const std::string_view attributes = text.substr(at + kParamOpen.size(), close - at - kParamOpen.size());
    std::string name = decoded_attr(attributes, "name");
    const auto string_attr = extract_attr(attributes, "string");
    const bool is_string = !(string_attr && *string_attr == "false");
    if (stream_processed_params_) {
        param_name_ = name;
        emit_param({});
        if (is_string) emit_param("\"");
    } else {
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

std::size_t FlatTagReader::find_tag_close(std::string_view text, std::size_t at, std::size_t from) {
    // A tag left waiting is at the front of the text the next call sees.
    if (at == 0) from = std::max(from, std::min(resume_.tag_without_close, text.size()));
    const std::size_t close = text.find('>', from);
    resume_.tag_without_close = close == std::string_view::npos ? text.size() - at : 0;
    return close;
}

FlatTagReader::Step FlatTagReader::handle_cofl_close_tool_call(std::string_view, std::size_t at) {
    if (!stream_processed_params_) emit_arguments(param_opened_ ? "}" : "{}");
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
    if (!stream_processed_params_) {
        emit_arguments(std::move(value));
        return;
    }
    FilterToolCallDelta delta;
    delta.param_delta = FilterToolParameter{param_name_, std::move(value)};
    push_delta(std::move(delta));
}

}  // namespace vantel_parlan::parsing
