#include "parsing/cofl_nested_filter.hpp"

#include "parsing/cofl_text.hpp"
#include "text/white_space.hpp"

namespace vantel_parlan::parsing {

namespace {

std::size_t skip_white_space(std::string_view text, std::size_t pos) noexcept {
    while (pos < text.size()) {
        // Runs of ASCII white space are the common case: no character decoding for them.
        const char c = text[pos];
        if (c == ' ' || (c >= '\t' && c <= '\r')) {
            ++pos;
            continue;
        }
        const std::size_t length = text::white_space_length_at(text, pos);
        if (length == 0) break;
        pos += length;
    }
    return pos;
}

enum class TagForm : std::uint8_t { Opening, Closing };

enum class TagStatus : std::uint8_t { Match, Fail, NeedMore };

struct TagAttempt {
    TagStatus status = TagStatus::Fail;
    TagMatch match;
};

// The end of the text, or a replacement character there that later bytes may turn into white
// space: a tag may still go on where white space is allowed.
bool open_end_at(std::string_view text, std::size_t pos) noexcept {
    return pos >= text.size() || is_unsettled_char_at(text, pos);
}

// The tag of the given form and name whose "<" is at `at`; NeedMore when the text ends before
// the tag could be told apart from a match.
TagAttempt tag_at(std::string_view text, std::size_t at, TagForm form, std::string_view name,
                  bool leading_white_space) noexcept {
    constexpr TagAttempt kFail{TagStatus::Fail, {}};
    constexpr TagAttempt kNeedMore{TagStatus::NeedMore, {}};
    std::size_t pos = at + 1;
    if (form == TagForm::Closing) {
        if (pos >= text.size()) return kNeedMore;
        if (text[pos] != '/') return kFail;
        ++pos;
    }
    pos = skip_white_space(text, pos);
    const std::string_view rest = text.substr(pos);
    if (!rest.starts_with(name)) {
        if (name.starts_with(rest) || is_unsettled_char_at(text, pos)) return kNeedMore;
        return kFail;
    }
    pos += name.size();
    TagAttempt attempt{TagStatus::Match, {}};
    TagMatch& match = attempt.match;
    // A match that begins with white space begins with the whole run of it before the "<".
    match.start = leading_white_space ? text::trailing_white_space_start(text.substr(0, at)) : at;
    if (form == TagForm::Closing) {
        pos = skip_white_space(text, pos);
        if (open_end_at(text, pos)) return kNeedMore;
        if (text[pos] != '>') return kFail;
        match.end = pos + 1;
        return attempt;
    }
    const std::size_t attributes = skip_white_space(text, pos);
    if (attributes == pos) return open_end_at(text, pos) ? kNeedMore : kFail;
    const std::size_t close = text.find('>', attributes);
    // No ">" ahead: this tag waits for one, and so would any opening tag after it.
    if (close == std::string_view::npos) return kNeedMore;
    match.attributes_start = attributes;
    match.attributes_end = close;
    match.end = close + 1;
    return attempt;
}

struct TagPattern {
    TagForm form;
    std::string_view name;
    bool leading_white_space;
};

constexpr TagPattern kToolCallOpen{TagForm::Opening, "cofl:tool_call", true};
constexpr TagPattern kToolCallClose{TagForm::Closing, "cofl:tool_call", true};
constexpr TagPattern kValueOpen{TagForm::Opening, "cofl:value", true};
constexpr TagPattern kValueClose{TagForm::Closing, "cofl:value", true};
constexpr TagPattern kValueCloseInLeaf{TagForm::Closing, "cofl:value", false};

struct FirstTag {
    std::optional<TagMatch> match;
    bool is_second = false;
    // Without a match: no match can begin before this offset, however the text goes on. Every
    // earlier "<" failed on bytes already there, and the white space a match may begin with is
    // not part of what the readers consume up to.
    std::size_t live_from = 0;
};

// The leftmost match of either pattern, trying each "<" once for both, so that looking for the
// nearer of two tags never scans past it for the other. The first "<" that may still begin a tag
// ends the search when nothing matches before it: no later "<" can begin an earlier match.
FirstTag search_tags(std::string_view text, const TagPattern& first, const TagPattern* second) noexcept {
    for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
        const TagAttempt a = tag_at(text, at, first.form, first.name, first.leading_white_space);
        if (a.status == TagStatus::Match) return {a.match, false, a.match.start};
        TagStatus b = TagStatus::Fail;
        if (second != nullptr) {
            const TagAttempt attempt = tag_at(text, at, second->form, second->name, second->leading_white_space);
            if (attempt.status == TagStatus::Match) return {attempt.match, true, attempt.match.start};
            b = attempt.status;
        }
        // A tag that may still complete here either runs to the end of the text or waits for a
        // ">" that no later tag could do without: nothing after it can match yet.
        if (a.status == TagStatus::NeedMore || b == TagStatus::NeedMore) return {std::nullopt, false, at};
    }
    return {std::nullopt, false, text.size()};
}

std::optional<TagMatch> search_tag(std::string_view text, const TagPattern& pattern) noexcept {
    return search_tags(text, pattern, nullptr).match;
}

// The white space a partial leaf closing tag may hold after "</" and after the tag name.
constexpr bool is_tag_space(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

}  // namespace

std::optional<TagMatch> match_tool_call_open(std::string_view text) noexcept {
    return search_tag(text, kToolCallOpen);
}
std::optional<TagMatch> match_tool_call_close(std::string_view text) noexcept {
    return search_tag(text, kToolCallClose);
}
std::optional<TagMatch> match_value_open(std::string_view text) noexcept { return search_tag(text, kValueOpen); }
std::optional<TagMatch> match_value_close(std::string_view text) noexcept { return search_tag(text, kValueClose); }
std::optional<TagMatch> match_value_close_in_leaf(std::string_view text) noexcept {
    return search_tag(text, kValueCloseInLeaf);
}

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
    if (kName.starts_with(name)) return partial;
    if (!name.starts_with(kName)) return {};
    for (pos += kName.size(); pos < tail.size(); ++pos) {
        if (!is_tag_space(tail[pos])) return {};
    }
    return partial;
}

HandlerResult CoflNestedFilter::parse(std::string_view text) {
    HandlerResult result;
    outputs_ = &result.outputs;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::string_view rest = text.substr(pos);
        Step step;
        switch (state_) {
            case NestedState::OutsideToolCall:
                step = handle_outside(rest);
                break;
            case NestedState::ToolCallTop:
                step = handle_tool_call_top(rest);
                break;
            case NestedState::InContainer:
                step = handle_in_container(rest);
                break;
            case NestedState::JsonLeaf:
            case NestedState::StringLeaf:
                step = handle_leaf(rest);
                break;
        }
        pos += step.consumed;
        if (!step.proceed) break;
    }
    outputs_ = nullptr;
    result.consumed = pos;
    return result;
}

CoflNestedFilter::Step CoflNestedFilter::handle_outside(std::string_view text) {
    const FirstTag tag = search_tags(text, kToolCallOpen, nullptr);
    // Text before the first "<" that may still open a tool call is skipped once it does, and
    // never emitted: it need not wait to be searched again.
    if (!tag.match) return {tag.live_from, false};
    const TagMatch* match = &*tag.match;
    const std::string_view attributes =
        text.substr(match->attributes_start, match->attributes_end - match->attributes_start);
    const auto id = extract_attr(attributes, "id");
    const auto name = extract_attr(attributes, "name");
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
    stack_.assign(1, CoflNestedContainer{NestedContainerKind::Root, false});
    state_ = NestedState::ToolCallTop;
    return {match->end, true};
}

CoflNestedFilter::Step CoflNestedFilter::handle_tool_call_top(std::string_view text) {
    const FirstTag tag = search_tags(text, kToolCallClose, &kValueOpen);
    // Stray text before the next possible tag is skipped either way.
    if (!tag.match) return {tag.live_from, false};
    if (tag.is_second) {
        const TagMatch& open = *tag.match;
        handle_nested_open_value(text.substr(open.attributes_start, open.attributes_end - open.attributes_start));
        return {open.end, true};
    }
    if (!stream_processed_params_) {
        const bool has_entries =
            !stack_.empty() && stack_.front().kind == NestedContainerKind::Root && stack_.front().flag;
        emit_nested_stream_delta(has_entries ? "}" : "{}");
    }
    ++tool_index_;
    stack_.clear();
    param_name_.clear();
    state_ = NestedState::OutsideToolCall;
    return {tag.match->end, true};
}

CoflNestedFilter::Step CoflNestedFilter::handle_in_container(std::string_view text) {
    const FirstTag tag = search_tags(text, kValueClose, &kValueOpen);
    // Stray text before the next possible tag is skipped either way.
    if (!tag.match) return {tag.live_from, false};
    if (tag.is_second) {
        const TagMatch& open = *tag.match;
        handle_nested_open_value(text.substr(open.attributes_start, open.attributes_end - open.attributes_start));
        return {open.end, true};
    }
    if (!stack_.empty()) {
        const NestedContainerKind kind = stack_.back().kind;
        if (kind == NestedContainerKind::Dict) emit_nested_stream_delta("}");
        if (kind == NestedContainerKind::List) emit_nested_stream_delta("]");
        stack_.pop_back();
    }
    state_ = state_after_value();
    return {tag.match->end, true};
}

CoflNestedFilter::Step CoflNestedFilter::handle_leaf(std::string_view text) {
    const LeafClose close = find_leaf_value_close(text);
    const bool closed = close.kind == LeafClose::Kind::Full;
    std::size_t end = close.kind == LeafClose::Kind::None ? text.size() : close.start;
    if (decode_xml_text_) end -= split_xml_entity_holdback(text, end, closed);
    if (end > 0 || closed) {
        const std::string_view raw = text.substr(0, end);
        const std::string decoded = decode_xml_text_ ? decode_xml_entities(raw) : std::string();
        const std::string_view content = decode_xml_text_ ? std::string_view(decoded) : raw;
        std::string out;
        if (state_ == NestedState::StringLeaf) {
            append_json_escaped(out, content);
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
    if (!closed) return {end, false};
    state_ = state_after_value();
    return {close.end, true};
}

NestedState CoflNestedFilter::state_after_value() const noexcept {
    return stack_.size() <= 1 ? NestedState::ToolCallTop : NestedState::InContainer;
}

void CoflNestedFilter::handle_nested_open_value(std::string_view attributes) {
    const auto name_attr = extract_attr(attributes, "name");
    const std::string name = name_attr ? decode_xml_entities(*name_attr) : std::string();
    const auto type = extract_attr(attributes, "type");
    if (type == "dict" || type == "list") {
        const bool dict = type == "dict";
        emit_nested_container_open(name, dict ? '{' : '[');
        stack_.push_back({dict ? NestedContainerKind::Dict : NestedContainerKind::List, true});
        state_ = NestedState::InContainer;
    } else if (type == "json") {
        emit_nested_stream_delta(begin_nested_entry(name));
        state_ = NestedState::JsonLeaf;
        leaf_has_text_ = false;
    } else {
        emit_nested_leaf_open(name, true);
        state_ = NestedState::StringLeaf;
        leaf_has_text_ = false;
    }
}

std::string CoflNestedFilter::begin_nested_entry(std::string_view name) {
    std::string prefix;
    if (stack_.empty()) return prefix;
    CoflNestedContainer& innermost = stack_.back();
    switch (innermost.kind) {
        case NestedContainerKind::Root:
            prefix = innermost.flag ? ", \"" : "{\"";
            innermost.flag = true;
            if (stream_processed_params_) {
                param_name_ = name;
                FilterToolCallDelta delta;
                delta.param_delta = FilterToolParameter{param_name_, {}};
                push_delta(std::move(delta));
                return {};
            }
            break;
        case NestedContainerKind::Dict:
            prefix = innermost.flag ? "\"" : ", \"";
            innermost.flag = false;
            break;
        case NestedContainerKind::List:
            prefix = innermost.flag ? "" : ", ";
            innermost.flag = false;
            return prefix;
    }
    append_json_escaped(prefix, name);
    prefix += "\": ";
    return prefix;
}

void CoflNestedFilter::emit_nested_leaf_open(std::string_view name, bool is_string) {
    std::string prefix = begin_nested_entry(name);
    if (is_string) prefix.push_back('"');
    emit_nested_stream_delta(std::move(prefix));
}

void CoflNestedFilter::emit_nested_container_open(std::string_view name, char open_char) {
    std::string prefix = begin_nested_entry(name);
    prefix.push_back(open_char);
    emit_nested_stream_delta(std::move(prefix));
}

void CoflNestedFilter::emit_nested_stream_delta(std::string text) {
    if (text.empty()) return;
    FilterToolCallDelta delta;
    if (stream_processed_params_) {
        delta.param_delta = FilterToolParameter{param_name_, std::move(text)};
    } else {
        delta.arguments_delta = std::move(text);
    }
    push_delta(std::move(delta));
}

void CoflNestedFilter::push_delta(FilterToolCallDelta delta) {
    delta.index = tool_index_;
    FilterOutput output;
    output.tool_call_delta = std::move(delta);
    outputs_->push_back(std::move(output));
}

}  // namespace vantel_parlan::parsing
