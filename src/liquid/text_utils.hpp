// Small UTF-8 and character helpers the filters need, kept here so the engine stands alone.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantel_parlan::liquid {

// Whitespace as Ruby's strip sees it: NUL, tab, line feed, vertical tab, form feed, carriage
// return and space.
inline bool is_strip_space(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == '\0';
}
// Whitespace as a regular expression's \s sees it.
inline bool is_ascii_space(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
inline bool is_ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }
inline bool is_ascii_alpha(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_word_char(char c) noexcept { return is_ascii_alpha(c) || is_ascii_digit(c) || c == '_'; }

// Byte length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
std::size_t utf8_sequence_length(unsigned char lead) noexcept;
// Characters in the text; a malformed byte counts as one character.
std::size_t utf8_length(std::string_view s) noexcept;
// Byte offset of character `index` (clamped to the end).
std::size_t utf8_offset(std::string_view s, std::size_t index) noexcept;
bool utf8_valid(std::string_view s) noexcept;

// Case mapping for ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic letters.
std::string to_upper(std::string_view s);
std::string to_lower(std::string_view s);
// Upper-case first character, lower-case rest.
std::string capitalize(std::string_view s);

std::string_view strip(std::string_view s) noexcept;
std::string_view lstrip(std::string_view s) noexcept;
std::string_view rstrip(std::string_view s) noexcept;

}  // namespace vantel_parlan::liquid
