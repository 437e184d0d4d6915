// The public face of the engine: parsing into an immutable template and rendering it, with every
// failure turned into an Error value.
#include <new>

#include "liquid/engine_error.hpp"
#include "liquid/liquid.hpp"
#include "liquid/parser.hpp"
#include "liquid/render_context.hpp"

namespace vantel_parlan::liquid {

struct TemplateData {
    std::string source;
    std::unique_ptr<ParsedTemplate> parsed;
};

std::string Error::to_string() const {
    std::string out = kind == ErrorKind::Syntax ? "Liquid syntax error" : "Liquid error";
    if (line != 0) out += " (line " + std::to_string(line) + ")";
    out += ": ";
    out += message;
    return out;
}

namespace {

Error to_error(const EngineError& e) { return Error{e.message, e.line, e.kind, {}}; }

}  // namespace

Result<Template> Template::parse(std::string_view source, const Limits& limits) {
    if (source.size() > limits.max_source_bytes) {
        return Error{"Template too large (" + std::to_string(source.size()) + " bytes; limit " +
                         std::to_string(limits.max_source_bytes) + ")",
                     0,
                     ErrorKind::Syntax,
                     {}};
    }
    try {
        auto data = std::make_shared<TemplateData>();
        data->source = std::string(source);
        data->parsed = parse_template(data->source, limits);
        return Template(std::move(data));
    } catch (const EngineError& e) {
        return to_error(e);
    } catch (const std::bad_alloc&) {
        return Error{"out of memory while parsing", 0, ErrorKind::Syntax, {}, true};
    } catch (const std::exception& e) {
        return Error{std::string("internal error while parsing: ") + e.what(), 0, ErrorKind::Syntax, {}};
    }
}

Result<std::string> Template::render(const nlohmann::ordered_json& variables, const RenderOptions& options,
                                     const Partials* partials) const {
    try {
        if (!variables.is_object() && !variables.is_null()) {
            return Error{"template variables must be an object", 0, ErrorKind::Render, {}};
        }
        RenderShared shared;
        shared.options = &options;
        shared.partials = partials;
        RenderContext ctx(&variables, shared, 0, false);
        std::string out;
        ctx.render_nodes(data_->parsed->nodes, out);
        return out;
    } catch (const EngineError& e) {
        return to_error(e);
    } catch (const std::bad_alloc&) {
        return Error{"out of memory while rendering", 0, ErrorKind::Render, {}, true};
    } catch (const std::exception& e) {
        return Error{std::string("internal error while rendering: ") + e.what(), 0, ErrorKind::Render, {}};
    }
}

}  // namespace vantel_parlan::liquid
