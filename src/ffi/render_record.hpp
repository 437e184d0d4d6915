#pragma once
// The one place that packs the outcome of a render into a new CRenderResult, for every render
// entry of the C interface (records, JSON configuration, chat templates).
#include <exception>
#include <new>
#include <string>
#include <string_view>

#include "error/parlan_error.hpp"
#include "ffi/c_error_kind.hpp"
#include "ffi/c_strings.hpp"
#include "ffi/guarded_call.hpp"
#include "vantel_parlan/error.hpp"
#include "vantel_parlan/parlan.h"

namespace vantel_parlan::ffi {

// A failure that ends a call with its own message and C kind rather than the internal-failure
// ones: a NULL argument, a C record that cannot be read. A render may return it or throw it.
struct CallFailure {
    std::string message;
    int kind = PARLAN_ERROR_INVALID_ARGUMENT;
};

inline std::string failure_text(const error::ParlanError& failure) { return failure.to_string(); }
inline int failure_kind(const error::ParlanError& failure) noexcept { return c_error_kind(failure.kind()); }
inline std::string failure_text(const Error& failure) { return failure.message(); }
inline int failure_kind(const Error& failure) noexcept { return static_cast<int>(failure.kind()); }
inline std::string failure_text(const CallFailure& failure) { return failure.message; }
inline int failure_kind(const CallFailure& failure) noexcept { return failure.kind; }

// What becomes of a prompt that holds a NUL byte, which a C string cannot carry: the record
// calls hand back a fixed text in its place, the chat-template calls fail.
enum class NulPrompt : bool { FixedText, Failure };

// Runs `render` (it returns a result of the prompt with one of the failures above) and packs the
// outcome; nothing escapes. Exactly one of result and error is set; null only when memory runs out.
template <class Render>
CRenderResult* render_record(NulPrompt nul_prompt, Render render) noexcept {
    prepare_thread_for_exceptions();
    auto* record = new (std::nothrow) CRenderResult();
    if (record == nullptr) return nullptr;
    try {
        const auto rendered = render();
        if (rendered.ok()) {
            const std::string& prompt = rendered.value();
            if (prompt.find('\0') == std::string::npos) {
                record->result = copy_c_string(prompt);
            } else if (nul_prompt == NulPrompt::FixedText) {
                record->result = copy_c_string("result contained null bytes");
            } else {
                record->error = copy_c_string("result contained null bytes");
                record->error_kind = PARLAN_ERROR_INVALID_ARGUMENT;
            }
        } else {
            const std::string message = failure_text(rendered.error());
            record->error =
                copy_c_string(message.find('\0') == std::string::npos ? std::string_view(message)
                                                                      : "error message contained null bytes");
            record->error_kind = failure_kind(rendered.error());
        }
    } catch (const CallFailure& failure) {
        CRenderResult* failed = with_error(record, [&] { return failure.message; });
        if (failed != nullptr) failed->error_kind = failure.kind;
        return failed;
    } catch (...) {
        return with_error(record, [] { return internal_failure_message(std::current_exception()); });
    }
    return record;
}

}  // namespace vantel_parlan::ffi
