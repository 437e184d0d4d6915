/*
 * Turns a template's token stream into a tree of statements and expressions by recursive descent,
 * and stores the text that tree refers to in a TextPool that must outlive it. parse_template
 * tokenizes the source, runs a Parser over the tokens and turns any thrown ParseError into an
 * Error with the offending token's line, column and a short excerpt. Parser keeps one cursor,
 * pos_, shared by every parse method; each method starts on the first token of its construct and
 * leaves the cursor just after it. parse_body collects statements until it meets one of a given
 * set of end tags, and leaves that tag's name current for the caller to consume. Expressions
 * descend by precedence from conditional expressions down to primaries, and DepthGuard counts
 * nesting on the recursive paths so that deep input stops with an error.
 */
#include "jinja/parser.hpp"

#include <algorithm>
#include <initializer_list>
#include <unordered_set>

#include "jinja/limits.hpp"
#include "text/stack_room.hpp"

namespace vantel_parlan::jinja {
namespace {

// Thrown anywhere inside the parser and caught only in parse_template, which reads the token's
// line, column, type and text. The token pointer therefore has to point into the token vector,
// which lives until the catch has finished.
struct ParseError {
    std::string message;
    const Token* token;
};

// Structural tokens and strings get a fixed phrase; any other token is shown by its own text, so a
// Name token foo appears as foo in the message.
std::string describe(const Token& t) {
    switch (t.type) {
        case TokenType::End: return "end of template";
        case TokenType::BlockEnd: return "end of statement block";
        case TokenType::VariableEnd: return "end of print statement";
        case TokenType::BlockBegin: return "begin of statement block";
        case TokenType::VariableBegin: return "begin of print statement";
        case TokenType::Text: return "template data";
        case TokenType::String: return "string";
        default: return std::string(t.text);
    }
}

// Every parse method reads and advances the shared cursor pos_, so the order of calls decides
// which token each method sees.
class Parser {
public:
    // Tokens and pool are held by reference, so both must outlive the parser. The pool must also
    // outlive the returned tree, because names and text in the tree are views into it.
    Parser(const std::vector<Token>& tokens, std::size_t max_depth, TextPool& pool)
        : tokens_(tokens), max_depth_(max_depth), pool_(pool) {}

    // An empty end list means only the End token finishes the body. A stray end tag such as endif
    // at top level therefore reaches parse_statement and is reported as an unknown tag.
    Body parse_root() {
        Body body = parse_body({});
        return body;
    }

private:
    // A counter tied to scope. Constructing it raises depth_ and throws once the count passes
    // max_depth_ or the stack check fails; its destructor lowers depth_ again, also while a
    // ParseError unwinds. With max_depth_ 3, the fourth guard alive at once throws.
    struct DepthGuard {
        Parser& p;
        explicit DepthGuard(Parser& parser) : p(parser) {
            if (++p.depth_ > p.max_depth_)
                throw ParseError{"template nested too deeply (limit " + std::to_string(p.max_depth_) + ")", &p.cur()};
            // The depth limit assumes a thread with room; one with a small stack stops earlier.
            if (p.stack_.exhausted()) {
                throw ParseError{"template nested too deeply for the stack of this thread (" +
                                     std::to_string(p.stack_.usable_bytes() / 1024) + " KiB)",
                                 &p.cur()};
            }
        }
        ~DepthGuard() { --p.depth_; }
    };

    // pos_ always indexes an existing token, because next() never moves it past the last one.
    const Token& cur() const { return tokens_[pos_]; }
    // Lookahead past the end is clamped to the last token instead of reading out of range.
    const Token& peek(std::size_t n = 1) const { return tokens_[std::min(pos_ + n, tokens_.size() - 1)]; }
    // Returns the token it passes. On the last token it stays put, so repeated calls there keep
    // returning that same token.
    const Token& next() {
        const Token& t = tokens_[pos_];
        if (pos_ + 1 < tokens_.size()) ++pos_;
        return t;
    }
    // Keywords such as in, not, if, and, or reach the parser as Name tokens and are tested with
    // is_name. Punctuation and arithmetic come as Operator tokens.
    bool is_op(std::string_view op) const { return cur().type == TokenType::Operator && cur().text == op; }
    bool is_name(std::string_view name) const { return cur().type == TokenType::Name && cur().text == name; }
    // The error always points at the current token, so callers raise it before consuming the token
    // that is wrong.
    [[noreturn]] void error(std::string message) const { throw ParseError{std::move(message), &cur()}; }
    void expect_op(std::string_view op) {
        if (!is_op(op)) error("expected token '" + std::string(op) + "', got '" + describe(cur()) + "'");
        next();
    }
    // One copy of each distinct name, operator or text in the tree's pool.
    std::string_view keep(std::string_view text) {
        // kept_ stores pool views keyed by their content, so a name used many times, such as user,
        // is copied into the pool only once. Looking up a temporary view is fine because only pool
        // views are ever inserted.
        auto it = kept_.find(text);
        if (it != kept_.end()) return *it;
        std::string_view view = pool_.keep(text);
        kept_.insert(view);
        return view;
    }
    // Operators are one of a fixed few: views of static text, nothing copied or looked up.
    std::string_view keep_operator(std::string_view op) {
        // Returns views of this static array, so known operators cost neither a copy nor a set
        // lookup. notin is the spelling parse_compare gives to the two words not in.
        static constexpr std::string_view known[] = {"==", "!=", "<", ">", "<=", ">=", "in", "notin",
                                                     "+",  "-",  "~", "*", "/",  "//", "%",  "**"};
        for (std::string_view k : known)
            if (k == op) return k;
        return keep(op);
    }
    // The name is consumed and interned; a non-Name token stops with an error before anything is
    // consumed.
    std::string_view expect_name() {
        if (cur().type != TokenType::Name) error("expected name, got '" + describe(cur()) + "'");
        return keep(next().text);
    }
    void expect_block_end() {
        if (cur().type != TokenType::BlockEnd)
            error("expected token 'end of statement block', got '" + describe(cur()) + "'");
        next();
    }

    // Only kind and line are set here; each caller fills in the children and the fields its kind
    // needs.
    ExprPtr make(ExprKind kind, std::size_t line) {
        auto e = std::make_unique<Expr>();
        e->kind = kind;
        e->line = node_line(line);
        return e;
    }

    // Statements until a block tag whose name is one of `ends`; that name is left current.
    Body parse_body(std::initializer_list<std::string_view> ends) {
        Body body;
        while (true) {
            const Token& t = cur();
            // Reaching End is the normal finish only for the root body. Inside a block it means
            // the end tag is missing, and the message lists the tags that were expected.
            if (t.type == TokenType::End) {
                if (ends.size() == 0) return body;
                std::string expected;
                // Builds the quoted list, e.g. ends {"endfor", "else"} yields 'endfor' or 'else'.
                for (auto e : ends) expected += (expected.empty() ? "'" : " or '") + std::string(e) + "'";
                error("Unexpected end of template. Jinja was looking for the following tags: " + expected + ".");
            }
            if (t.type == TokenType::Text) {
                auto s = std::make_unique<Stmt>();
                s->kind = StmtKind::Text;
                s->line = node_line(t.line);
                // Template text rarely repeats: copied into the pool without a lookup.
                s->text = pool_.keep(t.text);
                body.push_back(std::move(s));
                next();
                continue;
            }
            if (t.type == TokenType::VariableBegin) {
                next();
                auto s = std::make_unique<Stmt>();
                s->kind = StmtKind::Print;
                s->line = node_line(t.line);
                s->expr = parse_tuple(true);
                if (cur().type != TokenType::VariableEnd)
                    error("expected token 'end of print statement', got '" + describe(cur()) + "'");
                next();
                body.push_back(std::move(s));
                continue;
            }
            if (t.type == TokenType::BlockBegin) {
                // A block is recognised as an end tag by peeking at the Name after BlockBegin.
                // Only BlockBegin is consumed, so the caller still sees which end tag closed the
                // body, e.g. elif, else or endif.
                const Token& name = peek();
                if (name.type == TokenType::Name &&
                    std::find(ends.begin(), ends.end(), std::string_view(name.text)) != ends.end()) {
                    next();
                    return body;
                }
                // Any other tag: skip BlockBegin, so parse_statement starts on the tag name.
                next();
                body.push_back(parse_statement());
                continue;
            }
            // Any other token at statement level, such as a stray VariableEnd, is an error.
            error("unexpected '" + describe(t) + "'");
        }
    }

    // Consumes the end tag name left current by parse_body and the block end.
    void finish_end_tag() {
        next();
        expect_block_end();
    }

    StmtPtr parse_statement() {
        // One guard per statement, so nested blocks count toward the depth limit just as nested
        // expressions do.
        DepthGuard guard(*this);
        const Token& t = cur();
        if (t.type != TokenType::Name) error("tag name expected");
        std::string tag(t.text);
        std::size_t line = t.line;
        next();
        auto s = std::make_unique<Stmt>();
        s->line = node_line(line);
        // conditions[i] belongs to bodies[i]; each elif adds one of each, and else fills
        // else_body. For example if a / elif b / else / endif gives 2 conditions, 2 bodies and an
        // else body.
        if (tag == "if") {
            s->kind = StmtKind::If;
            s->edit().conditions.push_back(parse_tuple(false));
            expect_block_end();
            while (true) {
                s->edit().bodies.push_back(parse_body({"elif", "else", "endif"}));
                // The end tag's name is copied before next() moves past it. It is one of elif,
                // else or endif, because parse_body stops only on those.
                std::string end(cur().text);
                next();
                if (end == "elif") {
                    s->edit().conditions.push_back(parse_tuple(false));
                    expect_block_end();
                    continue;
                }
                if (end == "else") {
                    expect_block_end();
                    s->edit().else_body = parse_body({"endif"});
                    finish_end_tag();
                } else {
                    // The chain was closed by endif, so only the block end remains.
                    expect_block_end();
                }
                break;
            }
        } else if (tag == "for") {
            // The targets stop at in. The iterable is parsed with stop_at_if, so a trailing if
            // filter is not taken as a conditional expression, and recursive is caught by the
            // error below instead of being parsed.
            s->kind = StmtKind::For;
            parse_targets(*s, false);
            if (!is_name("in")) error("expected token 'in', got '" + describe(cur()) + "'");
            next();
            s->expr = parse_tuple(false, true);
            if (is_name("if")) {
                next();
                // The loop filter may itself be a full conditional expression.
                s->edit().condition = parse_expression(true);
            }
            if (is_name("recursive")) error("recursive loops are not supported");
            expect_block_end();
            s->body = parse_body({"endfor", "else"});
            // The body stopped on either else or endfor; after an else section, the final
            // finish_end_tag consumes endfor.
            if (cur().text == "else") {
                finish_end_tag();
                s->edit().else_body = parse_body({"endfor"});
            }
            finish_end_tag();
        } else if (tag == "set") {
            // Targets may carry one .attribute, as in set a.b. A following = selects the inline
            // form; anything else selects the block form.
            parse_targets(*s, true);
            if (is_op("=")) {
                next();
                s->kind = StmtKind::Set;
                s->expr = parse_tuple(true);
                expect_block_end();
            } else {
                // The block form has a single captured value, so it cannot be spread over several
                // targets.
                if (s->unpack) error("expected token '=', got '" + describe(cur()) + "'");
                s->kind = StmtKind::SetBlock;
                // Filters in the block form are built on a Placeholder node that stands where the
                // captured value would go.
                if (is_op("|")) s->expr = parse_filters(make(ExprKind::Placeholder, line));
                expect_block_end();
                s->body = parse_body({"endset"});
                finish_end_tag();
            }
        } else if (tag == "macro") {
            // The macro name is stored in text. After the body is parsed, the scan records whether
            // it uses varargs, kwargs or caller.
            s->kind = StmtKind::Macro;
            s->text = expect_name();
            parse_params(*s);
            expect_block_end();
            s->body = parse_body({"endmacro"});
            finish_end_tag();
            scan_special_names(*s);
        } else if (tag == "call") {
            s->kind = StmtKind::CallBlock;
            // An optional parameter list comes before the called expression, as in call(x) f();
            // the expression itself must end up as a Call node.
            if (is_op("(")) parse_params(*s);
            s->expr = parse_expression(true);
            if (s->expr->kind != ExprKind::Call) error("expected call");
            expect_block_end();
            s->body = parse_body({"endcall"});
            finish_end_tag();
            scan_special_names(*s);
        } else if (tag == "filter") {
            s->kind = StmtKind::FilterBlock;
            // start_inline is set because the filter name follows the tag directly, with no
            // leading |.
            s->expr = parse_filters(make(ExprKind::Placeholder, line), true);
            expect_block_end();
            s->body = parse_body({"endfilter"});
            finish_end_tag();
        } else if (tag == "with") {
            s->kind = StmtKind::With;
            // Pairs of name = value, separated by commas, up to the block end; targets[i] and
            // values[i] stay aligned. A with tag that has no pairs is accepted and simply has
            // none.
            while (cur().type != TokenType::BlockEnd) {
                if (!s->more().targets.empty()) expect_op(",");
                s->edit().targets.push_back(Target{expect_name(), {}});
                expect_op("=");
                s->edit().values.push_back(parse_expression(true));
            }
            next();
            s->body = parse_body({"endwith"});
            finish_end_tag();
        } else if (tag == "generation" || tag == "block") {
            // Both tags become a Scope. For block, the name is kept in text and an optional scoped
            // or required word after it is skipped.
            s->kind = StmtKind::Scope;
            if (tag == "block") {
                s->text = expect_name();
                if (is_name("scoped") || is_name("required")) next();
            }
            expect_block_end();
            s->body = parse_body({tag == "block" ? "endblock" : "endgeneration"});
            // Consumes the end tag name; endblock may repeat the block's name before the block
            // end.
            next();
            if (tag == "block" && cur().type == TokenType::Name) next();
            expect_block_end();
        } else if (tag == "break" || tag == "continue") {
            s->kind = tag == "break" ? StmtKind::Break : StmtKind::Continue;
            expect_block_end();
        } else {
            error("Encountered unknown tag '" + tag + "'.");
        }
        return s;
    }

    void parse_targets(Stmt& s, bool allow_attribute) {
        // Any comma or enclosing parentheses set unpack, so both a, b and (a) count as unpacking
        // while a lone a does not. A trailing comma is allowed before ), =, in or the block end.
        bool paren = is_op("(");
        if (paren) next();
        while (true) {
            Target target{expect_name(), {}};
            if (allow_attribute && is_op(".")) {
                next();
                target.attribute = expect_name();
            }
            s.edit().targets.push_back(std::move(target));
            if (!is_op(",")) break;
            s.unpack = true;
            next();
            if (paren && is_op(")")) break;
            if (!paren && (is_op("=") || is_name("in") || cur().type == TokenType::BlockEnd)) break;
        }
        if (paren) {
            s.unpack = true;
            expect_op(")");
        }
    }

    // Parameters are consumed until ). Once one parameter has a default, every later one needs one
    // too, so (a, b=1, c) stops at c.
    void parse_params(Stmt& s) {
        expect_op("(");
        while (!is_op(")")) {
            if (!s.more().params.empty()) expect_op(",");
            MacroParam param{expect_name(), nullptr};
            if (is_op("=")) {
                next();
                param.default_value = parse_expression(true);
            } else if (std::any_of(s.more().params.begin(), s.more().params.end(),
                                   [](const MacroParam& p) { return p.default_value != nullptr; })) {
                error("non-default argument follows default argument");
            }
            s.edit().params.push_back(std::move(param));
        }
        // Consumes the closing parenthesis.
        next();
    }

    // Walks children and keyword values recursively. Null children occur in conditions without
    // else and in slices, so they are skipped.
    static void scan_names(const Expr& e, Stmt& s) {
        if (e.kind == ExprKind::Name) {
            if (e.name == "varargs") s.uses_varargs = true;
            if (e.name == "kwargs") s.uses_kwargs = true;
            if (e.name == "caller") s.uses_caller = true;
        }
        for (const auto& c : e.children)
            if (c) scan_names(*c, s);
        for (const auto& [k, v] : e.more().kwargs)
            if (v) scan_names(*v, s);
    }
    // Visits every place a statement keeps an expression or a body, so a use of varargs inside an
    // if, a for, an else branch or a default value is found.
    static void scan_body(const Body& body, Stmt& s) {
        for (const auto& st : body) {
            if (!st) continue;
            // A nested macro has its own varargs; call blocks pass theirs to the macro they call.
            if (st->kind == StmtKind::Macro) continue;
            if (st->expr) scan_names(*st->expr, s);
            const StmtDetail& more = st->more();
            if (more.condition) scan_names(*more.condition, s);
            for (const auto& c : more.conditions) scan_names(*c, s);
            for (const auto& c : more.values) scan_names(*c, s);
            for (const auto& b : more.bodies) scan_body(b, s);
            for (const auto& p : more.params)
                if (p.default_value) scan_names(*p.default_value, s);
            scan_body(st->body, s);
            scan_body(more.else_body, s);
        }
    }
    static void scan_special_names(Stmt& s) { scan_body(s.body, s); }

    // Comma-separated expressions; several make a tuple.
    ExprPtr parse_tuple(bool with_condexpr, bool stop_at_if = false) {
        std::size_t line = cur().line;
        std::vector<ExprPtr> items;
        bool comma = false;
        while (true) {
            if (!items.empty()) {
                if (!is_op(",")) break;
                next();
                comma = true;
            }
            if (cur().type == TokenType::BlockEnd || cur().type == TokenType::VariableEnd || is_op(")") ||
                (stop_at_if && (is_name("if") || is_name("recursive"))))
                break;
            items.push_back(parse_expression(with_condexpr));
        }
        // Stops on an empty list such as {{ }} or a for with nothing after in.
        if (items.empty()) error("expected an expression, got '" + describe(cur()) + "'");
        if (!comma) return std::move(items.front());
        auto t = make(ExprKind::Tuple, line);
        t->children = std::move(items);
        return t;
    }

    ExprPtr parse_expression(bool with_condexpr) {
        // Without condexpr, a following if is left for the caller, which for and if tags rely on.
        if (!with_condexpr) return parse_or();
        auto expr = parse_or();
        while (is_name("if")) {
            std::size_t line = cur().line;
            next();
            // Children are ordered condition, value, else-value; a if b else c gives children b,
            // a, c. Without else the third slot is null.
            auto cond = make(ExprKind::Condition, line);
            cond->children.push_back(parse_or());
            cond->children.push_back(std::move(expr));
            if (is_name("else")) {
                next();
                // The guard sits only on the else branch, because only that side recurses into
                // parse_expression.
                DepthGuard guard(*this);
                cond->children.push_back(parse_expression(true));
            } else {
                cond->children.push_back(nullptr);
            }
            expr = std::move(cond);
        }
        return expr;
    }

    ExprPtr parse_or() {
        // Left-associative: a or b or c becomes Or(Or(a, b), c). parse_and builds its And nodes
        // the same way.
        auto left = parse_and();
        while (is_name("or")) {
            auto e = make(ExprKind::Or, cur().line);
            next();
            e->children.push_back(std::move(left));
            e->children.push_back(parse_and());
            left = std::move(e);
        }
        return left;
    }

    ExprPtr parse_and() {
        auto left = parse_not();
        while (is_name("and")) {
            auto e = make(ExprKind::And, cur().line);
            next();
            e->children.push_back(std::move(left));
            e->children.push_back(parse_not());
            left = std::move(e);
        }
        return left;
    }

    ExprPtr parse_not() {
        // Right-recursive, so not not x nests two Not nodes, each counted by the guard.
        if (is_name("not")) {
            DepthGuard guard(*this);
            auto e = make(ExprKind::Not, cur().line);
            next();
            e->children.push_back(parse_not());
            return e;
        }
        return parse_compare();
    }

    // A chain of comparisons becomes a single node: a < b <= c gives children a, b, c and ops <,
    // <=. With no comparison operator the operand is returned unchanged.
    ExprPtr parse_compare() {
        std::size_t line = cur().line;
        auto first = parse_math1();
        ExprPtr cmp;
        while (true) {
            std::string op;
            if (cur().type == TokenType::Operator && (cur().text == "==" || cur().text == "!=" || cur().text == "<" ||
                                                      cur().text == ">" || cur().text == "<=" || cur().text == ">=")) {
                op = cur().text;
                next();
            } else if (is_name("in")) {
                op = "in";
                next();
            } else if (is_name("not") && peek().type == TokenType::Name && peek().text == "in") {
                op = "notin";
                next();
                next();
            } else {
                break;
            }
            if (!cmp) {
                cmp = make(ExprKind::Compare, line);
                cmp->children.push_back(std::move(first));
            }
            cmp->edit().ops.push_back(keep_operator(op));
            cmp->children.push_back(parse_math1());
        }
        return cmp ? std::move(cmp) : std::move(first);
    }

    ExprPtr binary(std::string_view op, ExprPtr left, ExprPtr right, std::size_t line) {
        auto e = make(ExprKind::Binary, line);
        e->name = keep_operator(op);
        e->children.push_back(std::move(left));
        e->children.push_back(std::move(right));
        return e;
    }

    // Precedence rises from + and -, through ~, then * / // %, up to **. Each level is
    // left-associative.
    ExprPtr parse_math1() {
        auto left = parse_concat();
        while (is_op("+") || is_op("-")) {
            std::string op(next().text);
            left = binary(op, std::move(left), parse_concat(), cur().line);
        }
        return left;
    }

    ExprPtr parse_concat() {
        auto left = parse_math2();
        while (is_op("~")) {
            next();
            left = binary("~", std::move(left), parse_math2(), cur().line);
        }
        return left;
    }

    ExprPtr parse_math2() {
        auto left = parse_pow();
        while (is_op("*") || is_op("/") || is_op("//") || is_op("%")) {
            std::string op(next().text);
            left = binary(op, std::move(left), parse_pow(), cur().line);
        }
        return left;
    }

    ExprPtr parse_pow() {
        // ** also associates to the left here, so 2 ** 3 ** 2 parses as (2 ** 3) ** 2.
        auto left = parse_unary(true);
        while (is_op("**")) {
            next();
            left = binary("**", std::move(left), parse_unary(true), cur().line);
        }
        return left;
    }

    // The operand of a sign is parsed without filters, and filters are applied to the signed
    // result, so -x|abs becomes a Filter abs of Negate(x). Postfix access always binds to the
    // operand first.
    ExprPtr parse_unary(bool with_filter) {
        ExprPtr node;
        if (is_op("-") || is_op("+")) {
            DepthGuard guard(*this);
            auto e = make(is_op("-") ? ExprKind::Negate : ExprKind::Plus, cur().line);
            next();
            e->children.push_back(parse_unary(false));
            node = std::move(e);
        } else {
            node = parse_primary();
        }
        node = parse_postfix(std::move(node));
        if (with_filter) node = parse_filter_expr(std::move(node));
        return node;
    }

    ExprPtr parse_primary() {
        const Token& t = cur();
        std::size_t line = t.line;
        switch (t.type) {
            case TokenType::Name: {
                next();
                auto e = make(ExprKind::Literal, line);
                // Both spellings of true, false and none become literals; every other name becomes
                // a Name node.
                if (t.text == "true" || t.text == "True") {
                    e->literal = Value::boolean(true);
                } else if (t.text == "false" || t.text == "False") {
                    e->literal = Value::boolean(false);
                } else if (t.text == "none" || t.text == "None") {
                    e->literal = Value::none();
                } else {
                    e->kind = ExprKind::Name;
                    e->name = keep(t.text);
                }
                return e;
            }
            case TokenType::String: {
                std::string s;
                while (cur().type == TokenType::String) s += next().text;
                auto e = make(ExprKind::Literal, line);
                // The pool keeps the text and the value refers to it: reading a literal then
                // costs no reference count, and the tree outlives every render.
                e->literal = Value::borrowed_string(pool_.keep_string(std::move(s)));
                return e;
            }
            case TokenType::Integer: {
                next();
                auto e = make(ExprKind::Literal, line);
                e->literal = Value::integer(t.integer);
                return e;
            }
            case TokenType::Float: {
                next();
                auto e = make(ExprKind::Literal, line);
                e->literal = Value::floating(t.number);
                return e;
            }
            case TokenType::Operator: {
                // Other operators fall through to the unexpected-token error below.
                if (t.text != "(" && t.text != "[" && t.text != "{") break;
                DepthGuard guard(*this);
                if (t.text == "(") {
                    next();
                    // () is the empty tuple.
                    if (is_op(")")) {
                        next();
                        auto e = make(ExprKind::Tuple, line);
                        return e;
                    }
                    auto inner = parse_tuple(true);
                    // A parenthesised single expression stays itself; "(a,)" is a tuple.
                    expect_op(")");
                    return inner;
                }
                if (t.text == "[") {
                    next();
                    auto e = make(ExprKind::List, line);
                    // A trailing comma is allowed, so [1, 2,] has two items.
                    while (!is_op("]")) {
                        if (!e->children.empty()) {
                            expect_op(",");
                            if (is_op("]")) break;
                        }
                        e->children.push_back(parse_expression(true));
                    }
                    next();
                    return e;
                }
                if (t.text == "{") {
                    next();
                    auto e = make(ExprKind::Dict, line);
                    // Children alternate key and value: {a: 1, b: 2} gives a, 1, b, 2.
                    while (!is_op("}")) {
                        if (!e->children.empty()) {
                            expect_op(",");
                            if (is_op("}")) break;
                        }
                        e->children.push_back(parse_expression(true));
                        expect_op(":");
                        e->children.push_back(parse_expression(true));
                    }
                    next();
                    return e;
                }
                break;
            }
            default: break;
        }
        error("unexpected '" + describe(t) + "'");
    }

    // Attribute access, subscripts and calls repeat in any order: a.b[0](x) nests Getattr, Getitem
    // and Call.
    ExprPtr parse_postfix(ExprPtr node) {
        while (true) {
            if (is_op(".") || is_op("[")) {
                node = parse_subscript(std::move(node));
            } else if (is_op("(")) {
                node = parse_call(std::move(node));
            } else {
                return node;
            }
        }
    }

    // After a filter or test, a ( calls the result, and further filters or tests may follow.
    ExprPtr parse_filter_expr(ExprPtr node) {
        while (true) {
            if (is_op("|")) {
                node = parse_filters(std::move(node));
            } else if (is_name("is")) {
                node = parse_test(std::move(node));
            } else if (is_op("(")) {
                node = parse_call(std::move(node));
            } else {
                return node;
            }
        }
    }

    // x.name becomes Getattr, while x.0 becomes Getitem with the integer key 0. Inside brackets,
    // several comma-separated items form a Tuple key.
    ExprPtr parse_subscript(ExprPtr node) {
        std::size_t line = cur().line;
        if (is_op(".")) {
            next();
            if (cur().type == TokenType::Name) {
                auto e = make(ExprKind::Getattr, line);
                e->name = keep(next().text);
                e->children.push_back(std::move(node));
                return e;
            }
            if (cur().type != TokenType::Integer) error("expected name or number");
            auto key = make(ExprKind::Literal, line);
            key->literal = Value::integer(next().integer);
            auto e = make(ExprKind::Getitem, line);
            e->children.push_back(std::move(node));
            e->children.push_back(std::move(key));
            return e;
        }
        DepthGuard guard(*this);
        next();  // [
        std::vector<ExprPtr> args;
        while (!is_op("]")) {
            if (!args.empty()) expect_op(",");
            args.push_back(parse_subscribed());
        }
        next();
        if (args.empty()) error("expected subscript expression");
        ExprPtr arg;
        if (args.size() == 1) {
            arg = std::move(args.front());
        } else {
            arg = make(ExprKind::Tuple, line);
            arg->children = std::move(args);
        }
        // A single slice takes the subject as its first child, giving subject, start, stop, step,
        // instead of being wrapped in a Getitem.
        if (arg->kind == ExprKind::Slice) {
            arg->children.insert(arg->children.begin(), std::move(node));
            return arg;
        }
        auto e = make(ExprKind::Getitem, line);
        e->children.push_back(std::move(node));
        e->children.push_back(std::move(arg));
        return e;
    }

    // A plain expression is returned as is. A slice always has three slots, with null for parts
    // that are left out: x[1:] gives 1, null, null and x[::2] gives null, null, 2.
    ExprPtr parse_subscribed() {
        std::size_t line = cur().line;
        ExprPtr first;
        if (!is_op(":")) {
            first = parse_expression(true);
            if (!is_op(":")) return first;
        }
        next();
        auto slice = make(ExprKind::Slice, line);
        slice->children.push_back(std::move(first));
        if (!is_op("]") && !is_op(",") && !is_op(":"))
            slice->children.push_back(parse_expression(true));
        else
            slice->children.push_back(nullptr);
        if (is_op(":")) {
            next();
            if (!is_op("]") && !is_op(","))
                slice->children.push_back(parse_expression(true));
            else
                slice->children.push_back(nullptr);
        } else {
            slice->children.push_back(nullptr);
        }
        return slice;
    }

    // Positional arguments, then keyword arguments; `*iterable` and `**mapping` are kept among the
    // keyword arguments under the names "*" and "**" (no identifier is spelled so), in the order
    // the reference accepts: one of each, `*` before `**`, nothing positional after either and
    // no keyword argument after `**`.
    void parse_call_args(Expr& e) {
        DepthGuard guard(*this);
        expect_op("(");
        bool first = true;
        bool star = false;
        bool double_star = false;
        // Every ordering error below raises the same message.
        const auto ensure = [this](bool ok) {
            if (!ok) error("invalid syntax for function call expression");
        };
        while (!is_op(")")) {
            if (!first) {
                expect_op(",");
                if (is_op(")")) break;
            }
            first = false;
            if (is_op("*")) {
                ensure(!star && !double_star);
                next();
                star = true;
                e.edit().kwargs.emplace_back(kUnpackArgs, parse_expression(true));
            } else if (is_op("**")) {
                ensure(!double_star);
                next();
                double_star = true;
                e.edit().kwargs.emplace_back(kUnpackKwargs, parse_expression(true));
            } else if (cur().type == TokenType::Name && peek().type == TokenType::Operator && peek().text == "=") {
                ensure(!double_star);
                std::string_view key = keep(next().text);
                next();
                e.edit().kwargs.emplace_back(key, parse_expression(true));
            } else {
                // A positional argument is refused after any keyword argument, *args or **kwargs,
                // so f(*b, a) fails while f(a, *b, c=1, **d) is accepted.
                ensure(e.more().kwargs.empty());
                e.children.push_back(parse_expression(true));
            }
        }
        next();
    }

    ExprPtr parse_call(ExprPtr node) {
        // children[0] is the callee and the positional arguments follow it.
        auto e = make(ExprKind::Call, cur().line);
        e->children.push_back(std::move(node));
        parse_call_args(*e);
        return e;
    }

    // A single name is returned as already interned; a dotted one such as a.b is joined and
    // interned as a whole.
    std::string_view dotted_name() {
        std::string_view first = expect_name();
        if (!is_op(".")) return first;
        std::string name(first);
        while (is_op(".")) {
            next();
            name += '.';
            name += expect_name();
        }
        return keep(name);
    }

    // Each filter wraps the previous node: x|a|b gives Filter b over Filter a over x. Call
    // arguments follow the subject among the children.
    ExprPtr parse_filters(ExprPtr node, bool start_inline = false) {
        while (is_op("|") || start_inline) {
            if (!start_inline) next();
            start_inline = false;
            auto e = make(ExprKind::Filter, cur().line);
            e->name = dotted_name();
            e->children.push_back(std::move(node));
            if (is_op("(")) parse_call_args(*e);
            node = std::move(e);
        }
        return node;
    }

    // Argument forms: x is divisibleby(3) takes call arguments, while x is divisibleby 3 takes one
    // primary with its postfix accesses. A following else, or, and or is ends the test without an
    // argument.
    ExprPtr parse_test(ExprPtr node) {
        auto e = make(ExprKind::Test, cur().line);
        next();  // is
        if (is_name("not")) {
            next();
            e->negated = true;
        }
        e->name = dotted_name();
        e->children.push_back(std::move(node));
        const Token& t = cur();
        if (is_op("(")) {
            parse_call_args(*e);
        } else if ((t.type == TokenType::Name || t.type == TokenType::String || t.type == TokenType::Integer ||
                    t.type == TokenType::Float || is_op("[") || is_op("{")) &&
                   !is_name("else") && !is_name("or") && !is_name("and")) {
            if (is_name("is")) error("You cannot chain multiple tests with is");
            e->children.push_back(parse_postfix(parse_primary()));
        }
        return e;
    }

    // tokens_ and pool_ are borrowed; kept_ stores views into pool_, so it is valid only while the
    // pool lives.
    const std::vector<Token>& tokens_;
    std::size_t pos_ = 0;
    std::size_t depth_ = 0;
    std::size_t max_depth_;
    text::StackRoom stack_{kMaxStackBytes};
    TextPool& pool_;
    std::unordered_set<std::string_view> kept_;
};

}  // namespace

// Copies the text into the current block, or starts a new block when it does not fit; the rest of
// the old block is then left unused. Views stay valid because blocks_ owns each array through a
// pointer, and growing the vector moves only those pointers. Empty text returns an empty view
// without allocating.
std::string_view TextPool::keep(std::string_view text) {
    if (text.empty()) return {};
    if (capacity_ - used_ < text.size()) {
        // Text longer than a block gets a block of its own.
        const std::size_t size = std::max(kBlockBytes, text.size());
        blocks_.push_back(std::make_unique<char[]>(size));
        used_ = 0;
        capacity_ = size;
    }
    char* at = blocks_.back().get() + used_;
    std::copy(text.begin(), text.end(), at);
    used_ += text.size();
    return {at, text.size()};
}

// Takes ownership of the string, and the string literal's Value refers to the stored copy.
const std::string& TextPool::keep_string(std::string text) { return strings_.emplace_back(std::move(text)); }

// Lexer errors are returned unchanged. Parse errors come back with the position of the token where
// parsing stopped.
Result<Body> parse_template(std::string_view source, const LexerOptions& options, std::size_t max_depth,
                            TextPool& pool) {
    auto tokens = tokenize(source, options);
    if (!tokens) return tokens.error();
    Parser parser(tokens->tokens, max_depth, pool);
    try {
        return parser.parse_root();
    } catch (const ParseError& e) {
        Error error{e.message, e.token->line, e.token->column};
        // No excerpt is added at the end of the template or for template data. Otherwise the
        // message gains the token's first 40 characters at most.
        if (e.token->type != TokenType::End) {
            // The offending text, so the user can find it without counting columns.
            if (!e.token->text.empty() && e.token->type != TokenType::Text)
                error.message += " (near '" + std::string(e.token->text.substr(0, 40)) + "')";
        }
        return error;
    }
}

}  // namespace vantel_parlan::jinja
