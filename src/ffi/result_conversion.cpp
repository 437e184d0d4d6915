/*
 * Copies a parsed filter result into a tree of C records and releases such trees. to_c_result
 * holds the new root under a unique_ptr whose deleter is free_c_result, so if an allocation throws
 * partway, everything copied so far is released. This relies on each array and its count being set
 * before any element is filled. The release functions walk the same shape the fill functions
 * build, bounded by the stored counts. fill_c_citation and release_c_citation also serve single
 * citations on their own.
 */
#include "ffi/result_conversion.hpp"

#include <memory>

#include "ffi/c_strings.hpp"

namespace vantel_parlan::ffi {

namespace {

void release_c_source(CSource& source) noexcept { free_c_array(source.tool_result_indices); }

// Undoes the tool-call fill in to_c_result: three strings, then the two strings of each of
// processed_params_len parameters, then the parameter array itself.
void release_c_tool_call(CAccumulatedToolCall& call) noexcept {
    free_c_string(call.id);
    free_c_string(call.name);
    free_c_string(call.arguments);
    for (std::size_t i = 0; i < call.processed_params_len; ++i) {
        free_c_string(call.processed_params[i].name);
        free_c_string(call.processed_params[i].value_delta);
    }
    free_c_array(call.processed_params);
}

// Every array is allocated with its final length and zero-filled first, and its count is set
// right away, so a tree that is only partly filled when an allocation fails is still safe to
// release with free_c_result.
template <class C, class T, class Fill>
void fill_array(C*& array, std::size_t& count, const std::vector<T>& items, Fill fill) {
    array = new_c_array<C>(items.size());
    count = items.size();
    // Elements are filled in place, so if fill throws at element 2 of 5, elements 2 to 4 stay
    // zero-filled while count already reads 5.
    for (std::size_t i = 0; i < items.size(); ++i) fill(array[i], items[i]);
}

// Releases the ids of each counted source, then that source's id array, and finally the source
// array.
void release_c_document_ids(CCitationDocumentIds& ids) noexcept {
    for (std::size_t s = 0; s < ids.sources_len; ++s) {
        CSourceDocumentIds& source = ids.sources[s];
        for (std::size_t i = 0; i < source.document_ids_len; ++i) free_c_string(source.document_ids[i]);
        free_c_array(source.document_ids);
    }
    free_c_array(ids.sources);
}

// Builds one citation's document ids as a list parallel to its sources. The nested fill_array
// keeps every level counted before it is filled.
void fill_c_document_ids(CCitationDocumentIds& out, const parsing::FilterCitation& citation) {
    fill_array(out.sources, out.sources_len, citation.sources,
               [](CSourceDocumentIds& s, const parsing::Source& source) {
                   fill_array(s.document_ids, s.document_ids_len, source.document_ids,
                              [](char*& id, const std::string& value) { id = copy_c_string(value); });
               });
}

}  // namespace

void fill_c_citation(CFilterCitation& out, const parsing::FilterCitation& citation) {
    out.start_index = static_cast<std::size_t>(citation.start_index);
    out.end_index = static_cast<std::size_t>(citation.end_index);
    out.is_thinking = citation.is_thinking;
    out.text = copy_c_string(citation.text);
    // Only the tool call index and the result indices of each source go here; document ids go into
    // the separate citation_document_ids array that to_c_result builds.
    fill_array(out.sources, out.sources_len, citation.sources, [](CSource& s, const parsing::Source& source) {
        s.tool_call_index = static_cast<std::size_t>(source.tool_call_index);
        fill_array(s.tool_result_indices, s.tool_result_indices_len, source.tool_result_indices,
                   [](std::size_t& index, std::uint64_t value) { index = static_cast<std::size_t>(value); });
    });
}

// Releases only what the citation owns, not the CFilterCitation itself, which lives in an array
// owned by its parent.
void release_c_citation(CFilterCitation& citation) noexcept {
    free_c_string(citation.text);
    for (std::size_t i = 0; i < citation.sources_len; ++i) release_c_source(citation.sources[i]);
    free_c_array(citation.sources);
}

CFilterAggregatedResult* to_c_result(const parsing::FilterAggregatedResult& result) {
    // Plain new, so running out of memory throws to the caller instead of returning null; the
    // value-initialized root starts with null pointers and zero counts.
    auto* out = new CFilterAggregatedResult();
    std::unique_ptr<CFilterAggregatedResult, void (*)(CFilterAggregatedResult*)> guard(out, free_c_result);
    // Absent content or reasoning leaves the field null.
    if (result.content) out->content = copy_c_string(*result.content);
    if (result.reasoning) out->reasoning = copy_c_string(*result.reasoning);
    fill_array(out->tool_calls, out->tool_calls_len, result.tool_calls,
               [](CAccumulatedToolCall& c, const parsing::AccumulatedToolCall& call) {
                   c.index = static_cast<std::size_t>(call.index);
                   c.id = copy_c_string(call.id);
                   c.name = copy_c_string(call.name);
                   c.arguments = copy_c_string(call.arguments);
                   fill_array(c.processed_params, c.processed_params_len, call.processed_params,
                              [](CFilterToolParameter& p, const parsing::FilterToolParameter& param) {
                                  p.name = copy_c_string(param.name);
                                  p.value_delta = copy_c_string(param.value_delta);
                              });
               });
    fill_array(out->citations, out->citations_len, result.citations, fill_c_citation);
    // Parallel to the citations; its length is citations_len, which free_c_result relies on.
    out->citation_document_ids = new_c_array<CCitationDocumentIds>(result.citations.size());
    for (std::size_t i = 0; i < result.citations.size(); ++i) {
        fill_c_document_ids(out->citation_document_ids[i], result.citations[i]);
    }
    fill_array(out->search_queries, out->search_queries_len, result.search_queries,
               [](CSearchQueryDelta& q, const parsing::SearchQueryDelta& query) {
                   q.index = static_cast<std::size_t>(query.index);
                   q.text = copy_c_string(query.text);
               });
    // Releasing the guard hands the tree to the caller, who frees it with free_c_result.
    return guard.release();
}

// Each array's contents are released before the array, and the root last.
void free_c_result(CFilterAggregatedResult* result) noexcept {
    if (result == nullptr) return;
    free_c_string(result->content);
    free_c_string(result->reasoning);
    for (std::size_t i = 0; i < result->tool_calls_len; ++i) release_c_tool_call(result->tool_calls[i]);
    free_c_array(result->tool_calls);
    for (std::size_t i = 0; i < result->citations_len; ++i) release_c_citation(result->citations[i]);
    free_c_array(result->citations);
    // Null when to_c_result stopped before allocating it; its length is citations_len.
    if (result->citation_document_ids != nullptr) {
        for (std::size_t i = 0; i < result->citations_len; ++i)
            release_c_document_ids(result->citation_document_ids[i]);
        free_c_array(result->citation_document_ids);
    }
    for (std::size_t i = 0; i < result->search_queries_len; ++i) free_c_string(result->search_queries[i].text);
    free_c_array(result->search_queries);
    // The root came from plain new in to_c_result, so delete matches it.
    delete result;
}

}  // namespace vantel_parlan::ffi
