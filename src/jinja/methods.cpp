// Methods of str, list and dict values, as the sandboxed reference exposes them: the ones that
// would change a value exist but refuse to run.
#include <algorithm>
#include <array>

#include "jinja/builtins.hpp"
#include "jinja/python_text.hpp"
#include "jinja/renderer.hpp"

namespace vantel_parlan::jinja {
namespace {

// Methods a list exposes; the mutators below are also reported by has_method, but call_method
// refuses them with an "unsafe" error.
constexpr std::array<std::string_view, 3> kListMethods = {"index", "count", "copy"};
constexpr std::array<std::string_view, 8> kListMutators = {"append", "clear", "pop",    "reverse",
                                                           "insert", "sort",  "extend", "remove"};
constexpr std::array<std::string_view, 5> kDictMethods = {"items", "keys", "values", "get", "copy"};
constexpr std::array<std::string_view, 5> kDictMutators = {"clear", "pop", "popitem", "setdefault", "update"};

// Linear scan; each table holds at most eight names.
template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Reads positional argument i only; keyword arguments are not consulted. A missing or non-string
// argument fails with a Python-style message.
const std::string& string_arg(CallArgs& args, std::size_t i, std::string_view method) {
    if (i >= args.args.size()) fail(std::string(method) + "() missing required argument");
    if (!args.args[i].is_string())
        fail(std::string(method) + "() argument must be str, not " + args.args[i].type_name());
    return args.args[i].as_string();
}

// Accepts bools as integers, as Python does; anything else fails.
std::int64_t int_arg(const Value& v, std::string_view method) {
    if (v.is_int() || v.is_bool()) return v.as_int();
    fail("'" + v.type_name() + "' object cannot be interpreted as an integer (in " + std::string(method) + ")");
}

Value string_list(std::vector<std::string> parts) {
    ValueList out;
    out.reserve(parts.size());
    for (auto& p : parts) out.push_back(Value::string(std::move(p)));
    return Value::list(std::move(out));
}

// Turns a byte offset from find into a code point index and maps npos to -1, as Python's find
// does. In `héllo`, `l` is at byte 3 but at index 2.
std::int64_t char_index(const std::string& s, std::size_t byte_pos) {
    if (byte_pos == std::string::npos) return -1;
    return static_cast<std::int64_t>(code_point_count(std::string_view(s).substr(0, byte_pos)));
}

// An empty string gives false, as Python's isdigit and isalpha do.
template <typename Pred>
bool all_chars(const std::string& s, Pred pred) {
    if (s.empty()) return false;
    for (char32_t c : to_code_points(s))
        if (!pred(c)) return false;
    return true;
}

// Pads to width code points with fill. For `^`, an odd margin puts its extra character on the left
// only when width is odd as well: `ab` centred in 5 has margin 3 and left 2, giving `  ab `; `a`
// centred in 4 has margin 3 and left 1, giving ` a  `.
std::string pad(const std::string& s, std::int64_t width, char32_t fill, char align) {
    auto len = static_cast<std::int64_t>(code_point_count(s));
    if (width <= len) return s;
    std::int64_t margin = width - len;
    std::int64_t left = 0;
    if (align == '>') left = margin;
    if (align == '^') left = margin / 2 + (margin & width & 1);
    std::u32string f(1, fill);
    std::string fill_text = from_code_points(f);
    std::string out;
    for (std::int64_t i = 0; i < left; ++i) out += fill_text;
    out += s;
    for (std::int64_t i = 0; i < margin - left; ++i) out += fill_text;
    return out;
}

// Serves strip, lstrip and rstrip, and name picks the sides. With chars none it strips whitespace;
// with a string it strips any of that string's code points.
Value method_strip(Renderer&, const std::string& s, std::string_view name, CallArgs& args) {
    Value chars = args.get(0, "chars", Value::none());
    bool left = name != "rstrip", right = name != "lstrip";
    if (chars.is_none()) return Value::string(strip(s, left, right, nullptr));
    if (!chars.is_string()) fail(std::string(name) + " arg must be None or str");
    std::u32string set = to_code_points(chars.as_string());
    return Value::string(strip(s, left, right, &set));
}

// Serves split and rsplit. With no separator it splits on runs of whitespace; an explicit
// separator must not be empty. maxsplit defaults to -1, meaning no limit.
Value method_split(Renderer& renderer, const std::string& s, std::string_view name, CallArgs& args) {
    Value sep = args.get(0, "sep", Value::none());
    std::int64_t maxsplit = int_arg(args.get(1, "maxsplit", Value::integer(-1)), name);
    bool right = name == "rsplit";
    if (sep.is_none()) return string_list(split_whitespace(s, maxsplit, right));
    if (!sep.is_string()) fail("must be str or None, not " + sep.type_name());
    if (sep.as_string().empty()) fail("empty separator");
    auto parts = split_on(s, sep.as_string(), maxsplit, right);
    // Each part costs one step of the render's budget.
    renderer.charge(parts.size());
    return string_list(std::move(parts));
}

Value method_splitlines(Renderer&, const std::string& s, std::string_view, CallArgs&) {
    return string_list(split_lines(s));
}

Value method_startswith(Renderer&, const std::string& s, std::string_view name, CallArgs& args) {
    if (args.args.empty()) fail(std::string(name) + "() takes at least 1 argument (0 given)");
    // A tuple argument is a set of alternatives, and any match returns true.
    ValueList candidates = args.args[0].is_tuple() ? args.args[0].as_list() : ValueList{args.args[0]};
    for (const auto& c : candidates) {
        if (!c.is_string()) fail(std::string(name) + " first arg must be str or a tuple of str, not " + c.type_name());
        const std::string& t = c.as_string();
        // compare returns non-zero when t is longer than s, so startswith needs no size check.
        bool hit = name == "startswith" ? s.compare(0, t.size(), t) == 0
                                        : s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
        if (hit) return Value::boolean(true);
    }
    return Value::boolean(false);
}

Value method_upper(Renderer&, const std::string& s, std::string_view, CallArgs&) { return Value::string(upper(s)); }

Value method_lower(Renderer&, const std::string& s, std::string_view, CallArgs&) { return Value::string(lower(s)); }

Value method_title(Renderer&, const std::string& s, std::string_view, CallArgs&) {
    return Value::string(title_method(s));
}

Value method_capitalize(Renderer&, const std::string& s, std::string_view, CallArgs&) {
    return Value::string(capitalize(s));
}

Value method_swapcase(Renderer&, const std::string& s, std::string_view, CallArgs&) {
    std::u32string cps = to_code_points(s);
    // Cased upper code points go to lower case; every other code point goes through to_upper.
    for (char32_t& c : cps) c = is_cased_upper(c) ? to_lower(c) : to_upper(c);
    return Value::string(from_code_points(cps));
}

Value method_replace(Renderer& renderer, const std::string& s, std::string_view name, CallArgs& args) {
    const std::string& old_text = string_arg(args, 0, name);
    const std::string& new_text = string_arg(args, 1, name);
    std::int64_t count = int_arg(args.get(2, "count", Value::integer(-1)), name);
    std::string out = replace_all(s, old_text, new_text, count);
    // Checked after building, against the renderer's size limit.
    renderer.check_size(out.size());
    return Value::string(std::move(out));
}

Value method_find(Renderer&, const std::string& s, std::string_view name, CallArgs& args) {
    const std::string& sub = string_arg(args, 0, name);
    // rfind and rindex search from the right. Only the index variants fail on a miss; the find
    // variants return -1.
    bool right = name[0] == 'r';
    std::size_t pos = right ? s.rfind(sub) : s.find(sub);
    if (pos == std::string::npos && (name == "index" || name == "rindex")) fail("substring not found");
    return Value::integer(char_index(s, pos));
}

Value method_count(Renderer&, const std::string& s, std::string_view name, CallArgs& args) {
    const std::string& sub = string_arg(args, 0, name);
    // An empty substring matches between each pair of code points and at both ends, so `ab` gives
    // 3.
    if (sub.empty()) return Value::integer(static_cast<std::int64_t>(code_point_count(s)) + 1);
    std::int64_t n = 0;
    // Matches do not overlap, because the next search starts after the previous match: counting
    // `aa` in `aaa` gives 1.
    for (std::size_t pos = s.find(sub); pos != std::string::npos; pos = s.find(sub, pos + sub.size())) ++n;
    return Value::integer(n);
}

Value method_format(Renderer& renderer, const std::string& s, std::string_view, CallArgs& args) {
    std::string out = str_format(s, args);
    renderer.check_size(out.size());
    return Value::string(std::move(out));
}

Value method_join(Renderer& renderer, const std::string& s, std::string_view, CallArgs& args) {
    if (args.args.empty()) fail("join() takes exactly one argument (0 given)");
    // items_of turns the argument into a list of values.
    ValueList items = renderer.items_of(args.args[0]);
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!items[i].is_string())
            fail("sequence item " + std::to_string(i) + ": expected str instance, " + items[i].type_name() + " found");
        if (i) out += s;
        out += items[i].as_string();
        // Checked after each item, so a huge join fails as soon as it passes the limit rather than
        // after the whole string is built.
        renderer.check_size(out.size());
    }
    return Value::string(std::move(out));
}

Value method_isdigit(Renderer&, const std::string& s, std::string_view, CallArgs&) {
    // isnumeric and isdecimal share this test.
    return Value::boolean(all_chars(s, [](char32_t c) { return is_digit(c); }));
}

Value method_isalpha(Renderer&, const std::string& s, std::string_view, CallArgs&) {
    return Value::boolean(all_chars(s, is_alpha));
}

Value method_isalnum(Renderer&, const std::string& s, std::string_view, CallArgs&) {
    return Value::boolean(all_chars(s, [](char32_t c) { return is_alpha(c) || is_digit(c); }));
}

Value method_isspace(Renderer&, const std::string& s, std::string_view, CallArgs&) {
    return Value::boolean(all_chars(s, is_python_space));
}

// Serves isupper and islower. A character of the wrong case returns false at once, and a string
// with no cased character is false, so isupper gives false for `1` and true for `A1`.
Value method_isupper(Renderer&, const std::string& s, std::string_view name, CallArgs&) {
    bool want_upper = name == "isupper", cased = false;
    for (char32_t c : to_code_points(s)) {
        if (is_cased_upper(c)) {
            if (!want_upper) return Value::boolean(false);
            cased = true;
        } else if (is_cased_lower(c)) {
            if (want_upper) return Value::boolean(false);
            cased = true;
        }
    }
    return Value::boolean(cased);
}

Value method_istitle(Renderer&, const std::string& s, std::string_view, CallArgs&) {
    // upper and lower differ only when s has a cased character, so `123` is not a title.
    return Value::boolean(!s.empty() && title_method(s) == s && upper(s) != lower(s));
}

Value method_center(Renderer& renderer, const std::string& s, std::string_view name, CallArgs& args) {
    // Serves center, ljust and rjust.
    std::int64_t width = int_arg(args.get(0, "width"), name);
    Value fill = args.get(1, "fillchar", Value::string(" "));
    if (!fill.is_string() || code_point_count(fill.as_string()) != 1)
        fail("The fill character must be exactly one character long");
    // The width is checked before padding, so an oversized request fails before any memory is
    // used; a negative width counts as 0.
    renderer.check_size(static_cast<std::size_t>(std::max<std::int64_t>(width, 0)));
    char align = name == "center" ? '^' : name == "ljust" ? '<' : '>';
    return Value::string(pad(s, width, to_code_points(fill.as_string())[0], align));
}

Value method_zfill(Renderer& renderer, const std::string& s, std::string_view name, CallArgs& args) {
    std::int64_t width = int_arg(args.get(0, "width"), name);
    renderer.check_size(static_cast<std::size_t>(std::max<std::int64_t>(width, 0)));
    auto len = static_cast<std::int64_t>(code_point_count(s));
    // Width counts code points; a string that is already long enough comes back unchanged.
    if (width <= len) return Value::string(s);
    std::string out = s;
    // Zeros go after a leading sign, so `-5` with width 4 becomes `-005`.
    std::size_t at = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    out.insert(at, static_cast<std::size_t>(width - len), '0');
    return Value::string(std::move(out));
}

Value method_partition(Renderer&, const std::string& s, std::string_view name, CallArgs& args) {
    const std::string& sep = string_arg(args, 0, name);
    if (sep.empty()) fail("empty separator");
    std::size_t pos = name == "partition" ? s.find(sep) : s.rfind(sep);
    if (pos == std::string::npos) {
        // When the separator is missing, partition puts s first and rpartition puts it last. The
        // results are tuples, since the second argument is the tuple flag.
        if (name == "partition") return Value::list({Value::string(s), Value::string(""), Value::string("")}, true);
        return Value::list({Value::string(""), Value::string(""), Value::string(s)}, true);
    }
    return Value::list({Value::string(s.substr(0, pos)), Value::string(sep), Value::string(s.substr(pos + sep.size()))},
                       true);
}

Value method_removeprefix(Renderer&, const std::string& s, std::string_view name, CallArgs& args) {
    const std::string& p = string_arg(args, 0, name);
    return Value::string(s.compare(0, p.size(), p) == 0 ? s.substr(p.size()) : s);
}

Value method_removesuffix(Renderer&, const std::string& s, std::string_view name, CallArgs& args) {
    const std::string& p = string_arg(args, 0, name);
    // An empty suffix leaves s unchanged.
    bool hit = !p.empty() && s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
    return Value::string(hit ? s.substr(0, s.size() - p.size()) : s);
}

using StringMethod = Value (*)(Renderer&, const std::string&, std::string_view, CallArgs&);
struct StringMethodEntry {
    std::string_view name;
    StringMethod call;
};
// The methods of str the sandbox lets a template call; a name not here is no attribute of str.
constexpr StringMethodEntry kStringMethods[] = {
    {"strip", method_strip},
    {"lstrip", method_strip},
    {"rstrip", method_strip},
    {"split", method_split},
    {"rsplit", method_split},
    {"splitlines", method_splitlines},
    {"startswith", method_startswith},
    {"endswith", method_startswith},
    {"upper", method_upper},
    {"lower", method_lower},
    {"title", method_title},
    {"capitalize", method_capitalize},
    {"swapcase", method_swapcase},
    {"replace", method_replace},
    {"find", method_find},
    {"index", method_find},
    {"rfind", method_find},
    {"rindex", method_find},
    {"count", method_count},
    {"format", method_format},
    {"join", method_join},
    {"isdigit", method_isdigit},
    {"isnumeric", method_isdigit},
    {"isdecimal", method_isdigit},
    {"isalpha", method_isalpha},
    {"isalnum", method_isalnum},
    {"isspace", method_isspace},
    {"isupper", method_isupper},
    {"islower", method_isupper},
    {"istitle", method_istitle},
    {"center", method_center},
    {"ljust", method_center},
    {"rjust", method_center},
    {"zfill", method_zfill},
    {"partition", method_partition},
    {"rpartition", method_partition},
    {"removeprefix", method_removeprefix},
    {"removesuffix", method_removesuffix},
};

// Linear scan of kStringMethods. The name is passed on because several names share one function
// that branches on it.
const StringMethodEntry* find_string_method(std::string_view name) {
    for (const StringMethodEntry& entry : kStringMethods) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

Value string_method(Renderer& renderer, const std::string& s, std::string_view name, CallArgs& args) {
    if (const StringMethodEntry* method = find_string_method(name)) return method->call(renderer, s, name, args);
    // The message matches Python's AttributeError for str.
    fail("'str' object has no attribute '" + std::string(name) + "'");
}

}  // namespace

// Tells attribute lookup whether name is a method of the receiver's kind. Tuples lack the list
// mutators, and the dict mutators such as pop and update are reported alongside the read-only dict
// methods.
bool has_method(const Value& receiver, std::string_view name) {
    // Attribute access on maps asks this first; most names are not methods, so reject on
    // length before comparing text.
    if (name.size() < 3 || name.size() > 12) return false;
    switch (receiver.kind()) {
        case Value::Kind::String: return find_string_method(name) != nullptr;
        case Value::Kind::List:
            return listed(kListMethods, name) || (!receiver.is_tuple() && listed(kListMutators, name));
        case Value::Kind::Dict:
            // Switching on length first means at most two comparisons per name; the names are
            // those of kDictMethods and kDictMutators together.
            switch (name.size()) {
                case 3: return name == "get" || name == "pop";
                case 4: return name == "keys" || name == "copy";
                case 5: return name == "items" || name == "clear";
                case 6: return name == "values" || name == "update";
                case 7: return name == "popitem";
                case 10: return name == "setdefault";
                default: return false;
            }
        default: return false;
    }
}

namespace {

// A string marked safe behaves as markup does: string arguments are escaped before they meet
// its text, and the strings that come back are marked safe too.
Value escaped_argument(const Value& v) {
    // Safe values and non-strings pass through unchanged.
    if (v.is_safe() || !v.is_string()) return v;
    return Value::string(html_escape_text(v.as_string()), true);
}

// Recurses into lists and tuples and keeps the tuple flag, so a partition result becomes a tuple
// of safe strings.
Value marked_safe(Value v) {
    if (v.is_string()) return Value::string(v.as_string(), true);
    if (!v.is_list()) return v;
    ValueList items = v.as_list();
    for (auto& item : items) item = marked_safe(std::move(item));
    return Value::list(std::move(items), v.is_tuple());
}

Value safe_string_method(Renderer& renderer, const Value& receiver, std::string_view name, CallArgs& args) {
    static constexpr std::array<std::string_view, 21> kMarkupMethods = {
        "capitalize", "title",  "lower",  "upper",        "replace",      "ljust", "rjust",
        "lstrip",     "rstrip", "center", "strip",        "swapcase",     "zfill", "partition",
        "rpartition", "format", "join",   "removeprefix", "removesuffix", "split", "rsplit"};
    // Methods outside the markup list, such as find or isupper, run as on a plain string, and
    // their results are not marked safe; splitlines is let through so that its lines come back
    // safe.
    if (!listed(kMarkupMethods, name) && name != "splitlines")
        return string_method(renderer, receiver.as_string(), name, args);
    if (name == "format") {
        // The third argument asks str_format to escape the arguments it inserts.
        std::string out = str_format(receiver.as_string(), args, true);
        renderer.check_size(out.size());
        return Value::string(std::move(out), true);
    }
    if (name == "join") {
        // Every item is escaped, whatever its type.
        if (args.args.empty()) fail("join() takes exactly one argument (0 given)");
        ValueList items = renderer.items_of(args.args[0]);
        // Non-string items are converted with to_string before escaping, so the string check in
        // method_join sees strings only.
        for (auto& item : items) item = item.is_safe() ? item : Value::string(html_escape_text(item.to_string()), true);
        args.args[0] = Value::list(std::move(items));
    } else if (name == "replace" || name == "center" || name == "ljust" || name == "rjust") {
        // The replacement text and the fill character are escaped; what is searched for is not.
        if (args.args.size() > 1) args.args[1] = escaped_argument(args.args[1]);
    }
    return marked_safe(string_method(renderer, receiver.as_string(), name, args));
}

}  // namespace

Value call_method(Renderer& renderer, const Value& receiver, std::string_view name, CallArgs& args) {
    // A safe receiver follows the markup rules above.
    if (receiver.is_safe()) return safe_string_method(renderer, receiver, name, args);
    if (receiver.is_string()) return string_method(renderer, receiver.as_string(), name, args);
    if (receiver.is_list()) {
        if (listed(kListMutators, name))
            fail("access to attribute '" + std::string(name) + "' of 'list' object is unsafe.");
        const auto& items = receiver.as_list();
        // copy returns a new list holding the same items.
        if (name == "copy") return Value::list(items);
        if (args.args.empty()) fail(std::string(name) + "() takes exactly one argument (0 given)");
        // index and count scan the whole list, so they are charged one step per item.
        renderer.charge(items.size());
        if (name == "count") {
            std::int64_t n = 0;
            for (const auto& v : items)
                if (values_equal(v, args.args[0])) ++n;
            return Value::integer(n);
        }
        // index returns the position of the first equal item; when none matches, it fails with the
        // argument's repr.
        for (std::size_t i = 0; i < items.size(); ++i)
            if (values_equal(items[i], args.args[0])) return Value::integer(static_cast<std::int64_t>(i));
        fail(args.args[0].repr() + " is not in list");
    }
    if (receiver.is_dict()) {
        if (listed(kDictMutators, name))
            fail("access to attribute '" + std::string(name) + "' of 'dict' object is unsafe.");
        const auto& dict = receiver.as_dict();
        if (name == "get") {
            if (args.args.empty()) fail("get expected at least 1 argument, got 0");
            if (const Value* v = dict.find(args.args[0])) return *v;
            // A missing key gives the second argument, or none when there is none.
            return args.args.size() > 1 ? args.args[1] : Value::none();
        }
        if (name == "copy") return receiver;
        ValueList out;
        out.reserve(dict.items.size());
        // The remaining names are items, keys and values; items yields (key, value) tuples in the
        // dict's own order.
        for (const auto& [k, v] : dict.items) {
            if (name == "items")
                out.push_back(Value::list({k, v}, true));
            else
                out.push_back(name == "keys" ? k : v);
        }
        return Value::list(std::move(out));
    }
    fail("'" + receiver.type_name() + "' object has no attribute '" + std::string(name) + "'");
}

// Wraps receiver and name as a callable value for a method that is taken before it is called. The
// name is copied into a std::string because the view need not outlive the closure, and the
// receiver is captured by value.
Value bound_method(const Value& receiver, std::string_view name) {
    std::string method(name);
    return Value::object(
        std::make_shared<NativeFunction>(method, [receiver, method](Renderer& renderer, CallArgs& args) {
            return call_method(renderer, receiver, method, args);
        }));
}

}  // namespace vantel_parlan::jinja
