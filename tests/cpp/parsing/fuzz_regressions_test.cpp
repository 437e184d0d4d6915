// Inputs the fuzz harnesses found, kept as cases: each broke an invariant of the filter's output
// (valid UTF-8 text, citation offsets that match their text).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filter_test_support.hpp"

namespace vantel_parlan::parsing {
namespace {

struct FuzzCase {
    const char* name;
    FilterOptions options;
    std::vector<std::string> writes;
};

class FuzzRegression : public ::testing::TestWithParam<FuzzCase> {};

TEST_P(FuzzRegression, EveryResultIsWellFormed) {
    FilterImpl filter(GetParam().options);
    std::vector<FilterAggregatedResult> results;
    for (const auto& write : GetParam().writes) results.push_back(filter.write_decoded(write));
    results.push_back(filter.flush_partials());
    for (std::size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "result " << i);
        const auto& result = results[i];
        EXPECT_TRUE(text::is_valid(result.content.value_or("")));
        EXPECT_TRUE(text::is_valid(result.reasoning.value_or("")));
        for (const auto& citation : result.citations) {
            EXPECT_TRUE(text::is_valid(citation.text));
            EXPECT_EQ(citation.end_index - citation.start_index, text::char_count(citation.text));
        }
    }
}

const FuzzCase kFuzzCases[] = {
    // A character cut after its lead byte inside an open citation, then a stray continuation
    // byte: the second write handed out the tail bytes of a replacement character.
    {"lead_byte_in_citation_then_stray_continuation", FilterOptions{}.vrk4(), {"<co>\xCF", "\xAB\xBE"}},
    {"lead_byte_in_citation_completed_then_stray", FilterOptions{}.vrk3(), {"<co>\xC3", "\x87\xA6"}},
    {"lead_byte_in_citation_with_tool_streaming",
     FilterOptions{}.vrk3().with_stream_tool_actions().with_stream_processed_params(),
     {"<co>\xC3", "\x87\xA6", "x"}},
    {"lead_byte_in_answer_citation_then_stray_continuation", FilterOptions{}.vrk3(), {"<co>\xC3", "\x87\xA6"}},
};

INSTANTIATE_TEST_SUITE_P(Found, FuzzRegression, ::testing::ValuesIn(kFuzzCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The whole-text entry point cuts the text right after every special token it finds, so it must
// give what writing those pieces gives. (One write of the whole text may differ: inside an answer,
// a repeated answer marker makes the engine emit the rest of that write without acting on the
// tokens after it.)
struct CutCase {
    const char* name;
    FilterOptions options;
    std::vector<std::string> writes;
};

class FuzzCutRegression : public ::testing::TestWithParam<CutCase> {};

TEST_P(FuzzCutRegression, WholeTextMatchesWritesCutAfterSpecialTokens) {
    const auto& c = GetParam();
    std::string whole;
    for (const auto& write : c.writes) whole += write;
    const auto expected = testing::visible(testing::feed(c.options, c.writes));
    FilterImpl filter(c.options);
    EXPECT_EQ(testing::visible(filter.process_full_text(whole)), expected);
}

const CutCase kCutCases[] = {
    // An inclusive stop after the answer marker given twice: cut after each marker, the stop
    // ends the stream with its text; in one write the repeated marker hides it.
    {"rag_repeated_answer_marker_then_inclusive_stop",
     FilterOptions{}.handle_rag().with_inclusive_stops({"STOP"}),
     {"Answer:", "Answer:", "STOP"}},
};

INSTANTIATE_TEST_SUITE_P(Found, FuzzCutRegression, ::testing::ValuesIn(kCutCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantel_parlan::parsing
