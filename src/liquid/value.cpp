/*
 * Implements the engine's tagged value. Each factory sets `type_` and fills only the fields that
 * kind uses: integers, floats and booleans inline, ranges as `int_` plus `range_last_`, and JSON
 * arrays and objects as a pointer into the caller's document. Strings and lists made by filters
 * live behind the shared `owner_`. The rest of the file builds the template-facing behaviour on
 * those fields: lookups, rendered text (Ruby-style floats and inspect output for objects),
 * equality, ordering, the empty and blank tests, and flattening. Every recursive walk carries a
 * depth and stops at a fixed bound, so deeply nested JSON cannot exhaust the stack.
 */
#include "liquid/value.hpp"

#include <charconv>
#include <cmath>
#include <algorithm>
#include <cstdio>

#include "json/limits.hpp"
#include "liquid/engine_error.hpp"
#include "liquid/text_utils.hpp"

namespace vantel_parlan::liquid {

Value Value::boolean(bool b) {
    Value v;
    v.type_ = Type::Bool;
    v.bool_ = b;
    return v;
}

Value Value::integer(std::int64_t i) {
    Value v;
    v.type_ = Type::Int;
    v.int_ = i;
    return v;
}

Value Value::floating(double f) {
    Value v;
    v.type_ = Type::Float;
    v.float_ = f;
    return v;
}

Value Value::borrowed_string(std::string_view s) {
    Value v;
    v.type_ = Type::String;
    v.string_ = s;
    return v;
}

Value Value::string(std::string s) {
    Value v;
    v.type_ = Type::String;
    // The view is taken from the heap string, not from `s`. Moving the shared pointer into
    // `owner_` afterwards leaves that string where it is, so `string_` stays valid for as long as
    // any copy of the value holds `owner_`.
    auto owned = std::make_shared<const std::string>(std::move(s));
    v.string_ = *owned;
    v.owner_ = std::move(owned);
    return v;
}

Value Value::array(ValueList items) {
    Value v;
    v.type_ = Type::Array;
    v.owner_ = std::make_shared<const ValueList>(std::move(items));
    return v;
}

// Strings, arrays and objects keep pointers into `json`, so the JSON must outlive the value and
// all its copies. Null and any other JSON kind become Nil.
Value Value::from_json(const Json& json) {
    switch (json.type()) {
        case Json::value_t::boolean: return boolean(json.get<bool>());
        case Json::value_t::number_integer: return integer(json.get<std::int64_t>());
        case Json::value_t::number_unsigned: {
            auto u = json.get<std::uint64_t>();
            // For example, 2^63 exceeds `INT64_MAX` and throws instead of returning.
            if (u <= static_cast<std::uint64_t>(INT64_MAX)) return integer(static_cast<std::int64_t>(u));
            // Integers are 64-bit signed here; a larger one fails rather than turning into a float
            // that prints a different number.
            throw_render("integer " + std::to_string(u) + " is too large (integers range from -2^63 to 2^63-1)");
        }
        case Json::value_t::number_float: return floating(json.get<double>());
        case Json::value_t::string: return borrowed_string(json.get_ref<const std::string&>());
        case Json::value_t::array: {
            Value v;
            v.type_ = Type::Array;
            v.json_ = &json;
            return v;
        }
        case Json::value_t::object: {
            Value v;
            v.type_ = Type::Object;
            v.json_ = &json;
            return v;
        }
        default: return Value();
    }
}

Value Value::range(std::int64_t first, std::int64_t last) {
    Value v;
    v.type_ = Type::Range;
    v.int_ = first;
    v.range_last_ = last;
    return v;
}

Value Value::empty_literal() {
    Value v;
    v.type_ = Type::Empty;
    return v;
}

Value Value::blank_literal() {
    Value v;
    v.type_ = Type::Blank;
    return v;
}

Value Value::drop(std::shared_ptr<const LoopDrop> drop) {
    Value v;
    v.type_ = Type::Drop;
    v.owner_ = std::move(drop);
    return v;
}

// Ranges are inclusive. `range(3, 5)` has a span of 2 and a size of 3, and `range(5, 3)` has size
// 0. The span of `INT64_MIN..INT64_MAX` is 2^64-1; it is clamped to `INT64_MAX - 1`, so the result
// never wraps past `INT64_MAX`. Objects and scalars report 0.
std::size_t Value::size() const noexcept {
    if (type_ == Type::Range) {
        if (range_last_ < int_) return 0;
        // Unsigned, since the span of a range over the whole integer line does not fit a signed one.
        auto span = static_cast<std::uint64_t>(range_last_) - static_cast<std::uint64_t>(int_);
        return static_cast<std::size_t>(std::min<std::uint64_t>(span, INT64_MAX - 1) + 1);
    }
    if (type_ != Type::Array) return 0;
    // `json_` is set only for arrays borrowed from JSON; an array built by `array()` keeps its
    // `ValueList` in `owner_`.
    if (json_ != nullptr) return json_->size();
    return static_cast<const ValueList*>(owner_.get())->size();
}

// `at` does no bounds check, so callers keep `index < size()`, as `lookup` does. For a range the
// element is computed as first plus index, with nothing stored.
Value Value::at(std::size_t index) const {
    if (type_ == Type::Range) return integer(int_ + static_cast<std::int64_t>(index));
    if (json_ != nullptr) return from_json((*json_)[index]);
    return (*static_cast<const ValueList*>(owner_.get()))[index];
}

// A linear scan of the ordered JSON that returns the first member whose key matches.
std::optional<Value> Value::object_get(std::string_view key) const {
    if (type_ != Type::Object) return std::nullopt;
    for (auto it = json_->begin(); it != json_->end(); ++it) {
        if (it.key() == key) return from_json(it.value());
    }
    return std::nullopt;
}

// A non-string key keeps an empty `string_`, so it never matches the command names. That leaves
// only integer indexing for non-string keys on arrays.
std::optional<Value> Value::lookup(const Value& key, bool command_allowed) const {
    switch (type_) {
        case Type::Object:
            if (key.type_ == Type::String) {
                // A real member is tried before the commands, so an object with a key "size"
                // yields that member, not its member count.
                if (auto found = object_get(key.string_)) return found;
            }
            if (command_allowed) {
                if (key.string_ == "size") return integer(static_cast<std::int64_t>(json_->size()));
                if (key.string_ == "first") {
                    // On an empty object `first` is present but nil; on a non-empty one it is a
                    // two-element `[key, value]` array of the first member in insertion order.
                    if (json_->empty()) return Value();
                    auto it = json_->begin();
                    return array({borrowed_string(it.key()), from_json(it.value())});
                }
            }
            return std::nullopt;
        case Type::Array:
        case Type::Range: {
            if (key.type_ == Type::Int) {
                auto n = static_cast<std::int64_t>(size());
                // Negative indexes count from the end. With n = 3, -1 maps to 2, while -4 maps to
                // -1 and yields nil. An out-of-range index gives a present nil rather than
                // nullopt.
                auto i = key.int_ < 0 ? key.int_ + n : key.int_;
                if (i < 0 || i >= n) return Value();
                return at(static_cast<std::size_t>(i));
            }
            if (command_allowed) {
                if (key.string_ == "size") return integer(static_cast<std::int64_t>(size()));
                if (key.string_ == "first") return size() == 0 ? Value() : at(0);
                if (key.string_ == "last") return size() == 0 ? Value() : at(size() - 1);
            }
            return std::nullopt;
        }
        case Type::String:
            if (command_allowed && key.string_ == "size") {
                return integer(static_cast<std::int64_t>(utf8_length(string_)));
            }
            return std::nullopt;
        case Type::Drop:
            // Only string keys reach the loop state; whatever `property` returns, including
            // nullopt, is passed through.
            if (key.type_ == Type::String) return as_drop().property(key.string_);
            return std::nullopt;
        case Type::Int:
            // Ruby's Integer#size: the bytes of a machine word.
            if (command_allowed && key.string_ == "size") return integer(8);
            return std::nullopt;
        default: return std::nullopt;
    }
}

// `index` is 1-based, and `rindex` counts the current item plus those after it. With length 5 and
// `index0` 1, `rindex` is 4 and `rindex0` is 3. A tablerow drop answers `col` and `row` but not
// `name` or `parentloop`.
std::optional<Value> LoopDrop::property(std::string_view key) const {
    if (key == "length") return Value::integer(length);
    if (key == "index") return Value::integer(index0 + 1);
    if (key == "index0") return Value::integer(index0);
    if (key == "rindex") return Value::integer(length - index0);
    if (key == "rindex0") return Value::integer(length - index0 - 1);
    if (key == "first") return Value::boolean(index0 == 0);
    if (key == "last") return Value::boolean(index0 == length - 1);
    if (!tablerow) {
        if (key == "name") return Value::borrowed_string(name);
        if (key == "parentloop") return parent ? Value::drop(parent) : Value();
        return std::nullopt;
    }
    if (key == "col") return Value::integer(col);
    if (key == "col0") return Value::integer(col - 1);
    if (key == "col_first") return Value::boolean(col == 1);
    if (key == "col_last") return Value::boolean(col == cols);
    if (key == "row") return Value::integer(row);
    return std::nullopt;
}

// Starts from the shortest round-trip scientific text, splits it into bare digits and an exponent,
// and lays the digits out again. For 1234.5, "1.2345e+03" gives digits "12345" and exponent 3, so
// four integer digits make "1234.5". For 100.0, "1e+02" gives digits "1" padded with zeros to
// "100.0".
void append_float(std::string& out, double f) {
    if (std::isnan(f)) {
        out += "NaN";
        return;
    }
    if (std::isinf(f)) {
        out += f < 0 ? "-Infinity" : "Infinity";
        return;
    }
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    bool negative = sci.front() == '-';
    if (negative) sci.remove_prefix(1);
    auto e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos)) {
        if (c != '.') digits += c;
    }
    int exponent = 0;
    // Skips a '+' sign, which `from_chars` does not accept; a '-' is parsed as part of the number.
    std::from_chars(sci.data() + e_pos + (sci[e_pos + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    if (negative) out += '-';
    // Exponents of 16 and above, or below -4, print in scientific form with at least two exponent
    // digits. For example, 1e20 prints as "1.0e+20" and 1e-5 as "1.0e-05", while 0.00012 (exponent
    // -4) prints as "0.00012".
    if (exponent >= 16 || exponent < -4) {
        out += digits[0];
        out += '.';
        out += digits.size() > 1 ? digits.substr(1) : "0";
        out += 'e';
        out += exponent < 0 ? '-' : '+';
        int mag = exponent < 0 ? -exponent : exponent;
        if (mag < 10) out += '0';
        out += std::to_string(mag);
        return;
    }
    if (exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
        return;
    }
    // Zero goes through here: "0e+00" gives digits "0" and exponent 0, which prints as "0.0".
    auto int_digits = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= int_digits) {
        out += digits;
        out.append(int_digits - digits.size(), '0');
        out += ".0";
    } else {
        out.append(digits, 0, int_digits);
        out += '.';
        out.append(digits, int_digits);
    }
}

namespace {

// Escapes only the quote, backslash, newline, tab and carriage return; every other byte, including
// other control bytes and UTF-8, is copied as is.
void append_inspect_string(std::string& out, std::string_view s) {
    out += '"';
    for (char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    out += '"';
}

// Ruby's inspect, which is how the reference prints an object.
void append_inspect(std::string& out, const Value& v, int depth);

void append_inspect_json(std::string& out, const Json& j, int depth) {
    append_inspect(out, Value::from_json(j), depth);
}

// Past depth 64 the rest is printed as "...". A range inspects as "first..last". Objects print as
// `{"key"=>value}` with members in insertion order, so `{"a":[1,"x"]}` becomes `{"a"=>[1, "x"]}`.
void append_inspect(std::string& out, const Value& v, int depth) {
    if (depth > 64) {
        out += "...";
        return;
    }
    switch (v.type()) {
        case Value::Type::Nil: out += "nil"; return;
        case Value::Type::String: append_inspect_string(out, v.as_string()); return;
        case Value::Type::Array:
        case Value::Type::Range:
            if (v.type() == Value::Type::Range) {
                v.append_to(out);
                return;
            }
            out += '[';
            for (std::size_t i = 0; i < v.size(); ++i) {
                if (i) out += ", ";
                append_inspect(out, v.at(i), depth + 1);
            }
            out += ']';
            return;
        case Value::Type::Object: {
            out += '{';
            bool first = true;
            for (auto it = v.object_json().begin(); it != v.object_json().end(); ++it) {
                if (!first) out += ", ";
                first = false;
                append_inspect_string(out, it.key());
                out += "=>";
                append_inspect_json(out, it.value(), depth + 1);
            }
            out += '}';
            return;
        }
        default: v.append_to(out);
    }
}

// Renders an array as its elements joined with no separator, descending into nested arrays, so
// `[1,[2,"a"]]` renders "12a". Objects print in inspect form wherever they appear. An array
// reached at depth 64 or deeper renders nothing.
void append_output(std::string& out, const Value& v, int depth) {
    if (v.type() == Value::Type::Array && depth < 64) {
        for (std::size_t i = 0; i < v.size(); ++i) append_output(out, v.at(i), depth + 1);
        return;
    }
    if (v.type() == Value::Type::Object) {
        append_inspect(out, v, depth);
        return;
    }
    if (v.type() == Value::Type::Array) return;
    v.append_to(out);
}

}  // namespace

// Nil and the `empty` and `blank` literals render as no text at all.
void Value::append_to(std::string& out) const {
    switch (type_) {
        case Type::Nil:
        case Type::Empty:
        case Type::Blank: return;
        case Type::Bool: out += bool_ ? "true" : "false"; return;
        case Type::Int: {
            char buf[24];
            auto res = std::to_chars(buf, buf + sizeof buf, int_);
            out.append(buf, res.ptr);
            return;
        }
        case Type::Float: append_float(out, float_); return;
        case Type::String: out += string_; return;
        case Type::Range:
            out += std::to_string(int_);
            out += "..";
            out += std::to_string(range_last_);
            return;
        case Type::Array:
        case Type::Object: append_output(out, *this, 0); return;
        case Type::Drop: out += as_drop().tablerow ? "Liquid::TablerowloopDrop" : "Liquid::ForloopDrop"; return;
    }
}

std::string Value::to_string() const {
    std::string out;
    append_to(out);
    return out;
}

namespace {
// Deeper structures than this compare as unequal and flatten no further: the caller's JSON may be
// nested arbitrarily deep, and the native stack may not.
constexpr int kMaxValueDepth = static_cast<int>(vantel_parlan::json::kMaxJsonDepth);

bool equal_at(const Value& a, const Value& b, int depth);
std::optional<int> compare_at(const Value& a, const Value& b, int depth);
void flatten_at(const Value& v, ValueList& out, int depth);
}  // namespace

// The public entry points start each recursive walk at depth 0.
bool values_equal(const Value& a, const Value& b) { return equal_at(a, b, 0); }
std::optional<int> values_compare(const Value& a, const Value& b) { return compare_at(a, b, 0); }
void flatten_into(const Value& v, ValueList& out) { flatten_at(v, out, 0); }

namespace {
// Two integers compare exactly. Any other pair of numbers compares as doubles, so 1 equals 1.0.
// Arrays and ranges compare element by element across kinds, so `range(1, 3)` equals `[1, 2, 3]`.
// Any other mix of kinds is unequal. Beyond `kMaxValueDepth` the answer is false even for
// identical structures.
bool equal_at(const Value& a, const Value& b, int depth) {
    using T = Value::Type;
    if (depth > kMaxValueDepth) return false;
    if (a.is_number() && b.is_number()) {
        if (a.type() == T::Int && b.type() == T::Int) return a.as_int() == b.as_int();
        return a.as_double() == b.as_double();
    }
    if (a.type() != b.type()) {
        if (a.is_array_like() && b.is_array_like()) {
            if (a.size() != b.size()) return false;
            for (std::size_t i = 0; i < a.size(); ++i) {
                if (!equal_at(a.at(i), b.at(i), depth + 1)) return false;
            }
            return true;
        }
        return false;
    }
    switch (a.type()) {
        case T::Nil:
        case T::Empty:
        case T::Blank: return true;
        case T::Bool: return a.as_bool() == b.as_bool();
        case T::String: return a.as_string() == b.as_string();
        case T::Range: return a.range_first() == b.range_first() && a.range_last() == b.range_last();
        case T::Array:
            if (a.size() != b.size()) return false;
            for (std::size_t i = 0; i < a.size(); ++i) {
                if (!equal_at(a.at(i), b.at(i), depth + 1)) return false;
            }
            return true;
        case T::Object: {
            const Json& ja = a.object_json();
            const Json& jb = b.object_json();
            // The same JSON node is equal to itself without a walk. Otherwise equal member counts,
            // plus each key of `a` found in `b` with an equal value, make the objects equal
            // regardless of key order.
            if (&ja == &jb) return true;
            if (ja.size() != jb.size()) return false;
            for (auto it = ja.begin(); it != ja.end(); ++it) {
                auto other = b.object_get(it.key());
                if (!other || !equal_at(Value::from_json(it.value()), *other, depth + 1)) return false;
            }
            return true;
        }
        // Loop drops are equal only when they are the same object.
        case T::Drop: return &a.as_drop() == &b.as_drop();
        default: return false;
    }
}

// Numbers order as in `equal_at`, and a NaN on either side makes the pair unordered. Strings order
// byte by byte. Arrays order lexicographically, with a shorter prefix first: `[1, 2]` comes before
// `[1, 2, 0]`. Every other pairing, including ranges, objects, booleans and mixed kinds, returns
// nullopt.
std::optional<int> compare_at(const Value& a, const Value& b, int depth) {
    if (depth > kMaxValueDepth) return std::nullopt;
    if (a.is_number() && b.is_number()) {
        if (a.type() == Value::Type::Int && b.type() == Value::Type::Int) {
            return a.as_int() < b.as_int() ? -1 : (a.as_int() > b.as_int() ? 1 : 0);
        }
        double x = a.as_double();
        double y = b.as_double();
        if (std::isnan(x) || std::isnan(y)) return std::nullopt;
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (a.is_string() && b.is_string()) {
        int c = a.as_string().compare(b.as_string());
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    if (a.type() == Value::Type::Array && b.type() == Value::Type::Array) {
        std::size_t n = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < n; ++i) {
            auto c = compare_at(a.at(i), b.at(i), depth + 1);
            if (!c) return std::nullopt;
            if (*c != 0) return c;
        }
        return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
    }
    return std::nullopt;
}

}  // namespace

// Nil, booleans, numbers, the `blank` literal and drops return nullopt: emptiness does not apply
// to them.
std::optional<bool> is_empty_value(const Value& v) {
    switch (v.type()) {
        case Value::Type::String: return v.as_string().empty();
        case Value::Type::Array:
        case Value::Type::Range: return v.size() == 0;
        case Value::Type::Object: return v.object_json().empty();
        case Value::Type::Empty: return true;
        default: return std::nullopt;
    }
}

// A string is blank when every byte is ASCII whitespace, and the empty string is blank too; a NUL
// byte makes it not blank. Numbers and drops are never blank.
std::optional<bool> is_blank_value(const Value& v) {
    switch (v.type()) {
        case Value::Type::Nil: return true;
        case Value::Type::Bool: return !v.as_bool();
        case Value::Type::String:
            for (char c : v.as_string()) {
                if (!is_ascii_space(c)) return false;
            }
            return true;
        case Value::Type::Blank: return true;
        case Value::Type::Empty: return true;
        case Value::Type::Array:
        case Value::Type::Range:
        case Value::Type::Object: return is_empty_value(v);
        default: return false;
    }
}

namespace {

// Arrays dissolve into their elements down to `kMaxValueDepth`; an array past that depth is pushed
// whole. A range expands into its integers, which need no further descent. Objects and scalars are
// pushed as they are.
void flatten_at(const Value& v, ValueList& out, int depth) {
    if (v.type() == Value::Type::Array && depth <= kMaxValueDepth) {
        for (std::size_t i = 0; i < v.size(); ++i) flatten_at(v.at(i), out, depth + 1);
        return;
    }
    if (v.type() == Value::Type::Range) {
        for (std::size_t i = 0; i < v.size(); ++i) out.push_back(v.at(i));
        return;
    }
    out.push_back(v);
}

}  // namespace

}  // namespace vantel_parlan::liquid
