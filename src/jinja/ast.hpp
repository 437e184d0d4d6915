#pragma once
// The syntax tree of a parsed template. Built once by the parser and never changed afterwards,
// so one tree serves concurrent renders.
#include <cstdint>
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

struct Expr {
    ExprKind kind;
    std::size_t line = 0;
    Value literal;
    std::string name;
    std::vector<ExprPtr> children;
    std::vector<std::pair<std::string, ExprPtr>> kwargs;
    std::vector<std::string> ops;
    bool negated = false;
    // Filter and Test nodes: the implementation, found once when the template is parsed.
    const FilterFunction* user_filter = nullptr;
    FilterImpl builtin_filter = nullptr;
    TestImpl builtin_test = nullptr;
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
    std::string name;
    std::string attribute;
};

struct MacroParam {
    std::string name;
    ExprPtr default_value;
};

struct Stmt {
    StmtKind kind;
    std::size_t line = 0;
    std::string text;
    ExprPtr expr;       // Print value, For iterable, Set value, CallBlock call, FilterBlock filter chain
    ExprPtr condition;  // For loop filter
    std::vector<Target> targets;
    bool unpack = false;              // targets came as a tuple
    std::vector<ExprPtr> conditions;  // If: one per branch
    std::vector<Body> bodies;         // If: one per branch
    std::vector<ExprPtr> values;      // With: one per target
    Body body;
    Body else_body;
    // Macro and CallBlock parameters.
    std::vector<MacroParam> params;
    bool uses_varargs = false;
    bool uses_kwargs = false;
    bool uses_caller = false;
};

}  // namespace vantel_parlan::jinja
