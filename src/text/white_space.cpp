#include "text/white_space.hpp"

#include "text/utf8.hpp"

namespace vantel_parlan::text {

std::size_t white_space_length_at(std::string_view text, std::size_t pos) noexcept {
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) return is_white_space(lead) ? 1 : 0;
    // Every non-ASCII white-space character starts with 0xC2, 0xE1, 0xE2 or 0xE3.
    if (lead != 0xC2 && lead != 0xE1 && lead != 0xE2 && lead != 0xE3) return 0;
    const DecodedChar decoded = decode_char(text, pos);
    return decoded.length != 0 && is_white_space(decoded.code_point) ? decoded.length : 0;
}

std::size_t leading_white_space_length(std::string_view text) noexcept {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t length = white_space_length_at(text, pos);
        if (length == 0) break;
        pos += length;
    }
    return pos;
}

std::size_t trailing_white_space_start(std::string_view text) noexcept {
    std::size_t end = text.size();
    while (end > 0) {
        std::size_t start = end - 1;
        // Walk back to the lead byte of the last character (at most three continuation bytes).
        while (start > 0 && end - start < 4 && !is_char_boundary(text, start)) --start;
        if (white_space_length_at(text, start) != end - start) break;
        end = start;
    }
    return end;
}

}  // namespace vantel_parlan::text
