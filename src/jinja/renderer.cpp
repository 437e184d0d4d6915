/*
 * Runs a parsed template tree against a set of variables and appends the rendered text to a
 * caller-owned string, enforcing a step budget, an allocation budget, an output size limit and
 * nesting limits as it goes. Variables live in Frames chained by parent pointers; lookup walks
 * from the innermost frame outward and then falls back to globals. run builds a globals frame and
 * a top frame, and exec_body hands each statement to exec, which evaluates expressions through
 * eval. Both exec and eval pass through enter_level, so every recursion step is counted against
 * the depth and stack limits. capture temporarily points the output at a local buffer for macro
 * bodies and set or filter blocks, and placeholders_ carries that captured text to the expression
 * that filters it. Macro, Caller and LoopInfo expose macros, call-block bodies and the `loop`
 * variable as objects, and the last two are cut off from their frame or items once these end.
 */
#include "jinja/renderer.hpp"

#include <cstdint>
#include <ctime>
#include <unordered_set>

#include "jinja/builtins.hpp"

namespace vantel_parlan::jinja {

namespace {

// Names are short and most candidates differ in length or in their first byte: compared here
// without a call into the library's memcmp.
inline bool same_name(std::string_view a, std::string_view b) noexcept {
    // Comparing lengths first means the byte loop only runs when the lengths match, so for example
    // "loop" against "items" is rejected without comparing any bytes.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

}  // namespace

// Searches only this frame, never its parents: first the inline slots in the order they were
// filled, then the overflow entries. The returned pointer aims into the frame's own storage, and a
// miss returns null.
Value* Frame::find(std::string_view name) {
    for (std::size_t i = 0; i < count_; ++i)
        if (same_name(inline_[i].first, name)) return &inline_[i].second;
    for (auto& [k, v] : more_)
        if (same_name(k, name)) return &v;
    return nullptr;
}

// An existing name is overwritten in place, so a name never appears twice in one frame. New names
// fill the kInline inline slots first and then go to the overflow list.
void Frame::set(std::string_view name, Value value) {
    if (Value* v = find(name)) {
        *v = std::move(value);
        return;
    }
    if (count_ < kInline) {
        inline_[count_++] = {name, std::move(value)};
        return;
    }
    more_.emplace_back(name, std::move(value));
}

// Resets each used inline value to an empty Value so the data it held is dropped, not just hidden
// behind count_. exec_for calls this at the start of each iteration.
void Frame::clear() {
    for (std::size_t i = 0; i < count_; ++i) inline_[i].second = Value();
    count_ = 0;
    more_.clear();
}

namespace {

// A macro defined by a statement. The closure is the frame its body resolves free names against;
// exec passes root_ here. definition_ is a reference, so the Stmt must outlive every Macro made
// from it.
class Macro : public Object {
public:
    Macro(const Stmt& definition, Frame* closure) : definition_(definition), closure_(closure) {}
    std::string type_name() const override { return "Macro"; }
    bool is_callable() const override { return true; }
    // Calls carry the macro's own name for error messages and an empty Value as the default
    // caller, so `caller` is bound only if the call supplies it.
    Value call(Renderer& renderer, CallArgs& args) override {
        return renderer.invoke_macro(definition_, definition_.text, closure_, args, Value());
    }
    // Only `name` is answered here; any other attribute goes to the base Object behaviour.
    Value attribute(std::string_view name) const override {
        if (name == "name") return Value::string(std::string(definition_.text));
        return Object::attribute(name);
    }
    std::string repr() const override { return "<Macro '" + std::string(definition_.text) + "'>"; }

private:
    const Stmt& definition_;
    Frame* closure_;
};

// The body of a call block, passed to the called macro as `caller`. It refers to the frame of
// the call block, so it stops working once that block has finished.
class Caller : public Object {
public:
    // frame_ is the frame of the call block that created this object. expire sets it to null once
    // the block returns or throws.
    Caller(const Stmt& definition, Frame* frame) : definition_(definition), frame_(frame) {}
    std::string type_name() const override { return "Macro"; }
    bool is_callable() const override { return true; }
    Value call(Renderer& renderer, CallArgs& args) override {
        // Once the object has expired this fails instead of running the body against a frame that
        // no longer exists.
        if (!frame_) fail("caller() used after its call block ended");
        return renderer.invoke_macro(definition_, "caller", frame_, args, Value());
    }
    std::string repr() const override { return "<Macro 'caller'>"; }
    void expire() { frame_ = nullptr; }

private:
    const Stmt& definition_;
    Frame* frame_;
};

// The `loop` variable. exec_for points items at the sequence being iterated and updates index0
// before each iteration; every attribute is derived from these two values when it is read.
class LoopInfo : public Object {
public:
    std::string type_name() const override { return "LoopContext"; }
    Value attribute(std::string_view name) const override {
        // Worked example with 5 items at index0 2: index is 3, revindex is 3, revindex0 is 2,
        // first and last are false, and length is 5.
        auto n = static_cast<std::int64_t>(items->size());
        auto i = static_cast<std::int64_t>(index0);
        if (name == "index") return Value::integer(i + 1);
        if (name == "index0") return Value::integer(i);
        if (name == "revindex") return Value::integer(n - i);
        if (name == "revindex0") return Value::integer(n - i - 1);
        if (name == "first") return Value::boolean(i == 0);
        if (name == "last") return Value::boolean(i == n - 1);
        if (name == "length") return Value::integer(n);
        // depth and depth0 are fixed at 1 and 0 however the loops are nested.
        if (name == "depth") return Value::integer(1);
        if (name == "depth0") return Value::integer(0);
        if (name == "previtem") {
            // The size test covers the case where items has been swapped for an empty list after
            // the loop. For example, with index0 3 and size 0 the result is undefined instead of
            // an out-of-range read.
            if (i == 0 || index0 > items->size()) return Value::undefined("there is no previous item");
            return (*items)[index0 - 1];
        }
        if (name == "nextitem") {
            // With n at 0 (after the loop has ended) any i gives i + 1 >= 0, so the result is
            // undefined.
            if (i + 1 >= n) return Value::undefined("there is no next item");
            return (*items)[index0 + 1];
        }
        if (name == "cycle") {
            // The index is captured when the attribute is read, not when the function is called.
            // For example, at index0 4, calling cycle('a','b','c') returns args[4 % 3], which is
            // 'b'.
            std::size_t at = index0;
            return Value::object(std::make_shared<NativeFunction>("cycle", [at](Renderer&, CallArgs& args) {
                if (args.args.empty()) fail("no items for cycling given");
                return args.args[at % args.args.size()];
            }));
        }
        if (name == "changed") {
            // The function shares ownership of this LoopInfo through shared_from_this, so its last
            // value persists across iterations. This requires the object to be held by a
            // shared_ptr, as exec_for does with make_shared. The arguments are compared as one
            // tuple, and the first call returns true.
            auto self = std::static_pointer_cast<LoopInfo>(const_cast<LoopInfo*>(this)->shared_from_this());
            return Value::object(std::make_shared<NativeFunction>("changed", [self](Renderer&, CallArgs& args) {
                Value current = Value::list(args.args, true);
                bool changed = !self->has_last_changed || !values_equal(current, self->last_changed);
                self->last_changed = current;
                self->has_last_changed = true;
                return Value::boolean(changed);
            }));
        }
        return Object::attribute(name);
    }
    std::string repr() const override {
        return "<LoopContext " + std::to_string(index0 + 1) + "/" + std::to_string(items->size()) + ">";
    }
    // Drops the remembered value when the renderer is destroyed; the destructor calls release on
    // each tracked object.
    void release() override { last_changed = Value(); }

    const ValueList* items = nullptr;
    std::size_t index0 = 0;
    Value last_changed;
    bool has_last_changed = false;
};

// noinline keeps the message-building code out of the frequently called depth checks.
[[noreturn]] __attribute__((noinline)) void depth_exceeded(const char* what, std::size_t limit) {
    fail(std::string("maximum ") + what + " depth exceeded (limit " + std::to_string(limit) + ")");
}

// The budget is reported in whole KiB; for example, 524288 usable bytes prints as 512 KiB.
[[noreturn]] __attribute__((noinline)) void stack_exceeded(std::size_t usable_bytes) {
    fail("maximum expression depth exceeded (the render used its " + std::to_string(usable_bytes / 1024) +
         " KiB of stack)");
}

// Fails before incrementing when depth has already reached the limit, so a limit of L allows
// exactly L nested entries. If the constructor throws, no destructor runs, which matches the
// increment that never happened.
struct DepthGuard {
    std::size_t& depth;
    DepthGuard(std::size_t& d, std::size_t limit, const char* what) : depth(d) {
        if (depth >= limit) depth_exceeded(what, limit);
        ++depth;
    }
    ~DepthGuard() { --depth; }
};

}  // namespace

// out_ points at the caller's string, which must outlive the renderer.
Renderer::Renderer(const EnvironmentState& state, std::string& out) : state_(state), out_(&out) {}

Renderer::~Renderer() {
    for (auto& object : mutable_objects_) object->release();
}

// steps_ accumulates over the whole render. For example, with max_steps 1000, a total of 998 plus
// 3 gives 1001, which fails.
void Renderer::charge(std::uint64_t steps) {
    steps_ += steps;
    if (steps_ > limits().max_steps)
        fail("template exceeded its step budget (limit " + std::to_string(limits().max_steps) + " steps)");
}

// The cost grows with size: one step per kBytesPerStep bytes of a string, per list element or per
// map entry. Other kinds cost nothing here.
void Renderer::charge_touched(const Value& value) {
    switch (value.kind()) {
        case Value::Kind::String: charge(value.as_string().size() / kBytesPerStep); break;
        case Value::Kind::List: charge(value.as_list().size()); break;
        case Value::Kind::Dict: charge(value.as_dict().items.size()); break;
        default: break;
    }
}

namespace {

// An estimate of what a value holds. A map entry counts twice, once for its key and once for its
// value.
std::size_t storage_bytes(const Value& value) {
    switch (value.kind()) {
        case Value::Kind::String: return value.as_string().size();
        case Value::Kind::List: return value.as_list().size() * kCountedValueBytes;
        case Value::Kind::Dict: return value.as_dict().items.size() * 2 * kCountedValueBytes;
        default: return 0;
    }
}

}  // namespace

void Renderer::charge_text(const CallArgs& args) {
    for (const auto& value : args.args) charge_text(value);
    for (const auto& [name, value] : args.kwargs) charge_text(value);
}

// When the operation handed back its input unchanged (the same kind and identical), nothing was
// built, so nothing is charged. Otherwise the result is charged by size and its bytes count toward
// the allocation limit.
Value Renderer::built(Value result, const Value& source) {
    if (result.kind() == source.kind() && result.identical(source)) return result;
    charge_touched(result);
    count_built_bytes(storage_bytes(result));
    return result;
}

// A list never equals a tuple, even with the same items. The size comparison comes before any
// charge, so a mismatch is free. Recursion past kMaxValueDepth fails instead of exhausting the
// stack.
bool Renderer::charged_equal(const Value& a, const Value& b, std::size_t depth) {
    if (depth > kMaxValueDepth) fail("value nested too deeply to compare");
    if (a.is_list() && b.is_list()) {
        const auto& x = a.as_list();
        const auto& y = b.as_list();
        if (a.is_tuple() != b.is_tuple() || x.size() != y.size()) return false;
        charge(x.size());
        for (std::size_t i = 0; i < x.size(); ++i)
            if (!charged_equal(x[i], y[i], depth + 1)) return false;
        return true;
    }
    if (a.is_dict() && b.is_dict()) {
        const auto& x = a.as_dict();
        const auto& y = b.as_dict();
        if (x.items.size() != y.items.size()) return false;
        // Each key is looked up by a walk over the other map's keys.
        charge(x.items.size() + x.items.size() / 64 * y.items.size());
        for (const auto& [key, item] : x.items) {
            const Value* other = y.find(key);
            if (!other || !charged_equal(item, *other, depth + 1)) return false;
        }
        return true;
    }
    charge_text(a);
    charge_text(b);
    return values_equal(a, b);
}

// For a list, each element costs one step plus the cost of its equality test, and the scan stops
// at the first match. Strings and maps are charged by size before contains runs.
bool Renderer::charged_contains(const Value& container, const Value& item) {
    if (container.is_list()) {
        for (const auto& v : container.as_list()) {
            charge();
            if (charged_equal(v, item)) return true;
        }
        return false;
    }
    charge_text(container);
    charge_text(item);
    if (container.is_dict()) charge_touched(container);
    return contains(container, item);
}

// The limit check runs before iterate copies anything, so an oversized iterable fails before
// memory is spent. Kinds other than string, list and map leave most at 0, so they pass the
// pre-check. After iteration the actual count is both charged and counted.
ValueList Renderer::items_of(const Value& iterable) {
    // The copy is at most one element per byte of a string, per element of a list or map.
    std::size_t most = 0;
    if (iterable.is_string()) {
        charge_text(iterable);
        most = iterable.as_string().size();
    } else if (iterable.is_list()) {
        most = iterable.as_list().size();
    } else if (iterable.is_dict()) {
        most = iterable.as_dict().items.size();
    }
    check_allocation(most * kCountedValueBytes);
    ValueList items = iterate(iterable);
    charge(items.size());
    count_built_bytes(items.size() * kCountedValueBytes);
    return items;
}

// The sum is tested as a subtraction so that built_bytes_ + bytes cannot wrap; the first test
// ensures limit - bytes does not wrap either. For example, with limit 100, built 90 and bytes 20:
// 90 > 80, so it fails.
void Renderer::check_allocation(std::size_t bytes) const {
    const std::size_t limit = limits().max_allocated_bytes;
    if (bytes > limit || built_bytes_ > limit - bytes)
        fail("template built more than its allocation limit (" + std::to_string(limit) + " bytes)");
}

// The check comes first, so built_bytes_ never exceeds the limit.
void Renderer::count_built_bytes(std::size_t bytes) {
    check_allocation(bytes);
    built_bytes_ += bytes;
}

void Renderer::check_size(std::size_t size) const {
    if (size > limits().max_output_bytes)
        fail("value too large (limit " + std::to_string(limits().max_output_bytes) + " bytes)");
}

// A clock set in the options replaces the system clock.
std::chrono::system_clock::time_point Renderer::now() const {
    return state_.options.clock ? state_.options.clock() : std::chrono::system_clock::now();
}

// The size test applies to the current buffer, which during capture is the capture buffer. Bytes
// written there are counted again if the captured text is later written out.
void Renderer::write(std::string_view text) {
    if (out_->size() + text.size() > limits().max_output_bytes)
        fail("output too large (limit " + std::to_string(limits().max_output_bytes) + " bytes)");
    count_built_bytes(text.size());
    out_->append(text);
}

// An undefined value prints nothing. Strings are appended directly, and any other kind is
// converted with to_string.
void Renderer::write_value(const Value& value) {
    switch (value.kind()) {
        case Value::Kind::Undefined: return;
        case Value::Kind::String: write(value.as_string()); return;
        default: write(value.to_string());
    }
}

// Both limits are checked before the increment, so a failed entry leaves eval_depth_ unchanged.
// Callers create a LevelGuard right after this returns to undo the increment.
void Renderer::enter_level() {
    if (eval_depth_ >= kMaxEvalDepth) depth_exceeded("expression", kMaxEvalDepth);
    if (stack_room_.exhausted()) stack_exceeded(stack_room_.usable_bytes());
    ++eval_depth_;
}

namespace {

// Has no constructor that increments; it only undoes the increment made by enter_level, including
// when an exception unwinds.
struct LevelGuard {
    std::size_t& depth;
    ~LevelGuard() { --depth; }
};

}  // namespace

// A null JSON renders with no variables. Any other non-object fails. Each value is converted with
// the max_value_depth limit, and a conversion error becomes the render's failure message.
void Renderer::run(const Body& body, const nlohmann::ordered_json& variables) {
    if (variables.is_null()) return run(body, Value::none());
    if (!variables.is_object()) fail("template variables must be a JSON object");
    ValueDict dict;
    dict.items.reserve(variables.size());
    for (auto it = variables.begin(); it != variables.end(); ++it) {
        auto converted = Value::borrow_json(it.value(), limits().max_value_depth);
        if (!converted) fail(converted.error().message);
        dict.items.emplace_back(Value::borrowed_string(it.key()), std::move(*converted));
    }
    run(body, Value::dict(std::move(dict)));
}

// root_ points at the local top frame, so macros defined anywhere close over the top-level frame.
// That pointer is valid only while this call runs. Variables go into a separate globals frame that
// sits behind top.
void Renderer::run(const Body& body, const Value& variables) {
    // What the thread has left, measured here: the caller's own frames may have used most of it.
    stack_room_ = text::StackRoom(kMaxStackBytes);
    Frame globals;
    if (variables.is_dict()) {
        for (const auto& [name, value] : variables.as_dict().items) {
            if (!name.is_string()) fail("template variable names must be strings, not " + name.type_name());
            // The depth a JSON variable may reach: a container at level max_value_depth fails.
            if (value.depth() > limits().max_value_depth) fail("input nested too deeply");
            globals.set(name.as_string(), value);
        }
    } else if (!variables.is_none() && !variables.is_undefined()) {
        fail("template variables must be a JSON object");
    }
    Frame top;
    top.parent = &globals;
    root_ = &top;
    exec_body(body, top);
}

// The original output pointer is restored on both the normal and the exception path; otherwise
// later writes would go into a buffer that no longer exists.
std::string Renderer::capture(const Body& body, Frame& frame) {
    std::string buffer;
    std::string* saved = out_;
    out_ = &buffer;
    try {
        exec_body(body, frame);
    } catch (...) {
        out_ = saved;
        throw;
    }
    out_ = saved;
    return buffer;
}

// Stops at the first Break or Continue and returns it, so the signal reaches the enclosing loop
// through any nested bodies.
Renderer::Flow Renderer::exec_body(const Body& body, Frame& frame) {
    for (const auto& stmt : body) {
        Flow flow = exec(*stmt, frame);
        if (flow != Flow::Normal) return flow;
    }
    return Flow::Normal;
}

// A plain name is set in the given frame, never in a parent. An attribute target instead searches
// the frame chain for a namespace object. Unpacking needs exactly as many items as targets; for
// example, three items into two targets fails with "too many values to unpack (expected 2)".
void Renderer::assign(const Stmt& stmt, Frame& frame, Value value) {
    // A loop that keeps wrapping a value in a list would build a chain too deep to print,
    // compare or even free without exhausting the stack.
    if (value.depth() > limits().max_value_depth)
        fail("value nested too deeply (limit " + std::to_string(limits().max_value_depth) + " levels)");
    if (!stmt.unpack) {
        const Target& t = stmt.more().targets.front();
        if (!t.attribute.empty()) {
            Value* ns = frame.find(t.name);
            for (Frame* f = frame.parent; !ns && f; f = f->parent) ns = f->find(t.name);
            if (!ns || !ns->is_object() || !ns->as_object()->set_attribute(t.attribute, value))
                fail("can only set attributes on namespace objects");
            return;
        }
        frame.set(t.name, std::move(value));
        return;
    }
    ValueList items = items_of(value);
    if (value.is_none() || value.is_number()) fail("cannot unpack non-iterable " + value.type_name() + " object");
    if (items.size() != stmt.more().targets.size()) {
        if (items.size() > stmt.more().targets.size())
            fail("too many values to unpack (expected " + std::to_string(stmt.more().targets.size()) + ")");
        fail("not enough values to unpack (expected " + std::to_string(stmt.more().targets.size()) + ", got " +
             std::to_string(items.size()) + ")");
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Target& t = stmt.more().targets[i];
        if (!t.attribute.empty()) {
            Value* ns = frame.find(t.name);
            for (Frame* f = frame.parent; !ns && f; f = f->parent) ns = f->find(t.name);
            if (!ns || !ns->is_object() || !ns->as_object()->set_attribute(t.attribute, items[i]))
                fail("can only set attributes on namespace objects");
        } else {
            frame.set(t.name, std::move(items[i]));
        }
    }
}

// line_ records the statement being run so that failures report it. Nested evaluation moves line_
// to expression lines, which is why some cases set it again before writing.
Renderer::Flow Renderer::exec(const Stmt& stmt, Frame& frame) {
    enter_level();
    LevelGuard guard{eval_depth_};
    line_ = stmt.line;
    switch (stmt.kind) {
        case StmtKind::Text: write(stmt.text); return Flow::Normal;
        case StmtKind::Print: {
            Value v = eval(*stmt.expr, frame);
            line_ = stmt.line;
            write_value(v);
            return Flow::Normal;
        }
        case StmtKind::If:
            // conditions and bodies are parallel lists. The first truthy condition wins, and its
            // flow is returned so that a break inside an if reaches the loop.
            for (std::size_t i = 0; i < stmt.more().conditions.size(); ++i) {
                if (eval(*stmt.more().conditions[i], frame).truthy()) return exec_body(stmt.more().bodies[i], frame);
            }
            return exec_body(stmt.more().else_body, frame);
        case StmtKind::For: exec_for(stmt, frame); return Flow::Normal;
        case StmtKind::Set: assign(stmt, frame, eval(*stmt.expr, frame)); return Flow::Normal;
        // With a filter expression, the captured text is pushed for the Placeholder expression to
        // read while that expression is evaluated. It is popped on both paths so the stack stays
        // balanced.
        case StmtKind::SetBlock: {
            Value v = Value::string(capture(stmt.body, frame));
            if (stmt.expr) {
                placeholders_.push_back(std::move(v));
                try {
                    v = eval(*stmt.expr, frame);
                } catch (...) {
                    placeholders_.pop_back();
                    throw;
                }
                placeholders_.pop_back();
            }
            assign(stmt, frame, std::move(v));
            return Flow::Normal;
        }
        case StmtKind::Macro:
            // The macro is bound in the current frame, but it closes over root_, not over this
            // frame. Its body therefore sees top-level names, not the locals of an enclosing with
            // or for.
            frame.set(stmt.text, Value::object(std::make_shared<Macro>(stmt, root_)));
            return Flow::Normal;
        // The caller object is passed as a keyword argument after the evaluated arguments. It is
        // expired on both paths, so a copy kept by the macro fails on use instead of reaching this
        // frame after it is gone.
        case StmtKind::CallBlock: {
            auto caller = std::make_shared<Caller>(stmt, &frame);
            const Expr& call = *stmt.expr;
            CallArgs args;
            Value callee = eval(*call.children[0], frame);
            eval_args(call, frame, args, 1);
            args.kwargs.emplace_back("caller", Value::object(caller));
            Value result;
            try {
                result = call_value(callee, args);
            } catch (...) {
                caller->expire();
                throw;
            }
            caller->expire();
            line_ = stmt.line;
            write_value(result);
            return Flow::Normal;
        }
        // Works like a filtered set block, except that the filtered value is written out instead
        // of assigned.
        case StmtKind::FilterBlock: {
            placeholders_.push_back(Value::string(capture(stmt.body, frame)));
            Value v;
            try {
                v = eval(*stmt.expr, frame);
            } catch (...) {
                placeholders_.pop_back();
                throw;
            }
            placeholders_.pop_back();
            write_value(v);
            return Flow::Normal;
        }
        // Every value is evaluated in the outer frame, so in `with a = 1, b = a` the name b gets
        // the outer a, not 1.
        case StmtKind::With: {
            Frame inner;
            inner.parent = &frame;
            for (std::size_t i = 0; i < stmt.more().targets.size(); ++i)
                inner.set(stmt.more().targets[i].name, eval(*stmt.more().values[i], frame));
            return exec_body(stmt.body, inner);
        }
        // Runs in the current frame, so assignments inside stay visible afterwards.
        case StmtKind::Scope: return exec_body(stmt.body, frame);
        // invoke_macro resets loop_depth_ to 0, so a break in a macro body fails even when the
        // macro is called from inside a loop.
        case StmtKind::Break:
            if (loop_depth_ == 0) fail("'break' outside of a loop");
            return Flow::Break;
        case StmtKind::Continue:
            if (loop_depth_ == 0) fail("'continue' outside of a loop");
            return Flow::Continue;
    }
    return Flow::Normal;
}

// A list without a loop filter is iterated in place. The local iterable keeps it alive for the
// whole loop. Any other case copies the items through items_of.
void Renderer::exec_for(const Stmt& stmt, Frame& frame) {
    Value iterable = eval(*stmt.expr, frame);
    if (iterable.is_none() || iterable.is_number()) fail("'" + iterable.type_name() + "' object is not iterable");
    if (iterable.is_object() && !iterable.is_callable()) fail("'" + iterable.type_name() + "' object is not iterable");
    ValueList owned;
    const ValueList* items;
    if (iterable.is_list() && !stmt.more().condition) {
        items = &iterable.as_list();
    } else {
        owned = items_of(iterable);
        items = &owned;
    }
    Frame inner;
    inner.parent = &frame;
    // When a condition is present, the copy is always made, so owned holds every item. Each item
    // is bound in a throwaway probe frame to test it.
    if (stmt.more().condition) {
        // The loop filter runs before the loop, so loop.length counts only what it keeps.
        ValueList kept;
        for (auto& item : owned) {
            charge();
            Frame probe;
            probe.parent = &frame;
            assign(stmt, probe, item);
            if (eval(*stmt.more().condition, probe).truthy()) kept.push_back(std::move(item));
        }
        owned = std::move(kept);
        items = &owned;
    }
    // The else body runs in the outer frame, with no `loop` variable.
    if (items->empty()) {
        exec_body(stmt.more().else_body, frame);
        return;
    }
    // The loop object is tracked so the renderer releases it on destruction.
    auto loop = std::make_shared<LoopInfo>();
    track(loop);
    loop->items = items;
    Value loop_value = Value::object(loop);
    ++loop_depth_;
    try {
        for (std::size_t i = 0; i < items->size(); ++i) {
            charge();
            loop->index0 = i;
            // Assignments in the body last one iteration, as the reference scopes them.
            inner.clear();
            inner.set("loop", loop_value);
            assign(stmt, inner, (*items)[i]);
            Flow flow = exec_body(stmt.body, inner);
            if (flow == Flow::Break) break;
        }
    } catch (...) {
        --loop_depth_;
        static const ValueList none;
        loop->items = &none;
        throw;
    }
    --loop_depth_;
    // The loop variable may outlive the loop inside a namespace; it must not see freed items.
    static const ValueList empty;
    loop->items = &empty;
}

// The new frame's parent is the closure, not the caller's frame, so a macro body sees only its
// parameters and closure names. A call_depth_ guard bounds recursion, and each call costs one
// step.
Value Renderer::invoke_macro(const Stmt& definition, std::string_view name, Frame* closure, CallArgs& args,
                             const Value& caller) {
    DepthGuard guard(call_depth_, limits().max_call_depth, "call");
    charge();
    Frame frame;
    frame.parent = closure;
    const auto& params = definition.more().params;
    std::size_t saved_line = line_;
    Value caller_value = caller;
    // The caller keyword is removed from the arguments first, so it never counts as an unexpected
    // keyword argument.
    if (Value c = args.take("caller"); !c.is_undefined()) {
        if (!definition.uses_caller) fail("macro '" + std::string(name) + "' takes no keyword argument 'caller'");
        caller_value = std::move(c);
    }
    // Parameters are filled in order, and each is set in the frame before the next default is
    // evaluated. For example, with `macro m(a, b = a)`, calling m(1) gives b the value 1. A
    // keyword argument used to fill a parameter is erased, so only the extra ones remain
    // afterwards.
    for (std::size_t i = 0; i < params.size(); ++i) {
        Value v;
        if (i < args.args.size()) {
            v = args.args[i];
            for (const auto& [k, unused] : args.kwargs)
                if (k == params[i].name)
                    fail("macro '" + std::string(name) + "' got multiple values for argument '" + k + "'");
        } else {
            bool found = false;
            for (auto it = args.kwargs.begin(); it != args.kwargs.end(); ++it) {
                if (it->first == params[i].name) {
                    v = std::move(it->second);
                    args.kwargs.erase(it);
                    found = true;
                    break;
                }
            }
            if (!found) {
                if (params[i].default_value)
                    v = eval(*params[i].default_value, frame);
                else
                    v = Value::undefined("parameter '" + std::string(params[i].name) + "' was not provided");
            }
        }
        frame.set(params[i].name, std::move(v));
    }
    // Extra positional arguments become the varargs tuple, or fail when the macro does not use
    // varargs. For example, 3 arguments for 2 parameters produce varargs (arg3,).
    if (args.args.size() > params.size()) {
        if (!definition.uses_varargs)
            fail("macro '" + std::string(name) + "' takes not more than " + std::to_string(params.size()) +
                 " argument(s)");
        frame.set("varargs", Value::list(ValueList(args.args.begin() + static_cast<std::ptrdiff_t>(params.size()),
                                                   args.args.end()),
                                         true));
    } else if (definition.uses_varargs) {
        frame.set("varargs", Value::list({}, true));
    }
    // Only keyword arguments that matched no parameter are left here; they go to kwargs or cause a
    // failure.
    if (definition.uses_kwargs) {
        ValueDict kw;
        for (auto& [k, v] : args.kwargs) kw.items.emplace_back(Value::string(k), std::move(v));
        frame.set("kwargs", Value::dict(std::move(kw)));
    } else if (!args.kwargs.empty()) {
        fail("macro '" + std::string(name) + "' takes no keyword argument '" + args.kwargs.front().first + "'");
    }
    if (definition.uses_caller) frame.set("caller", caller_value);
    // Loop depth starts again at zero inside the body and is restored on both paths, so a break in
    // the body fails instead of breaking the caller's loop.
    std::size_t saved_loop_depth = loop_depth_;
    loop_depth_ = 0;
    std::string text;
    try {
        text = capture(definition.body, frame);
    } catch (...) {
        loop_depth_ = saved_loop_depth;
        throw;
    }
    loop_depth_ = saved_loop_depth;
    line_ = saved_line;
    // Without autoescaping the reference returns macro output as a plain string.
    return Value::string(std::move(text));
}

// Searches frames from the innermost outward, then the globals. A miss returns an undefined value
// that carries the name.
Value Renderer::lookup(std::string_view name, Frame& frame) {
    for (Frame* f = &frame; f; f = f->parent)
        if (Value* v = f->find(name)) return *v;
    Value global = find_global(name);
    if (!global.is_undefined()) return global;
    return Value::undefined_name(name);
}

// Children from index first onward are positional arguments; callers pass 1 to skip the callee or
// filter input at index 0. Keywords are added in order, and two marker keys stand for * and **
// unpacking.
void Renderer::eval_args(const Expr& expr, Frame& frame, CallArgs& args, std::size_t first) {
    args.args.reserve(expr.children.size() - first);
    for (std::size_t i = first; i < expr.children.size(); ++i) args.args.push_back(eval(*expr.children[i], frame));
    for (const auto& [k, v] : expr.more().kwargs) {
        if (k == kUnpackArgs) {
            unpack_args(eval(*v, frame), args);
        } else if (k == kUnpackKwargs) {
            unpack_kwargs(eval(*v, frame), args);
        } else {
            args.kwargs.emplace_back(k, eval(*v, frame));
        }
    }
}

// `f(*value)`: the items of any iterable (an undefined value has none) follow the positional
// arguments, as Python's call does.
void Renderer::unpack_args(const Value& value, CallArgs& args) {
    // An undefined value passes this test and adds no arguments.
    if (value.is_none() || value.is_number()) fail("Value after * must be an iterable, not " + value.type_name());
    ValueList items = items_of(value);
    args.args.reserve(args.args.size() + items.size());
    for (auto& item : items) args.args.push_back(std::move(item));
}

// `f(**value)`: a mapping with string keys, none of them given twice.
void Renderer::unpack_kwargs(const Value& value, CallArgs& args) {
    require_defined(value);
    if (!value.is_dict()) fail("argument after ** must be a mapping, not " + value.type_name());
    const auto& items = value.as_dict().items;
    charge(items.size());
    // The set is seeded with the keywords already given, so f(x = 1, **{'x': 2}) fails, as would a
    // key repeated within the map.
    std::unordered_set<std::string> names;
    for (const auto& [name, unused] : args.kwargs) names.insert(name);
    for (const auto& [key, item] : items) {
        if (!key.is_string()) fail("keywords must be strings");
        if (!names.insert(key.as_string()).second)
            fail("got multiple values for keyword argument '" + key.as_string() + "'");
        args.kwargs.emplace_back(key.as_string(), item);
    }
}

// A call to an undefined name reports that value's own message.
Value Renderer::call_value(const Value& callee, CallArgs& args) {
    if (callee.is_undefined()) fail(callee.undefined_message());
    if (!callee.is_object()) fail("'" + callee.type_name() + "' object is not callable");
    return callee.as_object()->call(*this, args);
}

// The receiver is evaluated once and used by both paths. Methods of strings, lists and maps are
// charged and measured as built values; any other attribute is fetched and called as an object.
Value Renderer::eval_call(const Expr& expr, Frame& frame) {
    const Expr& callee = *expr.children[0];
    if (callee.kind == ExprKind::Getattr) {
        Value receiver = eval(*callee.children[0], frame);
        if ((receiver.is_string() || receiver.is_list() || receiver.is_dict()) && has_method(receiver, callee.name)) {
            CallArgs args;
            eval_args(expr, frame, args, 1);
            line_ = expr.line;
            charge_text(receiver);
            charge_text(args);
            // A map's get() hands back what the map holds: a lookup, nothing built.
            if (receiver.is_dict() && callee.name == "get") return call_method(*this, receiver, callee.name, args);
            return built(call_method(*this, receiver, callee.name, args), receiver);
        }
        Value fn = get_attribute(receiver, callee.name, true);
        CallArgs args;
        eval_args(expr, frame, args, 1);
        line_ = expr.line;
        return call_value(fn, args);
    }
    Value fn = eval(callee, frame);
    CallArgs args;
    eval_args(expr, frame, args, 1);
    line_ = expr.line;
    return call_value(fn, args);
}

// Matches either a filter from the environment or a built-in filter.
bool Renderer::has_filter(std::string_view name) const {
    return state_.filters.count(std::string(name)) || find_builtin_filter(name);
}

// Only built-in tests are looked up.
bool Renderer::has_test(std::string_view name) const { return find_builtin_test(name) != nullptr; }

// A filter from the environment takes precedence over a built-in filter of the same name. The
// emptiness check avoids building a std::string when there are none.
Value Renderer::apply_filter(std::string_view name, const Value& input, CallArgs& args) {
    if (!state_.filters.empty()) {
        auto it = state_.filters.find(std::string(name));
        if (it != state_.filters.end()) {
            Result<Value> r = it->second(input, args.args, args.kwargs);
            if (!r) fail(r.error().message);
            return std::move(*r);
        }
    }
    FilterImpl f = find_builtin_filter(name);
    if (!f) fail("No filter named '" + std::string(name) + "'.");
    return f(*this, input, args);
}

bool Renderer::apply_test(std::string_view name, const Value& input, CallArgs& args) {
    TestImpl t = find_builtin_test(name);
    if (!t) fail("No test named '" + std::string(name) + "'.");
    return t(*this, input, args);
}

Value Renderer::eval(const Expr& expr, Frame& frame) {
    enter_level();
    LevelGuard guard{eval_depth_};
    switch (expr.kind) {
        case ExprKind::Literal: return expr.literal;
        case ExprKind::Name: return lookup(expr.name, frame);
        case ExprKind::List:
        case ExprKind::Tuple: {
            ValueList items;
            items.reserve(expr.children.size());
            for (const auto& c : expr.children) items.push_back(eval(*c, frame));
            return Value::list(std::move(items), expr.kind == ExprKind::Tuple);
        }
        case ExprKind::Dict: {
            ValueDict dict;
            // Children alternate key and value. A repeated key replaces the earlier value but
            // keeps its first position, so {'a': 1, 'b': 2, 'a': 3} yields a: 3, b: 2 in that
            // order.
            for (std::size_t i = 0; i + 1 < expr.children.size(); i += 2) {
                Value key = eval(*expr.children[i], frame);
                Value value = eval(*expr.children[i + 1], frame);
                if (key.is_list() && !key.is_tuple()) fail("unhashable type: 'list'");
                if (key.is_dict()) fail("unhashable type: 'dict'");
                bool replaced = false;
                // Each key is looked up by a walk over the keys so far.
                charge(dict.items.size() / 64 + 1);
                for (auto& [k, v] : dict.items) {
                    if (values_equal(k, key)) {
                        v = std::move(value);
                        replaced = true;
                        break;
                    }
                }
                if (!replaced) dict.items.emplace_back(std::move(key), std::move(value));
            }
            return Value::dict(std::move(dict));
        }
        case ExprKind::Getattr: {
            Value object = eval(*expr.children[0], frame);
            line_ = expr.line;
            return get_attribute(object, expr.name, true);
        }
        case ExprKind::Getitem: {
            Value object = eval(*expr.children[0], frame);
            Value key = eval(*expr.children[1], frame);
            line_ = expr.line;
            return get_item(object, key);
        }
        case ExprKind::Slice: {
            Value object = eval(*expr.children[0], frame);
            // A missing bound becomes none, so x[1:] passes start 1, stop none and step none.
            Value parts[3];
            for (int i = 0; i < 3; ++i)
                parts[i] = expr.children[static_cast<std::size_t>(i) + 1]
                               ? eval(*expr.children[static_cast<std::size_t>(i) + 1], frame)
                               : Value::none();
            line_ = expr.line;
            return slice(object, parts[0], parts[1], parts[2]);
        }
        case ExprKind::Call: return eval_call(expr, frame);
        case ExprKind::Filter: {
            Value input = eval(*expr.children[0], frame);
            CallArgs args;
            eval_args(expr, frame, args, 1);
            line_ = expr.line;
            charge_text(input);
            charge_text(args);
            // A filter resolved ahead of time is used first, whether from the environment or built
            // in. Otherwise the name is looked up now. Any result other than the input itself is
            // charged as built.
            if (expr.user_filter_impl) {
                Result<Value> r = (*expr.impl.user_filter)(input, args.args, args.kwargs);
                if (!r) fail(r.error().message);
                return built(std::move(*r), input);
            }
            if (expr.impl.builtin_filter) return built(expr.impl.builtin_filter(*this, input, args), input);
            return built(apply_filter(expr.name, input, args), input);
        }
        case ExprKind::Test: {
            Value input = eval(*expr.children[0], frame);
            CallArgs args;
            eval_args(expr, frame, args, 1);
            line_ = expr.line;
            charge_text(input);
            charge_text(args);
            bool r = expr.impl.builtin_test ? expr.impl.builtin_test(*this, input, args)
                                            : apply_test(expr.name, input, args);
            return Value::boolean(expr.negated ? !r : r);
        }
        case ExprKind::Not: return Value::boolean(!eval(*expr.children[0], frame).truthy());
        case ExprKind::Negate:
        case ExprKind::Plus: {
            Value v = eval(*expr.children[0], frame);
            line_ = expr.line;
            require_defined(v);
            bool neg = expr.kind == ExprKind::Negate;
            // A bool counts as an integer here. INT64_MIN has no positive counterpart in 64 bits,
            // so negating it fails.
            if (v.is_int() || v.is_bool()) {
                std::int64_t i = v.as_int();
                if (neg && i == INT64_MIN) fail("integer overflow");
                return Value::integer(neg ? -i : i);
            }
            if (v.is_float()) return Value::floating(neg ? -v.as_double() : v.as_double());
            fail(std::string("bad operand type for unary ") + (neg ? "-" : "+") + ": '" + v.type_name() + "'");
        }
        case ExprKind::Binary: {
            Value a = eval(*expr.children[0], frame);
            Value b = eval(*expr.children[1], frame);
            line_ = expr.line;
            charge_text(a);
            charge_text(b);
            // A result identical to the left operand is not charged as built.
            return built(binary_operation(*this, expr.name, a, b), a);
        }
        case ExprKind::Compare: {
            Value left = eval(*expr.children[0], frame);
            for (std::size_t i = 0; i < expr.more().ops.size(); ++i) {
                Value right = eval(*expr.children[i + 1], frame);
                line_ = expr.line;
                std::string_view op = expr.more().ops[i];
                bool r;
                // Equality and membership are charged by size inside their own helpers, so only
                // ordering comparisons charge text here.
                if (op != "==" && op != "!=" && op != "in" && op != "notin") {
                    charge_text(left);
                    charge_text(right);
                }
                if (op == "==") {
                    r = charged_equal(left, right);
                } else if (op == "!=") {
                    r = !charged_equal(left, right);
                } else if (op == "in") {
                    r = charged_contains(right, left);
                } else if (op == "notin") {
                    r = !charged_contains(right, left);
                } else if (op == "<") {
                    r = compare_less(left, right, op);
                } else if (op == ">") {
                    r = compare_less(right, left, op);
                } else if (op == "<=") {
                    r = !compare_less(right, left, op);
                } else {
                    r = !compare_less(left, right, op);
                }
                // A chain stops at the first false link, and each middle operand is evaluated
                // once: in 1 < x < 5, x is evaluated a single time.
                if (!r) return Value::boolean(false);
                left = std::move(right);
            }
            return Value::boolean(true);
        }
        case ExprKind::And: {
            Value a = eval(*expr.children[0], frame);
            // And and Or return an operand, not a bool, and the right side is evaluated only when
            // needed.
            if (!a.truthy()) return a;
            return eval(*expr.children[1], frame);
        }
        case ExprKind::Or: {
            Value a = eval(*expr.children[0], frame);
            if (a.truthy()) return a;
            return eval(*expr.children[1], frame);
        }
        case ExprKind::Condition:
            if (eval(*expr.children[0], frame).truthy()) return eval(*expr.children[1], frame);
            if (expr.children[2]) return eval(*expr.children[2], frame);
            // With no else part, a false condition yields an undefined value that names the line.
            return Value::undefined("the inline if-expression on line " + std::to_string(expr.line) +
                                    " evaluated to false and no else section was defined.");
        // Reads the innermost captured text. Outside a set or filter block it gives an empty
        // Value.
        case ExprKind::Placeholder: return placeholders_.empty() ? Value() : placeholders_.back();
    }
    return Value();
}

}  // namespace vantel_parlan::jinja
