// Hostile input: random bytes cut anywhere, under every preset. The filter must neither crash nor
// hang, and what it hands out must stay well-formed: valid UTF-8 text, citation offsets that
// match their text.
#include <gtest/gtest.h>

#include <random>

#include "filter_test_support.hpp"

namespace vantel_parlan::parsing {
namespace {

// Checks that what the filter hands out stays well-formed. Content, reasoning, each citation and
// each search query must be valid UTF-8, and each citation's index span must equal its character
// count. RandomBytesUnderEveryPreset builds 60-item texts that mix markup pieces with random bytes
// under seven option sets. It feeds each text in writes of 0 to 12 bytes, then flushes, and also
// runs the whole text through process_full_text, checking every result. ExtremeTokenSizes pushes a
// megabyte through an open citation, and a megabyte of invalid bytes through one write.
void expect_well_formed(const FilterAggregatedResult& result) {
    EXPECT_TRUE(text::is_valid(result.content.value_or("")));
    EXPECT_TRUE(text::is_valid(result.reasoning.value_or("")));
    for (const auto& c : result.citations) {
        EXPECT_TRUE(text::is_valid(c.text));
        // Citation indices count characters, not bytes.
        EXPECT_EQ(c.end_index - c.start_index, text::char_count(c.text));
    }
    for (const auto& q : result.search_queries) EXPECT_TRUE(text::is_valid(q.text));
}

TEST(FilterRobustness, RandomBytesUnderEveryPreset) {
    const FilterOptions presets[] = {
        FilterOptions{}.vrk3(),
        FilterOptions{}.vrk4().with_inclusive_stops({"<|END_RESPONSE|>"}),
        FilterOptions{}.vrk5(),
        FilterOptions{}.handle_rag().with_stream_non_grounded_answer(),
        FilterOptions{}.handle_multi_hop().with_stream_tool_actions(),
        FilterOptions{}.handle_search_query().with_chunk_size(2),
        FilterOptions{}.with_left_trimmed().with_right_trimmed(),
    };
    // Markup pieces mixed with arbitrary bytes, so that parsers get past their first checks.
    const std::string pieces[] = {"<|START_TEXT|>",
                                  "<|START_ACTION|>",
                                  "<|END_ACTION|>",
                                  "<cofl:tool_calls>",
                                  "</cofl:tool_calls>",
                                  "<co>",
                                  "</co: 0:[1]>",
                                  "<co: 1>",
                                  "</co: 1>",
                                  "Action:",
                                  "Grounded answer:",
                                  "Search:",
                                  "|||",
                                  "{\"tool_name\": \"a\", \"parameters\": {",
                                  "[",
                                  "]",
                                  "\"",
                                  "<|START_THINKING|>",
                                  "<|END_THINKING|>",
                                  "<|START_RESPONSE|>"};
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> byte(0, 255);
    // choose draws from size + 9 values, so 9 of the 29 outcomes append a random byte instead of
    // one of the 20 pieces.
    std::uniform_int_distribution<std::size_t> choose(0, std::size(pieces) + 8);
    std::uniform_int_distribution<std::size_t> cut(0, 12);
    for (const auto& options : presets) {
        for (int round = 0; round < 200; ++round) {
            std::string text;
            for (int i = 0; i < 60; ++i) {
                const std::size_t k = choose(rng);
                if (k < std::size(pieces)) {
                    text += pieces[k];
                } else {
                    text += static_cast<char>(byte(rng));
                }
            }
            FilterImpl filter(options);
            for (std::size_t at = 0; at < text.size();) {
                // A write may be empty, and min keeps the last write inside the text.
                const std::size_t length = std::min(cut(rng), text.size() - at);
                expect_well_formed(filter.write_decoded(text.substr(at, length)));
                at += length;
            }
            expect_well_formed(filter.flush_partials());
            // A second filter is used because the first one has already been flushed.
            FilterImpl whole(options);
            expect_well_formed(whole.process_full_text(text));
        }
    }
}

TEST(FilterRobustness, ExtremeTokenSizes) {
    const std::string megabyte(1 << 20, 'y');
    FilterImpl filter(FilterOptions{}.vrk4());
    // An empty first write must yield an entirely empty result.
    EXPECT_EQ(filter.write_decoded(""), FilterAggregatedResult{});
    filter.write_decoded("<|START_TEXT|><co>");
    const auto streamed = filter.write_decoded(megabyte);
    ASSERT_TRUE(streamed.content.has_value());
    // Text inside an open citation is streamed as it arrives, so every byte appears before the
    // citation closes.
    EXPECT_EQ(streamed.content->size(), megabyte.size());
    const auto closed = filter.write_decoded("</co: 0:[0]>");
    ASSERT_EQ(closed.citations.size(), 1u);
    // Each 'y' is one character, so the citation ends at index 1 << 20. No content is repeated
    // when it closes.
    EXPECT_EQ(closed.citations[0].end_index, megabyte.size());
    EXPECT_FALSE(closed.content.has_value());

    // A megabyte of invalid bytes in one write is decoded, not held.
    FilterImpl invalid(FilterOptions{});
    const auto decoded = invalid.write_decoded(std::string(1 << 20, '\xFF'));
    ASSERT_TRUE(decoded.content.has_value());
    // The test requires each 0xFF byte to become one character, so the count is 1 << 20.
    EXPECT_EQ(text::char_count(*decoded.content), 1u << 20);
}

}  // namespace
}  // namespace vantel_parlan::parsing
