// Rendering: how each node of the syntax tree writes its output, and how expressions, filter
// chains and conditions evaluate.
#include <algorithm>
#include <charconv>

#include "liquid/engine_error.hpp"
#include "liquid/filters.hpp"
#include "liquid/number.hpp"
#include "liquid/parser.hpp"
#include "liquid/render_context.hpp"
#include "liquid/text_utils.hpp"
#include "text/substring_search.hpp"

namespace vantel_parlan::liquid {

// Looks in the scopes from innermost outward, and within each scope from its newest entry back.
// Then it looks in the template-wide assignments, then the counters, then the caller's data. The
// data is read by a linear scan of the object's keys. So an assign named like a counter hides the
// counter, and a loop variable hides both. A context with no data, as the isolated contexts of
// `render` have, sees only its own names.
std::optional<Value> RenderContext::find_variable(std::string_view name) const {
    for (auto scope = scopes_.rbegin(); scope != scopes_.rend(); ++scope) {
        for (auto it = scope->rbegin(); it != scope->rend(); ++it) {
            if (it->first == name) return it->second;
        }
    }
    if (auto it = globals_.find(name); it != globals_.end()) return it->second;
    if (auto it = counters_.find(name); it != counters_.end()) return Value::integer(it->second);
    if (data_ != nullptr && data_->is_object()) {
        for (auto it = data_->begin(); it != data_->end(); ++it) {
            if (it.key() == name) return Value::from_json(it.value());
        }
    }
    return std::nullopt;
}

// The transparent hash lets the lookup use the view as it is; a std::string is built only when the
// name is new.
void RenderContext::assign(std::string_view name, Value v) {
    auto it = globals_.find(name);
    if (it != globals_.end()) {
        it->second = std::move(v);
    } else {
        globals_.emplace(std::string(name), std::move(v));
    }
}

// With no scope open, as at the top of a template, a local write falls back to the template-wide
// scope and acts like assign. A name already present in the innermost scope is overwritten in
// place, so set_local itself never adds a second entry for one name to a scope.
void RenderContext::set_local(std::string_view name, Value v) {
    if (scopes_.empty()) {
        assign(name, std::move(v));
        return;
    }
    for (auto& entry : scopes_.back()) {
        if (entry.first == name) {
            entry.second = std::move(v);
            return;
        }
    }
    scopes_.back().emplace_back(std::string(name), std::move(v));
}

// Steps add up in the shared state, so partials and isolated contexts all draw on one budget. The
// render fails only once the total passes max_steps: with a budget of 1000, reaching exactly 1000
// is allowed and 1001 fails.
void RenderContext::charge(std::uint64_t steps) {
    shared_.steps += steps;
    if (shared_.steps > options().limits.max_steps) {
        fail("render step budget exceeded (more than " + std::to_string(options().limits.max_steps) + " steps)");
    }
}

// Strings cost one step per kBytesPerStep bytes and count their full length. Arrays cost one step
// per element and count sizeof(Value) per element. Other result kinds cost nothing here.
void RenderContext::charge_built(const Value& result, const Value& source) {
    if (result.same_storage(source)) return;
    if (result.is_string()) {
        charge(result.as_string().size() / Limits::kBytesPerStep);
        count_built(result.as_string().size());
    } else if (result.type() == Value::Type::Array) {
        charge(result.size());
        count_built(result.size() * sizeof(Value));
    }
}

// Compares against limit - bytes only after ruling out bytes > limit, so neither the subtraction
// nor a sum can wrap. With a limit of 100 and 90 already built, 20 more fails (90 > 80), while 10
// more passes.
void RenderContext::check_allocation(std::size_t bytes) const {
    const std::size_t limit = options().limits.max_allocated_bytes;
    if (bytes > limit || shared_.built_bytes > limit - bytes) {
        fail("allocation limit exceeded (more than " + std::to_string(limit) + " bytes built)");
    }
}

// Checks before adding, so the shared counter never holds a total past the budget.
void RenderContext::count_built(std::size_t bytes) {
    check_allocation(bytes);
    shared_.built_bytes += bytes;
}

void RenderContext::check_size(std::size_t bytes) const {
    if (bytes > options().limits.max_output_bytes) {
        fail("output size limit exceeded (more than " + std::to_string(options().limits.max_output_bytes) + " bytes)");
    }
}

// The line reported is the one render_nodes last set, or one copied in from a caller or partial.
void RenderContext::fail(std::string message) const { throw_render(std::move(message), line_); }

// The start value is the counter if it exists, otherwise an integer of the same name in the
// caller's data, otherwise 0. Increment returns the old value and stores one more; decrement
// stores and returns one less. With data {"n": 5}, increment writes 5 and leaves 6, while a fresh
// decrement writes -1.
std::int64_t RenderContext::next_counter(std::string_view name, bool increment) {
    auto it = counters_.find(name);
    std::int64_t value = 0;
    if (it != counters_.end()) {
        value = it->second;
    } else if (data_ != nullptr && data_->is_object()) {
        for (auto d = data_->begin(); d != data_->end(); ++d) {
            if (d.key() == name && d.value().is_number_integer()) value = d.value().get<std::int64_t>();
        }
    }
    if (increment) {
        counters_[std::string(name)] = value + 1;
        return value;
    }
    counters_[std::string(name)] = value - 1;
    return value - 1;
}

// Accepts only an Int, or a string whose stripped text, after one optional leading '+', is
// entirely an integer that fits in int64. " +12 " gives 12. "12a", "", "1.5" and out-of-range text
// all fail, and so do floats, nil and collections.
std::int64_t to_integer(RenderContext& ctx, const Value& v) {
    if (v.type() == Value::Type::Int) return v.as_int();
    if (!v.is_string()) ctx.fail("invalid integer");
    std::string_view s = strip(v.as_string());
    std::int64_t out = 0;
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    auto res = std::from_chars(s.data(), s.data() + s.size(), out);
    if (s.empty() || res.ec != std::errc() || res.ptr != s.data() + s.size()) ctx.fail("invalid integer");
    return out;
}

// in_condition is passed down to every nested key, so undefined names anywhere inside a condition
// never fail under strict_variables.
Value RenderContext::evaluate(const Expression& e, bool in_condition) {
    switch (e.kind) {
        case Expression::Kind::Literal: return e.literal;
        // Both bounds are evaluated before either is converted.
        case Expression::Kind::Range: {
            Value a = evaluate(*e.range_first, in_condition);
            Value b = evaluate(*e.range_last, in_condition);
            // Range bounds read strings as Ruby's to_i does ("foo" is 0) and refuse other kinds.
            auto bound = [&](const Value& v) -> std::int64_t {
                if (v.type() == Value::Type::Float) return saturating_to_int64(v.as_float());
                if (v.is_nil()) return 0;
                if (v.is_string()) {
                    Number n = to_number(v);
                    return n.is_decimal ? saturating_to_int64(n.d) : n.i;
                }
                // Strings and floats are handled above, so only an Int passes through here; every
                // other kind fails as an invalid integer.
                return to_integer(*this, v);
            };
            return Value::range(bound(a), bound(b));
        }
        case Expression::Kind::Variable: break;
    }
    // The root is either a plain name or a key evaluated at render time, whose text is then looked
    // up. Each path step evaluates its key and looks it up with the step's command. The first
    // missing step ends the walk with no value.
    std::optional<Value> current;
    if (e.root_key) {
        Value key = evaluate(*e.root_key, in_condition);
        current = find_variable(key.to_string());
    } else {
        current = find_variable(e.name);
    }
    if (current) {
        for (const PathStep& step : e.path) {
            Value key = evaluate(*step.key, in_condition);
            current = current->lookup(key, step.command);
            if (!current) break;
        }
    }
    if (current) return *current;
    // Outside conditions strict_variables turns a miss into an error; otherwise a miss reads as
    // nil.
    if (options().strict_variables && !in_condition) fail("undefined variable " + e.text);
    return Value();
}

// The head is evaluated once; then the filters run left to right, each taking the previous result
// as its input.
Value RenderContext::evaluate_filtered(const FilteredExpression& fe) {
    Value v = evaluate(fe.head);
    for (const FilterCall& call : fe.filters) {
        // A filter the parser could not resolve is skipped, leaving the value unchanged, unless
        // strict_filters is on.
        if (call.function == nullptr) {
            if (options().strict_filters) fail("undefined filter " + call.name);
            continue;
        }
        const FilterFunction& f = *call.function;
        ValueList args;
        args.reserve(call.args.size());
        for (const auto& a : call.args) args.push_back(evaluate(a));
        KeywordArgs kwargs;
        for (const auto& [key, expr] : call.keyword_args) kwargs.emplace_back(key, evaluate(expr));
        // A filter that takes no keyword arguments but is given some counts them as one extra
        // positional argument. For a filter taking exactly one argument, `x | f: 1, k: 2` counts
        // as 2 and fails.
        std::size_t given = args.size() + ((!f.keyword_args && !kwargs.empty()) ? 1 : 0);
        if (given < f.min_args || given > f.max_args) {
            fail("wrong number of arguments for filter '" + call.name + "' (given " + std::to_string(given) +
                 ", expected " + std::to_string(f.min_args) +
                 (f.max_args != f.min_args ? ".." + std::to_string(f.max_args) : std::string()) + ")");
        }
        // The charge comes before the call, for one step plus the text of the input and of every
        // argument. The result is then charged against the input, so a filter that hands its input
        // back pays nothing more.
        charge(1);
        charge_text(v);
        for (const auto& a : args) charge_text(a);
        for (const auto& [key, a] : kwargs) charge_text(a);
        Value result = f.impl(*this, v, args, kwargs);
        charge_built(result, v);
        v = std::move(result);
    }
    return v;
}

namespace {

// Empty and Blank are special operands. `x == empty` is true when x is also Empty or
// is_empty_value says it is empty. A kind for which that answer is absent compares unequal; Blank
// works the same way. Contains is false whenever either side is falsy. Ordering operators accept
// only numbers and strings and are simply false for anything else. They fail only when
// values_compare finds no order between two such operands.
bool compare_values(RenderContext& ctx, const Value& left, CompareOp op, const Value& right) {
    using T = Value::Type;
    // Equality walks both operands, a string search its text.
    ctx.charge_text(left);
    ctx.charge_text(right);
    if (op == CompareOp::Eq || op == CompareOp::Ne) {
        // Equality may walk a whole array, so each element costs a step on top of the text charges
        // above.
        if (left.type() == T::Array) ctx.charge(left.size());
        if (right.type() == T::Array) ctx.charge(right.size());
    }
    switch (op) {
        case CompareOp::Eq:
        case CompareOp::Ne: {
            bool eq;
            if (left.type() == T::Empty || right.type() == T::Empty) {
                const Value& other = left.type() == T::Empty ? right : left;
                eq = other.type() == T::Empty || is_empty_value(other).value_or(false);
            } else if (left.type() == T::Blank || right.type() == T::Blank) {
                const Value& other = left.type() == T::Blank ? right : left;
                eq = other.type() == T::Blank || is_blank_value(other).value_or(false);
            } else {
                eq = values_equal(left, right);
            }
            return op == CompareOp::Eq ? eq : !eq;
        }
        case CompareOp::Contains: {
            if (!left.truthy() || !right.truthy()) return false;
            if (left.is_string()) {
                std::string needle = right.to_string();
                return vantel_parlan::text::find_substring(left.as_string(), needle) != std::string_view::npos;
            }
            if (left.is_array_like()) {
                ctx.charge(left.size());
                for (std::size_t i = 0; i < left.size(); ++i) {
                    if (values_equal(left.at(i), right)) return true;
                }
                return false;
            }
            // On an object, contains tests only for a key, and only when the right side is a
            // string.
            if (left.type() == T::Object) {
                return right.is_string() && left.object_get(right.as_string()).has_value();
            }
            return false;
        }
        default: break;
    }
    bool left_ok = left.is_number() || left.is_string();
    bool right_ok = right.is_number() || right.is_string();
    if (!left_ok || !right_ok) return false;
    auto cmp = values_compare(left, right);
    if (!cmp) {
        auto type_name = [](const Value& v) {
            return v.is_string() ? "String" : (v.type() == T::Int ? "Integer" : "Float");
        };
        // For the right operand the message gives its text unless it is a string, and the left
        // operand's kind is named.
        ctx.fail(std::string("comparison of ") + type_name(left) + " with " +
                 (right.is_string() ? "String" : right.to_string()) + " failed");
    }
    switch (op) {
        case CompareOp::Lt: return *cmp < 0;
        case CompareOp::Gt: return *cmp > 0;
        case CompareOp::Le: return *cmp <= 0;
        case CompareOp::Ge: return *cmp >= 0;
        default: return false;
    }
}

// Both sides are evaluated in condition mode. With no operator, the left value's truthiness is the
// result.
bool evaluate_comparison(RenderContext& ctx, const Comparison& c) {
    Value left = ctx.evaluate(c.left, true);
    if (c.op == CompareOp::None) return left.truthy();
    Value right = ctx.evaluate(c.right, true);
    return compare_values(ctx, left, c.op, right);
}

}  // namespace

// Walks the comparisons left to right and stops early. A false result before `and` returns false,
// and a true result before `or` returns true. This matches grouping from the right: `a or b and c`
// reads as a or (b and c), and `a and b or c` as a and (b or c). The loop needs at least one
// comparison and fewer joins than comparisons.
bool RenderContext::evaluate_condition(const Condition& c) {
    std::size_t i = 0;
    while (true) {
        bool result = evaluate_comparison(*this, c.comparisons[i]);
        if (i >= c.joined_by_and.size()) return result;
        if (c.joined_by_and[i]) {
            if (!result) return false;
        } else if (result) {
            return true;
        }
        ++i;
    }
}

// The line is set before each node runs, so errors raised inside it name it. Each node costs one
// step. check_size is called only once the output is already over the limit, so that call always
// fails. A break or continue returned by a node stops the list and goes up to the enclosing loop.
Interrupt RenderContext::render_nodes(const NodeList& nodes, std::string& out) {
    for (const NodePtr& node : nodes) {
        line_ = node->line;
        charge(1);
        Interrupt r = node->render(*this, out);
        if (out.size() > options().limits.max_output_bytes) check_size(out.size());
        if (r != Interrupt::None) return r;
    }
    return Interrupt::None;
}

// Both the nesting limit and the measured stack room are checked before descending. An isolated
// partial starts its context at the caller's depth, so the limit covers nesting across partials
// too.
Interrupt RenderContext::render_block(const NodeList& nodes, std::string& out) {
    if (depth_ + 1 > options().limits.max_nesting_depth) {
        fail("Nesting too deep (more than " + std::to_string(options().limits.max_nesting_depth) + " blocks)");
    }
    if (shared_.stack.exhausted()) {
        fail("Nesting too deep for the stack of this thread (" + std::to_string(shared_.stack.usable_bytes() / 1024) +
             " KiB)");
    }
    ++depth_;
    Interrupt r = render_nodes(nodes, out);
    --depth_;
    return r;
}

// The text is counted before it is appended, so a budget failure leaves out unchanged.
Interrupt TextNode::render(RenderContext& ctx, std::string& out) const {
    ctx.count_built(text.size());
    out.append(text);
    return Interrupt::None;
}

// Counts exactly the bytes the value appended, by measuring out before and after.
Interrupt OutputNode::render(RenderContext& ctx, std::string& out) const {
    std::size_t before = out.size();
    ctx.evaluate_filtered(expression).append_to(out);
    ctx.count_built(out.size() - before);
    return Interrupt::None;
}

Interrupt AssignNode::render(RenderContext& ctx, std::string&) const {
    ctx.assign(target, ctx.evaluate_filtered(expression));
    return Interrupt::None;
}

// The body renders into its own buffer and is assigned template-wide even when a break or continue
// cut it short. That interrupt is then passed up.
Interrupt CaptureNode::render(RenderContext& ctx, std::string&) const {
    std::string captured;
    Interrupt r = ctx.render_block(body, captured);
    ctx.assign(target, Value::string(std::move(captured)));
    return r;
}

Interrupt IfNode::render(RenderContext& ctx, std::string& out) const {
    for (const Branch& b : branches) {
        // The else branch is always taken. Otherwise negate flips the condition's result for
        // unless.
        bool take = b.is_else || (ctx.evaluate_condition(b.condition) != b.negate);
        if (take) return ctx.render_block(b.body, out);
    }
    return Interrupt::None;
}

// The subject is evaluated once, and each `when` uses the equality of compare_values, so empty and
// blank match as in conditions. Every matching `when` renders, not just the first. An else renders
// only if no `when` before it has matched. Branches refer to bodies by index, so several values
// can share one body.
Interrupt CaseNode::render(RenderContext& ctx, std::string& out) const {
    Value left = ctx.evaluate(subject, true);
    bool run_else = true;
    for (const Branch& b : branches) {
        Interrupt r = Interrupt::None;
        if (b.is_else) {
            if (run_else) r = ctx.render_block(bodies[b.body], out);
        } else {
            Value right = ctx.evaluate(*b.value, true);
            if (compare_values(ctx, left, CompareOp::Eq, right)) {
                run_else = false;
                r = ctx.render_block(bodies[b.body], out);
            }
        }
        if (r != Interrupt::None) return r;
    }
    return Interrupt::None;
}

namespace {

// Overflow is only possible toward b's sign, so b decides which end to clamp to: INT64_MAX - 1
// plus 5 gives INT64_MAX.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
    return r;
}

// What a loop walks: a window onto an array, a range, an object's pairs or a lone string.
struct LoopItems {
    Value source;
    ValueList pairs;  // an object's [key, value] pairs
    bool use_pairs = false;
    bool single = false;  // a non-empty string is one item
    std::size_t begin = 0;
    std::size_t count = 0;
    bool reversed = false;

    // Maps a position in the window to an index in the source. With begin 2 and count 3, forward
    // order visits 2, 3, 4, and reversed order visits 4, 3, 2.
    Value at(std::size_t i) const {
        std::size_t k = reversed ? begin + count - 1 - i : begin + i;
        // A lone string is one item, returned whole whatever the position.
        if (single) return source;
        if (use_pairs) return pairs[k];
        return source.at(k);
    }
};

// The window is [max(from, 0), min(total, to)). For 10 items with from 3 and to 8, it is begin 3
// and count 5. With from 12 the end 10 is not past 12, so the count is 0. Objects are copied into
// key/value pairs, one step per key. Nil, numbers and other kinds give no items.
LoopItems loop_items(RenderContext& ctx, const Value& collection, std::int64_t from, std::optional<std::int64_t> to,
                     bool reversed) {
    LoopItems items;
    items.source = collection;
    items.reversed = reversed;
    std::size_t total = 0;
    switch (collection.type()) {
        case Value::Type::Array:
        case Value::Type::Range: total = collection.size(); break;
        case Value::Type::Object: {
            const Json& obj = collection.object_json();
            ctx.charge(obj.size());
            for (auto it = obj.begin(); it != obj.end(); ++it) {
                items.pairs.push_back(Value::array({Value::borrowed_string(it.key()), Value::from_json(it.value())}));
            }
            items.use_pairs = true;
            total = items.pairs.size();
            break;
        }
        case Value::Type::String:
            // A non-empty string is one item, and the reference ignores limit and offset for it.
            if (collection.as_string().empty()) return items;
            items.single = true;
            items.count = 1;
            return items;
        default: return items;
    }
    std::int64_t begin = std::max<std::int64_t>(from, 0);
    // Clamped before converting, so a size past INT64_MAX cannot turn negative.
    std::int64_t end = static_cast<std::int64_t>(std::min<std::uint64_t>(total, static_cast<std::uint64_t>(INT64_MAX)));
    if (to) end = std::min(end, *to);
    if (end <= begin) {
        items.count = 0;
        return items;
    }
    items.begin = static_cast<std::size_t>(begin);
    items.count = static_cast<std::size_t>(end - begin);
    return items;
}

}  // namespace

Interrupt ForNode::render(RenderContext& ctx, std::string& out) const {
    Value coll = ctx.evaluate(collection);
    std::int64_t from = 0;
    // offset:continue resumes where the last loop with the same name stopped; otherwise an
    // explicit offset is used, with nil meaning 0.
    if (params.offset_continue) {
        auto it = ctx.loop_offsets().find(loop_name);
        if (it != ctx.loop_offsets().end()) from = it->second;
    } else if (params.offset) {
        Value v = ctx.evaluate(*params.offset);
        if (!v.is_nil()) from = to_integer(ctx, v);
    }
    std::optional<std::int64_t> to;
    if (params.limit) {
        Value v = ctx.evaluate(*params.limit);
        // The limit counts from the offset, so offset 3 with limit 5 ends at 8.
        if (!v.is_nil()) to = saturating_add(to_integer(ctx, v), from);
    }
    LoopItems items = loop_items(ctx, coll, from, to, params.reversed);
    // Recorded for every run, empty ones included, so a later offset:continue starts right after
    // this window.
    ctx.loop_offsets()[loop_name] = saturating_add(from, static_cast<std::int64_t>(items.count));
    if (items.count == 0) return ctx.render_block(else_body, out);

    auto drop = std::make_shared<LoopDrop>();
    drop->name = loop_name;
    drop->length = static_cast<std::int64_t>(items.count);
    // Linking the enclosing loop's drop is what lets the body reach its parent loop.
    if (!ctx.loop_stack().empty()) drop->parent = ctx.loop_stack().back();
    ctx.loop_stack().push_back(drop);
    ctx.push_scope();
    ctx.set_local("forloop", Value::drop(drop));
    Interrupt result = Interrupt::None;
    // The scope and the loop register are undone on both the normal and the throwing path, which
    // keeps scopes_ and loop_stack balanced for the rest of the render. A continue returned by the
    // body just moves on to the next item.
    try {
        for (std::size_t i = 0; i < items.count; ++i) {
            ctx.charge(1);
            drop->index0 = static_cast<std::int64_t>(i);
            ctx.set_local(variable, items.at(i));
            Interrupt r = ctx.render_block(body, out);
            if (r == Interrupt::Break) break;
        }
    } catch (...) {
        ctx.pop_scope();
        ctx.loop_stack().pop_back();
        throw;
    }
    ctx.pop_scope();
    ctx.loop_stack().pop_back();
    return result;
}

Interrupt TablerowNode::render(RenderContext& ctx, std::string& out) const {
    Value coll = ctx.evaluate(collection);
    // A falsy collection renders nothing at all, not even the row tags.
    if (!coll.truthy()) return Interrupt::None;
    // Tablerow reads its numbers as Ruby's to_i does: "2" is 2, anything unreadable is 0.
    auto lenient_integer = [&](const Value& v) -> std::int64_t {
        if (v.type() == Value::Type::Float) return saturating_to_int64(v.as_float());
        if (v.type() != Value::Type::Int && !v.is_string()) return 0;
        Number n = to_number(v);
        return n.is_decimal ? saturating_to_int64(n.d) : n.i;
    };
    // The limit is added to the offset, and both are read leniently, so nil or an object counts as
    // 0.
    std::int64_t from = params.offset ? lenient_integer(ctx.evaluate(*params.offset)) : 0;
    std::optional<std::int64_t> to;
    if (params.limit) to = saturating_add(from, lenient_integer(ctx.evaluate(*params.limit)));
    LoopItems items = loop_items(ctx, coll, from, to, false);
    // Without cols the whole table is one row, so the last cell is the row's last column.
    std::int64_t ncols = static_cast<std::int64_t>(items.count);
    if (cols) {
        ncols = lenient_integer(ctx.evaluate(*cols));
    }
    auto drop = std::make_shared<LoopDrop>();
    drop->tablerow = true;
    drop->length = static_cast<std::int64_t>(items.count);
    drop->cols = ncols;
    out += "<tr class=\"row1\">\n";
    ctx.push_scope();
    ctx.set_local("tablerowloop", Value::drop(drop));
    try {
        for (std::size_t i = 0; i < items.count; ++i) {
            ctx.charge(1);
            drop->index0 = static_cast<std::int64_t>(i);
            ctx.set_local(variable, items.at(i));
            out += "<td class=\"col";
            out += std::to_string(drop->col);
            out += "\">";
            Interrupt r = ctx.render_block(body, out);
            out += "</td>";
            ctx.check_size(out.size());
            if (r == Interrupt::Break) break;
            // Row-closing markup is written only between cells, so the table never ends with an
            // empty row. The last row's close comes after the loop.
            if (drop->col == drop->cols && i + 1 != items.count) {
                out += "</tr>\n<tr class=\"row";
                out += std::to_string(drop->row + 1);
                out += "\">";
            }
            // Once the column reaches cols, the next cell starts column 1 of the next row.
            if (drop->col == drop->cols) {
                drop->col = 1;
                ++drop->row;
            } else {
                ++drop->col;
            }
        }
    } catch (...) {
        ctx.pop_scope();
        throw;
    }
    ctx.pop_scope();
    out += "</tr>\n";
    return Interrupt::None;
}

Interrupt InterruptNode::render(RenderContext&, std::string&) const { return kind; }

Interrupt CycleNode::render(RenderContext& ctx, std::string& out) const {
    // The "g:" and "u:" prefixes keep named groups and unnamed cycles apart even when their texts
    // match. The positions live in the shared state, so partials continue the same cycles.
    std::string k;
    if (group) {
        k = "g:" + ctx.evaluate(*group).to_string();
    } else {
        k = "u:" + key;
    }
    auto& cycles = ctx.shared().cycles;
    auto it = cycles.find(k);
    std::size_t iteration = it == cycles.end() ? 0 : it->second;
    // A group shared by cycles of different lengths may point past this one's values: it writes
    // nothing then, as the reference does.
    if (iteration < values.size()) ctx.evaluate(values[iteration]).append_to(out);
    ++iteration;
    // Wraps at this cycle's length: three values give 0, 1, 2, 0. A group left at 2 by a
    // three-value cycle makes a two-value cycle write nothing, and the position then resets to 0.
    cycles[k] = iteration >= values.size() ? 0 : iteration;
    return Interrupt::None;
}

Interrupt CounterNode::render(RenderContext& ctx, std::string& out) const {
    out += std::to_string(ctx.next_counter(variable, increment));
    return Interrupt::None;
}

Interrupt IfchangedNode::render(RenderContext& ctx, std::string& out) const {
    std::string rendered;
    // The body renders, and is charged, every time; only the comparison against the last text
    // written decides whether it reaches out. That last text is kept per context, and the first
    // run always writes.
    Interrupt r = ctx.render_block(body, rendered);
    ctx.charge(rendered.size() / Limits::kBytesPerStep);
    if (!ctx.ifchanged_last() || *ctx.ifchanged_last() != rendered) {
        ctx.count_built(rendered.size());
        out += rendered;
        ctx.ifchanged_last() = std::move(rendered);
    }
    return r;
}

Interrupt PartialNode::render(RenderContext& ctx, std::string& out) const {
    const char* tag = isolated ? "render" : "include";
    // The checks run in order: include inside render, a nil name, no templates given, an unknown
    // name, then the depth limit.
    if (!isolated && ctx.inside_render()) ctx.fail("include usage is not allowed in this context");
    Value name_value = ctx.evaluate(name);
    if (name_value.is_nil()) ctx.fail(std::string("Argument error in tag '") + tag + "' - Illegal template name");
    std::string template_name = name_value.to_string();
    RenderShared& shared = ctx.shared();
    if (shared.partials == nullptr) {
        ctx.fail(std::string("'") + tag + "' needs templates to load '" + template_name + "', and none were given");
    }
    auto source = shared.partials->find(template_name);
    if (source == shared.partials->end()) ctx.fail("Could not find partial '" + template_name + "'");
    if (ctx.partial_depth() + 1 > ctx.options().limits.max_partial_depth) {
        ctx.fail("include/render depth limit exceeded (more than " +
                 std::to_string(ctx.options().limits.max_partial_depth) + " nested partials)");
    }
    // Each partial is parsed at most once per render and cached in the shared state. A parse error
    // gets the partial's name and the line of the tag.
    auto parsed_it = shared.parsed_partials.find(template_name);
    if (parsed_it == shared.parsed_partials.end()) {
        try {
            parsed_it =
                shared.parsed_partials.emplace(template_name, parse_template(source->second, ctx.options().limits))
                    .first;
        } catch (EngineError& e) {
            e.message = "in partial '" + template_name + "': " + e.message;
            e.line = ctx.line();
            throw;
        }
    }
    const NodeList& nodes = parsed_it->second->nodes;
    std::string variable_name = alias;
    // Without an alias, the variable is named after the last path segment: "shop/product" gives
    // "product".
    if (variable_name.empty()) {
        auto slash = template_name.rfind('/');
        variable_name = slash == std::string::npos ? template_name : template_name.substr(slash + 1);
    }

    if (isolated) {
        // The with value and the arguments are evaluated once in the caller's context, before any
        // inner render.
        Value variable = with ? ctx.evaluate(*with) : Value();
        ValueList arg_values;
        for (const auto& arg : arguments) arg_values.push_back(ctx.evaluate(arg.second));
        auto render_one = [&](const Value& var, const std::shared_ptr<LoopDrop>& forloop) {
            // Each rendering gets a fresh context with no caller data and no caller assignments,
            // sharing only the budget, caches and cycles. Its break or continue is dropped here.
            RenderContext inner(nullptr, shared, ctx.partial_depth() + 1, true);
            inner.set_line(ctx.line());
            // Nesting counts across partials, which keeps the native stack bounded.
            inner.set_depth(ctx.depth());
            if (forloop) inner.assign("forloop", Value::drop(forloop));
            for (std::size_t i = 0; i < arguments.size(); ++i) inner.assign(arguments[i].first, arg_values[i]);
            if (!var.is_nil()) inner.assign(variable_name, var);
            inner.render_nodes(nodes, out);
            ctx.set_line(inner.line());
        };
        // for iterates only arrays, ranges and objects; any other value renders the partial once
        // with that value.
        if (for_each && (variable.is_array_like() || variable.type() == Value::Type::Object)) {
            LoopItems items = loop_items(ctx, variable, 0, std::nullopt, false);
            auto forloop = std::make_shared<LoopDrop>();
            forloop->name = template_name;
            forloop->length = static_cast<std::int64_t>(items.count);
            for (std::size_t i = 0; i < items.count; ++i) {
                ctx.charge(1);
                forloop->index0 = static_cast<std::int64_t>(i);
                render_one(items.at(i), forloop);
            }
        } else {
            render_one(variable, nullptr);
        }
        return Interrupt::None;
    }

    // include runs in the caller's own context, so its assignments stay visible after it returns.
    // The variable comes from with, or else from a variable named after the partial.
    Value variable;
    if (with) {
        variable = ctx.evaluate(*with);
    } else {
        variable = ctx.find_variable(template_name).value_or(Value());
    }
    ctx.push_scope();
    Interrupt result = Interrupt::None;
    try {
        for (const auto& arg : arguments) ctx.set_local(arg.first, ctx.evaluate(arg.second));
        auto run = [&]() {
            std::size_t saved_line = ctx.line();
            // The depth is raised for the body and lowered again on both paths, so a failed
            // partial does not leave the counter raised. The caller's line is restored after a
            // normal return.
            ++ctx.partial_depth_counter();
            Interrupt r = Interrupt::None;
            try {
                r = ctx.render_nodes(nodes, out);
            } catch (...) {
                --ctx.partial_depth_counter();
                throw;
            }
            --ctx.partial_depth_counter();
            ctx.set_line(saved_line);
            return r;
        };
        // Only an array renders the partial once per element. A break or continue coming out of
        // the partial stops the walk and is passed up to the enclosing loop.
        if (variable.type() == Value::Type::Array) {
            for (std::size_t i = 0; i < variable.size(); ++i) {
                ctx.charge(1);
                ctx.set_local(variable_name, variable.at(i));
                result = run();
                if (result != Interrupt::None) break;
            }
        } else {
            ctx.set_local(variable_name, variable);
            result = run();
        }
    } catch (...) {
        ctx.pop_scope();
        throw;
    }
    ctx.pop_scope();
    return result;
}

}  // namespace vantel_parlan::liquid
