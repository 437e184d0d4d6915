// Presets and builder operations of the filter options.
#include <gtest/gtest.h>

#include "filter_test_support.hpp"

namespace vantel_parlan::parsing {
namespace {

using M = FilterMode;
using Entries = std::vector<SpecialTokenTable::Entry>;

// Checks the FilterOptions record and its chainable builders. The presets vrk3, vrk4, vrk5,
// handle_rag, handle_multi_hop and handle_search_query fill the special-token table in a fixed
// order and set flags and the starting mode, while the with_* setters, remove_token, no_tools and
// start_in_answer change single fields. Chaining presets shows which fields a later preset resets
// and which it keeps: tokens from an earlier preset stay in front unless the later one removes
// them. The last test shows that a FilterImpl keeps its own copy of the options, so later edits to
// the record do not reach it.
TEST(FilterOptions, FreshRecordHasTheDefaults) {
    const FilterOptions o;
    EXPECT_TRUE(o.inclusive_stops.empty() && o.exclusive_stops.empty() && o.document_id_table.empty());
    EXPECT_EQ(o.special_tokens.size(), 0u);
    EXPECT_EQ(o.chunk_size, 1u);
    // Every boolean switch starts false except cofl_decode_xml_text, which is checked separately
    // below.
    EXPECT_FALSE(o.left_trimmed || o.right_trimmed || o.stream_non_grounded_answer || o.stream_tool_actions ||
                 o.stream_processed_params || o.expect_tool_call_id || o.multi_tool_citations || o.cofl_tool_calls ||
                 o.cofl_nested_xml);
    EXPECT_TRUE(o.cofl_decode_xml_text);
    EXPECT_EQ(o.initial_mode, M::PlainText);
}

TEST(FilterOptions, VornakPresetsSetTokensInOrderAndFlags) {
    const FilterOptions vrk3 = FilterOptions{}.vrk3();
    // entries() keeps insertion order, so this comparison checks the sequence of tokens and not
    // just which tokens are present.
    EXPECT_EQ(vrk3.special_tokens.entries(), (Entries{{"<|START_RESPONSE|>", M::GroundedAnswer},
                                                      {"<|END_RESPONSE|>", M::Ignore},
                                                      {"<|START_THINKING|>", M::Thinking},
                                                      {"<|END_THINKING|>", M::GroundedAnswer},
                                                      {"<|START_ACTION|>", M::ToolAction},
                                                      {"<|END_ACTION|>", M::Ignore}}));
    EXPECT_EQ(vrk3.initial_mode, M::GroundedAnswer);
    EXPECT_TRUE(vrk3.right_trimmed && vrk3.stream_tool_actions && vrk3.expect_tool_call_id &&
                vrk3.multi_tool_citations && vrk3.cofl_decode_xml_text);
    EXPECT_FALSE(vrk3.cofl_tool_calls || vrk3.cofl_nested_xml || vrk3.left_trimmed);

    const FilterOptions vrk4 = FilterOptions{}.vrk4();
    // vrk4 has eight tokens, led by the text-start token, and unlike vrk3 it begins in Thinking.
    EXPECT_EQ(vrk4.special_tokens.size(), 8u);
    EXPECT_EQ(vrk4.special_tokens.entries().front(), (SpecialTokenTable::Entry{"<|START_TEXT|>", M::GroundedAnswer}));
    EXPECT_EQ(vrk4.initial_mode, M::Thinking);

    const FilterOptions vrk5 = FilterOptions{}.vrk5();
    // vrk5 replaces the action tokens with the cofl tool_calls tags. find returns nullptr for an
    // absent key and otherwise a pointer to its mode.
    EXPECT_EQ(vrk5.special_tokens.find("<|START_ACTION|>"), nullptr);
    ASSERT_NE(vrk5.special_tokens.find("<cofl:tool_calls>"), nullptr);
    EXPECT_EQ(*vrk5.special_tokens.find("</cofl:tool_calls>"), M::Ignore);
    EXPECT_TRUE(vrk5.cofl_tool_calls && vrk5.cofl_nested_xml);
    EXPECT_FALSE(vrk5.cofl_decode_xml_text);
    EXPECT_EQ(vrk5.initial_mode, M::Thinking);
}

TEST(FilterOptions, PresetsChain) {
    // Applying vrk3 after vrk5 must undo vrk5 completely: the cofl tags are gone, the action
    // tokens are back, both cofl switches are cleared and XML text decoding is on again.
    const FilterOptions back = FilterOptions{}.vrk5().vrk3();
    EXPECT_EQ(back.special_tokens.find("<cofl:tool_calls>"), nullptr);
    EXPECT_EQ(back.special_tokens.find("</cofl:tool_calls>"), nullptr);
    EXPECT_NE(back.special_tokens.find("<|START_ACTION|>"), nullptr);
    EXPECT_FALSE(back.cofl_tool_calls || back.cofl_nested_xml);
    EXPECT_TRUE(back.cofl_decode_xml_text);

    // handle_rag's two entries stay first and vrk3 adds its six after them, which gives 2 + 6 = 8.
    const FilterOptions rag_then_vrk3 = FilterOptions{}.handle_rag().vrk3();
    EXPECT_EQ(rag_then_vrk3.special_tokens.entries()[0],
              (SpecialTokenTable::Entry{"Grounded answer:", M::GroundedAnswer}));
    EXPECT_EQ(rag_then_vrk3.special_tokens.entries()[1], (SpecialTokenTable::Entry{"Answer:", M::Answer}));
    EXPECT_EQ(rag_then_vrk3.special_tokens.size(), 8u);

    // Re-inserting a key replaces its mode and keeps its place.
    FilterOptions hop = FilterOptions{}.handle_multi_hop();
    // "Plan:" sits at index 2 of the multi-hop table, so this check would fail if insert appended
    // a second entry.
    hop.special_tokens.insert("Plan:", M::Ignore);
    EXPECT_EQ(hop.special_tokens.entries()[2], (SpecialTokenTable::Entry{"Plan:", M::Ignore}));
}

TEST(FilterOptions, OlderTextPresets) {
    const FilterOptions rag = FilterOptions{}.handle_rag();
    EXPECT_EQ(rag.special_tokens.entries(), (Entries{{"Grounded answer:", M::GroundedAnswer}, {"Answer:", M::Answer}}));
    // Starting in Ignore means text before either marker produces no output.
    EXPECT_EQ(rag.initial_mode, M::Ignore);
    EXPECT_TRUE(rag.right_trimmed);
    EXPECT_FALSE(rag.multi_tool_citations || rag.expect_tool_call_id);

    const FilterOptions hop = FilterOptions{}.handle_multi_hop();
    EXPECT_EQ(hop.special_tokens.size(), 7u);
    EXPECT_EQ(*hop.special_tokens.find("Action:"), M::ToolAction);
    EXPECT_EQ(*hop.special_tokens.find("Cited Documents:"), M::Ignore);

    const FilterOptions search = FilterOptions{}.handle_search_query();
    EXPECT_EQ(search.special_tokens.entries(),
              (Entries{{"Search:", M::SearchQuery}, {"|||", M::NextSearchQuery}, {"\n", M::NextSearchQuery}}));
    EXPECT_EQ(search.initial_mode, M::Ignore);
}

TEST(FilterOptions, NoToolsRemovesToolSectionTokens) {
    const FilterOptions o = FilterOptions{}.vrk3().no_tools();
    // Removing vrk3's two action tokens leaves 4 of its 6. The action marker then passes through
    // as ordinary content.
    EXPECT_EQ(o.special_tokens.size(), 4u);
    EXPECT_EQ(o.special_tokens.find("<|START_ACTION|>"), nullptr);
    EXPECT_EQ(testing::feed_whole(o, "x<|START_ACTION|>y").content, "x<|START_ACTION|>y");
}

TEST(FilterOptions, BuildersSetTheirField) {
    FilterOptions o;
    // Each with_*_stops call replaces its list rather than extending it: {"a","b"} followed by
    // {"c"} leaves only {"c"}.
    o.with_inclusive_stops({"a", "b"}).with_inclusive_stops({"c"}).with_exclusive_stops({"d"});
    EXPECT_EQ(o.inclusive_stops, (std::vector<std::string>{"c"}));
    EXPECT_EQ(o.exclusive_stops, (std::vector<std::string>{"d"}));
    o.special_tokens.insert("d", M::Thinking);
    // remove_token touches only the special-token table, so the exclusive stop "d" survives.
    // Removing a key that is not present does nothing.
    o.remove_token("d").remove_token("absent");
    EXPECT_EQ(o.special_tokens.size(), 0u);
    EXPECT_EQ(o.exclusive_stops.size(), 1u);
    o.with_chunk_size(4).with_left_trimmed().with_right_trimmed().with_stream_non_grounded_answer();
    o.with_stream_tool_actions().with_stream_processed_params().with_cofl_decode_xml_text(false).with_cofl_nested_xml(
        true);
    // start_in_answer makes GroundedAnswer the initial mode, as checked below.
    o.start_in_answer().with_document_id_table({{"x"}});
    EXPECT_EQ(o.chunk_size, 4u);
    EXPECT_TRUE(o.left_trimmed && o.right_trimmed && o.stream_non_grounded_answer && o.stream_tool_actions &&
                o.stream_processed_params && o.cofl_nested_xml);
    EXPECT_FALSE(o.cofl_decode_xml_text);
    EXPECT_EQ(o.initial_mode, M::GroundedAnswer);
    EXPECT_EQ(o.document_id_table, (std::vector<std::vector<std::string>>{{"x"}}));
}

TEST(FilterOptions, FilterKeepsNoLinkToItsOptions) {
    FilterOptions o = FilterOptions{}.vrk4();
    FilterImpl filter(o);
    // The filter was built before these edits, so it still treats the text-start token as markup
    // and strips it, leaving "hi".
    o.special_tokens.remove("<|START_TEXT|>");
    o.initial_mode = M::PlainText;
    EXPECT_EQ(filter.write_decoded("<|START_TEXT|>hi").content, "hi");
}

}  // namespace
}  // namespace vantel_parlan::parsing
