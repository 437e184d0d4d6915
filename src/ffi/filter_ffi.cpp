// The filter family of the C interface: options builders, filter life cycle, result release.
#include <string>
#include <vector>

#include "ffi/c_strings.hpp"
#include "ffi/filter_options_handle.hpp"
#include "ffi/guarded_call.hpp"
#include "ffi/result_conversion.hpp"
#include "parsing/filter.hpp"
#include "parsing/filter_options.hpp"
#include "vantel_parlan/parlan.h"

struct ParlanFilter {
    vantel_parlan::parsing::FilterImpl filter;
};

namespace {

using vantel_parlan::parsing::FilterAggregatedResult;
using vantel_parlan::parsing::FilterOptions;
namespace ffi = vantel_parlan::ffi;

// Runs a builder on the options unless the handle is null. Builders only fail when memory runs
// out; the options are then left as the failed step left them.
template <class Step>
void build(ParlanFilterOptions* handle, Step step) noexcept {
    if (handle == nullptr) return;
    try {
        step(handle->options);
    } catch (...) {
    }
}

std::vector<std::string> read_string_array(const char* const* strings, size_t count) {
    std::vector<std::string> out;
    out.reserve(count);
    // A NULL element is read as an empty string, which never matches, as other forbidden NULLs
    // are read rather than dereferenced.
    for (size_t i = 0; i < count; ++i)
        out.push_back(strings[i] == nullptr ? std::string() : ffi::read_c_string(strings[i]));
    return out;
}

// Produces the filter's result and converts it; any failure becomes the record's error.
template <class Produce>
CAggregatedResult* guarded_result(Produce produce) noexcept {
    ffi::prepare_thread_for_exceptions();
    CAggregatedResult* record = nullptr;
    try {
        record = new CAggregatedResult();
        record->result = ffi::to_c_result(produce());
        return record;
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        try {
            if (record == nullptr) record = new CAggregatedResult();
            record->result = nullptr;
            record->error = ffi::copy_c_string(ffi::internal_failure_message(failure));
            record->error_kind = PARLAN_ERROR_INTERNAL;
            return record;
        } catch (...) {
            // Not even the error record could be allocated.
            delete record;
            return nullptr;
        }
    }
}

}  // namespace

extern "C" {

ParlanFilterOptions* parlan_filter_options_new(void) { return new ParlanFilterOptions(); }

void parlan_filter_options_free(ParlanFilterOptions* options) { delete options; }

void parlan_filter_options_vrk3(ParlanFilterOptions* o) {
    build(o, [](FilterOptions& f) { f.vrk3(); });
}
void parlan_filter_options_vrk4(ParlanFilterOptions* o) {
    build(o, [](FilterOptions& f) { f.vrk4(); });
}
void parlan_filter_options_vrk5(ParlanFilterOptions* o) {
    build(o, [](FilterOptions& f) { f.vrk5(); });
}
void parlan_filter_options_handle_rag(ParlanFilterOptions* o) {
    build(o, [](FilterOptions& f) { f.handle_rag(); });
}
void parlan_filter_options_handle_multi_hop(ParlanFilterOptions* o) {
    build(o, [](FilterOptions& f) { f.handle_multi_hop(); });
}
void parlan_filter_options_handle_search_query(ParlanFilterOptions* o) {
    build(o, [](FilterOptions& f) { f.handle_search_query(); });
}
void parlan_filter_options_stream_tool_actions(ParlanFilterOptions* o) {
    build(o, [](FilterOptions& f) { f.with_stream_tool_actions(); });
}
void parlan_filter_options_stream_processed_params(ParlanFilterOptions* o) {
    build(o, [](FilterOptions& f) { f.with_stream_processed_params(); });
}
void parlan_filter_options_stream_non_grounded_answer(ParlanFilterOptions* o) {
    build(o, [](FilterOptions& f) { f.with_stream_non_grounded_answer(); });
}
void parlan_filter_options_with_left_trimmed(ParlanFilterOptions* o) {
    build(o, [](FilterOptions& f) { f.with_left_trimmed(); });
}
void parlan_filter_options_with_right_trimmed(ParlanFilterOptions* o) {
    build(o, [](FilterOptions& f) { f.with_right_trimmed(); });
}
void parlan_filter_options_with_chunk_size(ParlanFilterOptions* o, size_t size) {
    build(o, [size](FilterOptions& f) { f.with_chunk_size(size); });
}
void parlan_filter_options_with_inclusive_stops(ParlanFilterOptions* o, const char* const* stops, size_t count) {
    if (stops == nullptr) return;
    build(o, [&](FilterOptions& f) { f.with_inclusive_stops(read_string_array(stops, count)); });
}
void parlan_filter_options_with_exclusive_stops(ParlanFilterOptions* o, const char* const* stops, size_t count) {
    if (stops == nullptr) return;
    build(o, [&](FilterOptions& f) { f.with_exclusive_stops(read_string_array(stops, count)); });
}
void parlan_filter_options_remove_token(ParlanFilterOptions* o, const char* token) {
    if (token == nullptr) return;
    build(o, [&](FilterOptions& f) { f.remove_token(ffi::read_c_string(token)); });
}
void parlan_filter_options_cofl_decode_xml_text(ParlanFilterOptions* o, bool enabled) {
    build(o, [enabled](FilterOptions& f) { f.with_cofl_decode_xml_text(enabled); });
}
void parlan_filter_options_cofl_nested_xml(ParlanFilterOptions* o, bool enabled) {
    build(o, [enabled](FilterOptions& f) { f.with_cofl_nested_xml(enabled); });
}

ParlanFilter* parlan_filter_new(const ParlanFilterOptions* options) {
    // Only running out of memory can fail here, and the declared contract is "never null":
    // std::terminate is the honest outcome then, as for any allocation in a C program.
    return new ParlanFilter{vantel_parlan::parsing::FilterImpl(options ? options->options : FilterOptions{})};
}

CAggregatedResult* parlan_filter_write_decoded(ParlanFilter* filter, const char* text) {
    if (filter == nullptr || text == nullptr) return nullptr;
    return guarded_result([&] { return filter->filter.write_decoded(ffi::read_c_string(text)); });
}

CAggregatedResult* parlan_filter_flush_partials(ParlanFilter* filter) {
    if (filter == nullptr) return nullptr;
    return guarded_result([&] { return filter->filter.flush_partials(); });
}

void parlan_filter_free(ParlanFilter* filter) { delete filter; }

void parlan_aggregated_result_free(CAggregatedResult* result) {
    if (result == nullptr) return;
    ffi::free_c_result(result->result);
    ffi::free_c_string(result->error);
    delete result;
}

}  // extern "C"
