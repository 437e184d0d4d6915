#pragma once
// The syntax tree of a parsed template. Built once by the parser and never changed afterwards,
// so one tree serves concurrent renders.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "jinja/builtins.hpp"
#include "jinja/jinja.hpp"
#include "jinja/value.hpp"

namespace vantel_parlan::jinja {

struct Expr;
struct Stmt;
using ExprPtr = std::unique_ptr<Expr>;
using StmtPtr = std::unique_ptr<Stmt>;
using Body = std::vector<StmtPtr>;

enum class ExprKind : std::uint8_t {
    Literal,
    Name,
    List,
    Tuple,
    Dict,
    Getattr,  // children[0].name
    Getitem,  // children[0][children[1]]
    Slice,    // children[0][a:b:c]; absent parts are null
    Call,     // children[0](args, kwargs)
    Filter,   // children[0] | name(args, kwargs)
    Test,     // children[0] is name(args, kwargs); negated for "is not"
    Not,
    Negate,
    Plus,
    Binary,   // op in name: + - * / // % ** ~
    Compare,  // children[0] ops[i] children[i + 1] ...
    And,
    Or,
    Condition,   // children[1] if children[0] else children[2] (else may be null)
    Placeholder  // the body text of a filter block
};

// Names under which a call's `*iterable` and `**mapping` arguments are kept among its keyword
// arguments.
inline constexpr std::string_view kUnpackArgs = "*";
inline constexpr std::string_view kUnpackKwargs = "**";

// Text the tree refers to: names, operators and template text, in blocks that never move, so
// the nodes hold views instead of strings of their own. String literals are kept as strings,
// so that the literal's value can borrow one.
class TextPool {
public:
    std::string_view keep(std::string_view text);
    const std::string& keep_string(std::string text);

private:
    static constexpr std::size_t kBlockBytes = 4096;
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t used_ = 0;
    std::size_t capacity_ = 0;
    std::deque<std::string> strings_;
};

// What only some nodes need, kept out of line: keyword arguments of calls, filters and tests;
// the operators of a comparison chain.
struct ExprDetail {
    std::vector<std::pair<std::string_view, ExprPtr>> kwargs;
    std::vector<std::string_view> ops;
};

struct Expr {
    ExprKind kind;
    bool negated = false;
    // Filter nodes: the implementation is the caller's filter, not a built-in one.
    bool user_filter_impl = false;
    std::uint32_t line = 0;
    std::string_view name;
    std::vector<ExprPtr> children;
    Value literal;
    // Filter and Test nodes: the implementation, found once when the template is parsed.
    union Impl {
        const FilterFunction* user_filter;
        FilterImpl builtin_filter;
        TestImpl builtin_test;
    } impl{nullptr};
    std::unique_ptr<ExprDetail> detail;

    const ExprDetail& more() const noexcept;
    ExprDetail& edit() {
        if (!detail) detail = std::make_unique<ExprDetail>();
        return *detail;
    }
};

enum class StmtKind : std::uint8_t {
    Text,
    Print,
    If,
    For,
    Set,
    SetBlock,
    Macro,
    CallBlock,
    FilterBlock,
    With,
    Scope,  // a body rendered in place: generation and block tags
    Break,
    Continue,
};

// A name assigned by set, for or with; `attribute` set for namespace member assignment.
struct Target {
    std::string_view name;
    std::string_view attribute;
};

struct MacroParam {
    std::string_view name;
    ExprPtr default_value;
};

// Parts of the statements that have them, kept out of line.
struct StmtDetail {
    ExprPtr condition;  // For loop filter
    std::vector<Target> targets;
    std::vector<ExprPtr> conditions;  // If: one per branch
    std::vector<Body> bodies;         // If: one per branch
    std::vector<ExprPtr> values;      // With: one per target
    Body else_body;
    // Macro and CallBlock parameters.
    std::vector<MacroParam> params;
};

struct Stmt {
    StmtKind kind;
    bool unpack = false;  // targets came as a tuple
    bool uses_varargs = false;
    bool uses_kwargs = false;
    bool uses_caller = false;
    std::uint32_t line = 0;
    std::string_view text;
    ExprPtr expr;  // Print value, For iterable, Set value, CallBlock call, FilterBlock filter chain
    Body body;
    std::unique_ptr<StmtDetail> detail;

    const StmtDetail& more() const noexcept;
    StmtDetail& edit() {
        if (!detail) detail = std::make_unique<StmtDetail>();
        return *detail;
    }
};

// What nodes without a detail of their own read: constant-initialized, so reading it costs no
// guard check.
inline const ExprDetail kNoExprDetail{};
inline const StmtDetail kNoStmtDetail{};
inline const ExprDetail& Expr::more() const noexcept { return detail ? *detail : kNoExprDetail; }
inline const StmtDetail& Stmt::more() const noexcept { return detail ? *detail : kNoStmtDetail; }

// Line numbers as the nodes keep them (templates are far below 4 billion lines).
inline std::uint32_t node_line(std::size_t line) {
    return line > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(line);
}

}  // namespace vantel_parlan::jinja
