/*
 * Folds a batch of filter outputs into one aggregated result. Each output's text is appended to
 * the reasoning or the content, as its flag says, and citations and search queries are
 * concatenated in order. Tool-call deltas are merged into one accumulated call per index. A batch
 * that is a single output with no tool delta and no search query takes a shortcut that moves its
 * text and citations over directly. Both entry points move out of the outputs they are given, so
 * the caller's elements are left moved-from.
 */
#include <algorithm>
#include <unordered_map>
#include <utility>

#include "parsing/filter.hpp"

namespace vantel_parlan::parsing {

namespace {

// Empty text leaves the field unset, so the result holds content or reasoning only when some
// output carried text.
void append_text(std::optional<std::string>& field, std::string&& text) {
    if (text.empty()) return;
    if (field) {
        field->append(text);
    } else {
        field = std::move(text);
    }
}

// A non-empty id or name replaces the earlier one, and argument text always appends. A parameter
// delta with the same name as the last processed parameter extends its value, and any other name
// starts a new one: deltas a:"1", a:"2", b:"x" give a="12", b="x".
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
    // Reached after the shortcut, so an empty batch returns the default result.
    if (outputs.empty()) return result;
    // A streamed write holds the deltas of one or two calls: they are found by a linear scan,
    // which allocates nothing. A whole generation may hold thousands, found through an index
    // built once the calls are many.
    constexpr std::size_t kLinearCalls = 8;
    std::unordered_map<std::uint64_t, std::size_t> call_at;
    // Returns the call for an index, creating it at the end when absent. Past eight calls the map
    // is built once from the existing calls. After that, try_emplace records calls.size() as the
    // new call's slot just before the emplace_back that fills it.
    const auto call_for = [&](std::uint64_t index) -> AccumulatedToolCall& {
        std::vector<AccumulatedToolCall>& calls = result.tool_calls;
        if (calls.size() <= kLinearCalls) {
            for (AccumulatedToolCall& call : calls) {
                if (call.index == index) return call;
            }
        } else {
            if (call_at.empty()) {
                for (std::size_t i = 0; i < calls.size(); ++i) call_at.try_emplace(calls[i].index, i);
            }
            const auto [it, inserted] = call_at.try_emplace(index, calls.size());
            if (!inserted) return calls[it->second];
        }
        // The reference may be invalidated by a later emplace_back. It is used at once by
        // merge_delta, before call_for runs again.
        return calls.emplace_back(AccumulatedToolCall{index, {}, {}, {}, {}});
    };
    for (auto& output : outputs) {
        append_text(output.is_reasoning ? result.reasoning : result.content, std::move(output.text));
        // The first citations found are moved in whole, and later ones are appended after them.
        if (result.citations.empty()) {
            result.citations = std::move(output.citations);
        } else {
            for (auto& citation : output.citations) result.citations.push_back(std::move(citation));
        }
        if (output.tool_call_delta) {
            merge_delta(call_for(output.tool_call_delta->index), std::move(*output.tool_call_delta));
        }
        if (output.search_query) result.search_queries.push_back(std::move(*output.search_query));
    }
    // Calls are created in the order their indices first appear; sorting orders them by index, so
    // deltas for 2 and then 0 give calls [0, 2].
    std::stable_sort(result.tool_calls.begin(), result.tool_calls.end(),
                     [](const AccumulatedToolCall& a, const AccumulatedToolCall& b) { return a.index < b.index; });
    return result;
}

}  // namespace vantel_parlan::parsing
