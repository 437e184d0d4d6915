/*
 * Converts template values to Number and does the arithmetic behind the math filters. When both
 * sides are integers, the result is computed in 128 bits and passed to from_int128, which throws
 * once it leaves the 64-bit range. When either side is a float, decimal_op turns both into a
 * Decimal: an exact mantissa and power-of-ten scale read from the shortest text std::to_chars
 * prints. It works on those integers and turns the result back into a double through strtod. A
 * non-finite input, a scale past 36 or a mantissa past kDecimalLimit sends the operation to plain
 * double arithmetic instead.
 */
#include "liquid/number.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "liquid/engine_error.hpp"
#include "liquid/text_utils.hpp"

namespace vantel_parlan::liquid {

namespace {

// 128 bits hold any product of two shortest float texts without overflow checks on every step.
__extension__ typedef __int128 Int128;

// mantissa * 10^-scale, exactly the shortest decimal text of a double.
struct Decimal {
    // Signed; the sign lives here, and scale is never negative once to_decimal returns.
    Int128 mantissa = 0;
    int scale = 0;
};

// Bound on every mantissa: checking it before each multiply by 10 or each product keeps
// intermediates well below the Int128 maximum of about 1.7e38.
constexpr Int128 kDecimalLimit = static_cast<Int128>(1) << 120;

// Reads the digits of the scientific text, counts those after the point and subtracts the
// exponent. For 1.5e3 the text 1.5e+03 gives mantissa 15, one digit after the point and exponent
// 3, so scale -2; the loop then turns that into 1500 at scale 0. Integers map to scale 0 directly.
std::optional<Decimal> to_decimal(const Number& n) {
    if (!n.is_decimal) return Decimal{n.i, 0};
    if (!std::isfinite(n.d)) return std::nullopt;
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, n.d, std::chars_format::scientific);
    std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
    bool negative = s.front() == '-';
    if (negative) s.remove_prefix(1);
    auto e = s.find('e');
    Int128 m = 0;
    int digits_after_point = 0;
    bool after_point = false;
    for (char c : s.substr(0, e)) {
        if (c == '.') {
            after_point = true;
            continue;
        }
        m = m * 10 + (c - '0');
        if (after_point) ++digits_after_point;
    }
    // atoi accepts the exponent's sign, so e+03 and e-05 both read correctly.
    int exponent = std::atoi(std::string(s.substr(e + 1)).c_str());
    int scale = digits_after_point - exponent;
    while (scale < 0) {
        // Huge values such as 1e300 cannot be an integer mantissa under the limit, so they take
        // the double fallback.
        if (m > kDecimalLimit / 10) return std::nullopt;
        m *= 10;
        ++scale;
    }
    // Very small values such as 1e-40 are refused here as well.
    if (scale > 36) return std::nullopt;
    return Decimal{negative ? -m : m, scale};
}

// Writes the mantissa's digits followed by e-scale and lets strtod pick the nearest double, so
// {79, 1} becomes the text 79e-1 and the value 7.9.
double decimal_to_double(const Decimal& d) {
    Int128 m = d.mantissa < 0 ? -d.mantissa : d.mantissa;
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
        m /= 10;
    } while (m != 0);
    std::string text = (d.mantissa < 0 ? "-" : "") + digits + "e-" + std::to_string(d.scale);
    return std::strtod(text.c_str(), nullptr);
}

// Only raises the scale, multiplying by 10 per step. Returns false when the next step could pass
// the limit, which makes the caller fall back to doubles.
bool rescale(Decimal& d, int scale) {
    while (d.scale < scale) {
        if (d.mantissa > kDecimalLimit / 10 || d.mantissa < -kDecimalLimit / 10) return false;
        d.mantissa *= 10;
        ++d.scale;
    }
    return true;
}

Number from_double(double d) { return Number{true, 0, d}; }

Number from_int128(Int128 v) {
    // A float would print a different number than the exact result.
    if (v > INT64_MAX || v < INT64_MIN) throw_render("integer overflow (integers range from -2^63 to 2^63-1)");
    return Number{false, static_cast<std::int64_t>(v), 0};
}

// Both conversions and the operation may give nullopt; any of them makes the result the fallback
// applied to the two doubles. The result is always a float Number, even when the decimal has no
// fraction.
template <typename Op, typename Fallback>
Number decimal_op(const Number& a, const Number& b, Op op, Fallback fallback) {
    auto x = to_decimal(a);
    auto y = to_decimal(b);
    if (!x || !y) return from_double(fallback(a.as_double(), b.as_double()));
    std::optional<Decimal> r = op(*x, *y);
    if (!r) return from_double(fallback(a.as_double(), b.as_double()));
    return from_double(decimal_to_double(*r));
}

}  // namespace

// '-2.5' matches the float pattern and goes through strtod. '3.' and '1e5' do not, so they yield
// their leading integers 3 and 1; '1_000' yields 1000 and 'abc' yields 0.
Number to_number(const Value& v) {
    switch (v.type()) {
        case Value::Type::Int: return Number{false, v.as_int(), 0};
        case Value::Type::Float: return from_double(v.as_float());
        case Value::Type::String: {
            std::string_view s = strip(v.as_string());
            std::size_t i = 0;
            if (i < s.size() && s[i] == '-') ++i;
            std::size_t int_start = i;
            while (i < s.size() && is_ascii_digit(s[i])) ++i;
            bool has_int = i > int_start;
            // The float form needs digits before the point, at least one digit after it and
            // nothing else; it allows an optional minus but no plus.
            if (has_int && i + 1 < s.size() && s[i] == '.') {
                std::size_t frac_start = i + 1;
                std::size_t j = frac_start;
                while (j < s.size() && is_ascii_digit(s[j])) ++j;
                if (j > frac_start && j == s.size()) return from_double(std::strtod(std::string(s).c_str(), nullptr));
            }
            // A string's leading integer, as Ruby's to_i reads it.
            std::string_view t = lstrip(v.as_string());
            std::size_t k = 0;
            bool negative = false;
            // Unlike the float form, a plus sign is accepted here.
            if (k < t.size() && (t[k] == '-' || t[k] == '+')) negative = t[k++] == '-';
            Int128 acc = 0;
            bool any = false;
            while (k < t.size() &&
                   (is_ascii_digit(t[k]) || (t[k] == '_' && any && k + 1 < t.size() && is_ascii_digit(t[k + 1])))) {
                if (t[k] != '_') {
                    acc = acc * 10 + (t[k] - '0');
                    any = true;
                    // Stops before Int128 can overflow; the value is already outside 64 bits, so
                    // from_int128 throws for it.
                    if (acc > kDecimalLimit) break;
                }
                ++k;
            }
            return from_int128(negative ? -acc : acc);
        }
        // Any other type reads as integer 0.
        default: return Number{};
    }
}

// 10.1 + -2.2 aligns both sides to scale 1, adds 101 and -22 to get 79, and returns 7.9 rather
// than the double sum.
Number number_add(const Number& a, const Number& b) {
    if (!a.is_decimal && !b.is_decimal) return from_int128(static_cast<Int128>(a.i) + b.i);
    return decimal_op(
        a, b,
        [](Decimal x, Decimal y) -> std::optional<Decimal> {
            int s = std::max(x.scale, y.scale);
            if (!rescale(x, s) || !rescale(y, s)) return std::nullopt;
            return Decimal{x.mantissa + y.mantissa, s};
        },
        [](double x, double y) { return x + y; });
}

// Subtracting is adding the negated right side. INT64_MIN has no 64-bit negation, so that case is
// computed directly: as doubles when a is a float, in 128 bits otherwise.
Number number_sub(const Number& a, const Number& b) {
    Number neg = b;
    if (neg.is_decimal) {
        neg.d = -neg.d;
    } else if (neg.i == INT64_MIN) {
        if (a.is_decimal) return from_double(a.d - static_cast<double>(b.i));
        return from_int128(static_cast<Int128>(a.i) - b.i);
    } else {
        neg.i = -neg.i;
    }
    return number_add(a, neg);
}

Number number_mul(const Number& a, const Number& b) {
    if (!a.is_decimal && !b.is_decimal) return from_int128(static_cast<Int128>(a.i) * b.i);
    return decimal_op(
        a, b,
        [](Decimal x, Decimal y) -> std::optional<Decimal> {
            Int128 ax = x.mantissa < 0 ? -x.mantissa : x.mantissa;
            Int128 ay = y.mantissa < 0 ? -y.mantissa : y.mantissa;
            if (ax != 0 && ay > kDecimalLimit / ax) return std::nullopt;
            return Decimal{x.mantissa * y.mantissa, x.scale + y.scale};
        },
        [](double x, double y) { return x * y; });
}

// Integer division floors: -7 / 2 truncates to -3, the remainder is nonzero and the signs differ,
// so the result becomes -4. A float on either side uses plain double division, not the decimal
// path.
std::optional<Number> number_div(const Number& a, const Number& b) {
    if (!a.is_decimal && !b.is_decimal) {
        if (b.i == 0) return std::nullopt;
        // INT64_MIN / -1 would overflow the 64-bit division; routing 2^63 through from_int128
        // raises its overflow error instead.
        if (a.i == INT64_MIN && b.i == -1) return from_int128(-static_cast<Int128>(INT64_MIN));
        std::int64_t q = a.i / b.i;
        if ((a.i % b.i != 0) && ((a.i < 0) != (b.i < 0))) --q;
        return Number{false, q, 0};
    }
    // A zero divisor of either sign, including -0.0, gives nullopt.
    if (b.as_double() == 0) return std::nullopt;
    return from_double(a.as_double() / b.as_double());
}

// The result takes the divisor's sign: -7 % 3 gives -1 in C++, and adding 3 makes it 2.
std::optional<Number> number_mod(const Number& a, const Number& b) {
    if (!a.is_decimal && !b.is_decimal) {
        if (b.i == 0) return std::nullopt;
        // Any integer modulo -1 is 0; computing it would be undefined for INT64_MIN.
        if (b.i == -1) return Number{false, 0, 0};
        std::int64_t r = a.i % b.i;
        if (r != 0 && ((r < 0) != (b.i < 0))) r += b.i;
        return Number{false, r, 0};
    }
    if (b.as_double() == 0) return std::nullopt;
    // Decimal remainders work on scale-aligned mantissas: 5.5 % 2 becomes 55 % 20 = 15 at scale 1,
    // so 1.5.
    return decimal_op(
        a, b,
        [](Decimal x, Decimal y) -> std::optional<Decimal> {
            int s = std::max(x.scale, y.scale);
            if (!rescale(x, s) || !rescale(y, s)) return std::nullopt;
            Int128 r = x.mantissa % y.mantissa;
            if (r != 0 && ((r < 0) != (y.mantissa < 0))) r += y.mantissa;
            return Decimal{r, s};
        },
        [](double x, double y) {
            double r = std::fmod(x, y);
            if (r != 0 && ((r < 0) != (y < 0))) r += y;
            return r;
        });
}

// Integers with digits < 0 round their magnitude half away from zero at 10^-digits: 1250 at -2
// gives (1250 + 50) / 100 * 100 = 1300, and -1250 gives -1300. Digits of -19 or below return 0.
Number number_round(const Number& a, std::int64_t digits) {
    if (!a.is_decimal) {
        if (digits >= 0) return a;
        if (digits < -18) return Number{false, 0, 0};
        Int128 p = 1;
        for (std::int64_t k = 0; k < -digits; ++k) p *= 10;
        Int128 v = a.i;
        Int128 q = (v < 0 ? -v : v);
        q = (q + p / 2) / p * p;
        return from_int128(v < 0 ? -q : q);
    }
    // Floats round their shortest decimal text, not the binary value. 2.675 is {2675, 3}; with
    // digits 2 one digit is dropped, and (2675 + 5) / 10 = 268 gives 2.68.
    auto d = to_decimal(a);
    if (!d) {
        // Without a decimal form, the value is rounded with std::round when digits <= 0 and
        // returned unchanged otherwise.
        if (digits <= 0) return from_double(std::isfinite(a.d) ? std::round(a.d) : a.d);
        return a;
    }
    // The value already has no more than `digits` decimals.
    if (digits > 0 && digits >= d->scale) return a;
    int drop = d->scale - static_cast<int>(std::max<std::int64_t>(digits, -38));
    Int128 m = d->mantissa < 0 ? -d->mantissa : d->mantissa;
    Int128 p = 1;
    for (int k = 0; k < drop && p < kDecimalLimit; ++k) p *= 10;
    Int128 q = (m + p / 2) / p;
    if (d->mantissa < 0) q = -q;
    // digits <= 0 yields an integer: 1234.5 at -1 is {12345, 1}, drop is 2, q is 123, and times 10
    // that is 1230.
    if (digits <= 0) {
        Int128 r = q;
        // Scaling stops at the limit, and from_int128 throws for anything beyond 64 bits.
        for (std::int64_t k = 0; k < -digits && (r < kDecimalLimit && r > -kDecimalLimit); ++k) r *= 10;
        return from_int128(r);
    }
    return from_double(decimal_to_double(Decimal{q, static_cast<int>(digits)}));
}

std::int64_t saturating_to_int64(double d) noexcept {
    if (std::isnan(d)) return 0;
    // This double literal is 2^63, so every value at or above it clamps.
    if (d >= 9223372036854775807.0) return INT64_MAX;
    if (d <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<std::int64_t>(d);
}

// Integers compare exactly. Otherwise both become doubles, and a NaN compares as equal to
// anything.
int number_compare(const Number& a, const Number& b) {
    if (!a.is_decimal && !b.is_decimal) return a.i < b.i ? -1 : (a.i > b.i ? 1 : 0);
    double x = a.as_double();
    double y = b.as_double();
    return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace vantel_parlan::liquid
