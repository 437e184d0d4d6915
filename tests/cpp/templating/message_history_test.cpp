#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parsing/filter_options.hpp"
#include "templating/message_history.hpp"

namespace {

using namespace vantel_parlan::templating;
using Table = std::vector<std::vector<std::string>>;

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
    const std::vector<Case> cases = {
        {"[]", "[]", {}},
        {"[]", R"([{"id": "doc-a"}, {"id": "doc-b"}])", {{"doc-a", "doc-b"}}},
        {"[]", R"([{"title": "no id"}, {"id": 7}, {"id": "z"}])", {{"", "", "z"}}},
        {R"([{"role": "chatbot", "tool_calls": [{"id": "a", "name": "f", "parameters": "{}"}, {"id": "b", "name": "f", "parameters": "{}"}]},
             {"role": "tool", "tool_call_id": "b", "content": [{"type": "document", "document": {"id": "b1"}},
                                                              {"type": "document", "document": {"id": "b2"}}]}])",
         "[]", {{}, {"b1", "b2"}}},
        {R"([{"role": "chatbot", "tool_calls": [{"id": "a", "name": "f", "parameters": "{}"}]},
             {"role": "tool", "tool_call_id": "a", "content": [{"type": "document", "document": {"id": "a1"}}]}])",
         R"([{"id": "top"}])", {{"top"}, {"a1"}}},
        // Shapes that rendering refuses still give a table.
        {R"([{"role": "tool", "content": [{"type": "thinking"}]}, {"role": "user", "tool_calls": [{"id": "", "name": "f", "parameters": "x"}]}])",
         "[]", {{""}}},
    };
    for (const Case& c : cases) EXPECT_EQ(table_for(c.messages, c.documents), c.table) << c.messages;
}

TEST(MessageHistory, AResolvedCitationNamesTheSecondDocument) {
    const Table table = table_for("[]", R"([{"id": "doc-a"}, {"id": "doc-b"}])");
    // Result 1 of tool call 0.
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].at(1), "doc-b");
}

TEST(MessageHistory, ASecondHistoryReplacesTheFirstTable) {
    vantel_parlan::parsing::FilterOptions options;
    options.with_document_id_table(table_for("[]", R"([{"id": "one"}, {"id": "two"}])"));
    options.with_document_id_table(table_for(R"([{"role": "tool", "tool_call_id": "x", "content": [{"type": "document", "document": {"id": "three"}}]}])", "[]"));
    EXPECT_EQ(options.document_id_table, (Table{{"three"}}));
}

}  // namespace
