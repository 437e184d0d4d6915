/*
 * Hands the filter only the document-id rows of the shared numbering, so result indices match the
 * renderer's.
 */
#include "templating/message_history.hpp"

#include "templating/prompt_render_ids.hpp"

namespace vantel_parlan::templating {

std::vector<std::vector<std::string>> document_id_table_from_history(const std::vector<Message>& messages,
                                                                     const std::vector<Json>& documents) {
    // The tool-call ids themselves are dropped here.
    return PromptRenderIds::from_messages(messages, documents).result_document_ids;
}

}  // namespace vantel_parlan::templating
