// Rendering from C with the configuration given as JSON text, through the C++ API's calls.
#include <exception>
#include <string>
#include <string_view>

#include "ffi/c_strings.hpp"
#include "ffi/guarded_call.hpp"
#include "vantel_parlan/parlan.h"
#include "vantel_parlan/render.hpp"

namespace {

namespace ffi = vantel_parlan::ffi;

// A text handed to C cannot hold a NUL of its own.
std::string_view without_nul(const std::string& text, std::string_view replacement) {
    return text.find('\0') == std::string::npos ? std::string_view(text) : replacement;
}

template <class Render>
CRenderResult* render_json_record(const char* config_json, Render render) noexcept {
    auto* record = new (std::nothrow) CRenderResult();
    if (record == nullptr) return nullptr;
    try {
        if (config_json == nullptr) {
            record->error = ffi::copy_c_string("null config pointer");
            record->error_kind = PARLAN_ERROR_INVALID_ARGUMENT;
            return record;
        }
        const vantel_parlan::Result<std::string> rendered = render(std::string_view(config_json));
        if (rendered.ok()) {
            record->result = ffi::copy_c_string(without_nul(rendered.value(), "result contained null bytes"));
        } else {
            record->error = ffi::copy_c_string(without_nul(rendered.error().message(), "error message contained null bytes"));
            record->error_kind = static_cast<int>(rendered.error().kind());
        }
    } catch (...) {
        return ffi::with_error(record, [] { return ffi::internal_failure_message(std::current_exception()); });
    }
    return record;
}

}  // namespace

extern "C" {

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
