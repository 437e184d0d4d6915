// The C interface on hostile C strings: filter options chosen by the data, tokens cut at NUL
// bytes (as C strings are), then the vision parser on the whole text. Every call returns exactly
// one of a result and an error, every string in a result is valid UTF-8, and citation offsets
// match their text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "vantel_parlan/parlan.h"

using namespace vantel_parlan;

namespace {

// Used for fields that must always be present: a NULL pointer fails just as invalid UTF-8 does.
void check_text(const char* text, const char* what) {
    fuzz::check(text != nullptr, what);
    fuzz::check_utf8(text, what);
}

void check_result(const CAggregatedResult* outcome) {
    fuzz::check(outcome != nullptr, "a write or flush returns a result");
    // The != between the two null tests demands exactly one of them; the next check then fails the
    // run on any error at all, before result is dereferenced.
    fuzz::check((outcome->result == nullptr) != (outcome->error == nullptr), "exactly one of result and error");
    fuzz::check(outcome->error == nullptr, "no internal failure", outcome->error ? outcome->error : "");
    const CFilterAggregatedResult& r = *outcome->result;
    if (r.content) check_text(r.content, "content is valid UTF-8");
    if (r.reasoning) check_text(r.reasoning, "reasoning is valid UTF-8");
    // The NULL-iff-empty rule is checked both ways: a NULL array with a nonzero length fails, and
    // so does a non-NULL array of length 0.
    fuzz::check((r.citations == nullptr) == (r.citations_len == 0), "empty arrays are NULL");
    fuzz::check((r.tool_calls == nullptr) == (r.tool_calls_len == 0), "empty arrays are NULL");
    fuzz::check((r.search_queries == nullptr) == (r.search_queries_len == 0), "empty arrays are NULL");
    for (std::size_t i = 0; i < r.citations_len; ++i) {
        const CFilterCitation& c = r.citations[i];
        check_text(c.text, "citation text is valid UTF-8");
        fuzz::check(c.start_index <= c.end_index, "citation starts before it ends");
        // Indices count characters, not bytes: a citation "07:12" starting at 3 must end at 8, and
        // "é" covers one index though it is two bytes.
        fuzz::check(c.end_index - c.start_index == fuzz::utf8_chars(c.text),
                    "citation end_index - start_index is the character length of its text", c.text);
        for (std::size_t s = 0; s < c.sources_len; ++s) {
            const CSource& source = c.sources[s];
            fuzz::check((source.tool_result_indices == nullptr) == (source.tool_result_indices_len == 0),
                        "empty arrays are NULL");
        }
    }
    for (std::size_t i = 0; i < r.tool_calls_len; ++i) {
        const CAccumulatedToolCall& call = r.tool_calls[i];
        // id, name and arguments all go through check_text, so each must be non-NULL even when a
        // piece carries nothing new for it.
        check_text(call.id, "tool-call id is valid UTF-8");
        check_text(call.name, "tool-call name is valid UTF-8");
        check_text(call.arguments, "tool-call arguments are valid UTF-8");
        for (std::size_t p = 0; p < call.processed_params_len; ++p) {
            check_text(call.processed_params[p].name, "parameter name is valid UTF-8");
            check_text(call.processed_params[p].value_delta, "parameter value is valid UTF-8");
        }
    }
    for (std::size_t i = 0; i < r.search_queries_len; ++i) check_text(r.search_queries[i].text, "query is valid UTF-8");
}

ParlanFilterOptions* options_from(const std::uint8_t* config) {
    ParlanFilterOptions* options = parlan_filter_options_new();
    // config[0] picks one of 7 presets, and its two top bits add the stops and the token removal,
    // so one byte mixes both: 0xC3 is 195, 195 % 7 = 6, which gives the search-query preset plus
    // both extras.
    switch (config[0] % 7) {
        case 0: break;
        case 1: parlan_filter_options_vrk3(options); break;
        case 2: parlan_filter_options_vrk4(options); break;
        case 3: parlan_filter_options_vrk5(options); break;
        case 4: parlan_filter_options_handle_rag(options); break;
        case 5: parlan_filter_options_handle_multi_hop(options); break;
        default: parlan_filter_options_handle_search_query(options); break;
    }
    // Each bit of config[1] switches on one option on top of the preset.
    const std::uint8_t flags = config[1];
    if (flags & 0x01) parlan_filter_options_with_left_trimmed(options);
    if (flags & 0x02) parlan_filter_options_with_right_trimmed(options);
    if (flags & 0x04) parlan_filter_options_stream_non_grounded_answer(options);
    if (flags & 0x08) parlan_filter_options_stream_tool_actions(options);
    if (flags & 0x10) parlan_filter_options_stream_processed_params(options);
    if (flags & 0x20) parlan_filter_options_cofl_decode_xml_text(options, false);
    if (flags & 0x40) parlan_filter_options_cofl_nested_xml(options, true);
    if (flags & 0x80) parlan_filter_options_with_chunk_size(options, 3);
    if (config[0] & 0x80) {
        const char* const stops[] = {"<|END_RESPONSE|>", "STOP"};
        parlan_filter_options_with_inclusive_stops(options, stops, 2);
    }
    if (config[0] & 0x40) parlan_filter_options_remove_token(options, "<|START_THINKING|>");
    return options;
}

void run_vision(const std::string& text) {
    // The text was cut at NUL bytes, so joined holds none and c_str() passes all of it.
    CVisionGenerationResult* outcome = parlan_parse_vision_generation(text.c_str());
    fuzz::check(outcome != nullptr, "the vision parser returns a result");
    fuzz::check((outcome->generation == nullptr) != (outcome->error == nullptr), "exactly one of generation and error");
    if (outcome->error) {
        check_text(outcome->error, "vision error is valid UTF-8");
        // The exact error message is pinned only for input that is not valid UTF-8; any other
        // error need only be valid UTF-8.
        if (!fuzz::valid_utf8(text)) {
            fuzz::check(std::string_view(outcome->error) == "text is not valid UTF-8", "invalid UTF-8 is refused",
                        outcome->error);
        }
    } else {
        const CVisionGeneration& generation = *outcome->generation;
        fuzz::check((generation.segments == nullptr) == (generation.segments_len == 0), "empty arrays are NULL");
        for (std::size_t i = 0; i < generation.segments_len; ++i) {
            const CVisionSegment& segment = generation.segments[i];
            // Type 0 is text with no element; every other value must be exactly 1, with an element
            // and no text.
            if (segment.segment_type == 0) {
                fuzz::check(segment.element == nullptr, "a text segment has no element");
                check_text(segment.text, "vision text is valid UTF-8");
            } else {
                fuzz::check(segment.segment_type == 1 && segment.text == nullptr && segment.element != nullptr,
                            "an element segment has an element and no text");
                // The element type is required; title, description and html are checked only when
                // present.
                check_text(segment.element->type, "element type is valid UTF-8");
                if (segment.element->title) check_text(segment.element->title, "element title is valid UTF-8");
                if (segment.element->description)
                    check_text(segment.element->description, "description is valid UTF-8");
                if (segment.element->html) check_text(segment.element->html, "element html is valid UTF-8");
            }
        }
    }
    parlan_vision_generation_free(outcome);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // options_from reads config[0] and config[1], so shorter inputs are skipped.
    if (size < 2) return 0;
    ParlanFilterOptions* options = options_from(data);
    ParlanFilter* filter = parlan_filter_new(options);
    parlan_filter_options_free(options);
    fuzz::check(filter != nullptr, "a filter is created");

    // Everything after the two configuration bytes is treated as model output.
    const std::string_view body = fuzz::as_text(data + 2, size - 2);
    std::string joined;
    for (const auto token : fuzz::split_on(body, '\0')) {
        // Copying each piece gives a NUL-terminated string for the C call, and joined collects the
        // same text for the vision parser.
        const std::string owned(token);
        joined += owned;
        CAggregatedResult* outcome = parlan_filter_write_decoded(filter, owned.c_str());
        check_result(outcome);
        parlan_aggregated_result_free(outcome);
    }
    // The flush result must pass the same checks as every write.
    CAggregatedResult* last = parlan_filter_flush_partials(filter);
    check_result(last);
    parlan_aggregated_result_free(last);
    parlan_filter_free(filter);

    // The vision parser runs on the whole stream after the filter is freed.
    run_vision(joined);
    return 0;
}
