#pragma once
// Keeping caller text apart from the model's control vocabulary, and writing JSON the same way
// everywhere in a prompt: compact, with one space after every comma and colon outside strings.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/parlan_error.hpp"
#include "json/string_escape.hpp"
#include "templating/input_model.hpp"

namespace vantel_parlan::jinja {
class Value;
}

namespace vantel_parlan::templating {

// Replaces every key of the table by its replacement, entries in byte-wise key order, each on
// the output of the ones before. An empty key inserts its replacement around every character.
std::string escape_special_tokens(std::string_view text, const EscapeTable& table);

// Escapes strings inside a JSON value, object keys included. When two keys escape to the same
// text the later value wins at the earlier key's position. Values nested deeper than
// json::kMaxJsonDepth fail as JsonSerialization.
error::ParlanResult<Json> escape_value_special_tokens(const Json& value, const EscapeTable& table);
error::ParlanResult<std::vector<Json>> escape_array_special_tokens(const std::vector<Json>& values,
                                                                   const EscapeTable& table);
error::ParlanResult<Json> escape_document_special_tokens(const Json& object, const EscapeTable& table);

using json::json_escape_string;

// Adds one space after every comma and colon outside strings of compact JSON text.
std::string add_spaces_to_json_encoding(std::string_view json);

// A value as prompt JSON text: compact, keys in stored order, spaces added. Fails as
// JsonSerialization on strings that are not UTF-8 and on values nested deeper than
// json::kMaxJsonDepth.
error::ParlanResult<std::string> to_prompt_json(const Json& value);

// Whether to_prompt_json succeeds on the value, found without writing it.
bool writes_as_prompt_json(const Json& value);

// Turns the value into the one its prompt JSON text reads back as (non-negative integers become
// unsigned, as the parser makes them), without writing the text. False when only the text can
// tell: a value that does not write, or a number JSON cannot spell (NaN, the infinities).
bool settle_as_read_back(Json& value);

// The Jinja `tojson` filter of the renderer: the value as prompt JSON text (to be marked safe by
// the engine). On failure the detail is "cannot serialize to JSON" and `cause` the writer's text.
struct ToJsonFailure {
    std::string detail;
    std::string cause;
};
error::Result<std::string, ToJsonFailure> tojson_filter(const Json& value);

// The same text, written straight from a template's value without building its JSON form. Returns
// false, with `out` partly written, whenever the general path is needed to get the text or the
// failure exactly: a value with no JSON form, a key that is not a string or appears twice, a
// string that is not UTF-8, nesting deeper than json::kMaxJsonDepth.
bool append_prompt_json(std::string& out, const jinja::Value& value);

// JSON text held as text (a tool call's arguments) and written as the value it parses to, so
// the prompt shows normalised JSON rather than the caller's spelling.
class RawJsonString {
public:
    explicit RawJsonString(std::string text) : text_(std::move(text)) {}
    const std::string& text() const noexcept { return text_; }
    // The parsed value, or the parser's message as a JsonSerialization error.
    error::ParlanResult<Json> to_json() const;

private:
    std::string text_;
};

// Parses JSON text for the renderer (tool arguments, tool-result documents): duplicate keys keep
// the last value, nesting is bounded; failures are JsonSerialization errors.
error::ParlanResult<Json> parse_json_for_prompt(std::string_view text);

}  // namespace vantel_parlan::templating
