// The state of one render: variable scopes, counters, loop registers, the output budget and the
// partials parsed so far. Never shared between renders, so a template renders on many threads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "liquid/liquid.hpp"
#include "liquid/syntax_tree.hpp"
#include "liquid/value.hpp"
#include "text/stack_room.hpp"

namespace vantel_parlan::liquid {

// Machine stack a render may use at most, when the thread has that much left.
inline constexpr std::size_t kMaxRenderStackBytes = 4u * 1024u * 1024u;

struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// What every context of one render shares, the isolated contexts of `render` included.
struct RenderShared {
    const RenderOptions* options = nullptr;
    const Partials* partials = nullptr;
    std::uint64_t steps = 0;
    std::size_t built_bytes = 0;
    std::map<std::string, std::unique_ptr<ParsedTemplate>, std::less<>> parsed_partials;
    std::unordered_map<std::string, std::size_t, StringHash, std::equal_to<>> cycles;
    // Measured where the render starts; nested blocks and partials stop when the thread's stack
    // runs short, whatever the nesting limit allows.
    text::StackRoom stack{kMaxRenderStackBytes};
};

class RenderContext {
public:
    RenderContext(const Json* data, RenderShared& shared, std::size_t partial_depth, bool inside_render)
        : data_(data), shared_(shared), partial_depth_(partial_depth), inside_render_(inside_render) {}

    const RenderOptions& options() const { return *shared_.options; }
    RenderShared& shared() { return shared_; }
    std::size_t partial_depth() const { return partial_depth_; }
    std::size_t& partial_depth_counter() { return partial_depth_; }
    bool inside_render() const { return inside_render_; }

    // Variables, innermost scope first, then assignments, counters and the caller's data.
    std::optional<Value> find_variable(std::string_view name) const;
    void assign(std::string_view name, Value v);     // the template-wide scope, as assign and capture write
    void set_local(std::string_view name, Value v);  // the innermost scope
    void push_scope() { scopes_.emplace_back(); }
    void pop_scope() { scopes_.pop_back(); }

    Value evaluate(const Expression& e, bool in_condition = false);
    Value evaluate_filtered(const FilteredExpression& fe);
    bool evaluate_condition(const Condition& c);

    Interrupt render_nodes(const NodeList& nodes, std::string& out);
    // A block's body: one level deeper, within the nesting limit.
    Interrupt render_block(const NodeList& nodes, std::string& out);

    void charge(std::uint64_t steps);
    // Charges the text a filter or operator reads, by its bytes.
    void charge_text(const Value& v) {
        if (v.is_string()) charge(v.as_string().size() / Limits::kBytesPerStep);
    }
    // Charges and counts a value a filter made; one returned unchanged (sharing `source`'s
    // storage) costs nothing.
    void charge_built(const Value& result, const Value& source);
    // Counts bytes built against the render's allocation budget.
    void count_built(std::size_t bytes);
    // Fails when building `bytes` more would pass the allocation budget; counts nothing.
    void check_allocation(std::size_t bytes) const;
    void check_size(std::size_t bytes) const;
    std::size_t line() const { return line_; }
    std::size_t depth() const { return depth_; }
    void set_depth(std::size_t depth) { depth_ = depth; }
    void set_line(std::size_t line) { line_ = line; }
    [[noreturn]] void fail(std::string message) const;

    std::int64_t next_counter(std::string_view name, bool increment);
    std::unordered_map<std::string, std::int64_t, StringHash, std::equal_to<>>& loop_offsets() { return offsets_; }
    std::optional<std::string>& ifchanged_last() { return ifchanged_; }
    std::vector<std::shared_ptr<const LoopDrop>>& loop_stack() { return loop_stack_; }

private:
    using Scope = std::vector<std::pair<std::string, Value>>;

    const Json* data_;
    RenderShared& shared_;
    std::size_t partial_depth_;
    bool inside_render_;
    std::size_t depth_ = 0;
    std::size_t line_ = 0;
    std::vector<Scope> scopes_;
    std::unordered_map<std::string, Value, StringHash, std::equal_to<>> globals_;
    std::unordered_map<std::string, std::int64_t, StringHash, std::equal_to<>> counters_;
    std::unordered_map<std::string, std::int64_t, StringHash, std::equal_to<>> offsets_;
    std::optional<std::string> ifchanged_;
    std::vector<std::shared_ptr<const LoopDrop>> loop_stack_;
};

// Integer conversion as loop bounds and slice arguments take it: integers as they are, strings
// holding an integer, nothing else.
std::int64_t to_integer(RenderContext& ctx, const Value& v);

}  // namespace vantel_parlan::liquid
