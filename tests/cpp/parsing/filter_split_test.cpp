// How a text is cut into writes must not change what the filter finally gives, for texts where
// no write ends in held markup that a later write would read differently.
#include <gtest/gtest.h>

#include "filter_test_support.hpp"

namespace vantel_parlan::parsing {
namespace {

// Each SplitCase pairs options with a text, and the parameterized test passes it to
// testing::expect_split_invariant. The named cases cover citations, held '<', HTML-like tags,
// Unicode, white-space trimming, ignored sections, the older text presets and batched writes. A
// second test requires process_full_text, and process_full over the pieces from
// one_char_per_write, to match a single whole write after testing::visible.
struct SplitCase {
    const char* name;
    FilterOptions options;
    std::string text;
};

class SplitInvariance : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitInvariance, EveryCutGivesTheWholeResult) {
    testing::expect_split_invariant(GetParam().options, GetParam().text);
}

FilterOptions vrk4() { return FilterOptions{}.vrk4(); }

// vrk3 starts in GroundedAnswer and start_in_answer sets the same mode, so those cases carry
// citations without any opening token.
const SplitCase kSplitCases[] = {
    {"vrk4_thinking_and_cited_answer", vrk4(),
     "<|START_THINKING|>I will cite <co>the docs</co: 0:[0]>.<|END_THINKING|><|START_TEXT|>Hello "
     "<co>world</co: 0:[1,2],1:[0]> and <co>moon \u00E9</co: 1:[0]>.<|END_TEXT|>"},
    {"vrk4_held_lt_inside_citation", vrk4(), "<|START_TEXT|><co>abc< b>def</co: 0:[1]> tail"},
    {"vrk4_text_after_citation_then_partial_token", vrk4(), "<|START_TEXT|>a <co>b</co: 0:[1]> c <"},
    {"vrk4_lt_dense_text", vrk4(), "<|START_TEXT|>a < b <c <co>x<y</co: 0:[1]> if a<b and c<d <"},
    {"vrk4_html_tags", vrk4(), "<|START_TEXT|>Use <code>x</code> and <b>bold</b> here"},
    {"vrk4_unicode", vrk4(), "<|START_TEXT|>h\u00E9llo w\u00F6rld <co>\u65E5\u672C\u8A9E</co: 0:[0]> \U0001F389 end"},
    {"vrk4_white_space_around_sections", vrk4(),
     "<|START_THINKING|>\n  plan \n<|END_THINKING|>\n<|START_RESPONSE|> answer  \u3000 text \n<|END_RESPONSE|>\n"},
    {"vrk4_open_citation_never_closed", vrk4(), "<|START_TEXT|>Hi <co>this stays open"},
    {"vrk4_ignored_sections", vrk4(), "<|END_THINKING|>a<|END_TEXT|>ignored <co> text<|START_TEXT|>b"},
    {"vrk3_answer_first", FilterOptions{}.vrk3(),
     "Answer <co>text</co: 0:[0]><|START_THINKING|>think<|END_THINKING|>more"},
    {"single_call_citations", FilterOptions{}.start_in_answer(),
     "The answer <co: 1,2>is here</co: 1,2>. And <co: 0>more</co: 0>"},
    {"rag", FilterOptions{}.handle_rag(), "Question. Grounded answer: The Answer: is <co: 1>42</co: 1>. "},
    {"rag_streamed_answer", FilterOptions{}.handle_rag().with_stream_non_grounded_answer(),
     "x Answer: plain answer here"},
    {"multi_hop", FilterOptions{}.handle_multi_hop().with_stream_tool_actions(),
     "Plan: first step\nReflection: hmm\nRelevant Documents: 0,1\nCited Documents: 1\nGrounded answer: done <co: "
     "1>x</co: 1>"},
    {"search_queries", FilterOptions{}.handle_search_query(), "Search: first query|||second one\nthird"},
    {"plain_with_trimming", FilterOptions{}.with_left_trimmed().with_right_trimmed(), "  lead and trail \t "},
    {"batched_writes", vrk4().with_chunk_size(3), "<|START_TEXT|>batched <co>cite</co: 0:[0]> text"},
};

// The case name becomes the test name, so names must be unique and made only of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Texts, SplitInvariance, ::testing::ValuesIn(kSplitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The whole-text entry point feeds the text cut after each special token; it must agree with
// feeding it whole and with feeding it token by token.
TEST(SplitInvariance, WholeTextProcessingAgreesWithStreaming) {
    for (const auto& c : kSplitCases) {
        // Failures are tagged with the case name.
        SCOPED_TRACE(c.name);
        FilterImpl whole(c.options);
        // The expected result comes from feeding the whole text in one write.
        const auto expected = testing::visible(testing::feed_whole(c.options, c.text));
        EXPECT_EQ(testing::visible(whole.process_full_text(c.text)), expected);
        FilterImpl tokens(c.options);
        const auto pieces = testing::one_char_per_write(c.text);
        EXPECT_EQ(testing::visible(tokens.process_full(pieces)), expected);
    }
}

}  // namespace
}  // namespace vantel_parlan::parsing
