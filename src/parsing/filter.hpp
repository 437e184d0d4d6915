#pragma once
// The streaming output filter: one object per generation. A host feeds it every decoded token
// and receives what became final: answer text, reasoning, citations, tool-call and search-query
// fragments.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parsing/filter_options.hpp"
#include "parsing/records.hpp"
#include "parsing/tool_call_parser.hpp"

namespace vantel_parlan::parsing {

class FilterImpl {
public:
    // new_filter: a filter configured from options. It keeps no link to them.
    explicit FilterImpl(const FilterOptions& options);

    // Handles one decoded token (any string, possibly empty, possibly invalid UTF-8).
    std::vector<FilterOutput> write_text(std::string_view text);
    FilterAggregatedResult write_decoded(std::string_view text);

    // Ends the stream: releases what is still held and finishes the filter.
    FilterAggregatedResult flush_partials();

    // Whole-generation entry points; they continue from the current state and finish the filter.
    FilterAggregatedResult process_full(std::span<const std::string> tokens);
    FilterAggregatedResult process_full_text(std::string_view text);

    // For each chunk, whether writing it produced answer text. Leaves the filter open.
    std::vector<bool> classify_content_chunks(std::span<const std::string> tokens);

    bool finished() const noexcept { return finished_; }
    FilterMode mode() const noexcept { return mode_; }

private:
    FilterMode mode_ = FilterMode::PlainText;
    bool finished_ = false;
    ToolCallParser tool_calls_;
};

inline FilterImpl new_filter(const FilterOptions& options) { return FilterImpl(options); }

// Folds the outputs of one call into one result.
FilterAggregatedResult aggregate(std::vector<FilterOutput> outputs);

}  // namespace vantel_parlan::parsing
