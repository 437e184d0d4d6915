// Numbers as the math filters see them: integers stay integers (dividing floors), and anything
// with a fraction is computed on its shortest decimal text, so 10.1 - 2.2 is 7.9 and not
// 7.8999999999999995.
#pragma once

#include <cstdint>
#include <optional>

#include "liquid/value.hpp"

namespace vantel_parlan::liquid {

struct Number {
    bool is_decimal = false;
    std::int64_t i = 0;
    double d = 0;  // the decimal's value when is_decimal

    double as_double() const { return is_decimal ? d : static_cast<double>(i); }
    Value to_value() const { return is_decimal ? Value::floating(d) : Value::integer(i); }
};

// Integers, floats, numeric strings ("5", "-2.5"), a string's leading integer, and 0 otherwise.
Number to_number(const Value& v);

Number number_add(const Number& a, const Number& b);
Number number_sub(const Number& a, const Number& b);
Number number_mul(const Number& a, const Number& b);
// Both return nullopt when dividing by zero.
std::optional<Number> number_div(const Number& a, const Number& b);
std::optional<Number> number_mod(const Number& a, const Number& b);
// Rounds half away from zero to `digits` decimals; an integer result when digits <= 0.
Number number_round(const Number& a, std::int64_t digits);
int number_compare(const Number& a, const Number& b);

// Truncates toward zero, clamped to the integer range; NaN is 0. A plain cast would be undefined
// for the values a template can write.
std::int64_t saturating_to_int64(double d) noexcept;

}  // namespace vantel_parlan::liquid
