// The filter's message history from C: the rendered conversation, as records or as JSON text,
// becomes the table that resolves citations to document ids.
#include <exception>
#include <utility>

#include "api/conversion.hpp"
#include "ffi/c_conversation.hpp"
#include "ffi/c_strings.hpp"
#include "ffi/filter_options_handle.hpp"
#include "ffi/guarded_call.hpp"
#include "templating/message_history.hpp"
#include "vantel_parlan/parlan.h"

namespace {

namespace ffi = vantel_parlan::ffi;

// Hands the message to the caller when it asked for it; a message that cannot be allocated
// leaves *error NULL, the kind still says what failed.
void report(char** error, const std::string& message) noexcept {
    if (error == nullptr) return;
    try {
        *error = ffi::copy_c_string(message);
    } catch (...) {
        *error = nullptr;
    }
}

}  // namespace

extern "C" {

int parlan_filter_options_with_message_history(ParlanFilterOptions* options, const CMessage* messages,
                                               size_t messages_len, const char* const* documents,
                                               size_t documents_len) {
    if (options == nullptr) return PARLAN_ERROR_INVALID_ARGUMENT;
    try {
        ffi::ConversationReading reading = ffi::read_c_conversation(messages, messages_len, documents, documents_len);
        if (reading.error) return PARLAN_ERROR_INVALID_ARGUMENT;
        options->options.with_document_id_table(
            vantel_parlan::templating::document_id_table_from_history(reading.messages, reading.documents));
        return PARLAN_ERROR_NONE;
    } catch (...) {
        return PARLAN_ERROR_INTERNAL;
    }
}

int parlan_filter_options_with_message_history_json(ParlanFilterOptions* options, const char* messages_json,
                                                    const char* documents_json, char** error) {
    if (error != nullptr) *error = nullptr;
    if (options == nullptr) {
        report(error, "null options pointer");
        return PARLAN_ERROR_INVALID_ARGUMENT;
    }
    try {
        auto table = vantel_parlan::api::document_id_table_from_json(messages_json ? messages_json : "",
                                                                     documents_json ? documents_json : "");
        if (!table) {
            report(error, table.error().message());
            return static_cast<int>(table.error().kind());
        }
        options->options.with_document_id_table(std::move(table).value());
        return PARLAN_ERROR_NONE;
    } catch (...) {
        report(error, ffi::internal_failure_message(std::current_exception()));
        return PARLAN_ERROR_INTERNAL;
    }
}

}  // extern "C"
