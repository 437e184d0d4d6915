// The parsed form of a template: expressions, filter chains, conditions and the tag nodes that
// render them. Immutable once parsed, so many renders may walk it at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "liquid/value.hpp"

namespace vantel_parlan::liquid {

class RenderContext;

struct Expression;
using ExpressionPtr = std::unique_ptr<Expression>;

struct PathStep {
    ExpressionPtr key;
    bool command = false;  // written `.size`, `.first` or `.last`, which may fall back to the method
};

struct Expression {
    enum class Kind : std::uint8_t { Literal, Variable, Range };
    Kind kind = Kind::Literal;
    Value literal;
    std::string name;            // Variable: the root name
    std::vector<PathStep> path;  // Variable: what follows the root
    ExpressionPtr root_key;      // Variable written `[expr]...` with no name
    ExpressionPtr range_first, range_last;
    std::string text;  // the source text, for messages and loop names
};

struct FilterFunction;

struct FilterCall {
    std::string name;
    const FilterFunction* function = nullptr;  // null when the engine has no such filter
    std::vector<Expression> args;
    std::vector<std::pair<std::string, Expression>> keyword_args;
};

struct FilteredExpression {
    Expression head;
    std::vector<FilterCall> filters;
};

enum class CompareOp : std::uint8_t { None, Eq, Ne, Lt, Gt, Le, Ge, Contains };

struct Comparison {
    Expression left;
    CompareOp op = CompareOp::None;
    Expression right;
};

// `a and b or c` groups from the right: a and (b or c).
struct Condition {
    std::vector<Comparison> comparisons;
    std::vector<bool> joined_by_and;  // between comparisons[i] and comparisons[i + 1]
};

enum class Interrupt : std::uint8_t { None, Break, Continue };

struct Node {
    std::size_t line = 0;
    // Writes nothing visible: whitespace, assignments and blocks made only of such nodes. A block
    // whose bodies are all blank drops its whitespace, as the reference does.
    bool blank = false;
    virtual ~Node() = default;
    virtual Interrupt render(RenderContext& ctx, std::string& out) const = 0;
};
using NodePtr = std::unique_ptr<Node>;
using NodeList = std::vector<NodePtr>;

struct TextNode final : Node {
    std::string_view text;  // borrows the template source
    Interrupt render(RenderContext& ctx, std::string& out) const override;
};

struct OutputNode final : Node {
    FilteredExpression expression;
    Interrupt render(RenderContext& ctx, std::string& out) const override;
};

struct AssignNode final : Node {
    std::string target;
    FilteredExpression expression;
    Interrupt render(RenderContext& ctx, std::string& out) const override;
};

struct CaptureNode final : Node {
    std::string target;
    NodeList body;
    Interrupt render(RenderContext& ctx, std::string& out) const override;
};

struct IfNode final : Node {
    struct Branch {
        bool is_else = false;
        bool negate = false;  // the first branch of unless
        Condition condition;
        NodeList body;
    };
    std::vector<Branch> branches;
    Interrupt render(RenderContext& ctx, std::string& out) const override;
};

struct CaseNode final : Node {
    struct Branch {
        bool is_else = false;
        const Expression* value = nullptr;  // one of `values`; a when with several values repeats its body
        std::size_t body = 0;               // index into bodies
    };
    Expression subject;
    std::vector<Expression> values;
    std::vector<NodeList> bodies;
    std::vector<Branch> branches;
    Interrupt render(RenderContext& ctx, std::string& out) const override;
};

struct LoopParams {
    std::unique_ptr<Expression> limit;
    std::unique_ptr<Expression> offset;
    bool offset_continue = false;
    bool reversed = false;
};

struct ForNode final : Node {
    std::string variable;
    Expression collection;
    std::string loop_name;  // variable + "-" + the collection's text, for offset:continue
    LoopParams params;
    NodeList body;
    NodeList else_body;
    Interrupt render(RenderContext& ctx, std::string& out) const override;
};

struct TablerowNode final : Node {
    std::string variable;
    Expression collection;
    LoopParams params;
    std::unique_ptr<Expression> cols;
    NodeList body;
    Interrupt render(RenderContext& ctx, std::string& out) const override;
};

struct InterruptNode final : Node {
    Interrupt kind = Interrupt::Break;
    Interrupt render(RenderContext& ctx, std::string& out) const override;
};

struct CycleNode final : Node {
    std::unique_ptr<Expression> group;  // named group, else the values identify the cycle
    std::string key;
    std::vector<Expression> values;
    Interrupt render(RenderContext& ctx, std::string& out) const override;
};

struct CounterNode final : Node {
    std::string variable;
    bool increment = true;
    Interrupt render(RenderContext& ctx, std::string& out) const override;
};

struct IfchangedNode final : Node {
    NodeList body;
    Interrupt render(RenderContext& ctx, std::string& out) const override;
};

struct PartialNode final : Node {
    bool isolated = false;             // render (own scope) rather than include (shared scope)
    Expression name;                   // a string literal for render; any expression for include
    std::unique_ptr<Expression> with;  // `with x` or `for x`
    bool for_each = false;
    std::string alias;  // `as alias`; else the template name
    std::vector<std::pair<std::string, Expression>> arguments;
    Interrupt render(RenderContext& ctx, std::string& out) const override;
};

// A parsed template and the partials parsed while rendering it share this shape.
struct ParsedTemplate {
    NodeList nodes;
};

}  // namespace vantel_parlan::liquid
