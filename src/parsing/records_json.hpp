#pragma once
// The filter's host-visible records as JSON, in field order: what the command-line tool prints
// and what tests compare.
#include <nlohmann/json.hpp>

#include "parsing/records.hpp"

namespace vantel_parlan::parsing {

nlohmann::ordered_json to_json(const Source& source);
nlohmann::ordered_json to_json(const FilterCitation& citation);
nlohmann::ordered_json to_json(const AccumulatedToolCall& call);
nlohmann::ordered_json to_json(const SearchQueryDelta& query);

// Absent content and reasoning are null; lists are always present.
nlohmann::ordered_json to_json(const FilterAggregatedResult& result);

}  // namespace vantel_parlan::parsing
