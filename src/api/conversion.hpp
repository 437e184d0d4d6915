#pragma once
// The C++ API's records and the core's records, converted both ways. The API's records keep JSON
// as text so that its headers need no JSON library; here that text is parsed and checked.
#include <string>
#include <string_view>
#include <vector>

#include "error/parlan_error.hpp"
#include "json/record_reader.hpp"
#include "parsing/records.hpp"
#include "templating/input_model.hpp"
#include "vantel_parlan/filter.hpp"
#include "vantel_parlan/render.hpp"

namespace vantel_parlan::api {

Error to_error(const error::ParlanError& error);
// A configuration that cannot be read: "Invalid config: " + path + ": " + message.
Error config_error(std::string_view prefix, const json::ReadError& error);

Result<templating::RenderVrk3Options> to_core(const RenderVrk3Options& options);
Result<templating::RenderVrk4Options> to_core(const RenderVrk4Options& options);
Result<std::vector<templating::Message>> to_core(const std::vector<Message>& messages);
// Each text must be the JSON text of an object; `field` names the list in messages.
Result<std::vector<templating::Json>> documents_to_core(const std::vector<std::string>& documents,
                                                        std::string_view field);

FilterResult from_core(parsing::FilterAggregatedResult&& result);

// The filter's document-id table from the "messages" and "documents" lists of a configuration
// given as JSON text (an empty text is an empty list).
Result<std::vector<std::vector<std::string>>> document_id_table_from_json(std::string_view messages_json,
                                                                          std::string_view documents_json);

}  // namespace vantel_parlan::api
