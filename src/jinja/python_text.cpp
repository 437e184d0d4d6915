/*
 * Gives Python str behaviour over UTF-8 std::string: float and string repr, white space and case
 * tables, and the strip, split and replace methods. Most functions decode text to code points with
 * text::decode_char and turn each invalid sequence into U+FFFD, so malformed input still yields
 * output. Several functions first try a byte-level ASCII path and decode only when a byte of 0x80
 * or more shows up. The case and letter tables cover fixed ranges only, and every function that
 * changes case depends on them.
 */
#include "jinja/python_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "text/utf8.hpp"

namespace vantel_parlan::jinja {

// Examples: 123.0 becomes "1.23e+02", so digits "123" and exponent 2 give "123.0". 0.0001 gives
// "0.0001", 1.5e-5 gives "1.5e-05" and 1e16 gives "1e+16".
std::string float_repr(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
    // Shortest round-trip digits in scientific form, then laid out by Python's repr rules:
    // positional when the decimal exponent is in [-4, 16), scientific otherwise.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    bool negative = sci.front() == '-';
    if (negative) sci.remove_prefix(1);
    std::size_t e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos))
        if (c != '.') digits += c;
    // std::atoi accepts the signed exponent text, such as "+02" or "-05".
    int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
    std::string out = negative ? "-" : "";
    if (exponent >= -4 && exponent < 16) {
        if (exponent < 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        } else {
            auto int_len = static_cast<std::size_t>(exponent + 1);
            if (digits.size() <= int_len) {
                out += digits;
                out.append(int_len - digits.size(), '0');
                out += ".0";
            } else {
                out += digits.substr(0, int_len);
                out += '.';
                out += digits.substr(int_len);
            }
        }
        return out;
    }
    out += digits.substr(0, 1);
    if (digits.size() > 1) {
        out += '.';
        out += digits.substr(1);
    }
    char exp_buf[16];
    std::snprintf(exp_buf, sizeof exp_buf, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    out += exp_buf;
    return out;
}

namespace {

// Treats C0 and C1 controls, DEL, the soft hyphen, U+2028 through U+202E and surrogates as not
// printable; every other code point counts as printable.
bool is_printable(char32_t c) {
    if (c < 0x20 || c == 0x7F) return false;
    if (c >= 0x80 && c <= 0xA0) return false;
    if (c == 0xAD) return false;
    if (c >= 0x2028 && c <= 0x202F && c != 0x202F) return false;
    if (c >= 0xD800 && c <= 0xDFFF) return false;
    return true;
}

// Writes a backslash escape of fixed width: ('x', 2, 0x1B) gives "\x1b".
void append_hex(std::string& out, char prefix, unsigned width, std::uint32_t value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\%c%0*x", prefix, static_cast<int>(width), value);
    out += buf;
}

}  // namespace

std::string string_repr(std::string_view text) {
    bool has_single = text.find('\'') != std::string_view::npos;
    bool has_double = text.find('"') != std::string_view::npos;
    // Uses single quotes unless the text has a single quote and no double quote; only the chosen
    // quote is escaped.
    char quote = has_single && !has_double ? '"' : '\'';
    std::string out(1, quote);
    out.reserve(text.size() + 2);
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            char c = static_cast<char>(byte);
            if (c == quote || c == '\\') {
                out += '\\';
                out += c;
            } else if (c == '\n') {
                out += "\\n";
            } else if (c == '\r') {
                out += "\\r";
            } else if (c == '\t') {
                out += "\\t";
            } else if (byte < 0x20 || byte == 0x7F) {
                append_hex(out, 'x', 2, byte);
            } else {
                out += c;
            }
            ++i;
            continue;
        }
        auto decoded = text::decode_char(text, i);
        if (decoded.length == 0) {
            out += "\\ufffd";
            i += decoded.invalid_length;
            continue;
        }
        char32_t cp = decoded.code_point;
        if (is_printable(cp)) {
            out.append(text.substr(i, decoded.length));
        } else if (cp <= 0xFF) {
            append_hex(out, 'x', 2, cp);
        } else if (cp <= 0xFFFF) {
            append_hex(out, 'u', 4, cp);
        } else {
            append_hex(out, 'U', 8, cp);
        }
        i += decoded.length;
    }
    out += quote;
    return out;
}

// Besides the usual space and \t through \r, this counts the separators 0x1C through 0x1F and the
// Unicode spaces as white space.
bool is_python_space(char32_t c) noexcept {
    if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
    if (c < 0x85) return false;
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_ascii(std::string_view text) noexcept {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

std::u32string to_code_points(std::string_view text) {
    std::u32string out;
    // The byte count is an upper bound on the number of code points.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            out += static_cast<char32_t>(byte);
            ++i;
            continue;
        }
        auto decoded = text::decode_char(text, i);
        if (decoded.length == 0) {
            out += U'\uFFFD';
            i += decoded.invalid_length;
        } else {
            out += decoded.code_point;
            i += decoded.length;
        }
    }
    return out;
}

std::string from_code_points(std::u32string_view cps) {
    std::string out;
    out.reserve(cps.size());
    for (char32_t c : cps) {
        if (c < 0x80)
            out += static_cast<char>(c);
        else
            text::append_code_point(out, c);
    }
    return out;
}

// Counts every byte that is not a continuation byte (10xxxxxx); it does not decode.
std::size_t code_point_count(std::string_view text) noexcept {
    std::size_t n = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

// Case mapping covers ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic, the scripts of the
// templates and messages this engine meets; other characters have no case here.
char32_t to_upper(char32_t c) noexcept {
    if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
    if (c == 0xB5) return 0x39C;
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
    if (c == 0xFF) return 0x178;
    // In this block upper case is even, so clearing the low bit maps 0x101 to 0x100.
    if (c >= 0x100 && c <= 0x137) return c & ~char32_t{1};
    if (c == 0x131) return 'I';
    // In this block upper case is odd, so an even lower-case letter moves down one: 0x13A gives
    // 0x139.
    if (c >= 0x139 && c <= 0x148) return (c % 2 == 0) ? c - 1 : c;
    if (c >= 0x14A && c <= 0x177) return c & ~char32_t{1};
    if (c == 0x17A || c == 0x17C || c == 0x17E) return c - 1;
    if (c == 0x17F) return 'S';
    // Greek lower case sits 32 above upper case; the final sigma 0x3C2 maps to capital sigma.
    if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 32;
    if (c == 0x3C2) return 0x3A3;
    if (c == 0x3AC) return 0x386;
    if (c >= 0x3AD && c <= 0x3AF) return c - 37;
    if (c == 0x3CC) return 0x38C;
    if (c == 0x3CD || c == 0x3CE) return c - 63;
    // Cyrillic а through я map down 32, and ѐ through џ map down 80 to 0x400 through 0x40F.
    if (c >= 0x430 && c <= 0x44F) return c - 32;
    if (c >= 0x450 && c <= 0x45F) return c - 80;
    return c;
}

char32_t to_lower(char32_t c) noexcept {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
    if (c == 0x178) return 0xFF;
    if (c >= 0x100 && c <= 0x137 && c != 0x130) return c | 1;
    if (c == 0x130) return 'i';
    if (c >= 0x139 && c <= 0x148) return (c % 2 == 1) ? c + 1 : c;
    if (c >= 0x14A && c <= 0x177) return c | 1;
    if (c == 0x179 || c == 0x17B || c == 0x17D) return c + 1;
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;
    if (c == 0x386) return 0x3AC;
    if (c >= 0x388 && c <= 0x38A) return c + 37;
    if (c == 0x38C) return 0x3CC;
    if (c == 0x38E || c == 0x38F) return c + 63;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    return c;
}

// The cased tests follow the tables: a character counts as cased only if a table changes it, and ß
// is added as lower case because it has no single upper-case form here.
bool is_cased_upper(char32_t c) noexcept { return to_lower(c) != c; }
bool is_cased_lower(char32_t c) noexcept { return to_upper(c) != c || c == 0xDF; }

// Letter test by fixed ranges only: Latin, Greek, Cyrillic, Hebrew, basic Arabic, kana, CJK
// ideographs and Hangul syllables.
bool is_alpha(char32_t c) noexcept {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (c == 0xAA || c == 0xB5 || c == 0xBA) return true;
    if (c >= 0xC0 && c <= 0x24F) return c != 0xD7 && c != 0xF7;
    if (c >= 0x370 && c <= 0x3FF) return c != 0x375 && c != 0x37E && c != 0x384 && c != 0x385 && c != 0x387;
    if (c >= 0x400 && c <= 0x481) return true;
    if (c >= 0x48A && c <= 0x52F) return true;
    if (c >= 0x5D0 && c <= 0x5EA) return true;
    if (c >= 0x620 && c <= 0x64A) return true;
    if (c >= 0x3041 && c <= 0x3096) return true;
    if (c >= 0x30A1 && c <= 0x30FA) return true;
    if (c >= 0x4E00 && c <= 0x9FFF) return true;
    if (c >= 0xAC00 && c <= 0xD7A3) return true;
    return false;
}

bool is_digit(char32_t c) noexcept { return c >= '0' && c <= '9'; }

namespace {

// The ASCII path maps bytes in place; that works because both case tables map ASCII to ASCII.
template <typename F>
std::string map_chars(std::string_view text, F f) {
    if (is_ascii(text)) {
        std::string out(text);
        for (char& c : out) c = static_cast<char>(f(static_cast<char32_t>(c)));
        return out;
    }
    std::u32string cps = to_code_points(text);
    for (char32_t& c : cps) c = f(c);
    return from_code_points(cps);
}

}  // namespace

std::string upper(std::string_view text) { return map_chars(text, to_upper); }
std::string lower(std::string_view text) { return map_chars(text, to_lower); }

// Each character is upper-cased after an uncased one and lower-cased after a cased one: "hello
// world" gives "Hello World" and "they're" gives "They'Re".
std::string title_method(std::string_view text) {
    std::u32string cps = to_code_points(text);
    bool previous_cased = false;
    for (char32_t& c : cps) {
        bool cased = is_cased_upper(c) || is_cased_lower(c);
        c = previous_cased ? to_lower(c) : to_upper(c);
        previous_cased = cased;
    }
    return from_code_points(cps);
}

std::string capitalize(std::string_view text) {
    std::u32string cps = to_code_points(text);
    // Only the first code point is upper-cased; every other one is lower-cased.
    for (std::size_t i = 0; i < cps.size(); ++i) cps[i] = i == 0 ? to_upper(cps[i]) : to_lower(cps[i]);
    return from_code_points(cps);
}

// With chars null, white space is stripped; otherwise any code point in chars is stripped.
std::string strip(std::string_view text, bool left, bool right, const std::u32string* chars) {
    bool ascii_chars = !chars || std::all_of(chars->begin(), chars->end(), [](char32_t c) { return c < 0x80; });
    if (ascii_chars) {
        // Only ASCII characters can match, and those never sit inside a multi-byte character.
        auto stripped = [&](unsigned char c) {
            if (c >= 0x80) return false;
            return chars ? chars->find(c) != std::u32string::npos : is_python_space(c);
        };
        std::size_t begin = 0, end = text.size();
        if (left)
            while (begin < end && stripped(static_cast<unsigned char>(text[begin]))) ++begin;
        if (right)
            while (end > begin && stripped(static_cast<unsigned char>(text[end - 1]))) --end;
        // Non-ASCII white space (no-break space and the like) still needs the slow path.
        bool more = !chars && ((left && begin < end && static_cast<unsigned char>(text[begin]) >= 0x80) ||
                               (right && end > begin && static_cast<unsigned char>(text[end - 1]) >= 0x80));
        if (!more) return std::string(text.substr(begin, end - begin));
    }
    std::u32string cps = to_code_points(text);
    auto stripped = [&](char32_t c) { return chars ? chars->find(c) != std::u32string::npos : is_python_space(c); };
    std::size_t begin = 0, end = cps.size();
    if (left)
        while (begin < end && stripped(cps[begin])) ++begin;
    if (right)
        while (end > begin && stripped(cps[end - 1])) --end;
    return from_code_points(std::u32string_view(cps).substr(begin, end - begin));
}

// A negative maxsplit means no limit. Once the limit is reached, the rest of the text is kept as
// it is, trailing white space included: "a b  " with maxsplit 1 gives ["a", "b  "].
std::vector<std::string> split_whitespace(std::string_view text, std::int64_t maxsplit, bool from_right) {
    std::u32string cps = to_code_points(text);
    std::vector<std::string> parts;
    std::int64_t splits = 0;
    if (!from_right) {
        std::size_t i = 0;
        while (true) {
            while (i < cps.size() && is_python_space(cps[i])) ++i;
            if (i >= cps.size()) break;
            if (maxsplit >= 0 && splits >= maxsplit) {
                parts.push_back(from_code_points(std::u32string_view(cps).substr(i)));
                break;
            }
            std::size_t start = i;
            while (i < cps.size() && !is_python_space(cps[i])) ++i;
            parts.push_back(from_code_points(std::u32string_view(cps).substr(start, i - start)));
            ++splits;
        }
        return parts;
    }
    std::size_t i = cps.size();
    while (true) {
        while (i > 0 && is_python_space(cps[i - 1])) --i;
        if (i == 0) break;
        if (maxsplit >= 0 && splits >= maxsplit) {
            parts.push_back(from_code_points(std::u32string_view(cps).substr(0, i)));
            break;
        }
        std::size_t end = i;
        while (i > 0 && !is_python_space(cps[i - 1])) --i;
        parts.push_back(from_code_points(std::u32string_view(cps).substr(i, end - i)));
        ++splits;
    }
    // Parts from the right are gathered in reverse and flipped here.
    return {parts.rbegin(), parts.rend()};
}

std::vector<std::string> split_on(std::string_view text, std::string_view sep, std::int64_t maxsplit, bool from_right) {
    std::vector<std::string> parts;
    std::int64_t splits = 0;
    if (!from_right) {
        std::size_t start = 0;
        while (maxsplit < 0 || splits < maxsplit) {
            std::size_t pos = text.find(sep, start);
            if (pos == std::string_view::npos) break;
            parts.emplace_back(text.substr(start, pos - start));
            start = pos + sep.size();
            ++splits;
        }
        parts.emplace_back(text.substr(start));
        return parts;
    }
    std::size_t end = text.size();
    while (maxsplit < 0 || splits < maxsplit) {
        // Stops before end - sep.size() could wrap below zero.
        if (end < sep.size()) break;
        std::size_t pos = text.rfind(sep, end - sep.size());
        if (pos == std::string_view::npos) break;
        parts.emplace_back(text.substr(pos + sep.size(), end - pos - sep.size()));
        end = pos;
        ++splits;
    }
    parts.emplace_back(text.substr(0, end));
    return {parts.rbegin(), parts.rend()};
}

// "\r\n" counts as one break. A break at the end adds no empty last line: "a\nb\n" gives ["a",
// "b"].
std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::u32string cps = to_code_points(text);
    std::size_t start = 0, i = 0;
    while (i < cps.size()) {
        char32_t c = cps[i];
        bool brk = c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || (c >= 0x1C && c <= 0x1E) || c == 0x85 ||
                   c == 0x2028 || c == 0x2029;
        if (!brk) {
            ++i;
            continue;
        }
        lines.push_back(from_code_points(std::u32string_view(cps).substr(start, i - start)));
        if (c == '\r' && i + 1 < cps.size() && cps[i + 1] == '\n') ++i;
        ++i;
        start = i;
    }
    if (start < cps.size()) lines.push_back(from_code_points(std::u32string_view(cps).substr(start)));
    return lines;
}

// A negative count means replace all. With an empty old_text and count -1, "ab" with "-" gives
// "-a-b-"; count 2 gives "-a-b".
std::string replace_all(std::string_view text, std::string_view old_text, std::string_view new_text,
                        std::int64_t count) {
    std::string out;
    if (old_text.empty()) {
        // Python inserts the replacement before every character and after the last one.
        std::int64_t done = 0;
        std::size_t i = 0;
        while (i <= text.size()) {
            if (count >= 0 && done >= count) {
                out.append(text.substr(i));
                break;
            }
            out.append(new_text);
            ++done;
            if (i == text.size()) break;
            std::size_t len = 1;
            while (i + len < text.size() && (static_cast<unsigned char>(text[i + len]) & 0xC0) == 0x80) ++len;
            out.append(text.substr(i, len));
            i += len;
        }
        return out;
    }
    std::size_t start = 0;
    std::int64_t done = 0;
    while (count < 0 || done < count) {
        std::size_t pos = text.find(old_text, start);
        if (pos == std::string_view::npos) break;
        out.append(text.substr(start, pos - start));
        out.append(new_text);
        start = pos + old_text.size();
        ++done;
    }
    out.append(text.substr(start));
    return out;
}

}  // namespace vantel_parlan::jinja
