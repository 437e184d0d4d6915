#pragma once
// vantel_parlan C++ API: the streaming output filter.
//
// One Filter serves one generation. Build FilterOptions (usually from a format preset), feed the
// filter every decoded token with write_decoded, and end the stream with flush_partials; each
// call returns what became final in that call. process_full_text runs a whole generation at
// once. The filter never fails on any input: malformed model output comes out as text, is held
// back or dropped. A Filter is a single-caller object: different filters may run on different
// threads, one filter must not be used by two threads at once.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "conversation.hpp"
#include "error.hpp"

namespace vantel_parlan {

// A parameter of a tool call: its name and the value text released in this call.
struct ToolParameter {
    std::string name;
    std::string value_delta;
};

// A tool call as far as one call of the filter released it. While streaming, the fields hold
// only what is new in this call; process_full_text gives complete tool calls.
struct AccumulatedToolCall {
    std::uint64_t index = 0;  // position of the tool call in the generation
    std::string id;
    std::string name;
    std::string arguments;  // raw argument JSON text released in this call
    std::vector<ToolParameter> processed_params;
};

// A fragment of one search query; fragments of one query share its index.
struct SearchQueryDelta {
    std::uint64_t index = 0;
    std::string text;
};

// Everything one call of the filter released.
struct FilterResult {
    std::optional<std::string> content;    // answer text; absent when there is none
    std::optional<std::string> reasoning;  // thinking text; absent when there is none
    std::vector<AccumulatedToolCall> tool_calls;
    std::vector<Citation> citations;
    std::vector<SearchQueryDelta> search_queries;
};

// The configuration a filter is built from. A value: copies are independent, and a filter keeps
// its own copy. Builders change the options in place and return them, so they chain:
// FilterOptions().vrk4().with_right_trimmed(). As with the standard library's types, an object
// moved from may only be assigned to or destroyed (this holds for Filter too).
class VANTEL_PARLAN_EXPORT FilterOptions {
public:
    // No stop sequences, no special tokens, chunk size 1, every flag off except XML-text decoding
    // of tagged tool calls: text passes through as it came.
    FilterOptions();
    ~FilterOptions();
    FilterOptions(const FilterOptions& other);
    FilterOptions& operator=(const FilterOptions& other);
    FilterOptions(FilterOptions&& other) noexcept;
    FilterOptions& operator=(FilterOptions&& other) noexcept;

    // Format presets. They add to the special-token table rather than clearing it, so they chain.
    FilterOptions& vrk3();
    FilterOptions& vrk4();
    FilterOptions& vrk5();
    FilterOptions& handle_rag();
    FilterOptions& handle_multi_hop();
    FilterOptions& handle_search_query();

    FilterOptions& stream_tool_actions();
    FilterOptions& stream_processed_params();
    FilterOptions& stream_non_grounded_answer();
    FilterOptions& with_left_trimmed();
    FilterOptions& with_right_trimmed();
    // Hands pending text on every size-th write; 0 and 1 mean every write.
    FilterOptions& with_chunk_size(std::uint64_t size);
    // Replace the whole list of stop sequences. Inclusive stops are emitted with the text before
    // them, exclusive ones are not. Empty strings never match.
    FilterOptions& with_inclusive_stops(std::vector<std::string> stops);
    FilterOptions& with_exclusive_stops(std::vector<std::string> stops);
    // Removes one special token, if present.
    FilterOptions& remove_token(std::string_view token);
    // Tagged tool calls: decode XML entities in parameter text; parse nested value trees.
    FilterOptions& cofl_decode_xml_text(bool enabled);
    FilterOptions& cofl_nested_xml(bool enabled);

    // Gives the options the rendered conversation, so that citations carry the ids of the
    // documents they cite (Source::document_ids). The conversation is numbered exactly as the
    // render calls number it: top-level documents (JSON texts of objects) are tool call 0 and the
    // tool calls of the messages follow; a document's id is its string member "id" ("" when it
    // has none). Replaces any history given before. Returns the failure, if any, and then leaves
    // the options unchanged: a JSON text that is not what its field needs (InvalidConfig).
    [[nodiscard]] std::optional<Error> with_message_history(const std::vector<Message>& messages,
                                                            const std::vector<std::string>& documents = {});
    // The same from the JSON texts of the "messages" and "documents" lists of a render
    // configuration; an empty text stands for an empty list. Read strictly, as a configuration
    // is: "Invalid messages: [0].role: ..." (InvalidConfig).
    [[nodiscard]] std::optional<Error> with_message_history_json(std::string_view messages_json,
                                                                 std::string_view documents_json = {});

private:
    friend class Filter;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class VANTEL_PARLAN_EXPORT Filter {
public:
    // A filter configured from its own copy of the options.
    explicit Filter(const FilterOptions& options = FilterOptions());
    ~Filter();
    Filter(Filter&& other) noexcept;
    Filter& operator=(Filter&& other) noexcept;
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;

    // Feeds one decoded token (any bytes; invalid UTF-8 comes out as U+FFFD) and returns what
    // became final. After a stop sequence or a flush, results are empty.
    FilterResult write_decoded(std::string_view token);
    // Ends the stream: returns whatever the filter still held back, and finishes the filter.
    FilterResult flush_partials();

    // A whole generation at once, continuing from the current state; finishes the filter. The
    // result holds complete tool calls, the whole answer and the whole reasoning.
    FilterResult process_full_text(std::string_view text);
    // The same for a generation given as its decoded tokens.
    FilterResult process_full(const std::vector<std::string>& tokens);

    // True once a stop sequence or a flush ended the stream.
    bool finished() const noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vantel_parlan
