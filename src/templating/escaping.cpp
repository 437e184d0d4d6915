/*
 * Keeps caller text apart from special tokens, and writes JSON in the prompt's one spacing.
 * escape_special_tokens applies the table's entries one after another through replace_all. The
 * value variants first bound the nesting depth, then walk the JSON, escaping strings and object
 * keys. For output, spaced_json bounds the depth and streams the value through write_prompt_json;
 * to_prompt_json and tojson_filter wrap its failure text in their own error types. writes_within
 * and settle_within walk a value without writing it, to predict success or to normalise numbers.
 * append_prompt_json writes straight from a template value and returns false whenever only the
 * general path can produce the exact text.
 */
#include "templating/escaping.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

#include "jinja/python_text.hpp"
#include "jinja/value.hpp"
#include "json/record_reader.hpp"
#include "text/utf8.hpp"

namespace vantel_parlan::templating {

namespace {

// With an empty key, "ab" and replacement "|" give "|a|b|", and empty text gives "|". With a
// non-empty key the scan runs left to right without overlaps: key "aa" in "aaa" is replaced once,
// leaving the last "a". The search resumes after each inserted replacement, so a replacement that
// contains the key is not scanned again.
std::string replace_all(std::string_view text, std::string_view key, std::string_view replacement) {
    std::string out;
    if (key.empty()) {
        // Around every character, whole characters only (a malformed byte run counts as one).
        out.reserve(text.size() + (text.size() + 1) * replacement.size());
        std::size_t pos = 0;
        while (pos < text.size()) {
            out += replacement;
            const text::DecodedChar decoded = text::decode_char(text, pos);
            // A length of 0 marks an undecodable position; the invalid run length is then copied
            // as one unit, so a replacement never splits it.
            const std::size_t length = decoded.length != 0 ? decoded.length : decoded.invalid_length;
            out.append(text.substr(pos, length));
            pos += length;
        }
        out += replacement;
        return out;
    }
    std::size_t pos = 0;
    while (true) {
        const std::size_t found = text.find(key, pos);
        if (found == std::string_view::npos) break;
        out.append(text.substr(pos, found - pos));
        out += replacement;
        pos = found + key.size();
    }
    out.append(text.substr(pos));
    return out;
}

// Depth is bounded by the caller's check before the first call.
Json escape_value_bounded(const Json& value, const EscapeTable& table) {
    if (value.is_string()) return escape_special_tokens(value.get_ref<const std::string&>(), table);
    if (value.is_array()) {
        // Without replacements, the copy is returned as it is, skipping the element-by-element
        // rebuild.
        if (table.empty()) return value;
        Json out = Json::array();
        out.get_ref<Json::array_t&>().reserve(value.size());
        for (const Json& element : value) out.push_back(escape_value_bounded(element, table));
        return out;
    }
    if (value.is_object()) {
        // Without replacements keys stay distinct and values unchanged.
        if (table.empty()) return value;
        Json out = Json::object();
        out.get_ref<Json::object_t&>().reserve(value.size());
        // find_or_append returns the position of an existing member with the same escaped key, or
        // appends a new one. With table {"<x>": "y"}, the keys "<x>" and "y" both become "y": the
        // first one iterated creates the member, and the later one overwrites its value in place.
        json::ObjectIndex index;
        for (const auto& member : value.items()) {
            const std::size_t position = index.find_or_append(out, escape_special_tokens(member.key(), table)).first;
            json::ObjectIndex::member_at(out, position) = escape_value_bounded(member.value(), table);
        }
        return out;
    }
    // Numbers, booleans and null contain no text, so they are returned unchanged.
    return value;
}

std::optional<error::ParlanError> depth_error(const Json& value) {
    if (auto path = json::find_excessive_nesting(value)) {
        return error::ParlanError::json_serialization(json::nesting_too_deep(std::move(*path)).to_string());
    }
    return std::nullopt;
}

// Carries only the message. spaced_json's callers choose the error type it becomes.
struct WriteFailure {
    std::string text;
};

// Floats as the reference template engine's JSON writer shows them: Python's repr of the float
// (shortest round-trip digits), with NaN and the infinities spelled as JSON extensions spell them.
void write_float(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "NaN";
    } else if (std::isinf(value)) {
        out += value < 0 ? "-Infinity" : "Infinity";
    } else {
        out += jinja::float_repr(value);
    }
}

template <typename Integer>
void write_integer(std::string& out, Integer value) {
    // 24 bytes hold the longest decimal int64 or uint64, which is 20 characters including a sign,
    // so to_chars always has room.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// Writes prompt JSON directly: compact, with the prompt's spacing after separators. The caller
// has bounded the depth, so the recursion is bounded too.
std::optional<WriteFailure> write_prompt_json(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
        // A discarded value is written as null, like a real null.
        case Json::value_t::discarded: out += "null"; return std::nullopt;
        case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return std::nullopt;
        case Json::value_t::number_integer: write_integer(out, value.get<std::int64_t>()); return std::nullopt;
        case Json::value_t::number_unsigned: write_integer(out, value.get<std::uint64_t>()); return std::nullopt;
        case Json::value_t::number_float: write_float(out, value.get<double>()); return std::nullopt;
        case Json::value_t::string: {
            const std::string& text = value.get_ref<const std::string&>();
            // valid_prefix_length returns the index of the first invalid byte. If a string's third
            // byte starts no valid sequence, the failure reports index 2.
            const std::size_t valid = text::valid_prefix_length(text);
            if (valid != text.size()) {
                return WriteFailure{"invalid UTF-8 byte at index " + std::to_string(valid) + " of a string"};
            }
            out += '"';
            json::append_json_escaped(out, text);
            out += '"';
            return std::nullopt;
        }
        // The separators carry the prompt spacing directly: {"a":[1,2]} is written as {"a": [1,
        // 2]}.
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const Json& element : value) {
                if (!first) out += ", ";
                first = false;
                // On failure, out keeps the text written so far. spaced_json drops it, because its
                // string is local.
                if (auto failure = write_prompt_json(out, element)) return failure;
            }
            out += ']';
            return std::nullopt;
        }
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& member : value.items()) {
                if (!first) out += ", ";
                first = false;
                const std::string& key = member.key();
                if (text::valid_prefix_length(key) != key.size()) {
                    return WriteFailure{"invalid UTF-8 in an object key"};
                }
                out += '"';
                json::append_json_escaped(out, key);
                out += "\": ";
                if (auto failure = write_prompt_json(out, member.value())) return failure;
            }
            out += '}';
            return std::nullopt;
        }
        case Json::value_t::binary: return WriteFailure{"binary values cannot be written as JSON"};
    }
    // Reached only for a type value outside the named cases.
    return WriteFailure{"unknown value type"};
}

// Depth is checked over the whole value before writing, so write_prompt_json can recurse without
// its own bound.
error::Result<std::string, WriteFailure> spaced_json(const Json& value) {
    if (auto path = json::find_excessive_nesting(value)) {
        return WriteFailure{json::nesting_too_deep(std::move(*path)).to_string()};
    }
    std::string out;
    if (auto failure = write_prompt_json(out, value)) return std::move(*failure);
    return out;
}

// `levels` counts the containers around the value, itself included when it is one.
bool writes_within(const Json& value, std::size_t levels) {
    // A top-level array starts at levels 0 and counts as 1. With kMaxJsonDepth at D, D nested
    // arrays pass and D+1 fail. Only strings with bad UTF-8, keys with bad UTF-8, binary values
    // and excess depth fail; floats, NaN included, and discarded values write.
    switch (value.type()) {
        case Json::value_t::string: return text::is_valid(value.get_ref<const std::string&>());
        case Json::value_t::array:
            if (levels + 1 > json::kMaxJsonDepth) return false;
            for (const Json& element : value) {
                if (!writes_within(element, levels + 1)) return false;
            }
            return true;
        case Json::value_t::object:
            if (levels + 1 > json::kMaxJsonDepth) return false;
            for (const auto& member : value.items()) {
                if (!text::is_valid(member.key()) || !writes_within(member.value(), levels + 1)) return false;
            }
            return true;
        case Json::value_t::binary: return false;
        default: return true;
    }
}

bool settle_within(Json& value, std::size_t levels) {
    switch (value.type()) {
        case Json::value_t::string: return text::is_valid(value.get_ref<const std::string&>());
        case Json::value_t::number_integer: {
            const std::int64_t number = value.get<std::int64_t>();
            // The parser reads "5" back as an unsigned number, so 5 becomes unsigned 5, while -5
            // stays signed.
            if (number >= 0) value = static_cast<std::uint64_t>(number);
            return true;
        }
        // NaN and the infinities write as NaN and Infinity, which read back as no JSON number, so
        // only the text could say what they become.
        case Json::value_t::number_float: return std::isfinite(value.get<double>());
        case Json::value_t::array:
            if (levels + 1 > json::kMaxJsonDepth) return false;
            for (Json& element : value) {
                if (!settle_within(element, levels + 1)) return false;
            }
            return true;
        case Json::value_t::object:
            if (levels + 1 > json::kMaxJsonDepth) return false;
            for (auto& member : value.items()) {
                if (!text::is_valid(member.key()) || !settle_within(member.value(), levels + 1)) return false;
            }
            return true;
        case Json::value_t::null:
        case Json::value_t::boolean:
        case Json::value_t::number_unsigned: return true;
        case Json::value_t::binary:
        // Unlike writes_within, a discarded value fails here: it writes as null, and null does not
        // read back as discarded.
        case Json::value_t::discarded: return false;
    }
    return false;
}

// Validation runs before anything is written, so a false return adds nothing to out.
bool append_prompt_string(std::string& out, std::string_view text) {
    if (!text::is_valid(text)) return false;
    out += '"';
    json::append_json_escaped(out, text);
    out += '"';
    return true;
}

// A map's JSON form keeps one member per key text, so keys that are not strings (1 and "1" meet)
// and repeated keys are left to the general path. Maps in templates are small; the sort is for
// the large ones a caller may pass.
bool has_distinct_string_keys(const std::vector<std::pair<jinja::Value, jinja::Value>>& items) {
    for (const auto& member : items) {
        if (!member.first.is_string()) return false;
    }
    // Up to 8 keys are compared pairwise, at most 28 comparisons. Above that, views of the keys
    // are sorted and adjacent equal views are sought, giving n log n. The views point into the
    // dict's own strings, which outlive this call.
    constexpr std::size_t kPairwiseLimit = 8;
    if (items.size() <= kPairwiseLimit) {
        for (std::size_t i = 1; i < items.size(); ++i) {
            for (std::size_t j = 0; j < i; ++j) {
                if (items[i].first.as_string() == items[j].first.as_string()) return false;
            }
        }
        return true;
    }
    std::vector<std::string_view> keys;
    keys.reserve(items.size());
    for (const auto& member : items) keys.emplace_back(member.first.as_string());
    std::sort(keys.begin(), keys.end());
    return std::adjacent_find(keys.begin(), keys.end()) == keys.end();
}

// Depth is bounded by the caller, so the recursion is too.
bool append_prompt_value(std::string& out, const jinja::Value& value) {
    using Kind = jinja::Value::Kind;
    // Uses the same separators and number spelling as write_prompt_json, so this path and the
    // general path give identical text for the values both accept.
    switch (value.kind()) {
        case Kind::None: out += "null"; return true;
        case Kind::Bool: out += value.as_bool() ? "true" : "false"; return true;
        case Kind::Int: write_integer(out, value.as_int()); return true;
        case Kind::Float: write_float(out, value.as_double()); return true;
        case Kind::String: return append_prompt_string(out, value.as_string());
        case Kind::List: {
            out += '[';
            bool first = true;
            for (const jinja::Value& element : value.as_list()) {
                if (!first) out += ", ";
                first = false;
                if (!append_prompt_value(out, element)) return false;
            }
            out += ']';
            return true;
        }
        case Kind::Dict: {
            const auto& items = value.as_dict().items;
            // Checked before '{' is written, so a dict the general path must handle adds nothing
            // to out.
            if (!has_distinct_string_keys(items)) return false;
            out += '{';
            bool first = true;
            for (const auto& [key, member] : items) {
                if (!first) out += ", ";
                first = false;
                if (!append_prompt_string(out, key.as_string())) return false;
                out += ": ";
                if (!append_prompt_value(out, member)) return false;
            }
            out += '}';
            return true;
        }
        case Kind::Undefined:
        // Undefined values and objects have no JSON form here. False sends the caller to the
        // general path, which reports the exact failure.
        case Kind::Object: return false;
    }
    return false;
}

}  // namespace

// Starts at 0 levels: nothing surrounds the top value yet.
bool writes_as_prompt_json(const Json& value) { return writes_within(value, 0); }

bool settle_as_read_back(Json& value) { return settle_within(value, 0); }

bool append_prompt_json(std::string& out, const jinja::Value& value) {
    // Depth is checked once over the whole value, which bounds the recursion in
    // append_prompt_value.
    if (value.depth() > json::kMaxJsonDepth) return false;
    return append_prompt_value(out, value);
}

// Each entry works on the output of the earlier ones. If "<a>" maps to "X" and comes before an
// entry mapping "X" to "Y", then "<a>" ends up as "Y". An empty key is always applied, since it
// matches around every character.
std::string escape_special_tokens(std::string_view text, const EscapeTable& table) {
    std::string current(text);
    for (const auto& [key, replacement] : table) {
        // A key that does not occur leaves the text as it is: no new copy.
        if (!key.empty() && current.find(key) == std::string::npos) continue;
        current = replace_all(current, key, replacement);
    }
    return current;
}

error::ParlanResult<Json> escape_value_special_tokens(const Json& value, const EscapeTable& table) {
    // The depth is bounded once here, before escape_value_bounded recurses.
    if (auto error = depth_error(value)) return std::move(*error);
    return escape_value_bounded(value, table);
}

// Elements are escaped in order, and the first failure is returned alone; the partly built output
// is dropped.
error::ParlanResult<std::vector<Json>> escape_array_special_tokens(const std::vector<Json>& values,
                                                                   const EscapeTable& table) {
    std::vector<Json> out;
    out.reserve(values.size());
    for (const Json& value : values) {
        auto escaped = escape_value_special_tokens(value, table);
        if (!escaped) return std::move(escaped).error();
        out.push_back(std::move(escaped).value());
    }
    return out;
}

error::ParlanResult<Json> escape_document_special_tokens(const Json& object, const EscapeTable& table) {
    return escape_value_special_tokens(object, table);
}

// {"a":"x,y","b":1} becomes {"a": "x,y", "b": 1}: the comma inside the string is untouched. The
// reserve allows one extra byte per eight, and the string grows beyond that if needed.
std::string add_spaces_to_json_encoding(std::string_view json) {
    std::string out;
    out.reserve(json.size() + json.size() / 8);
    bool in_string = false;
    bool escape_pending = false;
    for (const char c : json) {
        out += c;
        if (in_string) {
            if (c == '"' && !escape_pending) in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == ',' || c == ':') {
            out += ' ';
        }
        // Pending becomes true only after a backslash that is not itself escaped. In "\\" it goes
        // true then false, so the next quote closes the string; in \" the quote is consumed as
        // escaped.
        escape_pending = c == '\\' && !escape_pending;
    }
    return out;
}

error::ParlanResult<std::string> to_prompt_json(const Json& value) {
    auto text = spaced_json(value);
    // The writer's text becomes a JsonSerialization error. tojson_filter below keeps it as the
    // cause instead.
    if (!text) return error::ParlanError::json_serialization(std::move(text).error().text);
    return std::move(text).value();
}

error::Result<std::string, ToJsonFailure> tojson_filter(const Json& value) {
    auto text = spaced_json(value);
    if (!text) return ToJsonFailure{"cannot serialize to JSON", std::move(text).error().text};
    return std::move(text).value();
}

// The text is parsed again on every call; nothing is cached.
error::ParlanResult<Json> RawJsonString::to_json() const { return parse_json_for_prompt(text_); }

error::ParlanResult<Json> parse_json_for_prompt(std::string_view text) {
    // KeepLast: {"a":1,"a":2} parses to a single member, a = 2.
    auto parsed = json::parse_json_text(text, json::DuplicateKeys::KeepLast);
    if (!parsed) return error::ParlanError::json_serialization(parsed.error().to_string());
    return std::move(parsed).value();
}

}  // namespace vantel_parlan::templating
