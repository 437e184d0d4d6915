// Model chat templates through the C interface: a parsed-template handle (new, render, free)
// and a one-call render. Variables arrive as the JSON text of one object.
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ffi/c_error_kind.hpp"
#include "ffi/c_strings.hpp"
#include "ffi/guarded_call.hpp"
#include "ffi/render_record.hpp"
#include "json/record_reader.hpp"
#include "templating/chat_template.hpp"
#include "vantel_parlan/parlan.h"

// The handle: the parsed template, or why it did not parse. Never changed after creation, so
// renders on several threads only read it.
struct ParlanChatTemplate {
    std::optional<vantel_parlan::templating::ChatTemplate> parsed;
    std::optional<vantel_parlan::ffi::CallFailure> failure;
    char* error = nullptr;  // owned; the failure's text, for parlan_chat_template_error
};

namespace {

namespace ffi = vantel_parlan::ffi;
namespace tpl = vantel_parlan::templating;
using vantel_parlan::error::ParlanError;
using vantel_parlan::error::ParlanResult;

template <typename T>
using CallResult = vantel_parlan::error::Result<T, ffi::CallFailure>;

ffi::CallFailure call_failure(const ParlanError& error) { return {error.to_string(), ffi::c_error_kind(error.kind())}; }

// Template text is taken as it is: invalid UTF-8 there is refused by the parse, not replaced.
CallResult<tpl::ChatTemplate> parse_template(const char* text) {
    if (text == nullptr) return ffi::CallFailure{"null template pointer"};
    auto parsed = tpl::ChatTemplate::parse(text);
    if (!parsed) return call_failure(parsed.error());
    return std::move(parsed.value());
}

ParlanResult<vantel_parlan::json::Json> read_variables(const char* text) {
    auto parsed =
        vantel_parlan::json::parse_json_text(ffi::read_c_string(text), vantel_parlan::json::DuplicateKeys::Refuse);
    if (!parsed) return ParlanError::json_serialization(parsed.error().to_string());
    return tpl::chat_template_variables(std::move(parsed.value()));
}

CallResult<std::string> render_with(const tpl::ChatTemplate& chat_template, const char* variables_json) {
    if (variables_json == nullptr) return ffi::CallFailure{"null variables pointer"};
    auto variables = read_variables(variables_json);
    if (!variables) return call_failure(variables.error());
    auto rendered = chat_template.render(variables.value());
    if (!rendered) return call_failure(rendered.error());
    return std::move(rendered.value());
}

// A NUL byte cannot cross as a C string, so a prompt holding one fails rather than coming back as
// a silently shorter text.
template <class Render>
CRenderResult* render_record(Render render) noexcept {
    return ffi::render_record(ffi::NulPrompt::Failure, render);
}

}  // namespace

extern "C" {

ParlanChatTemplate* parlan_chat_template_new(const char* template_text) {
    auto* handle = new (std::nothrow) ParlanChatTemplate();
    if (handle == nullptr) return nullptr;
    try {
        auto parsed = parse_template(template_text);
        if (parsed) {
            handle->parsed.emplace(std::move(parsed.value()));
        } else {
            handle->failure = std::move(parsed.error());
            const std::string& message = handle->failure->message;
            handle->error =
                ffi::copy_c_string(message.find('\0') == std::string::npos ? std::string_view(message)
                                                                           : "error message contained null bytes");
        }
    } catch (...) {
        // A render on the handle reports the same failure.
        try {
            handle->parsed.reset();
            handle->failure = ffi::CallFailure{ffi::internal_failure_message(std::current_exception()),
                                               ffi::internal_failure_kind(std::current_exception())};
            handle->error = ffi::copy_c_string(handle->failure->message);
        } catch (...) {
            delete handle;
            return nullptr;
        }
    }
    return handle;
}

const char* parlan_chat_template_error(const ParlanChatTemplate* chat_template) {
    if (chat_template == nullptr) return "null chat template pointer";
    return chat_template->error;
}

CRenderResult* parlan_chat_template_render(const ParlanChatTemplate* chat_template, const char* variables_json) {
    return render_record([&]() -> CallResult<std::string> {
        if (chat_template == nullptr) return ffi::CallFailure{"null chat template pointer"};
        if (!chat_template->parsed) {
            if (chat_template->failure) return *chat_template->failure;
            return call_failure(ParlanError::unknown());
        }
        return render_with(*chat_template->parsed, variables_json);
    });
}

void parlan_chat_template_free(ParlanChatTemplate* chat_template) {
    if (chat_template == nullptr) return;
    ffi::free_c_string(chat_template->error);
    delete chat_template;
}

CRenderResult* parlan_render_chat_template(const char* template_text, const char* variables_json) {
    return render_record([&]() -> CallResult<std::string> {
        auto parsed = parse_template(template_text);
        if (!parsed) return std::move(parsed.error());
        return render_with(parsed.value(), variables_json);
    });
}

}  // extern "C"
