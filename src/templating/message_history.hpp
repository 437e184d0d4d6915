#pragma once
// The filter's view of a rendered conversation: which document id sits behind each tool-call
// index and result index, numbered exactly as the renderer numbered them.
#include <string>
#include <vector>

#include "templating/input_model.hpp"

namespace vantel_parlan::templating {

// Row c holds the document ids of the results of the tool call the prompt numbers c; with
// top-level documents they are row 0. Never fails.
std::vector<std::vector<std::string>> document_id_table_from_history(const std::vector<Message>& messages,
                                                                     const std::vector<Json>& documents);

}  // namespace vantel_parlan::templating
