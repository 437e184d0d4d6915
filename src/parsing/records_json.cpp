/*
 * Turns the filter's aggregated records into nlohmann ordered_json objects whose keys appear in
 * the records' field order. Lists go through a helper that calls the matching to_json overload for
 * each element, and the two optional strings of a result become JSON null when absent, so every
 * key is always written.
 */
#include "parsing/records_json.hpp"

namespace vantel_parlan::parsing {

using Json = nlohmann::ordered_json;

namespace {

// Needs a to_json overload for T; an empty vector gives an empty array, not null.
template <class T>
Json list_to_json(const std::vector<T>& items) {
    Json out = Json::array();
    for (const auto& item : items) out.push_back(to_json(item));
    return out;
}

Json optional_to_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

Json to_json(const Source& source) {
    return {{"tool_call_index", source.tool_call_index},
            {"tool_result_indices", source.tool_result_indices},
            {"document_ids", source.document_ids}};
}

Json to_json(const FilterCitation& citation) {
    return {{"start_index", citation.start_index},
            {"end_index", citation.end_index},
            {"text", citation.text},
            {"sources", list_to_json(citation.sources)},
            {"is_thinking", citation.is_thinking}};
}

// Parameters are written inline as name and value_delta objects, since no to_json overload for
// FilterToolParameter is declared.
Json to_json(const AccumulatedToolCall& call) {
    Json params = Json::array();
    for (const auto& param : call.processed_params) {
        params.push_back({{"name", param.name}, {"value_delta", param.value_delta}});
    }
    return {{"index", call.index},
            {"id", call.id},
            {"name", call.name},
            {"arguments", call.arguments},
            {"processed_params", std::move(params)}};
}

Json to_json(const SearchQueryDelta& query) { return {{"index", query.index}, {"text", query.text}}; }

Json to_json(const FilterAggregatedResult& result) {
    return {{"content", optional_to_json(result.content)},
            {"reasoning", optional_to_json(result.reasoning)},
            {"tool_calls", list_to_json(result.tool_calls)},
            {"citations", list_to_json(result.citations)},
            {"search_queries", list_to_json(result.search_queries)}};
}

}  // namespace vantel_parlan::parsing
