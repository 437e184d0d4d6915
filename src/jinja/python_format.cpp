// Python's "%" formatting, str.format() and json.dumps(), as templates use them.
#include <algorithm>
#include <cmath>
#include <cctype>
#include <cstdio>

#include "jinja/builtins.hpp"
#include "jinja/limits.hpp"
#include "jinja/python_text.hpp"
#include "text/utf8.hpp"

namespace vantel_parlan::jinja {
namespace {

// One parsed format spec, used by both the %-style and the str.format paths. A '\0' in align or
// type means the spec did not give one, and -1 in width or precision means absent. The default
// sign '-' prints a sign only for negative values.
struct Layout {
    char fill = ' ';
    char align = '\0';
    char sign = '-';
    bool alternate = false;
    bool zero = false;
    std::int64_t width = -1;
    std::int64_t precision = -1;
    char type = '\0';
};

// Widest field and longest precision a format may ask for. Larger ones fail rather than being
// cut down, which would give a different text than asked for; a prompt never needs a field of a
// million characters.
constexpr std::int64_t kMaxFormatWidth = 1 << 20;

// Never returns, so callers can use it inside a loop or an expression with no cleanup afterwards.
[[noreturn]] void width_too_large() {
    fail("format width or precision too large (limit " + std::to_string(kMaxFormatWidth) + ")");
}

// The bound is checked after each digit, so a long run of digits fails once it passes 1048576 and
// the int64 never overflows; "1048577" fails on its last digit.
std::int64_t append_digit(std::int64_t number, char digit) {
    number = number * 10 + (digit - '0');
    if (number > kMaxFormatWidth) width_too_large();
    return number;
}

// Pads to layout.width counted in code points, not bytes, so "é" counts as one. It never
// truncates. Any align other than '<', '^' or '=' pads on the left.
std::string apply_width(std::string body, const Layout& layout, char default_align) {
    auto len = static_cast<std::int64_t>(code_point_count(body));
    if (layout.width <= len) return body;
    auto margin = static_cast<std::size_t>(layout.width - len);
    char align = layout.align ? layout.align : default_align;
    // The bare zero flag pads with zeros only when no align was given and the caller's default is
    // '>', so numbers get zero padding and left-defaulting text does not.
    if (align == '=' || (layout.zero && !layout.align && default_align == '>')) {
        // Padding goes after a leading sign and after a 0x, 0X, 0o or 0b prefix: "-0x1f" at width
        // 8 with the zero flag becomes "-0x0001f".
        std::size_t at = (!body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ')) ? 1 : 0;
        if (body.size() > at + 1 && body[at] == '0' &&
            (body[at + 1] == 'x' || body[at + 1] == 'X' || body[at + 1] == 'o' || body[at + 1] == 'b'))
            at += 2;
        // An explicit '=' uses the fill character; the bare zero flag uses '0'.
        body.insert(at, margin, layout.zero && !layout.align ? '0' : layout.fill);
        return body;
    }
    if (align == '<') return body + std::string(margin, layout.fill);
    if (align == '^')
        return std::string(margin / 2, layout.fill) + body + std::string(margin - margin / 2, layout.fill);
    return std::string(margin, layout.fill) + body;
}

// Builds the digits from the magnitude, then adds precision zeros, the alternate prefix and the
// sign in that order, so the result reads sign+prefix+digits and apply_width can pad between them.
std::string format_int(std::int64_t v, const Layout& layout) {
    bool negative = v < 0;
    // Negating through unsigned arithmetic keeps INT64_MIN: 0 - 2^63 taken as unsigned is 2^63,
    // which prints correctly.
    unsigned long long mag = negative ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    std::string digits;
    char type = layout.type ? layout.type : 'd';
    int base = type == 'x' || type == 'X' ? 16 : type == 'o' ? 8 : type == 'b' ? 2 : 10;
    const char* set = type == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    // The do-while emits "0" for a zero magnitude, which a plain while loop would leave empty.
    do {
        digits.insert(digits.begin(), set[mag % static_cast<unsigned>(base)]);
        mag /= static_cast<unsigned>(base);
    } while (mag);
    // Precision here is %-style minimum digit count: "%.3d" of 7 gives "007". The str.format path
    // clears precision before calling.
    if (layout.precision >= 0 && static_cast<std::int64_t>(digits.size()) < layout.precision)
        digits.insert(0, static_cast<std::size_t>(layout.precision) - digits.size(), '0');
    std::string prefix;
    // The prefix comes only from '#' on a non-decimal base. 'X' gives "0X"; the other types give a
    // lower-case letter.
    if (layout.alternate && base != 10)
        prefix = type == 'X' ? "0X" : std::string("0") + (base == 16 ? 'x' : base == 8 ? 'o' : 'b');
    std::string sign = negative ? "-" : layout.sign == '+' ? "+" : layout.sign == ' ' ? " " : "";
    return sign + prefix + digits;
}

// Finite values go through snprintf, with the precision passed as the '*' argument so the format
// string stays fixed; the default precision is 6. nan and inf are built by hand so that case and
// sign follow the type letter.
std::string format_float(double v, const Layout& layout, char type) {
    if (std::isnan(v) || std::isinf(v)) {
        std::string s = std::isnan(v) ? "nan" : "inf";
        // Upper-case type letters such as 'F', 'E' and 'G' give "NAN" and "INF".
        if (std::isupper(static_cast<unsigned char>(type))) s = upper(s);
        // Negative infinity always gets '-' whatever the sign flag; the sign bit of a NaN is
        // ignored.
        if (std::signbit(v) && !std::isnan(v)) return "-" + s;
        return (layout.sign == '+' ? "+" : layout.sign == ' ' ? " " : "") + s;
    }
    const int precision = layout.precision >= 0 ? static_cast<int>(layout.precision) : 6;
    std::string fmt = "%";
    if (layout.sign == '+') fmt += '+';
    if (layout.sign == ' ') fmt += ' ';
    if (layout.alternate) fmt += '#';
    fmt += ".*";
    fmt += type;
    // The largest double has 309 integer digits; the precision is bounded by kMaxFormatWidth.
    std::string out(static_cast<std::size_t>(precision) + 400, '\0');
    const int written = std::snprintf(out.data(), out.size(), fmt.c_str(), precision, v);
    // snprintf returns the length it wanted. Clamping to size-1 keeps the terminator out of the
    // string, and a negative return gives an empty string.
    out.resize(written > 0 ? std::min(static_cast<std::size_t>(written), out.size() - 1) : 0);
    return out;
}

// Python's % conversions for one value.
std::string percent_one(const Value& v, Layout layout) {
    switch (layout.type) {
        case 's':
        case 'r':
        case 'a': {
            // 'r' and 'a' both use repr; only 's' uses the plain string form.
            std::string s = layout.type == 's' ? v.to_string() : v.repr();
            // Precision truncates to that many code points, so a multi-byte character is never cut
            // in half.
            if (layout.precision >= 0) {
                std::u32string cps = to_code_points(s);
                if (static_cast<std::int64_t>(cps.size()) > layout.precision)
                    s = from_code_points(
                        std::u32string_view(cps).substr(0, static_cast<std::size_t>(layout.precision)));
            }
            // Text conversions never zero-pad; with the flag cleared, apply_width pads with the
            // fill character.
            layout.zero = false;
            return apply_width(s, layout, '>');
        }
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
            if (!v.is_number())
                fail("%" + std::string(1, layout.type) + " format: a real number is required, not " + v.type_name());
            // Floats are truncated toward zero for %d, %i and %u: 3.9 gives 3 and -3.9 gives -3.
            std::int64_t i = v.is_float() ? static_cast<std::int64_t>(v.as_double()) : v.as_int();
            if (v.is_float() && (layout.type == 'x' || layout.type == 'X' || layout.type == 'o'))
                fail("%" + std::string(1, layout.type) + " format: an integer is required, not float");
            Layout s = layout;
            // format_int only knows d, x, X, o and b, so 'i' and 'u' are mapped to 'd'.
            if (s.type == 'i' || s.type == 'u') s.type = 'd';
            return apply_width(format_int(i, s), layout, '>');
        }
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
            if (!v.is_number()) fail("must be real number, not " + v.type_name());
            return apply_width(format_float(v.as_double(), layout, layout.type), layout, '>');
        // Accepts an integer code point in [0, 0x10FFFF] or a string of exactly one code point: 65
        // gives "A".
        case 'c': {
            std::string s;
            if (v.is_int()) {
                if (v.as_int() < 0 || v.as_int() > 0x10FFFF) fail("%c arg not in range(0x110000)");
                text::append_code_point(s, static_cast<char32_t>(v.as_int()));
            } else if (v.is_string() && code_point_count(v.as_string()) == 1) {
                s = v.as_string();
            } else {
                fail("%c requires int or char");
            }
            return apply_width(s, layout, '>');
        }
        default: fail("unsupported format character '" + std::string(1, layout.type) + "'");
    }
}

}  // namespace

// Implements Python's `format % values`. A tuple gives positional arguments in order, and any
// other value, a list included, is one argument. A dict also enables %(key) lookups. Each
// directive is parsed into a Layout, with the h, l and L modifiers skipped, and rendered by
// percent_one. With escape_fields, the text conversions of values not marked safe are HTML-escaped
// before padding, so the width counts escaped characters.
std::string percent_format(std::string_view format, const Value& values, bool escape_fields) {
    ValueList args = values.is_tuple() ? values.as_list() : ValueList{values};
    bool mapping = values.is_dict();
    std::size_t next = 0;
    std::string out;
    std::size_t i = 0;
    // Consumes the next positional argument. '*' widths use it too, so "%*d" % (5, 42) takes 5 and
    // then 42.
    auto take = [&]() -> Value {
        if (next >= args.size()) fail("not enough arguments for format string");
        return args[next++];
    };
    while (i < format.size()) {
        char c = format[i];
        if (c != '%') {
            out += c;
            ++i;
            continue;
        }
        ++i;
        if (i >= format.size()) fail("incomplete format");
        Value mapped;
        bool has_mapped = false;
        // The key ends at the first ')' with no nesting, so a key cannot contain ')'.
        if (format[i] == '(') {
            std::size_t close = format.find(')', i);
            if (close == std::string_view::npos) fail("incomplete format key");
            if (!mapping) fail("format requires a mapping");
            const Value* v = values.as_dict().find(format.substr(i + 1, close - i - 1));
            // A missing key fails with the key in quotes as the message.
            if (!v) fail("'" + std::string(format.substr(i + 1, close - i - 1)) + "'");
            mapped = *v;
            has_mapped = true;
            i = close + 1;
        }
        Layout layout;
        // %-style output is right-aligned unless the '-' flag appears.
        layout.align = '>';
        for (; i < format.size(); ++i) {
            char f = format[i];
            if (f == '-')
                layout.align = '<';
            else if (f == '+')
                layout.sign = '+';
            else if (f == ' ') {
                // '+' wins over ' ' in whichever order the two flags appear.
                if (layout.sign != '+') layout.sign = ' ';
            } else if (f == '#')
                layout.alternate = true;
            else if (f == '0')
                layout.zero = true;
            else
                break;
        }
        // A '*' takes the value from the arguments and checks it in both directions, since it may
        // be negative. Digits build the value through append_digit. With neither, target keeps its
        // old value.
        auto read_number = [&](std::int64_t& target) {
            if (i < format.size() && format[i] == '*') {
                Value w = take();
                if (!w.is_int()) fail("* wants int");
                target = w.as_int();
                if (target > kMaxFormatWidth || target < -kMaxFormatWidth) width_too_large();
                ++i;
                return;
            }
            if (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i]))) {
                target = 0;
                while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i]))) {
                    target = append_digit(target, format[i]);
                    ++i;
                }
            }
        };
        read_number(layout.width);
        // A negative '*' width means left alignment: "%*d" % (-5, 1) gives "1    ". A '*' value of
        // exactly -1 is the same as no width.
        if (layout.width < -1) {
            layout.align = '<';
            layout.width = -layout.width;
        }
        if (i < format.size() && format[i] == '.') {
            ++i;
            // A '.' with no digits means precision 0: "%.s" % "abc" gives "".
            layout.precision = 0;
            read_number(layout.precision);
        }
        while (i < format.size() && (format[i] == 'h' || format[i] == 'l' || format[i] == 'L')) ++i;
        if (i >= format.size()) fail("incomplete format");
        layout.type = format[i++];
        // "%%" writes one '%' and takes no argument; any flags or width before it are parsed and
        // then dropped.
        if (layout.type == '%') {
            out += '%';
            continue;
        }
        // Left alignment cancels the zero flag. A zero flag that remains clears align, so
        // apply_width takes its zero-padding path with default '>'.
        if (layout.align == '<') layout.zero = false;
        if (layout.zero) layout.align = '\0';
        // With a mapping and no key, the whole dict is the argument, so "%s" % d prints the dict.
        Value v = has_mapped ? mapped : (mapping ? values : take());
        // A safe value under %s passes through unescaped; %r and %a always escape the repr.
        if (escape_fields && (layout.type == 's' || layout.type == 'r' || layout.type == 'a') &&
            !(layout.type == 's' && v.is_safe())) {
            // Markup formats the escaped text of each argument; numbers keep their conversions.
            v = Value::string(html_escape_text(layout.type == 's' ? v.to_string() : v.repr()));
            layout.type = 's';
        }
        out += percent_one(v, layout);
        // Checked after each directive, so a format that keeps growing fails as soon as it passes
        // kMaxOutputBytes.
        if (out.size() > kMaxOutputBytes) fail("formatted string too large");
    }
    // Unused positional arguments are an error; with a mapping, unused keys are allowed.
    if (!mapping && next < args.size()) fail("not all arguments converted during string formatting");
    return out;
}

namespace {

// Parses a spec in the fixed order [[fill]align][sign][#][0][width][.precision][type]. A fill is
// taken only when the second character is an align character, so "0<5" means fill '0', align left,
// width 5. Any text left over fails.
Layout parse_layout(std::string_view s) {
    Layout layout;
    std::size_t i = 0;
    auto is_align = [](char c) { return c == '<' || c == '>' || c == '^' || c == '='; };
    if (s.size() >= 2 && is_align(s[1])) {
        layout.fill = s[0];
        layout.align = s[1];
        i = 2;
    } else if (!s.empty() && is_align(s[0])) {
        layout.align = s[0];
        i = 1;
    }
    if (i < s.size() && (s[i] == '+' || s[i] == '-' || s[i] == ' ')) layout.sign = s[i++];
    if (i < s.size() && s[i] == '#') {
        layout.alternate = true;
        ++i;
    }
    if (i < s.size() && s[i] == '0') {
        layout.zero = true;
        ++i;
    }
    if (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
        layout.width = 0;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
            layout.width = append_digit(layout.width, s[i++]);
    }
    if (i < s.size() && (s[i] == ',' || s[i] == '_'))
        fail("grouping separators in format specifications are not supported");
    if (i < s.size() && s[i] == '.') {
        ++i;
        layout.precision = 0;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
            layout.precision = append_digit(layout.precision, s[i++]);
    }
    // Any single character is taken as the type here; format_value checks it against the value.
    if (i < s.size()) layout.type = s[i++];
    if (i != s.size()) fail("Invalid format specifier");
    return layout;
}

// Renders one replacement field. An empty spec gives to_string. Strings, None, lists, dicts and
// undefined accept only 's' and truncation by precision. Ints and bools go through format_int.
// Every other number is formatted as a double.
std::string format_value(const Value& v, std::string_view layout_text) {
    if (layout_text.empty()) return v.to_string();
    Layout layout = parse_layout(layout_text);
    if (layout.zero && !layout.align) {
        layout.fill = '0';
        // "{:05}".format(42) gives "00042" through '=', while a string gets zeros on the right:
        // "{:05}".format("ab") gives "ab000".
        layout.align = v.is_number() ? '=' : '<';
    }
    if (v.is_string() || v.is_none() || v.is_list() || v.is_dict() || v.is_undefined()) {
        if (layout.type && layout.type != 's')
            fail("Unknown format code '" + std::string(1, layout.type) + "' for object of type '" + v.type_name() +
                 "'");
        std::string s = v.to_string();
        if (layout.precision >= 0) {
            std::u32string cps = to_code_points(s);
            if (static_cast<std::int64_t>(cps.size()) > layout.precision)
                s = from_code_points(std::u32string_view(cps).substr(0, static_cast<std::size_t>(layout.precision)));
        }
        return apply_width(s, layout, '<');
    }
    char type = layout.type;
    if ((v.is_int() || v.is_bool()) &&
        (type == '\0' || type == 'd' || type == 'x' || type == 'X' || type == 'o' || type == 'b' || type == 'n')) {
        // A bool with no type prints its text form, left aligned; with an integer code it is
        // formatted as a number.
        if (type == '\0' && v.is_bool()) return apply_width(v.to_string(), layout, '<');
        Layout s = layout;
        if (s.type == 'n' || s.type == '\0') s.type = 'd';
        // Precision is dropped for integers so that format_int's %-style digit padding does not
        // apply.
        s.precision = -1;
        return apply_width(format_int(v.as_int(), s), layout, '>');
    }
    if (!v.is_number()) fail("unsupported format string passed to " + v.type_name() + ".__format__");
    double d = v.as_double();
    // Multiplies by 100, formats as fixed point with 6 decimals by default and adds '%':
    // "{:.1%}".format(0.25) gives "25.0%".
    if (type == '%') {
        Layout s = layout;
        return apply_width(format_float(d * 100, s, 'f') + "%", layout, '>');
    }
    // With no type and no precision, floats use float_repr, the shortest text that round-trips,
    // and ints their text form; the sign flags are added by hand for values d >= 0. Giving a
    // precision switches to 'g'.
    if (type == '\0') {
        if (layout.precision < 0) {
            std::string s = v.is_float() ? float_repr(d) : v.to_string();
            if (layout.sign == '+' && d >= 0) s = "+" + s;
            if (layout.sign == ' ' && d >= 0) s = " " + s;
            return apply_width(s, layout, '>');
        }
        type = 'g';
    }
    // Only the float codes remain valid at this point.
    if (type != 'e' && type != 'E' && type != 'f' && type != 'F' && type != 'g' && type != 'G')
        fail("Unknown format code '" + std::string(1, type) + "' for object of type '" + v.type_name() + "'");
    return apply_width(format_float(d, layout, type), layout, '>');
}

}  // namespace

// Implements str.format. "{{" and "}}" become literal braces. A field {head.attr[key]!conv:spec}
// takes its value from the next automatic index when head is empty, a positional index when head
// is all digits, and a keyword otherwise, then follows the .attr and [key] chain. The conversion
// applies next, then the spec. With escape_fields, safe values go in raw and other values are
// HTML-escaped after layout.
std::string str_format(std::string_view format, const CallArgs& args, bool escape_fields) {
    std::string out;
    std::size_t auto_index = 0;
    std::size_t i = 0;
    while (i < format.size()) {
        char c = format[i];
        if (c == '}') {
            if (i + 1 < format.size() && format[i + 1] == '}') {
                out += '}';
                i += 2;
                continue;
            }
            fail("Single '}' encountered in format string");
        }
        if (c != '{') {
            out += c;
            ++i;
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '{') {
            out += '{';
            i += 2;
            continue;
        }
        // A field ends at the first '}', so a spec cannot contain braces of its own.
        std::size_t close = format.find('}', i);
        if (close == std::string_view::npos) fail("Single '{' encountered in format string");
        std::string_view field = format.substr(i + 1, close - i - 1);
        i = close + 1;
        std::string_view layout;
        char conversion = '\0';
        // The spec is split off at the first ':' before '!' is looked for, so a conversion must
        // come before the colon.
        if (auto colon = field.find(':'); colon != std::string_view::npos) {
            layout = field.substr(colon + 1);
            field = field.substr(0, colon);
        }
        if (auto bang = field.find('!'); bang != std::string_view::npos) {
            // The conversion must be exactly one character at the end of the field: "{0!r}" is
            // accepted and "{0!rx}" fails.
            if (bang + 2 != field.size()) fail("expected ':' after conversion specifier");
            conversion = field[bang + 1];
            field = field.substr(0, bang);
        }
        // When neither '.' nor '[' occurs, both finds return npos and the head is the whole field.
        std::size_t name_end = std::min(field.find('.'), field.find('['));
        std::string_view head = field.substr(0, name_end);
        Value v;
        // An empty head takes the next automatic index; explicit indices do not move that counter.
        if (head.empty()) {
            if (auto_index >= args.args.size())
                fail("Replacement index " + std::to_string(auto_index) + " out of range for positional args tuple");
            v = args.args[auto_index++];
        } else if (std::all_of(head.begin(), head.end(),
                               [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)); })) {
            // Only the first 9 digits are read, which keeps std::stoul in range.
            std::size_t index = std::stoul(std::string(head.substr(0, 9)));
            if (index >= args.args.size())
                fail("Replacement index " + std::to_string(index) + " out of range for positional args tuple");
            v = args.args[index];
        } else {
            bool found = false;
            // Keywords are searched in order and the first match wins.
            for (const auto& [k, kv] : args.kwargs) {
                if (k == head) {
                    v = kv;
                    found = true;
                    break;
                }
            }
            if (!found) fail("'" + std::string(head) + "'");
        }
        std::string_view rest = name_end == std::string_view::npos ? std::string_view() : field.substr(name_end);
        while (!rest.empty()) {
            if (rest[0] == '.') {
                // An attribute name runs to the next '.' or '['.
                std::size_t e = std::min(rest.find('.', 1), rest.find('['));
                v = get_attribute(v, rest.substr(1, e == std::string_view::npos ? std::string_view::npos : e - 1));
                rest = e == std::string_view::npos ? std::string_view() : rest.substr(e);
            } else {
                std::size_t e = rest.find(']');
                if (e == std::string_view::npos) fail("Missing ']' in format string");
                std::string_view key = rest.substr(1, e - 1);
                // An all-digit key is an integer index and any other key is a string without
                // quotes: "{0[1]}" takes item 1 and "{0[name]}" takes key "name". Reading at most
                // 18 digits keeps std::stoll within int64.
                bool numeric = !key.empty() && std::all_of(key.begin(), key.end(), [](char ch) {
                    return std::isdigit(static_cast<unsigned char>(ch));
                });
                v = numeric ? get_item(v, Value::integer(std::stoll(std::string(key.substr(0, 18)))))
                            : get_item(v, Value::string(std::string(key)));
                rest = rest.substr(e + 1);
            }
            // Each step must give a defined value, so a missing attribute fails instead of
            // printing.
            require_defined(v);
        }
        // Conversions yield strings, so format_value then applies string rules to them.
        if (conversion == 'r' || conversion == 'a')
            v = Value::string(v.repr());
        else if (conversion == 's')
            v = Value::string(v.to_string());
        else if (conversion)
            fail("Unknown conversion specifier " + std::string(1, conversion));
        if (!escape_fields) {
            out += format_value(v, layout);
        } else if (v.is_safe()) {
            // Markup fields go in as they are and take no layout.
            if (!layout.empty()) fail("Markup takes no format layout.");
            out += v.as_string();
        } else {
            // Escaping happens after layout, so the padding counts characters before escaping.
            out += html_escape_text(format_value(v, layout));
        }
        if (out.size() > kMaxOutputBytes) fail("formatted string too large");
    }
    return out;
}

namespace {

// True for bytes copied as they are: no control bytes, quote or backslash, and with ensure_ascii
// nothing from 0x7F up.
bool json_plain(unsigned char b, bool ensure_ascii) {
    if (b < 0x20 || b == '"' || b == '\\') return false;
    return b < 0x7F || !ensure_ascii;
}

void json_string(std::string& out, std::string_view s, bool ensure_ascii) {
    out += '"';
    std::size_t i = 0;
    while (i < s.size()) {
        // Runs of characters written as they are go out in one append.
        std::size_t run = i;
        // Without ensure_ascii, bytes of 0x80 and up still end the run, so they are decoded and
        // invalid UTF-8 is replaced.
        while (run < s.size() && json_plain(static_cast<unsigned char>(s[run]), ensure_ascii) &&
               (ensure_ascii || static_cast<unsigned char>(s[run]) < 0x80))
            ++run;
        if (run > i) {
            out.append(s.substr(i, run - i));
            i = run;
            continue;
        }
        unsigned char b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            switch (b) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                default:
                    // DEL (0x7F) is escaped only under ensure_ascii.
                    if (b < 0x20 || (ensure_ascii && b == 0x7F)) {
                        char buf[8];
                        std::snprintf(buf, sizeof buf, "\\u%04x", b);
                        out += buf;
                    } else {
                        out += static_cast<char>(b);
                    }
            }
            ++i;
            continue;
        }
        // An invalid sequence becomes U+FFFD and skips invalid_length bytes.
        auto d = text::decode_char(s, i);
        std::size_t len = d.length ? d.length : d.invalid_length;
        char32_t cp = d.length ? d.code_point : 0xFFFD;
        if (!ensure_ascii) {
            if (d.length)
                out.append(s.substr(i, len));
            else
                out += text::kReplacementCharacter;
        } else {
            char buf[16];
            if (cp >= 0x10000) {
                char32_t v = cp - 0x10000;
                std::snprintf(buf, sizeof buf, "\\u%04x\\u%04x", 0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF));
            } else {
                std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
            }
            out += buf;
        }
        i += len;
    }
    out += '"';
}

// Writes JSON into out. json_dumps sets indent and separators before the first write, and write
// then only appends.
struct JsonWriter {
    bool ensure_ascii;
    bool sort_keys;
    bool indented;
    std::string indent;
    std::string item_sep;
    std::string key_sep;
    std::string out;

    // The size is checked before appending, so deep indentation cannot push out past
    // kMaxOutputBytes.
    void newline(std::size_t level) {
        if (out.size() + 1 + level * indent.size() > kMaxOutputBytes) fail("JSON text too large");
        out += '\n';
        for (std::size_t i = 0; i < level; ++i) out += indent;
    }

    // Recursive. level is both the nesting depth, bounded by kMaxValueDepth, and the indent count.
    void write(const Value& v, std::size_t level) {
        if (level > kMaxValueDepth) fail("value nested too deeply to convert to JSON");
        switch (v.kind()) {
            case Value::Kind::None: out += "null"; return;
            case Value::Kind::Bool: out += v.as_bool() ? "true" : "false"; return;
            case Value::Kind::Int: out += std::to_string(v.as_int()); return;
            case Value::Kind::Float: {
                double d = v.as_double();
                // Non-finite floats print as NaN and Infinity, as Python's json does by default,
                // rather than failing.
                if (std::isnan(d))
                    out += "NaN";
                else if (std::isinf(d))
                    out += d > 0 ? "Infinity" : "-Infinity";
                else
                    out += float_repr(d);
                return;
            }
            case Value::Kind::String: json_string(out, v.as_string(), ensure_ascii); return;
            case Value::Kind::List: {
                const auto& items = v.as_list();
                if (items.empty()) {
                    out += "[]";
                    return;
                }
                out += '[';
                for (std::size_t i = 0; i < items.size(); ++i) {
                    if (i) out += item_sep;
                    if (indented) newline(level + 1);
                    write(items[i], level + 1);
                }
                if (indented) newline(level);
                out += ']';
                return;
            }
            case Value::Kind::Dict: {
                std::vector<std::pair<std::string, const Value*>> entries;
                // Keys become strings: bools become true or false, None becomes null, and numbers
                // use to_string. Any other key type fails. Two keys that give the same string are
                // both written.
                for (const auto& [k, item] : v.as_dict().items) {
                    std::string key;
                    if (k.is_string())
                        key = k.as_string();
                    else if (k.is_bool())
                        key = k.as_bool() ? "true" : "false";
                    else if (k.is_none())
                        key = "null";
                    else if (k.is_int() || k.is_float())
                        key = k.to_string();
                    else
                        fail("keys must be str, int, float, bool or None, not " + k.type_name());
                    entries.emplace_back(std::move(key), &item);
                }
                if (entries.empty()) {
                    out += "{}";
                    return;
                }
                if (sort_keys) {
                    // Python sorts the original keys, so 2 precedes 10 and mixed key types fail.
                    std::vector<std::size_t> order(entries.size());
                    const auto& items = v.as_dict().items;
                    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
                    // The sort compares the original keys, and stable_sort keeps insertion order
                    // for keys that compare equal.
                    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
                        return compare_less(items[a].first, items[b].first, "<");
                    });
                    std::vector<std::pair<std::string, const Value*>> sorted;
                    sorted.reserve(entries.size());
                    for (std::size_t i : order) sorted.push_back(std::move(entries[i]));
                    entries = std::move(sorted);
                }
                out += '{';
                for (std::size_t i = 0; i < entries.size(); ++i) {
                    if (i) out += item_sep;
                    if (indented) newline(level + 1);
                    json_string(out, entries[i].first, ensure_ascii);
                    out += key_sep;
                    write(*entries[i].second, level + 1);
                }
                if (indented) newline(level);
                out += '}';
                return;
            }
            default: fail("Object of type " + v.type_name() + " is not JSON serializable");
        }
    }
};

}  // namespace

std::string json_dumps(const Value& value, bool ensure_ascii, const Value& indent, const Value& separators,
                       bool sort_keys) {
    // The defaults ", " and ": " give Python's single-line output.
    JsonWriter w{ensure_ascii, sort_keys, false, "", ", ", ": ", ""};
    if (!indent.is_none() && !indent.is_undefined()) {
        w.indented = true;
        // With an indent, the item separator loses its space so that lines do not end in a space.
        w.item_sep = ",";
        if (indent.is_int() || indent.is_bool()) {
            // Python repeats the space indent times (none when negative).
            std::int64_t width = std::max<std::int64_t>(indent.as_int(), 0);
            // The width is checked against the output limit before the string is allocated.
            if (static_cast<std::uint64_t>(width) > kMaxOutputBytes) fail("JSON text too large");
            w.indent.assign(static_cast<std::size_t>(width), ' ');
        } else if (indent.is_string()) {
            // A string indent is used as given; an empty one still puts each item on its own line.
            w.indent = indent.as_string();
        } else {
            fail("indent must be an integer or a string");
        }
    }
    if (!separators.is_none() && !separators.is_undefined()) {
        // Python unpacks any iterable of two strings (a two-character string too).
        // Two characters take at most eight bytes; a longer string cannot be a pair.
        bool pair_like = (separators.is_list() && separators.as_list().size() == 2) ||
                         (separators.is_string() && separators.as_string().size() <= 8);
        ValueList pair = pair_like ? iterate(separators) : ValueList{};
        if (pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
            fail("separators must be a pair of strings");
        w.item_sep = pair[0].as_string();
        w.key_sep = pair[1].as_string();
    }
    w.write(value, 0);
    return std::move(w.out);
}

}  // namespace vantel_parlan::jinja
