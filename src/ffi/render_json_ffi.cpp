// Rendering from C with the configuration given as JSON text, through the C++ API's calls.
#include <string>
#include <string_view>

#include "ffi/render_record.hpp"
#include "vantel_parlan/parlan.h"
#include "vantel_parlan/render.hpp"

namespace {

namespace ffi = vantel_parlan::ffi;

// Runs a JSON configuration render through render_record. A NULL pointer, a failed render or an
// exception each come back as an error in a new CRenderResult, and a prompt holding a NUL byte is
// replaced by fixed text.
template <class Render>
CRenderResult* render_json_record(const char* config_json, Render render) noexcept {
    return ffi::render_record(ffi::NulPrompt::FixedText, [&]() -> vantel_parlan::Result<std::string> {
        // Thrown so that render_record's CallFailure handler reports it with the invalid-argument
        // kind, before a string_view reads the pointer.
        if (config_json == nullptr) throw ffi::CallFailure{"null config pointer"};
        return render(std::string_view(config_json));
    });
}

}  // namespace

extern "C" {

// The three entries differ only in the C++ render they pass along.
CRenderResult* parlan_render_vrk3_json(const char* config_json) {
    return render_json_record(config_json, vantel_parlan::render_vrk3_json);
}

CRenderResult* parlan_render_vrk4_json(const char* config_json) {
    return render_json_record(config_json, vantel_parlan::render_vrk4_json);
}

CRenderResult* parlan_render_vrk5_json(const char* config_json) {
    return render_json_record(config_json, vantel_parlan::render_vrk5_json);
}

}  // extern "C"
