/*
 * Supports reading records from JSON: errors that gather a root-first path as they travel outward,
 * the standard messages, readers of plain values, a depth check, and a parser that builds ordered
 * values. parse_json_text drives the library's event parser into a ValueBuilder, which keeps its
 * own stack of open containers, places each value in the innermost one and keeps the first error
 * it meets. Members of each open object go through that object's own ObjectIndex, so a repeated
 * key is found in constant time. find_excessive_nesting and ValueBuilder both count one level per
 * open array or object.
 */
#include "json/record_reader.hpp"

#include <utility>

namespace vantel_parlan::json {

PathSegment PathSegment::field(std::string name) {
    PathSegment segment;
    segment.kind = Kind::Key;
    segment.key = std::move(name);
    return segment;
}

PathSegment PathSegment::position(std::size_t index) {
    PathSegment segment;
    segment.kind = Kind::Index;
    segment.index = index;
    return segment;
}

PathSegment PathSegment::unknown() { return PathSegment{}; }

// Front insertion gives root-first order: a role error gets "role", read_list then adds 1, and the
// record reader adds "messages", giving messages, 1, role.
ReadError& ReadError::within(PathSegment segment) {
    path_.insert(path_.begin(), std::move(segment));
    return *this;
}

// Keys and unknown segments take a dot unless they come first; an index is glued on in brackets.
// Example: messages, 1, role prints "messages[1].role"; index 0 then key name prints "[0].name".
std::string ReadError::path_text() const {
    if (path_.empty()) return ".";
    std::string out;
    bool first = true;
    for (const PathSegment& segment : path_) {
        switch (segment.kind) {
            case PathSegment::Kind::Index:
                out += '[';
                out += std::to_string(segment.index);
                out += ']';
                break;
            case PathSegment::Kind::Key:
                if (!first) out += '.';
                out += segment.key;
                break;
            case PathSegment::Kind::Unknown:
                if (!first) out += '.';
                out += '?';
                break;
        }
        first = false;
    }
    return out;
}

// A path of unknown segments alone would print only dots and question marks, so the message stands
// alone; once a key or index is present, unknown segments show as "?".
std::string ReadError::to_string() const {
    bool named = false;
    for (const PathSegment& segment : path_) {
        if (segment.kind != PathSegment::Kind::Unknown) {
            named = true;
            break;
        }
    }
    if (!named) return message_;
    return path_text() + ": " + message_;
}

namespace {

std::string quoted_name(std::string_view name) {
    std::string out = "`";
    out += name;
    out += '`';
    return out;
}

// A value written as JSON for a message; never throws (invalid UTF-8 is replaced).
std::string dump_for_message(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

ReadError missing_field(std::string_view name) { return ReadError("missing field " + quoted_name(name)); }

ReadError duplicate_field(std::string_view name) { return ReadError("duplicate field " + quoted_name(name)); }

// Example: expected names a, b, c give "unknown field `x`, expected one of `a`, `b`, `c`".
ReadError unknown_field(std::string_view name, std::span<const std::string_view> expected) {
    std::string message = "unknown field " + quoted_name(name) + ", ";
    if (expected.empty()) {
        message += "there are no fields";
    } else if (expected.size() == 1) {
        message += "expected " + quoted_name(expected[0]);
    } else if (expected.size() == 2) {
        message += "expected " + quoted_name(expected[0]) + " or " + quoted_name(expected[1]);
    } else {
        message += "expected one of ";
        for (std::size_t i = 0; i < expected.size(); ++i) {
            if (i > 0) message += ", ";
            message += quoted_name(expected[i]);
        }
    }
    return ReadError(std::move(message));
}

// Numbers keep their JSON spelling inside backticks; a string keeps its JSON quotes and escapes,
// so hi shows as string "hi". Containers are named by kind only, whatever their size.
std::string describe_value(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "integer `" + dump_for_message(value) + "`";
        case Json::value_t::number_float: return "floating point `" + dump_for_message(value) + "`";
        case Json::value_t::string: return "string " + dump_for_message(value);
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        case Json::value_t::binary: return "byte array";
        case Json::value_t::discarded: break;
    }
    return "unknown value";
}

ReadError invalid_type(const Json& found, std::string_view expected) {
    return ReadError("invalid type: " + describe_value(found) + ", expected " + std::string(expected));
}

ReadResult<std::string> read_string(const Json& value) {
    if (!value.is_string()) return invalid_type(value, "a string");
    return value.get_ref<const std::string&>();
}

ReadResult<bool> read_bool(const Json& value) {
    if (!value.is_boolean()) return invalid_type(value, "a boolean");
    return value.get<bool>();
}

// An integer held in the signed type may still be non-negative and is accepted; -3 is refused as a
// value, "invalid value: integer `-3`, expected u64", and a float such as 5.0 is refused as a
// type.
ReadResult<std::uint64_t> read_u64(const Json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        const std::int64_t number = value.get<std::int64_t>();
        if (number < 0) return ReadError("invalid value: integer `" + std::to_string(number) + "`, expected u64");
        return static_cast<std::uint64_t>(number);
    }
    return invalid_type(value, "u64");
}

// The copy is made only after the depth check passes, so a caller never holds a value deeper than
// the library's recursive walks allow.
ReadResult<Json> read_object(const Json& value) {
    if (!value.is_object()) return invalid_type(value, "a map");
    if (auto path = find_excessive_nesting(value)) return nesting_too_deep(std::move(*path));
    return value;
}

namespace {

// Whether the value's arrays and objects nest at most `levels` deep. The recursion stops at that
// many levels, so it stays as shallow as the limit, and it allocates nothing: the common case
// costs one plain walk, and only a value that fails is walked again for its path.
bool nesting_within(const Json& value, std::size_t levels) {
    if (!value.is_structured()) return true;
    // A container with no levels left is one too deep: with limit 1, [[ ]] reaches the inner array
    // with 0 left and fails, while [1] passes.
    if (levels == 0) return false;
    for (const Json& child : value) {
        if (child.is_structured() && !nesting_within(child, levels - 1)) return false;
    }
    return true;
}

}  // namespace

// The explicit-stack walk below runs only when the quick recursive check cannot be used or has
// failed, and it collects the path on the way down.
std::optional<std::vector<PathSegment>> find_excessive_nesting(const Json& value, std::size_t limit) {
    // A larger limit would let the recursion grow as deep as the caller asks: those values take
    // the explicit stack alone.
    if (limit <= kMaxJsonDepth && nesting_within(value, limit)) return std::nullopt;
    struct Frame {
        const Json* container;
        Json::const_iterator next;
        std::size_t position;
    };
    std::vector<Frame> stack;
    std::vector<PathSegment> path;
    auto too_deep = [&]() { return stack.size() > limit; };
    stack.push_back(Frame{&value, value.cbegin(), 0});
    if (too_deep()) return path;
    while (!stack.empty()) {
        Frame& top = stack.back();
        // The root was reached through no segment, so the path is already empty when its frame
        // pops.
        if (top.next == top.container->cend()) {
            stack.pop_back();
            if (!path.empty()) path.pop_back();
            continue;
        }
        const Json& child = *top.next;
        // Built before the iterator advances, because key() reads the member the iterator points
        // at.
        PathSegment segment =
            top.container->is_object() ? PathSegment::field(top.next.key()) : PathSegment::position(top.position);
        ++top.next;
        ++top.position;
        if (!child.is_structured()) continue;
        path.push_back(std::move(segment));
        stack.push_back(Frame{&child, child.cbegin(), 0});
        // Stops at the first container past the limit in input order: with limit 2, {"a":[[1]]}
        // pushes the root, a, and a's first element, reaching depth 3 with the path a, 0.
        if (too_deep()) return path;
    }
    return std::nullopt;
}

ReadError nesting_too_deep(std::vector<PathSegment> path) {
    return ReadError(std::move(path),
                     "arrays and objects nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
}

// try_emplace offers the current member count, so a new key is recorded exactly where emplace_back
// then puts its null member; an existing key keeps its earlier position and the object is left
// untouched. Example: with members a and b, key c gives (2, true), then a gives (0, false).
std::pair<std::size_t, bool> ObjectIndex::find_or_append(Json& object, std::string key) {
    auto* members = object.get_ptr<Json::object_t*>();
    const auto [entry, inserted] = positions_.try_emplace(key, members->size());
    if (inserted) members->emplace_back(std::move(key), Json());
    return {entry->second, inserted};
}

Json& ObjectIndex::member_at(Json& object, std::size_t position) {
    return (object.get_ptr<Json::object_t*>()->begin() + static_cast<std::ptrdiff_t>(position))->second;
}

namespace {

// Builds the value from parser events with an explicit stack of open containers, tracking the
// path for error messages.
class ValueBuilder {
public:
    ValueBuilder(DuplicateKeys duplicates, std::size_t max_depth) : duplicates_(duplicates), max_depth_(max_depth) {}

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool value) { return put(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return put(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)); }
    bool number_float(Json::number_float_t value, const std::string&) { return put(Json(value)); }
    bool string(std::string& value) { return put(Json(std::move(value))); }
    bool binary(Json::binary_t& value) { return put(Json::binary(std::move(value))); }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    // The slot is reserved now and filled by the next value event; under KeepLast a repeated key
    // points back at its first slot, so the later value overwrites the earlier one in place.
    bool key(std::string& name) {
        Open& top = stack_.back();
        const auto [position, inserted] = top.index.find_or_append(*top.container, name);
        if (!inserted && duplicates_ == DuplicateKeys::Refuse) {
            // The path leads to the object that holds the key; returning false ends the parse.
            error_ = ReadError(current_path(), "duplicate field `" + name + "`");
            return false;
        }
        top.slot = position;
        top.key = std::move(name);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const Json::exception& exception) {
        error_ = ReadError(strip_exception_id(exception.what()));
        return false;
    }

    std::optional<ReadError>& error() { return error_; }
    Json& root() { return root_; }

private:
    struct Open {
        Json* container;
        std::string key;       // of the member being read, for error paths
        std::size_t slot = 0;  // its position in the object
        ObjectIndex index;
    };

    // Example: "[x] message" becomes "message"; without "] " the text is kept whole.
    static std::string strip_exception_id(std::string_view text) {
        // The library's messages start with an identifier in brackets that only confuses readers.
        if (!text.empty() && text.front() == '[') {
            const std::size_t end = text.find("] ");
            if (end != std::string_view::npos) text.remove_prefix(end + 2);
        }
        return std::string(text);
    }

    // Each open container but the innermost adds where the next one sits: the key being read in an
    // object, or the last index in an array, since an open child is always its parent's newest
    // element. Example: a root object reading messages and an array of two elements, with an
    // object open, give messages, 1.
    std::vector<PathSegment> current_path() const {
        std::vector<PathSegment> path;
        for (std::size_t i = 0; i < stack_.size(); ++i) {
            const Json& container = *stack_[i].container;
            if (i + 1 == stack_.size()) break;
            if (container.is_object()) {
                path.push_back(PathSegment::field(stack_[i].key));
            } else {
                path.push_back(PathSegment::position(container.size() - 1));
            }
        }
        return path;
    }

    // Places a value in the innermost open container (or at the root) and returns where it went.
    Json* place(Json value) {
        // The returned pointer stays valid while the value is open, because its parent receives no
        // new members until the child closes.
        if (stack_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Open& top = stack_.back();
        if (top.container->is_object()) {
            Json& slot = ObjectIndex::member_at(*top.container, top.slot);
            slot = std::move(value);
            return &slot;
        }
        top.container->push_back(std::move(value));
        return &top.container->back();
    }

    bool put(Json value) {
        place(std::move(value));
        return true;
    }

    bool open(Json container) {
        Json* placed = place(std::move(container));
        // Pushing first makes the count include the new container and lets current_path name where
        // it sits; with max_depth 256 the 257th nested open fails.
        stack_.push_back(Open{placed, {}, 0, {}});
        if (stack_.size() > max_depth_) {
            std::vector<PathSegment> path = current_path();
            error_ = nesting_too_deep(std::move(path));
            return false;
        }
        return true;
    }

    bool close() {
        stack_.pop_back();
        return true;
    }

    DuplicateKeys duplicates_;
    std::size_t max_depth_;
    Json root_;
    std::vector<Open> stack_;
    std::optional<ReadError> error_;
};

}  // namespace

// The fourth argument asks for strict parsing, so text left over after the value is an error.
ReadResult<Json> parse_json_text(std::string_view text, DuplicateKeys duplicates, std::size_t max_depth) {
    ValueBuilder builder(duplicates, max_depth);
    bool ok = false;
    try {
        ok = Json::sax_parse(text, &builder, Json::input_format_t::json, true);
    } catch (const std::exception& exception) {
        return ReadError(exception.what());
    }
    // The builder's own message wins; the generic text covers a parser that stopped without one.
    if (!ok || builder.error()) {
        if (builder.error()) return std::move(*builder.error());
        return ReadError("invalid JSON text");
    }
    return std::move(builder.root());
}

}  // namespace vantel_parlan::json
