#pragma once
// Walks a parsed template and writes its output. One Renderer serves one render call; the tree
// it walks is shared and never changed.
#include <array>
#include <chrono>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "jinja/ast.hpp"
#include "jinja/jinja.hpp"
#include "jinja/object.hpp"
#include "text/stack_room.hpp"

namespace vantel_parlan::jinja {

struct EnvironmentState {
    Options options;
    std::unordered_map<std::string, FilterFunction> filters;
};

struct Template::Parsed {
    TextPool pool;  // before the body: the tree's names and literals refer to it
    Body body;
};

// The variables of one scope. Names are views of text that outlives the render (the syntax
// tree, the variables' JSON, literals), and the first few live inside the frame itself: loops
// and macro calls make a frame each, and most hold only a handful of names.
class Frame {
public:
    Frame* parent = nullptr;
    Value* find(std::string_view name);
    void set(std::string_view name, Value value);
    void clear();

private:
    static constexpr std::size_t kInline = 6;
    std::array<std::pair<std::string_view, Value>, kInline> inline_{};
    std::size_t count_ = 0;
    std::vector<std::pair<std::string_view, Value>> more_;
};

class Renderer {
public:
    Renderer(const EnvironmentState& state, std::string& out);

    // The JSON form is converted (strings borrowed) and rendered as the prepared map.
    void run(const Body& body, const nlohmann::ordered_json& variables);
    void run(const Body& body, const Value& variables);

    Value call_value(const Value& callee, CallArgs& args);
    Value apply_filter(std::string_view name, const Value& input, CallArgs& args);
    bool apply_test(std::string_view name, const Value& input, CallArgs& args);
    bool has_filter(std::string_view name) const;
    bool has_test(std::string_view name) const;

    // Charges the step budget.
    void charge(std::uint64_t steps = 1);
    // Charges what an operation reads or builds: one step per element of a list or map, one per
    // kBytesPerStep bytes of a string (the elements' own contents are charged by whoever walks them).
    void charge_touched(const Value& value);
    // Charges the text an operation reads: strings by their bytes. Lists are charged by the
    // operations that walk them, so that reading a list's length stays one step.
    void charge_text(const Value& value) {
        if (value.is_string()) charge(value.as_string().size() / kBytesPerStep);
    }
    void charge_text(const CallArgs& args);
    // The elements of an iterable as a new list (a string's characters, a map's keys), charged
    // and counted; a string too large to split within the allocation budget fails before splitting.
    ValueList items_of(const Value& iterable);
    // Charges and counts a result the operation built; a result returned unchanged costs nothing.
    Value built(Value result, const Value& source);
    // Counts bytes the render built against its allocation budget.
    void count_built_bytes(std::size_t bytes);
    // Fails when building `bytes` more would pass the allocation budget, before anything is built.
    void check_allocation(std::size_t bytes) const;
    // Fails when a string or list the template builds would exceed the size cap.
    void check_size(std::size_t size) const;
    const Limits& limits() const { return state_.options.limits; }
    std::chrono::system_clock::time_point now() const;

    // Runs a macro or call-block body with bound arguments; used by the macro objects.
    Value invoke_macro(const Stmt& definition, std::string_view name, Frame* closure, CallArgs& args,
                       const Value& caller);
    std::size_t current_line() const { return line_; }
    // Objects with mutable state made during this render, released when it ends.
    void track(std::shared_ptr<Object> object) { mutable_objects_.push_back(std::move(object)); }
    ~Renderer();

private:
    enum class Flow { Normal, Break, Continue };

    // Counts one level of evaluator recursion; fails past the depth or stack budget.
    void enter_level();
    Flow exec_body(const Body& body, Frame& frame);
    Flow exec(const Stmt& stmt, Frame& frame);
    void exec_for(const Stmt& stmt, Frame& frame);
    void assign(const Stmt& stmt, Frame& frame, Value value);
    std::string capture(const Body& body, Frame& frame);
    void write(std::string_view text);
    void write_value(const Value& value);

    Value eval(const Expr& expr, Frame& frame);
    Value eval_call(const Expr& expr, Frame& frame);
    void eval_args(const Expr& expr, Frame& frame, CallArgs& args, std::size_t first);
    void unpack_args(const Value& value, CallArgs& args);
    void unpack_kwargs(const Value& value, CallArgs& args);
    Value lookup(std::string_view name, Frame& frame);
    // `==` and `in` as the value model defines them, charging every element and byte compared:
    // nested lists make a comparison far costlier than its operands' lengths.
    bool charged_equal(const Value& a, const Value& b, std::size_t depth = 0);
    bool charged_contains(const Value& container, const Value& item);

    const EnvironmentState& state_;
    std::string* out_;
    Frame* root_ = nullptr;
    std::uint64_t steps_ = 0;
    std::size_t built_bytes_ = 0;
    std::size_t call_depth_ = 0;
    std::size_t line_ = 0;
    std::vector<Value> placeholders_;
    std::size_t loop_depth_ = 0;
    std::size_t eval_depth_ = 0;
    text::StackRoom stack_room_{kMaxStackBytes};
    std::vector<std::shared_ptr<Object>> mutable_objects_;
};

}  // namespace vantel_parlan::jinja
