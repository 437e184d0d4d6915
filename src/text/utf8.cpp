#include "text/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace vantel_parlan::text {

namespace {

inline bool is_continuation(unsigned char byte) noexcept { return (byte & 0xC0) == 0x80; }

}  // namespace

DecodedChar decode_char(std::string_view text, std::size_t pos) noexcept {
    const auto byte_at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte_at(pos);
    if (lead < 0x80) return {lead, 1, 0};

    // The allowed range of the second byte depends on the lead byte; this rejects overlong
    // forms, surrogates and values past U+10FFFF at the earliest byte, which is what makes
    // the invalid subpart maximal.
    std::size_t length = 0;
    unsigned char second_low = 0x80, second_high = 0xBF;
    char32_t code_point = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code_point = lead & 0x0F;
        if (lead == 0xE0) second_low = 0xA0;
        if (lead == 0xED) second_high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code_point = lead & 0x07;
        if (lead == 0xF0) second_low = 0x90;
        if (lead == 0xF4) second_high = 0x8F;
    } else {
        return {0, 0, 1};
    }

    std::size_t i = 1;
    for (; i < length; ++i) {
        if (pos + i >= text.size()) return {0, 0, i};
        const unsigned char byte = byte_at(pos + i);
        const bool ok = i == 1 ? (byte >= second_low && byte <= second_high) : is_continuation(byte);
        if (!ok) return {0, 0, i};
        code_point = (code_point << 6) | (byte & 0x3F);
    }
    return {code_point, length, 0};
}

std::size_t valid_prefix_length(std::string_view text) noexcept {
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const DecodedChar decoded = decode_char(text, pos);
        if (decoded.length == 0) return pos;
        pos += decoded.length;
    }
    return pos;
}

std::size_t char_count(std::string_view text) noexcept {
    // Eight bytes at a time: the compiler does not vectorise the byte loop at -O2, and citation
    // offsets count every byte of the answer. A continuation byte has its top bit set and the
    // next one clear; each such byte leaves one bit in `continuation`, and the multiplication
    // adds the eight byte lanes into the top one.
    constexpr std::uint64_t kTopBits = 0x8080808080808080ULL;
    constexpr std::uint64_t kLaneOnes = 0x0101010101010101ULL;
    const char* data = text.data();
    const std::size_t size = text.size();
    std::size_t continuations = 0;
    std::size_t pos = 0;
    for (; pos + sizeof(std::uint64_t) <= size; pos += sizeof(std::uint64_t)) {
        std::uint64_t word;
        std::memcpy(&word, data + pos, sizeof word);
        const std::uint64_t continuation = word & ~(word << 1) & kTopBits;
        continuations += static_cast<std::size_t>(((continuation >> 7) * kLaneOnes) >> 56);
    }
    for (; pos < size; ++pos) continuations += is_continuation(static_cast<unsigned char>(data[pos]));
    return size - continuations;
}

std::string to_valid_lossy(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    std::size_t pos = 0;
    while (pos < text.size()) {
        const DecodedChar decoded = decode_char(text, pos);
        if (decoded.length != 0) {
            out.append(text.substr(pos, decoded.length));
            pos += decoded.length;
        } else {
            out.append(kReplacementCharacter);
            pos += decoded.invalid_length;
        }
    }
    return out;
}

void append_code_point(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace vantel_parlan::text
