// The engine's values: what variables, literals and filter results are while a template renders.
// Arrays and objects from the caller's JSON are borrowed, not copied; strings borrow from the JSON
// or the parsed template where they can and own their text when a filter made them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantel_parlan::liquid {

using Json = nlohmann::ordered_json;

class Value;
using ValueList = std::vector<Value>;
struct LoopDrop;

class Value {
public:
    enum class Type : std::uint8_t { Nil, Bool, Int, Float, String, Array, Object, Range, Empty, Blank, Drop };

    Value() = default;
    static Value boolean(bool b);
    static Value integer(std::int64_t i);
    static Value floating(double f);
    // The text must outlive every copy of the value (the caller's JSON or the parsed template).
    static Value borrowed_string(std::string_view s);
    static Value string(std::string s);
    static Value array(ValueList items);
    static Value from_json(const Json& json);
    static Value range(std::int64_t first, std::int64_t last);
    static Value empty_literal();
    static Value blank_literal();
    static Value drop(std::shared_ptr<const LoopDrop> drop);

    Type type() const noexcept { return type_; }
    bool is_nil() const noexcept { return type_ == Type::Nil; }
    bool is_string() const noexcept { return type_ == Type::String; }
    bool is_number() const noexcept { return type_ == Type::Int || type_ == Type::Float; }
    bool is_array_like() const noexcept { return type_ == Type::Array || type_ == Type::Range; }
    // Only nil and false are false.
    bool truthy() const noexcept { return !(type_ == Type::Nil || (type_ == Type::Bool && !bool_)); }

    bool as_bool() const noexcept { return bool_; }
    std::int64_t as_int() const noexcept { return int_; }
    double as_float() const noexcept { return float_; }
    double as_double() const noexcept { return type_ == Type::Int ? static_cast<double>(int_) : float_; }
    std::string_view as_string() const noexcept { return string_; }
    std::int64_t range_first() const noexcept { return int_; }
    std::int64_t range_last() const noexcept { return range_last_; }
    const LoopDrop& as_drop() const noexcept { return *static_cast<const LoopDrop*>(owner_.get()); }

    // Arrays and ranges, by position.
    std::size_t size() const noexcept;
    Value at(std::size_t index) const;

    // Objects: their JSON, and a key's value when present.
    const Json& object_json() const noexcept { return *json_; }
    std::optional<Value> object_get(std::string_view key) const;

    // `.size`, `.first`, `.last`, `[key]`, `[index]` as a template reads them; nullopt when absent.
    std::optional<Value> lookup(const Value& key, bool command_allowed) const;

    // Whether both refer to the same string or list (a value passed through unchanged).
    bool same_storage(const Value& other) const noexcept {
        return type_ == other.type_ && string_.data() == other.string_.data() && json_ == other.json_ &&
               owner_ == other.owner_;
    }

    // The text the value renders as.
    void append_to(std::string& out) const;
    std::string to_string() const;

private:
    Type type_ = Type::Nil;
    bool bool_ = false;
    union {
        std::int64_t int_ = 0;
        double float_;
    };
    std::int64_t range_last_ = 0;
    std::string_view string_;
    const Json* json_ = nullptr;         // borrowed array or object
    std::shared_ptr<const void> owner_;  // owned string, list or loop drop
};

// The loop state behind `forloop` and `tablerowloop`; shared so that a template may keep it.
struct LoopDrop {
    bool tablerow = false;
    std::string name;
    std::int64_t length = 0;
    std::int64_t index0 = 0;
    std::int64_t cols = 0;  // tablerow: columns per row, 0 for one row
    std::int64_t col = 1;
    std::int64_t row = 1;
    std::shared_ptr<const LoopDrop> parent;

    std::optional<Value> property(std::string_view key) const;
};

// Ruby's shortest round-trip float text: "1.0", "0.1", "1.0e+20", "1.0e-05", "Infinity", "NaN".
void append_float(std::string& out, double f);

// The equality a template's `==` uses: numbers across int and float, deep arrays and objects.
bool values_equal(const Value& a, const Value& b);
// Ordering for sort: nullopt when the two cannot be ordered.
std::optional<int> values_compare(const Value& a, const Value& b);
// `empty` and `blank` as conditions test them.
std::optional<bool> is_empty_value(const Value& v);
std::optional<bool> is_blank_value(const Value& v);
// An element of a flattened list walk: arrays nest into their elements, objects stay whole.
void flatten_into(const Value& v, ValueList& out);

}  // namespace vantel_parlan::liquid
