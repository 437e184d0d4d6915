/*
 * Turns template source into a tree of nodes. tokenize_template yields text, output and tag
 * tokens, and TemplateParser walks them with one cursor, sending each tag through a name table to
 * a handler. Block tags call parse_body recursively until it meets one of their terminator tags,
 * which it returns. The markup of each tag or output goes to a MarkupParser that lexes it and
 * builds expressions, filter chains and conditions by recursive descent. Both parsers stop deep
 * nesting with a depth limit from Limits and a StackRoom check, and blocks whose bodies are all
 * blank lose their whitespace-only text.
 */
#include "liquid/parser.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string>
#include <vector>

#include "liquid/engine_error.hpp"
#include "liquid/filters.hpp"
#include "liquid/markup_lexer.hpp"
#include "liquid/template_lexer.hpp"
#include "liquid/text_utils.hpp"
#include "text/stack_room.hpp"

namespace vantel_parlan::liquid {

namespace {

// Machine stack a parse may use at most, when the thread has that much left.
constexpr std::size_t kMaxParseStackBytes = 4u * 1024u * 1024u;

// Kept out of line so the string building stays out of the recursive callers that check the stack;
// the message gives the usable room in KiB.
[[noreturn]] __attribute__((noinline)) void throw_stack_exhausted(const text::StackRoom& stack, std::size_t line) {
    throw_syntax(
        "Nesting too deep for the stack of this thread (" + std::to_string(stack.usable_bytes() / 1024) + " KiB)",
        line);
}

// Reads expressions, filter chains and conditions from one tag's or output's markup.
class MarkupParser {
public:
    // Lexes the whole markup up front, so a character no token can start with fails before any
    // parsing.
    MarkupParser(std::string_view markup, std::size_t line, std::size_t max_depth, const text::StackRoom& stack)
        : markup_(markup), line_(line), max_depth_(max_depth), stack_(stack), tokens_(lex_markup(markup, line)) {}

    // Reads past the vector return its last token rather than running off the end.
    const MarkupToken& peek(std::size_t ahead = 0) const {
        std::size_t i = pos_ + ahead;
        return i < tokens_.size() ? tokens_[i] : tokens_.back();
    }
    bool look(MarkupKind kind, std::size_t ahead = 0) const { return peek(ahead).kind == kind; }
    bool look_id(std::string_view word) const { return look(MarkupKind::Id) && peek().text == word; }
    bool at_end() const { return look(MarkupKind::End); }

    // On a mismatch, the error names the expected and the found kind and quotes the whole markup.
    const MarkupToken& consume(MarkupKind kind) {
        if (!look(kind)) {
            throw_syntax(std::string("Expected ") + markup_kind_name(kind) + " but found " +
                             markup_kind_name(peek().kind) + " in \"" + std::string(markup_) + "\"",
                         line_);
        }
        return tokens_[pos_++];
    }
    bool consume_if(MarkupKind kind) {
        if (!look(kind)) return false;
        ++pos_;
        return true;
    }
    bool consume_id(std::string_view word) {
        if (!look_id(word)) return false;
        ++pos_;
        return true;
    }
    void expect_end() { consume(MarkupKind::End); }
    // Never moves past the End token, so a lenient loop that skips tokens still terminates.
    void skip() {
        if (!at_end()) ++pos_;
    }

    // depth counts only nested sub-expressions (bracket keys and range bounds); both it and the
    // remaining stack are checked on every call.
    Expression expression(std::size_t depth = 0) {
        if (depth > max_depth_) throw_syntax("Nesting too deep", line_);
        if (stack_.exhausted()) throw_stack_exhausted(stack_, line_);
        Expression e;
        std::size_t start = peek().offset;
        const MarkupToken& t = peek();
        switch (t.kind) {
            case MarkupKind::Id: {
                ++pos_;
                e.kind = Expression::Kind::Variable;
                e.name = std::string(t.text);
                lookups(e, depth);
                // Only a bare word becomes a keyword literal: nil, true or blank alone are
                // constants, while true.size stays a variable lookup.
                if (e.path.empty()) keyword_literal(e);
                break;
            }
            case MarkupKind::OpenSquare: {
                ++pos_;
                e.kind = Expression::Kind::Variable;
                // A leading bracket, as in [key].name, looks up the root variable by the value of
                // the inner expression.
                e.root_key = std::make_unique<Expression>(expression(depth + 1));
                consume(MarkupKind::CloseSquare);
                lookups(e, depth);
                break;
            }
            case MarkupKind::String:
                ++pos_;
                e.literal = Value::borrowed_string(t.text);
                break;
            case MarkupKind::Number:
                ++pos_;
                e.literal = number(t.text);
                break;
            case MarkupKind::OpenRound: {
                ++pos_;
                e.kind = Expression::Kind::Range;
                e.range_first = std::make_unique<Expression>(expression(depth + 1));
                consume(MarkupKind::DotDot);
                e.range_last = std::make_unique<Expression>(expression(depth + 1));
                consume(MarkupKind::CloseRound);
                break;
            }
            default:
                throw_syntax(std::string(t.kind == MarkupKind::End ? "" : std::string(t.text) + " ") +
                                 "is not a valid expression in \"" + std::string(markup_) + "\"",
                             line_);
        }
        // Rebuilds the expression's source slice from its first token's offset to the end of the
        // last consumed token. A String token's text has no quotes, so two characters are added
        // for them. This text later keys cycle tags and names for loops.
        std::size_t end = pos_ > 0 ? tokens_[pos_ - 1].offset + tokens_[pos_ - 1].text.size() : start;
        if (pos_ > 0 && tokens_[pos_ - 1].kind == MarkupKind::String) end += 2;
        e.text = std::string(markup_.substr(start, end - start));
        return e;
    }

    // A head expression followed by zero or more filters; the caller checks that the markup ends.
    FilteredExpression filtered_expression() {
        FilteredExpression fe;
        fe.head = expression();
        filters(fe);
        return fe;
    }

    // Each `| name` resolves its filter by name at parse time. Arguments follow a colon, separated
    // by commas, and an `id:` pair becomes a keyword argument. So `| default: 1, allow_false:
    // true` gives one positional and one keyword argument.
    void filters(FilteredExpression& fe) {
        while (consume_if(MarkupKind::Pipe)) {
            FilterCall call;
            call.name = std::string(consume(MarkupKind::Id).text);
            call.function = find_filter(call.name);
            if (consume_if(MarkupKind::Colon)) {
                do {
                    if (look(MarkupKind::Id) && look(MarkupKind::Colon, 1)) {
                        std::string key(consume(MarkupKind::Id).text);
                        consume(MarkupKind::Colon);
                        call.keyword_args.emplace_back(std::move(key), expression());
                    } else {
                        call.args.push_back(expression());
                    }
                } while (consume_if(MarkupKind::Comma));
            }
            fe.filters.push_back(std::move(call));
        }
    }

    // Comparisons and joins are stored in source order, with one join fewer than comparisons; no
    // and/or precedence is applied here.
    Condition condition() {
        Condition c;
        c.comparisons.push_back(comparison());
        while (true) {
            if (consume_id("and")) {
                c.joined_by_and.push_back(true);
            } else if (consume_id("or")) {
                c.joined_by_and.push_back(false);
            } else {
                break;
            }
            c.comparisons.push_back(comparison());
        }
        return c;
    }

    std::size_t line() const { return line_; }
    std::string_view markup() const { return markup_; }

private:
    Comparison comparison() {
        Comparison cmp;
        cmp.left = expression();
        // Without an operator, the comparison holds only its left side.
        if (look(MarkupKind::Comparison)) {
            std::string_view op = consume(MarkupKind::Comparison).text;
            // Any comparison token not matched below maps to Contains.
            if (op == "==")
                cmp.op = CompareOp::Eq;
            else if (op == "!=" || op == "<>")
                cmp.op = CompareOp::Ne;
            else if (op == "<")
                cmp.op = CompareOp::Lt;
            else if (op == ">")
                cmp.op = CompareOp::Gt;
            else if (op == "<=")
                cmp.op = CompareOp::Le;
            else if (op == ">=")
                cmp.op = CompareOp::Ge;
            else
                cmp.op = CompareOp::Contains;
            cmp.right = expression();
        }
        return cmp;
    }

    // Loops over any mix of [expr] and .name steps. A dotted size, first or last is flagged as a
    // command, while the bracket form of the same word is not.
    void lookups(Expression& e, std::size_t depth) {
        while (true) {
            if (consume_if(MarkupKind::OpenSquare)) {
                PathStep step;
                step.key = std::make_unique<Expression>(expression(depth + 1));
                consume(MarkupKind::CloseSquare);
                e.path.push_back(std::move(step));
            } else if (consume_if(MarkupKind::Dot)) {
                std::string_view key = consume(MarkupKind::Id).text;
                PathStep step;
                step.key = std::make_unique<Expression>();
                step.key->literal = Value::borrowed_string(key);
                step.command = key == "size" || key == "first" || key == "last";
                e.path.push_back(std::move(step));
            } else {
                return;
            }
        }
    }

    // Turns a bare word into a constant: nil or null, true or false, empty and blank; any other
    // word stays a variable.
    static void keyword_literal(Expression& e) {
        const std::string& n = e.name;
        if (n == "nil" || n == "null") {
            e.kind = Expression::Kind::Literal;
            e.literal = Value();
        } else if (n == "true" || n == "false") {
            e.kind = Expression::Kind::Literal;
            e.literal = Value::boolean(n == "true");
        } else if (n == "empty") {
            e.kind = Expression::Kind::Literal;
            e.literal = Value::empty_literal();
        } else if (n == "blank") {
            e.kind = Expression::Kind::Literal;
            e.literal = Value::blank_literal();
        }
    }

    // A literal with a point is read as a float by strtod; all others must fit in int64.
    Value number(std::string_view text) const {
        if (text.find('.') != std::string_view::npos) {
            return Value::floating(std::strtod(std::string(text).c_str(), nullptr));
        }
        // The lexer hands over only digits, so the one failure is a literal past 64 bits: a float
        // would render a different number than the one written.
        std::int64_t i = 0;
        auto res = std::from_chars(text.data(), text.data() + text.size(), i);
        if (res.ec != std::errc() || res.ptr != text.data() + text.size()) {
            // Long literals are shown cut to 40 characters, followed by an ellipsis.
            std::string shown(text.substr(0, 40));
            if (shown.size() < text.size()) shown += "...";
            throw_syntax("Integer literal " + shown + " out of range (integers range from -2^63 to 2^63-1)", line_);
        }
        return Value::integer(i);
    }

    std::string_view markup_;
    std::size_t line_;
    std::size_t max_depth_;
    const text::StackRoom& stack_;
    std::vector<MarkupToken> tokens_;
    std::size_t pos_ = 0;
};

// True for an empty list.
bool all_blank(const NodeList& nodes) {
    return std::all_of(nodes.begin(), nodes.end(), [](const NodePtr& n) { return n->blank; });
}

// Only whitespace text nodes are removed; blank nodes of other kinds, such as assign, stay.
void drop_blank_text(NodeList& nodes) {
    nodes.erase(
        std::remove_if(nodes.begin(), nodes.end(),
                       [](const NodePtr& n) { return n->blank && dynamic_cast<const TextNode*>(n.get()) != nullptr; }),
        nodes.end());
}

// Characters that may appear in an assign or capture target, including dots, brackets and dashes.
bool is_variable_signature(char c) { return is_word_char(c) || c == '-' || c == '.' || c == '[' || c == ']'; }

class TemplateParser {
public:
    TemplateParser(std::vector<TemplateToken> tokens, const Limits& limits)
        : tokens_(std::move(tokens)), limits_(limits) {}

    // With no terminators, parse_body runs to the end of the tokens and returns null.
    NodeList parse_document() {
        NodeList nodes;
        const TemplateToken* end = parse_body(nodes, {}, "", 0);
        (void)end;
        return nodes;
    }

private:
    // Parses nodes until one of `terminators`, which it returns; fails at the end of input when a
    // terminator was expected.
    const TemplateToken* parse_body(NodeList& out, std::initializer_list<std::string_view> terminators,
                                    std::string_view block, std::size_t depth, std::size_t open_line = 0) {
        // pos_ is shared with every handler and nested call, so each token is consumed once, by
        // whichever call is reading at that point.
        while (pos_ < tokens_.size()) {
            const TemplateToken& tok = tokens_[pos_++];
            switch (tok.kind) {
                case TemplateToken::Kind::Text: {
                    auto node = std::make_unique<TextNode>();
                    node->line = tok.line;
                    node->text = tok.text;
                    // Text made only of ASCII whitespace, including empty text, is blank.
                    node->blank = std::all_of(tok.text.begin(), tok.text.end(), is_ascii_space);
                    out.push_back(std::move(node));
                    break;
                }
                case TemplateToken::Kind::Output: {
                    auto node = std::make_unique<OutputNode>();
                    node->line = tok.line;
                    // An output with empty markup, like {{ }}, produces no node.
                    if (!parse_output_markup(tok.text, tok.line, node->expression)) break;
                    out.push_back(std::move(node));
                    break;
                }
                case TemplateToken::Kind::Tag: {
                    // A tag the tokenizer marked as malformed fails at once.
                    if (tok.malformed) {
                        throw_syntax(
                            "Tag '" + std::string(tok.text) + "' was not properly terminated with regexp: /\\%\\}/",
                            tok.line);
                    }
                    // Terminators are matched before the tag table, so endif closes the innermost
                    // if rather than reaching parse_tag. The returned pointer points into tokens_,
                    // which does not change during a parse.
                    for (auto t : terminators) {
                        if (tok.name == t) return &tok;
                    }
                    parse_tag(tok, out, block, depth);
                    break;
                }
            }
        }
        // The error points at the line of the tag that opened the block.
        if (terminators.size() != 0) throw_syntax("'" + std::string(block) + "' tag was never closed", open_line);
        return nullptr;
    }

    // Returns false, and adds no node, when the markup has no tokens.
    bool parse_output_markup(std::string_view markup, std::size_t line, FilteredExpression& fe) {
        MarkupParser p(markup, line, limits_.max_nesting_depth, stack_);
        if (p.at_end()) return false;
        fe = p.filtered_expression();
        p.expect_end();
        return true;
    }

    // Called before a block's body is parsed: with a limit of 100, a block opened at depth 100
    // fails.
    void enter(std::size_t depth, std::size_t line) {
        if (depth + 1 > limits_.max_nesting_depth) {
            throw_syntax("Nesting too deep (more than " + std::to_string(limits_.max_nesting_depth) + " blocks)", line);
        }
        if (stack_.exhausted()) throw_stack_exhausted(stack_, line);
    }

    template <typename T>
    std::unique_ptr<T> make(const TemplateToken& tok) {
        auto node = std::make_unique<T>();
        node->line = tok.line;
        return node;
    }

    // One handler per tag (it reads the tag's name, markup and line from its token); the table in
    // parse_tag maps a tag name to it.
    using TagHandler = void (TemplateParser::*)(const TemplateToken&, NodeList&, std::size_t);
    struct TagEntry {
        std::string_view name;
        TagHandler handler;
    };
    // Tag names are matched linearly against the table. else, elsif, when and any name starting
    // with end reach the code below only when no enclosing block takes them as a terminator, as
    // with endif inside a for.
    void parse_tag(const TemplateToken& tok, NodeList& out, std::string_view enclosing, std::size_t depth) {
        static constexpr TagEntry kTagHandlers[] = {
            {"assign", &TemplateParser::tag_assign},
            {"capture", &TemplateParser::tag_capture},
            {"if", &TemplateParser::tag_if},
            {"unless", &TemplateParser::tag_if},
            {"case", &TemplateParser::tag_case},
            {"for", &TemplateParser::tag_for},
            {"tablerow", &TemplateParser::tag_tablerow},
            {"break", &TemplateParser::tag_interrupt},
            {"continue", &TemplateParser::tag_interrupt},
            {"cycle", &TemplateParser::tag_cycle},
            {"increment", &TemplateParser::tag_counter},
            {"decrement", &TemplateParser::tag_counter},
            {"echo", &TemplateParser::tag_echo},
            {"ifchanged", &TemplateParser::tag_ifchanged},
            {"include", &TemplateParser::tag_partial},
            {"render", &TemplateParser::tag_partial},
            {"raw", &TemplateParser::tag_raw},
            {"doc", &TemplateParser::tag_doc},
            {"comment", &TemplateParser::tag_comment},
            {"#", &TemplateParser::tag_inline_comment},
            {"liquid", &TemplateParser::tag_liquid},
        };
        for (const TagEntry& entry : kTagHandlers) {
            if (entry.name == tok.name) return (this->*entry.handler)(tok, out, depth);
        }
        const std::string_view name = tok.name;
        if (name == "else" || name == "elsif" || name == "when" || name.substr(0, 3) == "end") {
            if (enclosing.empty()) throw_syntax("Unexpected tag '" + std::string(name) + "'", tok.line);
            throw_syntax("Unexpected tag '" + std::string(name) + "' in '" + std::string(enclosing) + "'", tok.line);
        }
        throw_syntax("Unknown tag '" + std::string(name) + "'", tok.line);
    }

    // The target is the leading run of name characters, kept as written, so `a.b[0] = 1` has
    // target a.b[0]. Only whitespace may sit between the target and the =.
    void tag_assign(const TemplateToken& tok, NodeList& out, std::size_t) {
        const std::string_view markup = tok.text;
        const std::size_t line = tok.markup_line;
        auto node = make<AssignNode>(tok);
        std::size_t i = 0;
        while (i < markup.size() && is_variable_signature(markup[i])) ++i;
        std::size_t j = i;
        while (j < markup.size() && is_ascii_space(markup[j])) ++j;
        if (i == 0 || j >= markup.size() || markup[j] != '=') {
            throw_syntax("Syntax Error in 'assign' - Valid syntax: assign [var] = [source]", line);
        }
        node->target = std::string(markup.substr(0, i));
        // The right-hand side is parsed from just after the =, so `x = y | upcase` parses `y |
        // upcase`.
        MarkupParser p(markup.substr(j + 1), line, limits_.max_nesting_depth, stack_);
        // An empty right-hand side assigns nil, as the reference reads it.
        if (!p.at_end()) node->expression = p.filtered_expression();
        p.expect_end();
        // Assign writes no output, so it is always blank.
        node->blank = true;
        out.push_back(std::move(node));
    }

    // Characters before the name are skipped, so a quoted name such as 'x' captures into x.
    void tag_capture(const TemplateToken& tok, NodeList& out, std::size_t depth) {
        const std::string_view markup = tok.text;
        const std::size_t line = tok.markup_line;
        auto node = make<CaptureNode>(tok);
        std::size_t i = 0;
        while (i < markup.size() && !is_variable_signature(markup[i])) ++i;
        std::size_t start = i;
        while (i < markup.size() && is_variable_signature(markup[i])) ++i;
        if (i == start) throw_syntax("Syntax Error in 'capture' - Valid syntax: capture [var]", line);
        node->target = std::string(markup.substr(start, i - start));
        enter(depth, tok.line);
        parse_body(node->body, {"endcapture"}, "capture", depth + 1, tok.line);
        node->blank = true;
        out.push_back(std::move(node));
    }

    // unless negates only the first branch; any elsif and else branches that follow are plain.
    void tag_if(const TemplateToken& tok, NodeList& out, std::size_t depth) {
        const std::string_view name = tok.name;
        const std::string_view markup = tok.text;
        const std::size_t line = tok.markup_line;
        auto node = make<IfNode>(tok);
        IfNode::Branch first;
        first.negate = name == "unless";
        first.condition = parse_condition(markup, line);
        node->branches.push_back(std::move(first));
        enter(depth, tok.line);
        std::string end_name = "end" + std::string(name);
        // Each pass fills the last branch's body and stops at the next elsif, else or matching end
        // tag, opening a new branch for the first two.
        while (true) {
            const TemplateToken* end =
                parse_body(node->branches.back().body, {"elsif", "else", end_name}, name, depth + 1, tok.line);
            if (end->name == end_name) break;
            IfNode::Branch branch;
            if (end->name == "elsif") {
                branch.condition = parse_condition(end->text, end->markup_line);
            } else {
                branch.is_else = true;
            }
            node->branches.push_back(std::move(branch));
        }
        node->blank =
            std::all_of(node->branches.begin(), node->branches.end(), [](const auto& b) { return all_blank(b.body); });
        // When every branch is blank, their whitespace text is dropped.
        if (node->blank) {
            for (auto& b : node->branches) drop_blank_text(b.body);
        }
        out.push_back(std::move(node));
    }

    void tag_case(const TemplateToken& tok, NodeList& out, std::size_t depth) {
        const std::string_view markup = tok.text;
        const std::size_t line = tok.markup_line;
        auto node = make<CaseNode>(tok);
        MarkupParser p(markup, line, limits_.max_nesting_depth, stack_);
        node->subject = p.expression();
        p.expect_end();
        enter(depth, tok.line);
        NodeList ignored;
        // Anything between case and the first when is parsed and discarded.
        const TemplateToken* end = parse_body(ignored, {"when", "else", "endcase"}, "case", depth + 1, tok.line);
        // Values are stored first so that branches can point at them once the vector stops moving.
        std::vector<std::pair<std::vector<std::size_t>, bool>> pending;
        while (end->name != "endcase") {
            std::vector<std::size_t> value_indices;
            bool is_else = end->name == "else";
            if (!is_else) {
                MarkupParser wp(end->text, end->markup_line, limits_.max_nesting_depth, stack_);
                // Like the reference's default (lax) reading, values end at the first token that is
                // neither a comma nor `or`; the rest of the markup is ignored.
                do {
                    value_indices.push_back(node->values.size());
                    node->values.push_back(wp.expression());
                } while (wp.consume_if(MarkupKind::Comma) || wp.consume_id("or"));
            }
            node->bodies.emplace_back();
            pending.emplace_back(std::move(value_indices), is_else);
            end = parse_body(node->bodies.back(), {"when", "else", "endcase"}, "case", depth + 1, tok.line);
        }
        // Each when value gets its own branch pointing at the shared body index. So `when 1, 2`
        // followed by else yields branches for values 0 and 1 on body 0, and an else branch on
        // body 1.
        for (std::size_t b = 0; b < pending.size(); ++b) {
            if (pending[b].second) {
                node->branches.push_back({true, nullptr, b});
            } else {
                for (auto vi : pending[b].first) node->branches.push_back({false, &node->values[vi], b});
            }
        }
        node->blank = std::all_of(node->bodies.begin(), node->bodies.end(), all_blank);
        if (node->blank) {
            for (auto& b : node->bodies) drop_blank_text(b);
        }
        out.push_back(std::move(node));
    }

    void tag_for(const TemplateToken& tok, NodeList& out, std::size_t depth) {
        const std::string_view markup = tok.text;
        const std::size_t line = tok.markup_line;
        auto node = make<ForNode>(tok);
        MarkupParser p(markup, line, limits_.max_nesting_depth, stack_);
        // For `for item in products`, the variable is item and the collection is products;
        // loop_name joins them as item-products, using the collection's source text.
        node->variable = std::string(p.consume(MarkupKind::Id).text);
        if (!p.consume_id("in")) throw_syntax("For loops require an 'in' clause", line);
        node->collection = p.expression();
        node->loop_name = node->variable + "-" + node->collection.text;
        // reversed is read only directly after the collection, before any attribute.
        if (p.consume_id("reversed")) node->params.reversed = true;
        parse_loop_attributes(p, node->params);
        enter(depth, tok.line);
        // An else ends the main body and starts else_body, which must end with endfor.
        const TemplateToken* end = parse_body(node->body, {"else", "endfor"}, "for", depth + 1, tok.line);
        if (end->name == "else") parse_body(node->else_body, {"endfor"}, "for", depth + 1, tok.line);
        node->blank = all_blank(node->body) && all_blank(node->else_body);
        if (node->blank) {
            drop_blank_text(node->body);
            drop_blank_text(node->else_body);
        }
        out.push_back(std::move(node));
    }

    // Unlike for, tablerow computes no blank flag and has no else body.
    void tag_tablerow(const TemplateToken& tok, NodeList& out, std::size_t depth) {
        const std::string_view markup = tok.text;
        const std::size_t line = tok.markup_line;
        auto node = make<TablerowNode>(tok);
        MarkupParser p(markup, line, limits_.max_nesting_depth, stack_);
        node->variable = std::string(p.consume(MarkupKind::Id).text);
        if (!p.consume_id("in"))
            throw_syntax("Syntax Error in 'tablerow loop' - Valid syntax: tablerow [item] in [collection] cols=3",
                         line);
        node->collection = p.expression();
        parse_tablerow_attributes(p, *node);
        enter(depth, tok.line);
        parse_body(node->body, {"endtablerow"}, "tablerow", depth + 1, tok.line);
        out.push_back(std::move(node));
    }

    void tag_interrupt(const TemplateToken& tok, NodeList& out, std::size_t) {
        const std::string_view name = tok.name;
        auto node = make<InterruptNode>(tok);
        node->kind = name == "break" ? Interrupt::Break : Interrupt::Continue;
        out.push_back(std::move(node));
    }

    // A first expression followed by a colon names the group, as in cycle 'g': 'a', 'b'.
    void tag_cycle(const TemplateToken& tok, NodeList& out, std::size_t) {
        const std::string_view markup = tok.text;
        const std::size_t line = tok.markup_line;
        auto node = make<CycleNode>(tok);
        MarkupParser p(markup, line, limits_.max_nesting_depth, stack_);
        Expression first = p.expression();
        if (p.consume_if(MarkupKind::Colon)) {
            node->group = std::make_unique<Expression>(std::move(first));
            node->values.push_back(p.expression());
        } else {
            node->values.push_back(std::move(first));
        }
        while (p.consume_if(MarkupKind::Comma)) node->values.push_back(p.expression());
        p.expect_end();
        // The key joins each value's source text, each followed by a 0x1F separator, so spacing
        // between values does not change it: 'a','b' and 'a', 'b' share one key.
        for (const auto& v : node->values) {
            node->key += v.text;
            node->key += '\x1f';
        }
        out.push_back(std::move(node));
    }

    // The whole stripped markup becomes the counter's name, unchecked.
    void tag_counter(const TemplateToken& tok, NodeList& out, std::size_t) {
        const std::string_view name = tok.name;
        const std::string_view markup = tok.text;
        auto node = make<CounterNode>(tok);
        node->variable = std::string(strip(markup));
        node->increment = name == "increment";
        out.push_back(std::move(node));
    }

    // echo builds the same node as {{ }} from its markup.
    void tag_echo(const TemplateToken& tok, NodeList& out, std::size_t) {
        const std::string_view markup = tok.text;
        const std::size_t line = tok.markup_line;
        auto node = make<OutputNode>(tok);
        if (parse_output_markup(markup, line, node->expression)) out.push_back(std::move(node));
    }

    // Blank when its body is, but its whitespace text is kept.
    void tag_ifchanged(const TemplateToken& tok, NodeList& out, std::size_t depth) {
        auto node = make<IfchangedNode>(tok);
        enter(depth, tok.line);
        parse_body(node->body, {"endifchanged"}, "ifchanged", depth + 1, tok.line);
        node->blank = all_blank(node->body);
        out.push_back(std::move(node));
    }

    void tag_partial(const TemplateToken& tok, NodeList& out, std::size_t) {
        const std::string_view name = tok.name;
        out.push_back(parse_partial(tok, name == "render"));
    }

    // Expects the tokenizer to emit the raw content as one Text token named raw_body, followed by
    // an endraw tag. An empty body adds no node.
    void tag_raw(const TemplateToken& tok, NodeList& out, std::size_t) {
        if (pos_ < tokens_.size() && tokens_[pos_].kind == TemplateToken::Kind::Text &&
            tokens_[pos_].name == "raw_body") {
            auto node = make<TextNode>(tokens_[pos_]);
            node->text = tokens_[pos_].text;
            ++pos_;
            if (!node->text.empty()) out.push_back(std::move(node));
        }
        if (pos_ >= tokens_.size() || tokens_[pos_].name != "endraw")
            throw_syntax("'raw' tag was never closed", tok.line);
        ++pos_;
    }

    // The body, if any, is skipped and nothing is emitted.
    void tag_doc(const TemplateToken& tok, NodeList&, std::size_t) {
        const std::string_view markup = tok.text;
        const std::size_t line = tok.markup_line;
        if (!strip(markup).empty()) throw_syntax("Syntax Error in 'doc' - Valid syntax: {% doc %}{% enddoc %}", line);
        if (pos_ < tokens_.size() && tokens_[pos_].name == "raw_body") ++pos_;
        if (pos_ >= tokens_.size() || tokens_[pos_].name != "enddoc")
            throw_syntax("'doc' tag was never closed", tok.line);
        ++pos_;
    }

    void tag_comment(const TemplateToken& tok, NodeList&, std::size_t) { skip_comment(tok); }

    // Every line after the first must be empty or, once its leading whitespace is skipped, start
    // with #; the comment emits no node.
    void tag_inline_comment(const TemplateToken& tok, NodeList&, std::size_t) {
        const std::string_view markup = tok.text;
        const std::size_t line = tok.markup_line;
        for (std::size_t i = markup.find('\n'); i != std::string_view::npos; i = markup.find('\n', i + 1)) {
            std::size_t j = i + 1;
            while (j < markup.size() && is_ascii_space(markup[j])) ++j;
            if (j < markup.size() && markup[j] != '#') {
                throw_syntax("Syntax error in tag '#' - Each line of comments must be prefixed by the '#' character",
                             line);
            }
        }
    }

    void tag_liquid(const TemplateToken& tok, NodeList& out, std::size_t depth) {
        const std::string_view markup = tok.text;
        const std::size_t line = tok.markup_line;
        parse_liquid_tag(markup, line, out, depth);
    }

    Condition parse_condition(std::string_view markup, std::size_t line) {
        MarkupParser p(markup, line, limits_.max_nesting_depth, stack_);
        Condition c = p.condition();
        p.expect_end();
        return c;
    }

    // Commas between attributes are optional and a trailing comma is allowed. A repeated attribute
    // replaces the earlier one, and offset: continue clears any offset expression.
    void parse_loop_attributes(MarkupParser& p, LoopParams& params) {
        while (p.look(MarkupKind::Comma) || p.look(MarkupKind::Id)) {
            p.consume_if(MarkupKind::Comma);
            if (p.at_end()) break;
            std::string_view attr = p.consume(MarkupKind::Id).text;
            p.consume(MarkupKind::Colon);
            if (attr == "limit") {
                params.limit = std::make_unique<Expression>(p.expression());
            } else if (attr == "offset") {
                if (p.look_id("continue")) {
                    p.consume(MarkupKind::Id);
                    params.offset_continue = true;
                    params.offset.reset();
                } else {
                    params.offset = std::make_unique<Expression>(p.expression());
                    params.offset_continue = false;
                }
            } else {
                throw_syntax(
                    "Invalid attribute '" + std::string(attr) + "' in loop. Valid attributes are limit and offset",
                    p.line());
            }
        }
        p.expect_end();
    }

    // The reference reads tablerow's attributes leniently: `name: value` pairs anywhere, unknown
    // names ignored, anything else skipped.
    void parse_tablerow_attributes(MarkupParser& p, TablerowNode& node) {
        while (!p.at_end()) {
            if (!(p.look(MarkupKind::Id) && p.look(MarkupKind::Colon, 1))) {
                p.skip();
                continue;
            }
            std::string_view attr = p.consume(MarkupKind::Id).text;
            p.consume(MarkupKind::Colon);
            // A name and colon that end the markup, like `cols:`, stop the loop without a value.
            if (p.at_end()) break;
            auto value = std::make_unique<Expression>(p.expression());
            if (attr == "limit")
                node.params.limit = std::move(value);
            else if (attr == "offset")
                node.params.offset = std::move(value);
            else if (attr == "cols")
                node.cols = std::move(value);
        }
    }

    // render needs a quoted name, while include takes any expression. Then come an optional with
    // or for expression, an optional `as` alias, and `key: value` arguments, as in render 'card'
    // for products as p, title: x.
    NodePtr parse_partial(const TemplateToken& tok, bool isolated) {
        auto node = make<PartialNode>(tok);
        node->isolated = isolated;
        MarkupParser p(tok.text, tok.markup_line, limits_.max_nesting_depth, stack_);
        if (isolated && !p.look(MarkupKind::String)) {
            throw_syntax("Syntax error in tag 'render' - Template name must be a quoted string", tok.markup_line);
        }
        node->name = p.expression();
        if (p.look_id("with") || p.look_id("for")) {
            // Either keyword puts its expression in `with`; only for sets for_each.
            node->for_each = p.peek().text == "for";
            p.consume(MarkupKind::Id);
            node->with = std::make_unique<Expression>(p.expression());
        }
        if (p.consume_id("as")) node->alias = std::string(p.consume(MarkupKind::Id).text);
        while (p.look(MarkupKind::Comma) || p.look(MarkupKind::Id)) {
            p.consume_if(MarkupKind::Comma);
            // After the alias, every argument must be an Id followed by a colon; a token that is
            // neither comma nor Id ends the loop, and expect_end rejects it.
            std::string key(p.consume(MarkupKind::Id).text);
            p.consume(MarkupKind::Colon);
            node->arguments.emplace_back(std::move(key), p.expression());
        }
        p.expect_end();
        return node;
    }

    // Only comment and endcomment tags are counted, so other tags inside need not be valid; an
    // unterminated tag still fails.
    void skip_comment(const TemplateToken& open) {
        std::size_t nesting = 1;
        while (pos_ < tokens_.size()) {
            const TemplateToken& tok = tokens_[pos_++];
            if (tok.kind != TemplateToken::Kind::Tag) continue;
            if (tok.malformed) {
                throw_syntax("Tag '" + std::string(tok.text) + "' was not properly terminated with regexp: /\\%\\}/",
                             tok.line);
            }
            if (tok.name == "comment") {
                ++nesting;
            } else if (tok.name == "endcomment") {
                if (--nesting == 0) return;
            }
        }
        throw_syntax("'comment' tag was never closed", open.line);
    }

    // The body of `{% liquid %}`: one tag per line, no text and no output markers.
    void parse_liquid_tag(std::string_view markup, std::size_t line, NodeList& out, std::size_t depth) {
        std::vector<TemplateToken> lines;
        std::size_t line_no = line;
        std::size_t start = 0;
        // The <= keeps the text after the last newline in the loop, even when it is empty.
        while (start <= markup.size()) {
            auto nl = markup.find('\n', start);
            std::string_view raw =
                markup.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
            std::string_view text = strip(raw);
            if (!text.empty()) {
                std::size_t i = 0;
                if (text[0] == '#') {
                    i = 1;
                } else {
                    while (i < text.size() && is_word_char(text[i])) ++i;
                }
                if (i == 0)
                    throw_syntax("Syntax error in tag 'liquid' - Unknown tag '" + std::string(text) + "'", line_no);
                TemplateToken tok;
                tok.kind = TemplateToken::Kind::Tag;
                tok.name = text.substr(0, i);
                tok.text = lstrip(text.substr(i));
                tok.line = line_no;
                tok.markup_line = line_no;
                lines.push_back(tok);
            }
            if (nl == std::string_view::npos) break;
            start = nl + 1;
            ++line_no;
        }
        TemplateParser inner(std::move(lines), limits_);
        NodeList nodes;
        inner.parse_body(nodes, {}, "liquid", depth);
        for (auto& n : nodes) out.push_back(std::move(n));
    }

    std::vector<TemplateToken> tokens_;
    const Limits& limits_;
    // Measured where parsing starts: the nesting limit assumes a thread with room, one with a
    // small stack stops earlier.
    text::StackRoom stack_{kMaxParseStackBytes};
    // Index of the next token; raw, doc and comment advance it past the tokens they absorb.
    std::size_t pos_ = 0;
};

}  // namespace

// The returned template owns the node tree; limits bounds nesting during the parse.
std::unique_ptr<ParsedTemplate> parse_template(std::string_view source, const Limits& limits) {
    auto parsed = std::make_unique<ParsedTemplate>();
    TemplateParser parser(tokenize_template(source), limits);
    parsed->nodes = parser.parse_document();
    return parsed;
}

}  // namespace vantel_parlan::liquid
