#include <algorithm>
#include <unordered_map>
#include <utility>

#include "parsing/filter.hpp"

namespace vantel_parlan::parsing {

namespace {

void append_text(std::optional<std::string>& field, std::string&& text) {
    if (text.empty()) return;
    if (field) {
        field->append(text);
    } else {
        field = std::move(text);
    }
}

void merge_delta(AccumulatedToolCall& call, FilterToolCallDelta&& delta) {
    if (!delta.id.empty()) call.id = std::move(delta.id);
    if (!delta.name.empty()) call.name = std::move(delta.name);
    call.arguments.append(delta.arguments_delta);
    if (!delta.param_delta) return;
    auto& params = call.processed_params;
    if (!params.empty() && params.back().name == delta.param_delta->name) {
        params.back().value_delta.append(delta.param_delta->value_delta);
    } else {
        params.push_back(std::move(*delta.param_delta));
    }
}

}  // namespace

FilterAggregatedResult aggregate(std::vector<FilterOutput> outputs) { return aggregate_from(outputs); }

FilterAggregatedResult aggregate_from(std::span<FilterOutput> outputs) {
    FilterAggregatedResult result;
    // Most writes release one piece of text, or nothing.
    if (outputs.size() == 1 && !outputs.front().tool_call_delta && !outputs.front().search_query) {
        FilterOutput& output = outputs.front();
        if (!output.text.empty()) (output.is_reasoning ? result.reasoning : result.content) = std::move(output.text);
        result.citations = std::move(output.citations);
        return result;
    }
    if (outputs.empty()) return result;
    std::unordered_map<std::uint64_t, std::size_t> call_at;
    for (auto& output : outputs) {
        append_text(output.is_reasoning ? result.reasoning : result.content, std::move(output.text));
        if (result.citations.empty()) {
            result.citations = std::move(output.citations);
        } else {
            for (auto& citation : output.citations) result.citations.push_back(std::move(citation));
        }
        if (output.tool_call_delta) {
            const std::uint64_t index = output.tool_call_delta->index;
            auto [it, inserted] = call_at.try_emplace(index, result.tool_calls.size());
            if (inserted) result.tool_calls.push_back(AccumulatedToolCall{index, {}, {}, {}, {}});
            merge_delta(result.tool_calls[it->second], std::move(*output.tool_call_delta));
        }
        if (output.search_query) result.search_queries.push_back(std::move(*output.search_query));
    }
    std::stable_sort(result.tool_calls.begin(), result.tool_calls.end(),
                     [](const AccumulatedToolCall& a, const AccumulatedToolCall& b) { return a.index < b.index; });
    return result;
}

}  // namespace vantel_parlan::parsing
