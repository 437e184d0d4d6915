/*
 * Turns template source into a parsed tree, binds its filter and test names once, and renders that
 * tree into a string. An Environment owns a shared EnvironmentState holding the options and the
 * user filter table. `parse` checks the size limit, parses with the state's lexer options,
 * resolves names against that state, and wraps the body, its pool and the state pointer in a
 * Template. `set_filter` replaces the state with a changed copy rather than editing it, so each
 * Template keeps the table it was resolved against. Both render paths catch exceptions and return
 * them as an Error carrying the renderer's current line.
 */
#include <exception>
#include <new>

#include "jinja/jinja.hpp"
#include "jinja/parser.hpp"
#include "jinja/renderer.hpp"

namespace vantel_parlan::jinja {
namespace {

// Binds every filter and test name to its implementation once, so renders skip the lookup.
// Unknown names stay unbound and fail only if the render reaches them, as in the reference.
class NameResolver {
public:
    // Holds only a reference, so the state must outlive the resolver; `parse` builds it and drops
    // it inside a single call.
    explicit NameResolver(const EnvironmentState& state) : state_(state) {}

    void resolve(Body& body) {
        for (auto& stmt : body) resolve(*stmt);
    }

private:
    // Reaches every expression a statement can own: its own expression and body, then the detail's
    // conditions, values, parameter defaults, extra bodies and else body. A slot missed here would
    // keep an unbound filter.
    void resolve(Stmt& stmt) {
        if (stmt.expr) resolve(*stmt.expr);
        resolve(stmt.body);
        if (!stmt.detail) return;
        StmtDetail& more = *stmt.detail;
        if (more.condition) resolve(*more.condition);
        for (auto& e : more.conditions) resolve(*e);
        for (auto& e : more.values) resolve(*e);
        for (auto& p : more.params)
            if (p.default_value) resolve(*p.default_value);
        for (auto& b : more.bodies) resolve(b);
        resolve(more.else_body);
    }

    void resolve(Expr& expr) {
        if (expr.kind == ExprKind::Filter) {
            // A user filter wins over a built-in of the same name. The stored pointer points into
            // the state's map, which stays valid because the Template holds that same state and
            // `set_filter` never edits a state in place.
            auto it = state_.filters.find(std::string(expr.name));
            if (it != state_.filters.end()) {
                expr.user_filter_impl = true;
                expr.impl.user_filter = &it->second;
            } else {
                // `find_builtin_filter` returns null for an unknown name, and that null is what
                // stays in the tree.
                expr.impl.builtin_filter = find_builtin_filter(expr.name);
            }
        } else if (expr.kind == ExprKind::Test) {
            // Tests are looked up only among the built-ins; user filters never shadow them.
            expr.impl.builtin_test = find_builtin_test(expr.name);
        }
        // Children can be null slots, so each one is checked before it is walked.
        for (auto& c : expr.children)
            if (c) resolve(*c);
        if (expr.detail)
            for (auto& [k, v] : expr.detail->kwargs)
                if (v) resolve(*v);
    }

    const EnvironmentState& state_;
};

}  // namespace

Template::Template(std::shared_ptr<const Parsed> parsed, std::shared_ptr<const EnvironmentState> state)
    : parsed_(std::move(parsed)), state_(std::move(state)) {}

namespace {

// Both forms of the variables take the same way, so that errors and limits cannot drift apart.
template <typename Variables>
Result<std::string> render_parsed(const Template::Parsed& parsed, const EnvironmentState& state,
                                  const Variables& variables) {
    std::string out;
    Renderer renderer(state, out);
    // `bad_alloc` is caught before `std::exception` because it derives from it; in the other order
    // the generic handler would take it and the out-of-memory error would lose its last flag.
    try {
        renderer.run(parsed.body, variables);
    } catch (const EvalError& e) {
        return Error{e.message, renderer.current_line()};
    } catch (const std::bad_alloc&) {
        return Error{"out of memory while rendering", renderer.current_line(), 0, true};
    } catch (const std::exception& e) {
        return Error{e.what(), renderer.current_line()};
    }
    return out;
}

}  // namespace

Result<std::string> Template::render(const nlohmann::ordered_json& variables) const {
    return render_parsed(*parsed_, *state_, variables);
}

Result<std::string> Template::render(const Value& variables) const {
    return render_parsed(*parsed_, *state_, variables);
}

// Each Environment starts with its own fresh state, so two environments never share a filter
// table.
Environment::Environment(Options options) : state_(std::make_shared<EnvironmentState>()) {
    state_->options = std::move(options);
}

const Options& Environment::options() const { return state_->options; }

void Environment::set_filter(std::string name, FilterFunction filter) {
    // Templates already parsed keep the table they were parsed with.
    auto next = std::make_shared<EnvironmentState>(*state_);
    next->filters[std::move(name)] = std::move(filter);
    state_ = std::move(next);
}

Result<std::shared_ptr<const Template>> Environment::parse(std::string_view source) const {
    // Size is checked before any parsing work. For example, a 70000-byte source against a 65536
    // limit returns "template too large (70000 bytes; limit 65536)".
    if (source.size() > state_->options.limits.max_source_bytes) {
        return Error{"template too large (" + std::to_string(source.size()) + " bytes; limit " +
                     std::to_string(state_->options.limits.max_source_bytes) + ")"};
    }
    try {
        LexerOptions lexer{state_->options.trim_blocks, state_->options.lstrip_blocks,
                           state_->options.keep_trailing_newline};
        auto parsed = std::make_shared<Template::Parsed>();
        // The pool is created inside the Parsed object that will also own the body, so the two are
        // released together.
        auto body = parse_template(source, lexer, state_->options.limits.max_nesting_depth, parsed->pool);
        if (!body) return body.error();
        // Resolution runs against the same `state_` that the new Template keeps, which keeps the
        // user filter pointers tied to a state that lives as long as the template.
        NameResolver(*state_).resolve(*body);
        parsed->body = std::move(*body);
        return std::make_shared<const Template>(std::move(parsed), state_);
    } catch (const std::bad_alloc&) {
        return Error{"out of memory while parsing", 0, 0, true};
    } catch (const std::exception& e) {
        return Error{e.what()};
    }
}

std::optional<Error> Environment::add_template(std::string name, std::string_view source) {
    auto parsed = parse(source);
    if (!parsed) return parsed.error();
    try {
        // A name that is already present is replaced. Only this insertion is inside the try,
        // because `parse` already reports its own failures as an Error.
        templates_[std::move(name)] = std::move(*parsed);
    } catch (const std::bad_alloc&) {
        return Error{"out of memory while parsing", 0, 0, true};
    } catch (const std::exception& e) {
        return Error{e.what()};
    }
    return std::nullopt;
}

std::shared_ptr<const Template> Environment::get_template(std::string_view name) const {
    auto it = templates_.find(name);
    // A missing name gives null, and both `render` overloads turn that into a "not found" error.
    return it == templates_.end() ? nullptr : it->second;
}

Result<std::string> Environment::render(std::string_view name, const nlohmann::ordered_json& variables) const {
    auto tmpl = get_template(name);
    if (!tmpl) return Error{"template '" + std::string(name) + "' not found"};
    return tmpl->render(variables);
}

Result<std::string> Environment::render(std::string_view name, const Value& variables) const {
    auto tmpl = get_template(name);
    if (!tmpl) return Error{"template '" + std::string(name) + "' not found"};
    return tmpl->render(variables);
}

}  // namespace vantel_parlan::jinja
