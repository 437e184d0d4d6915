#pragma once
// The conversation records of the C interface read into the render input model, shared by the
// render calls and the filter's message history.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "error/parlan_error.hpp"
#include "templating/input_model.hpp"
#include "vantel_parlan/parlan.h"

namespace vantel_parlan::ffi {

struct ConversationReading {
    std::vector<templating::Message> messages;
    std::vector<templating::Json> documents;
    std::optional<std::string> error;  // set when the records cannot be read (nesting too deep)
};

// Read as the render calls read them: lenient text, documents that are not JSON objects as empty
// objects. Throws only std::bad_alloc.
ConversationReading read_c_conversation(const CMessage* messages, std::size_t messages_len,
                                        const char* const* documents, std::size_t documents_len);

}  // namespace vantel_parlan::ffi
