#pragma once
// The engine's value model, shaped after the reference engine's Python values: undefined and
// none are distinct, integers (64-bit, exact) and floats are kept apart, lists and tuples differ
// only in how they print, maps keep insertion order. Lists and maps are immutable once built
// (templates run sandboxed), so values share them by reference and copy cheaply.
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "jinja/limits.hpp"
#include "jinja/result.hpp"

namespace vantel_parlan::jinja {

class Value;
class Object;

// Bytes one list element counts against a render's allocation budget. Fixed rather than
// sizeof(Value), so that the limits a template meets do not move with the value's layout.
inline constexpr std::size_t kCountedValueBytes = 48;
using ValueList = std::vector<Value>;
using KeywordArgs = std::vector<std::pair<std::string, Value>>;

struct ValueDict {
    std::vector<std::pair<Value, Value>> items;
    const Value* find(const Value& key) const;
    const Value* find(std::string_view key) const;
};

class Value {
public:
    enum class Kind : std::uint8_t { Undefined, None, Bool, Int, Float, String, List, Dict, Object };

    Value() = default;  // undefined
    static Value undefined(std::string hint = {});
    // Undefined values whose message is written only if it is ever shown ("'name' is undefined",
    // "'dict object' has no attribute 'name'"). `name` must outlive the value, as the text of
    // the template being rendered does: templates test for missing names and members often.
    static Value undefined_name(std::string_view name);
    static Value undefined_attribute(const Value& object, std::string_view name);
    static Value none();
    static Value boolean(bool b);
    static Value integer(std::int64_t i);
    static Value floating(double f);
    static Value string(std::string s, bool safe = false);
    static Value list(ValueList items, bool tuple = false);
    static Value dict(ValueDict dict);
    static Value object(std::shared_ptr<Object> object);

    // Fails on input nested deeper than max_depth.
    static Result<Value> from_json(const nlohmann::ordered_json& json, std::size_t max_depth = kMaxValueDepth);
    // As from_json, but strings refer to the JSON's own text instead of copying it: the JSON
    // must outlive the value and everything made from it. Renders use this for their variables.
    static Result<Value> borrow_json(const nlohmann::ordered_json& json, std::size_t max_depth = kMaxValueDepth);
    // Fails for undefined values and callables, which have no JSON form.
    Result<nlohmann::ordered_json> to_json() const;

    Kind kind() const noexcept { return kind_; }
    bool is_undefined() const noexcept { return kind_ == Kind::Undefined; }
    bool is_none() const noexcept { return kind_ == Kind::None; }
    bool is_bool() const noexcept { return kind_ == Kind::Bool; }
    bool is_int() const noexcept { return kind_ == Kind::Int; }
    bool is_float() const noexcept { return kind_ == Kind::Float; }
    // Booleans count as numbers, as they do in Python.
    bool is_number() const noexcept { return kind_ == Kind::Int || kind_ == Kind::Float || kind_ == Kind::Bool; }
    bool is_string() const noexcept { return kind_ == Kind::String; }
    bool is_list() const noexcept { return kind_ == Kind::List; }
    bool is_tuple() const noexcept { return kind_ == Kind::List && flag_; }
    bool is_dict() const noexcept { return kind_ == Kind::Dict; }
    bool is_object() const noexcept { return kind_ == Kind::Object; }
    bool is_callable() const noexcept;
    // Strings marked safe (escape leaves them alone).
    bool is_safe() const noexcept { return kind_ == Kind::String && flag_; }

    bool as_bool() const noexcept { return scalar_.b; }
    std::int64_t as_int() const noexcept { return kind_ == Kind::Bool ? scalar_.b : scalar_.i; }
    // Any number as a double.
    double as_double() const noexcept;
    const std::string& as_string() const noexcept { return *static_cast<const std::string*>(ptr_.get()); }
    const ValueList& as_list() const noexcept { return *static_cast<const ValueList*>(ptr_.get()); }
    const ValueDict& as_dict() const noexcept { return *static_cast<const ValueDict*>(ptr_.get()); }
    Object* as_object() const noexcept { return static_cast<Object*>(const_cast<void*>(ptr_.get())); }
    // For undefined values: what was missing, as the reference engine words it.
    std::string undefined_message() const;

    // Python truthiness.
    bool truthy() const noexcept;
    // str() of the value as the reference prints it (undefined prints as nothing).
    std::string to_string() const;
    void append_to(std::string& out) const;
    // repr() of the value (strings quoted), as in printed lists and maps.
    std::string repr() const;
    // Python's type name, for error messages.
    std::string type_name() const;
    // Levels of lists and maps inside this value (0 for scalars), saturating at 65535.
    std::uint16_t depth() const noexcept { return depth_; }
    // Same object for containers, same value for scalars (the `sameas` test).
    bool identical(const Value& other) const noexcept;

    // A string value that refers to text it does not own; the text must outlive the value.
    static Value borrowed_string(const std::string& text);

private:
    Kind kind_ = Kind::Undefined;
    bool flag_ = false;  // String: marked safe. List: a tuple. Undefined: the message is made when asked.
    std::uint16_t depth_ = 0;
    union {
        bool b;
        std::int64_t i;
        double f;
    } scalar_{};
    // The string, list, map or object; the hint of an undefined value. One pointer for all of
    // them keeps a value at 32 bytes and a copy at one reference count.
    std::shared_ptr<const void> ptr_;
};

// Python == between values (1 == 1.0 == True, maps compare unordered).
bool values_equal(const Value& a, const Value& b);

}  // namespace vantel_parlan::jinja
