/*
 * Builds, converts, prints and compares template values. Each constructor sets a kind and a flag
 * (a safe string, a tuple, or a lazily described undefined) and stores either a scalar or a shared
 * pointer, whose owner may be empty when the text is only borrowed. Lists and dicts record their
 * nesting depth when built. JSON turns into values by copying or borrowing its strings, and values
 * turn back into JSON. Printing has str and repr forms, and comparison is structural with a depth
 * cap. The public conversions turn evaluation errors into Error results but let bad_alloc
 * propagate.
 */
#include "jinja/value.hpp"

#include <algorithm>
#include <cmath>
#include <new>

#include "jinja/limits.hpp"
#include "jinja/object.hpp"
#include "jinja/python_text.hpp"

namespace vantel_parlan::jinja {

std::string Error::to_string() const {
    if (line == 0) return message;
    std::string out = message + " (line " + std::to_string(line);
    if (column != 0) out += ", column " + std::to_string(column);
    out += ")";
    return out;
}

// An empty hint leaves ptr_ null, so undefined_message falls back to its generic "value is
// undefined".
Value Value::undefined(std::string hint) {
    Value v;
    if (!hint.empty()) v.ptr_ = std::make_shared<const std::string>(std::move(hint));
    return v;
}
namespace {

// What an undefined value made by undefined_name or undefined_attribute says about itself.
enum class LazyHint : std::int64_t { Name, DictAttribute, ListAttribute, TupleAttribute, StrAttribute, OtherAttribute };
constexpr int kLazyHintShift = 40;

}  // namespace

// Packs the hint kind above bit 40 and the name's length below it, and points ptr_ at the name's
// characters without owning them. The name must therefore outlive the value and all its copies.
// For example, "user" gives the integer (0 << 40) | 4 = 4.
Value Value::undefined_name(std::string_view name) {
    Value v;
    v.flag_ = true;
    v.scalar_.i =
        (static_cast<std::int64_t>(LazyHint::Name) << kLazyHintShift) | static_cast<std::int64_t>(name.size());
    // Aliasing an empty owner: the name is not owned and costs no allocation.
    v.ptr_ = std::shared_ptr<const void>(std::shared_ptr<const void>(), name.data());
    return v;
}

// Same packing as undefined_name, with the owner's kind chosen as the hint. For example, a dict
// and "foo" give (1 << 40) | 3, which undefined_message later turns back into "'dict object' has
// no attribute 'foo'".
Value Value::undefined_attribute(const Value& object, std::string_view name) {
    LazyHint hint = LazyHint::OtherAttribute;
    switch (object.kind()) {
        case Kind::Dict: hint = LazyHint::DictAttribute; break;
        case Kind::List: hint = object.is_tuple() ? LazyHint::TupleAttribute : LazyHint::ListAttribute; break;
        case Kind::String: hint = LazyHint::StrAttribute; break;
        default: break;
    }
    // Names that do not fit the length field, or owners described otherwise, get their message now.
    if (hint == LazyHint::OtherAttribute || name.size() >= (std::size_t{1} << kLazyHintShift))
        return undefined("'" + (object.is_none() ? std::string("None") : object.type_name() + " object") +
                         "' has no attribute '" + std::string(name) + "'");
    Value v;
    v.flag_ = true;
    v.scalar_.i = (static_cast<std::int64_t>(hint) << kLazyHintShift) | static_cast<std::int64_t>(name.size());
    v.ptr_ = std::shared_ptr<const void>(std::shared_ptr<const void>(), name.data());
    return v;
}

Value Value::none() {
    Value v;
    v.kind_ = Kind::None;
    return v;
}
Value Value::boolean(bool b) {
    Value v;
    v.kind_ = Kind::Bool;
    v.scalar_.b = b;
    return v;
}
Value Value::integer(std::int64_t i) {
    Value v;
    v.kind_ = Kind::Int;
    v.scalar_.i = i;
    return v;
}
Value Value::floating(double f) {
    Value v;
    v.kind_ = Kind::Float;
    v.scalar_.f = f;
    return v;
}
Value Value::string(std::string s, bool safe) {
    Value v;
    v.kind_ = Kind::String;
    v.flag_ = safe;
    v.ptr_ = std::make_shared<const std::string>(std::move(s));
    return v;
}
namespace {
// Saturates at UINT16_MAX instead of wrapping, so a deeply nested value never reports a shallow
// depth.
std::uint16_t nested_depth(std::uint16_t child) {
    return child == UINT16_MAX ? child : static_cast<std::uint16_t>(child + 1);
}
}  // namespace

// The depth is one more than the deepest item's. It is read before the items are moved into the
// shared list.
Value Value::list(ValueList items, bool tuple) {
    Value v;
    std::uint16_t child = 0;
    for (const auto& item : items) child = std::max(child, item.depth_);
    v.depth_ = nested_depth(child);
    v.kind_ = Kind::List;
    v.flag_ = tuple;
    v.ptr_ = std::make_shared<const ValueList>(std::move(items));
    return v;
}
// Keys count toward the depth as well as values, since a key may itself be a nested list.
Value Value::dict(ValueDict dict) {
    Value v;
    std::uint16_t child = 0;
    for (const auto& [key, item] : dict.items) child = std::max({child, key.depth_, item.depth_});
    v.depth_ = nested_depth(child);
    v.kind_ = Kind::Dict;
    v.ptr_ = std::make_shared<const ValueDict>(std::move(dict));
    return v;
}
Value Value::object(std::shared_ptr<Object> object) {
    Value v;
    v.kind_ = Kind::Object;
    v.ptr_ = std::move(object);
    return v;
}

namespace {

// A borrowed string refers to the JSON's own std::string, so that JSON must stay alive and
// unchanged while the value is used.
Value text_value(const std::string& text, bool borrow) {
    if (!borrow) return Value::string(text);
    return Value::borrowed_string(text);
}

// Depth is checked only when entering an array or object, with the top level at depth 0. A
// max_depth of 0 therefore rejects any array or object at all, while scalars always convert.
// Discarded and binary JSON both become None.
Value convert(const nlohmann::ordered_json& json, std::size_t depth, std::size_t max_depth, bool borrow) {
    using J = nlohmann::ordered_json;
    switch (json.type()) {
        case J::value_t::null:
        case J::value_t::discarded: return Value::none();
        case J::value_t::boolean: return Value::boolean(json.get<bool>());
        case J::value_t::number_integer: return Value::integer(json.get<std::int64_t>());
        case J::value_t::number_unsigned: {
            auto u = json.get<std::uint64_t>();
            // Integers are 64-bit signed here; a larger one fails rather than turning into a
            // float that prints a different number.
            if (u > static_cast<std::uint64_t>(INT64_MAX))
                fail("integer " + std::to_string(u) + " is too large (integers range from -2**63 to 2**63-1)");
            return Value::integer(static_cast<std::int64_t>(u));
        }
        case J::value_t::number_float: return Value::floating(json.get<double>());
        case J::value_t::string: return text_value(json.get_ref<const std::string&>(), borrow);
        case J::value_t::binary: return Value::none();
        case J::value_t::array: {
            // Items are converted in order and appended to a reserved list, so one conversion
            // failure discards everything built so far.
            if (depth >= max_depth) fail("input nested too deeply");
            ValueList items;
            items.reserve(json.size());
            for (const auto& item : json) items.push_back(convert(item, depth + 1, max_depth, borrow));
            return Value::list(std::move(items));
        }
        case J::value_t::object: {
            if (depth >= max_depth) fail("input nested too deeply");
            ValueDict dict;
            dict.items.reserve(json.size());
            for (auto it = json.begin(); it != json.end(); ++it)
                dict.items.emplace_back(text_value(it.key(), borrow),
                                        convert(it.value(), depth + 1, max_depth, borrow));
            return Value::dict(std::move(dict));
        }
    }
    return Value::none();
}

// Values deeper than kMaxValueDepth fail. Undefined and Object values skip every case and reach
// the final fail below.
nlohmann::ordered_json to_json_impl(const Value& v, std::size_t depth) {
    using J = nlohmann::ordered_json;
    if (depth > kMaxValueDepth) fail("value nested too deeply to convert to JSON");
    switch (v.kind()) {
        case Value::Kind::None: return nullptr;
        case Value::Kind::Bool: return v.as_bool();
        case Value::Kind::Int: return v.as_int();
        case Value::Kind::Float: return v.as_double();
        case Value::Kind::String: return v.as_string();
        case Value::Kind::List: {
            J arr = J::array();
            arr.get_ref<J::array_t&>().reserve(v.as_list().size());
            for (const auto& item : v.as_list()) arr.push_back(to_json_impl(item, depth + 1));
            return arr;
        }
        case Value::Kind::Dict: {
            J obj = J::object();
            const auto& items = v.as_dict().items;
            // Reserved first: growing the members moves them, and a JSON member's move may copy
            // the whole member. Keys that print alike (1 and "1") share one member, the last
            // value winning in the first one's place, as assigning by key does.
            auto& members = obj.get_ref<J::object_t&>();
            members.reserve(items.size());
            for (const auto& [key, item] : items) {
                // A non-string key becomes its printed form. For example, None gives "null", True
                // gives "true", and the integer 1 gives "1", which is why 1 and "1" collide below.
                std::string k;
                if (key.is_string())
                    k = key.as_string();
                else if (key.is_none())
                    k = "null";
                else if (key.is_bool())
                    k = key.as_bool() ? "true" : "false";
                else if (key.is_int() || key.is_float())
                    k = key.to_string();
                else
                    fail("keys must be str, int, float, bool or None, not " + key.type_name());
                J converted = to_json_impl(item, depth + 1);
                // Each key scans the members built so far, so a dict of n keys makes up to
                // n·(n−1)/2 key comparisons.
                auto same = std::find_if(members.begin(), members.end(),
                                         [&k](const auto& member) { return member.first == k; });
                if (same != members.end())
                    same->second = std::move(converted);
                else
                    members.emplace_back(std::move(k), std::move(converted));
            }
            return obj;
        }
        case Value::Kind::Undefined:
        case Value::Kind::Object: break;
    }
    fail("Object of type " + v.type_name() + " is not JSON serializable");
}

}  // namespace

// The text must outlive this value and every copy of it. Copies share the same non-owning pointer
// and add no reference count.
Value Value::borrowed_string(const std::string& text) {
    Value v;
    v.kind_ = Kind::String;
    // Aliasing an empty owner: no allocation and no reference count, the text is not owned.
    v.ptr_ = std::shared_ptr<const void>(std::shared_ptr<const void>(), &text);
    return v;
}

Result<Value> Value::borrow_json(const nlohmann::ordered_json& json, std::size_t max_depth) {
    try {
        return convert(json, 0, max_depth, true);
    } catch (const EvalError& e) {
        return Error{e.message};
    } catch (const std::bad_alloc&) {
        // The render's own handler reports it as memory running out, not as a value's fault.
        throw;
    } catch (const std::exception& e) {
        return Error{e.what()};
    }
}

// Copies every string, so the result stays valid after the JSON is gone.
Result<Value> Value::from_json(const nlohmann::ordered_json& json, std::size_t max_depth) {
    try {
        return convert(json, 0, max_depth, false);
    } catch (const EvalError& e) {
        return Error{e.message};
    } catch (const std::bad_alloc&) {
        // The render's own handler reports it as memory running out, not as a value's fault.
        throw;
    } catch (const std::exception& e) {
        return Error{e.what()};
    }
}

// Failures such as a non-serializable object, an unsupported key type or excessive depth come back
// as an Error carrying the message.
Result<nlohmann::ordered_json> Value::to_json() const {
    try {
        return to_json_impl(*this, 0);
    } catch (const EvalError& e) {
        return Error{e.message};
    } catch (const std::bad_alloc&) {
        // The render's own handler reports it as memory running out, not as a value's fault.
        throw;
    } catch (const std::exception& e) {
        return Error{e.what()};
    }
}

// Only objects can be callable, and the object itself decides through its own is_callable.
bool Value::is_callable() const noexcept { return kind_ == Kind::Object && as_object()->is_callable(); }

// Non-numeric kinds read as 0.0, and booleans read as 1.0 or 0.0.
double Value::as_double() const noexcept {
    switch (kind_) {
        case Kind::Float: return scalar_.f;
        case Kind::Int: return static_cast<double>(scalar_.i);
        case Kind::Bool: return scalar_.b ? 1.0 : 0.0;
        default: return 0.0;
    }
}

// Decodes the packing from undefined_name and undefined_attribute: the low 40 bits give the name's
// length and the upper bits give the hint. OtherAttribute is never packed, so it falls through to
// the stored message.
std::string Value::undefined_message() const {
    if (flag_) {
        const auto size = static_cast<std::size_t>(scalar_.i & ((std::int64_t{1} << kLazyHintShift) - 1));
        const std::string name(static_cast<const char*>(ptr_.get()), size);
        switch (static_cast<LazyHint>(scalar_.i >> kLazyHintShift)) {
            case LazyHint::Name: return "'" + name + "' is undefined";
            case LazyHint::DictAttribute: return "'dict object' has no attribute '" + name + "'";
            case LazyHint::ListAttribute: return "'list object' has no attribute '" + name + "'";
            case LazyHint::TupleAttribute: return "'tuple object' has no attribute '" + name + "'";
            case LazyHint::StrAttribute: return "'str object' has no attribute '" + name + "'";
            case LazyHint::OtherAttribute: break;
        }
    }
    // ptr_ here owns a std::string, made by undefined(hint) or by undefined_attribute's eager
    // path.
    if (ptr_) return *static_cast<const std::string*>(ptr_.get());
    return "value is undefined";
}

// Empty strings, lists and dicts are false, as are zero numbers, None and undefined. Every object
// is true regardless of its contents.
bool Value::truthy() const noexcept {
    switch (kind_) {
        case Kind::Undefined:
        case Kind::None: return false;
        case Kind::Bool: return scalar_.b;
        case Kind::Int: return scalar_.i != 0;
        case Kind::Float: return scalar_.f != 0.0;
        case Kind::String: return !as_string().empty();
        case Kind::List: return !as_list().empty();
        case Kind::Dict: return !as_dict().items.empty();
        case Kind::Object: return true;
    }
    return false;
}

namespace {

void append_repr(std::string& out, const Value& v, std::size_t depth);

// The str form prints undefined as nothing and strings as their raw text. Every other kind uses
// the repr form.
void append_str(std::string& out, const Value& v, std::size_t depth) {
    switch (v.kind()) {
        case Value::Kind::Undefined: return;
        case Value::Kind::String: out += v.as_string(); return;
        default: append_repr(out, v, depth);
    }
}

// Safe strings print wrapped as Markup('...'). Nested items recurse with depth + 1 and fail past
// kMaxValueDepth.
void append_repr(std::string& out, const Value& v, std::size_t depth) {
    if (depth > kMaxValueDepth) fail("value nested too deeply to print");
    switch (v.kind()) {
        case Value::Kind::Undefined: out += "Undefined"; return;
        case Value::Kind::None: out += "None"; return;
        case Value::Kind::Bool: out += v.as_bool() ? "True" : "False"; return;
        case Value::Kind::Int: out += std::to_string(v.as_int()); return;
        case Value::Kind::Float: out += float_repr(v.as_double()); return;
        case Value::Kind::String:
            if (v.is_safe()) {
                out += "Markup(" + string_repr(v.as_string()) + ")";
            } else {
                out += string_repr(v.as_string());
            }
            return;
        case Value::Kind::List: {
            const auto& items = v.as_list();
            out += v.is_tuple() ? '(' : '[';
            for (std::size_t i = 0; i < items.size(); ++i) {
                if (i) out += ", ";
                append_repr(out, items[i], depth + 1);
            }
            // A one-item tuple keeps its trailing comma, printing as (1,) so that it is not read
            // as a parenthesized value.
            if (v.is_tuple() && items.size() == 1) out += ',';
            out += v.is_tuple() ? ')' : ']';
            return;
        }
        case Value::Kind::Dict: {
            out += '{';
            bool first = true;
            for (const auto& [key, item] : v.as_dict().items) {
                if (!first) out += ", ";
                first = false;
                append_repr(out, key, depth + 1);
                out += ": ";
                append_repr(out, item, depth + 1);
            }
            out += '}';
            return;
        }
        case Value::Kind::Object: {
            // Objects print their members through repr() again; a namespace may hold itself.
            thread_local std::size_t object_depth = 0;
            if (object_depth > kMaxValueDepth) fail("value nested too deeply to print");
            ++object_depth;
            try {
                out += v.as_object()->repr();
            } catch (...) {
                --object_depth;
                throw;
            }
            --object_depth;
            return;
        }
    }
}

}  // namespace

void Value::append_to(std::string& out) const { append_str(out, *this, 0); }

// Strings are returned as a copy of their text directly, without going through append_str.
std::string Value::to_string() const {
    if (kind_ == Kind::String) return as_string();
    std::string out;
    append_str(out, *this, 0);
    return out;
}

std::string Value::repr() const {
    std::string out;
    append_repr(out, *this, 0);
    return out;
}

std::string Value::type_name() const {
    switch (kind_) {
        case Kind::Undefined: return "Undefined";
        case Kind::None: return "NoneType";
        case Kind::Bool: return "bool";
        case Kind::Int: return "int";
        case Kind::Float: return "float";
        case Kind::String: return "str";
        // For lists, flag_ marks a tuple.
        case Kind::List: return flag_ ? "tuple" : "list";
        case Kind::Dict: return "dict";
        case Kind::Object: return as_object()->type_name();
    }
    return "object";
}

// Scalars are compared by value and everything else by pointer identity. Two equal strings held in
// separate allocations are not identical, and a NaN float is never identical to itself.
bool Value::identical(const Value& other) const noexcept {
    if (kind_ != other.kind_) return false;
    switch (kind_) {
        case Kind::Undefined:
        case Kind::None: return true;
        case Kind::Bool: return scalar_.b == other.scalar_.b;
        case Kind::Int: return scalar_.i == other.scalar_.i;
        case Kind::Float: return scalar_.f == other.scalar_.f;
        default: return ptr_ == other.ptr_;
    }
}

// String keys match only string keys with the same text. Other keys use values_equal, so the
// integer 1 finds an entry keyed by the float 1.0.
const Value* ValueDict::find(const Value& key) const {
    if (key.is_string()) return find(std::string_view(key.as_string()));
    for (const auto& [k, v] : items)
        if (values_equal(k, key)) return &v;
    return nullptr;
}

// Matches string keys only and returns the first match, in insertion order.
const Value* ValueDict::find(std::string_view key) const {
    for (const auto& [k, v] : items)
        if (k.is_string() && k.as_string() == key) return &v;
    return nullptr;
}

namespace {

// Any int and float pair compares as doubles, so 1 == 1.0. A list never equals a tuple: [1, 2] and
// (1, 2) differ. Dicts compare regardless of order: equal sizes, and each key of a found in b with
// an equal value. Objects compare by identity.
bool equal_impl(const Value& a, const Value& b, std::size_t depth) {
    if (depth > kMaxValueDepth) fail("value nested too deeply to compare");
    if (a.is_number() && b.is_number()) {
        if (a.is_float() || b.is_float()) return a.as_double() == b.as_double();
        return a.as_int() == b.as_int();
    }
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case Value::Kind::Undefined:
        case Value::Kind::None: return true;
        case Value::Kind::String: return a.as_string() == b.as_string();
        case Value::Kind::List: {
            if (a.is_tuple() != b.is_tuple()) return false;
            const auto& x = a.as_list();
            const auto& y = b.as_list();
            if (x.size() != y.size()) return false;
            for (std::size_t i = 0; i < x.size(); ++i)
                if (!equal_impl(x[i], y[i], depth + 1)) return false;
            return true;
        }
        case Value::Kind::Dict: {
            const auto& x = a.as_dict();
            const auto& y = b.as_dict();
            if (x.items.size() != y.items.size()) return false;
            for (const auto& [key, item] : x.items) {
                const Value* other = y.find(key);
                if (!other || !equal_impl(item, *other, depth + 1)) return false;
            }
            return true;
        }
        case Value::Kind::Object: return a.as_object() == b.as_object();
        default: return false;
    }
}

}  // namespace

bool values_equal(const Value& a, const Value& b) { return equal_impl(a, b, 0); }

// Removes and returns the first keyword argument with this name, so a second take of the same name
// finds the next one or nothing. A missing name yields a default-constructed Value.
Value CallArgs::take(std::string_view name) {
    for (auto it = kwargs.begin(); it != kwargs.end(); ++it) {
        if (it->first == name) {
            Value v = std::move(it->second);
            kwargs.erase(it);
            return v;
        }
    }
    return {};
}

// A positional argument at index i takes precedence over a keyword argument of the same name.
// Nothing is removed, so later take calls still see the keyword.
Value CallArgs::get(std::size_t i, std::string_view name, Value fallback) {
    if (i < args.size()) return args[i];
    for (const auto& [k, v] : kwargs)
        if (k == name) return v;
    return fallback;
}

// These defaults make a plain object uncallable, give it no attributes, refuse any assignment by
// returning false, and print it as <type object>.
Value Object::call(Renderer&, CallArgs&) { fail("'" + type_name() + "' object is not callable"); }
Value Object::attribute(std::string_view name) const {
    return Value::undefined("'" + type_name() + " object' has no attribute '" + std::string(name) + "'");
}
bool Object::set_attribute(std::string_view, Value) { return false; }
std::string Object::repr() const { return "<" + type_name() + " object>"; }

}  // namespace vantel_parlan::jinja
