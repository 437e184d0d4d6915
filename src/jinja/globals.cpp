// Functions every template can call: range, dict, namespace, cycler, joiner, and the two that
// chat-template renderers add, raise_exception and strftime_now.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "jinja/builtins.hpp"
#include "jinja/renderer.hpp"

namespace vantel_parlan::jinja {
namespace {

// Stores attributes as name/value pairs in first-assignment order, found by a linear scan. `repr`
// lists them in that order, so the output is stable from render to render.
class Namespace : public Object {
public:
    std::string type_name() const override { return "Namespace"; }
    // A missing name yields an undefined value that carries the error text rather than failing at
    // once, so a template can still test it with `is defined`.
    Value attribute(std::string_view name) const override {
        for (const auto& [k, v] : attrs)
            if (k == name) return v;
        return Value::undefined("'" + type_name() + " object' has no attribute '" + std::string(name) + "'");
    }
    // Reassigning a name replaces its value in place and keeps its original position. A new name
    // is appended; the call never refuses, so it always returns true.
    bool set_attribute(std::string_view name, Value value) override {
        for (auto& [k, v] : attrs) {
            if (k == name) {
                v = std::move(value);
                return true;
            }
        }
        attrs.emplace_back(std::string(name), std::move(value));
        return true;
    }
    void release() override { attrs.clear(); }
    std::string repr() const override {
        std::string out = "<Namespace {";
        for (std::size_t i = 0; i < attrs.size(); ++i) {
            if (i) out += ", ";
            out += Value::string(attrs[i].first).repr() + ": " + attrs[i].second.repr();
        }
        return out + "}>";
    }

    std::vector<std::pair<std::string, Value>> attrs;
};

// Walks its items in a loop. `next` returns the current item and then advances, wrapping at the
// end: with items [a, b, c] and position 2, `next` returns c and the position becomes 0.
class Cycler : public Object {
public:
    explicit Cycler(ValueList items) : items_(std::move(items)) {}
    std::string type_name() const override { return "Cycler"; }
    Value attribute(std::string_view name) const override {
        // The returned `next` and `reset` functions capture this shared pointer, so they keep the
        // cycler alive and change the same position. This needs the cycler to be owned by a
        // shared_ptr, which `make_cycler` ensures; the const_cast is there because `attribute` is
        // const while the callbacks mutate.
        auto self = std::static_pointer_cast<Cycler>(const_cast<Cycler*>(this)->shared_from_this());
        // Once `release` has emptied the items, all names fall through to the base lookup, so
        // `items_[pos_]` is never read on an empty list.
        if (items_.empty()) return Object::attribute(name);
        if (name == "current") return items_[pos_];
        if (name == "next")
            return Value::object(std::make_shared<NativeFunction>("next", [self](Renderer&, CallArgs&) {
                // A `next` fetched before `release` can still be called afterwards, so it checks
                // again here.
                if (self->items_.empty()) fail("cycler has no items");
                Value v = self->items_[self->pos_];
                self->pos_ = (self->pos_ + 1) % self->items_.size();
                return v;
            }));
        if (name == "reset")
            return Value::object(std::make_shared<NativeFunction>("reset", [self](Renderer&, CallArgs&) {
                self->pos_ = 0;
                return Value::none();
            }));
        return Object::attribute(name);
    }

    // Resetting the position together with the items keeps `pos_` a valid index if items ever
    // return.
    void release() override {
        items_.clear();
        pos_ = 0;
    }

private:
    ValueList items_;
    std::size_t pos_ = 0;
};

// Follows Python's range: one argument is the stop, and two or three fill start, stop and step in
// that order. Booleans count as integers.
Value make_range(Renderer& renderer, CallArgs& args) {
    if (!args.kwargs.empty()) fail("range() takes no keyword arguments");
    std::int64_t bounds[3] = {0, 0, 1};
    for (const auto& a : args.args)
        if (!a.is_int() && !a.is_bool()) fail("'" + a.type_name() + "' object cannot be interpreted as an integer");
    switch (args.args.size()) {
        case 1: bounds[1] = args.args[0].as_int(); break;
        case 2:
        case 3:
            for (std::size_t i = 0; i < args.args.size(); ++i) bounds[i] = args.args[i].as_int();
            break;
        default: fail("range expected at most 3 arguments, got " + std::to_string(args.args.size()));
    }
    // The lengths below are computed in unsigned arithmetic, so wide spans such as INT64_MIN to
    // INT64_MAX never overflow. For example, 0, 10, 3 gives span 10 and (9)/3+1 = 4 items (0, 3,
    // 6, 9). For 5, 0, -2 it gives span 5 and (4)/2+1 = 3 items (5, 3, 1).
    auto [start, stop, step] = bounds;
    if (step == 0) fail("range() arg 3 must not be zero");
    std::uint64_t length = 0;
    if (step > 0 && stop > start) {
        std::uint64_t span = static_cast<std::uint64_t>(stop) - static_cast<std::uint64_t>(start);
        length = (span - 1) / static_cast<std::uint64_t>(step) + 1;
    } else if (step < 0 && start > stop) {
        std::uint64_t span = static_cast<std::uint64_t>(start) - static_cast<std::uint64_t>(stop);
        length = (span - 1) / (0 - static_cast<std::uint64_t>(step)) + 1;
    }
    // A negative limit is clamped to 0, so then every non-empty range is refused.
    if (length > static_cast<std::uint64_t>(std::max<std::int64_t>(renderer.limits().max_range_length, 0)))
        fail("Range too big. The sandbox blocks ranges larger than MAX_RANGE (" +
             std::to_string(renderer.limits().max_range_length) + ").");
    // The length is charged before any memory is reserved, so an over-budget range fails without
    // allocating.
    renderer.charge(length);
    ValueList items;
    items.reserve(static_cast<std::size_t>(length));
    // Each item is start plus i times step, computed with unsigned wraparound and cast back. This
    // gives the exact in-range value with no signed overflow.
    for (std::uint64_t i = 0; i < length; ++i)
        items.push_back(Value::integer(
            static_cast<std::int64_t>(static_cast<std::uint64_t>(start) + i * static_cast<std::uint64_t>(step))));
    return Value::list(std::move(items));
}

// Applies dict-update rules: an equal key overwrites its value but keeps its first position. Each
// insert costs size/64+1, so the 131st key is charged 3.
void add_entries(Renderer& renderer, ValueDict& dict, const Value& source) {
    auto put = [&](Value key, Value value) {
        // Each key is looked up by a walk over the keys so far.
        renderer.charge(dict.items.size() / 64 + 1);
        for (auto& [k, v] : dict.items) {
            if (values_equal(k, key)) {
                v = std::move(value);
                return;
            }
        }
        dict.items.emplace_back(std::move(key), std::move(value));
    };
    if (source.is_dict()) {
        for (const auto& [k, v] : source.as_dict().items) put(k, v);
        return;
    }
    // Any other iterable must yield two-element lists, which become key and value.
    for (const auto& pair : renderer.items_of(source)) {
        if (!pair.is_list() || pair.as_list().size() != 2) fail("dictionary update sequence element has wrong length");
        put(pair.as_list()[0], pair.as_list()[1]);
    }
}

// The positional mapping goes in first and the keyword arguments after it, so keywords win:
// dict({'a': 1}, a=2) gives {'a': 2}.
Value make_dict(Renderer& renderer, CallArgs& args) {
    if (args.args.size() > 1) fail("dict expected at most 1 argument, got " + std::to_string(args.args.size()));
    ValueDict dict;
    if (!args.args.empty()) add_entries(renderer, dict, args.args[0]);
    ValueDict kw;
    for (auto& [k, v] : args.kwargs) kw.items.emplace_back(Value::string(k), v);
    add_entries(renderer, dict, Value::dict(std::move(kw)));
    return Value::dict(std::move(dict));
}

// Fills the namespace from the positional mappings and then the keywords, so later assignments
// overwrite earlier ones. Keys are converted to text with `to_string`.
Value make_namespace(Renderer& renderer, CallArgs& args) {
    auto ns = std::make_shared<Namespace>();
    renderer.track(ns);
    for (const auto& a : args.args) {
        if (!a.is_dict()) fail("namespace() positional argument must be a mapping");
        for (const auto& [k, v] : a.as_dict().items) ns->set_attribute(k.to_string(), v);
    }
    for (auto& [k, v] : args.kwargs) ns->set_attribute(k, v);
    return Value::object(ns);
}

Value make_cycler(Renderer& renderer, CallArgs& args) {
    if (args.args.empty()) fail("at least one item has to be provided");
    auto cycler = std::make_shared<Cycler>(args.args);
    renderer.track(cycler);
    return Value::object(cycler);
}

// Each `joiner()` call gets its own flag. The returned function yields "" on its first call and
// the separator (", " by default) on every call after that.
Value make_joiner(Renderer&, CallArgs& args) {
    std::string sep = args.get(0, "sep", Value::string(", ")).to_string();
    auto used = std::make_shared<bool>(false);
    return Value::object(std::make_shared<NativeFunction>("joiner", [sep, used](Renderer&, CallArgs&) {
        if (!*used) {
            *used = true;
            return Value::string("");
        }
        return Value::string(sep);
    }));
}

// Always fails, using the first argument's text as the message, or an empty message when there are
// no arguments.
Value raise_exception(Renderer&, CallArgs& args) { fail(args.args.empty() ? std::string() : args.args[0].to_string()); }

// The time comes from the renderer, which can be a fixed clock, and is converted to local time.
Value strftime_now(Renderer& renderer, CallArgs& args) {
    if (args.args.empty() || !args.args[0].is_string()) fail("strftime_now() argument must be str");
    const std::string& format = args.args[0].as_string();
    if (format.find('\0') != std::string::npos) fail("embedded null character");
    const auto now = renderer.now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    // Python's datetime writes %f, %z and %Z itself: the microseconds, and for the naive local
    // time chat-template renderers format, no UTC offset and no zone name.
    std::string prepared;
    prepared.reserve(format.size() + 1);
    // Rewrites the format. `%f` becomes six-digit microseconds, `%z` and `%Z` are dropped, and
    // other codes are passed through. Taking the code character here keeps `%%f` literal. A lone
    // trailing `%` is copied as is. Example: "%H:%M.%f%z" becomes "%H:%M.042137".
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%' || i + 1 == format.size()) {
            prepared += format[i];
            continue;
        }
        const char code = format[++i];
        if (code == 'f') {
            const auto micros =
                std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
            char digits[8];
            // Times before the epoch give a negative remainder, which is shifted back into the
            // range 0 to 999999.
            std::snprintf(digits, sizeof digits, "%06d", static_cast<int>(micros < 0 ? micros + 1000000 : micros));
            prepared += digits;
        } else if (code != 'z' && code != 'Z') {
            prepared += '%';
            prepared += code;
        }
    }
    // strftime reports empty output as failure; a trailing space keeps every result non-empty.
    prepared += ' ';
    std::string out;
    // Starts at four times the format plus 64 and doubles until strftime fits. `check_size` stops
    // the growth once a buffer would exceed the output limit. `n - 1` then drops the added space.
    for (std::size_t capacity = prepared.size() * 4 + 64;; capacity *= 2) {
        renderer.check_size(capacity);
        out.assign(capacity, '\0');
        const std::size_t n = std::strftime(out.data(), out.size(), prepared.c_str(), &tm);
        if (n != 0) {
            out.resize(n - 1);
            break;
        }
    }
    return Value::string(std::move(out));
}

Value global_function(const char* name, NativeFunction::Fn fn) {
    return Value::object(std::make_shared<NativeFunction>(name, std::move(fn)));
}

}  // namespace

// Unknown names give a default-constructed Value. The function-local statics are initialised once,
// and that initialisation is thread-safe.
Value find_global(std::string_view name) {
    // Built once; these objects hold no state, so concurrent renders share them.
    static const Value range = global_function("range", make_range);
    static const Value dict = global_function("dict", make_dict);
    static const Value ns = global_function("namespace", make_namespace);
    static const Value cycler = global_function("cycler", make_cycler);
    static const Value joiner = global_function("joiner", make_joiner);
    static const Value raise = global_function("raise_exception", raise_exception);
    static const Value strftime = global_function("strftime_now", strftime_now);
    if (name == "range") return range;
    if (name == "dict") return dict;
    if (name == "namespace") return ns;
    if (name == "cycler") return cycler;
    if (name == "joiner") return joiner;
    if (name == "raise_exception") return raise;
    if (name == "strftime_now") return strftime;
    return Value();
}

}  // namespace vantel_parlan::jinja
