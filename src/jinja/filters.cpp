// The built-in filters, with the reference engine's argument names, defaults and output.
#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "jinja/builtins.hpp"
#include "jinja/python_text.hpp"
#include "jinja/renderer.hpp"
#include "text/substring_search.hpp"
#include "text/utf8.hpp"

namespace vantel_parlan::jinja {
namespace {

// Ints and bools pass through, and floats are cut toward zero by the cast (2.9 gives 2, -2.9 gives
// -2). Any other type fails, with `what` naming the filter.
std::int64_t to_int_arg(const Value& v, std::string_view what) {
    if (v.is_int() || v.is_bool()) return v.as_int();
    if (v.is_float()) return static_cast<std::int64_t>(v.as_double());
    fail("'" + v.type_name() + "' object cannot be interpreted as an integer (" + std::string(what) + ")");
}

// Reads "a.b.0" style attribute paths as the reference's attribute getters do.
Value lookup_path(const Value& item, std::string_view path) {
    // Walks the path one dot-separated part at a time. A part made only of digits becomes an
    // integer key, so "users.0.name" reads key "users", then index 0, then key "name". An empty
    // part, as in "a..b", is used as the string key "". Only the first 18 digits are parsed, which
    // keeps the number inside int64.
    Value v = item;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = path.find('.', start);
        std::string_view part =
            path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        bool numeric =
            !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
        // Once a step comes out undefined, that undefined value is returned as it is, so its
        // message names the first missing part.
        if (v.is_undefined()) return v;
        v = numeric ? get_item(v, Value::integer(std::strtoll(std::string(part.substr(0, 18)).c_str(), nullptr, 10)))
                    : get_item(v, Value::string(std::string(part)));
        if (dot == std::string_view::npos) return v;
        start = dot + 1;
    }
}

Value attribute_of(const Value& item, const Value& attribute) {
    // An integer attribute indexes the item directly. Any other attribute is turned into a string
    // and read as a dotted path.
    if (attribute.is_int()) return get_item(item, attribute);
    return lookup_path(item, attribute.to_string());
}

Value fold_case(const Value& v, bool case_sensitive) {
    // Only strings are lowered; numbers and other kinds compare as they are.
    if (!case_sensitive && v.is_string()) return Value::string(lower(v.as_string()));
    return v;
}

ValueList as_items(Renderer& r, const Value& v) { return r.items_of(v); }

std::string html_escape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            // Quotes become numeric references, so escaped text stays valid inside both double-
            // and single-quoted attributes.
            case '"': out += "&#34;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace

std::string html_escape_text(std::string_view s) { return html_escape(s); }

namespace {

Value escaped(const Value& v) {
    // A value already marked safe passes unchanged. Anything else is escaped and marked safe,
    // which stops a second escape from producing "&amp;amp;".
    if (v.is_safe()) return v;
    return Value::string(html_escape(v.to_string()), true);
}

Value f_abs(Renderer&, const Value& v, CallArgs&) {
    require_defined(v);
    if (v.is_int() || v.is_bool()) {
        // The absolute value of INT64_MIN does not fit in int64, so that one input fails instead
        // of overflowing.
        if (v.as_int() == INT64_MIN) fail("integer overflow");
        return Value::integer(std::abs(v.as_int()));
    }
    if (v.is_float()) return Value::floating(std::fabs(v.as_double()));
    fail("bad operand type for abs(): '" + v.type_name() + "'");
}

Value f_attr(Renderer&, const Value& v, CallArgs& args) {
    std::string name = args.get(0, "name").to_string();
    // Objects answer for themselves. Otherwise a method name such as "upper" gives a bound method,
    // undefined input fails, and any other missing name yields an undefined value carrying the
    // message.
    if (v.is_object()) return v.as_object()->attribute(name);
    if (has_method(v, name)) return bound_method(v, name);
    require_defined(v);
    return Value::undefined("'" + object_description(v) + "' has no attribute '" + name + "'");
}

Value f_batch(Renderer& r, const Value& v, CallArgs& args) {
    std::int64_t n = to_int_arg(args.get(0, "linecount"), "batch");
    // Zero or a negative size is refused, since the loop below would otherwise never close a
    // batch.
    if (n <= 0) fail("batch size must be positive");
    Value fill = args.get(1, "fill_with", Value::none());
    ValueList items = as_items(r, v), out, current;
    for (auto& item : items) {
        current.push_back(std::move(item));
        if (static_cast<std::int64_t>(current.size()) == n) {
            out.push_back(Value::list(std::move(current)));
            current.clear();
        }
    }
    // Only the last, short batch is padded. For example, [1,2,3,4,5]|batch(2,'x') gives
    // [[1,2],[3,4],[5,'x']]; with no fill it ends [5].
    if (!current.empty()) {
        if (!fill.is_none())
            while (static_cast<std::int64_t>(current.size()) < n) current.push_back(fill);
        out.push_back(Value::list(std::move(current)));
    }
    return Value::list(std::move(out));
}

// Case and trimming filters keep a string marked safe marked, as markup's methods do.
Value f_capitalize(Renderer&, const Value& v, CallArgs&) {
    return Value::string(capitalize(v.to_string()), v.is_safe());
}

Value f_center(Renderer& r, const Value& v, CallArgs& args) {
    std::int64_t width = to_int_arg(args.get(0, "width", Value::integer(80)), "center");
    // The padded size is charged before any string is built, with a negative width counted as 0.
    r.check_size(static_cast<std::size_t>(std::max<std::int64_t>(width, 0)));
    CallArgs inner;
    inner.args.push_back(Value::integer(width));
    // A safe value is passed as it is so that markup's own center applies; any other value is
    // first made a plain string so that str.center applies.
    return call_method(r, v.is_safe() ? v : Value::string(v.to_string()), "center", inner);
}

Value f_length(Renderer&, const Value& v, CallArgs&) {
    switch (v.kind()) {
        case Value::Kind::Undefined: return Value::integer(0);
        // Counts code points, not bytes, so "héllo" has length 5.
        case Value::Kind::String: return Value::integer(static_cast<std::int64_t>(code_point_count(v.as_string())));
        case Value::Kind::List: return Value::integer(static_cast<std::int64_t>(v.as_list().size()));
        case Value::Kind::Dict: return Value::integer(static_cast<std::int64_t>(v.as_dict().items.size()));
        default: fail("object of type '" + v.type_name() + "' has no len()");
    }
}

Value f_default(Renderer&, const Value& v, CallArgs& args) {
    Value fallback = args.get(0, "default_value", Value::string(""));
    bool boolean = args.get(1, "boolean", Value::boolean(false)).truthy();
    // With `boolean` set, falsy values are replaced as well: 0|default(5, true) gives 5, while
    // 0|default(5) gives 0.
    if (v.is_undefined() || (boolean && !v.truthy())) return fallback;
    return v;
}

// `key_lists`: the sort filter's keys are lists (one member per attribute); dictsort's are plain.
Value sort_items(Renderer& r, ValueList items, bool reverse, bool case_sensitive, const Value& attribute,
                 bool key_lists) {
    // Sorting is charged one step per item before any work is done.
    r.charge(items.size());
    std::vector<std::pair<ValueList, std::size_t>> keyed;
    keyed.reserve(items.size());
    std::vector<Value> attributes;
    if (attribute.is_string()) {
        // A string attribute may list several fields: "name, age" becomes the keys "name" then
        // "age", each stripped of surrounding whitespace.
        std::string names = attribute.as_string();
        std::size_t start = 0;
        while (true) {
            std::size_t comma = names.find(',', start);
            std::string part = names.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            attributes.push_back(Value::string(strip(part, true, true, nullptr)));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    } else if (!attribute.is_none() && !attribute.is_undefined()) {
        attributes.push_back(attribute);
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        ValueList key;
        if (attributes.empty()) {
            key.push_back(fold_case(items[i], case_sensitive));
        } else {
            for (const auto& a : attributes) key.push_back(fold_case(attribute_of(items[i], a), case_sensitive));
        }
        // Each key is paired with its item's index, so items are moved into place afterwards
        // rather than compared directly.
        keyed.emplace_back(std::move(key), i);
    }
    // Keys compare as the reference's key lists do: equal members are skipped and only the first
    // unequal pair is ordered, so keys that are all none (or all missing) sort without an error.
    auto less = [key_lists](const ValueList& a, const ValueList& b) {
        for (std::size_t i = 0; i < a.size(); ++i) {
            // With plain keys (dictsort) the first member decides at once, because each of those
            // keys has exactly one member.
            if (key_lists && values_equal(a[i], b[i])) continue;
            return compare_less(a[i], b[i], "<");
        }
        return false;
    };
    // The stable sort keeps equal keys in input order. Reversing swaps the operands instead of
    // reversing the result, so equal items keep their input order even when `reverse` is set.
    std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
        return reverse ? less(b.first, a.first) : less(a.first, b.first);
    });
    ValueList out;
    out.reserve(items.size());
    for (auto& [key, index] : keyed) out.push_back(std::move(items[index]));
    return Value::list(std::move(out));
}

Value f_sort(Renderer& r, const Value& v, CallArgs& args) {
    bool reverse = args.get(0, "reverse", Value::boolean(false)).truthy();
    bool case_sensitive = args.get(1, "case_sensitive", Value::boolean(false)).truthy();
    Value attribute = args.get(2, "attribute", Value::none());
    return sort_items(r, r.items_of(v), reverse, case_sensitive, attribute, true);
}

Value f_dictsort(Renderer& r, const Value& v, CallArgs& args) {
    bool case_sensitive = args.get(0, "case_sensitive", Value::boolean(false)).truthy();
    std::string by = args.get(1, "by", Value::string("key")).to_string();
    bool reverse = args.get(2, "reverse", Value::boolean(false)).truthy();
    // A non-mapping fails with the same message as a bad `by`.
    if (!v.is_dict()) fail("You can only sort by either \"key\" or \"value\"");
    if (by != "key" && by != "value") fail("You can only sort by either \"key\" or \"value\"");
    ValueList pairs;
    for (const auto& [k, item] : v.as_dict().items) pairs.push_back(Value::list({k, item}, true));
    // Each pair is sorted by index 0 (its key) or index 1 (its value), read through
    // `attribute_of`.
    return sort_items(r, std::move(pairs), reverse, case_sensitive, Value::integer(by == "key" ? 0 : 1), false);
}

Value f_escape(Renderer&, const Value& v, CallArgs&) { return escaped(v); }
// Unlike escape, this escapes even a value already marked safe.
Value f_forceescape(Renderer&, const Value& v, CallArgs&) { return Value::string(html_escape(v.to_string()), true); }
Value f_safe(Renderer&, const Value& v, CallArgs&) { return Value::string(v.to_string(), true); }
Value f_string(Renderer&, const Value& v, CallArgs&) {
    // A string comes back unchanged, so a safe string keeps its mark.
    if (v.is_string()) return v;
    return Value::string(v.to_string());
}

Value f_first(Renderer& r, const Value& v, CallArgs&) {
    // A list is read directly with no copy; any other input goes through the renderer's
    // `items_of`. Empty input gives an undefined value carrying the message rather than failing.
    if (v.is_list()) {
        if (v.as_list().empty()) return Value::undefined("No first item, sequence was empty.");
        return v.as_list().front();
    }
    ValueList items = r.items_of(v);
    if (items.empty()) return Value::undefined("No first item, sequence was empty.");
    return items.front();
}

Value f_last(Renderer& r, const Value& v, CallArgs&) {
    if (v.is_list()) {
        if (v.as_list().empty()) return Value::undefined("No last item, sequence was empty.");
        return v.as_list().back();
    }
    ValueList items = r.items_of(v);
    if (items.empty()) return Value::undefined("No last item, sequence was empty.");
    return items.back();
}

// Accepts what Python's float() accepts from text. Surrounding whitespace is stripped first. An
// underscore must sit between two digits, so "1_000" passes but "_1", "1__0" and "1_.5" fail.
bool parse_python_float(std::string_view text, double& out) {
    std::string s = strip(text, true, true, nullptr);
    std::string cleaned;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '_') {
            if (i == 0 || i + 1 == s.size() || !std::isdigit(static_cast<unsigned char>(s[i - 1])) ||
                !std::isdigit(static_cast<unsigned char>(s[i + 1])))
                return false;
            continue;
        }
        cleaned += s[i];
    }
    if (cleaned.empty()) return false;
    std::string lowered = lower(cleaned);
    std::string_view body = lowered;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
    // "inf", "infinity" and "nan" are matched without regard to case and may carry a sign, so
    // "-INF" gives negative infinity.
    if (body == "inf" || body == "infinity" || body == "nan") {
        out = body == "nan" ? std::nan("") : HUGE_VAL;
        if (lowered[0] == '-') out = -out;
        return true;
    }
    // Only digits, '.', 'e' and signs may remain. This refuses forms `strtod` would take but
    // Python does not, such as hex "0x1p3".
    for (char c : body)
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == 'e' || c == '+' || c == '-'))
            return false;
    char* end = nullptr;
    out = std::strtod(cleaned.c_str(), &end);
    // The whole text must be consumed, so "1.5abc" is rejected.
    return end && *end == '\0';
}

Value f_float(Renderer&, const Value& v, CallArgs& args) {
    Value fallback = args.get(0, "default", Value::floating(0.0));
    // Any text that fails to parse, and any other kind of value, gives the default, which is 0.0
    // unless given.
    if (v.is_number()) return Value::floating(v.as_double());
    if (v.is_string()) {
        double d;
        if (parse_python_float(v.as_string(), d)) return Value::floating(d);
    }
    return fallback;
}

Value f_int(Renderer&, const Value& v, CallArgs& args) {
    Value fallback = args.get(0, "default", Value::integer(0));
    std::int64_t base = to_int_arg(args.get(1, "base", Value::integer(10)), "int");
    if (v.is_int() || v.is_bool()) return Value::integer(v.as_int());
    if (v.is_float()) {
        double d = v.as_double();
        // The 9.2e18 bound keeps the cast inside int64. NaN and infinity cannot be converted at
        // all.
        if (std::isnan(d) || std::isinf(d) || std::fabs(d) >= 9.2e18) fail("cannot convert float to integer");
        return Value::integer(static_cast<std::int64_t>(d));
    }
    if (v.is_string()) {
        std::string s = strip(v.as_string(), true, true, nullptr);
        std::string digits;
        std::size_t i = 0;
        bool negative = false;
        // The sign is read before any prefix, so "-0x1F" gives -31.
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
        std::string_view rest = std::string_view(s).substr(i);
        int b = static_cast<int>(base);
        // A prefix is recognised only when its base matches or the base is 0, and only when digits
        // follow it. "0x" alone keeps its 'x', which then fails as a digit.
        if ((b == 16 || b == 0) && rest.size() > 2 && rest[0] == '0' && (rest[1] | 0x20) == 'x') {
            rest.remove_prefix(2);
            b = 16;
        } else if ((b == 8 || b == 0) && rest.size() > 2 && rest[0] == '0' && (rest[1] | 0x20) == 'o') {
            rest.remove_prefix(2);
            b = 8;
        } else if ((b == 2 || b == 0) && rest.size() > 2 && rest[0] == '0' && (rest[1] | 0x20) == 'b') {
            rest.remove_prefix(2);
            b = 2;
        }
        // Base 0 with no prefix means decimal.
        if (b == 0) b = 10;
        bool ok = !rest.empty() && b >= 2 && b <= 36;
        for (std::size_t k = 0; ok && k < rest.size(); ++k) {
            char c = rest[k];
            // An underscore is skipped only when it is neither first nor last and the next
            // character is not another underscore. "1_0" gives 10, while "1__0" stops the integer
            // parse.
            if (c == '_' && k > 0 && k + 1 < rest.size() && rest[k + 1] != '_') continue;
            // A letter counts 10 upward without regard to case, and any other character counts 99.
            // For example, "1F" in base 16 collects the digits 1 and F and gives 31.
            int d = std::isdigit(static_cast<unsigned char>(c))   ? c - '0'
                    : std::isalpha(static_cast<unsigned char>(c)) ? (c | 0x20) - 'a' + 10
                                                                  : 99;
            if (d >= b)
                ok = false;
            else
                digits += c;
        }
        if (ok) {
            errno = 0;
            long long value = std::strtoll(digits.c_str(), nullptr, b);
            if (errno == ERANGE) fail("integer too large");
            return Value::integer(negative ? -value : value);
        }
        // When the text is not an integer in the base, it is read as a float and cut toward zero,
        // so "3.7" gives 3. Anything else gives the default.
        double d;
        if (parse_python_float(v.as_string(), d)) {
            if (std::isnan(d) || std::isinf(d) || std::fabs(d) >= 9.2e18) fail("cannot convert float to integer");
            return Value::integer(static_cast<std::int64_t>(d));
        }
    }
    return fallback;
}

Value f_format(Renderer& r, const Value& v, CallArgs& args) {
    if (!args.args.empty() && !args.kwargs.empty())
        fail("can't handle positional and keyword arguments at the same time");
    Value values;
    // Keyword arguments become a mapping for %(name)s fields, and positional ones become a list
    // flagged for tuple formatting.
    if (!args.kwargs.empty()) {
        ValueDict dict;
        for (auto& [k, item] : args.kwargs) dict.items.emplace_back(Value::string(k), item);
        values = Value::dict(std::move(dict));
    } else {
        values = Value::list(args.args, true);
    }
    // A safe format string escapes every field it receives, and the result stays marked safe.
    std::string out = percent_format(v.to_string(), values, v.is_safe());
    r.check_size(out.size());
    return Value::string(std::move(out), v.is_safe());
}

Value f_groupby(Renderer& r, const Value& v, CallArgs& args) {
    Value attribute = args.get(0, "attribute");
    Value fallback = args.get(1, "default", Value::none());
    bool case_sensitive = args.get(2, "case_sensitive", Value::boolean(false)).truthy();
    // Sorting and grouping use the case-folded key. The key shown for a group is read again,
    // unfolded, from that group's first item, so "A" and "a" share one group shown as whichever
    // came first.
    auto key_of = [&](const Value& item, bool fold) {
        Value k = attribute_of(item, attribute);
        // The default replaces only a missing attribute, and only when a default other than none
        // was given.
        if (k.is_undefined() && !fallback.is_none()) k = fallback;
        return fold ? fold_case(k, case_sensitive) : k;
    };
    ValueList items = as_items(r, v);
    std::vector<std::pair<Value, std::size_t>> keyed;
    keyed.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) keyed.emplace_back(key_of(items[i], true), i);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return compare_less(a.first, b.first, "<"); });
    ValueList groups;
    ValueList current;
    Value current_key;
    for (const auto& [k, index] : keyed) {
        // A group closes when the folded key changes. Because the keys were sorted first, equal
        // keys always end up next to each other.
        if (!current.empty() && !values_equal(k, current_key)) {
            Value shown = key_of(current.front(), false);
            groups.push_back(Value::list({shown, Value::list(std::move(current))}, true));
            current.clear();
        }
        current_key = k;
        current.push_back(items[index]);
    }
    if (!current.empty()) {
        Value shown = key_of(current.front(), false);
        groups.push_back(Value::list({shown, Value::list(std::move(current))}, true));
    }
    return Value::list(std::move(groups));
}

Value f_indent(Renderer& r, const Value& v, CallArgs& args) {
    Value width = args.get(0, "width", Value::integer(4));
    bool first = args.get(1, "first", Value::boolean(false)).truthy();
    bool blank = args.get(2, "blank", Value::boolean(false)).truthy();
    // A string width is used as the indentation itself. A number becomes that many spaces, held
    // between 0 and 2^20.
    std::string indentation =
        width.is_string()
            ? width.as_string()
            : std::string(static_cast<std::size_t>(std::clamp<std::int64_t>(to_int_arg(width, "indent"), 0, 1 << 20)),
                          ' ');
    // The added newline is removed again by the line split; it only changes how a trailing newline
    // in the input is treated.
    std::string s = v.to_string() + "\n";
    std::vector<std::string> lines = split_lines(s);
    // Charged one step per line, and the output size is checked after each line.
    r.charge(lines.size());
    std::string out;
    // With `blank` even empty lines get the indentation; without it they stay empty. The first
    // line is indented only when `first` is set.
    if (blank) {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i) out += "\n" + indentation;
            out += lines[i];
            r.check_size(out.size());
        }
    } else {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i) {
                out += "\n";
                if (!lines[i].empty()) out += indentation;
            }
            out += lines[i];
            r.check_size(out.size());
        }
    }
    if (first) out = indentation + out;
    return Value::string(std::move(out), v.is_safe());
}

Value f_items(Renderer&, const Value& v, CallArgs&) {
    // Undefined input gives an empty list; anything else that is not a mapping fails.
    if (v.is_undefined()) return Value::list({});
    if (!v.is_dict()) fail("Can only get item pairs from a mapping.");
    ValueList out;
    for (const auto& [k, item] : v.as_dict().items) out.push_back(Value::list({k, item}, true));
    return Value::list(std::move(out));
}

Value f_join(Renderer& r, const Value& v, CallArgs& args) {
    std::string sep = args.get(0, "d", Value::string("")).to_string();
    Value attribute = args.get(1, "attribute", Value::none());
    ValueList items = as_items(r, v);
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += sep;
        // With an attribute, the field of each item is joined instead of the item, using the same
        // path rules as sort.
        if (!attribute.is_none())
            attribute_of(items[i], attribute).append_to(out);
        else
            items[i].append_to(out);
        r.check_size(out.size());
    }
    return Value::string(std::move(out));
}

Value f_list(Renderer& r, const Value& v, CallArgs&) {
    // A plain list comes back as it is; a tuple or any other input is rebuilt as a new list.
    if (v.is_list() && !v.is_tuple()) return v;
    return Value::list(as_items(r, v));
}

Value f_lower(Renderer&, const Value& v, CallArgs&) { return Value::string(lower(v.to_string()), v.is_safe()); }
Value f_upper(Renderer&, const Value& v, CallArgs&) { return Value::string(upper(v.to_string()), v.is_safe()); }

Value f_map(Renderer& r, const Value& v, CallArgs& args) {
    // The reference maps a false value (none, false, empty, undefined) to nothing, unchecked.
    if (!v.truthy()) return Value::list({});
    ValueList items = as_items(r, v);
    ValueList out;
    out.reserve(items.size());
    // `take` removes the keyword, so an attribute call and a filter-name call never see each
    // other's arguments.
    Value attribute = args.take("attribute");
    if (!attribute.is_undefined()) {
        Value fallback = args.take("default");
        for (const auto& item : items) {
            Value x = attribute_of(item, attribute);
            // The default replaces only missing fields, and only when one was given.
            out.push_back(x.is_undefined() && !fallback.is_undefined() ? fallback : x);
        }
        return Value::list(std::move(out));
    }
    if (args.args.empty()) fail("map requires a filter argument");
    std::string filter = args.args[0].to_string();
    CallArgs rest;
    rest.args.assign(args.args.begin() + 1, args.args.end());
    rest.kwargs = args.kwargs;
    for (const auto& item : items) {
        // Each item gets a fresh copy of the arguments, since the filter may consume what it is
        // passed.
        CallArgs copy = rest;
        out.push_back(r.apply_filter(filter, item, copy));
    }
    return Value::list(std::move(out));
}

Value min_max(Renderer& r, const Value& v, CallArgs& args, bool want_max) {
    bool case_sensitive = args.get(0, "case_sensitive", Value::boolean(false)).truthy();
    Value attribute = args.get(1, "attribute", Value::none());
    ValueList items = as_items(r, v);
    // Empty input gives an undefined value instead of failing.
    if (items.empty()) return Value::undefined(std::string("No aggregated item, sequence was empty."));
    auto key = [&](const Value& item) {
        Value k = attribute.is_none() ? item : attribute_of(item, attribute);
        return fold_case(k, case_sensitive);
    };
    std::size_t best = 0;
    Value best_key = key(items[0]);
    for (std::size_t i = 1; i < items.size(); ++i) {
        Value k = key(items[i]);
        // Only a strictly better key replaces the current one, so ties keep the earliest item. The
        // item itself is returned, not its folded key: ["b","A","a"]|min gives "A".
        bool better = want_max ? compare_less(best_key, k, ">") : compare_less(k, best_key, "<");
        if (better) {
            best = i;
            best_key = k;
        }
    }
    return items[best];
}
Value f_max(Renderer& r, const Value& v, CallArgs& args) { return min_max(r, v, args, true); }
Value f_min(Renderer& r, const Value& v, CallArgs& args) { return min_max(r, v, args, false); }

Value f_pprint(Renderer&, const Value& v, CallArgs&) { return Value::string(v.repr()); }

Value select_impl(Renderer& r, const Value& v, CallArgs& args, bool by_attribute, bool keep) {
    // As in the reference, a false value (none, false, empty, undefined) selects nothing before
    // the arguments are looked at: templates filter optional fields that may be none.
    if (!v.truthy()) return Value::list({});
    ValueList items = as_items(r, v);
    Value attribute;
    std::size_t first = 0;
    // The attribute versions take the attribute name as the first positional argument, and the
    // test name follows it.
    if (by_attribute) {
        if (args.args.empty()) fail("Missing parameter for attribute name");
        attribute = args.args[0];
        first = 1;
    }
    std::string test;
    CallArgs rest;
    bool has_test = args.args.size() > first;
    if (has_test) {
        test = args.args[first].to_string();
        rest.args.assign(args.args.begin() + static_cast<std::ptrdiff_t>(first) + 1, args.args.end());
        rest.kwargs = args.kwargs;
    }
    ValueList out;
    for (const auto& item : items) {
        Value subject = by_attribute ? attribute_of(item, attribute) : item;
        bool passed;
        if (has_test) {
            CallArgs copy = rest;
            passed = r.apply_test(test, subject, copy);
        } else {
            // With no test named, each subject is judged by its own truthiness.
            passed = subject.truthy();
        }
        // A single loop serves both directions: select keeps the items that pass, reject keeps the
        // ones that fail.
        if (passed == keep) out.push_back(item);
    }
    return Value::list(std::move(out));
}
Value f_select(Renderer& r, const Value& v, CallArgs& args) { return select_impl(r, v, args, false, true); }
Value f_reject(Renderer& r, const Value& v, CallArgs& args) { return select_impl(r, v, args, false, false); }
Value f_selectattr(Renderer& r, const Value& v, CallArgs& args) { return select_impl(r, v, args, true, true); }
Value f_rejectattr(Renderer& r, const Value& v, CallArgs& args) { return select_impl(r, v, args, true, false); }

Value f_replace(Renderer& r, const Value& v, CallArgs& args) {
    std::string old_text = args.get(0, "old").to_string();
    std::string new_text = args.get(1, "new").to_string();
    Value count = args.get(2, "count", Value::none());
    std::string out =
        replace_all(v.to_string(), old_text, new_text, count.is_none() ? -1 : to_int_arg(count, "replace"));
    r.check_size(out.size());
    return Value::string(std::move(out));
}

Value f_reverse(Renderer& r, const Value& v, CallArgs&) {
    if (v.is_string()) {
        // Reversed by code point, so multi-byte characters stay whole; "aé" gives "éa".
        std::u32string cps = to_code_points(v.as_string());
        std::reverse(cps.begin(), cps.end());
        return Value::string(from_code_points(cps), v.is_safe());
    }
    ValueList items = as_items(r, v);
    std::reverse(items.begin(), items.end());
    return Value::list(std::move(items));
}

double round_half_even(double value, std::int64_t precision) {
    if (std::isnan(value) || std::isinf(value)) return value;
    // Past 300 places the value is returned unchanged.
    if (precision > 300) return value;
    // Below -308 every finite value rounds to zero. Multiplying by the value keeps its sign, so -5
    // gives -0.0.
    if (precision < -308) return 0.0 * value;
    // For negative precision the value is scaled down, rounded in the default half-to-even mode
    // and scaled back. round(250, -2) gives 2.5 rounded to 2, so 200.
    if (precision < 0) {
        double scale = std::pow(10.0, static_cast<double>(-precision));
        double scaled = value / scale;
        double rounded = std::nearbyint(scaled);
        return rounded * scale;
    }
    // Formatting with correct rounding of the exact binary value is what Python's round() does.
    char buf[512];
    // 2.675 to two places gives 2.67, because the stored binary value lies just below 2.675.
    std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(precision), value);
    return std::strtod(buf, nullptr);
}

Value f_round(Renderer&, const Value& v, CallArgs& args) {
    std::int64_t precision = to_int_arg(args.get(0, "precision", Value::integer(0)), "round");
    std::string method = args.get(1, "method", Value::string("common")).to_string();
    require_defined(v);
    if (!v.is_number()) fail("type " + v.type_name() + " doesn't define __round__ method");
    if (method == "common") {
        // An int (or bool) rounded the common way comes back as an int, whatever the precision.
        if (!v.is_float()) return Value::integer(v.as_int());
        return Value::floating(round_half_even(v.as_double(), precision));
    }
    if (method != "ceil" && method != "floor") fail("method must be common, ceil or floor");
    // Ceil and floor work on the scaled value. 2.341 with precision 1 and "ceil" gives 23.41, then
    // 24, then 2.4; the result is always a float.
    double scale = std::pow(10.0, static_cast<double>(precision));
    double scaled = v.as_double() * scale;
    return Value::floating((method == "ceil" ? std::ceil(scaled) : std::floor(scaled)) / scale);
}

Value f_slice(Renderer& r, const Value& v, CallArgs& args) {
    std::int64_t slices = to_int_arg(args.get(0, "slices"), "slice");
    if (slices <= 0) fail("slice count must be positive");
    // The slice count is capped by the sequence limit before anything is charged or built.
    if (slices > static_cast<std::int64_t>(r.limits().max_sequence_length)) fail("too many slices");
    Value fill = args.get(1, "fill_with", Value::none());
    ValueList seq = as_items(r, v);
    auto length = static_cast<std::int64_t>(seq.size());
    // The first `extra` slices get one more item each. For 7 items in 3 slices, per is 2 and extra
    // is 1, giving the ranges [0,3), [3,5) and [5,7). The fill value is added only to the shorter
    // slices, those from `extra` onward.
    std::int64_t per = length / slices, extra = length % slices, offset = 0;
    r.charge(static_cast<std::uint64_t>(slices));
    ValueList out;
    for (std::int64_t n = 0; n < slices; ++n) {
        std::int64_t start = offset + n * per;
        if (n < extra) ++offset;
        std::int64_t end = offset + (n + 1) * per;
        ValueList part(seq.begin() + start, seq.begin() + end);
        if (!fill.is_none() && n >= extra) part.push_back(fill);
        out.push_back(Value::list(std::move(part)));
    }
    return Value::list(std::move(out));
}

// Comments ("<!--" up to the next "-->") and tags ('<' up to the next '>') are removed in one
// pass from left to right, as the reference does; an opener left unclosed ends the removal and
// the rest stays as it is. One pass keeps it linear: erasing in place and searching again from
// the start made text of many tags quadratic.
std::string strip_comments_and_tags(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    for (std::size_t start; (start = text.find('<', pos)) != std::string::npos;) {
        std::size_t end = std::string::npos;
        // `compare` with a length of 4 also handles a '<' near the end of the text, where fewer
        // than four bytes remain.
        if (text.compare(start, 4, "<!--") == 0) {
            end = vantel_parlan::text::find_substring(text, "-->", start + 4);
            if (end != std::string::npos) end += 3;
        } else {
            end = text.find('>', start);
            if (end != std::string::npos) end += 1;
        }
        // An unclosed opener stops the scan; the final append then copies it and everything after
        // it unchanged.
        if (end == std::string::npos) break;
        out.append(text, pos, start - pos);
        pos = end;
    }
    out.append(text, pos, std::string::npos);
    return out;
}

Value f_striptags(Renderer&, const Value& v, CallArgs&) {
    const std::string s = strip_comments_and_tags(v.to_string());
    std::string collapsed;
    // Runs of whitespace become single spaces and the ends are trimmed, so "a \n  b" gives "a b".
    for (const auto& word : split_whitespace(s, -1, false)) {
        if (!collapsed.empty()) collapsed += ' ';
        collapsed += word;
    }
    // Character references, as the reference unescapes them.
    std::string out;
    for (std::size_t i = 0; i < collapsed.size(); ++i) {
        if (collapsed[i] != '&') {
            out += collapsed[i];
            continue;
        }
        std::size_t semi = collapsed.find(';', i);
        // A reference may be at most nine characters between '&' and ';'. A longer one, or one
        // with no ';', leaves a literal '&'.
        if (semi == std::string::npos || semi - i > 10) {
            out += '&';
            continue;
        }
        std::string_view name = std::string_view(collapsed).substr(i + 1, semi - i - 1);
        static constexpr std::pair<std::string_view, std::string_view> named[] = {
            {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\xC2\xA0"}};
        bool done = false;
        for (const auto& [n, t] : named) {
            if (name == n) {
                out += t;
                done = true;
                break;
            }
        }
        // Numeric references accept decimal or "x"/"X" hex. Zero, surrogates, values above
        // 0x10FFFF and any trailing junk are left as literal text.
        if (!done && name.size() > 1 && name[0] == '#') {
            bool hex = name[1] == 'x' || name[1] == 'X';
            std::string digits(name.substr(hex ? 2 : 1));
            char* end = nullptr;
            unsigned long cp = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
            if (!digits.empty() && end && *end == '\0' && cp > 0 && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF)) {
                text::append_code_point(out, static_cast<char32_t>(cp));
                done = true;
            }
        }
        if (done) {
            // Moving to the ';' means the loop's increment resumes just after it. An unknown
            // reference copies only the '&', so its name then goes out as ordinary text.
            i = semi;
        } else {
            out += '&';
        }
    }
    return Value::string(std::move(out));
}

Value f_sum(Renderer& r, const Value& v, CallArgs& args) {
    Value attribute = args.get(0, "attribute", Value::none());
    Value total = args.get(1, "start", Value::integer(0));
    for (const auto& item : as_items(r, v))
        total = binary_operation(r, "+", total, attribute.is_none() ? item : attribute_of(item, attribute));
    return total;
}

Value f_title(Renderer&, const Value& v, CallArgs&) {
    std::u32string cps = to_code_points(v.to_string());
    bool at_start = true;
    for (char32_t& c : cps) {
        // Whitespace and - ( { [ < begin a new word; every other character is lowered unless it
        // starts a word. "hello-wORLD (x)" gives "Hello-World (X)". The result is never marked
        // safe.
        bool separator = c == '-' || c == '(' || c == '{' || c == '[' || c == '<' || is_python_space(c);
        if (separator) {
            at_start = true;
            continue;
        }
        c = at_start ? to_upper(c) : to_lower(c);
        at_start = false;
    }
    return Value::string(from_code_points(cps));
}

Value f_tojson(Renderer&, const Value& v, CallArgs& args) { return Value::string(tojson_text(v, args)); }

Value f_trim(Renderer& r, const Value& v, CallArgs& args) {
    Value chars = args.get(0, "chars", Value::none());
    // With no chars, whitespace is stripped and the safe mark is kept. With chars, a safe value
    // goes through markup's strip method, while other values strip that set of code points and
    // lose the mark.
    if (chars.is_none() || chars.is_undefined())
        return Value::string(strip(v.to_string(), true, true, nullptr), v.is_safe());
    if (v.is_safe()) {
        CallArgs inner;
        inner.args.push_back(chars);
        return call_method(r, v, "strip", inner);
    }
    std::u32string set = to_code_points(chars.to_string());
    return Value::string(strip(v.to_string(), true, true, &set));
}

Value f_truncate(Renderer&, const Value& v, CallArgs& args) {
    std::int64_t length = to_int_arg(args.get(0, "length", Value::integer(255)), "truncate");
    bool killwords = args.get(1, "killwords", Value::boolean(false)).truthy();
    std::string end = args.get(2, "end", Value::string("...")).to_string();
    Value leeway_v = args.get(3, "leeway", Value::none());
    std::int64_t leeway = leeway_v.is_none() ? 5 : to_int_arg(leeway_v, "truncate");
    std::u32string s = to_code_points(v.to_string());
    auto end_len = static_cast<std::int64_t>(code_point_count(end));
    if (length < end_len) fail("expected length >= " + std::to_string(end_len) + ", got " + std::to_string(length));
    if (leeway < 0) fail("expected leeway >= 0, got " + std::to_string(leeway));
    // Text within length plus leeway is returned whole, so with the defaults up to 260 code points
    // pass untouched.
    if (static_cast<std::int64_t>(s.size()) <= length + leeway) return Value::string(v.to_string(), v.is_safe());
    // The head leaves room for the end marker. For "hello world foo" with length 11 and leeway 0,
    // the head is "hello wo", which is cut back to "hello" at the last space, giving "hello...".
    // With killwords the result is "hello wo...".
    std::u32string head = s.substr(0, static_cast<std::size_t>(length - end_len));
    if (!killwords) {
        std::size_t space = head.rfind(U' ');
        if (space != std::u32string::npos) head = head.substr(0, space);
    }
    return Value::string(from_code_points(head) + end);
}

// A hash that agrees with values_equal: numbers equal across int, float and bool hash alike,
// maps hash the same whatever their order. Charges the work of walking the value.
std::size_t equality_hash(Renderer& r, const Value& v, std::size_t depth = 0) {
    // The depth guard stops deeply nested values before they can exhaust the stack.
    if (depth > kMaxValueDepth) fail("value nested too deeply to compare");
    constexpr std::size_t kMix = 0x9e3779b97f4a7c15ull;
    switch (v.kind()) {
        case Value::Kind::Bool:
        case Value::Kind::Int: return std::hash<std::int64_t>{}(v.as_int());
        case Value::Kind::Float: {
            double d = v.as_double();
            // Whole numbers within 64 bits equal the integer of the same value.
            if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && std::floor(d) == d)
                return std::hash<std::int64_t>{}(static_cast<std::int64_t>(d));
            return std::hash<double>{}(d);
        }
        case Value::Kind::String:
            r.charge(v.as_string().size() / kBytesPerStep);
            return std::hash<std::string_view>{}(v.as_string());
        case Value::Kind::List: {
            // Tuples and lists start from different seeds. Items are mixed in order, so [1,2] and
            // [2,1] usually differ.
            std::size_t h = v.is_tuple() ? 1 : 2;
            r.charge(v.as_list().size());
            for (const auto& item : v.as_list()) h = (h ^ equality_hash(r, item, depth + 1)) * kMix;
            return h;
        }
        case Value::Kind::Dict: {
            // Only keys are hashed, and their hashes are summed, so the order of entries does not
            // matter. Values still count, because they are compared on a collision.
            std::size_t h = v.as_dict().items.size();
            r.charge(v.as_dict().items.size());
            for (const auto& [key, item] : v.as_dict().items) h += equality_hash(r, key, depth + 1);
            return h;
        }
        case Value::Kind::Object: return std::hash<const void*>{}(v.as_object());
        // Kinds with no content, such as none, hash by their kind number alone.
        default: return static_cast<std::size_t>(v.kind());
    }
}

Value f_unique(Renderer& r, const Value& v, CallArgs& args) {
    bool case_sensitive = args.get(0, "case_sensitive", Value::boolean(false)).truthy();
    Value attribute = args.get(1, "attribute", Value::none());
    ValueList items = as_items(r, v);
    ValueList out;
    // Keys kept so far, found by hash: the first key of each hash, then a chain through `next`
    // for keys whose hashes collide, so only equal hashes cost a comparison.
    ValueList keys;
    std::vector<std::size_t> next;
    std::unordered_map<std::size_t, std::size_t> first;
    first.reserve(items.size());
    // Folding case and hashing make a key per item: a few steps' worth of work each.
    r.charge(items.size() * 3);
    for (const auto& item : items) {
        Value key = fold_case(attribute.is_none() ? item : attribute_of(item, attribute), case_sensitive);
        auto [slot, inserted] = first.try_emplace(equality_hash(r, key), keys.size());
        bool dup = false;
        if (!inserted) {
            std::size_t i = slot->second;
            while (true) {
                r.charge();
                if (values_equal(keys[i], key)) {
                    dup = true;
                    break;
                }
                // A key whose next points back to itself ends its chain. A new hash starts such a
                // one-key chain on the else branch below.
                if (next[i] == i) break;
                i = next[i];
            }
            // The new key joins the front of its hash's chain.
            if (!dup) {
                // For example, if keys A and B share a hash, then after B arrives next[1] is 0 and
                // the head is 1, so a later lookup visits B and then A.
                next.push_back(slot->second);
                slot->second = keys.size();
            }
        } else {
            next.push_back(keys.size());
        }
        if (!dup) {
            // Only the first item with each key is kept, and it is the item itself that is
            // returned, not its folded key.
            keys.push_back(std::move(key));
            out.push_back(item);
        }
    }
    return Value::list(std::move(out));
}

std::string url_quote(const Value& v, bool for_qs) {
    std::string s = v.to_string();
    std::string out;
    for (unsigned char c : s) {
        // The query-string form turns spaces into '+' and encodes '/'. The path form keeps '/'.
        // Other bytes, including each byte of a multi-byte character, become uppercase %XX.
        bool safe = std::isalnum(c) || c == '_' || c == '.' || c == '-' || c == '~' || (!for_qs && c == '/');
        if (safe) {
            out += static_cast<char>(c);
        } else if (for_qs && c == ' ') {
            out += '+';
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

Value f_urlencode(Renderer& r, const Value& v, CallArgs&) {
    // Strings, numbers and none are quoted whole as path text. A mapping or a sequence of pairs
    // becomes k=v terms joined with '&'.
    if (v.is_string() || v.is_number() || v.is_none()) return Value::string(url_quote(v, false));
    std::string out;
    auto add = [&](const Value& k, const Value& item) {
        if (!out.empty()) out += '&';
        out += url_quote(k, true) + "=" + url_quote(item, true);
    };
    if (v.is_dict()) {
        for (const auto& [k, item] : v.as_dict().items) add(k, item);
    } else {
        for (const auto& pair : as_items(r, v)) {
            if (!pair.is_list() || pair.as_list().size() != 2) fail("urlencode expects pairs");
            add(pair.as_list()[0], pair.as_list()[1]);
        }
    }
    return Value::string(std::move(out));
}

Value f_wordcount(Renderer&, const Value& v, CallArgs&) {
    std::int64_t words = 0;
    bool in_word = false;
    for (char32_t c : to_code_points(v.to_string())) {
        bool word_char = is_alpha(c) || is_digit(c) || c == '_';
        // Counts runs of letters, digits and underscores, so "it's fine" counts 3.
        if (word_char && !in_word) ++words;
        in_word = word_char;
    }
    return Value::integer(words);
}

Value f_wordwrap(Renderer& r, const Value& v, CallArgs& args) {
    std::int64_t width = to_int_arg(args.get(0, "width", Value::integer(79)), "wordwrap");
    bool break_long = args.get(1, "break_long_words", Value::boolean(true)).truthy();
    Value wrap_v = args.get(2, "wrapstring", Value::none());
    std::string wrapstring = wrap_v.is_none() ? "\n" : wrap_v.to_string();
    if (width <= 0) fail("invalid width " + std::to_string(width) + " (must be > 0)");
    auto w = static_cast<std::size_t>(width);
    std::string out;
    bool first_line = true;
    // Each line of the input is wrapped on its own. All resulting lines are joined with the wrap
    // string, and a blank line yields no lines, so it vanishes.
    for (const auto& paragraph : split_lines(v.to_string())) {
        std::vector<std::u32string> lines;
        std::u32string current;
        // White space leading a paragraph is kept, as textwrap keeps it.
        std::u32string lead = to_code_points(paragraph);
        std::size_t lead_len = 0;
        while (lead_len < lead.size() && is_python_space(lead[lead_len])) ++lead_len;
        bool first_word = true;
        for (const auto& word_text : split_whitespace(paragraph, -1, false)) {
            std::u32string word = to_code_points(word_text);
            // The paragraph's leading whitespace is attached to its first word, so it counts
            // toward the width.
            if (first_word && lead_len > 0) word = lead.substr(0, lead_len) + word;
            first_word = false;
            r.charge();
            while (break_long && word.size() > w) {
                // Room is what remains after a joining space. When nothing fits, the current line
                // is flushed and the word is retried on an empty line. For width 5, "abcdefgh"
                // becomes "abcde" then "fgh".
                std::size_t room = current.empty() ? w : (current.size() + 1 < w ? w - current.size() - 1 : 0);
                if (room == 0) {
                    lines.push_back(current);
                    current.clear();
                    continue;
                }
                if (!current.empty()) current += U' ';
                current += word.substr(0, room);
                word = word.substr(room);
                lines.push_back(current);
                current.clear();
            }
            if (word.empty()) continue;
            // A word that would pass the width starts a new line. A single space joins words,
            // since each word was already stripped of whitespace.
            if (!current.empty() && current.size() + 1 + word.size() > w) {
                lines.push_back(current);
                current.clear();
            }
            if (!current.empty()) current += U' ';
            current += word;
        }
        if (!current.empty()) lines.push_back(current);
        for (const auto& line : lines) {
            if (!first_line) out += wrapstring;
            out += from_code_points(line);
            first_line = false;
            r.check_size(out.size());
        }
    }
    return Value::string(std::move(out));
}

Value f_xmlattr(Renderer&, const Value& v, CallArgs& args) {
    bool autospace = args.get(0, "autospace", Value::boolean(true)).truthy();
    if (!v.is_dict()) fail("xmlattr requires a mapping");
    std::string out;
    for (const auto& [k, item] : v.as_dict().items) {
        // Attributes whose value is none or undefined are left out entirely.
        if (item.is_none() || item.is_undefined()) continue;
        std::string key = k.to_string();
        // A name with a space, '/', '>', '=' or a control character from tab to carriage return
        // fails, rather than breaking the attribute.
        for (char c : key)
            if (c == ' ' || c == '/' || c == '>' || c == '=' || (c >= '\t' && c <= '\r'))
                fail("Invalid character in attribute name: " + k.repr());
        if (!out.empty()) out += ' ';
        out += escaped(k).as_string() + "=\"" + escaped(item).as_string() + "\"";
    }
    if (autospace && !out.empty()) out = " " + out;
    // The result is marked safe because every key and value was escaped unless it was already
    // marked safe.
    return Value::string(std::move(out), true);
}

Value f_filesizeformat(Renderer&, const Value& v, CallArgs& args) {
    bool binary = args.get(0, "binary", Value::boolean(false)).truthy();
    double bytes;
    if (v.is_number()) {
        bytes = v.as_double();
    } else if (!v.is_string() || !parse_python_float(v.as_string(), bytes)) {
        fail("could not convert " + v.type_name() + " to float");
    }
    double base = binary ? 1024 : 1000;
    static constexpr const char* decimal[] = {"kB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
    static constexpr const char* binary_units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB", "ZiB", "YiB"};
    // Exactly 1 gives "1 Byte". Anything below the base is shown truncated in Bytes, so 999.9
    // gives "999 Bytes" and negative sizes land here too.
    if (bytes == 1) return Value::string("1 Byte");
    if (bytes < base) return Value::string(std::to_string(static_cast<std::int64_t>(bytes)) + " Bytes");
    double unit = base;
    const char* prefix = "";
    // The loop picks the first unit that is larger than the size. For 1500 in decimal it picks kB
    // and shows 1000*1500/1e6, so "1.5 kB". Sizes beyond every unit keep YB.
    for (int i = 0; i < 8; ++i) {
        unit = std::pow(base, i + 2);
        prefix = binary ? binary_units[i] : decimal[i];
        if (bytes < unit) break;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f %s", base * bytes / unit, prefix);
    return Value::string(buf);
}

// Searched in order by `find_builtin_filter`. Aliases share one implementation: count and length,
// d and default, e and escape.
constexpr std::pair<std::string_view, FilterImpl> kFilters[] = {
    {"abs", f_abs},
    {"attr", f_attr},
    {"batch", f_batch},
    {"capitalize", f_capitalize},
    {"center", f_center},
    {"count", f_length},
    {"d", f_default},
    {"default", f_default},
    {"dictsort", f_dictsort},
    {"e", f_escape},
    {"escape", f_escape},
    {"filesizeformat", f_filesizeformat},
    {"first", f_first},
    {"float", f_float},
    {"forceescape", f_forceescape},
    {"format", f_format},
    {"groupby", f_groupby},
    {"indent", f_indent},
    {"int", f_int},
    {"items", f_items},
    {"join", f_join},
    {"last", f_last},
    {"length", f_length},
    {"list", f_list},
    {"lower", f_lower},
    {"map", f_map},
    {"max", f_max},
    {"min", f_min},
    {"pprint", f_pprint},
    {"reject", f_reject},
    {"rejectattr", f_rejectattr},
    {"replace", f_replace},
    {"reverse", f_reverse},
    {"round", f_round},
    {"safe", f_safe},
    {"select", f_select},
    {"selectattr", f_selectattr},
    {"slice", f_slice},
    {"sort", f_sort},
    {"string", f_string},
    {"striptags", f_striptags},
    {"sum", f_sum},
    {"title", f_title},
    {"tojson", f_tojson},
    {"trim", f_trim},
    {"truncate", f_truncate},
    {"unique", f_unique},
    {"upper", f_upper},
    {"urlencode", f_urlencode},
    {"wordcount", f_wordcount},
    {"wordwrap", f_wordwrap},
    {"xmlattr", f_xmlattr},
};

}  // namespace

std::string tojson_text(const Value& value, CallArgs& args) {
    // Chat-template renderers bind tojson(x, ensure_ascii=False, indent=None, separators=None,
    // sort_keys=False) to json.dumps: the first positional argument is ensure_ascii.
    static constexpr std::string_view kNames[] = {"ensure_ascii", "indent", "separators", "sort_keys"};
    constexpr std::size_t kCount = sizeof kNames / sizeof kNames[0];
    // The message counts the value being dumped as the first argument, hence the +1.
    if (args.args.size() > kCount)
        fail("tojson() takes from 1 to 5 positional arguments but " + std::to_string(args.args.size() + 1) +
             " were given");
    // Defaults follow the chat-template binding: no ASCII escaping, no indent, default separators,
    // and no key sorting.
    Value given[kCount] = {Value::boolean(false), Value::none(), Value::none(), Value::boolean(false)};
    for (std::size_t i = 0; i < args.args.size(); ++i) given[i] = args.args[i];
    for (const auto& [name, v] : args.kwargs) {
        std::size_t i = 0;
        while (i < kCount && kNames[i] != name) ++i;
        if (i == kCount) fail("tojson() got an unexpected keyword argument '" + name + "'");
        // A keyword may not repeat a slot that was already filled by position.
        if (i < args.args.size()) fail("tojson() got multiple values for argument '" + name + "'");
        given[i] = v;
    }
    return json_dumps(value, given[0].truthy(), given[1], given[2], given[3].truthy());
}

// Only EvalError becomes an Error here; any other exception reaches the caller.
Result<std::string> tojson(const Value& value, const std::vector<Value>& args, const KeywordArgs& kwargs) {
    CallArgs call{args, kwargs};
    try {
        return tojson_text(value, call);
    } catch (const EvalError& e) {
        return Error{e.message};
    }
}

FilterImpl find_builtin_filter(std::string_view name) {
    // A linear scan is enough, because NameResolver calls this once per name at parse time. An
    // unknown name gives null.
    for (const auto& [n, f] : kFilters)
        if (n == name) return f;
    return nullptr;
}

}  // namespace vantel_parlan::jinja
