// Folding outputs into one result, and the whole-generation entry points.
#include <gtest/gtest.h>

#include "filter_test_support.hpp"

namespace vantel_parlan::parsing {
namespace {

// Builds an output that carries only text; the flag decides whether aggregate() joins it into
// reasoning or into content.
FilterOutput text(std::string t, bool reasoning = false) {
    FilterOutput o;
    o.text = std::move(t);
    o.is_reasoning = reasoning;
    return o;
}

// Builds an output that carries only a tool-call fragment. In these tests an empty id or name
// leaves the earlier value for that index in place, while a non-empty one replaces it.
FilterOutput delta(std::uint64_t index, std::string id, std::string name, std::string args,
                   std::optional<FilterToolParameter> param = std::nullopt) {
    FilterOutput o;
    o.tool_call_delta = FilterToolCallDelta{index, std::move(id), std::move(name), std::move(args), std::move(param)};
    return o;
}

// Empty text of either kind counts as no text at all, so content and reasoning stay absent rather
// than becoming empty strings.
TEST(Aggregate, NothingGivesAbsentTextAndEmptyLists) {
    EXPECT_EQ(aggregate({}), FilterAggregatedResult{});
    const auto empty_texts = aggregate({text(""), text("", true)});
    EXPECT_FALSE(empty_texts.content.has_value());
    EXPECT_FALSE(empty_texts.reasoning.has_value());
}

// Each kind is joined in arrival order, independently of the other: "Hello" + " world" and "think"
// + " more", even though the two kinds interleave.
TEST(Aggregate, TextIsJoinedByKind) {
    const auto result = aggregate({text("Hello"), text("think", true), text(" world"), text(" more", true)});
    EXPECT_EQ(result.content, "Hello world");
    EXPECT_EQ(result.reasoning, "think more");
    EXPECT_EQ(aggregate({text("only")}).content, "only");
}

// Index 1 arrives first but is listed second, so calls are ordered by index, not by first
// appearance. Arguments concatenate ("{\"q\"" + ": 1}"), the later non-empty name "renamed"
// replaces "search", and an empty argument fragment adds nothing.
TEST(Aggregate, ToolCallFragmentsMergePerIndexInIndexOrder) {
    const auto result = aggregate({
        delta(1, "id1", "search", "{\"q\""),
        delta(0, "id0", "lookup", "{}"),
        delta(1, "", "", ": 1}"),
        delta(1, "", "renamed", ""),
    });
    ASSERT_EQ(result.tool_calls.size(), 2u);
    EXPECT_EQ(result.tool_calls[0], (AccumulatedToolCall{0, "id0", "lookup", "{}", {}}));
    EXPECT_EQ(result.tool_calls[1], (AccumulatedToolCall{1, "id1", "renamed", "{\"q\": 1}", {}}));
}

// Few calls are looked up one way, many another: a generation of thirty calls whose fragments
// come back to earlier calls, before and after the count grows large, must fold alike.
TEST(Aggregate, FragmentsOfManyCallsMergePerIndexWhateverTheirOrder) {
    // Because 7 and 30 share no factor, each round of k*7 visits every index once. The round
    // offset of 11 changes the order: round 0 starts 0, 7, 14 and round 1 starts 11, 18, 25. Each
    // index therefore ends with "0:i;1:i;2:i;".
    constexpr std::uint64_t kCalls = 30;
    std::vector<FilterOutput> outputs;
    std::vector<std::string> expected_arguments(kCalls);
    for (std::uint64_t round = 0; round < 3; ++round) {
        for (std::uint64_t k = 0; k < kCalls; ++k) {
            const std::uint64_t index = (k * 7 + round * 11) % kCalls;
            const std::string piece = std::to_string(round) + ":" + std::to_string(index) + ";";
            // Only round 0 gives an id, so the later empty ids must not erase it.
            outputs.push_back(delta(index, round == 0 ? "id" + std::to_string(index) : "", "", piece));
            expected_arguments[index] += piece;
        }
    }
    const auto result = aggregate(outputs);
    // Thirty distinct indices give exactly thirty calls, with none split and none merged.
    ASSERT_EQ(result.tool_calls.size(), kCalls);
    for (std::uint64_t index = 0; index < kCalls; ++index) {
        EXPECT_EQ(result.tool_calls[index],
                  (AccumulatedToolCall{index, "id" + std::to_string(index), "", expected_arguments[index], {}}));
    }
}

// A fragment whose name matches the last parameter extends its value: "\"hel" + "lo\"" becomes
// "\"hello\"". Once "limit" intervenes, a new "query" fragment opens a third entry instead of
// returning to the first one.
TEST(Aggregate, ParameterFragmentsExtendTheLastParameterOfTheSameName) {
    const auto result = aggregate({
        delta(0, "", "", "", FilterToolParameter{"query", "\"hel"}),
        delta(0, "", "", "", FilterToolParameter{"query", "lo\""}),
        delta(0, "", "", "", FilterToolParameter{"limit", "3"}),
        delta(0, "", "", "", FilterToolParameter{"query", "x"}),
    });
    ASSERT_EQ(result.tool_calls.size(), 1u);
    EXPECT_EQ(result.tool_calls[0].processed_params,
              (std::vector<FilterToolParameter>{{"query", "\"hello\""}, {"limit", "3"}, {"query", "x"}}));
}

// Citations pass through whole, and two search fragments with the same index 0 stay two entries;
// they are not concatenated into "first".
TEST(Aggregate, CitationsAndSearchFragmentsKeepTheirOrderUnmerged) {
    FilterOutput cited = text("a");
    cited.citations = {FilterCitation{0, 1, "a", {}, false}, FilterCitation{1, 2, "b", {}, false}};
    FilterOutput q1;
    q1.search_query = SearchQueryDelta{0, "fir"};
    FilterOutput q2;
    q2.search_query = SearchQueryDelta{0, "st"};
    const auto result = aggregate({cited, q1, q2});
    EXPECT_EQ(result.citations.size(), 2u);
    EXPECT_EQ(result.citations[1].text, "b");
    EXPECT_EQ(result.search_queries, (std::vector<SearchQueryDelta>{{0, "fir"}, {0, "st"}}));
}

// process_full feeds a token list and returns one folded result. The citation starts at 3 because
// "Hi " is three characters of the emitted content.
TEST(WholeOutput, ProcessFullFoldsEverythingAndFinishes) {
    FilterImpl filter(FilterOptions{}.vrk4());
    const std::vector<std::string> tokens{"<|START_THINKING|>", "plan ",   "it",    "<|END_THINKING|>",
                                          "<|START_RESPONSE|>", "Hi <co>", "there", "</co: 0:[1]>",
                                          "<|END_RESPONSE|>"};
    // The filter counts as finished after process_full, even without a separate flush call.
    const auto result = filter.process_full(tokens);
    EXPECT_EQ(result.reasoning, "plan it");
    EXPECT_EQ(result.content, "Hi there");
    ASSERT_EQ(result.citations.size(), 1u);
    EXPECT_EQ(result.citations[0].start_index, 3u);
    EXPECT_TRUE(filter.finished());
}

// A token cut off at the end ("<|END_TE") is emitted as plain text. After a leading <|END_TEXT|>,
// the text and the cut-off start token both produce nothing, and empty input yields an empty
// result.
TEST(WholeOutput, ProcessFullTextFeedsAnUnfinishedTokenAsText) {
    EXPECT_EQ(FilterImpl(FilterOptions{}.vrk4()).process_full_text("<|START_TEXT|>abc<|END_TE").content, "abc<|END_TE");
    EXPECT_EQ(FilterImpl(FilterOptions{}.vrk4()).process_full_text("<|END_TEXT|>abc<|START_TE"),
              FilterAggregatedResult{});
    EXPECT_EQ(FilterImpl(FilterOptions{}.vrk4()).process_full_text(""), FilterAggregatedResult{});
}

// write_text sets the mode beforehand, so "hello" is read as text. process_full_text then finishes
// the filter, and every later call returns an empty result.
TEST(WholeOutput, ProcessFullTextContinuesFromTheCurrentState) {
    FilterImpl filter(FilterOptions{}.vrk4());
    filter.write_text("<|START_TEXT|>");
    EXPECT_EQ(filter.process_full_text("hello").content, "hello");
    EXPECT_TRUE(filter.finished());
    EXPECT_EQ(filter.write_decoded("more"), FilterAggregatedResult{});
    EXPECT_EQ(filter.process_full_text("<|START_TEXT|>more"), FilterAggregatedResult{});
}

TEST(WholeOutput, ProcessFullTextStopsAtAStop) {
    // The exclusive stop drops itself and everything after it, including the second response.
    FilterImpl filter(FilterOptions{}.vrk4().with_exclusive_stops({"<|END_RESPONSE|>"}));
    const auto result = filter.process_full_text("<|START_RESPONSE|>answer<|END_RESPONSE|><|START_RESPONSE|>again");
    EXPECT_EQ(result.content, "answer");
}

// classify_content_chunks returns one flag per chunk. Only "The" and " answer" are marked; the
// markup tokens, the thinking text and the trailing lone space are not. The filter is not left
// finished, and a flush afterwards has nothing to release.
TEST(WholeOutput, ClassifyContentChunksMarksAnswerText) {
    FilterImpl filter(FilterOptions{}.vrk3());
    const std::vector<std::string> chunks{
        "<|START_THINKING|>", "plan", "<|END_THINKING|>", "<|START_RESPONSE|>", "The", " answer", " "};
    EXPECT_EQ(filter.classify_content_chunks(chunks),
              (std::vector<bool>{false, false, false, false, true, true, false}));
    EXPECT_FALSE(filter.finished());
    EXPECT_EQ(filter.flush_partials(), FilterAggregatedResult{});
}

}  // namespace
}  // namespace vantel_parlan::parsing
