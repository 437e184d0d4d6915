/*
 * Walks UTF-8 strings one character at a time, treating any byte that does not begin a well-formed
 * sequence as a one-byte character. char_length_at sets the step for counting, offsets, validation
 * and case mapping. decode_at and encode convert between bytes and code points. upper_of and
 * lower_of map single code points, and map_chars applies them across a string. Malformed bytes
 * pass through unchanged, and the strip helpers return views into their input.
 */
#include "liquid/text_utils.hpp"

#include <cstdint>

namespace vantel_parlan::liquid {

// Classifies by the high bits of the lead byte: 0xC3 gives 2. Continuation bytes and other invalid
// leads give 1.
std::size_t utf8_sequence_length(unsigned char lead) noexcept {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

namespace {

// Length of a well-formed sequence at `i`, or 1 for a malformed byte.
std::size_t char_length_at(std::string_view s, std::size_t i) noexcept {
    auto n = utf8_sequence_length(static_cast<unsigned char>(s[i]));
    // A truncated sequence or one with a non-continuation byte counts as a single malformed byte;
    // e.g. 0xC3 at the last position returns 1.
    if (n == 1 || i + n > s.size()) return 1;
    for (std::size_t k = 1; k < n; ++k) {
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
    }
    return n;
}

// Only masks and shifts, with no check for overlong forms or surrogates; utf8_valid applies those
// checks to the result.
std::uint32_t decode_at(std::string_view s, std::size_t i, std::size_t n) noexcept {
    auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[i + k])); };
    switch (n) {
        case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
        case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        case 4: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
        default: return b(0);
    }
}

// Example: 0xE9 gives 0xC3 then 0xA9, since 0xE9 >> 6 is 3 and 0xE9 & 0x3F is 0x29.
void encode(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Outside ASCII, the ranges below either shift by a fixed offset or form adjacent pairs decided by
// parity. In the paired block, 0x101 maps to 0x100. In its odd_lower subranges the parity flips,
// so 0x13A maps to 0x139. Code points in no range come back unchanged.
std::uint32_t upper_of(std::uint32_t c) {
    if (c >= 'a' && c <= 'z') return c - 32;
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 32;
    if (c == 0xFF) return 0x178;
    if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149) {
        bool odd_lower = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        if (odd_lower ? (c % 2 == 0) : (c % 2 == 1)) return c - 1;
        return c;
    }
    if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 32;
    if (c >= 0x430 && c <= 0x44F) return c - 32;
    if (c >= 0x450 && c <= 0x45F) return c - 80;
    return c;
}

// The mirror of upper_of under the same parity rules: 0x100 maps to 0x101, and 0x139 maps to
// 0x13A.
std::uint32_t lower_of(std::uint32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
    if (c == 0x178) return 0xFF;
    if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149) {
        bool odd_lower = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        if (odd_lower ? (c % 2 == 1) : (c % 2 == 0)) return c + 1;
        return c;
    }
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    return c;
}

template <typename Map>
std::string map_chars(std::string_view s, Map map, std::size_t limit = std::string_view::npos) {
    std::string out;
    out.reserve(s.size());
    std::size_t count = 0;
    for (std::size_t i = 0; i < s.size();) {
        auto n = char_length_at(s, i);
        if (count++ < limit) {
            auto mapped = map(decode_at(s, i, n));
            // decode_at returns a malformed byte's raw value, and encoding it would turn one byte
            // into two, so the original byte is copied instead.
            if (n == 1 && static_cast<unsigned char>(s[i]) >= 0x80) {
                out += s[i];
            } else {
                encode(out, mapped);
            }
        } else {
            out.append(s.substr(i, n));
        }
        i += n;
    }
    return out;
}

}  // namespace

std::size_t utf8_length(std::string_view s) noexcept {
    std::size_t count = 0;
    // Each malformed byte counts as one character, so the two bytes 0xC3 0xA9 count 1 while 0xC3
    // alone counts 1.
    for (std::size_t i = 0; i < s.size(); i += char_length_at(s, i)) ++count;
    return count;
}

std::size_t utf8_offset(std::string_view s, std::size_t index) noexcept {
    std::size_t i = 0;
    // Returns the byte offset of the index-th character, clamped to s.size() when the index runs
    // past the end.
    for (; i < s.size() && index > 0; --index) i += char_length_at(s, i);
    return i;
}

bool utf8_valid(std::string_view s) noexcept {
    for (std::size_t i = 0; i < s.size();) {
        auto lead = static_cast<unsigned char>(s[i]);
        auto n = char_length_at(s, i);
        if (n == 1 && lead >= 0x80) return false;
        if (n > 1) {
            auto cp = decode_at(s, i, n);
            // Rejects overlong forms, surrogates and values above 0x10FFFF; e.g. 0xC0 0x80 decodes
            // to 0, below 0x80, so it fails.
            if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
                (cp >= 0xD800 && cp <= 0xDFFF)) {
                return false;
            }
        }
        i += n;
    }
    return true;
}

std::string to_upper(std::string_view s) { return map_chars(s, upper_of); }
std::string to_lower(std::string_view s) { return map_chars(s, lower_of); }

// The first character is uppercased and all the others lowercased, so "hELLO" becomes "Hello".
std::string capitalize(std::string_view s) {
    if (s.empty()) return {};
    auto first = char_length_at(s, 0);
    std::string out = map_chars(s.substr(0, first), upper_of);
    out += map_chars(s.substr(first), lower_of);
    return out;
}

std::string_view lstrip(std::string_view s) noexcept {
    std::size_t i = 0;
    while (i < s.size() && is_strip_space(s[i])) ++i;
    return s.substr(i);
}

std::string_view rstrip(std::string_view s) noexcept {
    std::size_t n = s.size();
    while (n > 0 && is_strip_space(s[n - 1])) --n;
    return s.substr(0, n);
}

// Strips the left end before the right, and both return views into `s` without copying.
std::string_view strip(std::string_view s) noexcept { return rstrip(lstrip(s)); }

}  // namespace vantel_parlan::liquid
