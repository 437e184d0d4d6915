#pragma once
// The plain records the streaming filter produces and hosts receive. All are value types that own
// their strings and lists; indices and counts are unsigned 64-bit.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantel_parlan::parsing {

// What the filter is reading. The numeric values are stored by options and hosts; the engine
// compares ranges (Answer and GroundedAnswer together; the two stops together).
enum class FilterMode : std::uint8_t {
    PlainText = 0,
    Ignore = 1,
    ToolAction = 2,
    Thinking = 3,
    Answer = 4,
    GroundedAnswer = 5,
    InclusiveStop = 6,
    ExclusiveStop = 7,
    SearchQuery = 8,
    NextSearchQuery = 9,
};

// An optional value held out of line, read and set like std::optional. A record that holds a
// rare, large part in one keeps its common form small: the filter moves one output record
// several times per token, and an empty box is one null pointer where an empty std::optional
// would carry (and zero) the whole value's storage.
template <typename T>
class Boxed {
public:
    Boxed() noexcept = default;
    Boxed(T value) : value_(std::make_unique<T>(std::move(value))) {}
    Boxed(const Boxed& other) : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
    Boxed(Boxed&&) noexcept = default;
    Boxed& operator=(const Boxed& other) {
        if (this != &other) value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
        return *this;
    }
    Boxed& operator=(Boxed&&) noexcept = default;
    Boxed& operator=(T value) {
        value_ = std::make_unique<T>(std::move(value));
        return *this;
    }
    ~Boxed() = default;

    bool has_value() const noexcept { return value_ != nullptr; }
    explicit operator bool() const noexcept { return has_value(); }
    T& operator*() noexcept { return *value_; }
    const T& operator*() const noexcept { return *value_; }
    T* operator->() noexcept { return value_.get(); }
    const T* operator->() const noexcept { return value_.get(); }
    void reset() noexcept { value_.reset(); }

    friend bool operator==(const Boxed& a, const Boxed& b) {
        if (a.has_value() != b.has_value()) return false;
        return !a.has_value() || *a == *b;
    }

private:
    std::unique_ptr<T> value_;
};

// A parameter of a tool call, streamed as name and value fragments.
struct FilterToolParameter {
    std::string name;
    std::string value_delta;
    bool operator==(const FilterToolParameter&) const = default;
};

// A fragment of one tool call; fragments are merged by `index`.
struct FilterToolCallDelta {
    std::uint64_t index = 0;
    std::string id;
    std::string name;
    std::string arguments_delta;
    std::optional<FilterToolParameter> param_delta;
    bool operator==(const FilterToolCallDelta&) const = default;
};

struct SearchQueryDelta {
    std::uint64_t index = 0;
    std::string text;
    bool operator==(const SearchQueryDelta&) const = default;
};

// Where a citation's evidence comes from. `document_ids` is aligned with `tool_result_indices`
// when the filter was given an id table.
struct Source {
    std::uint64_t tool_call_index = 0;
    std::vector<std::uint64_t> tool_result_indices;
    std::vector<std::string> document_ids;
    bool operator==(const Source&) const = default;
};

// One citation. Indices count characters (Unicode scalar values) of the text emitted since the
// current section began; end_index - start_index is the character length of `text`.
struct FilterCitation {
    std::uint64_t start_index = 0;
    std::uint64_t end_index = 0;
    std::string text;
    std::vector<Source> sources;
    bool is_thinking = false;
    bool operator==(const FilterCitation&) const = default;
};

// One unit of output of a mode handler. Exactly one part is filled: text (with citations), a
// tool-call fragment, or a search-query fragment. Text is by far the most frequent, so the
// fragments are boxed.
struct FilterOutput {
    std::string text;
    bool is_reasoning = false;
    std::vector<FilterCitation> citations;
    Boxed<FilterToolCallDelta> tool_call_delta;
    Boxed<SearchQueryDelta> search_query;
    bool operator==(const FilterOutput&) const = default;
};

struct AccumulatedToolCall {
    std::uint64_t index = 0;
    std::string id;
    std::string name;
    std::string arguments;
    std::vector<FilterToolParameter> processed_params;
    bool operator==(const AccumulatedToolCall&) const = default;
};

// Everything one call of the filter produced, folded together.
struct FilterAggregatedResult {
    std::optional<std::string> content;
    std::optional<std::string> reasoning;
    std::vector<AccumulatedToolCall> tool_calls;
    std::vector<FilterCitation> citations;
    std::vector<SearchQueryDelta> search_queries;
    bool operator==(const FilterAggregatedResult&) const = default;
};

// The earliest special token found in the pending text.
struct SpecialTokenMatch {
    std::string token;
    std::string text;
    std::uint64_t offset = 0;
};

// What a mode handler returns: its outputs and how many bytes of the text it was given it
// consumed. Bytes not consumed stay pending and are offered again, extended, on the next write.
struct HandlerResult {
    std::vector<FilterOutput> outputs;
    std::size_t consumed = 0;
};

}  // namespace vantel_parlan::parsing
