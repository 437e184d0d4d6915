#pragma once
// Text operations with Python's exact semantics: how floats and strings print, which characters
// are white space, case mapping, line splitting, and indexing by code point.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantel_parlan::jinja {

// repr() of a float: shortest round-trip digits, "1.0", "1e+20", "inf", "nan".
std::string float_repr(double value);
// repr() of a string: quotes chosen as Python chooses them, control characters escaped.
std::string string_repr(std::string_view text);

// str.isspace() for one code point.
bool is_python_space(char32_t c) noexcept;
bool is_ascii(std::string_view text) noexcept;

std::u32string to_code_points(std::string_view text);
std::string from_code_points(std::u32string_view cps);
// Number of code points (len() of a str).
std::size_t code_point_count(std::string_view text) noexcept;

char32_t to_upper(char32_t c) noexcept;
char32_t to_lower(char32_t c) noexcept;
bool is_alpha(char32_t c) noexcept;
bool is_digit(char32_t c) noexcept;
bool is_cased_upper(char32_t c) noexcept;
bool is_cased_lower(char32_t c) noexcept;
std::string upper(std::string_view text);
std::string lower(std::string_view text);
// str.title(): a letter after a non-letter is upper-cased, others lower-cased.
std::string title_method(std::string_view text);
std::string capitalize(std::string_view text);

// str.strip()/lstrip()/rstrip(): white space when chars is absent, else any of chars.
std::string strip(std::string_view text, bool left, bool right, const std::u32string* chars);
// str.split() with no separator: runs of white space; maxsplit < 0 means no limit.
std::vector<std::string> split_whitespace(std::string_view text, std::int64_t maxsplit, bool from_right);
std::vector<std::string> split_on(std::string_view text, std::string_view sep, std::int64_t maxsplit, bool from_right);
// str.splitlines(keepends=False).
std::vector<std::string> split_lines(std::string_view text);
std::string replace_all(std::string_view text, std::string_view old_text, std::string_view new_text,
                        std::int64_t count);

}  // namespace vantel_parlan::jinja
