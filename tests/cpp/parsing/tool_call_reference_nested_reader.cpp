// The nested tagged reader as it was, for the differential test (tool_call_reference_readers.hpp).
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

// Returns the offset of the first non-white-space character at or after pos, or text.size(); white
// space is measured per character, so a multibyte space is stepped over whole.
std::size_t skip_white_space(std::string_view text, std::size_t pos) noexcept {
    while (pos < text.size()) {
        const std::size_t length = text::white_space_length_at(text, pos);
        if (length == 0) break;
        pos += length;
    }
    return pos;
}

enum class TagForm : std::uint8_t { Opening, Closing };

// The tag of the given form and name whose "<" is at `at`. For an opening tag whose name and
// white space are there but which no ">" follows, `opening_possible` is cleared: no later "<"
// can start one either.
std::optional<TagMatch> tag_at(std::string_view text, std::size_t at, TagForm form, std::string_view name,
                               bool leading_white_space, bool& opening_possible) noexcept {
    // pos walks the candidate tag from just after the "<"; every failed check returns nullopt
    // without touching opening_possible, so the caller goes on to the next "<".
    std::size_t pos = at + 1;
    if (form == TagForm::Closing) {
        if (pos >= text.size() || text[pos] != '/') return std::nullopt;
        ++pos;
    }
    pos = skip_white_space(text, pos);
    // White space may sit between "<" (or "</") and the name, but the name itself must follow
    // exactly.
    if (!text.substr(pos).starts_with(name)) return std::nullopt;
    pos += name.size();
    TagMatch match;
    // A match that begins with white space begins with the whole run of it before the "<".
    match.start = leading_white_space ? text::trailing_white_space_start(text.substr(0, at)) : at;
    if (form == TagForm::Closing) {
        pos = skip_white_space(text, pos);
        // In a closing tag only white space may stand between the name and ">".
        if (pos >= text.size() || text[pos] != '>') return std::nullopt;
        match.end = pos + 1;
        return match;
    }
    // An opening tag needs at least one white-space character after the name, so "<cofl:value>" is
    // rejected. Example: "<cofl:value type=json>" at 0 gives attributes 12 to 21 and end 22.
    const std::size_t attributes = skip_white_space(text, pos);
    if (attributes == pos) return std::nullopt;
    const std::size_t close = text.find('>', attributes);
    if (close == std::string_view::npos) {
        opening_possible = false;
        return std::nullopt;
    }
    match.attributes_start = attributes;
    match.attributes_end = close;
    match.end = close + 1;
    return match;
}

// One tag matcher's settings; leading_white_space makes a match start at the beginning of the
// white-space run before its "<".
struct TagPattern {
    TagForm form;
    std::string_view name;
    bool leading_white_space;
};

constexpr TagPattern kToolCallOpen{TagForm::Opening, "cofl:tool_call", true};
constexpr TagPattern kToolCallClose{TagForm::Closing, "cofl:tool_call", true};
constexpr TagPattern kValueOpen{TagForm::Opening, "cofl:value", true};
constexpr TagPattern kValueClose{TagForm::Closing, "cofl:value", true};
// The in-leaf closing tag leaves preceding white space out of the match, so that white space stays
// part of the leaf's content.
constexpr TagPattern kValueCloseInLeaf{TagForm::Closing, "cofl:value", false};

// is_second tells which pattern matched; with no match both members keep their defaults.
struct FirstTag {
    std::optional<TagMatch> match;
    bool is_second = false;
};

// The leftmost match of either pattern, trying each "<" once for both, so that looking for the
// nearer of two tags never scans past it for the other.
FirstTag search_tags(std::string_view text, const TagPattern& first, const TagPattern* second) noexcept {
    // The loop ends at the last "<" or once both flags are false, and only an opening pattern ever
    // clears its flag.
    bool first_possible = true;
    bool second_possible = second != nullptr;
    for (std::size_t at = text.find('<'); at != std::string_view::npos && (first_possible || second_possible);
         at = text.find('<', at + 1)) {
        // At the same "<" the first pattern is tried before the second, so it wins a tie.
        if (first_possible) {
            if (auto match = tag_at(text, at, first.form, first.name, first.leading_white_space, first_possible)) {
                return {match, false};
            }
        }
        if (second_possible) {
            if (auto match =
                    tag_at(text, at, second->form, second->name, second->leading_white_space, second_possible)) {
                return {match, true};
            }
        }
    }
    return {};
}

std::optional<TagMatch> search_tag(std::string_view text, const TagPattern& pattern) noexcept {
    return search_tags(text, pattern, nullptr).match;
}

// The white space a partial leaf closing tag may hold after "</" and after the tag name.
constexpr bool is_tag_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

}  // namespace

std::optional<TagMatch> match_tool_call_open(std::string_view text) noexcept { return search_tag(text, kToolCallOpen); }
std::optional<TagMatch> match_tool_call_close(std::string_view text) noexcept {
    return search_tag(text, kToolCallClose);
}
std::optional<TagMatch> match_value_open(std::string_view text) noexcept { return search_tag(text, kValueOpen); }
std::optional<TagMatch> match_value_close(std::string_view text) noexcept { return search_tag(text, kValueClose); }
std::optional<TagMatch> match_value_close_in_leaf(std::string_view text) noexcept {
    return search_tag(text, kValueCloseInLeaf);
}

// A complete closing tag is tried first; otherwise only the last "<" in the text can begin a
// closing tag cut off by the end of the text.
LeafClose find_leaf_value_close(std::string_view text) noexcept {
    if (const auto match = match_value_close_in_leaf(text)) {
        return {LeafClose::Kind::Full, match->start, match->end};
    }
    const std::size_t lt = text.rfind('<');
    if (lt == std::string_view::npos) return {};
    const std::string_view tail = text.substr(lt);
    const LeafClose partial{LeafClose::Kind::Partial, lt, lt};
    if (tail == "<") return partial;
    if (!tail.starts_with("</")) return {};
    std::size_t pos = 2;
    while (pos < tail.size() && is_tag_space(tail[pos])) ++pos;
    constexpr std::string_view kName = "cofl:value";
    const std::string_view name = tail.substr(pos);
    // Example: "ab</cofl:va" gives Partial at 2, as do "ab</" and "ab</cofl:value  " (only tag
    // spaces after the full name); "ab</x" gives None.
    if (kName.starts_with(name)) return partial;
    if (!name.starts_with(kName)) return {};
    for (pos += kName.size(); pos < tail.size(); ++pos) {
        if (!is_tag_space(tail[pos])) return {};
    }
    return partial;
}

HandlerResult NestedTagReader::parse(std::string_view text) {
    HandlerResult result;
    // outputs_ points at this call's result only while parse runs; push_delta writes through it.
    outputs_ = &result.outputs;
    std::size_t pos = 0;
    // Each handler sees the unconsumed rest and says how far it got; a step that does not proceed
    // leaves the rest to be presented again, with later text appended, on the next call.
    while (pos < text.size()) {
        const std::string_view rest = text.substr(pos);
        Step step;
        switch (state_) {
            case NestedTagState::OutsideToolCall: step = handle_outside(rest); break;
            case NestedTagState::ToolCallTop: step = handle_tool_call_top(rest); break;
            case NestedTagState::InContainer: step = handle_in_container(rest); break;
            case NestedTagState::JsonLeaf:
            case NestedTagState::StringLeaf: step = handle_leaf(rest); break;
        }
        pos += step.consumed;
        if (!step.proceed) break;
    }
    outputs_ = nullptr;
    result.consumed = pos;
    return result;
}

NestedTagReader::Step NestedTagReader::handle_outside(std::string_view text) {
    const auto match = match_tool_call_open(text);
    if (!match) {
        // Without an opening tag, text of only white space is consumed and dropped; anything else
        // is kept whole and searched again from its start next time.
        if (text::leading_white_space_length(text) == text.size()) return {text.size(), false};
        return {};
    }
    const std::string_view attributes =
        text.substr(match->attributes_start, match->attributes_end - match->attributes_start);
    const auto id = extract_attr(attributes, "id");
    const auto name = extract_attr(attributes, "name");
    // A missing or empty id or name attribute emits no delta.
    if (id && !id->empty()) {
        FilterToolCallDelta delta;
        delta.id = decode_xml_entities(*id);
        push_delta(std::move(delta));
    }
    if (name && !name->empty()) {
        FilterToolCallDelta delta;
        delta.name = decode_xml_entities(*name);
        push_delta(std::move(delta));
    }
    // Each tool call starts with one Root entry whose flag is false, meaning no parameter written
    // yet; match->end counts from the start of text, so stray text before the tag is consumed with
    // it.
    stack_.assign(1, NestedTagContainer{NestedContainerKind::Root, false});
    state_ = NestedTagState::ToolCallTop;
    return {match->end, true};
}

NestedTagReader::Step NestedTagReader::handle_tool_call_top(std::string_view text) {
    const FirstTag tag = search_tags(text, kToolCallClose, &kValueOpen);
    // Neither tag is complete yet: consume nothing and wait.
    if (!tag.match) return {};
    if (tag.is_second) {
        const TagMatch& open = *tag.match;
        handle_nested_open_value(text.substr(open.attributes_start, open.attributes_end - open.attributes_start));
        return {open.end, true};
    }
    // In arguments mode the "{" was written with the first parameter, so the object is closed with
    // "}", or written whole as "{}" when the call had no parameters.
    if (!stream_processed_params_) {
        const bool has_entries =
            !stack_.empty() && stack_.front().kind == NestedContainerKind::Root && stack_.front().flag;
        emit_nested_stream_delta(has_entries ? "}" : "{}");
    }
    // Deltas after this carry the next tool call's index.
    ++tool_index_;
    stack_.clear();
    param_name_.clear();
    state_ = NestedTagState::OutsideToolCall;
    return {tag.match->end, true};
}

NestedTagReader::Step NestedTagReader::handle_in_container(std::string_view text) {
    const FirstTag tag = search_tags(text, kValueClose, &kValueOpen);
    if (!tag.match) return {};
    if (tag.is_second) {
        const TagMatch& open = *tag.match;
        handle_nested_open_value(text.substr(open.attributes_start, open.attributes_end - open.attributes_start));
        return {open.end, true};
    }
    // Dict and List write their closing bracket as they are popped; Root writes nothing.
    if (!stack_.empty()) {
        const NestedContainerKind kind = stack_.back().kind;
        if (kind == NestedContainerKind::Dict) emit_nested_stream_delta("}");
        if (kind == NestedContainerKind::List) emit_nested_stream_delta("]");
        stack_.pop_back();
    }
    // With only Root left the reader is back among the top-level parameters.
    state_ = state_after_value();
    return {tag.match->end, true};
}

NestedTagReader::Step NestedTagReader::handle_leaf(std::string_view text) {
    const LeafClose close = find_leaf_value_close(text);
    const bool closed = close.kind == LeafClose::Kind::Full;
    // Content ends where the full or partial closing tag starts, or at the end of the text when
    // neither is found.
    std::size_t end = close.kind == LeafClose::Kind::None ? text.size() : close.start;
    // When decoding entities, the bytes counted by split_xml_entity_holdback are kept out of this
    // write and stay pending.
    if (decode_xml_text_) end -= split_xml_entity_holdback(text, end, closed);
    // An empty, unclosed piece writes nothing; a closed leaf always gets here so its closing quote
    // or null can be written.
    if (end > 0 || closed) {
        const std::string_view raw = text.substr(0, end);
        const std::string decoded = decode_xml_text_ ? decode_xml_entities(raw) : std::string();
        const std::string_view content = decode_xml_text_ ? std::string_view(decoded) : raw;
        std::string out;
        if (state_ == NestedTagState::StringLeaf) {
            json::append_json_escaped(out, content);
            if (!out.empty()) leaf_has_text_ = true;
            if (closed) out.push_back('"');
        } else if (!content.empty()) {
            out = content;
            leaf_has_text_ = true;
        } else if (closed && !leaf_has_text_) {
            out = "null";
        }
        emit_nested_stream_delta(std::move(out));
    }
    // Unclosed: consume up to end and stop, so a partial tag or held-back bytes stay pending.
    // Example: JSON leaf "42</cofl" finds Partial at 2, writes "42" and consumes 2.
    if (!closed) return {end, false};
    state_ = state_after_value();
    // Example: JSON leaf "42</cofl:value>" writes "42" and consumes 15.
    return {close.end, true};
}

NestedTagState NestedTagReader::state_after_value() const noexcept {
    return stack_.size() <= 1 ? NestedTagState::ToolCallTop : NestedTagState::InContainer;
}

void NestedTagReader::handle_nested_open_value(std::string_view attributes) {
    const auto name_attr = extract_attr(attributes, "name");
    const std::string name = name_attr ? decode_xml_entities(*name_attr) : std::string();
    const auto type = extract_attr(attributes, "type");
    // Any type other than dict, list or json, including a missing type, opens a string leaf; the
    // name is decoded whatever decode_xml_text_ says.
    if (type == "dict" || type == "list") {
        const bool dict = type == "dict";
        emit_nested_container_open(name, dict ? '{' : '[');
        // A new container starts with flag true so its first entry gets no comma.
        stack_.push_back({dict ? NestedContainerKind::Dict : NestedContainerKind::List, true});
        state_ = NestedTagState::InContainer;
    } else if (type == "json") {
        emit_nested_stream_delta(begin_nested_entry(name));
        state_ = NestedTagState::JsonLeaf;
        leaf_has_text_ = false;
    } else {
        emit_nested_leaf_open(name, true);
        state_ = NestedTagState::StringLeaf;
        leaf_has_text_ = false;
    }
}

// Builds the JSON text that goes before a new entry in the innermost container and updates that
// container's flag.
std::string NestedTagReader::begin_nested_entry(std::string_view name) {
    std::string prefix;
    if (stack_.empty()) return prefix;
    NestedTagContainer& innermost = stack_.back();
    switch (innermost.kind) {
        case NestedContainerKind::Root:
            // The first top-level entry opens the arguments object.
            prefix = innermost.flag ? ", \"" : "{\"";
            innermost.flag = true;
            // In processed mode each top-level entry starts a parameter fragment under its name
            // with an empty value and writes no key text, so only the entry's value streams as
            // that parameter.
            if (stream_processed_params_) {
                param_name_ = name;
                FilterToolCallDelta delta;
                delta.param_delta = FilterToolParameter{param_name_, {}};
                push_delta(std::move(delta));
                return {};
            }
            break;
        case NestedContainerKind::Dict:
            // Example: the second entry "x" of a dict gives `, "x": `, the first gives `"x": `.
            prefix = innermost.flag ? "\"" : ", \"";
            innermost.flag = false;
            break;
        case NestedContainerKind::List:
            // List entries take no key, only a separating comma after the first.
            prefix = innermost.flag ? "" : ", ";
            innermost.flag = false;
            return prefix;
    }
    json::append_json_escaped(prefix, name);
    prefix += "\": ";
    return prefix;
}

void NestedTagReader::emit_nested_leaf_open(std::string_view name, bool is_string) {
    std::string prefix = begin_nested_entry(name);
    if (is_string) prefix.push_back('"');
    emit_nested_stream_delta(std::move(prefix));
}

void NestedTagReader::emit_nested_container_open(std::string_view name, char open_char) {
    std::string prefix = begin_nested_entry(name);
    prefix.push_back(open_char);
    emit_nested_stream_delta(std::move(prefix));
}

void NestedTagReader::emit_nested_stream_delta(std::string text) {
    // Empty text emits no delta, so callers may pass an empty prefix.
    if (text.empty()) return;
    FilterToolCallDelta delta;
    // In processed mode the text continues the parameter named by param_name_; otherwise it is a
    // piece of the arguments JSON.
    if (stream_processed_params_) {
        delta.param_delta = FilterToolParameter{param_name_, std::move(text)};
    } else {
        delta.arguments_delta = std::move(text);
    }
    push_delta(std::move(delta));
}

void NestedTagReader::push_delta(FilterToolCallDelta delta) {
    // Every delta carries the current tool_index_; outputs_ is set only inside parse, so this is
    // only called from there.
    delta.index = tool_index_;
    FilterOutput output;
    output.tool_call_delta = std::move(delta);
    outputs_->push_back(std::move(output));
}

}  // namespace vantel_parlan::parsing::reference
