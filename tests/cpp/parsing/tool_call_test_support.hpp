#pragma once
// Drives ToolCallParser the way the engine does: each write is appended to the pending text, the
// parser sees all of it, and the consumed prefix is dropped; at the end of a section the pending
// text is presented once more and what stays unconsumed is discarded.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "parsing/records.hpp"
#include "parsing/tool_calls/reader.hpp"
#include "parsing/tool_calls/tool_call_parser.hpp"
#include "text/utf8.hpp"

namespace vantel_parlan::parsing {

inline void PrintTo(const AccumulatedToolCall& call, std::ostream* os) {
    *os << "{index " << call.index << ", id \"" << call.id << "\", name \"" << call.name << "\", arguments "
        << call.arguments << ", params [";
    for (const FilterToolParameter& param : call.processed_params)
        *os << param.name << "=" << param.value_delta << "; ";
    *os << "]}";
}

}  // namespace vantel_parlan::parsing

namespace vantel_parlan::parsing::testing {

inline ToolCallSettings json_settings(bool processed) {
    ToolCallSettings settings;
    settings.stream_tool_actions = true;
    settings.expect_tool_call_id = true;
    settings.stream_processed_params = processed;
    return settings;
}

inline ToolCallSettings flat_settings(bool processed, bool decode = true) {
    ToolCallSettings settings;
    settings.stream_tool_actions = true;
    settings.cofl_tool_calls = true;
    settings.cofl_decode_xml_text = decode;
    settings.stream_processed_params = processed;
    return settings;
}

inline ToolCallSettings nested_settings(bool processed, bool decode = false) {
    ToolCallSettings settings = flat_settings(processed, decode);
    settings.cofl_nested_xml = true;
    return settings;
}

template <typename Parser>
class SectionFeeder {
public:
    explicit SectionFeeder(Parser& parser) : parser_(parser) {}

    void write(std::string_view piece) {
        pending_ += piece;
        present();
    }

    // The section ends: pending text is presented once more, the rest is discarded.
    void end_section() {
        if (!pending_.empty()) present();
        pending_.clear();
        parser_.discard_pending();
    }

    std::vector<FilterOutput>& outputs() { return outputs_; }
    const std::string& pending() const { return pending_; }

private:
    // A single reader is driven through its read(); the section parser through parse().
    HandlerResult read_pending() {
        if constexpr (std::is_base_of_v<ToolCallReader, Parser>) {
            return parser_.read(pending_);
        } else {
            return parser_.parse(pending_);
        }
    }

    void present() {
        HandlerResult result = read_pending();
        EXPECT_LE(result.consumed, pending_.size());
        if (result.consumed > pending_.size()) result.consumed = pending_.size();
        EXPECT_TRUE(text::is_char_boundary(pending_, result.consumed));
        pending_.erase(0, result.consumed);
        for (FilterOutput& output : result.outputs) outputs_.push_back(std::move(output));
    }

    Parser& parser_;
    std::string pending_;
    std::vector<FilterOutput> outputs_;
};

// Folds tool-call deltas per index, as the aggregator does.
inline std::vector<AccumulatedToolCall> fold(const std::vector<FilterOutput>& outputs) {
    std::vector<AccumulatedToolCall> calls;
    for (const FilterOutput& output : outputs) {
        EXPECT_TRUE(output.text.empty());
        EXPECT_TRUE(output.citations.empty());
        EXPECT_FALSE(output.search_query.has_value());
        if (!output.tool_call_delta) {
            ADD_FAILURE() << "an output without a tool-call delta";
            continue;
        }
        const FilterToolCallDelta& delta = *output.tool_call_delta;
        AccumulatedToolCall* call = nullptr;
        for (AccumulatedToolCall& existing : calls) {
            if (existing.index == delta.index) call = &existing;
        }
        if (call == nullptr) {
            calls.push_back({});
            call = &calls.back();
            call->index = delta.index;
        }
        if (!delta.id.empty()) call->id = delta.id;
        if (!delta.name.empty()) call->name = delta.name;
        call->arguments += delta.arguments_delta;
        if (delta.param_delta) {
            if (!call->processed_params.empty() && call->processed_params.back().name == delta.param_delta->name) {
                call->processed_params.back().value_delta += delta.param_delta->value_delta;
            } else {
                call->processed_params.push_back(*delta.param_delta);
            }
        }
    }
    std::sort(calls.begin(), calls.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
    return calls;
}

// Feeds one section as the given pieces and returns the raw outputs.
inline std::vector<FilterOutput> run_outputs(const ToolCallSettings& settings, const std::vector<std::string>& pieces) {
    ToolCallParser parser(settings);
    SectionFeeder feeder(parser);
    for (const std::string& piece : pieces) feeder.write(piece);
    feeder.end_section();
    return std::move(feeder.outputs());
}

inline std::vector<AccumulatedToolCall> run(const ToolCallSettings& settings, const std::vector<std::string>& pieces) {
    return fold(run_outputs(settings, pieces));
}

inline std::vector<AccumulatedToolCall> run_whole(const ToolCallSettings& settings, std::string_view text) {
    return run(settings, {std::string(text)});
}

// One piece per character.
inline std::vector<std::string> characters(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t pos = 1; pos <= text.size(); ++pos) {
        if (pos == text.size() || text::is_char_boundary(text, pos)) {
            pieces.emplace_back(text.substr(start, pos - start));
            start = pos;
        }
    }
    return pieces;
}

// Pieces of `size` bytes, cut back to character boundaries.
inline std::vector<std::string> chunks(std::string_view text, std::size_t size) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = std::min(text.size(), start + size);
        while (end < text.size() && !text::is_char_boundary(text, end)) ++end;
        pieces.emplace_back(text.substr(start, end - start));
        start = end;
    }
    return pieces;
}

// Every cut of the text into two pieces at a character boundary, each fed as two writes, and the
// text fed one character per write, must give the calls the whole text gives.
inline void expect_split_invariant(const ToolCallSettings& settings, std::string_view text,
                                   const std::vector<AccumulatedToolCall>& expected) {
    EXPECT_EQ(run_whole(settings, text), expected) << "whole: " << text;
    EXPECT_EQ(run(settings, characters(text)), expected) << "one character per write: " << text;
    for (std::size_t cut = 1; cut < text.size(); ++cut) {
        if (!text::is_char_boundary(text, cut)) continue;
        EXPECT_EQ(run(settings, {std::string(text.substr(0, cut)), std::string(text.substr(cut))}), expected)
            << "cut at " << cut << ": " << text;
    }
}

inline AccumulatedToolCall call(std::uint64_t index, std::string id, std::string name, std::string arguments,
                                std::vector<FilterToolParameter> params = {}) {
    return {index, std::move(id), std::move(name), std::move(arguments), std::move(params)};
}

}  // namespace vantel_parlan::parsing::testing
