/*
 * Checks how a message history and a list of top-level documents become a table of document ids,
 * indexed by tool call and then by result, and how that table reaches the output filter. Histories
 * and documents are read from JSON text and turned into the table. The last test also renders the
 * history to template messages, and the filter parses their citation markup back into spans,
 * sources and document ids.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parsing/filter_options.hpp"
#include "parsing/filter.hpp"
#include "templating/message_history.hpp"
#include "templating/template_variables.hpp"

namespace {

using namespace vantel_parlan::templating;
using Table = std::vector<std::vector<std::string>>;

// Parses and reads both JSON texts, then builds the table; a read failure is recorded through
// EXPECT_TRUE.
Table table_for(const std::string& messages, const std::string& documents) {
    auto read_history = read_messages(Json::parse(messages));
    auto read_docs = read_documents(Json::parse(documents));
    EXPECT_TRUE(read_history.ok() && read_docs.ok());
    return document_id_table_from_history(*read_history, *read_docs);
}

TEST(MessageHistory, DocumentIdTables) {
    struct Case {
        std::string messages;
        std::string documents;
        Table table;
    };
    // The expected tables show the layout. When documents are given, they fill row 0 and the tool
    // call rows follow. With no documents, rows start at the first tool call: call `a` has no
    // results and leaves row 0 empty, and `b`'s documents fill row 1. A document whose id is
    // missing or not a string keeps its slot as an empty string, so later indices do not shift.
    const std::vector<Case> cases = {
        {"[]", "[]", {}},
        {"[]", R"([{"id": "doc-a"}, {"id": "doc-b"}])", {{"doc-a", "doc-b"}}},
        {"[]", R"([{"title": "no id"}, {"id": 7}, {"id": "z"}])", {{"", "", "z"}}},
        {R"([{"role": "chatbot", "tool_calls": [{"id": "a", "name": "f", "parameters": "{}"}, {"id": "b", "name": "f", "parameters": "{}"}]},
             {"role": "tool", "tool_call_id": "b", "content": [{"type": "document", "document": {"id": "b1"}},
                                                              {"type": "document", "document": {"id": "b2"}}]}])",
         "[]",
         {{}, {"b1", "b2"}}},
        {R"([{"role": "chatbot", "tool_calls": [{"id": "a", "name": "f", "parameters": "{}"}]},
             {"role": "tool", "tool_call_id": "a", "content": [{"type": "document", "document": {"id": "a1"}}]}])",
         R"([{"id": "top"}])",
         {{"top"}, {"a1"}}},
        // Shapes that rendering refuses still give a table.
        {R"([{"role": "tool", "content": [{"type": "thinking"}]}, {"role": "user", "tool_calls": [{"id": "", "name": "f", "parameters": "x"}]}])",
         "[]",
         {{""}}},
    };
    for (const Case& c : cases) EXPECT_EQ(table_for(c.messages, c.documents), c.table) << c.messages;
}

TEST(MessageHistory, AResolvedCitationNamesTheSecondDocument) {
    const Table table = table_for("[]", R"([{"id": "doc-a"}, {"id": "doc-b"}])");
    // Result 1 of tool call 0.
    ASSERT_EQ(table.size(), 1u);
    // With no history the documents are the only row, so index 1 of row 0 is the second entry of
    // the documents list.
    EXPECT_EQ(table[0].at(1), "doc-b");
}

TEST(MessageHistory, ASecondHistoryReplacesTheFirstTable) {
    vantel_parlan::parsing::FilterOptions options;
    options.with_document_id_table(table_for("[]", R"([{"id": "one"}, {"id": "two"}])"));
    // This history has a tool message whose `tool_call_id` matches no call, yet it still yields a
    // row; the expected value shows the earlier two-id table is replaced, not merged.
    options.with_document_id_table(table_for(
        R"([{"role": "tool", "tool_call_id": "x", "content": [{"type": "document", "document": {"id": "three"}}]}])",
        "[]"));
    EXPECT_EQ(options.document_id_table, (Table{{"three"}}));
}

}  // namespace

namespace {

// What the renderer writes into an earlier answer, the filter reads back: spans, sources and,
// through the history's table, the document ids.
TEST(MessageHistory, RenderedCitationsReadBackThroughTheFilter) {
    // The second citation lists call 1 before call 0, and the rendered markup keeps that order.
    const std::string history = R"([
      {"role": "user", "content": [{"type": "text", "text": "Q"}]},
      {"role": "chatbot", "tool_calls": [{"id": "call", "name": "search", "parameters": "{}"}]},
      {"role": "tool", "tool_call_id": "call", "content": [{"type": "document", "document": {"id": "r0"}},
                                                         {"type": "document", "document": {"id": "r1"}}]},
      {"role": "chatbot", "content": [{"type": "text", "text": "Hello world, bye"}], "citations": [
        {"start_index": 0, "end_index": 5, "text": "Hello", "is_thinking": false,
         "sources": [{"tool_call_index": 0, "tool_result_indices": [0]}]},
        {"start_index": 6, "end_index": 11, "text": "world", "is_thinking": false,
         "sources": [{"tool_call_index": 1, "tool_result_indices": [1]}, {"tool_call_index": 0, "tool_result_indices": [0]}]}]}
    ])";
    const std::string documents = R"([{"id": "top"}])";
    auto messages = read_messages(Json::parse(history));
    auto docs = read_documents(Json::parse(documents));
    ASSERT_TRUE(messages.ok() && docs.ok());
    auto liquid = messages_to_template(*messages, *docs, {});
    ASSERT_TRUE(liquid.ok());
    // Index 3 is the final chatbot answer, where each citation is written inline as `<co>text</co:
    // call:[results]>` around the words it covers.
    const std::string answer = (*liquid)[3]["content"][0]["data"].get<std::string>();
    EXPECT_EQ(answer, "<co>Hello</co: 0:[0]> <co>world</co: 1:[1],0:[0]>, bye");

    // Both output formats must decode the same markup, so the check runs once per format with
    // fresh options.
    for (int format : {3, 4}) {
        vantel_parlan::parsing::FilterOptions options;
        if (format == 3)
            options.vrk3();
        else
            options.vrk4();
        options.start_in_answer().with_document_id_table(document_id_table_from_history(*messages, *docs));
        vantel_parlan::parsing::FilterImpl filter(options);
        const auto result = filter.process_full_text(answer);
        EXPECT_EQ(result.content, "Hello world, bye") << format;
        ASSERT_EQ(result.citations.size(), 2u) << format;
        for (std::size_t i = 0; i < 2; ++i) {
            const auto& expected = (*messages)[3].citations[i];
            const auto& got = result.citations[i];
            EXPECT_EQ(got.start_index, expected.start_index);
            EXPECT_EQ(got.end_index, expected.end_index);
            EXPECT_EQ(got.text, expected.text);
            ASSERT_EQ(got.sources.size(), expected.sources.size());
            for (std::size_t s = 0; s < got.sources.size(); ++s) {
                EXPECT_EQ(got.sources[s].tool_call_index, expected.sources[s].tool_call_index);
                EXPECT_EQ(got.sources[s].tool_result_indices, expected.sources[s].tool_result_indices);
            }
        }
        // Worked ids: source (0, [0]) picks row 0, entry 0, which is `top`; source (1, [1]) picks
        // row 1, entry 1, which is `r1`.
        EXPECT_EQ(result.citations[0].sources[0].document_ids, (std::vector<std::string>{"top"}));
        EXPECT_EQ(result.citations[1].sources[0].document_ids, (std::vector<std::string>{"r1"}));
    }
}

}  // namespace
