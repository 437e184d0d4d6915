// Citation markup: index lists, tool-call groups, document ids, and citations read by the engine
// in both markup forms, whole and streamed.
#include <gtest/gtest.h>

#include "filter_test_support.hpp"
#include "parsing/citations_filter.hpp"

namespace vantel_parlan::parsing {
namespace {

using testing::trace_writes;

// The text is split on ','. Only digits with at most a leading '+' are kept, so " 2", "x", "" and
// "-5" are dropped. UINT64_MAX still fits, while one more overflows and is dropped without losing
// the later "7".
TEST(CitationIndexList, KeepsOnlyPlainDecimalPieces) {
    const std::pair<std::string, std::vector<std::uint64_t>> cases[] = {
        {"1,2", {1, 2}},
        {"1, 2", {1}},
        {"+3,x,,4,-5", {3, 4}},
        {"", {}},
        {"18446744073709551615", {UINT64_MAX}},
        {"18446744073709551616,7", {7}},
        {"+", {}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(convert_string_to_int_list(text), expected) << text;
}

// One input, the sources expected from it, and the warnings logged while it is parsed.
struct GroupCase {
    std::string content;
    std::vector<Source> sources;
    std::vector<std::string> warnings;
};

// Groups have the form "tool:[ids]". Whitespace around a group and inside the brackets is
// tolerated. An empty or partly bad id list keeps the group with its good ids and logs a warning.
// A group with three ':' parts or a bad tool index is dropped with a warning while later groups
// still parse. An unclosed bracket or empty input yields nothing and logs nothing.
TEST(CitationGroups, ParsesGroupsAndReportsMalformedOnes) {
    const std::string target = "vantel_parlan::parsing::citations_filter: ";
    const GroupCase cases[] = {
        {" 0:[1,2],1:[0]", {{0, {1, 2}, {}}, {1, {0}, {}}}, {}},
        {"0:[ 3 , 4 ]\n", {{0, {3, 4}, {}}}, {}},
        {"0:[]", {{0, {}, {}}}, {target + "Invalid citation result index"}},
        {"0:[1,x]", {{0, {1}, {}}}, {target + "Invalid citation result index"}},
        {"0:1:[2],1:[3]", {{1, {3}, {}}}, {target + "Invalid citation, not 2 elements after split on ':': len=3"}},
        {"x:[1]", {}, {target + "Invalid citation tool index"}},
        {":[1]", {}, {target + "Invalid citation tool index"}},
        {"0:[1", {}, {}},
        {"", {}, {}},
    };
    for (const auto& c : cases) {
        // A fresh capture per case keeps each case's warnings apart.
        testing::LogCapture capture;
        EXPECT_EQ(parse_citation_groups(c.content), c.sources) << c.content;
        EXPECT_EQ(capture.records(), c.warnings) << c.content;
    }
}

// The tool index selects the row and each result index selects the column. Result 5 is past row
// 0's end and gives "", while tool 2 has no row and gets no ids at all.
TEST(CitationDocumentIds, LookUpRowsAndLeaveGapsEmpty) {
    const std::vector<std::vector<std::string>> table{{"doc-a", "doc-b"}, {"doc-c"}};
    std::vector<Source> sources{{0, {1, 5}, {}}, {1, {0}, {}}, {2, {0}, {}}};
    resolve_document_ids(sources, table);
    EXPECT_EQ(sources[0].document_ids, (std::vector<std::string>{"doc-b", ""}));
    EXPECT_EQ(sources[1].document_ids, (std::vector<std::string>{"doc-c"}));
    EXPECT_TRUE(sources[2].document_ids.empty());

    std::vector<Source> untouched{{0, {0}, {}}};
    // With an empty table no ids are filled in, not even empty placeholders.
    resolve_document_ids(untouched, {});
    EXPECT_TRUE(untouched[0].document_ids.empty());
}

FilterOptions answer_vrk4() { return testing::vrk4_options().start_in_answer(); }
FilterOptions single_call() { return FilterOptions{}.start_in_answer(); }

struct CitationCase {
    const char* name;
    FilterOptions options;
    std::vector<std::string> writes;
    std::string expected;  // per write, then the flush (see testing::trace)
};

class CitationTable : public ::testing::TestWithParam<CitationCase> {};

// trace_writes renders each write's result and then the flush's, joined by " | "; "-" is an empty
// result.
TEST_P(CitationTable, GivesTheExpectedResultPerWrite) {
    const CitationCase& c = GetParam();
    EXPECT_EQ(trace_writes(c.options, c.writes), c.expected);
}

const CitationCase kCitationCases[] = {
    {"multi_tool_citation",
     answer_vrk4(),
     {"Hello <co>world</co: 0:[1,2],1:[0]>"},
     R"("Hello world" cite[6,11,"world"] | -)"},
    {"single_call_citation",
     single_call(),
     {"Hello <co: 1,2>world</co: 1,2>"},
     R"("Hello world" cite[6,11,"world"] | -)"},
    {"offsets_count_characters_not_bytes",
     answer_vrk4(),
     {"h\u00E9 <co>caf\u00E9</co: 0:[0]>"},
     "\"h\u00E9 caf\u00E9\" cite[3,7,\"caf\u00E9\"] | -"},
    {"two_citations_count_across_both",
     answer_vrk4(),
     {"a <co>b</co: 0:[0]> c <co>d</co: 0:[1]> e"},
     R"("a b c d e" cite[2,3,"b"] cite[6,7,"d"] | -)"},
    {"open_citation_streams_its_text",
     answer_vrk4(),
     {"Hi <co>wor", "ld", "</co: 0:[1]>!"},
     R"("Hi wor" | "ld" | "!" cite[3,8,"world"] | -)"},
    {"open_citation_at_flush_is_not_repeated", answer_vrk4(), {"Hi <co>wor", "ld"}, R"("Hi wor" | "ld" | -)"},
    {"incomplete_opening_tag_holds_everything", answer_vrk4(), {"Hi <co", ">x"}, R"(- | "Hi x" | -)"},
    {"incomplete_opening_tag_released_at_flush", answer_vrk4(), {"Hi <co"}, R"(- | "Hi <co")"},
    {"html_code_tag_is_text", answer_vrk4(), {"Use <code>x", " more"}, R"("Use <code>x" | " more" | -)"},
    {"closing_tag_split_over_writes",
     answer_vrk4(),
     {"<co>ab</c", "o: 0:[", "1]>"},
     R"("ab" | - | cite[0,2,"ab"] | -)"},
    {"markup_inside_cited_text_is_kept",
     answer_vrk4(),
     {"<co>x <b>y</b></co: 0:[0]>"},
     R"("x <b>y</b>" cite[0,10,"x <b>y</b>"] | -)"},
    {"non_grounded_streaming_holds_open_citations",
     FilterOptions{}.start_in_answer().with_stream_non_grounded_answer(),
     {"a <co: 1>b", "c"},
     R"(- | - | "a <co: 1>bc")"},
    {"offsets_restart_in_a_new_section",
     testing::vrk4_options(),
     {"<co>a</co: 0:[0]>b<|END_THINKING|>c<co>d</co: 0:[0]>"},
     R"("cd" r"ab" cite[0,1,"a"] cite[1,2,"d"] | -)"},
    {"second_thinking_token_restarts_offsets",
     testing::vrk4_options(),
     {"ab<|START_THINKING|><co>c</co: 0:[0]>"},
     R"(r"abc" cite[0,1,"c"] | -)"},
    // A "<" held back because it may begin the closing tag is emitted once it turns out not to.
    {"held_lt_inside_open_citation",
     testing::vrk4_options(),
     {"<|START_TEXT|>", "<co>abc", "< ", "b>def</co: 0:[1]>"},
     R"(- | "abc" | - | "< b>def" cite[0,10,"abc< b>def"] | -)"},
    // Text after a complete citation is released by the flush even when a partial token held it.
    {"flush_releases_text_after_a_citation",
     testing::vrk4_options(),
     {"<|START_TEXT|>a <co>b</co: 0:[1]> c <"},
     R"(- | "a b c <" cite[2,3,"b"])"},
    // A section end releases what the citation parser held for a continuation, as the flush does.
    {"section_end_releases_held_markup", testing::vrk4_options(), {"<|START_TEXT|>x <<|END_TEXT|>"}, R"("x <" | -)"},
    {"section_end_releases_held_markup_split",
     testing::vrk4_options(),
     {"<|START_TEXT|>x ", "<", "<|END_TEXT|>"},
     R"("x" | - | " <" | -)"},
    {"section_end_releases_a_partial_opening_tag_in_thinking",
     testing::vrk4_options(),
     {"if a <c<|END_THINKING|>"},
     R"(r"if a <c" | -)"},
    {"flush_releases_unstreamed_rest_of_open_citation",
     testing::vrk4_options(),
     {"<|START_TEXT|><co>abc", "de</co"},
     R"("abc" | "de" | "</co")"},
    {"stop_inside_open_citation_does_not_repeat",
     answer_vrk4().with_exclusive_stops({"STOP"}),
     {"<co>abc", "def STOP"},
     R"("abc" | "def" | -)"},
};

// Each parameterised test is named after its case's name field.
INSTANTIATE_TEST_SUITE_P(Cases, CitationTable, ::testing::ValuesIn(kCitationCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Tool 0 results 1 and 2 map to d1 and d2, and tool 1 result 0 maps to e0. In the single-call form
// the sources all go under tool 0, and " 2" is dropped by the index-list rules. Closing ids that
// all fail still give a citation, just without sources.
TEST(Citations, SourcesAndDocumentIdsReachTheResult) {
    auto options = answer_vrk4().with_document_id_table({{"d0", "d1", "d2"}, {"e0"}});
    const auto result = testing::feed_whole(options, "Hello <co>world</co: 0:[1,2],1:[0]>");
    ASSERT_EQ(result.citations.size(), 1u);
    const FilterCitation& c = result.citations[0];
    EXPECT_FALSE(c.is_thinking);
    EXPECT_EQ(c.sources, (std::vector<Source>{{0, {1, 2}, {"d1", "d2"}}, {1, {0}, {"e0"}}}));

    const auto single = testing::feed_whole(single_call(), "<co: 9>x</co: 1, 2,3>");
    ASSERT_EQ(single.citations.size(), 1u);
    EXPECT_EQ(single.citations[0].sources, (std::vector<Source>{{0, {1, 3}, {}}}));

    const auto none = testing::feed_whole(single_call(), "<co: 9>x</co: a>");
    ASSERT_EQ(none.citations.size(), 1u);
    EXPECT_TRUE(none.citations[0].sources.empty());
}

TEST(Citations, ThinkingCitationsAreMarked) {
    // The vrk4 options start in thinking, so the cited text lands in reasoning and the citation is
    // flagged as thinking.
    const auto result = testing::feed_whole(testing::vrk4_options(), "<co>plan</co: 0:[0]>");
    ASSERT_EQ(result.citations.size(), 1u);
    EXPECT_TRUE(result.citations[0].is_thinking);
    EXPECT_EQ(result.reasoning, "plan");
}

// Here "</co: 1>" appears before the opening tag's '>'. The engine logs the markup with its id
// span and emits nothing, even for the later " c", until the flush releases all of it raw.
TEST(Citations, ClosingTagBeforeOpeningEndsIsHeldUntilFlush) {
    testing::LogCapture capture;
    FilterImpl filter(single_call());
    EXPECT_EQ(filter.write_decoded("<co: a</co: 1>b"), FilterAggregatedResult{});
    EXPECT_EQ(filter.write_decoded(" c"), FilterAggregatedResult{});
    ASSERT_FALSE(capture.records().empty());
    EXPECT_EQ(capture.records()[0],
              "vantel_parlan::parsing::citations_filter: Invalid citation: text=<co: a</co: 1>b, start_first_id=0, "
              "start_last_id=6");
    EXPECT_EQ(filter.flush_partials().content, "<co: a</co: 1>b c");
}

TEST(Citations, CitationTextMatchesItsOffsets) {
    const auto result = testing::feed_whole(
        answer_vrk4(), "\u00E9t\u00E9 <co>\u00E0 la plage</co: 0:[0]> \u65E5<co>\u672C</co: 0:[0]>");
    ASSERT_EQ(result.citations.size(), 2u);
    const std::string content = *result.content;
    for (const auto& c : result.citations) {
        EXPECT_EQ(c.end_index - c.start_index, text::char_count(c.text));
        // The offsets point at the cited text inside the emitted content.
        std::size_t byte = 0;
        // This walks bytes and counts a character each time the next position is a boundary, so
        // byte stops at the first byte of the start_index-th character.
        for (std::uint64_t chars = 0; chars < c.start_index; ++byte) chars += text::is_char_boundary(content, byte + 1);
        EXPECT_EQ(content.substr(byte, c.text.size()), c.text);
    }
}

}  // namespace
}  // namespace vantel_parlan::parsing
