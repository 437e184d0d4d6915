#pragma once
// Reading records out of JSON values with errors that say where the reader was: the second
// message's role fails as "messages[1].role: ...". The readers never throw; they return the record
// or a ReadError. The same header parses JSON text into ordered values without recursion on the
// machine stack and bounds how deeply any value handed to the library may nest.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/result.hpp"
#include "json/limits.hpp"

namespace vantel_parlan::json {

using Json = nlohmann::ordered_json;

struct PathSegment {
    enum class Kind : std::uint8_t { Key, Index, Unknown };
    Kind kind = Kind::Unknown;
    std::string key;
    std::size_t index = 0;

    static PathSegment field(std::string name);
    static PathSegment position(std::size_t index);
    static PathSegment unknown();
    bool operator==(const PathSegment&) const = default;
};

// A failed read: the reader's message and the path from the root to where it failed.
class ReadError {
public:
    explicit ReadError(std::string message) : message_(std::move(message)) {}
    ReadError(std::vector<PathSegment> path, std::string message)
        : path_(std::move(path)), message_(std::move(message)) {}

    // Errors are built where they happen and learn their path on the way out.
    ReadError& within(PathSegment segment);
    ReadError& within_field(std::string_view name) { return within(PathSegment::field(std::string(name))); }
    ReadError& within_position(std::size_t index) { return within(PathSegment::position(index)); }

    const std::vector<PathSegment>& path() const noexcept { return path_; }
    const std::string& message() const noexcept { return message_; }

    // "." for an empty path; messages[0].content[2] style otherwise.
    std::string path_text() const;
    // Path text + ": " + message, or the message alone when no segment of the path is named.
    std::string to_string() const;

    bool operator==(const ReadError&) const = default;

private:
    std::vector<PathSegment> path_;
    std::string message_;
};

template <typename T>
using ReadResult = error::Result<T, ReadError>;

// The reader's standard messages.
ReadError missing_field(std::string_view name);
ReadError duplicate_field(std::string_view name);
// "unknown field `x`, expected `a`" / "`a` or `b`" / "one of `a`, `b`, `c`"; "there are no
// fields" when the record has none.
ReadError unknown_field(std::string_view name, std::span<const std::string_view> expected);
// "invalid type: " + a description of `found` + ", expected " + `expected`.
ReadError invalid_type(const Json& found, std::string_view expected);
// How a value is named in an invalid-type message: `string "x"`, "integer `5`", "map", ...
std::string describe_value(const Json& value);

// Readers of plain values.
ReadResult<std::string> read_string(const Json& value);
ReadResult<bool> read_bool(const Json& value);
ReadResult<std::uint64_t> read_u64(const Json& value);
// A copy of a JSON object (insertion order kept), refused when nested deeper than kMaxJsonDepth.
ReadResult<Json> read_object(const Json& value);

// One field of a record: its JSON key and whether it must be present.
struct FieldSpec {
    std::string_view name;
    bool required = false;
};

// Walks the members of a record object in input order. Unknown keys fail (or are passed over
// when `skip_unknown`), a key seen twice fails, then every required field not seen fails.
// `on_field(field_position, value)` reads one member and returns std::optional<ReadError>; its
// errors are placed under the member's key. `record_name` names the record in invalid-type
// messages ("struct Message").
template <typename OnField>
std::optional<ReadError> read_fields(const Json& value, std::string_view record_name, std::span<const FieldSpec> fields,
                                     bool skip_unknown, OnField&& on_field);

// Readers of lists: each element by `read_element(const Json&) -> ReadResult<T>`, errors placed
// under the element's position.
template <typename T, typename ReadElement>
ReadResult<std::vector<T>> read_list(const Json& value, ReadElement&& read_element);

// The path to the first array or object nested deeper than `limit`, if any. Walks the value
// with an explicit stack, so it is safe on values of any depth.
std::optional<std::vector<PathSegment>> find_excessive_nesting(const Json& value, std::size_t limit = kMaxJsonDepth);
// The read error for a value that find_excessive_nesting refused.
ReadError nesting_too_deep(std::vector<PathSegment> path);

// Whether parsing JSON text refuses an object key that appears twice in one object. Records
// need the refusal to report "duplicate field"; free-form JSON keeps the last value at the
// first key's position.
enum class DuplicateKeys : std::uint8_t { KeepLast, Refuse };

// Parses JSON text into an ordered value without recursion. Fails with the parser's message,
// "duplicate field `x`" at the object's path (when refused), or a nesting error past
// `max_depth` levels. Hosts that receive a configuration as JSON text parse it with
// DuplicateKeys::Refuse so that a repeated record field is reported rather than collapsed.
ReadResult<Json> parse_json_text(std::string_view text, DuplicateKeys duplicates = DuplicateKeys::KeepLast,
                                 std::size_t max_depth = kMaxJsonDepth);

// Adds members to an ordered object in constant time per key. The object's own lookup is linear,
// which turns an object of a hundred thousand keys from hostile input into minutes of work. A
// repeated key keeps its first position.
class ObjectIndex {
public:
    // The position of `key` in `object` (which must be the object this index was used with from
    // the start), appending a null member when the key is new; `second` is true when it was new.
    std::pair<std::size_t, bool> find_or_append(Json& object, std::string key);
    // The value of the member at `position`.
    static Json& member_at(Json& object, std::size_t position);

private:
    std::unordered_map<std::string, std::size_t> positions_;
};

// ---- implementation of the templates ----

template <typename OnField>
std::optional<ReadError> read_fields(const Json& value, std::string_view record_name, std::span<const FieldSpec> fields,
                                     bool skip_unknown, OnField&& on_field) {
    if (!value.is_object()) {
        return invalid_type(value, std::string("struct ") + std::string(record_name));
    }
    std::vector<bool> seen(fields.size(), false);
    for (const auto& member : value.items()) {
        const std::string& key = member.key();
        std::size_t position = fields.size();
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].name == key) {
                position = i;
                break;
            }
        }
        if (position == fields.size()) {
            if (skip_unknown) continue;
            std::vector<std::string_view> names;
            names.reserve(fields.size());
            for (const FieldSpec& field : fields) names.push_back(field.name);
            ReadError error = unknown_field(key, names);
            error.within_field(key);
            return error;
        }
        if (seen[position]) return duplicate_field(key);
        seen[position] = true;
        std::optional<ReadError> error = on_field(position, member.value());
        if (error) {
            error->within_field(key);
            return error;
        }
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].required && !seen[i]) return missing_field(fields[i].name);
    }
    return std::nullopt;
}

template <typename T, typename ReadElement>
ReadResult<std::vector<T>> read_list(const Json& value, ReadElement&& read_element) {
    if (!value.is_array()) return invalid_type(value, "a sequence");
    std::vector<T> out;
    out.reserve(value.size());
    std::size_t index = 0;
    for (const Json& element : value) {
        ReadResult<T> item = read_element(element);
        if (!item) {
            ReadError error = std::move(item).error();
            error.within_position(index);
            return error;
        }
        out.push_back(std::move(item).value());
        ++index;
    }
    return out;
}

}  // namespace vantel_parlan::json
