/*
 * Numbers tool calls by the first appearance of their ids and lists, per call, the document id of
 * each result; top-level documents, if any, fill row 0 under an empty call id.
 */
#include "templating/prompt_render_ids.hpp"

#include <unordered_map>

namespace vantel_parlan::templating {

namespace {

// Each content item yields one id, so row positions stay aligned with result indices; text and
// other types give empty strings.
std::string result_document_id(const Content& item) {
    if (item.type == ContentType::Document) {
        return item.document ? extract_doc_id(*item.document) : std::string();
    }
    if (item.type == ContentType::Multipart) {
        // A multipart result is cited as one result; the id of its leading document names it.
        if (item.multipart && !item.multipart->empty() && item.multipart->front().document) {
            return extract_doc_id(*item.multipart->front().document);
        }
    }
    return {};
}

}  // namespace

std::string extract_doc_id(const Json& document) {
    if (!document.is_object()) return {};
    const auto found = document.find("id");
    if (found == document.end() || !found->is_string()) return {};
    return found->get<std::string>();
}

PromptRenderIds PromptRenderIds::from_messages(const std::vector<Message>& messages,
                                               const std::vector<Json>& documents) {
    PromptRenderIds ids;
    std::unordered_map<std::string, std::size_t> index_of;
    auto index_for = [&](const std::string& id) {
        // try_emplace keeps the first index for a repeated id, so two calls both with id "a" share
        // one row.
        const auto [entry, inserted] = index_of.try_emplace(id, ids.tool_call_ids.size());
        if (inserted) {
            ids.tool_call_ids.push_back(id);
            ids.result_document_ids.emplace_back();
        }
        return entry->second;
    };

    // Top-level documents are laid out as the results of a pseudo tool call that comes first.
    if (!documents.empty()) {
        ids.tool_call_ids.emplace_back();
        std::vector<std::string>& row = ids.result_document_ids.emplace_back();
        row.reserve(documents.size());
        for (const Json& document : documents) row.push_back(extract_doc_id(document));
    }

    for (const Message& message : messages) {
        if (message.role != Role::Tool) {
            for (const ToolCall& call : message.tool_calls) index_for(call.id);
            continue;
        }
        // A tool message without a tool_call_id is filed under the empty id; with top-level
        // documents this is a new row, not row 0, since row 0 never enters index_of.
        const std::size_t call = index_for(message.tool_call_id.value_or(std::string()));
        for (const Content& item : message.content) {
            ids.result_document_ids[call].push_back(result_document_id(item));
        }
    }
    return ids;
}

}  // namespace vantel_parlan::templating
