// Render configurations as JSON text from a caller: read into the input model, then rendered by
// the format the first byte chooses. Reading refuses bad input with an error value; a prompt
// rendered from a valid configuration is valid UTF-8 and the same on a second render.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_support.hpp"
#include "templating/input_model.hpp"
#include "templating/render.hpp"

using namespace vantel_parlan;

namespace {

template <typename Rendered>
void check_prompt(const Rendered& first, const Rendered& second) {
    fuzz::check(first.ok() == second.ok(), "a render succeeds or fails the same way twice");
    if (!first.ok()) return;
    fuzz::check_utf8(first.value(), "rendered prompt is valid UTF-8");
    fuzz::check(first.value() == second.value(), "a second render gives the same prompt");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string_view text = fuzz::as_text(data + 1, size - 1);
    const auto config = templating::Json::parse(text, nullptr, false);
    if (config.is_discarded()) return 0;
    switch (data[0] % 3) {
        case 0: {
            const auto options = templating::read_render_vrk3_options(config);
            if (!options.ok()) return 0;
            check_prompt(templating::render_vrk3(options.value()), templating::render_vrk3(options.value()));
            break;
        }
        case 1: {
            const auto options = templating::read_render_vrk4_options(config);
            if (!options.ok()) return 0;
            check_prompt(templating::render_vrk4(options.value()), templating::render_vrk4(options.value()));
            break;
        }
        default: {
            const auto options = templating::read_render_vrk4_options(config);
            if (!options.ok()) return 0;
            check_prompt(templating::render_vrk5(options.value()), templating::render_vrk5(options.value()));
            break;
        }
    }
    return 0;
}
