// The C++ API's render calls: records or configuration text in, the core's render, the prompt
// or an Error out.
#include "vantel_parlan/render.hpp"

#include "api/conversion.hpp"
#include "json/record_reader.hpp"
#include "templating/input_model.hpp"
#include "templating/render.hpp"

namespace vantel_parlan {

namespace {

// An options conversion failure is already a public Error and is returned as it is; only the core
// render's error needs api::to_error.
template <class Options, class Render>
Result<std::string> render_with(Result<Options> options, Render render) {
    if (!options) return std::move(options).error();
    auto prompt = render(*options);
    if (!prompt) return api::to_error(prompt.error());
    return std::move(prompt).value();
}

// A configuration is a record: a key given twice is reported, not collapsed.
template <class Read, class Render>
Result<std::string> render_json(std::string_view config_json, Read read, Render render) {
    // Keys given twice make this parse fail rather than keeping one of the values.
    auto config = json::parse_json_text(config_json, json::DuplicateKeys::Refuse);
    // Text that is not JSON and a record the reader rejects both come back as configuration errors
    // with the same "Invalid config: " prefix; a render failure after that is converted like the
    // record-based calls.
    if (!config) return api::config_error("Invalid config: ", config.error());
    auto options = read(*config);
    if (!options) return api::config_error("Invalid config: ", options.error());
    auto prompt = render(*options);
    if (!prompt) return api::to_error(prompt.error());
    return std::move(prompt).value();
}

}  // namespace

Result<std::string> render_vrk3(const RenderVrk3Options& options) {
    return render_with(api::to_core(options), [](const auto& o) { return templating::render_vrk3(o); });
}
Result<std::string> render_vrk4(const RenderVrk4Options& options) {
    return render_with(api::to_core(options), [](const auto& o) { return templating::render_vrk4(o); });
}
// vrk5 takes the vrk4 options type and converter; only the core render call differs.
Result<std::string> render_vrk5(const RenderVrk4Options& options) {
    return render_with(api::to_core(options), [](const auto& o) { return templating::render_vrk5(o); });
}

Result<std::string> render_vrk3_json(std::string_view config_json) {
    return render_json(config_json, templating::read_render_vrk3_options,
                       [](const auto& o) { return templating::render_vrk3(o); });
}
Result<std::string> render_vrk4_json(std::string_view config_json) {
    return render_json(config_json, templating::read_render_vrk4_options,
                       [](const auto& o) { return templating::render_vrk4(o); });
}
Result<std::string> render_vrk5_json(std::string_view config_json) {
    // As in render_vrk5, the vrk4 options reader is used and only the render step is vrk5's.
    return render_json(config_json, templating::read_render_vrk4_options,
                       [](const auto& o) { return templating::render_vrk5(o); });
}

}  // namespace vantel_parlan
