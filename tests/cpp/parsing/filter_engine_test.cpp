// The engine: special tokens and modes, trimming, batching, stops, search queries, UTF-8 guard.
#include <gtest/gtest.h>

#include "filter_test_support.hpp"

namespace vantel_parlan::parsing {
namespace {

using testing::trace_writes;
using M = FilterMode;

FilterOptions plain() { return FilterOptions{}; }
// Tokens are inserted in list order, and that order decides which token wins when two match at the
// same position.
FilterOptions with_tokens(std::initializer_list<std::pair<std::string, FilterMode>> tokens,
                          FilterOptions options = {}) {
    for (const auto& [token, mode] : tokens) options.special_tokens.insert(token, mode);
    return options;
}
// stream_tool_actions is turned on because thinking text is otherwise dropped, as the
// thinking_dropped case shows.
FilterOptions thinking_plain() {
    auto options = with_tokens({{"<|START_THINKING|>", M::Thinking}, {"<|END_THINKING|>", M::PlainText}});
    return options.with_stream_tool_actions();
}

struct EngineCase {
    const char* name;
    FilterOptions options;
    std::vector<std::string> writes;
    // One rendered result per write, then the flush's (see testing::trace).
    std::string expected;
};

class EngineTable : public ::testing::TestWithParam<EngineCase> {};

// Each case is rendered the same way as the citation table: one result per write, then the flush,
// joined by " | ".
TEST_P(EngineTable, GivesTheExpectedResultPerWrite) {
    const EngineCase& c = GetParam();
    EXPECT_EQ(trace_writes(c.options, c.writes), c.expected);
}

// A possible token prefix holds back all text before it in the write. A chunk size of 3 emits
// "abc" on the third write and leaves "d" to the flush; a size of 0 acts as 1, and writes held for
// a partial token do not advance the count. An exclusive stop beats an equal inclusive one.
// Invalid UTF-8 in short text waits for more bytes, while at four or more bytes it is decoded
// lossily to U+FFFD.
const EngineCase kEngineCases[] = {
    {"plain_text_passes_through", plain(), {"Hello", " world"}, R"("Hello" | " world" | -)"},
    {"empty_writes_yield_nothing", plain(), {"", "a", ""}, R"(- | "a" | - | -)"},
    {"token_split_over_writes_holds_text_before_it",
     thinking_plain(),
     {"Hi <|START_", "THINKING|>deep"},
     R"(- | "Hi " r"deep" | -)"},
    {"token_split_into_single_bytes",
     thinking_plain(),
     {"<", "|", "START_THINKING", "|", ">x"},
     R"(- | - | - | - | r"x" | -)"},
    {"partial_token_holds_everything_until_decided", thinking_plain(), {"a <", "b"}, R"(- | "a <b" | -)"},
    {"partial_token_released_by_flush", thinking_plain(), {"a <|START"}, R"(- | "a <|START")"},
    {"thinking_dropped_unless_tool_actions_stream",
     with_tokens({{"<|START_THINKING|>", M::Thinking}, {"<|END_THINKING|>", M::PlainText}}),
     {"<|START_THINKING|>plan<|END_THINKING|>answer"},
     R"("answer" | -)"},
    {"thinking_start_trims_both_sides",
     thinking_plain(),
     {"<|START_THINKING|>  plan  ", "more "},
     R"(r"plan" | r"  more" | -)"},
    {"inclusive_stop_emits_text_and_stop_then_finishes",
     plain().with_inclusive_stops({"STOP"}),
     {"text STOP more", "later"},
     R"("text STOP" | - | -)"},
    {"exclusive_stop_at_start_emits_nothing", plain().with_exclusive_stops({"STOP"}), {"STOP more", "x"}, "- | - | -"},
    {"exclusive_stop_drops_itself",
     plain().with_exclusive_stops({"STOP"}),
     {"some text STOP more"},
     R"("some text " | -)"},
    {"exclusive_stop_trims_when_trimming",
     plain().with_right_trimmed().with_left_trimmed().with_exclusive_stops({"STOP"}),
     {"  some text  STOP"},
     R"("some text" | -)"},
    {"stop_split_over_writes", plain().with_exclusive_stops({"STOP"}), {"ab ST", "OP cd"}, R"(- | "ab " | -)"},
    {"exclusive_wins_over_equal_inclusive",
     plain().with_inclusive_stops({"X"}).with_exclusive_stops({"X"}),
     {"aXb"},
     R"("a" | -)"},
    {"stop_equal_to_special_token_ends_stream",
     testing::vrk4_options().with_inclusive_stops({"<|END_TEXT|>"}),
     {"<|START_TEXT|>Hi<|END_TEXT|>after"},
     R"("Hi<|END_TEXT|>" | -)"},
    {"empty_stops_and_tokens_never_match",
     with_tokens({{"", M::Ignore}}, plain().with_inclusive_stops({""}).with_exclusive_stops({""})),
     {"abc", "def"},
     R"("abc" | "def" | -)"},
    {"right_trim_holds_trailing_space_until_more_text",
     plain().with_right_trimmed(),
     {"word ", "next"},
     R"("word" | " next" | -)"},
    {"right_trim_drops_trailing_space_at_flush", plain().with_right_trimmed(), {"word ", " \n"}, R"("word" | - | -)"},
    {"right_trim_counts_unicode_white_space",
     plain().with_right_trimmed(),
     {"a\u3000\u00A0", "b\u2028"},
     "\"a\" | \"\u3000\u00A0b\" | -"},
    {"left_trim_waits_for_non_white_text", plain().with_left_trimmed(), {"  ", " \t", " a b"}, R"(- | - | "a b" | -)"},
    {"chunk_size_batches_writes", plain().with_chunk_size(3), {"a", "b", "c", "d"}, R"(- | - | "abc" | - | "d")"},
    {"chunk_size_zero_is_one", plain().with_chunk_size(0), {"a", "b"}, R"("a" | "b" | -)"},
    {"chunk_counter_ignores_held_writes",
     with_tokens({{"<X>", M::Ignore}}).with_chunk_size(2),
     {"a<", "b", "c"},
     R"(- | - | "a<bc" | -)"},
    {"ignore_mode_drops_text_also_at_flush", FilterOptions{}.handle_rag(), {"some preamble", " more"}, "- | - | -"},
    {"rag_answer_token_inside_grounded_answer_is_text",
     FilterOptions{}.handle_rag(),
     {"Grounded answer: The Answer: is 42"},
     R"(" The Answer: is 42" | -)"},
    // The scan of a write ends at an "Answer:" read as text: a stop later in that write is text
    // too, and is acted on again from the next write on.
    {"tokens_after_an_answer_token_read_as_text_wait_for_the_next_write",
     FilterOptions{}.handle_rag().with_exclusive_stops({"STOP"}),
     {"Grounded answer: a Answer: b STOP c", "d STOP e"},
     R"(" a Answer: b STOP c" | "d" | -)"},
    {"rag_answer_not_streamed_by_default", FilterOptions{}.handle_rag(), {"Answer: hello"}, "- | -"},
    {"rag_answer_streamed_when_asked",
     FilterOptions{}.handle_rag().with_stream_non_grounded_answer(),
     {"Answer: hello"},
     R"("hello" | -)"},
    {"earlier_listed_token_wins_at_equal_position",
     with_tokens({{"ab", M::Ignore}, {"a", M::Thinking}}).with_stream_tool_actions(),
     {"xab c"},
     R"("x" | -)"},
    {"later_listed_token_loses_even_if_shorter",
     with_tokens({{"a", M::Thinking}, {"ab", M::Ignore}}).with_stream_tool_actions(),
     {"xab c"},
     R"("x" r"b c" | -)"},
    {"search_queries_get_indices_without_leading_space",
     FilterOptions{}.handle_search_query(),
     {"Search:", " first", "|||", " second"},
     R"(- | q0"first" | - | q1"second" | -)"},
    {"two_separators_in_a_row_do_not_skip_an_index",
     FilterOptions{}.handle_search_query(),
     {"Search: a", "|||", "|||", "\n", " b"},
     R"(q0"a" | - | - | - | q1"b" | -)"},
    {"separator_in_the_same_write_as_the_end_of_a_query",
     FilterOptions{}.handle_search_query(),
     {"Search: first", " query|||", " second"},
     R"(q0"first" | q0" query" | q1"second" | -)"},
    {"utf8_character_split_over_writes", plain(), {"h\xC3", "\xA9llo"}, "- | \"h\u00E9llo\" | -"},
    {"short_invalid_text_waits", plain(), {"ab\xFF", "cd"}, "- | \"ab\uFFFDcd\" | -"},
    {"long_invalid_text_is_decoded_lossily", plain(), {"abcd\xFF\xFE"}, "\"abcd\uFFFD\uFFFD\" | -"},
    {"invalid_text_before_a_token",
     thinking_plain(),
     {"\xC3\xA9\xFF\xFF<|START_THINKING|>x"},
     "\"\u00E9\uFFFD\uFFFD\" r\"x\" | -"},
};

// Each parameterised test is named after its case's name field.
INSTANTIATE_TEST_SUITE_P(Cases, EngineTable, ::testing::ValuesIn(kEngineCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Right trimming holds the trailing space back from the write. The flush discards it and marks the
// filter finished, after which both writes and flushes return empty results.
TEST(FilterEngine, FinishedFilterYieldsNothing) {
    FilterImpl filter(plain().with_right_trimmed());
    EXPECT_EQ(filter.write_decoded("abc ").content, "abc");
    EXPECT_FALSE(filter.finished());
    EXPECT_EQ(filter.flush_partials(), FilterAggregatedResult{});
    EXPECT_TRUE(filter.finished());
    EXPECT_EQ(filter.write_decoded("more"), FilterAggregatedResult{});
    EXPECT_EQ(filter.flush_partials(), FilterAggregatedResult{});
}

// vrk4 begins in Thinking. <|END_THINKING|> moves to the grounded answer, and <|END_ACTION|> moves
// to Ignore rather than back to the answer.
TEST(FilterEngine, ModeFollowsSpecialTokens) {
    FilterImpl filter(testing::vrk4_options());
    EXPECT_EQ(filter.mode(), M::Thinking);
    filter.write_text("<|END_THINKING|>");
    EXPECT_EQ(filter.mode(), M::GroundedAnswer);
    filter.write_text("<|START_ACTION|>");
    EXPECT_EQ(filter.mode(), M::ToolAction);
    filter.write_text("<|END_ACTION|>");
    EXPECT_EQ(filter.mode(), M::Ignore);
}

// The log lists the emitted bytes in decimal ('a' is 97, 'b' is 98), and only one record is
// written for the whole write.
TEST(FilterEngine, InvalidUtf8IsReportedOnce) {
    testing::LogCapture capture;
    FilterImpl filter(plain());
    filter.write_text("ab\xFF\xFE");
    ASSERT_EQ(capture.records().size(), 1u);
    EXPECT_EQ(capture.records()[0], "vantel_parlan::parsing::filter: emitting invalid utf8: [97, 98, 255, 254]");
}

// A stop mode set as the initial mode yields nothing and logs that the stream should already have
// stopped.
TEST(FilterEngine, StopModeAsInitialModeIsLoggedAndSilent) {
    testing::LogCapture capture;
    FilterOptions options;
    options.initial_mode = M::ExclusiveStop;
    FilterImpl filter(options);
    EXPECT_EQ(filter.write_decoded("text"), FilterAggregatedResult{});
    ASSERT_FALSE(capture.records().empty());
    EXPECT_EQ(capture.records()[0], "vantel_parlan::parsing::filter: in stop mode but we should have already stopped");
}

// Four megabytes in Ignore mode are discarded without output or growth in the result, then
// "Grounded answer:" switches to the answer. In plain mode a whole megabyte comes back in a single
// result.
TEST(FilterEngine, LargeTokensAndHeldTextSurvive) {
    const std::string megabyte(1 << 20, 'x');
    FilterImpl ignore(FilterOptions{}.handle_rag());
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ignore.write_decoded(megabyte), FilterAggregatedResult{});
    EXPECT_EQ(ignore.write_decoded("Grounded answer:done").content, "done");

    FilterImpl plain_filter(plain());
    EXPECT_EQ(plain_filter.write_decoded(megabyte).content->size(), megabyte.size());
}

}  // namespace
}  // namespace vantel_parlan::parsing
