// The standard filters. Each mirrors the reference's conversions: most take any input and read it
// as text, the list filters flatten nested arrays first, and a wrong kind of argument is an error.
#include "liquid/filters.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "liquid/date_format.hpp"
#include "liquid/number.hpp"
#include "liquid/render_context.hpp"
#include "liquid/text_utils.hpp"
#include "text/substring_search.hpp"

namespace vantel_parlan::liquid {

namespace {

using Args = ValueList;

// Out-of-range indexes return a reference to one shared static nil, so filters can read optional
// arguments by position without checking the count, and the reference stays valid after the call.
const Value& arg(const Args& args, std::size_t i) {
    static const Value nil{};
    return i < args.size() ? args[i] : nil;
}

// Every filter that reads its input or an argument as text goes through Value::to_string here, so
// nil, numbers, arrays and other kinds all turn into text the same way.
std::string text_of(const Value& v) { return v.to_string(); }

// Strings a filter returns are checked against the output limit first, then charged steps by size
// with integer division. A string of 10 × kBytesPerStep bytes costs 10 steps, and one shorter than
// kBytesPerStep costs none.
Value make_string(RenderContext& ctx, std::string s) {
    ctx.check_size(s.size());
    ctx.charge(s.size() / Limits::kBytesPerStep);
    return Value::string(std::move(s));
}

// A list a filter builds counts its memory against the output limit, so that doubling a list in
// a loop stops long before memory runs out.
void check_list_size(RenderContext& ctx, std::size_t items) { ctx.check_size(items * sizeof(Value)); }

// The list a list filter walks: arrays flattened, a range's numbers, anything else as one item.
ValueList input_list(RenderContext& ctx, const Value& v) {
    // Nil gives an empty list, so the list filters treat a missing variable as an empty list
    // rather than as one nil item.
    ValueList out;
    switch (v.type()) {
        case Value::Type::Nil: return out;
        case Value::Type::Array:
        case Value::Type::Range:
            // Charging and checking the top-level count before flattening bounds the work of the
            // flatten itself. The second check and charge after it cover nested arrays, which can
            // make the flat list longer than the top level.
            ctx.charge(v.size());
            check_list_size(ctx, v.size());
            flatten_into(v, out);
            check_list_size(ctx, out.size());
            ctx.charge(out.size());
            return out;
        default: out.push_back(v); return out;
    }
}

// Used by item_property when an item supports indexing but not by this kind of property, for
// example an array indexed by a string. The message embeds the property's text.
[[noreturn]] void property_error(RenderContext& ctx, const Value& property) {
    ctx.fail("cannot select the property '" + property.to_string() + "'");
}

// `item[property]` as Ruby reads it; nullopt when the item has no such operation at all.
std::optional<Value> item_property(RenderContext& ctx, const Value& item, const Value& property) {
    // Objects and drops look up string properties and give nil for missing keys. Any other
    // property kind also gives nil rather than an error. Arrays, strings and integers fail on a
    // property kind they cannot take.
    switch (item.type()) {
        case Value::Type::Object:
            if (property.is_string()) return item.object_get(property.as_string()).value_or(Value());
            return Value();
        case Value::Type::Drop:
            if (property.is_string()) return item.as_drop().property(property.as_string()).value_or(Value());
            return Value();
        case Value::Type::Array:
            if (property.type() == Value::Type::Int) return item.lookup(property, false).value_or(Value());
            // property_error does not return, so control never falls through into the String case
            // below.
            property_error(ctx, property);
        case Value::Type::String:
            if (property.is_string()) {
                // A string property that occurs in the item is returned itself, not its position.
                // For example, "hello" indexed by "ell" gives "ell", and by "xyz" gives nil.
                if (item.as_string().find(property.as_string()) != std::string_view::npos) return property;
                return Value();
            }
            // Integer indexes count UTF-8 characters, and negative ones count from the end. For
            // "héllo" indexed by -1, n = 5 and i = 4, so the byte range of the fifth character,
            // "o", is copied.
            if (property.type() == Value::Type::Int) {
                auto n = static_cast<std::int64_t>(utf8_length(item.as_string()));
                auto i = property.as_int() < 0 ? property.as_int() + n : property.as_int();
                if (i < 0 || i >= n) return Value();
                auto s = item.as_string();
                auto b = utf8_offset(s, static_cast<std::size_t>(i));
                auto e = utf8_offset(s, static_cast<std::size_t>(i) + 1);
                return Value::string(std::string(s.substr(b, e - b)));
            }
            property_error(ctx, property);
        case Value::Type::Int:
            // An integer indexed by an integer gives one bit of its two's-complement form. For
            // example, 5 by 0 gives 1 and 5 by 1 gives 0. Negative bit numbers give 0. At bit 63
            // or above the sign is repeated, giving 1 for negative items, and this also avoids an
            // undefined shift.
            if (property.type() == Value::Type::Int) {
                auto bit = property.as_int();
                if (bit < 0) return Value::integer(0);
                if (bit >= 63) return Value::integer(item.as_int() < 0 ? 1 : 0);
                return Value::integer((item.as_int() >> bit) & 1);
            }
            property_error(ctx, property);
        // Nil, bools, floats, ranges and other kinds have no index operation at all. Callers tell
        // this nullopt apart from a nil result and decide for themselves whether to fail, skip or
        // return nil.
        default: return std::nullopt;
    }
}

Value number_result(const Number& n) { return n.to_value(); }

// ---- strings ----

Value f_append(RenderContext& ctx, const Value& in, const Args& a, const KeywordArgs&) {
    // A missing argument is read as nil's text, so append and prepend never fail on argument count
    // here.
    return make_string(ctx, text_of(in) + text_of(arg(a, 0)));
}
Value f_prepend(RenderContext& ctx, const Value& in, const Args& a, const KeywordArgs&) {
    return make_string(ctx, text_of(arg(a, 0)) + text_of(in));
}
Value f_downcase(RenderContext& ctx, const Value& in, const Args&, const KeywordArgs&) {
    return make_string(ctx, to_lower(text_of(in)));
}
Value f_upcase(RenderContext& ctx, const Value& in, const Args&, const KeywordArgs&) {
    return make_string(ctx, to_upper(text_of(in)));
}
Value f_capitalize(RenderContext& ctx, const Value& in, const Args&, const KeywordArgs&) {
    return make_string(ctx, capitalize(text_of(in)));
}
Value f_strip(RenderContext& ctx, const Value& in, const Args&, const KeywordArgs&) {
    return make_string(ctx, std::string(strip(text_of(in))));
}
Value f_lstrip(RenderContext& ctx, const Value& in, const Args&, const KeywordArgs&) {
    return make_string(ctx, std::string(lstrip(text_of(in))));
}
Value f_rstrip(RenderContext& ctx, const Value& in, const Args&, const KeywordArgs&) {
    return make_string(ctx, std::string(rstrip(text_of(in))));
}

Value f_squish(RenderContext& ctx, const Value& in, const Args&, const KeywordArgs&) {
    // Nil stays nil. Otherwise the stripped text has each run of ASCII whitespace collapsed to one
    // space, so "  a \t\n b " becomes "a b".
    if (in.is_nil()) return Value();
    std::string s = text_of(in);
    std::string out;
    bool space = false;
    for (char c : strip(s)) {
        if (is_ascii_space(c)) {
            space = true;
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += c;
    }
    return make_string(ctx, std::move(out));
}

// With once set, an '&' is left alone when it already begins an entity. That is either '#', one or
// more decimal digits and ';', or one or more ASCII letters and ';'. So "&#39;" and "&amp;"
// survive, but "&#;", "&#x27;" and "&frac12;" do not match, and their '&' is escaped.
std::string html_escape(std::string_view s, bool once) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        switch (c) {
            case '&': {
                if (once) {
                    std::size_t j = i + 1;
                    bool entity = false;
                    if (j < s.size() && s[j] == '#') {
                        std::size_t k = j + 1;
                        while (k < s.size() && is_ascii_digit(s[k])) ++k;
                        entity = k > j + 1 && k < s.size() && s[k] == ';';
                    } else {
                        std::size_t k = j;
                        while (k < s.size() && is_ascii_alpha(s[k])) ++k;
                        entity = k > j && k < s.size() && s[k] == ';';
                    }
                    if (entity) {
                        // Only the '&' is written here. The rest of the entity is copied by the
                        // default case on later iterations. The break leaves the switch, not the
                        // loop.
                        out += '&';
                        break;
                    }
                }
                out += "&amp;";
                break;
            }
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

Value f_escape(RenderContext& ctx, const Value& in, const Args&, const KeywordArgs&) {
    // Nil stays nil for both escape filters, unlike append or upcase, which turn nil into its
    // text.
    if (in.is_nil()) return Value();
    return make_string(ctx, html_escape(text_of(in), false));
}
Value f_escape_once(RenderContext& ctx, const Value& in, const Args&, const KeywordArgs&) {
    if (in.is_nil()) return Value();
    return make_string(ctx, html_escape(text_of(in), true));
}

Value f_url_encode(RenderContext& ctx, const Value& in, const Args&, const KeywordArgs&) {
    // Characters passing is_word_char, '.', '-' and '~' are kept, space becomes '+', and every
    // other byte becomes %XX with uppercase hex. Work goes byte by byte, so a multi-byte UTF-8
    // character turns into several triples. For example, "a b/" becomes "a+b%2F".
    if (in.is_nil()) return Value();
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (char ch : text_of(in)) {
        auto c = static_cast<unsigned char>(ch);
        if (is_word_char(ch) || ch == '.' || ch == '-' || ch == '~') {
            out += ch;
        } else if (ch == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return make_string(ctx, std::move(out));
}

// Gives -1 for any non-hex character, and url_decode uses that as its validity test.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

Value f_url_decode(RenderContext& ctx, const Value& in, const Args&, const KeywordArgs&) {
    // '+' decodes to a space, and '%' decodes only when two hex digits follow. Otherwise it is
    // copied literally, so "%4" at the end or "%zz" passes through unchanged.
    if (in.is_nil()) return Value();
    std::string s = text_of(in);
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() + 0 && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    // Decoded bytes can form invalid UTF-8, for example from "%FF". That is a render failure
    // rather than a malformed string passed on.
    if (!utf8_valid(out)) ctx.fail("invalid byte sequence in UTF-8");
    return make_string(ctx, std::move(out));
}

// A symbol's position in this string is its 6-bit value. The url-safe alphabet is handled by
// swapping two characters on output and input rather than by a second table.
constexpr std::string_view kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64_encode(std::string_view s, bool url_safe) {
    std::string out;
    std::size_t i = 0;
    // sym masks with 63, so callers can pass a group shifted right without masking it first.
    auto sym = [&](unsigned v) {
        char c = kBase64[v & 63];
        if (url_safe && c == '+') c = '-';
        if (url_safe && c == '/') c = '_';
        return c;
    };
    // Each full group of three bytes becomes four symbols. One leftover byte becomes two symbols
    // plus "==", and two leftover bytes become three symbols plus "=". For example, "Ma" gives v =
    // 0x4D6100 and the symbols 19, 22 and 4, which is "TWE=". Url-safe output is padded too.
    while (i + 3 <= s.size()) {
        unsigned v = (static_cast<unsigned char>(s[i]) << 16) | (static_cast<unsigned char>(s[i + 1]) << 8) |
                     static_cast<unsigned char>(s[i + 2]);
        out += sym(v >> 18);
        out += sym(v >> 12);
        out += sym(v >> 6);
        out += sym(v);
        i += 3;
    }
    if (s.size() - i == 1) {
        unsigned v = static_cast<unsigned char>(s[i]) << 16;
        out += sym(v >> 18);
        out += sym(v >> 12);
        out += "==";
    } else if (s.size() - i == 2) {
        unsigned v = (static_cast<unsigned char>(s[i]) << 16) | (static_cast<unsigned char>(s[i + 1]) << 8);
        out += sym(v >> 18);
        out += sym(v >> 12);
        out += sym(v >> 6);
        out += '=';
    }
    return out;
}

// Empty input decodes to an empty string. Any failure gives nullopt, and the calling filters turn
// that into a render error.
std::optional<std::string> base64_decode(std::string s, bool url_safe) {
    // Url-safe input maps '-' and '_' onto the standard alphabet and refuses a literal '+' or '/',
    // which are not url-safe symbols.
    if (url_safe) {
        for (char& c : s) {
            if (c == '-')
                c = '+';
            else if (c == '_')
                c = '/';
            else if (c == '+' || c == '/')
                return std::nullopt;
        }
        // Unpadded url-safe input is padded up to a multiple of four, so "TWE" becomes "TWE=". If
        // the text already holds an '=' it is left alone, and a short length then fails the check
        // below.
        if (s.size() % 4 != 0 && s.find('=') == std::string::npos) s.append(4 - s.size() % 4, '=');
    }
    if (s.size() % 4 != 0) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < s.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            char c = s[i + static_cast<std::size_t>(k)];
            if (c == '=') {
                // Padding may appear only in the final quartet and only in its third and fourth
                // places. So "A===" and "=" in any earlier quartet are rejected.
                if (i + 4 != s.size() || k < 2) return std::nullopt;
                v[k] = 0;
                ++pad;
                continue;
            }
            // A data symbol after padding, as in "TQ=Q", is rejected.
            if (pad) return std::nullopt;
            auto pos = kBase64.find(c);
            if (pos == std::string_view::npos) return std::nullopt;
            v[k] = static_cast<int>(pos);
        }
        unsigned n = (static_cast<unsigned>(v[0]) << 18) | (static_cast<unsigned>(v[1]) << 12) |
                     (static_cast<unsigned>(v[2]) << 6) | static_cast<unsigned>(v[3]);
        // The first byte is always written. The second and third are written only when fewer than
        // two or one '=' pad the quartet.
        out += static_cast<char>((n >> 16) & 255);
        if (pad < 2) out += static_cast<char>((n >> 8) & 255);
        if (pad < 1) out += static_cast<char>(n & 255);
        // Strict decoding refuses padding bits that are not zero.
        if (pad == 2 && (n & 0xFFFF) != 0) return std::nullopt;
        if (pad == 1 && (n & 0xFF) != 0) return std::nullopt;
    }
    return out;
}

Value f_base64_encode(RenderContext& ctx, const Value& in, const Args&, const KeywordArgs&) {
    return make_string(ctx, base64_encode(text_of(in), false));
}
Value f_base64_url_safe_encode(RenderContext& ctx, const Value& in, const Args&, const KeywordArgs&) {
    return make_string(ctx, base64_encode(text_of(in), true));
}
// ctx.fail ends the filter when decoding fails, so *out is only read for a successful decode. This
// holds for both decode filters.
Value f_base64_decode(RenderContext& ctx, const Value& in, const Args&, const KeywordArgs&) {
    auto out = base64_decode(text_of(in), false);
    if (!out) ctx.fail("invalid base64 provided to base64_decode");
    return make_string(ctx, std::move(*out));
}
Value f_base64_url_safe_decode(RenderContext& ctx, const Value& in, const Args&, const KeywordArgs&) {
    auto out = base64_decode(text_of(in), true);
    if (!out) ctx.fail("invalid base64 provided to base64_url_safe_decode");
    return make_string(ctx, std::move(*out));
}

Value f_newline_to_br(RenderContext& ctx, const Value& in, const Args&, const KeywordArgs&) {
    // The '\r' of a "\r\n" pair is dropped and the '\n' becomes "<br />\n", so "a\r\nb" gives
    // "a<br />\nb". A lone '\r' is kept.
    std::string s = text_of(in);
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
        if (s[i] == '\n') {
            out += "<br />\n";
        } else {
            out += s[i];
        }
    }
    return make_string(ctx, std::move(out));
}

Value f_strip_newlines(RenderContext& ctx, const Value& in, const Args&, const KeywordArgs&) {
    // Removes "\n" and "\r\n" but keeps a '\r' that no '\n' follows.
    std::string s = text_of(in);
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
        if (s[i] != '\n') out += s[i];
    }
    return make_string(ctx, std::move(out));
}

Value f_strip_html(RenderContext& ctx, const Value& in, const Args&, const KeywordArgs&) {
    // At each '<' the scan skips to the end of a script, style or comment when its closer exists,
    // and otherwise to the next '>'. With no '>' anywhere after it, the '<' is kept as text. So
    // "a<b>c" gives "ac", and "a<b" stays "a<b". Opener matching is case-sensitive.
    std::string s = text_of(in);
    std::string out;
    std::size_t i = 0;
    auto starts = [&](std::size_t at, std::string_view w) { return s.compare(at, w.size(), w) == 0; };
    // The next occurrence of each closer is remembered: a search from a later position gives the
    // same answer until the scan passes it, and none stays none. Searching afresh at every '<'
    // made text of many unclosed openers quadratic.
    struct NextOccurrence {
        std::string_view word;
        std::size_t searched_from = std::string::npos;
        std::size_t at = std::string::npos;
        // The cache is sound only because `from` never decreases between calls, which holds since
        // i only moves forward. Otherwise a hit before a later start could be lost.
        std::size_t find(std::string_view haystack, std::size_t from) {
            if (searched_from == std::string::npos || (at != std::string::npos && from > at)) {
                at = vantel_parlan::text::find_substring(haystack, word, from);
                searched_from = from;
            }
            return at;
        }
    };
    NextOccurrence script{"</script>"}, style{"</style>"}, comment{"-->"}, tag_end{">"};
    while (i < s.size()) {
        if (s[i] == '<') {
            NextOccurrence* closer = nullptr;
            if (starts(i, "<script"))
                closer = &script;
            else if (starts(i, "<style"))
                closer = &style;
            else if (starts(i, "<!--"))
                closer = &comment;
            if (closer != nullptr) {
                // The search starts just after '<', so a closer may begin inside the opener
                // itself; "<!-->" counts as a whole comment.
                auto end = closer->find(s, i + 1);
                if (end != std::string::npos) {
                    i = end + closer->word.size();
                    continue;
                }
            }
            // Also reached when a script, style or comment opener has no closer, so it is stripped
            // like an ordinary tag up to the next '>'.
            auto end = tag_end.find(s, i + 1);
            if (end != std::string::npos) {
                i = end + 1;
                continue;
            }
        }
        out += s[i++];
    }
    return make_string(ctx, std::move(out));
}

void replace_all(std::string& out, std::string_view s, std::string_view from, std::string_view to, RenderContext& ctx) {
    // An empty pattern puts `to` before every UTF-8 character and once at the end, so "ab" with
    // "-" gives "-a-b-". The sequence length is clamped to the bytes left, so a truncated
    // character at the end cannot read past the input.
    if (from.empty()) {
        for (std::size_t i = 0; i < s.size();) {
            out += to;
            std::size_t n = 1;
            auto lead = static_cast<unsigned char>(s[i]);
            n = std::min(utf8_sequence_length(lead), s.size() - i);
            out.append(s.substr(i, n));
            i += n;
            // Checking after every insertion stops a large replacement at the output limit instead
            // of building the whole string first.
            ctx.check_size(out.size());
        }
        out += to;
        return;
    }
    // Matches are found left to right and never overlap, so "aaa" with "aa" replaced by "b" gives
    // "ba".
    std::size_t pos = 0;
    while (true) {
        auto at = s.find(from, pos);
        if (at == std::string_view::npos) break;
        out.append(s.substr(pos, at - pos));
        out += to;
        pos = at + from.size();
        ctx.check_size(out.size());
    }
    out.append(s.substr(pos));
}

Value f_replace(RenderContext& ctx, const Value& in, const Args& a, const KeywordArgs&) {
    std::string s = text_of(in);
    std::string out;
    // A missing replacement argument is read as nil's text.
    replace_all(out, s, text_of(arg(a, 0)), text_of(arg(a, 1)), ctx);
    return make_string(ctx, std::move(out));
}
Value f_remove(RenderContext& ctx, const Value& in, const Args& a, const KeywordArgs&) {
    std::string s = text_of(in);
    std::string out;
    replace_all(out, s, text_of(arg(a, 0)), "", ctx);
    return make_string(ctx, std::move(out));
}

Value replace_once(RenderContext& ctx, const Value& in, const Value& from_v, const Value& to_v, bool last) {
    std::string s = text_of(in);
    std::string from = text_of(from_v);
    std::string to = text_of(to_v);
    // With an empty pattern, find gives 0 and rfind gives the length, so replace_first inserts the
    // new text at the start and replace_last appends it at the end. A pattern that does not occur
    // returns the input text unchanged.
    auto at = last ? s.rfind(from) : s.find(from);
    if (at == std::string::npos) return make_string(ctx, std::move(s));
    s.replace(at, from.size(), to);
    return make_string(ctx, std::move(s));
}

Value f_replace_first(RenderContext& ctx, const Value& in, const Args& a, const KeywordArgs&) {
    return replace_once(ctx, in, arg(a, 0), arg(a, 1), false);
}
Value f_replace_last(RenderContext& ctx, const Value& in, const Args& a, const KeywordArgs&) {
    return replace_once(ctx, in, arg(a, 0), arg(a, 1), true);
}
Value f_remove_first(RenderContext& ctx, const Value& in, const Args& a, const KeywordArgs&) {
    // The remove variants reuse the replace path with a nil replacement.
    return replace_once(ctx, in, arg(a, 0), Value(), false);
}
Value f_remove_last(RenderContext& ctx, const Value& in, const Args& a, const KeywordArgs&) {
    return replace_once(ctx, in, arg(a, 0), Value(), true);
}

// Ruby's String#slice(start, length) and Array#slice on characters or items.
bool slice_window(std::int64_t size, std::int64_t start, std::int64_t length, std::size_t& begin, std::size_t& count) {
    // A negative start counts from the end. A start equal to the size is allowed and gives an
    // empty window, while one beyond it or a negative length fails. For size 5, start -2 and
    // length 10, begin is 3 and count is 2.
    if (start < 0) start += size;
    if (start < 0 || start > size || length < 0) return false;
    begin = static_cast<std::size_t>(start);
    count = static_cast<std::size_t>(std::min(length, size - start));
    return true;
}

Value f_slice(RenderContext& ctx, const Value& in, const Args& a, const KeywordArgs&) {
    // Length defaults to 1 when it is missing or nil, so `slice: 0` gives one character or item.
    std::int64_t offset = to_integer(ctx, arg(a, 0));
    std::int64_t length = a.size() > 1 && !a[1].is_nil() ? to_integer(ctx, a[1]) : 1;
    std::size_t begin = 0;
    std::size_t count = 0;
    if (in.type() == Value::Type::Array) {
        if (!slice_window(static_cast<std::int64_t>(in.size()), offset, length, begin, count)) return Value::array({});
        ValueList out;
        for (std::size_t i = 0; i < count; ++i) out.push_back(in.at(begin + i));
        ctx.charge(count);
        return Value::array(std::move(out));
    }
    std::string s = text_of(in);
    // Non-array input is sliced as text by UTF-8 characters, and a window out of range gives an
    // empty string. For example, "hello" sliced at 1 with length 3 gives "ell".
    if (!slice_window(static_cast<std::int64_t>(utf8_length(s)), offset, length, begin, count)) {
        return Value::string("");
    }
    auto b = utf8_offset(s, begin);
    // The end offset is taken from the slice that starts at b, so both offsets are byte positions
    // in s.
    auto e = b + utf8_offset(std::string_view(s).substr(b), count);
    return make_string(ctx, s.substr(b, e - b));
}

Value f_truncate(RenderContext& ctx, const Value& in, const Args& a, const KeywordArgs&) {
    if (in.is_nil()) return Value();
    std::string s = text_of(in);
    // Length counts UTF-8 characters including the ellipsis, and defaults to 50 with "...".
    std::int64_t length = a.size() > 0 ? to_integer(ctx, a[0]) : 50;
    std::string ellipsis = a.size() > 1 ? text_of(a[1]) : "...";
    auto n = static_cast<std::int64_t>(utf8_length(s));
    if (n <= length) return make_string(ctx, std::move(s));
    auto ellipsis_length = static_cast<std::int64_t>(utf8_length(ellipsis));
    // For "Hello world" with length 8, keep = 8 - 3 = 5, giving "Hello...". A length no longer
    // than the ellipsis, including a negative one, keeps nothing, so the result is the ellipsis
    // alone.
    std::int64_t keep = length > ellipsis_length ? length - ellipsis_length : 0;
    std::string out = s.substr(0, utf8_offset(s, static_cast<std::size_t>(keep)));
    out += ellipsis;
    return make_string(ctx, std::move(out));
}

Value f_truncatewords(RenderContext& ctx, const Value& in, const Args& a, const KeywordArgs&) {
    if (in.is_nil()) return Value();
    std::string s = text_of(in);
    std::int64_t words = a.size() > 0 ? to_integer(ctx, a[0]) : 15;
    // A count of zero or less is read as 1, so at least one word is kept.
    if (words <= 0) words = 1;
    std::string ellipsis = a.size() > 1 ? text_of(a[1]) : "...";
    std::vector<std::string_view> list;
    std::string_view sv = s;
    std::size_t i = 0;
    bool more = false;
    while (true) {
        while (i < sv.size() && is_ascii_space(sv[i])) ++i;
        // After the wanted number of words, reaching the end with only whitespace left means
        // nothing was cut. The input is then returned unchanged, so "a b " with 2 keeps its
        // trailing space.
        if (i >= sv.size()) break;
        if (static_cast<std::int64_t>(list.size()) == words) {
            more = true;
            break;
        }
        std::size_t start = i;
        while (i < sv.size() && !is_ascii_space(sv[i])) ++i;
        list.push_back(sv.substr(start, i - start));
    }
    // When words were cut, the kept words are joined by single spaces, so "a  b c" with 2 gives "a
    // b...".
    if (!more) return make_string(ctx, std::move(s));
    std::string out;
    for (std::size_t k = 0; k < list.size(); ++k) {
        if (k) out += ' ';
        out += list[k];
    }
    out += ellipsis;
    return make_string(ctx, std::move(out));
}

Value f_split(RenderContext& ctx, const Value& in, const Args& a, const KeywordArgs&) {
    std::string s = text_of(in);
    std::string sep = text_of(arg(a, 0));
    // The cost is estimated from the input length before splitting: one item per byte for an empty
    // separator, otherwise half the byte count.
    ctx.charge(s.size() / 16);
    check_list_size(ctx, sep.empty() ? s.size() : s.size() / 2);
    ValueList parts;
    std::string_view sv = s;
    // A single-space separator splits on runs of ASCII whitespace and drops leading and trailing
    // runs, so "  a  b " gives ["a", "b"].
    if (sep == " ") {
        std::size_t i = 0;
        while (true) {
            while (i < sv.size() && is_ascii_space(sv[i])) ++i;
            if (i >= sv.size()) break;
            std::size_t start = i;
            while (i < sv.size() && !is_ascii_space(sv[i])) ++i;
            parts.push_back(Value::string(std::string(sv.substr(start, i - start))));
        }
    } else if (sep.empty()) {
        // An empty separator gives one item per UTF-8 character, with the length clamped at a
        // truncated final sequence.
        for (std::size_t i = 0; i < sv.size();) {
            auto n = std::min(utf8_sequence_length(static_cast<unsigned char>(sv[i])), sv.size() - i);
            parts.push_back(Value::string(std::string(sv.substr(i, n))));
            i += n;
        }
    } else {
        // Trailing empty parts are removed but leading and inner ones stay. So ",a,,b,," gives
        // ["", "a", "", "b"], and an empty input gives an empty array.
        std::size_t pos = 0;
        while (true) {
            auto at = sv.find(sep, pos);
            if (at == std::string_view::npos) {
                parts.push_back(Value::string(std::string(sv.substr(pos))));
                break;
            }
            parts.push_back(Value::string(std::string(sv.substr(pos, at - pos))));
            pos = at + sep.size();
        }
        while (!parts.empty() && parts.back().as_string().empty()) parts.pop_back();
    }
    ctx.charge(parts.size());
    return Value::array(std::move(parts));
}

// ---- numbers ----

Value f_plus(RenderContext&, const Value& in, const Args& a, const KeywordArgs&) {
    // The arithmetic filters convert both sides with to_number, and the Number helpers decide
    // whether the result is an integer or a float.
    return number_result(number_add(to_number(in), to_number(arg(a, 0))));
}
Value f_minus(RenderContext&, const Value& in, const Args& a, const KeywordArgs&) {
    return number_result(number_sub(to_number(in), to_number(arg(a, 0))));
}
Value f_times(RenderContext&, const Value& in, const Args& a, const KeywordArgs&) {
    return number_result(number_mul(to_number(in), to_number(arg(a, 0))));
}
Value f_divided_by(RenderContext& ctx, const Value& in, const Args& a, const KeywordArgs&) {
    // number_div and number_mod give no result for a divisor they cannot use, and the filter then
    // fails with a division-by-zero message.
    auto r = number_div(to_number(in), to_number(arg(a, 0)));
    if (!r) ctx.fail("divided by 0");
    return number_result(*r);
}
Value f_modulo(RenderContext& ctx, const Value& in, const Args& a, const KeywordArgs&) {
    auto r = number_mod(to_number(in), to_number(arg(a, 0)));
    if (!r) ctx.fail("divided by 0");
    return number_result(*r);
}
Value f_abs(RenderContext& ctx, const Value& in, const Args&, const KeywordArgs&) {
    Number n = to_number(in);
    if (n.is_decimal) return Value::floating(n.d < 0 ? -n.d : n.d);
    // INT64_MIN has no positive int64 counterpart, so negating it would overflow. It fails
    // instead.
    if (n.i == INT64_MIN) ctx.fail("integer overflow (integers range from -2^63 to 2^63-1)");
    return Value::integer(n.i < 0 ? -n.i : n.i);
}
// Values that are not finite, or whose magnitude is 9.2e18 or more, stay floats, because
// converting a double outside the int64 range is undefined. So ceil of 2.1 gives the integer 3,
// while ceil of 1e19 stays the float 1e19.
Value to_int_value(double d) {
    if (!std::isfinite(d)) return Value::floating(d);
    if (d >= 9.2e18 || d <= -9.2e18) return Value::floating(d);
    return Value::integer(static_cast<std::int64_t>(d));
}
Value f_ceil(RenderContext&, const Value& in, const Args&, const KeywordArgs&) {
    Number n = to_number(in);
    // Integer input has nothing to round and is returned as it is for both ceil and floor.
    if (!n.is_decimal) return Value::integer(n.i);
    return to_int_value(std::ceil(n.d));
}
Value f_floor(RenderContext&, const Value& in, const Args&, const KeywordArgs&) {
    Number n = to_number(in);
    if (!n.is_decimal) return Value::integer(n.i);
    return to_int_value(std::floor(n.d));
}
Value f_round(RenderContext&, const Value& in, const Args& a, const KeywordArgs&) {
    Number digits = to_number(arg(a, 0));
    // A float digit count is saturated to int64 and then clamped to ±400, so an argument such as
    // 1e300 cannot drive number_round with an extreme exponent.
    std::int64_t d = digits.is_decimal ? saturating_to_int64(digits.d) : digits.i;
    d = std::clamp<std::int64_t>(d, -400, 400);
    return number_result(number_round(to_number(in), d));
}
Value f_at_least(RenderContext&, const Value& in, const Args& a, const KeywordArgs&) {
    Number x = to_number(in);
    Number y = to_number(arg(a, 0));
    // When the two compare equal the input is kept, so its integer or float kind wins.
    return number_result(number_compare(x, y) >= 0 ? x : y);
}
Value f_at_most(RenderContext&, const Value& in, const Args& a, const KeywordArgs&) {
    Number x = to_number(in);
    Number y = to_number(arg(a, 0));
    return number_result(number_compare(x, y) <= 0 ? x : y);
}

// ---- lists ----

Value f_size(RenderContext&, const Value& in, const Args&, const KeywordArgs&) {
    // Strings count UTF-8 characters, arrays and ranges count items, and objects count their
    // object_json entries. Every integer gives 8, and all other kinds give 0.
    switch (in.type()) {
        case Value::Type::String: return Value::integer(static_cast<std::int64_t>(utf8_length(in.as_string())));
        case Value::Type::Array:
        case Value::Type::Range: return Value::integer(static_cast<std::int64_t>(in.size()));
        case Value::Type::Object: return Value::integer(static_cast<std::int64_t>(in.object_json().size()));
        case Value::Type::Int: return Value::integer(8);
        default: return Value::integer(0);
    }
}

Value f_first(RenderContext&, const Value& in, const Args&, const KeywordArgs&) {
    // Empty lists give nil. Objects are asked for the key "first", and last has no such case, so
    // an object gives nil there.
    if (in.is_array_like()) return in.size() == 0 ? Value() : in.at(0);
    if (in.type() == Value::Type::Object) return in.lookup(Value::borrowed_string("first"), true).value_or(Value());
    return Value();
}
Value f_last(RenderContext&, const Value& in, const Args&, const KeywordArgs&) {
    if (in.is_array_like()) return in.size() == 0 ? Value() : in.at(in.size() - 1);
    return Value();
}

Value f_join(RenderContext& ctx, const Value& in, const Args& a, const KeywordArgs&) {
    ValueList items = input_list(ctx, in);
    // With no argument the glue is one space; a nil argument is read as its text.
    std::string glue = a.empty() ? " " : text_of(a[0]);
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += glue;
        items[i].append_to(out);
        // check_size runs only once the text has passed max_output_bytes, so the common path skips
        // a call per item.
        if (out.size() > ctx.options().limits.max_output_bytes) ctx.check_size(out.size());
    }
    return make_string(ctx, std::move(out));
}

Value f_concat(RenderContext& ctx, const Value& in, const Args& a, const KeywordArgs&) {
    const Value& other = arg(a, 0);
    // Only a true array argument is accepted, not a range. Its items are appended without
    // flattening, so [1, [2]] concat [[3]] gives [1, 2, [3]].
    if (other.type() != Value::Type::Array) ctx.fail("concat filter requires an array argument");
    ValueList items = input_list(ctx, in);
    ctx.charge(other.size());
    check_list_size(ctx, items.size() + other.size());
    for (std::size_t i = 0; i < other.size(); ++i) items.push_back(other.at(i));
    return Value::array(std::move(items));
}

Value f_reverse(RenderContext& ctx, const Value& in, const Args&, const KeywordArgs&) {
    // The input is flattened first, so a string input reverses as a one-item list, not character
    // by character.
    ValueList items = input_list(ctx, in);
    std::reverse(items.begin(), items.end());
    return Value::array(std::move(items));
}

Value f_compact(RenderContext& ctx, const Value& in, const Args& a, const KeywordArgs&) {
    ValueList items = input_list(ctx, in);
    ValueList out;
    for (const Value& item : items) {
        // With no property, or a nil one, nil items are dropped. With a property, items whose
        // property is nil are dropped. An item with no index operation fails the render.
        if (a.empty() || a[0].is_nil()) {
            if (!item.is_nil()) out.push_back(item);
        } else {
            auto p = item_property(ctx, item, a[0]);
            if (!p) ctx.fail("undefined method '[]' for " + item.to_string());
            if (!p->is_nil()) out.push_back(item);
        }
    }
    return Value::array(std::move(out));
}

// Ruby's eql?: the same kind and the same value (1 and 1.0 differ).
bool values_eql(const Value& a, const Value& b) {
    // Both checks are needed: the type test separates numbers of different kinds, and values_equal
    // decides everything else.
    if (a.is_number() && b.is_number() && a.type() != b.type()) return false;
    return values_equal(a, b);
}

// A hash that agrees with values_eql (and so with values_equal inside lists): equal values hash
// alike. Nested lists and objects contribute only their size, which equal ones share.
std::size_t eql_hash(RenderContext& ctx, const Value& v, bool nested) {
    switch (v.type()) {
        case Value::Type::Int: return std::hash<std::int64_t>{}(v.as_int());
        case Value::Type::Float: {
            double d = v.as_float();
            // Integral floats inside the int64 range hash like the equal integer. Inside lists
            // values_equal may count 2 and 2.0 as equal, and the lists holding them must then fall
            // in the same bucket. The range test keeps the cast defined.
            if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && std::floor(d) == d) {
                return std::hash<std::int64_t>{}(static_cast<std::int64_t>(d));
            }
            return std::hash<double>{}(d);
        }
        case Value::Type::String: return std::hash<std::string_view>{}(v.as_string());
        case Value::Type::Bool: return v.as_bool() ? 3 : 5;
        case Value::Type::Array: {
            // Only top-level arrays mix in their items; nested lists and objects give their size
            // alone, which bounds the hash work on deep data.
            std::size_t h = v.size();
            if (nested) return h;
            ctx.charge(v.size());
            for (std::size_t i = 0; i < v.size(); ++i) {
                Value item = v.at(i);
                ctx.charge_text(item);
                h = (h ^ eql_hash(ctx, item, true)) * 0x9e3779b97f4a7c15ull;
            }
            return h;
        }
        case Value::Type::Object: return v.object_json().size();
        // Nil, ranges, drops and other kinds hash by type tag, so all values of one such kind
        // share a bucket and are told apart by values_eql.
        default: return static_cast<std::size_t>(v.type());
    }
}

Value f_uniq(RenderContext& ctx, const Value& in, const Args& a, const KeywordArgs&) {
    ValueList items = input_list(ctx, in);
    ValueList out;
    // Keys kept so far, found by hash: the first key of each hash, then a chain through `next` for
    // keys whose hashes collide, so only keys of equal hash are compared.
    ValueList keys;
    // next[i] is the index of the next older key with the same hash, and a key that points at
    // itself ends its chain. next and keys grow together, so their sizes always match.
    std::vector<std::size_t> next;
    std::unordered_map<std::size_t, std::size_t> first;
    first.reserve(items.size());
    ctx.charge(items.size());
    for (const Value& item : items) {
        Value key = item;
        if (!a.empty() && !a[0].is_nil()) {
            auto p = item_property(ctx, item, a[0]);
            if (!p) ctx.fail("undefined method '[]' for " + item.to_string());
            key = *p;
        }
        ctx.charge_text(key);
        // When the hash is new, the index that the key is about to take becomes the head of its
        // chain.
        auto [slot, inserted] = first.try_emplace(eql_hash(ctx, key, false), keys.size());
        bool found = false;
        if (!inserted) {
            std::size_t i = slot->second;
            while (true) {
                ctx.charge(1);
                if (values_eql(keys[i], key)) {
                    found = true;
                    break;
                }
                // For example, A and then B with the same hash but not eql: first[h] = 1, next =
                // [0, 0]. A lookup walks 1, then 0, and stops because next[0] is 0.
                if (next[i] == i) break;
                i = next[i];
            }
            // The new key joins the front of its hash's chain.
            if (!found) {
                next.push_back(slot->second);
                slot->second = keys.size();
            }
        } else {
            next.push_back(keys.size());
        }
        // Only the first item of each distinct key is kept, and output follows input order.
        if (!found) {
            keys.push_back(std::move(key));
            out.push_back(item);
        }
    }
    return Value::array(std::move(out));
}

Value f_map(RenderContext& ctx, const Value& in, const Args& a, const KeywordArgs&) {
    ValueList items = input_list(ctx, in);
    ValueList out;
    for (const Value& item : items) {
        // An item with no index operation maps to nil rather than failing, unlike compact, uniq,
        // sort and the select filters.
        auto p = item_property(ctx, item, arg(a, 0));
        out.push_back(p.value_or(Value()));
    }
    return Value::array(std::move(out));
}

int sort_compare(RenderContext& ctx, const Value& a, const Value& b) {
    // Comparable values use values_compare. Among incomparable ones, nils go last and two nils are
    // equal, and any other pair fails the render. So [3, nil, 1] sorts to [1, 3, nil].
    auto c = values_compare(a, b);
    if (c) return *c;
    if (a.is_nil() && b.is_nil()) return 0;
    if (a.is_nil()) return 1;
    if (b.is_nil()) return -1;
    ctx.fail("cannot sort values of incompatible types");
}

// Folds only ASCII capitals, byte by byte; a shorter string that is a prefix of the other sorts
// first. So "apple" sorts before "Banana".
int casecmp(std::string_view a, std::string_view b) {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        auto x = static_cast<unsigned char>(a[i]);
        auto y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

Value sort_impl(RenderContext& ctx, const Value& in, const Args& a, bool natural) {
    ValueList items = input_list(ctx, in);
    if (items.empty()) return Value::array({});
    // With a property, each item's key is read once before sorting. If any item has no index
    // operation, the whole filter gives nil.
    bool by_property = !a.empty() && !a[0].is_nil();
    std::vector<std::pair<Value, Value>> keyed;
    keyed.reserve(items.size());
    for (const Value& item : items) {
        Value key = item;
        if (by_property) {
            auto p = item_property(ctx, item, a[0]);
            if (!p) return Value();
            key = *p;
        }
        keyed.emplace_back(key, item);
    }
    // The sort is charged a flat eight steps per item.
    ctx.charge(items.size() * 8);
    // stable_sort keeps items with equal keys in their input order.
    std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& x, const auto& y) {
        if (natural) {
            // True only when x has a key and y's is nil, so nil keys move to the end and two nils
            // stay in order.
            if (x.first.is_nil() || y.first.is_nil()) return !x.first.is_nil() && y.first.is_nil();
            return casecmp(x.first.to_string(), y.first.to_string()) < 0;
        }
        return sort_compare(ctx, x.first, y.first) < 0;
    });
    ValueList out;
    out.reserve(keyed.size());
    for (auto& k : keyed) out.push_back(std::move(k.second));
    return Value::array(std::move(out));
}

Value f_sort(RenderContext& ctx, const Value& in, const Args& a, const KeywordArgs&) {
    return sort_impl(ctx, in, a, false);
}
Value f_sort_natural(RenderContext& ctx, const Value& in, const Args& a, const KeywordArgs&) {
    return sort_impl(ctx, in, a, true);
}

// One walk in select_impl serves five filters; the mode picks what a match does and what comes
// back when none occurs.
enum class Select { Where, Reject, Has, Find, FindIndex };

Value select_impl(RenderContext& ctx, const Value& in, const Args& a, Select mode) {
    ValueList items = input_list(ctx, in);
    // Empty input gives false for has, nil for find and find_index, and an empty array for where
    // and reject.
    if (items.empty()) {
        switch (mode) {
            case Select::Has: return Value::boolean(false);
            case Select::Find:
            case Select::FindIndex: return Value();
            default: return Value::array({});
        }
    }
    const Value& property = arg(a, 0);
    const Value& target = arg(a, 1);
    ValueList out;
    if (property.is_nil()) {
        // No item has a nil property: nothing matches and nothing is rejected.
        switch (mode) {
            case Select::Has: return Value::boolean(false);
            case Select::Find:
            case Select::FindIndex: return Value();
            default: return Value::array({});
        }
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Value& item = items[i];
        auto p = item_property(ctx, item, property);
        if (!p) return Value();
        // With no target, a property matches when it is truthy, so `where: "active"` keeps items
        // whose active is truthy. With a target, values_equal decides.
        bool match = target.is_nil() ? p->truthy() : values_equal(*p, target);
        switch (mode) {
            case Select::Where:
                if (match) out.push_back(item);
                break;
            case Select::Reject:
                if (!match) out.push_back(item);
                break;
            case Select::Has:
                if (match) return Value::boolean(true);
                break;
            case Select::Find:
                if (match) return item;
                break;
            case Select::FindIndex:
                // The index counts positions in the flattened list, not in the original nested
                // input.
                if (match) return Value::integer(static_cast<std::int64_t>(i));
                break;
        }
    }
    switch (mode) {
        case Select::Has: return Value::boolean(false);
        case Select::Find:
        case Select::FindIndex: return Value();
        default: return Value::array(std::move(out));
    }
}

Value f_where(RenderContext& ctx, const Value& in, const Args& a, const KeywordArgs&) {
    return select_impl(ctx, in, a, Select::Where);
}
Value f_reject(RenderContext& ctx, const Value& in, const Args& a, const KeywordArgs&) {
    return select_impl(ctx, in, a, Select::Reject);
}
Value f_has(RenderContext& ctx, const Value& in, const Args& a, const KeywordArgs&) {
    return select_impl(ctx, in, a, Select::Has);
}
Value f_find(RenderContext& ctx, const Value& in, const Args& a, const KeywordArgs&) {
    return select_impl(ctx, in, a, Select::Find);
}
Value f_find_index(RenderContext& ctx, const Value& in, const Args& a, const KeywordArgs&) {
    return select_impl(ctx, in, a, Select::FindIndex);
}

Value f_sum(RenderContext& ctx, const Value& in, const Args& a, const KeywordArgs&) {
    ValueList items = input_list(ctx, in);
    ValueList values;
    for (const Value& item : items) {
        // Items without an index operation add 0 under a property. Property values are flattened
        // again, so an array property adds each of its elements.
        if (a.empty() || a[0].is_nil()) {
            values.push_back(item);
        } else {
            auto p = item_property(ctx, item, a[0]);
            values.push_back(p ? *p : Value::integer(0));
        }
    }
    ValueList flat;
    for (const Value& v : values) flatten_into(v, flat);
    Number total;
    for (const Value& v : flat) total = number_add(total, to_number(v));
    return number_result(total);
}

Value f_default(RenderContext&, const Value& in, const Args& a, const KeywordArgs& kw) {
    bool allow_false = false;
    // Only allow_false is read, and any other keyword is ignored. default is the only filter here
    // that reads keyword arguments.
    for (const auto& [key, value] : kw) {
        if (key == "allow_false") allow_false = value.truthy();
    }
    Value fallback = a.empty() ? Value::borrowed_string("") : a[0];
    // By default, nil and false both take the fallback. With allow_false, only nil does, and false
    // passes through. Values that is_empty_value calls empty also take it, except the Empty type
    // itself.
    bool use_default = allow_false ? in.is_nil() : !in.truthy();
    if (!use_default) use_default = is_empty_value(in).value_or(false) && in.type() != Value::Type::Empty;
    return use_default ? fallback : in;
}

Value f_date(RenderContext& ctx, const Value& in, const Args& a, const KeywordArgs&) {
    std::string format = text_of(arg(a, 0));
    // An empty format, or input that format_date cannot read as a date, returns the input
    // unchanged rather than failing.
    if (format.empty()) return in;
    auto out = format_date(in, format);
    if (!out) return in;
    return make_string(ctx, std::move(*out));
}

// Entries must stay sorted by name in byte order, because find_filter binary-searches them. "h" is
// a second name for f_escape, and only default sets the fourth field true.
constexpr std::array kFilters = {
    FilterFunction{"abs", 0, 0, false, f_abs},
    FilterFunction{"append", 1, 1, false, f_append},
    FilterFunction{"at_least", 1, 1, false, f_at_least},
    FilterFunction{"at_most", 1, 1, false, f_at_most},
    FilterFunction{"base64_decode", 0, 0, false, f_base64_decode},
    FilterFunction{"base64_encode", 0, 0, false, f_base64_encode},
    FilterFunction{"base64_url_safe_decode", 0, 0, false, f_base64_url_safe_decode},
    FilterFunction{"base64_url_safe_encode", 0, 0, false, f_base64_url_safe_encode},
    FilterFunction{"capitalize", 0, 0, false, f_capitalize},
    FilterFunction{"ceil", 0, 0, false, f_ceil},
    FilterFunction{"compact", 0, 1, false, f_compact},
    FilterFunction{"concat", 1, 1, false, f_concat},
    FilterFunction{"date", 1, 1, false, f_date},
    FilterFunction{"default", 0, 1, true, f_default},
    FilterFunction{"divided_by", 1, 1, false, f_divided_by},
    FilterFunction{"downcase", 0, 0, false, f_downcase},
    FilterFunction{"escape", 0, 0, false, f_escape},
    FilterFunction{"escape_once", 0, 0, false, f_escape_once},
    FilterFunction{"find", 1, 2, false, f_find},
    FilterFunction{"find_index", 1, 2, false, f_find_index},
    FilterFunction{"first", 0, 0, false, f_first},
    FilterFunction{"floor", 0, 0, false, f_floor},
    FilterFunction{"h", 0, 0, false, f_escape},
    FilterFunction{"has", 1, 2, false, f_has},
    FilterFunction{"join", 0, 1, false, f_join},
    FilterFunction{"last", 0, 0, false, f_last},
    FilterFunction{"lstrip", 0, 0, false, f_lstrip},
    FilterFunction{"map", 1, 1, false, f_map},
    FilterFunction{"minus", 1, 1, false, f_minus},
    FilterFunction{"modulo", 1, 1, false, f_modulo},
    FilterFunction{"newline_to_br", 0, 0, false, f_newline_to_br},
    FilterFunction{"plus", 1, 1, false, f_plus},
    FilterFunction{"prepend", 1, 1, false, f_prepend},
    FilterFunction{"reject", 1, 2, false, f_reject},
    FilterFunction{"remove", 1, 1, false, f_remove},
    FilterFunction{"remove_first", 1, 1, false, f_remove_first},
    FilterFunction{"remove_last", 1, 1, false, f_remove_last},
    FilterFunction{"replace", 1, 2, false, f_replace},
    FilterFunction{"replace_first", 1, 2, false, f_replace_first},
    FilterFunction{"replace_last", 2, 2, false, f_replace_last},
    FilterFunction{"reverse", 0, 0, false, f_reverse},
    FilterFunction{"round", 0, 1, false, f_round},
    FilterFunction{"rstrip", 0, 0, false, f_rstrip},
    FilterFunction{"size", 0, 0, false, f_size},
    FilterFunction{"slice", 1, 2, false, f_slice},
    FilterFunction{"sort", 0, 1, false, f_sort},
    FilterFunction{"sort_natural", 0, 1, false, f_sort_natural},
    FilterFunction{"split", 1, 1, false, f_split},
    FilterFunction{"squish", 0, 0, false, f_squish},
    FilterFunction{"strip", 0, 0, false, f_strip},
    FilterFunction{"strip_html", 0, 0, false, f_strip_html},
    FilterFunction{"strip_newlines", 0, 0, false, f_strip_newlines},
    FilterFunction{"sum", 0, 1, false, f_sum},
    FilterFunction{"times", 1, 1, false, f_times},
    FilterFunction{"truncate", 0, 2, false, f_truncate},
    FilterFunction{"truncatewords", 0, 2, false, f_truncatewords},
    FilterFunction{"uniq", 0, 1, false, f_uniq},
    FilterFunction{"upcase", 0, 0, false, f_upcase},
    FilterFunction{"url_decode", 0, 0, false, f_url_decode},
    FilterFunction{"url_encode", 0, 0, false, f_url_encode},
    FilterFunction{"where", 1, 2, false, f_where},
};

}  // namespace

const FilterFunction* find_filter(std::string_view name) {
    // lower_bound finds the first entry whose name is not less than the one sought. The equality
    // test then rejects near matches, so unknown names give nullptr.
    auto it = std::lower_bound(kFilters.begin(), kFilters.end(), name,
                               [](const FilterFunction& f, std::string_view n) { return f.name < n; });
    if (it != kFilters.end() && it->name == name) return &*it;
    return nullptr;
}

}  // namespace vantel_parlan::liquid
