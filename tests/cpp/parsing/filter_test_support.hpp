#pragma once
// Helpers shared by the filter tests: feeding a text in chosen pieces and comparing the folded
// results of different ways of feeding it.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "parsing/filter.hpp"
#include "parsing/filter_options.hpp"
#include "text/utf8.hpp"

namespace vantel_parlan::parsing::testing {

inline FilterOptions vrk4_options() { return FilterOptions{}.vrk4(); }

// Feeds `pieces` one write each, then ends the stream; returns everything folded into one result.
inline FilterAggregatedResult feed(const FilterOptions& options, const std::vector<std::string>& pieces) {
    FilterImpl filter(options);
    std::vector<FilterOutput> outputs;
    for (const auto& piece : pieces) {
        for (auto& output : filter.write_text(piece)) outputs.push_back(std::move(output));
    }
    auto flushed = filter.flush_partials();
    FilterAggregatedResult result = aggregate(std::move(outputs));
    if (flushed.content) result.content = result.content.value_or("") + *flushed.content;
    if (flushed.reasoning) result.reasoning = result.reasoning.value_or("") + *flushed.reasoning;
    for (auto& citation : flushed.citations) result.citations.push_back(std::move(citation));
    for (auto& query : flushed.search_queries) result.search_queries.push_back(std::move(query));
    for (auto& call : flushed.tool_calls) result.tool_calls.push_back(std::move(call));
    return result;
}

inline FilterAggregatedResult feed_whole(const FilterOptions& options, std::string_view text) {
    return feed(options, {std::string(text)});
}

// A compact rendering of one call's result, for tables of expected behaviour:
//   "-" nothing; "text" content; r"text" reasoning; q0"text" a search fragment with its index;
//   cite[6,11,"world"] a citation; call0 a tool-call fragment.
inline std::string trace(const FilterAggregatedResult& result) {
    std::string out;
    const auto add = [&](const std::string& part) {
        if (!out.empty()) out += ' ';
        out += part;
    };
    if (result.content) add('"' + *result.content + '"');
    if (result.reasoning) add("r\"" + *result.reasoning + '"');
    for (const auto& c : result.citations) {
        add("cite[" + std::to_string(c.start_index) + "," + std::to_string(c.end_index) + ",\"" + c.text + "\"]");
    }
    for (const auto& q : result.search_queries) add("q" + std::to_string(q.index) + '"' + q.text + '"');
    for (const auto& call : result.tool_calls) add("call" + std::to_string(call.index));
    return out.empty() ? "-" : out;
}

// Each write's result and then the flush's, rendered and joined with " | ".
inline std::string trace_writes(const FilterOptions& options, const std::vector<std::string>& writes) {
    FilterImpl filter(options);
    std::string out;
    for (const auto& write : writes) out += trace(filter.write_decoded(write)) + " | ";
    return out + trace(filter.flush_partials());
}

// Character boundaries of valid UTF-8 text, excluding 0 and the end.
inline std::vector<std::size_t> inner_boundaries(std::string_view text) {
    std::vector<std::size_t> cuts;
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (text::is_char_boundary(text, i)) cuts.push_back(i);
    }
    return cuts;
}

inline std::vector<std::string> one_char_per_write(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (const std::size_t cut : inner_boundaries(text)) {
        pieces.emplace_back(text.substr(start, cut - start));
        start = cut;
    }
    if (start < text.size()) pieces.emplace_back(text.substr(start));
    return pieces;
}

// The parts of a result that must not depend on how a text was split into writes.
struct Visible {
    std::optional<std::string> content;
    std::optional<std::string> reasoning;
    std::vector<FilterCitation> citations;
    std::vector<AccumulatedToolCall> tool_calls;
    std::map<std::uint64_t, std::string> search_queries;  // fragments joined per index
    bool operator==(const Visible&) const = default;
};

inline Visible visible(FilterAggregatedResult result) {
    // Tool-call fragments of one call may arrive in several results; fold them per index.
    std::vector<FilterOutput> deltas;
    for (auto& call : result.tool_calls) {
        FilterToolCallDelta delta;
        delta.index = call.index;
        delta.id = call.id;
        delta.name = call.name;
        delta.arguments_delta = call.arguments;
        FilterOutput output;
        output.tool_call_delta = std::move(delta);
        deltas.push_back(std::move(output));
    }
    std::map<std::uint64_t, std::string> queries;
    for (const auto& query : result.search_queries) queries[query.index] += query.text;
    return {std::move(result.content), std::move(result.reasoning), std::move(result.citations),
            aggregate(std::move(deltas)).tool_calls, std::move(queries)};
}

inline void PrintTo(const Visible& v, std::ostream* os) {
    *os << "content=" << (v.content ? "\"" + *v.content + "\"" : "none")
        << " reasoning=" << (v.reasoning ? "\"" + *v.reasoning + "\"" : "none") << " citations=[";
    for (const auto& c : v.citations) {
        *os << "{" << c.start_index << "," << c.end_index << ",\"" << c.text << "\"," << c.sources.size() << " sources,"
            << (c.is_thinking ? "thinking" : "answer") << "}";
    }
    *os << "] tool_calls=" << v.tool_calls.size() << " queries=[";
    for (const auto& [index, text] : v.search_queries) *os << index << ":\"" << text << "\" ";
    *os << "]";
}

// Feeding `text` whole, one character per write, and cut in two at every character boundary must
// all give the same content, reasoning, citations and tool calls.
inline void expect_split_invariant(const FilterOptions& options, std::string_view text) {
    SCOPED_TRACE(::testing::Message() << "text: \"" << text << "\"");
    const Visible whole = visible(feed_whole(options, text));
    EXPECT_EQ(visible(feed(options, one_char_per_write(text))), whole) << "one character per write";
    for (const std::size_t cut : inner_boundaries(text)) {
        const std::vector<std::string> pieces{std::string(text.substr(0, cut)), std::string(text.substr(cut))};
        EXPECT_EQ(visible(feed(options, pieces)), whole) << "cut at " << cut;
    }
}

}  // namespace vantel_parlan::parsing::testing

#include "log/log.hpp"

namespace vantel_parlan::parsing::testing {

// Collects log records while alive ("target: message" each).
class LogCapture {
public:
    LogCapture() {
        log::set_sink([this](log::Level, std::string_view target, std::string_view message) {
            records_.push_back(std::string(target) + ": " + std::string(message));
        });
    }
    ~LogCapture() { log::set_sink({}); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    const std::vector<std::string>& records() const { return records_; }

private:
    std::vector<std::string> records_;
};

}  // namespace vantel_parlan::parsing::testing
