// The built-in tests ("x is defined", "n is divisibleby 3").
#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

#include "jinja/builtins.hpp"
#include "jinja/python_text.hpp"
#include "jinja/renderer.hpp"

namespace vantel_parlan::jinja {
namespace {

// Returns the first positional argument; keyword arguments are never consulted. A test such as
// "divisibleby" given no argument goes to fail, with the test's name in the message.
const Value& arg(CallArgs& args, std::string_view test) {
    if (args.args.empty()) fail("test '" + std::string(test) + "' requires an argument");
    return args.args[0];
}

bool t_defined(Renderer&, const Value& v, CallArgs&) { return !v.is_undefined(); }
bool t_undefined(Renderer&, const Value& v, CallArgs&) { return v.is_undefined(); }
bool t_none(Renderer&, const Value& v, CallArgs&) { return v.is_none(); }
bool t_boolean(Renderer&, const Value& v, CallArgs&) { return v.is_bool(); }
bool t_true(Renderer&, const Value& v, CallArgs&) { return v.is_bool() && v.as_bool(); }
bool t_false(Renderer&, const Value& v, CallArgs&) { return v.is_bool() && !v.as_bool(); }
bool t_integer(Renderer&, const Value& v, CallArgs&) { return v.is_int(); }
bool t_float(Renderer&, const Value& v, CallArgs&) { return v.is_float(); }
bool t_number(Renderer&, const Value& v, CallArgs&) { return v.is_number(); }
bool t_string(Renderer&, const Value& v, CallArgs&) { return v.is_string(); }
bool t_mapping(Renderer&, const Value& v, CallArgs&) { return v.is_dict(); }
// Undefined values count as callable here, just as they count as iterable and as sequences below.
bool t_callable(Renderer&, const Value& v, CallArgs&) { return v.is_callable() || v.is_undefined(); }
bool t_escaped(Renderer&, const Value& v, CallArgs&) { return v.is_safe(); }
// This test and "sequence" give the same answer: strings, lists (tuples included), maps and
// undefined values pass, while numbers, none and objects do not.
bool t_iterable(Renderer&, const Value& v, CallArgs&) {
    return v.is_string() || v.is_list() || v.is_dict() || v.is_undefined();
}
bool t_sequence(Renderer&, const Value& v, CallArgs&) {
    return v.is_string() || v.is_list() || v.is_dict() || v.is_undefined();
}
// Works on str() of any value, so non-strings are judged by their printed text. It needs at least
// one cased character and no uppercase one: "abc1" passes, "123" fails for having nothing cased,
// and "aBc" fails at the B.
bool t_lower(Renderer&, const Value& v, CallArgs&) {
    std::string s = v.to_string();
    bool cased = false;
    for (char32_t c : to_code_points(s)) {
        if (is_cased_upper(c)) return false;
        if (is_cased_lower(c)) cased = true;
    }
    return cased;
}
bool t_upper(Renderer&, const Value& v, CallArgs&) {
    std::string s = v.to_string();
    bool cased = false;
    for (char32_t c : to_code_points(s)) {
        if (is_cased_lower(c)) return false;
        if (is_cased_upper(c)) cased = true;
    }
    return cased;
}
// Undefined values are rejected first, then non-numbers including strings. Booleans reach the
// integer branch through as_int, so True is odd.
bool t_odd_even(const Value& v, bool want_even) {
    require_defined(v);
    if (!v.is_number()) fail("not all arguments converted during string formatting");
    if (v.is_float()) {
        // fmod keeps the dividend's sign, so -3.0 gives -1.0, which becomes 1.0 after adding 2. A
        // fractional value such as 2.5 leaves 0.5 and is neither even nor odd.
        double m = std::fmod(v.as_double(), 2.0);
        if (m < 0) m += 2.0;
        return want_even ? m == 0.0 : m == 1.0;
    }
    // In C++, -3 % 2 is -1, which is why odd checks m != 0 rather than m == 1.
    std::int64_t m = v.as_int() % 2;
    return want_even ? m == 0 : m != 0;
}
bool t_even(Renderer&, const Value& v, CallArgs&) { return t_odd_even(v, true); }
bool t_odd(Renderer&, const Value& v, CallArgs&) { return t_odd_even(v, false); }
bool t_divisibleby(Renderer& r, const Value& v, CallArgs& args) {
    const Value& n = arg(args, "divisibleby");
    // Uses the engine's own % operator, so mixed int and float operands and its errors behave as
    // in expressions. 9 by 3 gives 0, and 7.5 by 2.5 gives 0.0, which values_equal counts as equal
    // to 0.
    Value m = binary_operation(r, "%", v, n);
    return values_equal(m, Value::integer(0));
}
bool t_eq(Renderer&, const Value& v, CallArgs& args) { return values_equal(v, arg(args, "eq")); }
bool t_ne(Renderer&, const Value& v, CallArgs& args) { return !values_equal(v, arg(args, "ne")); }
bool t_lt(Renderer&, const Value& v, CallArgs& args) { return compare_less(v, arg(args, "lt"), "<"); }
// Only "less than" is computed. v > n is n < v, "le" is not (n < v), and "ge" is not (v < n). So 3
// le 5 checks 5 < 3, which is false, and the test passes.
bool t_gt(Renderer&, const Value& v, CallArgs& args) { return compare_less(arg(args, "gt"), v, ">"); }
bool t_le(Renderer&, const Value& v, CallArgs& args) { return !compare_less(arg(args, "le"), v, "<="); }
bool t_ge(Renderer&, const Value& v, CallArgs& args) { return !compare_less(v, arg(args, "ge"), ">="); }
// The argument is the container and v the item, as in "x is in [1, 2]".
bool t_in(Renderer&, const Value& v, CallArgs& args) { return contains(arg(args, "in"), v); }
bool t_sameas(Renderer&, const Value& v, CallArgs& args) { return v.identical(arg(args, "sameas")); }
// A non-string value names no filter and yields false rather than an error.
bool t_filter(Renderer& r, const Value& v, CallArgs&) { return v.is_string() && r.has_filter(v.as_string()); }
bool t_test(Renderer& r, const Value& v, CallArgs&) { return v.is_string() && r.has_test(v.as_string()); }

// Several spellings map to one function (eq, equalto, ==). Lookup is a linear scan, so the order
// of entries carries no meaning.
constexpr std::pair<std::string_view, TestImpl> kTests[] = {
    {"boolean", t_boolean},
    {"callable", t_callable},
    {"defined", t_defined},
    {"divisibleby", t_divisibleby},
    {"eq", t_eq},
    {"equalto", t_eq},
    {"==", t_eq},
    {"escaped", t_escaped},
    {"even", t_even},
    {"false", t_false},
    {"filter", t_filter},
    {"float", t_float},
    {"ge", t_ge},
    {">=", t_ge},
    {"gt", t_gt},
    {">", t_gt},
    {"greaterthan", t_gt},
    {"in", t_in},
    {"integer", t_integer},
    {"iterable", t_iterable},
    {"le", t_le},
    {"<=", t_le},
    {"lower", t_lower},
    {"lt", t_lt},
    {"<", t_lt},
    {"lessthan", t_lt},
    {"mapping", t_mapping},
    {"ne", t_ne},
    {"!=", t_ne},
    {"none", t_none},
    {"number", t_number},
    {"odd", t_odd},
    {"sameas", t_sameas},
    {"sequence", t_sequence},
    {"string", t_string},
    {"test", t_test},
    {"true", t_true},
    {"undefined", t_undefined},
    {"upper", t_upper},
};

}  // namespace

// Unknown names yield nullptr, and the caller decides what that means.
TestImpl find_builtin_test(std::string_view name) {
    for (const auto& [n, f] : kTests)
        if (n == name) return f;
    return nullptr;
}

}  // namespace vantel_parlan::jinja
