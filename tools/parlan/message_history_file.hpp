#pragma once
// parse --history: the conversation a prompt was rendered from, as a JSON file, turned into the
// table that resolves the model's citations to document ids.
#include <string>
#include <vector>

namespace vantel_parlan::tools {

// Reads a JSON object with "messages" (render messages) and "documents" (top-level documents),
// both read by the render reader's rules. Any other member is passed over, so the very config a
// prompt was rendered from serves as its history. Throws UsageError when the file cannot be read
// and CommandFailure with the reader's message when its content cannot be.
std::vector<std::vector<std::string>> read_message_history_file(const std::string& path);

}  // namespace vantel_parlan::tools
