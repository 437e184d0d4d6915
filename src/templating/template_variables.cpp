/*
 * Turns the conversation records into the variables a prompt template reads: the message list, the
 * tools and the documents, each in a Liquid shape (tool calls and tool-result items written as
 * prompt JSON text) or a Jinja shape (the same data as objects). TemplateMessages walks the
 * messages in order, checking tool calls, numbering tool-call ids from a table built once from the
 * messages and documents, and gathering each run of consecutive tool messages into result groups.
 * Citations become `<co>` and `</co: …>` tags placed by character position.
 * convert_messages_for_jinja reshapes an already built Liquid list into the Jinja shape, putting
 * one "tool" message per tool-call index in place of each message that holds results. Where Jinja
 * values are built straight from the records, anything the fast path cannot settle goes through
 * the text route, so values and failures match reading the Liquid text back.
 */
#include "templating/template_variables.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "json/limits.hpp"
#include "json/record_reader.hpp"
#include "templating/escaping.hpp"
#include "templating/prompt_render_ids.hpp"
#include "text/utf8.hpp"

namespace vantel_parlan::templating {

using error::ParlanError;
using error::ParlanResult;

namespace {

ParlanError validation(std::string message) { return ParlanError::template_validation(std::move(message)); }

// The byte length of the character starting at `pos`. A malformed sequence counts as one character
// of `invalid_length` bytes, so count_chars and build_text_with_citation step through the text the
// same way.
std::size_t char_length_at(std::string_view text, std::size_t pos) {
    const text::DecodedChar decoded = text::decode_char(text, pos);
    return decoded.length != 0 ? decoded.length : decoded.invalid_length;
}

// Citation indices count characters, not bytes: "héllo" is 6 bytes but 5 characters.
std::size_t count_chars(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); pos += char_length_at(text, pos)) ++count;
    return count;
}

// A citation's tags are written only when they can stand as a balanced pair inside the text: an
// empty span or an end past the text would leave an opening tag without its closing tag, which
// neither the templates nor the filter can read back.
std::string text_with_citations(std::string text, const std::vector<const parsing::FilterCitation*>& citations) {
    // With no citations the text is returned as given and never counted.
    if (citations.empty()) return text;
    const std::size_t length = count_chars(text);
    std::vector<CitationInsertInfo> inserts;
    for (const parsing::FilterCitation* citation : citations) {
        // With a length of 5, a span of 2..2 or 3..7 is skipped, while 0..5 is kept, because the
        // closing tag goes after the last character.
        if (citation->start_index >= citation->end_index || citation->end_index > length) continue;
        for (CitationInsertInfo& insert : citation_inserts(*citation)) inserts.push_back(std::move(insert));
    }
    return build_text_with_citation(text, std::move(inserts));
}

// The Liquid form of a call: the raw parameter string parsed to JSON, and the call's number
// written as a string, so index 2 gives "tool_call_id": "2". A parameter string that does not
// parse fails the call.
ParlanResult<std::string> tool_call_text(const ToolCall& call, std::size_t index) {
    auto parameters = RawJsonString(call.parameters).to_json();
    if (!parameters) return std::move(parameters).error();
    Json object = Json::object();
    object["tool_call_id"] = std::to_string(index);
    object["tool_name"] = call.name;
    object["parameters"] = std::move(parameters).value();
    return to_prompt_json(object);
}

// An ordered object with room for `members`: growing copies the members already in, deeply.
Json object_with_room(std::size_t members) {
    Json object = Json::object();
    object.get_ref<Json::object_t&>().reserve(members);
    return object;
}

// The Liquid group message that collects a run of tool results. add_tool_result tests its
// upper-case "TOOL" role to decide whether the next result joins it.
Json new_tool_message() {
    Json message = object_with_room(4);
    message["role"] = "TOOL";
    message["tool_calls"] = Json::array();
    message["content"] = Json::array();
    message["tool_results"] = Json::array();
    return message;
}

// Room for the copy of the data under the type's name that the Jinja shape adds.
Json content_entry(std::string_view type, std::string data) {
    Json entry = object_with_room(3);
    entry["type"] = type;
    entry["data"] = std::move(data);
    return entry;
}

// Reads back a call written as text. A member that is missing, or any member of a non-object,
// becomes null, and a name that is not a string becomes empty. Outside format 5 the name is
// JSON-escaped, as jinja_tool_call does, so both routes agree.
ParlanResult<Json> convert_tool_call_for_jinja(const std::string& text, bool format5_mode) {
    auto parsed = parse_json_for_prompt(text);
    if (!parsed) return std::move(parsed).error();
    const Json& call = parsed.value();
    auto member = [&](const char* key) -> Json {
        if (!call.is_object()) return nullptr;
        const auto found = call.find(key);
        return found == call.end() ? Json(nullptr) : *found;
    };
    const Json name_value = member("tool_name");
    std::string name = name_value.is_string() ? name_value.get<std::string>() : std::string();
    if (!format5_mode) name = json_escape_string(name);
    Json function = object_with_room(2);
    function["name"] = std::move(name);
    function["arguments"] = member("parameters");
    Json converted = object_with_room(3);
    converted["id"] = member("tool_call_id");
    converted["type"] = "function";
    converted["function"] = std::move(function);
    return converted;
}

// A tool call's Jinja shape built from the call itself. Arguments too deep to be written inside
// the call, a name that is not UTF-8 and arguments that are not JSON take the text route, which
// gives the failure (or, should it pass, the value) exactly.
ParlanResult<Json> jinja_tool_call(const ToolCall& call, std::size_t index, bool format5_mode) {
    if (text::is_valid(call.name)) {
        // One level below the limit, because the arguments sit one level inside the call object
        // once written; a repeated key keeps its last value. Any failure here falls through to the
        // text route.
        auto arguments = json::parse_json_text(call.parameters, json::DuplicateKeys::KeepLast, json::kMaxJsonDepth - 1);
        if (arguments) {
            Json function = object_with_room(2);
            function["name"] = format5_mode ? call.name : json_escape_string(call.name);
            function["arguments"] = std::move(arguments).value();
            Json converted = object_with_room(3);
            // A string, as tool_call_text writes it, so the id reads the same on either route.
            converted["id"] = std::to_string(index);
            converted["type"] = "function";
            converted["function"] = std::move(function);
            return converted;
        }
    }
    // The text route: writing the call and reading it back, which yields the exact failure when
    // there is one.
    auto text = tool_call_text(call, index);
    if (!text) return std::move(text).error();
    return convert_tool_call_for_jinja(text.value(), format5_mode);
}

// What a tool-result item's prompt JSON text reads back as, built without the text. Nothing when
// the text route has to decide: a refused item, a string that is not UTF-8, a number JSON cannot
// spell.
std::optional<Json> tool_item_value(const Content& item, const EscapeTable& escaped_special_tokens) {
    // Each value equals what parsing tool_content_item_to_template's text gives: text becomes
    // {"content": escaped text} and an image becomes {"image_content": placeholder}.
    switch (item.type) {
        case ContentType::Text: {
            if (!item.text) return std::nullopt;
            std::string escaped = escape_special_tokens(*item.text, escaped_special_tokens);
            if (!text::is_valid(escaped)) return std::nullopt;
            Json object = object_with_room(1);
            object["content"] = std::move(escaped);
            return object;
        }
        case ContentType::Image: {
            if (!item.image || !text::is_valid(item.image->template_placeholder)) return std::nullopt;
            Json object = object_with_room(1);
            object["image_content"] = item.image->template_placeholder;
            return object;
        }
        case ContentType::Document: {
            if (!item.document) return std::nullopt;
            auto escaped = escape_document_special_tokens(*item.document, escaped_special_tokens);
            // The escaped document is used only when settle_as_read_back accepts it; otherwise the
            // text route decides.
            if (!escaped || !settle_as_read_back(escaped.value())) return std::nullopt;
            return std::move(escaped).value();
        }
        case ContentType::Multipart: {
            if (!item.multipart) return std::nullopt;
            Json parts = Json::array();
            parts.get_ref<Json::array_t&>().reserve(item.multipart->size());
            for (const Content& part : *item.multipart) {
                // A nested document or multipart item is declined here, so the text route returns
                // its validation error.
                if (part.type == ContentType::Document || part.type == ContentType::Multipart) return std::nullopt;
                auto value = tool_item_value(part, escaped_special_tokens);
                if (!value) return std::nullopt;
                parts.push_back(std::move(*value));
            }
            return parts;
        }
        // Unknown and thinking items have no value; the text route reports them as invalid.
        case ContentType::Unknown:
        case ContentType::Thinking: return std::nullopt;
    }
    return std::nullopt;
}

// A "tool" message built from one Liquid message's results, with that message's position, so the
// second pass can put it where the message stood.
struct PendingToolMessage {
    std::size_t position;
    Json message;
};

}  // namespace

// Sources of {call 1: [0]}, {call 2: [3]}, {call 1: [2]} give the text "1:[0,2],2:[3]": one group
// per call index, in the order each index first appears.
std::vector<CitationInsertInfo> citation_inserts(const parsing::FilterCitation& citation) {
    // Result indices grouped by tool call, groups in order of first appearance, duplicates kept.
    std::vector<std::pair<std::uint64_t, std::vector<std::uint64_t>>> groups;
    for (const parsing::Source& source : citation.sources) {
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const auto& entry) { return entry.first == source.tool_call_index; });
        if (group == groups.end()) {
            groups.emplace_back(source.tool_call_index, std::vector<std::uint64_t>{});
            group = std::prev(groups.end());
        }
        group->second.insert(group->second.end(), source.tool_result_indices.begin(), source.tool_result_indices.end());
    }
    std::string sources;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (g > 0) sources += ',';
        sources += std::to_string(groups[g].first);
        sources += ":[";
        for (std::size_t i = 0; i < groups[g].second.size(); ++i) {
            if (i > 0) sources += ',';
            sources += std::to_string(groups[g].second[i]);
        }
        sources += ']';
    }
    // The opening insert carries no text. The closing insert carries the sources, written as
    // "</co: 1:[0,2],2:[3]>".
    return {CitationInsertInfo{{}, static_cast<std::size_t>(citation.start_index), false},
            CitationInsertInfo{std::move(sources), static_cast<std::size_t>(citation.end_index), true}};
}

// At one position at most one closing tag and one opening tag are written, the closing tag
// first. Two citations over the same span thus give one balanced pair (the first citation's),
// and a citation that begins where the previous one ends keeps both its tags.
std::string build_text_with_citation(std::string_view text, std::vector<CitationInsertInfo> inserts) {
    if (inserts.empty()) return std::string(text);
    // A stable sort keeps inserts that share a position in the order given, so the first
    // citation's tag wins at that position.
    std::stable_sort(inserts.begin(), inserts.end(),
                     [](const CitationInsertInfo& a, const CitationInsertInfo& b) { return a.position < b.position; });
    std::string out;
    // Only a capacity hint; the string still grows if the tags are longer.
    out.reserve(text.size() + inserts.size() * 16);
    std::size_t next = 0;
    // Consumes every insert at `position` but writes at most one closing tag and one opening tag;
    // the others are dropped.
    auto write_inserts_at = [&](std::size_t position) {
        const CitationInsertInfo* closing = nullptr;
        const CitationInsertInfo* opening = nullptr;
        while (next < inserts.size() && inserts[next].position == position) {
            const CitationInsertInfo& insert = inserts[next++];
            if (insert.is_end && closing == nullptr) closing = &insert;
            if (!insert.is_end && opening == nullptr) opening = &insert;
        }
        if (closing != nullptr) out += "</co: " + closing->text + ">";
        if (opening != nullptr) out += "<co>";
    };
    // `index` counts characters, to match insert positions, while `pos` counts bytes. For "abc"
    // with a citation over 1..2 and sources "0:[1]", the output is "a<co>b</co: 0:[1]>c".
    std::size_t index = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        write_inserts_at(index);
        const std::size_t length = char_length_at(text, pos);
        out.append(text.substr(pos, length));
        pos += length;
        ++index;
    }
    // Inserts at the character count go after the last character. Positions beyond it are never
    // written; text_with_citations filters them out.
    write_inserts_at(index);
    return out;
}

// The Liquid form of one tool-result item as prompt JSON text. A missing field for the item's
// type, a thinking item or an unknown type is a validation error. Multipart parts must be flat and
// are joined as "[part, part]".
ParlanResult<std::string> tool_content_item_to_template(const Content& item,
                                                        const EscapeTable& escaped_special_tokens) {
    switch (item.type) {
        case ContentType::Unknown: return validation("invalid content type");
        case ContentType::Text: {
            if (!item.text) return validation("text content type must have text field");
            Json object = Json::object();
            object["content"] = escape_special_tokens(*item.text, escaped_special_tokens);
            return to_prompt_json(object);
        }
        case ContentType::Thinking: return validation("thinking content type cannot be used in tool messages");
        case ContentType::Image: {
            if (!item.image) return validation("image content type must have image field");
            Json object = Json::object();
            object["image_content"] = item.image->template_placeholder;
            return to_prompt_json(object);
        }
        case ContentType::Document: {
            if (!item.document) return validation("document content type must have document field");
            auto escaped = escape_document_special_tokens(*item.document, escaped_special_tokens);
            if (!escaped) return std::move(escaped).error();
            return to_prompt_json(escaped.value());
        }
        case ContentType::Multipart: {
            if (!item.multipart) return validation("multipart content type must have multipart field");
            std::string out = "[";
            bool first = true;
            for (const Content& part : *item.multipart) {
                if (part.type == ContentType::Document) {
                    return validation("document content cannot be nested in multipart content");
                }
                if (part.type == ContentType::Multipart) {
                    return validation("multipart content cannot be nested in other multipart content");
                }
                auto text = tool_content_item_to_template(part, escaped_special_tokens);
                if (!text) return std::move(text).error();
                if (!first) out += ", ";
                out += text.value();
                first = false;
            }
            out += ']';
            return out;
        }
    }
    return validation("invalid content type");
}

namespace {

// Builds the template's message list one message at a time: tool messages join the result group
// of the turn before them, every other role becomes a turn of its own.
// In Jinja shape (`jinja`), tool calls are objects, content items carry their data again under
// their type's name, and each group of tool messages becomes one "tool" message per tool call.
class TemplateMessages {
public:
    // When present, this selects the Jinja shape; `format5_mode` leaves tool names unescaped.
    struct JinjaShape {
        bool format5_mode = false;
    };

    TemplateMessages(const std::vector<Message>& messages, const std::vector<Json>& documents,
                     const EscapeTable& escaped_special_tokens, std::optional<JinjaShape> jinja = std::nullopt)
        : escaped_special_tokens_(escaped_special_tokens), jinja_(jinja) {
        output_.get_ref<Json::array_t&>().reserve(messages.size());
        const PromptRenderIds ids = PromptRenderIds::from_messages(messages, documents);
        // With documents present, the loop starts at 1, so the table's first entry gets no number
        // here. Any id that is not mapped is numbered 0 by index_for.
        for (std::size_t c = documents.empty() ? 0 : 1; c < ids.tool_call_ids.size(); ++c) {
            index_of_.emplace(ids.tool_call_ids[c], c);
        }
    }

    // Must be called in message order, with `i` being the message's index; it is used only in
    // error text. The first error stops the caller.
    std::optional<ParlanError> add(std::size_t i, const Message& message) {
        if (message.role == Role::Tool) return add_tool_result(i, message);
        if (auto error = check_tool_calls(i, message)) return error;
        return add_turn(message);
    }

    // Closes any open Jinja tool group and moves the list out, so it is called once, after the
    // last add.
    Json take() {
        flush_tool_group();
        return std::move(output_);
    }

    // The first failure the text route finds only after every message has been read.
    std::optional<ParlanError>& late_failure() { return late_failure_; }

private:
    std::size_t index_for(const std::string& id) const {
        // The table numbers every id of the conversation, so the lookup always succeeds.
        const auto found = index_of_.find(id);
        return found == index_of_.end() ? std::size_t{0} : found->second;
    }

    // In the Liquid shape, consecutive tool messages share one "TOOL" message with one result per
    // distinct tool_call_id. For Chatbot, Tool(a), Tool(b), Tool(a), the single TOOL message holds
    // result a, with the documents of both a messages, and then result b.
    std::optional<ParlanError> add_tool_result(std::size_t i, const Message& message) {
        if (!message.tool_call_id) {
            return validation("tool message[" + std::to_string(i) + "] missing tool_call_id");
        }
        const std::string& id = *message.tool_call_id;
        const std::size_t call = index_for(id);
        if (jinja_) return add_jinja_tool_result(id, call, message);
        if (output_.empty() || output_.back()["role"] != "TOOL") {
            output_.push_back(new_tool_message());
            // group_results_ holds positions inside the current TOOL message only, so it is
            // cleared whenever a new one opens; stale positions would point into the wrong results
            // list.
            group_results_.clear();
        }
        Json& results = output_.back()["tool_results"];
        auto [entry, inserted] = group_results_.try_emplace(id, results.size());
        if (inserted) {
            Json result = object_with_room(2);
            result["tool_call_id"] = call;
            result["documents"] = Json::array();
            results.push_back(std::move(result));
        }
        Json& result_documents = results[entry->second]["documents"];
        for (const Content& item : message.content) {
            auto text = tool_content_item_to_template(item, escaped_special_tokens_);
            if (!text) return std::move(text).error();
            result_documents.push_back(std::move(text).value());
        }
        return std::nullopt;
    }

    // The group's results by tool-call id, as the Liquid shape holds them, turned into "tool"
    // messages when the group ends.
    struct GroupResult {
        std::size_t call;
        std::vector<Json> documents;
    };

    std::optional<ParlanError> add_jinja_tool_result(const std::string& id, std::size_t call, const Message& message) {
        // An empty group_ means this result starts a new run, so ids from an earlier run must not
        // map into it.
        if (group_.empty()) group_results_.clear();
        auto [entry, inserted] = group_results_.try_emplace(id, group_.size());
        if (inserted) group_.push_back(GroupResult{call, {}});
        std::vector<Json>& documents = group_[entry->second].documents;
        for (const Content& item : message.content) {
            Json data;
            // The fast value is used when there is one. On the text route, a failure to write the
            // item returns at once, while a failure to read it back only records the first such
            // error and skips the item. That lets convert_jinja_inputs report it after the
            // document checks.
            if (auto value = tool_item_value(item, escaped_special_tokens_)) {
                data = std::move(*value);
            } else {
                auto text = tool_content_item_to_template(item, escaped_special_tokens_);
                if (!text) return std::move(text).error();
                auto parsed = parse_json_for_prompt(text.value());
                if (!parsed) {
                    if (!late_failure_) late_failure_ = std::move(parsed).error();
                    continue;
                }
                data = std::move(parsed).value();
            }
            // The same {"type": "document", "document": {"data": …}} shape that
            // convert_messages_for_jinja builds from Liquid text.
            Json wrapped = object_with_room(1);
            wrapped["data"] = std::move(data);
            Json document = object_with_room(2);
            document["type"] = "document";
            document["document"] = std::move(wrapped);
            documents.push_back(std::move(document));
        }
        return std::nullopt;
    }

    // Results of one tool call index share a message, even when their ids differ (ids the table
    // does not know all count as index 0).
    void flush_tool_group() {
        if (group_.empty()) return;
        // New tool messages are appended from here, and `target` counts from `first`. Results with
        // calls [2, 1, 2] give two messages: call 2, holding the first and third results'
        // documents, then call 1.
        const std::size_t first = output_.size();
        std::vector<std::size_t> calls;
        for (GroupResult& result : group_) {
            std::size_t target = 0;
            while (target < calls.size() && calls[target] != result.call) ++target;
            if (target == calls.size()) {
                Json tool_message = object_with_room(3);
                tool_message["role"] = "tool";
                tool_message["tool_call_id"] = result.call;
                tool_message["content"] = Json::array();
                output_.push_back(std::move(tool_message));
                calls.push_back(result.call);
            }
            Json& content = output_[first + target]["content"];
            for (Json& document : result.documents) content.push_back(std::move(document));
        }
        group_.clear();
    }

    // Only chatbot messages may carry tool calls. Their ids must be non-empty and unique across
    // the whole conversation, because chatbot_ids_ is kept from message to message.
    std::optional<ParlanError> check_tool_calls(std::size_t i, const Message& message) {
        if (message.role != Role::Chatbot) {
            if (!message.tool_calls.empty()) {
                return validation("tool calls are only supported for chatbot/assistant messages");
            }
            return std::nullopt;
        }
        for (const ToolCall& call : message.tool_calls) {
            if (call.id.empty()) {
                return validation("message[" + std::to_string(i) + "] has tool call with empty id");
            }
            if (!chatbot_ids_.insert(std::string_view(call.id)).second) {
                return validation("message[" + std::to_string(i) + "] has duplicate tool call id: " + call.id);
            }
        }
        return std::nullopt;
    }

    // Each item gets the citations meant for it. With a single item it gets them all; with
    // several, item 0 gets the thinking citations, item 1 the others, and items from 2 on get
    // none.
    ParlanResult<Json> turn_content(const Message& message) const {
        Json content = Json::array();
        const std::size_t count = message.content.size();
        for (std::size_t j = 0; j < count; ++j) {
            std::vector<const parsing::FilterCitation*> citations;
            for (const parsing::FilterCitation& citation : message.citations) {
                // With several items, thinking citations belong to the first and answer
                // citations to the second.
                if (count == 1 || (j == 0 && citation.is_thinking) || (j == 1 && !citation.is_thinking)) {
                    citations.push_back(&citation);
                }
            }
            const Content& item = message.content[j];
            switch (item.type) {
                // Unknown items are dropped without an error.
                case ContentType::Unknown: break;
                case ContentType::Text: {
                    // A text item without text becomes an empty string, as does a thinking item
                    // without thinking or an image without its placeholder.
                    const std::string& text = item.text ? *item.text : std::string();
                    // System text is the caller's own instruction and may use the control vocabulary.
                    if (message.role == Role::System) {
                        content.push_back(content_entry("text", text));
                    } else {
                        content.push_back(content_entry(
                            "text",
                            text_with_citations(escape_special_tokens(text, escaped_special_tokens_), citations)));
                    }
                    break;
                }
                case ContentType::Thinking: {
                    const std::string& text = item.thinking ? *item.thinking : std::string();
                    content.push_back(content_entry(
                        "thinking",
                        text_with_citations(escape_special_tokens(text, escaped_special_tokens_), citations)));
                    break;
                }
                case ContentType::Image:
                    content.push_back(
                        content_entry("image", item.image ? item.image->template_placeholder : std::string()));
                    break;
                // Documents and multipart content are allowed only in tool messages, and either
                // one stops the whole conversion.
                case ContentType::Document:
                    return validation("content type object is not supported for non-tool messages");
                case ContentType::Multipart:
                    return validation("content type multipart is not supported for non-tool messages");
            }
        }
        return content;
    }

    // Tool calls are converted before the first text item is relabelled. The relabelling comes
    // before the copying, so that item's data lands under "thinking".
    std::optional<ParlanError> add_jinja_turn(const Message& message) {
        auto content = turn_content(message);
        if (!content) return std::move(content).error();
        Json tool_calls = Json::array();
        for (const ToolCall& call : message.tool_calls) {
            auto converted = jinja_tool_call(call, index_for(call.id), jinja_->format5_mode);
            if (!converted) return std::move(converted).error();
            tool_calls.push_back(std::move(converted).value());
        }
        Json& items = content.value();
        // A message that calls tools carries its plan in the first text item.
        if (!message.tool_calls.empty() && !items.empty() && items.front()["type"] == "text") {
            items.front()["type"] = "thinking";
        }
        // Each item's data is copied under its type name, so {"type": "text", "data": "hi"} gains
        // "text": "hi".
        for (Json& item : items) {
            const std::string type = item["type"].get<std::string>();
            Json copy = item["data"];
            item[type] = std::move(copy);
        }
        // Flushing before the push puts the pending tool messages ahead of this turn. An error
        // returned above leaves the group pending.
        flush_tool_group();
        Json converted = object_with_room(4);
        converted["role"] = enum_template_name(message.role);
        converted["tool_calls"] = std::move(tool_calls);
        converted["content"] = std::move(items);
        converted["tool_results"] = Json::array();
        output_.push_back(std::move(converted));
        return std::nullopt;
    }

    // The Liquid turn writes each tool call as text. group_ stays empty on this path, so nothing
    // needs flushing.
    std::optional<ParlanError> add_turn(const Message& message) {
        if (jinja_) return add_jinja_turn(message);
        auto content = turn_content(message);
        if (!content) return std::move(content).error();
        Json tool_calls = Json::array();
        for (const ToolCall& call : message.tool_calls) {
            auto text = tool_call_text(call, index_for(call.id));
            if (!text) return std::move(text).error();
            tool_calls.push_back(std::move(text).value());
        }
        Json converted = object_with_room(4);
        converted["role"] = enum_template_name(message.role);
        converted["tool_calls"] = std::move(tool_calls);
        converted["content"] = std::move(content).value();
        converted["tool_results"] = Json::array();
        output_.push_back(std::move(converted));
        return std::nullopt;
    }

    // A reference: the caller's table must outlive this object.
    const EscapeTable& escaped_special_tokens_;
    std::optional<JinjaShape> jinja_;
    // Tool-call id to its number from PromptRenderIds, filled once in the constructor.
    std::unordered_map<std::string, std::size_t> index_of_;
    // Ids and tool-call ids are the records' own strings, which outlive the conversion.
    std::unordered_set<std::string_view> chatbot_ids_;
    Json output_ = Json::array();
    // Result positions of the current group of consecutive tool messages, by tool-call id.
    std::unordered_map<std::string_view, std::size_t> group_results_;
    std::vector<GroupResult> group_;
    // Keeps only the first read-back failure; later ones are dropped.
    std::optional<ParlanError> late_failure_;
};

}  // namespace

// Builds the Liquid list and returns the first error any message gives.
ParlanResult<Json> messages_to_template(const std::vector<Message>& messages, const std::vector<Json>& documents,
                                        const EscapeTable& escaped_special_tokens) {
    TemplateMessages converted(messages, documents, escaped_special_tokens);
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (auto error = converted.add(i, messages[i])) return std::move(*error);
    }
    return converted.take();
}

// `late_failure` is set only when every message was added. An early error returns without touching
// it, so the caller sees that error first.
ParlanResult<Json> jinja_messages_to_template(const std::vector<Message>& messages, const std::vector<Json>& documents,
                                              const EscapeTable& escaped_special_tokens, bool format5_mode,
                                              std::optional<ParlanError>& late_failure) {
    TemplateMessages converted(messages, documents, escaped_special_tokens, TemplateMessages::JinjaShape{format5_mode});
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (auto error = converted.add(i, messages[i])) return std::move(*error);
    }
    late_failure = std::move(converted.late_failure());
    return converted.take();
}

// Names and descriptions are JSON-escaped, and the parameter schema is written as prompt JSON
// text. The first schema that cannot be written stops the conversion.
ParlanResult<Json> tools_to_template(const std::vector<Tool>& tools) {
    Json out = Json::array();
    for (const Tool& tool : tools) {
        auto schema = to_prompt_json(tool.parameters);
        if (!schema) return std::move(schema).error();
        Json definition = object_with_room(2);
        definition["description"] = json_escape_string(tool.description);
        definition["json_schema"] = std::move(schema).value();
        Json object = object_with_room(2);
        object["name"] = json_escape_string(tool.name);
        object["definition"] = std::move(definition);
        out.push_back(std::move(object));
    }
    return out;
}

// Each document is escaped, then written as prompt JSON text; the first failure stops the
// conversion.
ParlanResult<Json> docs_to_template(const std::vector<Json>& documents, const EscapeTable& escaped_special_tokens) {
    Json out = Json::array();
    for (const Json& document : documents) {
        auto escaped = escape_document_special_tokens(document, escaped_special_tokens);
        if (!escaped) return std::move(escaped).error();
        auto text = to_prompt_json(escaped.value());
        if (!text) return std::move(text).error();
        out.push_back(std::move(text).value());
    }
    return out;
}

// Anything other than an array gives an empty list rather than an error. The depth check runs
// before the walk, which recurses into nested values.
ParlanResult<Json> convert_messages_for_jinja(Json liquid_messages, bool format5_mode) {
    Json output = Json::array();
    if (!liquid_messages.is_array()) return output;
    if (auto path = json::find_excessive_nesting(liquid_messages)) {
        return ParlanError::json_serialization(json::nesting_too_deep(std::move(*path)).to_string());
    }
    std::vector<PendingToolMessage> pending;
    std::vector<Json> converted_messages;
    converted_messages.reserve(liquid_messages.size());

    for (std::size_t position = 0; position < liquid_messages.size(); ++position) {
        // The list is taken by value, so each message is moved out rather than copied.
        Json message = std::move(liquid_messages[position]);
        // Non-object entries pass through unchanged.
        if (!message.is_object()) {
            converted_messages.push_back(std::move(message));
            continue;
        }
        bool has_tool_calls = false;
        const auto tool_calls = message.find("tool_calls");
        if (tool_calls != message.end() && tool_calls->is_array()) {
            has_tool_calls = !tool_calls->empty();
            for (Json& call : *tool_calls) {
                // Entries that are not strings, or are empty strings, are left as they are. Every
                // other string must parse as a call, and the first that fails stops the
                // conversion.
                if (!call.is_string() || call.get_ref<const std::string&>().empty()) continue;
                auto converted = convert_tool_call_for_jinja(call.get_ref<const std::string&>(), format5_mode);
                if (!converted) return std::move(converted).error();
                call = std::move(converted).value();
            }
        }

        const auto content = message.find("content");
        const bool has_content = content != message.end() && content->is_array();
        // A message that calls tools carries its plan in the first text item.
        if (has_tool_calls && has_content && !content->empty()) {
            Json& first = content->front();
            if (first.is_object() && first.contains("type") && first["type"] == "text") first["type"] = "thinking";
        }

        // Lowercased in ASCII only, so "TOOL" matches "tool", and a group message's content gets
        // no copies under type names.
        std::string role;
        if (const auto found = message.find("role"); found != message.end() && found->is_string()) {
            role = found->get<std::string>();
            for (char& c : role) {
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            }
        }
        if (role != "tool" && has_content) {
            for (Json& item : *content) {
                if (!item.is_object()) continue;
                const auto type = item.find("type");
                if (type == item.end() || !type->is_string()) continue;
                const std::string key = type->get<std::string>();
                const auto data = item.find("data");
                Json copy = data == item.end() ? Json(nullptr) : *data;
                item[key] = std::move(copy);
            }
        }

        const auto results = message.find("tool_results");
        if (results != message.end() && results->is_array()) {
            // Each result needs an integer tool_call_id and an array of string documents;
            // otherwise the conversion stops with a validation error.
            for (const Json& result : *results) {
                const Json* id =
                    result.is_object() && result.contains("tool_call_id") ? &result["tool_call_id"] : nullptr;
                if (id == nullptr || !id->is_number_integer()) {
                    return validation("Invalid tool call id in results during jinja conversion");
                }
                const Json* docs = result.contains("documents") ? &result["documents"] : nullptr;
                if (docs == nullptr || !docs->is_array()) {
                    return validation("Invalid tool result documents during jinja conversion");
                }
                // Only the newest entries can belong to this message.
                auto target = pending.end();
                for (auto entry = pending.rbegin(); entry != pending.rend() && entry->position == position; ++entry) {
                    if (entry->message["tool_call_id"] == *id) {
                        target = std::prev(entry.base());
                        break;
                    }
                }
                if (target == pending.end()) {
                    Json tool_message = object_with_room(3);
                    tool_message["role"] = "tool";
                    tool_message["tool_call_id"] = *id;
                    tool_message["content"] = Json::array();
                    pending.push_back(PendingToolMessage{position, std::move(tool_message)});
                    target = std::prev(pending.end());
                }
                for (const Json& document : *docs) {
                    if (!document.is_string()) {
                        return validation("Invalid tool document format during jinja conversion");
                    }
                    // Each document string is parsed back from its text, and one that does not
                    // parse stops the conversion.
                    auto parsed = parse_json_for_prompt(document.get_ref<const std::string&>());
                    if (!parsed) return std::move(parsed).error();
                    Json wrapped = Json::object();
                    wrapped["data"] = std::move(parsed).value();
                    Json item = object_with_room(2);
                    item["type"] = "document";
                    item["document"] = std::move(wrapped);
                    target->message["content"].push_back(std::move(item));
                }
            }
        }
        converted_messages.push_back(std::move(message));
    }

    // A message that produced pending tool messages is replaced by them, in their order. Every
    // other message, including a TOOL message with an empty results list, is kept in its place.
    std::size_t next_pending = 0;
    for (std::size_t position = 0; position < converted_messages.size(); ++position) {
        bool replaced = false;
        while (next_pending < pending.size() && pending[next_pending].position == position) {
            output.push_back(std::move(pending[next_pending].message));
            ++next_pending;
            replaced = true;
        }
        if (!replaced) output.push_back(std::move(converted_messages[position]));
    }
    return output;
}

// The parameters stay a JSON value instead of text, so this conversion cannot fail; names and
// descriptions are still JSON-escaped.
Json tools_to_template_jinja(const std::vector<Tool>& tools) {
    Json out = Json::array();
    for (const Tool& tool : tools) {
        Json function = object_with_room(3);
        function["name"] = json_escape_string(tool.name);
        function["description"] = json_escape_string(tool.description);
        function["parameters"] = tool.parameters;
        Json object = object_with_room(2);
        object["type"] = "function";
        object["function"] = std::move(function);
        out.push_back(std::move(object));
    }
    return out;
}

// Escaped documents stay objects, unlike docs_to_template's text; only escaping can fail.
ParlanResult<Json> docs_to_template_jinja(const std::vector<Json>& documents,
                                          const EscapeTable& escaped_special_tokens) {
    Json out = Json::array();
    for (const Json& document : documents) {
        auto escaped = escape_document_special_tokens(document, escaped_special_tokens);
        if (!escaped) return std::move(escaped).error();
        out.push_back(std::move(escaped).value());
    }
    return out;
}

}  // namespace vantel_parlan::templating
