#pragma once
// Conversion of filter results into the C records, and their release.
#include "parsing/records.hpp"
#include "vantel_parlan/parlan.h"

namespace vantel_parlan::ffi {

// A new tree; on allocation failure everything allocated so far is released and the exception
// propagates.
CFilterAggregatedResult* to_c_result(const parsing::FilterAggregatedResult& result);
void free_c_result(CFilterAggregatedResult* result) noexcept;

void fill_c_citation(CFilterCitation& out, const parsing::FilterCitation& citation);
void release_c_citation(CFilterCitation& citation) noexcept;

}  // namespace vantel_parlan::ffi
