#pragma once
// The numbering of tool calls and their results as the prompt shows them. The renderer lays out
// tool results under these indices and the model cites them by these indices, so the renderer
// and the filter's message history both build this one table, by the one function below.
#include <string>
#include <string_view>
#include <vector>

#include "templating/input_model.hpp"

namespace vantel_parlan::templating {

struct PromptRenderIds {
    // Position = tool-call index in the prompt; value = the caller's id ("" for the row of
    // top-level documents).
    std::vector<std::string> tool_call_ids;
    // [c][r] = document id of result r of tool call c ("" when the result carries none).
    std::vector<std::vector<std::string>> result_document_ids;

    // Never fails: missing, empty and repeated ids and tool calls on any role are numbered too;
    // rendering reports them.
    static PromptRenderIds from_messages(const std::vector<Message>& messages, const std::vector<Json>& documents);

    bool operator==(const PromptRenderIds&) const = default;
};

// A document's "id" member when it is a string, else "".
std::string extract_doc_id(const Json& document);

}  // namespace vantel_parlan::templating
