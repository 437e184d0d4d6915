#pragma once
// The JSON values templates walk, built from the input model: the Liquid shapes, and the Jinja
// shapes built straight from the records in one pass. The Jinja shapes are defined as the Liquid
// ones converted (convert_messages_for_jinja, kept as that definition and for hosts that hold
// Liquid messages). On the way the conversation is validated, caller text escaped, tool
// arguments and results written as prompt JSON, and citation tags written back into assistant
// text.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/parlan_error.hpp"
#include "templating/input_model.hpp"

namespace vantel_parlan::templating {

// One citation tag to insert: an opening "<co>" or a closing "</co: text>" at a character index.
struct CitationInsertInfo {
    std::string text;
    std::size_t position = 0;
    bool is_end = false;
    bool operator==(const CitationInsertInfo&) const = default;
};

// The two tags of a citation; the closing tag's text groups result indices by tool call:
// "0:[1,2],1:[0]" (groups in order of first appearance).
std::vector<CitationInsertInfo> citation_inserts(const parsing::FilterCitation& citation);

// Writes the tags into the text at their character positions. When several tags fall on one
// position, all of them are written, in a balanced order: closing tags before opening tags,
// and identical tags only once (see the definition for why).
std::string build_text_with_citation(std::string_view text, std::vector<CitationInsertInfo> inserts);

// Liquid messages: a JSON array of {role, tool_calls, content, tool_results}; consecutive tool
// messages grouped into one "TOOL" message. Validation failures are TemplateValidation errors
// with the exact messages of the model; invalid tool-call arguments are JsonSerialization.
error::ParlanResult<Json> messages_to_template(const std::vector<Message>& messages, const std::vector<Json>& documents,
                                               const EscapeTable& escaped_special_tokens);

// The Jinja messages of convert_messages_for_jinja(messages_to_template(...)), built straight
// from the conversation, failing where that route fails first. A failure that route would meet
// only after reading the top-level documents goes to `late_failure` (the messages are then not
// to be used).
error::ParlanResult<Json> jinja_messages_to_template(const std::vector<Message>& messages,
                                                     const std::vector<Json>& documents,
                                                     const EscapeTable& escaped_special_tokens, bool format5_mode,
                                                     std::optional<error::ParlanError>& late_failure);

// One content item of a tool message as prompt JSON text.
error::ParlanResult<std::string> tool_content_item_to_template(const Content& item,
                                                               const EscapeTable& escaped_special_tokens);

// Liquid tools: [{name, definition: {description, json_schema}}] with JSON-escaped strings and
// the schema as prompt JSON text.
error::ParlanResult<Json> tools_to_template(const std::vector<Tool>& tools);

// Liquid documents: each escaped document as prompt JSON text.
error::ParlanResult<Json> docs_to_template(const std::vector<Json>& documents,
                                           const EscapeTable& escaped_special_tokens);

// Jinja messages from Liquid messages: tool calls as {id, type, function: {name, arguments}},
// content items with a copy of their data under their type's name, "TOOL" messages replaced by
// one "tool" message per tool call. `format5_mode` leaves tool names unescaped.
error::ParlanResult<Json> convert_messages_for_jinja(Json liquid_messages, bool format5_mode);

// Jinja tools: [{type: "function", function: {name, description, parameters}}].
Json tools_to_template_jinja(const std::vector<Tool>& tools);

// Jinja documents: each document escaped and kept as an object.
error::ParlanResult<Json> docs_to_template_jinja(const std::vector<Json>& documents,
                                                 const EscapeTable& escaped_special_tokens);

}  // namespace vantel_parlan::templating
