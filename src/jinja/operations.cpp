// Operators, attribute and item access, slicing and iteration with Python's semantics.
#include <cmath>
#include <limits>

#include "jinja/builtins.hpp"
#include "jinja/python_text.hpp"
#include "jinja/renderer.hpp"
#include "text/substring_search.hpp"

namespace vantel_parlan::jinja {

// Raises the undefined value's own message, so an operation on a missing variable reports why the
// variable is missing rather than a type mismatch; defined values pass through untouched.
void require_defined(const Value& value) {
    if (value.is_undefined()) fail(value.undefined_message());
}

// Builds the subject of Python-style error messages: "None" on its own, otherwise the type name
// followed by " object", as in "'list object' has no attribute 'x'".
std::string object_description(const Value& value) {
    if (value.is_none()) return "None";
    return value.type_name() + " object";
}

namespace {

// Raises Python's wording for an operator that has no rule for this pair of operand types; the
// type names of both operands go into the text.
[[noreturn]] void unsupported(std::string_view op, const Value& a, const Value& b) {
    fail("unsupported operand type(s) for " + std::string(op) + ": '" + a.type_name() + "' and '" + b.type_name() +
         "'");
}

// Runs one of the overflow-reporting builtins below and fails instead of letting the result wrap;
// the builtins return true when the exact result does not fit in int64, for example INT64_MAX + 1.
template <typename Op>
std::int64_t checked(Op op, std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (op(a, b, &r)) fail("integer overflow");
    return r;
}
// These three lambdas give the compiler's overflow builtins one shared signature, so checked can
// take any of them as its Op.
constexpr auto add_op = [](std::int64_t a, std::int64_t b, std::int64_t* r) { return __builtin_add_overflow(a, b, r); };
constexpr auto sub_op = [](std::int64_t a, std::int64_t b, std::int64_t* r) { return __builtin_sub_overflow(a, b, r); };
constexpr auto mul_op = [](std::int64_t a, std::int64_t b, std::int64_t* r) { return __builtin_mul_overflow(a, b, r); };

// Python's float modulo takes the sign of the divisor, while std::fmod takes the sign of the
// dividend. When the signs differ and the remainder is nonzero, adding b moves it into range:
// fmod(-7, 3) is -1, and -1 + 3 gives 2, matching Python's -7 % 3.
double python_fmod(double a, double b) {
    double m = std::fmod(a, b);
    if (m != 0 && ((m < 0) != (b < 0))) m += b;
    return m;
}

// Repeats a sequence a given number of times. A zero or negative count gives an empty value of the
// same kind, keeping the string's safe mark or the list's tuple-ness.
Value repeat(Renderer& renderer, const Value& seq, std::int64_t times) {
    if (times <= 0) return seq.is_string() ? Value::string("", seq.is_safe()) : Value::list({}, seq.is_tuple());
    if (seq.is_string()) {
        const std::string& s = seq.as_string();
        // Tests the limit by dividing before multiplying, so a huge count cannot overflow s.size()
        // * times. An oversized result is handed to check_size as one byte over max_output_bytes.
        // The empty-string test avoids dividing by zero.
        if (!s.empty() && static_cast<std::uint64_t>(times) > renderer.limits().max_output_bytes / s.size())
            renderer.check_size(renderer.limits().max_output_bytes + 1);
        // The exact byte count is charged before reserve, so the allocation is accounted for
        // before memory is taken.
        renderer.check_allocation(s.size() * static_cast<std::size_t>(times));
        std::string out;
        out.reserve(s.size() * static_cast<std::size_t>(times));
        for (std::int64_t i = 0; i < times; ++i) out += s;
        return Value::string(std::move(out), seq.is_safe());
    }
    const ValueList& items = seq.as_list();
    // The same divide-first test, against max_sequence_length: with 3 items and a limit of 10, a
    // count of 4 is refused because 4 > 10 / 3 = 3.
    if (!items.empty() && static_cast<std::uint64_t>(times) > renderer.limits().max_sequence_length / items.size())
        fail("list too long (limit " + std::to_string(renderer.limits().max_sequence_length) + " items)");
    const std::size_t length = items.size() * static_cast<std::size_t>(times);
    // charge counts the items, while check_allocation estimates their memory at kCountedValueBytes
    // apiece.
    renderer.charge(length);
    renderer.check_allocation(length * kCountedValueBytes);
    ValueList out;
    out.reserve(length);
    for (std::int64_t i = 0; i < times; ++i) out.insert(out.end(), items.begin(), items.end());
    return Value::list(std::move(out), seq.is_tuple());
}

}  // namespace

// Dispatches on the operator text. Each branch either returns a value or calls fail, and text that
// matches no branch ends in "unknown operator".
Value binary_operation(Renderer& renderer, std::string_view op, const Value& a, const Value& b) {
    // "~" joins the text forms of both operands, so numbers and undefined values join too, and the
    // result is never marked safe. When both operands are strings, the size is checked before
    // building; it is checked again afterwards because converting other values can produce longer
    // text.
    if (op == "~") {
        if (a.is_string() && b.is_string()) {
            renderer.check_size(a.as_string().size() + b.as_string().size());
            renderer.check_allocation(a.as_string().size() + b.as_string().size());
        }
        std::string s = a.to_string();
        b.append_to(s);
        renderer.check_size(s.size());
        return Value::string(std::move(s));
    }
    require_defined(a);
    // An undefined value formats as empty text with "%s"; other conversions refuse it.
    if (!(op == "%" && a.is_string())) require_defined(b);
    // A float on either side turns the whole operation into double arithmetic, so 1 + 2.5 gives
    // 3.5. Only two non-float numbers take the checked int64 path.
    bool numbers = a.is_number() && b.is_number();
    bool floats = numbers && (a.is_float() || b.is_float());
    if (op == "+") {
        if (numbers) {
            if (floats) return Value::floating(a.as_double() + b.as_double());
            return Value::integer(checked(add_op, a.as_int(), b.as_int()));
        }
        if (a.is_string() && b.is_string()) {
            // The combined length is checked against both the output limit and the allocation
            // limit before either join below is built.
            renderer.check_size(a.as_string().size() + b.as_string().size());
            renderer.check_allocation(a.as_string().size() + b.as_string().size());
            // A string marked safe escapes the plain string it is added to, as markup does.
            if (a.is_safe() != b.is_safe()) {
                std::string left = a.is_safe() ? a.as_string() : html_escape_text(a.as_string());
                std::string right = b.is_safe() ? b.as_string() : html_escape_text(b.as_string());
                return Value::string(left + right, true);
            }
            return Value::string(a.as_string() + b.as_string(), a.is_safe());
        }
        // Lists join only with lists and tuples only with tuples, as in Python; a list plus a
        // tuple falls through to the errors below. The result takes its kind from a.
        if (a.is_list() && b.is_list() && a.is_tuple() == b.is_tuple()) {
            std::size_t n = a.as_list().size() + b.as_list().size();
            if (n > renderer.limits().max_sequence_length) fail("list too long");
            renderer.charge(n);
            renderer.check_allocation(n * kCountedValueBytes);
            ValueList items;
            items.reserve(n);
            items.insert(items.end(), a.as_list().begin(), a.as_list().end());
            items.insert(items.end(), b.as_list().begin(), b.as_list().end());
            return Value::list(std::move(items), a.is_tuple());
        }
        // This mirrors Python's message, so a's type name appears twice.
        if (a.is_string() || b.is_string())
            fail("can only concatenate " + a.type_name() + " (not \"" + b.type_name() + "\") to " + a.type_name());
        unsupported(op, a, b);
    }
    if (op == "-") {
        if (!numbers) unsupported(op, a, b);
        if (floats) return Value::floating(a.as_double() - b.as_double());
        return Value::integer(checked(sub_op, a.as_int(), b.as_int()));
    }
    if (op == "*") {
        if (numbers) {
            if (floats) return Value::floating(a.as_double() * b.as_double());
            return Value::integer(checked(mul_op, a.as_int(), b.as_int()));
        }
        // Repetition accepts the count on either side, and a bool counts as an int.
        if ((a.is_string() || a.is_list()) && (b.is_int() || b.is_bool())) return repeat(renderer, a, b.as_int());
        if ((b.is_string() || b.is_list()) && (a.is_int() || a.is_bool())) return repeat(renderer, b, a.as_int());
        // For a sequence combined with a non-int, the message names whichever operand is a number,
        // so "ab" * 2.0 reports 'float'.
        if (a.is_string() || b.is_string() || a.is_list() || b.is_list())
            fail("can't multiply sequence by non-int of type '" + (a.is_number() ? a : b).type_name() + "'");
        unsupported(op, a, b);
    }
    // True division always returns a float, even for two ints: 7 / 2 gives 3.5. The zero test
    // reads the double value, so both 0 and 0.0 trip it; only the message depends on whether a
    // float is involved.
    if (op == "/") {
        if (!numbers) unsupported(op, a, b);
        if (b.as_double() == 0) fail(floats ? "float division by zero" : "division by zero");
        return Value::floating(a.as_double() / b.as_double());
    }
    if (op == "//") {
        if (!numbers) unsupported(op, a, b);
        // Float floor division takes the floor of the true quotient, so 7.0 // 2 gives 3.0.
        if (floats) {
            if (b.as_double() == 0) fail("float floor division by zero");
            return Value::floating(std::floor(a.as_double() / b.as_double()));
        }
        // C++ integer division truncates toward zero. When there is a remainder and the signs
        // differ, decrementing gives Python's floor: for -7 // 2, q starts at -3, the remainder -1
        // is nonzero and the signs differ, so q becomes -4. INT64_MIN // -1 is refused because its
        // quotient does not fit in int64.
        std::int64_t x = a.as_int(), y = b.as_int();
        if (y == 0) fail("integer division or modulo by zero");
        if (x == INT64_MIN && y == -1) fail("integer overflow");
        std::int64_t q = x / y;
        if ((x % y != 0) && ((x < 0) != (y < 0))) --q;
        return Value::integer(q);
    }
    if (op == "%") {
        // A safe left operand is formatted with percent_format's third argument set to true, and
        // the result keeps the safe mark; a plain string formats without that flag.
        if (a.is_safe()) {
            std::string s = percent_format(a.as_string(), b, true);
            renderer.check_size(s.size());
            return Value::string(std::move(s), true);
        }
        if (a.is_string()) {
            std::string s = percent_format(a.as_string(), b);
            renderer.check_size(s.size());
            return Value::string(std::move(s));
        }
        // Numeric modulo uses Python's sign rule, by python_fmod for floats and by the correction
        // below for ints.
        if (!numbers) unsupported(op, a, b);
        if (floats) {
            if (b.as_double() == 0) fail("float modulo");
            return Value::floating(python_fmod(a.as_double(), b.as_double()));
        }
        std::int64_t x = a.as_int(), y = b.as_int();
        if (y == 0) fail("integer division or modulo by zero");
        // Every integer is divisible by -1, so the remainder is 0. Returning early also keeps
        // INT64_MIN % -1 from ever being computed, which C++ leaves undefined.
        if (y == -1) return Value::integer(0);
        // This applies the same sign correction as python_fmod: in C++, -7 % 3 gives -1; adding 3
        // gives 2.
        std::int64_t m = x % y;
        if (m != 0 && ((m < 0) != (y < 0))) m += y;
        return Value::integer(m);
    }
    // Two ints with a non-negative exponent stay integers through checked exponentiation by
    // squaring, so 2 ** 10 gives 1024. A negative exponent or any float goes through std::pow and
    // gives a float, so 2 ** -1 gives 0.5.
    if (op == "**") {
        if (!numbers) unsupported("** or pow()", a, b);
        if (!floats && b.as_int() >= 0) {
            std::int64_t base = a.as_int(), exp = b.as_int(), result = 1;
            // Trace of 3 ** 5: exp 5 is odd, so result becomes 3, exp becomes 2 and base 9; exp 2
            // is even, so exp becomes 1 and base 81; exp 1 is odd, so result becomes 243 and exp
            // becomes 0. The test on the next squaring skips that last square, which could
            // overflow for nothing.
            while (exp > 0) {
                if (exp & 1) result = checked(mul_op, result, base);
                exp >>= 1;
                if (exp) base = checked(mul_op, base, base);
            }
            return Value::integer(result);
        }
        // Zero to a negative power is an error, as in Python, rather than the infinity that
        // std::pow would return.
        if (a.as_double() == 0 && b.as_double() < 0) fail("0.0 cannot be raised to a negative power");
        return Value::floating(std::pow(a.as_double(), b.as_double()));
    }
    fail("unknown operator " + std::string(op));
}

namespace {

// Returns -1, 0 or 1. op is used only for error text, and depth bounds the recursion through
// nested lists at kMaxValueDepth.
int compare_values(const Value& a, const Value& b, std::string_view op, std::size_t depth) {
    if (depth > kMaxValueDepth) fail("value nested too deeply to compare");
    if (a.is_number() && b.is_number()) {
        if (a.is_float() || b.is_float()) {
            double x = a.as_double(), y = b.as_double();
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        return a.as_int() < b.as_int() ? -1 : (a.as_int() > b.as_int() ? 1 : 0);
    }
    if (a.is_string() && b.is_string()) {
        // std::string::compare orders bytes, and for UTF-8 text byte order agrees with code point
        // order.
        int c = a.as_string().compare(b.as_string());
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    // Sequences of the same kind compare lexicographically. Equal elements are skipped with
    // values_equal, so only the first unequal pair must be orderable. If one sequence is a prefix
    // of the other, the shorter is less: [1, 2] < [1, 2, 0].
    if (a.is_list() && b.is_list() && a.is_tuple() == b.is_tuple()) {
        const auto& x = a.as_list();
        const auto& y = b.as_list();
        for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
            if (values_equal(x[i], y[i])) continue;
            return compare_values(x[i], y[i], op, depth + 1);
        }
        return x.size() < y.size() ? -1 : (x.size() > y.size() ? 1 : 0);
    }
    // An undefined operand reports its own message before the general type error.
    require_defined(a);
    require_defined(b);
    fail("'" + std::string(op) + "' not supported between instances of '" + a.type_name() + "' and '" + b.type_name() +
         "'");
}

}  // namespace

bool compare_less(const Value& a, const Value& b, std::string_view op) { return compare_values(a, b, op, 0) < 0; }

// Implements "in": a substring search for strings, an equality scan for lists and a key lookup for
// dicts. An undefined container contains nothing, and any other kind fails.
bool contains(const Value& container, const Value& item) {
    switch (container.kind()) {
        case Value::Kind::String:
            if (!item.is_string()) fail("'in <string>' requires string as left operand, not " + item.type_name());
            return text::find_substring(container.as_string(), item.as_string()) != std::string::npos;
        case Value::Kind::List:
            for (const auto& v : container.as_list())
                if (values_equal(v, item)) return true;
            return false;
        case Value::Kind::Dict: return container.as_dict().find(item) != nullptr;
        case Value::Kind::Undefined: return false;
        default: fail("argument of type '" + container.type_name() + "' is not iterable");
    }
}

// Looks up an attribute on a value. Dicts, strings and lists try their methods first; objects
// answer for themselves. When nothing matches and name_outlives_render is set, the undefined
// result is made from the object and name by undefined_attribute; otherwise the full message text
// is built here.
Value get_attribute(const Value& object, std::string_view name, bool name_outlives_render) {
    switch (object.kind()) {
        case Value::Kind::Undefined: fail(object.undefined_message());
        case Value::Kind::Dict: {
            // Methods win over keys of the same name ("d.items" is the method), as in Python.
            const Value* v = object.as_dict().find(name);
            if (has_method(object, name)) return bound_method(object, name);
            if (v) return *v;
            break;
        }
        case Value::Kind::String:
        case Value::Kind::List:
            if (has_method(object, name)) return bound_method(object, name);
            // Only two-element tuples get grouper and list, and only after the method check, so a
            // method of the same name takes precedence.
            if (object.is_tuple() && object.as_list().size() == 2) {
                // Groups made by the groupby filter are (grouper, list) pairs with named members.
                if (name == "grouper") return object.as_list()[0];
                if (name == "list") return object.as_list()[1];
            }
            break;
        case Value::Kind::Object: return object.as_object()->attribute(name);
        default: break;
    }
    if (name_outlives_render) return Value::undefined_attribute(object, name);
    return Value::undefined("'" + object_description(object) + "' has no attribute '" + std::string(name) + "'");
}

namespace {

// Applies Python's index rule: a negative index counts from the end, so -1 in a size of 3 becomes
// 2. An index still out of range returns false and leaves index unchanged.
bool index_of(const Value& key, std::int64_t size, std::int64_t& index) {
    std::int64_t i = key.as_int();
    if (i < 0) i += size;
    if (i < 0 || i >= size) return false;
    index = i;
    return true;
}

}  // namespace

// Subscripting. For dicts, a stored key beats a method, which is the reverse of get_attribute, so
// d["items"] returns the stored key when there is one. A string key on a list or string falls back
// to attribute lookup.
Value get_item(const Value& object, const Value& key) {
    switch (object.kind()) {
        case Value::Kind::Undefined: fail(object.undefined_message());
        case Value::Kind::Dict:
            if (const Value* v = object.as_dict().find(key)) return *v;
            if (key.is_string() && has_method(object, key.as_string())) return bound_method(object, key.as_string());
            break;
        case Value::Kind::List:
            if (key.is_int() || key.is_bool()) {
                const auto& items = object.as_list();
                std::int64_t i;
                if (index_of(key, static_cast<std::int64_t>(items.size()), i))
                    return items[static_cast<std::size_t>(i)];
                // An index out of range gives an undefined value rather than an error, so the
                // failure surfaces only if the result is used.
                return Value::undefined("'" + object_description(object) + "' has no element " + key.to_string());
            }
            if (key.is_string()) return get_attribute(object, key.as_string());
            break;
        case Value::Kind::String:
            if (key.is_int() || key.is_bool()) {
                const std::string& s = object.as_string();
                std::int64_t i;
                // ASCII strings are indexed by byte. Other strings are decoded to code points, so
                // the index counts characters rather than UTF-8 bytes.
                if (is_ascii(s)) {
                    if (index_of(key, static_cast<std::int64_t>(s.size()), i))
                        return Value::string(std::string(1, s[static_cast<std::size_t>(i)]), object.is_safe());
                } else {
                    std::u32string cps = to_code_points(s);
                    if (index_of(key, static_cast<std::int64_t>(cps.size()), i))
                        return Value::string(
                            from_code_points(std::u32string_view(cps).substr(static_cast<std::size_t>(i), 1)),
                            object.is_safe());
                }
                return Value::undefined("'" + object_description(object) + "' has no element " + key.to_string());
            }
            if (key.is_string()) return get_attribute(object, key.as_string());
            break;
        case Value::Kind::Object:
            if (key.is_string()) return object.as_object()->attribute(key.as_string());
            break;
        default: break;
    }
    // Lookups that matched nothing give an undefined value: a string key is worded as a missing
    // attribute, any other key as a missing element.
    if (key.is_string())
        return Value::undefined("'" + object_description(object) + "' has no attribute '" + key.as_string() + "'");
    return Value::undefined("'" + object_description(object) + "' has no element " + key.repr());
}

namespace {

// A slice bound must be an int or a bool; None is handled by the callers before they get here.
std::int64_t slice_bound(const Value& v, std::string_view what) {
    if (v.is_int() || v.is_bool()) return v.as_int();
    fail("slice " + std::string(what) + " must be an integer or None");
}

// Python's slice.indices(): the positions a slice visits in a sequence of length n.
std::vector<std::size_t> slice_positions(std::int64_t n, const Value& start_v, const Value& stop_v,
                                         const Value& step_v) {
    // With a positive step, bounds are shifted by n and clamped to [0, n]: for n = 5 and start -2,
    // start becomes 3, stop defaults to 5, and the positions are 3 and 4. With a negative step, a
    // stop of -1 means "before index 0". Only explicit bounds are shifted, and they are clamped at
    // -1. For [::-1] with n = 3, start is 2 and stop -1, giving 2, 1, 0.
    std::int64_t step = step_v.is_none() ? 1 : slice_bound(step_v, "step");
    if (step == 0) fail("slice step cannot be zero");
    std::int64_t start, stop;
    if (step > 0) {
        start = start_v.is_none() ? 0 : slice_bound(start_v, "start");
        stop = stop_v.is_none() ? n : slice_bound(stop_v, "stop");
        if (start < 0) start = std::max<std::int64_t>(0, start + n);
        if (stop < 0) stop = std::max<std::int64_t>(0, stop + n);
        start = std::min(start, n);
        stop = std::min(stop, n);
    } else {
        start = start_v.is_none() ? n - 1 : slice_bound(start_v, "start");
        stop = stop_v.is_none() ? -1 : slice_bound(stop_v, "stop");
        if (!start_v.is_none() && start < 0) start = std::max<std::int64_t>(-1, start + n);
        if (!stop_v.is_none() && stop < 0) stop = std::max<std::int64_t>(-1, stop + n);
        start = std::min(start, n - 1);
        stop = std::min(stop, n - 1);
    }
    std::vector<std::size_t> out;
    if (step > 0) {
        for (std::int64_t i = start; i < stop; i += step) out.push_back(static_cast<std::size_t>(i));
    } else {
        for (std::int64_t i = start; i > stop; i += step) out.push_back(static_cast<std::size_t>(i));
    }
    return out;
}

}  // namespace

// The result keeps the source's kind: a tuple stays a tuple and a safe string stays safe.
// Non-ASCII strings are sliced by code point, as get_item indexes them.
Value slice(const Value& object, const Value& start, const Value& stop, const Value& step) {
    if (object.is_list()) {
        const auto& items = object.as_list();
        auto positions = slice_positions(static_cast<std::int64_t>(items.size()), start, stop, step);
        ValueList out;
        out.reserve(positions.size());
        for (auto p : positions) out.push_back(items[p]);
        return Value::list(std::move(out), object.is_tuple());
    }
    if (object.is_string()) {
        const std::string& s = object.as_string();
        if (is_ascii(s)) {
            auto positions = slice_positions(static_cast<std::int64_t>(s.size()), start, stop, step);
            std::string out;
            out.reserve(positions.size());
            for (auto p : positions) out += s[p];
            return Value::string(std::move(out), object.is_safe());
        }
        std::u32string cps = to_code_points(s);
        auto positions = slice_positions(static_cast<std::int64_t>(cps.size()), start, stop, step);
        std::u32string out;
        for (auto p : positions) out += cps[p];
        return Value::string(from_code_points(out), object.is_safe());
    }
    require_defined(object);
    fail("'" + object.type_name() + "' object is not subscriptable");
}

// Returns the sequence a loop walks. An undefined value gives an empty loop, a dict gives its keys
// in stored order, and a string gives its characters; any other kind fails.
ValueList iterate(const Value& value) {
    switch (value.kind()) {
        case Value::Kind::Undefined: return {};
        case Value::Kind::List: return value.as_list();
        case Value::Kind::Dict: {
            ValueList keys;
            keys.reserve(value.as_dict().items.size());
            for (const auto& [k, v] : value.as_dict().items) keys.push_back(k);
            return keys;
        }
        case Value::Kind::String: {
            ValueList chars;
            const std::string& s = value.as_string();
            std::size_t i = 0;
            while (i < s.size()) {
                std::size_t len = 1;
                while (i + len < s.size() && (static_cast<unsigned char>(s[i + len]) & 0xC0) == 0x80) ++len;
                chars.push_back(Value::string(s.substr(i, len)));
                i += len;
            }
            return chars;
        }
        default: fail("'" + value.type_name() + "' object is not iterable");
    }
}

}  // namespace vantel_parlan::jinja
