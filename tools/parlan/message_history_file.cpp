/*
 * Turns a JSON history file into the document id table the filter uses to resolve citations. The
 * text is parsed with duplicate keys refused; read_fields then hands each of "messages" and
 * "documents" it finds to the callback, which reads it with the render reader's rules. Each
 * failure becomes a CommandFailure prefixed with the file name, or with "<stdin>" for "-".
 */
#include "message_history_file.hpp"

#include <array>
#include <optional>
#include <utility>

#include "command_line.hpp"
#include "json/record_reader.hpp"
#include "templating/input_model.hpp"
#include "templating/message_history.hpp"

namespace vantel_parlan::tools {

std::vector<std::vector<std::string>> read_message_history_file(const std::string& path) {
    const std::string source = path == "-" ? "<stdin>" : path;
    auto parsed = json::parse_json_text(read_input(path), json::DuplicateKeys::Refuse);
    if (!parsed) throw CommandFailure{source + ": Invalid history: " + parsed.error().to_string()};

    constexpr std::array<json::FieldSpec, 2> kFields = {{{"messages", false}, {"documents", false}}};
    std::vector<templating::Message> messages;
    std::vector<json::Json> documents;
    bool seen = false;
    std::optional<json::ReadError> error =
        json::read_fields(parsed.value(), "MessageHistory", kFields, true,
                          [&](std::size_t field, const json::Json& value) -> std::optional<json::ReadError> {
                              // Set before reading, so seen records only that a key was present; a
                              // key that fails to read ends with its own error instead.
                              seen = true;
                              if (field == 0) {
                                  auto read = templating::read_messages(value);
                                  if (!read) return std::move(read).error();
                                  messages = std::move(read).value();
                              } else {
                                  auto read = templating::read_documents(value);
                                  if (!read) return std::move(read).error();
                                  documents = std::move(read).value();
                              }
                              return std::nullopt;
                          });
    if (error) throw CommandFailure{source + ": Invalid history: " + error->to_string()};
    // A history without either list resolves nothing; most likely a key is misspelt.
    if (!seen) throw CommandFailure{source + ": Invalid history: neither `messages` nor `documents` is given"};
    // A list that was not given stays empty when the table is built.
    return templating::document_id_table_from_history(messages, documents);
}

}  // namespace vantel_parlan::tools
