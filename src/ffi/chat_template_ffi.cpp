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
#include "json/record_reader.hpp"
#include "templating/chat_template.hpp"
#include "vantel_parlan/parlan.h"

// The handle: the parsed template, or why it did not parse. Never changed after creation, so
// renders on several threads only read it.
struct ParlanChatTemplate {
    std::optional<vantel_parlan::templating::ChatTemplate> parsed;
    std::optional<vantel_parlan::error::ParlanError> failure;
    char* error = nullptr;  // owned; the failure's text, for parlan_chat_template_error
};

namespace {

namespace ffi = vantel_parlan::ffi;
namespace tpl = vantel_parlan::templating;
using vantel_parlan::error::ParlanError;
using vantel_parlan::error::ParlanResult;

// Template text is taken as it is: invalid UTF-8 there is refused by the parse, not replaced.
ParlanResult<tpl::ChatTemplate> parse_template(const char* text) {
    if (text == nullptr) return ParlanError::template_validation("null template pointer");
    return tpl::ChatTemplate::parse(text);
}

ParlanResult<vantel_parlan::json::Json> read_variables(const char* text) {
    if (text == nullptr) return ParlanError::template_validation("null variables pointer");
    auto parsed = vantel_parlan::json::parse_json_text(ffi::read_c_string(text),
                                                       vantel_parlan::json::DuplicateKeys::Refuse);
    if (!parsed) return ParlanError::json_serialization(parsed.error().to_string());
    return tpl::chat_template_variables(std::move(parsed.value()));
}

ParlanResult<std::string> render_with(const tpl::ChatTemplate& chat_template, const char* variables_json) {
    auto variables = read_variables(variables_json);
    if (!variables) return std::move(variables.error());
    return chat_template.render(variables.value());
}

// Packs one outcome into a new record; nothing escapes. A NUL byte cannot cross as a C string,
// so a prompt or message holding one becomes an error rather than a silently shorter text.
template <class Render>
CRenderResult* render_record(Render render) noexcept {
    auto* record = new (std::nothrow) CRenderResult();
    if (record == nullptr) return nullptr;
    try {
        const ParlanResult<std::string> rendered = render();
        if (rendered.ok()) {
            const std::string& prompt = rendered.value();
            if (prompt.find('\0') == std::string::npos) {
                record->result = ffi::copy_c_string(prompt);
            } else {
                record->error = ffi::copy_c_string("result contained null bytes");
            }
        } else {
            const std::string message = rendered.error().to_string();
            record->error = ffi::copy_c_string(message.find('\0') == std::string::npos ? std::string_view(message)
                                                                                     : "error message contained null bytes");
            record->error_kind = ffi::c_error_kind(rendered.error().kind());
        }
    } catch (...) {
        return ffi::with_error(record, [] { return ffi::internal_failure_message(std::current_exception()); });
    }
    return record;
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
            handle->failure = parsed.error();
            const std::string message = parsed.error().to_string();
            handle->error = ffi::copy_c_string(message.find('\0') == std::string::npos
                                                   ? std::string_view(message)
                                                   : "error message contained null bytes");
        }
    } catch (...) {
        // The handle has no error kind of its own: a render on it reports the failure as unknown.
        try {
            handle->parsed.reset();
            handle->failure = ParlanError::unknown();
            handle->error = ffi::copy_c_string(ffi::internal_failure_message(std::current_exception()));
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
    return render_record([&]() -> ParlanResult<std::string> {
        if (chat_template == nullptr) return ParlanError::template_validation("null chat template pointer");
        if (!chat_template->parsed) {
            if (chat_template->failure) return *chat_template->failure;
            return ParlanError::unknown();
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
    return render_record([&]() -> ParlanResult<std::string> {
        auto parsed = parse_template(template_text);
        if (!parsed) return std::move(parsed.error());
        return render_with(parsed.value(), variables_json);
    });
}

}  // extern "C"
