#include "parsing/tool_calls/nested_tag_reader.hpp"

#include <algorithm>

#include "json/string_escape.hpp"
#include "parsing/tool_calls/tag_text.hpp"
#include "text/white_space.hpp"

namespace vantel_parlan::parsing {

namespace {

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
// the tag could be told apart from a match. `progress` carries an attempt that ran out of text
// over to the next, longer text, so that the white space and attributes already read are not
// read again; it only ever stops where text ran out, and every phase is a prefix of the tag.
TagAttempt tag_at(std::string_view text, std::size_t at, TagForm form, std::string_view name, bool leading_white_space,
                  TagProgress& progress) noexcept {
    constexpr TagAttempt kFail{TagStatus::Fail, {}};
    constexpr TagAttempt kNeedMore{TagStatus::NeedMore, {}};
    using Phase = TagProgress::Phase;
    if (progress.phase == Phase::Start) {
        std::size_t pos = at + 1;
        if (form == TagForm::Closing) {
            if (pos >= text.size()) return kNeedMore;
            if (text[pos] != '/') return kFail;
            ++pos;
        }
        progress = {Phase::BeforeName, pos, 0};
    }
    if (progress.phase == Phase::BeforeName) {
        const std::size_t pos = skip_white_space(text, progress.pos);
        const std::string_view rest = text.substr(pos);
        if (!rest.starts_with(name)) {
            if (name.starts_with(rest) || is_unsettled_char_at(text, pos)) {
                progress.pos = pos;
                return kNeedMore;
            }
            return kFail;
        }
        progress = {Phase::AfterName, pos + name.size(), pos + name.size()};
    }
    TagAttempt attempt{TagStatus::Match, {}};
    TagMatch& match = attempt.match;
    // A match that begins with white space begins with the whole run of it before the "<".
    match.start = leading_white_space ? text::trailing_white_space_start(text.substr(0, at)) : at;
    if (progress.phase == Phase::AfterName) {
        const std::size_t pos = skip_white_space(text, progress.pos);
        if (form == TagForm::Closing) {
            if (open_end_at(text, pos)) {
                progress.pos = pos;
                return kNeedMore;
            }
            if (text[pos] != '>') return kFail;
            match.end = pos + 1;
            return attempt;
        }
        if (pos == progress.mark) {
            if (!open_end_at(text, pos)) return kFail;
            progress.pos = pos;
            return kNeedMore;
        }
        // White space that runs to the end may go on: the attributes have not begun yet.
        if (pos == text.size()) {
            progress.pos = pos;
            return kNeedMore;
        }
        progress = {Phase::Attributes, pos, pos};
    }
    const std::size_t close = text.find('>', progress.pos);
    // No ">" ahead: this tag waits for one, and so would any opening tag after it.
    if (close == std::string_view::npos) {
        progress.pos = text.size();
        return kNeedMore;
    }
    match.attributes_start = progress.mark;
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

TagAttempt attempt_at(std::string_view text, std::size_t at, const TagPattern& pattern,
                      TagProgress& progress) noexcept {
    if (progress.phase == TagProgress::Phase::Failed) return {TagStatus::Fail, {}};
    const TagAttempt attempt = tag_at(text, at, pattern.form, pattern.name, pattern.leading_white_space, progress);
    if (attempt.status == TagStatus::Fail) progress.phase = TagProgress::Phase::Failed;
    return attempt;
}

// The leftmost match of either pattern, trying each "<" once for both, so that looking for the
// nearer of two tags never scans past it for the other. The first "<" that may still begin a tag
// ends the search when nothing matches before it: no later "<" can begin an earlier match. The
// memo goes on with the attempts at that "<" when it begins the next text.
FirstTag search_tags(std::string_view text, const TagPattern& first, const TagPattern* second,
                     TagSearchMemo& memo) noexcept {
    // A memo of some other text is worth nothing, and must cost nothing either.
    const bool resume = memo.live && memo.first.pos <= text.size() && memo.second.pos <= text.size() &&
                        memo.first.mark <= text.size() && memo.second.mark <= text.size();
    memo.live = false;
    for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
        const bool known = resume && at == memo.at;
        TagProgress first_progress = known ? memo.first : TagProgress{};
        TagProgress second_progress = known ? memo.second : TagProgress{};
        const TagAttempt a = attempt_at(text, at, first, first_progress);
        if (a.status == TagStatus::Match) return {a.match, false, a.match.start};
        TagStatus b = TagStatus::Fail;
        if (second != nullptr) {
            const TagAttempt attempt = attempt_at(text, at, *second, second_progress);
            if (attempt.status == TagStatus::Match) return {attempt.match, true, attempt.match.start};
            b = attempt.status;
        }
        // A tag that may still complete here either runs to the end of the text or waits for a
        // ">" that no later tag could do without: nothing after it can match yet.
        if (a.status == TagStatus::NeedMore || b == TagStatus::NeedMore) {
            memo = TagSearchMemo{true, at, first_progress, second_progress};
            return {std::nullopt, false, at};
        }
    }
    return {std::nullopt, false, text.size()};
}

std::optional<TagMatch> search_tag(std::string_view text, const TagPattern& pattern) noexcept {
    TagSearchMemo memo;
    return search_tags(text, pattern, nullptr, memo).match;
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

void TagSearchMemo::drop_front(std::size_t count) noexcept {
    if (!live) return;
    at -= count;
    for (TagProgress* progress : {&first, &second}) {
        if (progress->phase == TagProgress::Phase::Start || progress->phase == TagProgress::Phase::Failed) continue;
        progress->pos -= count;
        progress->mark -= count;
    }
}

LeafClose find_leaf_value_close(std::string_view text) noexcept {
    LeafCloseProgress progress;
    return find_leaf_value_close(text, progress);
}

LeafClose find_leaf_value_close(std::string_view text, LeafCloseProgress& progress) noexcept {
    const std::size_t memo_at = progress.tags.live ? progress.tags.at : text.size();
    const FirstTag tag = search_tags(text, kValueCloseInLeaf, nullptr, progress.tags);
    if (tag.match) {
        progress = {};
        return {LeafClose::Kind::Full, tag.match->start, tag.match->end};
    }
    // Only a "<" that may still begin the closing tag passes the test below, and what follows it
    // runs to the end of the text without another "<": it is the last "<" when there is one.
    if (tag.live_from == text.size()) {
        progress = {};
        return {};
    }
    const std::size_t lt = tag.live_from;
    const std::string_view tail = text.substr(lt);
    if (lt != memo_at || progress.checked > tail.size() || progress.name_start > tail.size()) {
        progress.checked = 0;
        progress.name_start = 0;
    }
    const LeafClose partial{LeafClose::Kind::Partial, lt, lt};
    if (tail == "<") return partial;
    const auto none = [&progress] {
        progress = {};
        return LeafClose{};
    };
    if (!tail.starts_with("</")) return none();
    if (progress.name_start == 0) {
        std::size_t pos = std::max<std::size_t>(2, progress.checked);
        while (pos < tail.size() && is_tag_space(tail[pos])) ++pos;
        progress.checked = pos;
        if (pos == tail.size()) return partial;
        progress.name_start = pos;
    }
    constexpr std::string_view kName = "cofl:value";
    const std::string_view name = tail.substr(progress.name_start);
    if (kName.starts_with(name)) return partial;
    if (!name.starts_with(kName)) return none();
    std::size_t pos = std::max(progress.name_start + kName.size(), progress.checked);
    for (; pos < tail.size(); ++pos) {
        if (!is_tag_space(tail[pos])) return none();
    }
    progress.checked = pos;
    return partial;
}

void NestedTagReader::begin_read() {
    if (resume_.state != state_) resume_ = Resume{state_, {}, {}};
}

NestedTagReader::Step NestedTagReader::step(std::string_view rest) {
    switch (state_) {
        case NestedTagState::OutsideToolCall: return handle_outside(rest);
        case NestedTagState::ToolCallTop: return handle_tool_call_top(rest);
        case NestedTagState::InContainer: return handle_in_container(rest);
        case NestedTagState::JsonLeaf:
        case NestedTagState::StringLeaf: return handle_leaf(rest);
    }
    return {};
}

NestedTagReader::Step NestedTagReader::handle_outside(std::string_view text) {
    const FirstTag tag = search_tags(text, kToolCallOpen, nullptr, resume_.tags);
    // Text before the first "<" that may still open a tool call is skipped once it does, and
    // never emitted: it need not wait to be searched again.
    if (!tag.match) return wait_for_tag(tag.live_from);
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
    stack_.assign(1, NestedTagContainer{NestedContainerKind::Root, false});
    state_ = NestedTagState::ToolCallTop;
    return {match->end, true};
}

NestedTagReader::Step NestedTagReader::handle_tool_call_top(std::string_view text) {
    const FirstTag tag = search_tags(text, kToolCallClose, &kValueOpen, resume_.tags);
    // Stray text before the next possible tag is skipped either way.
    if (!tag.match) return wait_for_tag(tag.live_from);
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
    state_ = NestedTagState::OutsideToolCall;
    return {tag.match->end, true};
}

NestedTagReader::Step NestedTagReader::handle_in_container(std::string_view text) {
    const FirstTag tag = search_tags(text, kValueClose, &kValueOpen, resume_.tags);
    // Stray text before the next possible tag is skipped either way.
    if (!tag.match) return wait_for_tag(tag.live_from);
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

NestedTagReader::Step NestedTagReader::handle_leaf(std::string_view text) {
    const LeafClose close = find_leaf_value_close(text, resume_.leaf);
    const bool closed = close.kind == LeafClose::Kind::Full;
    const std::size_t end = element_text_end(text, close.kind == LeafClose::Kind::None ? text.size() : close.start,
                                             closed, decode_xml_text_);
    if (end > 0 || closed) {
        const bool is_string = state_ == NestedTagState::StringLeaf;
        std::string out;
        append_element_text(out, text.substr(0, end), decode_xml_text_, is_string);
        if (!out.empty()) {
            leaf_has_text_ = true;
        } else if (closed && !is_string && !leaf_has_text_) {
            out = "null";
        }
        if (closed && is_string) out.push_back('"');
        emit_nested_stream_delta(std::move(out));
    }
    if (!closed) {
        resume_.leaf.tags.drop_front(end);
        return {end, false};
    }
    state_ = state_after_value();
    return {close.end, true};
}

NestedTagReader::Step NestedTagReader::wait_for_tag(std::size_t live_from) noexcept {
    resume_.tags.drop_front(live_from);
    return {live_from, false};
}

NestedTagState NestedTagReader::state_after_value() const noexcept {
    return stack_.size() <= 1 ? NestedTagState::ToolCallTop : NestedTagState::InContainer;
}

void NestedTagReader::handle_nested_open_value(std::string_view attributes) {
    const auto name_attr = extract_attr(attributes, "name");
    const std::string name = name_attr ? decode_xml_entities(*name_attr) : std::string();
    const auto type = extract_attr(attributes, "type");
    if (type == "dict" || type == "list") {
        const bool dict = type == "dict";
        emit_nested_container_open(name, dict ? '{' : '[');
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

std::string NestedTagReader::begin_nested_entry(std::string_view name) {
    std::string prefix;
    if (stack_.empty()) return prefix;
    NestedTagContainer& innermost = stack_.back();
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
    if (text.empty()) return;
    FilterToolCallDelta delta;
    if (stream_processed_params_) {
        delta.param_delta = FilterToolParameter{param_name_, std::move(text)};
    } else {
        delta.arguments_delta = std::move(text);
    }
    push_delta(std::move(delta));
}

}  // namespace vantel_parlan::parsing
