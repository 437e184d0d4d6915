#pragma once
// UTF-8 helpers shared by the whole library. Offsets are byte offsets unless a name says "chars".
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantel_parlan::text {

// The replacement character U+FFFD encoded as UTF-8.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// One decoded character: its code point and how many bytes it took. `length` is 0 when the
// bytes at the position do not start a well-formed character (the maximal invalid subpart is
// then `invalid_length` bytes long, at least 1).
struct DecodedChar {
    char32_t code_point = 0;
    std::size_t length = 0;
    std::size_t invalid_length = 0;
};

// Decodes the character that starts at `pos` (which must be < text.size()).
DecodedChar decode_char(std::string_view text, std::size_t pos) noexcept;

// Length of the longest prefix of `text` that is well-formed UTF-8.
std::size_t valid_prefix_length(std::string_view text) noexcept;

inline bool is_valid(std::string_view text) noexcept { return valid_prefix_length(text) == text.size(); }

// True when `pos` is 0, text.size(), or the byte at `pos` is not a continuation byte.
inline bool is_char_boundary(std::string_view text, std::size_t pos) noexcept {
    if (pos == 0 || pos >= text.size()) return pos <= text.size();
    return (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80;
}

// Number of Unicode scalar values in well-formed UTF-8 text (counts lead bytes).
std::size_t char_count(std::string_view text) noexcept;

// A copy with every maximal invalid subpart replaced by U+FFFD, as lossy decoders do.
std::string to_valid_lossy(std::string_view text);

// Appends the UTF-8 encoding of a scalar value.
void append_code_point(std::string& out, char32_t code_point);

}  // namespace vantel_parlan::text
