#pragma once
// The Unicode White_Space class, used wherever model output is trimmed or tool-call markup is
// matched. Text passed in is well-formed UTF-8.
#include <cstddef>
#include <string_view>

namespace vantel_parlan::text {

// U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000.
constexpr bool is_white_space(char32_t c) noexcept {
    if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    if (c < 0x85) return false;
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

// Byte length of the white space that `text` starts with.
std::size_t leading_white_space_length(std::string_view text) noexcept;

// Byte offset where the white space that `text` ends with begins (text.size() when none).
std::size_t trailing_white_space_start(std::string_view text) noexcept;

// Byte length of the white-space character starting at `pos`, or 0 when that character is not
// white space.
std::size_t white_space_length_at(std::string_view text, std::size_t pos) noexcept;

inline std::string_view trim_start(std::string_view text) noexcept {
    return text.substr(leading_white_space_length(text));
}
inline std::string_view trim_end(std::string_view text) noexcept {
    return text.substr(0, trailing_white_space_start(text));
}
inline std::string_view trim(std::string_view text) noexcept { return trim_end(trim_start(text)); }

}  // namespace vantel_parlan::text
