/*
 * Tests the conversion of chat records into the variables that Liquid and Jinja templates see:
 * upper-cased roles, tool calls as JSON text with positional ids, tool results grouped per call,
 * escaped content and documents, and citation tags written into the text. PromptRenderIds must
 * number calls and result documents the same way the converted messages do. Two ways of building
 * Jinja messages, through the Liquid JSON text and straight from the records, are checked to give
 * the same values, integer kinds included, and the same first failure. A seeded random generator
 * then checks these rules over many odd conversations.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "templating/escaping.hpp"
#include "templating/prompt_render_ids.hpp"
#include "templating/render.hpp"
#include "templating/template_variables.hpp"

namespace {

using namespace vantel_parlan::templating;
using vantel_parlan::error::ParlanErrorKind;

// On a read failure the test is marked failed and an empty list is returned, so the calling test
// keeps running.
std::vector<Message> messages_from(const std::string& text) {
    auto read = read_messages(Json::parse(text));
    EXPECT_TRUE(read.ok()) << read.error().to_string();
    return read.ok() ? *read : std::vector<Message>{};
}

std::vector<Json> documents_from(const std::string& text) { return *read_documents(Json::parse(text)); }

// Converts with optional top-level documents and escape table; on failure it records the error and
// returns a null Json.
Json liquid(const std::string& messages, const std::string& documents = "[]", const EscapeTable& table = {}) {
    auto converted = messages_to_template(messages_from(messages), documents_from(documents), table);
    EXPECT_TRUE(converted.ok()) << converted.error().to_string();
    return converted.ok() ? *converted : Json();
}

// Converts with no documents and no escaping, expects a failure and returns its full text, so
// tests can compare exact messages.
std::string liquid_error(const std::string& messages) {
    auto converted = messages_to_template(messages_from(messages), {}, {});
    EXPECT_FALSE(converted.ok()) << messages;
    return converted.ok() ? std::string() : converted.error().to_string();
}

// Call "a" gets two results, one on each side of the result for "b". The expected output groups
// both results for "a" under one index, in arrival order.
const char* const kToolConversation = R"([
  {"role": "user", "content": [{"type": "text", "text": "Find x"}]},
  {"role": "chatbot", "content": [{"type": "text", "text": "plan"}],
   "tool_calls": [{"id": "a", "name": "search", "parameters": "{\"query\":\"x\"}"},
                  {"id": "b", "name": "lookup", "parameters": "{}"}]},
  {"role": "tool", "tool_call_id": "a", "content": [{"type": "document", "document": {"id": "d1", "title": "T"}}]},
  {"role": "tool", "tool_call_id": "b", "content": [{"type": "text", "text": "r1"}]},
  {"role": "tool", "tool_call_id": "a", "content": [{"type": "text", "text": "r2"}]}
])";

TEST(LiquidMessages, ShapeOfAToolConversation) {
    const Json messages = liquid(kToolConversation);
    // Roles are upper-cased and every message gets all four keys. Each call becomes JSON text with
    // its position as a string id and its parameters re-spaced. The three tool messages merge into
    // one TOOL message whose results are ordered by call. The result's id there is a number, and
    // each text item becomes a {"content": ...} document.
    EXPECT_EQ(
        messages.dump(),
        R"([{"role":"USER","tool_calls":[],"content":[{"type":"text","data":"Find x"}],"tool_results":[]},)"
        R"({"role":"CHATBOT","tool_calls":["{\"tool_call_id\": \"0\", \"tool_name\": \"search\", \"parameters\": {\"query\": \"x\"}}",)"
        R"("{\"tool_call_id\": \"1\", \"tool_name\": \"lookup\", \"parameters\": {}}"],)"
        R"("content":[{"type":"text","data":"plan"}],"tool_results":[]},)"
        R"({"role":"TOOL","tool_calls":[],"content":[],"tool_results":[)"
        R"({"tool_call_id":0,"documents":["{\"id\": \"d1\", \"title\": \"T\"}","{\"content\": \"r2\"}"]},)"
        R"({"tool_call_id":1,"documents":["{\"content\": \"r1\"}"]}]}])");
}

TEST(LiquidMessages, TopLevelDocumentsShiftToolCallIndices) {
    // Both top-level documents together take index 0, so calls start at 1 no matter how many
    // documents there are; two are given here.
    const Json messages = liquid(kToolConversation, R"([{"id": "x"}, {"id": "y"}])");
    EXPECT_EQ(messages[1]["tool_calls"][0],
              R"({"tool_call_id": "1", "tool_name": "search", "parameters": {"query": "x"}})");
    EXPECT_EQ(messages[1]["tool_calls"][1], R"({"tool_call_id": "2", "tool_name": "lookup", "parameters": {}})");
    EXPECT_EQ(messages[2]["tool_results"][0]["tool_call_id"], 1);
    EXPECT_EQ(messages[2]["tool_results"][1]["tool_call_id"], 2);
}

TEST(LiquidMessages, ToolGroupsEndAtTheNextNonToolMessage) {
    const Json messages = liquid(R"([
      {"role": "chatbot", "tool_calls": [{"id": "a", "name": "f", "parameters": "{}"}]},
      {"role": "tool", "tool_call_id": "a", "content": [{"type": "text", "text": "1"}]},
      {"role": "user", "content": [{"type": "text", "text": "more"}]},
      {"role": "tool", "tool_call_id": "a", "content": [{"type": "text", "text": "2"}]},
      {"role": "tool", "tool_call_id": "zzz", "content": []}
    ])");
    // Chatbot, first tool group, user, and a second tool group: a later result for "a" still uses
    // index 0.
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[1]["tool_results"].dump(), R"([{"tool_call_id":0,"documents":["{\"content\": \"1\"}"]}])");
    EXPECT_EQ(messages[2]["role"], "USER");
    // A result for an unknown call opens the next index after every call seen.
    EXPECT_EQ(messages[3]["tool_results"].dump(),
              R"([{"tool_call_id":0,"documents":["{\"content\": \"2\"}"]},{"tool_call_id":1,"documents":[]}])");
}

TEST(LiquidMessages, ContentItemsByRoleAndType) {
    const EscapeTable table = {{"<|END_OF_TURN_TOKEN|>", "<END>"}};
    const Json messages = liquid(R"([
      {"role": "system", "content": [{"type": "text", "text": "sys <|END_OF_TURN_TOKEN|>"}, {"type": "text"}]},
      {"role": "user", "content": [{"type": "text", "text": "user <|END_OF_TURN_TOKEN|>"}, {"type": "unknown", "text": "gone"},
                                   {"type": "image", "image": {"template_placeholder": "<|END_OF_TURN_TOKEN|>"}},
                                   {"type": "image"}, {"type": "text"}]},
      {"role": "unknown", "content": [{"type": "thinking", "thinking": "<|END_OF_TURN_TOKEN|>"}, {"type": "thinking"}]}
    ])",
                                 "[]", table);
    // System text is not escaped; only the missing text of the second item becomes an empty
    // string.
    EXPECT_EQ(messages[0]["role"], "SYSTEM");
    EXPECT_EQ(messages[0]["content"].dump(),
              R"([{"type":"text","data":"sys <|END_OF_TURN_TOKEN|>"},{"type":"text","data":""}])");
    // User text is escaped and the item of unknown type is dropped. The image's data is its
    // placeholder, left unescaped, and missing image or text fields become empty strings.
    EXPECT_EQ(messages[1]["content"].dump(),
              R"([{"type":"text","data":"user <END>"},{"type":"image","data":"<|END_OF_TURN_TOKEN|>"},)"
              R"({"type":"image","data":""},{"type":"text","data":""}])");
    EXPECT_EQ(messages[2]["role"], "UNKNOWN");
    // An unknown role is upper-cased like the rest, and thinking text is escaped like user text.
    EXPECT_EQ(messages[2]["content"].dump(), R"([{"type":"thinking","data":"<END>"},{"type":"thinking","data":""}])");
}

TEST(LiquidMessages, ValidationMessages) {
    struct Case {
        std::string messages;
        std::string error;
    };
    // Messages are checked one by one, and errors name the message index. Duplicate call ids are
    // caught across messages as well as within one: message[2] reuses "a" from message[0]. A
    // document item in a non-tool message is reported as type "object".
    const std::vector<Case> cases = {
        {R"([{"role": "user"}, {"role": "tool", "content": []}])",
         "Template validation error: tool message[1] missing tool_call_id"},
        {R"([{"role": "user", "tool_calls": [{"id": "a", "name": "f", "parameters": "{}"}]}])",
         "Template validation error: tool calls are only supported for chatbot/assistant messages"},
        {R"([{"role": "system", "tool_calls": [{"id": "a", "name": "f", "parameters": "{}"}]}])",
         "Template validation error: tool calls are only supported for chatbot/assistant messages"},
        {R"([{"role": "unknown", "tool_calls": [{"id": "a", "name": "f", "parameters": "{}"}]}])",
         "Template validation error: tool calls are only supported for chatbot/assistant messages"},
        {R"([{"role": "chatbot", "tool_calls": [{"id": "", "name": "f", "parameters": "{}"}]}])",
         "Template validation error: message[0] has tool call with empty id"},
        {R"([{"role": "chatbot", "tool_calls": [{"id": "a", "name": "f", "parameters": "{}"}]}, {"role": "user"},
             {"role": "chatbot", "tool_calls": [{"id": "b", "name": "f", "parameters": "{}"}, {"id": "a", "name": "f", "parameters": "{}"}]}])",
         "Template validation error: message[2] has duplicate tool call id: a"},
        {R"([{"role": "chatbot", "tool_calls": [{"id": "a", "name": "f", "parameters": "{}"}, {"id": "a", "name": "g", "parameters": "{}"}]}])",
         "Template validation error: message[0] has duplicate tool call id: a"},
        {R"([{"role": "user", "content": [{"type": "document", "document": {}}]}])",
         "Template validation error: content type object is not supported for non-tool messages"},
        {R"([{"role": "chatbot", "content": [{"type": "multipart", "multipart": []}]}])",
         "Template validation error: content type multipart is not supported for non-tool messages"},
        {R"([{"role": "tool", "tool_call_id": "a", "content": [{"type": "unknown"}]}])",
         "Template validation error: invalid content type"},
        {R"([{"role": "tool", "tool_call_id": "a", "content": [{"type": "text"}]}])",
         "Template validation error: text content type must have text field"},
        {R"([{"role": "tool", "tool_call_id": "a", "content": [{"type": "thinking", "thinking": "t"}]}])",
         "Template validation error: thinking content type cannot be used in tool messages"},
        {R"([{"role": "tool", "tool_call_id": "a", "content": [{"type": "image"}]}])",
         "Template validation error: image content type must have image field"},
        {R"([{"role": "tool", "tool_call_id": "a", "content": [{"type": "document"}]}])",
         "Template validation error: document content type must have document field"},
        {R"([{"role": "tool", "tool_call_id": "a", "content": [{"type": "multipart"}]}])",
         "Template validation error: multipart content type must have multipart field"},
        {R"([{"role": "tool", "tool_call_id": "a", "content": [{"type": "multipart", "multipart": [{"type": "text", "text": "x"}, {"type": "document", "document": {}}]}]}])",
         "Template validation error: document content cannot be nested in multipart content"},
        {R"([{"role": "tool", "tool_call_id": "a", "content": [{"type": "multipart", "multipart": [{"type": "multipart", "multipart": []}]}]}])",
         "Template validation error: multipart content cannot be nested in other multipart content"},
        // Nested items are checked for nesting first, then converted, one after the other.
        {R"([{"role": "tool", "tool_call_id": "a", "content": [{"type": "multipart", "multipart": [{"type": "thinking"}, {"type": "document"}]}]}])",
         "Template validation error: thinking content type cannot be used in tool messages"},
        // The first failure in conversation order wins.
        {R"([{"role": "user", "content": [{"type": "document"}]}, {"role": "tool"}])",
         "Template validation error: content type object is not supported for non-tool messages"},
        // Tool-call ids are checked before the content, content before the arguments.
        {R"([{"role": "chatbot", "content": [{"type": "document"}], "tool_calls": [{"id": "", "name": "f", "parameters": "{"}]}])",
         "Template validation error: message[0] has tool call with empty id"},
        {R"([{"role": "chatbot", "content": [{"type": "document"}], "tool_calls": [{"id": "a", "name": "f", "parameters": "{"}]}])",
         "Template validation error: content type object is not supported for non-tool messages"},
    };
    // The first case reads as a user turn followed by a tool turn with no tool_call_id, which is
    // why message[1] is named.
    for (const Case& c : cases) EXPECT_EQ(liquid_error(c.messages), c.error) << c.messages;
}

TEST(LiquidMessages, InvalidToolArgumentsAreJsonErrors) {
    auto converted = messages_to_template(
        messages_from(R"([{"role": "chatbot", "tool_calls": [{"id": "a", "name": "f", "parameters": "{"}]}])"), {}, {});
    // Unparsable arguments fail with a JSON error kind, not a validation error. The rfind at
    // position 0 checks only that the text starts with the prefix.
    ASSERT_FALSE(converted.ok());
    EXPECT_EQ(converted.error().kind(), ParlanErrorKind::JsonSerialization);
    EXPECT_EQ(converted.error().to_string().rfind("JSON serialization error: ", 0), 0u);
}

TEST(LiquidMessages, ToolResultItems) {
    struct Case {
        std::string item;
        std::string text;
    };
    const EscapeTable table = {{"<t>", "[t]"}};
    // Text is escaped and wrapped as {"content": ...}, and the image placeholder is kept
    // unescaped. Document keys and strings are escaped at every depth while numbers and null stay
    // as they are. A multipart becomes a JSON array of its items' texts, and an empty multipart
    // becomes "[]".
    const std::vector<Case> cases = {
        {R"({"type": "text", "text": "a <t> \"q\""})", R"({"content": "a [t] \"q\""})"},
        {R"({"type": "image", "image": {"template_placeholder": "<t>"}})", R"({"image_content": "<t>"})"},
        {R"({"type": "document", "document": {"<t>": "<t>", "n": [1, {"m": null}]}})",
         R"({"[t]": "[t]", "n": [1, {"m": null}]})"},
        {R"({"type": "multipart", "multipart": [{"type": "text", "text": "x"}, {"type": "image", "image": {"template_placeholder": "i"}}]})",
         R"([{"content": "x"}, {"image_content": "i"}])"},
        {R"({"type": "multipart", "multipart": []})", "[]"},
    };
    for (const Case& c : cases) {
        auto content = read_content(Json::parse(c.item));
        ASSERT_TRUE(content.ok());
        auto text = tool_content_item_to_template(*content, table);
        ASSERT_TRUE(text.ok()) << text.error().to_string();
        EXPECT_EQ(*text, c.text);
    }
}

TEST(Citations, TagsWrittenBackIntoAssistantText) {
    const Json messages =
        liquid(R"([{"role": "chatbot", "content": [{"type": "text", "text": "Hello world"}], "citations": [
        {"start_index": 0, "end_index": 5, "text": "Hello", "is_thinking": false, "sources": [{"tool_call_index": 0, "tool_result_indices": [0]}]},
        {"start_index": 6, "end_index": 11, "text": "world", "is_thinking": false, "sources": [{"tool_call_index": 0, "tool_result_indices": [1]}]}]}])");
    // Each span is wrapped as <co>text</co: call:[results]>, placed by its start and end index in
    // the text item.
    EXPECT_EQ(messages[0]["content"][0]["data"], "<co>Hello</co: 0:[0]> <co>world</co: 0:[1]>");
}

TEST(Citations, ThinkingCitationsGoToTheFirstItemOthersToTheSecond) {
    const Json messages = liquid(R"([{"role": "chatbot", "content": [
        {"type": "thinking", "thinking": "think"}, {"type": "text", "text": "answer"}, {"type": "text", "text": "third"}],
      "citations": [
        {"start_index": 0, "end_index": 3, "text": "ans", "is_thinking": false, "sources": [{"tool_call_index": 1, "tool_result_indices": [0]}]},
        {"start_index": 1, "end_index": 2, "text": "h", "is_thinking": true, "sources": [{"tool_call_index": 2, "tool_result_indices": [3]}]}]}])");
    // The thinking citation spans 1..2 of "think", so only "h" is wrapped.
    EXPECT_EQ(messages[0]["content"][0]["data"], "t<co>h</co: 2:[3]>ink");
    EXPECT_EQ(messages[0]["content"][1]["data"], "<co>ans</co: 1:[0]>wer");
    EXPECT_EQ(messages[0]["content"][2]["data"], "third");
}

TEST(Citations, SingleItemTakesEveryCitationAndPositionsCountEscapedCharacters) {
    const EscapeTable table = {{"<x>", "<y>"}};
    // Positions count characters, not bytes. After escaping, the text is "é<y>ü", so start 1 skips
    // the two-byte "é" and end 5 takes the four characters "<y>ü". With only one item, the
    // thinking citation still lands in it.
    const Json messages = liquid(R"([{"role": "chatbot", "content": [{"type": "text", "text": "é<x>ü"}], "citations": [
        {"start_index": 1, "end_index": 5, "text": "<y>ü", "is_thinking": true, "sources": [{"tool_call_index": 0, "tool_result_indices": [0]}]}]}])",
                                 "[]", table);
    EXPECT_EQ(messages[0]["content"][0]["data"], "é<co><y>ü</co: 0:[0]>");
}

TEST(Citations, SourcesTextGroupsResultsByToolCall) {
    vantel_parlan::parsing::FilterCitation citation;
    citation.start_index = 2;
    citation.end_index = 4;
    citation.sources = {{0, {1}, {}}, {1, {0}, {}}, {0, {2, 2}, {}}};
    // One open insert at the start with empty text, and one closing insert at the end carrying the
    // sources. Results are grouped per call in order of first appearance: call 0 collects [1] and
    // then [2,2], with duplicates kept, followed by 1:[0].
    const auto inserts = citation_inserts(citation);
    ASSERT_EQ(inserts.size(), 2u);
    EXPECT_EQ(inserts[0], (CitationInsertInfo{"", 2, false}));
    EXPECT_EQ(inserts[1], (CitationInsertInfo{"0:[1,2,2],1:[0]", 4, true}));
}

TEST(Citations, InsertsAtSharedAndOutlyingPositions) {
    struct Case {
        std::vector<CitationInsertInfo> inserts;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{}, "abcdef"},
        // Adjacent citations keep both tags: the closing tag first.
        {{{"", 0, false}, {"0:[0]", 3, true}, {"", 3, false}, {"0:[1]", 6, true}},
         "<co>abc</co: 0:[0]><co>def</co: 0:[1]>"},
        // The same, with the later citation collected first.
        {{{"", 3, false}, {"0:[1]", 6, true}, {"", 0, false}, {"0:[0]", 3, true}},
         "<co>abc</co: 0:[0]><co>def</co: 0:[1]>"},
        // Identical spans give one pair, the first citation's.
        {{{"", 1, false}, {"0:[0]", 2, true}, {"", 1, false}, {"0:[5]", 2, true}}, "a<co>b</co: 0:[0]>cdef"},
        // Inserts past the end are not written; one at the end is.
        {{{"", 4, false}, {"1:[0]", 6, true}, {"", 9, false}}, "abcd<co>ef</co: 1:[0]>"},
    };
    // The last case's insert at position 9 is past "abcdef" and is skipped, while its end insert
    // at 6 is written.
    for (const Case& c : cases) EXPECT_EQ(build_text_with_citation("abcdef", c.inserts), c.expected);
    // Positions index characters: 1..2 of "日本語" wraps "本", never a byte inside a character.
    EXPECT_EQ(build_text_with_citation("日本語", {{"", 1, false}, {"0:[0]", 2, true}}), "日<co>本</co: 0:[0]>語");
}

TEST(Citations, UnbalancedCitationsAreLeftOut) {
    const Json messages = liquid(R"([{"role": "chatbot", "content": [{"type": "text", "text": "abc"}], "citations": [
        {"start_index": 1, "end_index": 1, "text": "", "is_thinking": false, "sources": [{"tool_call_index": 0, "tool_result_indices": [0]}]},
        {"start_index": 2, "end_index": 9, "text": "c", "is_thinking": false, "sources": [{"tool_call_index": 0, "tool_result_indices": [0]}]},
        {"start_index": 0, "end_index": 3, "text": "abc", "is_thinking": false, "sources": [{"tool_call_index": 0, "tool_result_indices": [1]}]}]}])");
    // The empty span 1..1 and the span 2..9 that runs past the three-character text are dropped;
    // only 0..3 is written.
    EXPECT_EQ(messages[0]["content"][0]["data"], "<co>abc</co: 0:[1]>");
}

TEST(LiquidTools, EscapedNamesAndSpacedSchemas) {
    std::vector<Tool> tools = {
        {"se\"arch", "Finds\nthings", Json::parse(R"({"type":"object","properties":{"q":{"type":"string"}}})")}};
    auto converted = tools_to_template(tools);
    ASSERT_TRUE(converted.ok());
    // The Liquid form escapes name and description as JSON string contents, with the quote
    // becoming \" and the newline \n. The schema becomes JSON text spaced as ", " and ": ".
    EXPECT_EQ(converted->dump(),
              R"([{"name":"se\\\"arch","definition":{"description":"Finds\\nthings",)"
              R"("json_schema":"{\"type\": \"object\", \"properties\": {\"q\": {\"type\": \"string\"}}}"}}])");

    const Json jinja = tools_to_template_jinja(tools);
    // The Jinja form keeps the same escaped name and description, wraps them in a function entry
    // and passes the schema as an object.
    EXPECT_EQ(jinja.dump(), R"([{"type":"function","function":{"name":"se\\\"arch","description":"Finds\\nthings",)"
                            R"("parameters":{"type":"object","properties":{"q":{"type":"string"}}}}}])");
}

TEST(Documents, LiquidTextsAndJinjaObjectsAreEscaped) {
    const EscapeTable table = {{"<t>", "[t]"}};
    const std::vector<Json> documents = documents_from(R"([{"id": "a<t>", "body": ["x", {"<t>": 1}]}, {}])");
    auto texts = docs_to_template(documents, table);
    ASSERT_TRUE(texts.ok());
    // Escaping reaches keys and strings inside nested arrays and objects; the empty second
    // document becomes "{}".
    EXPECT_EQ((*texts)[0], R"({"id": "a[t]", "body": ["x", {"[t]": 1}]})");
    EXPECT_EQ((*texts)[1], "{}");
    auto objects = docs_to_template_jinja(documents, table);
    ASSERT_TRUE(objects.ok());
    // The Jinja documents are objects carrying the same escaping as the Liquid texts.
    EXPECT_EQ(objects->dump(), R"([{"id":"a[t]","body":["x",{"[t]":1}]},{}])");
}

TEST(JinjaMessages, ToolCallsContentAndToolMessages) {
    const Json liquid_messages = liquid(kToolConversation, R"([{"id": "x"}])");
    // With one top-level document, calls are numbered from 1. Passing false selects the
    // non-format-5 mode, in which tool names are escaped.
    auto jinja = convert_messages_for_jinja(liquid_messages, false);
    ASSERT_TRUE(jinja.ok()) << jinja.error().to_string();
    // User, chatbot, then the one TOOL message split into one "tool" message per call: four in
    // all.
    ASSERT_EQ(jinja->size(), 4u);
    // Text items gain a "text" key copying "data", and the call arguments become objects.
    EXPECT_EQ(
        (*jinja)[0].dump(),
        R"({"role":"USER","tool_calls":[],"content":[{"type":"text","data":"Find x","text":"Find x"}],"tool_results":[]})");
    // With tool calls the leading text is the plan, shown as thinking.
    EXPECT_EQ(
        (*jinja)[1].dump(),
        R"({"role":"CHATBOT","tool_calls":[{"id":"1","type":"function","function":{"name":"search","arguments":{"query":"x"}}},)"
        R"({"id":"2","type":"function","function":{"name":"lookup","arguments":{}}}],)"
        R"("content":[{"type":"thinking","data":"plan","thinking":"plan"}],"tool_results":[]})");
    // One "tool" message per tool call of the group; the id is a number here, a string above.
    EXPECT_EQ(
        (*jinja)[2].dump(),
        R"({"role":"tool","tool_call_id":1,"content":[{"type":"document","document":{"data":{"id":"d1","title":"T"}}},)"
        R"({"type":"document","document":{"data":{"content":"r2"}}}]})");
    EXPECT_EQ(
        (*jinja)[3].dump(),
        R"({"role":"tool","tool_call_id":2,"content":[{"type":"document","document":{"data":{"content":"r1"}}}]})");
}

TEST(JinjaMessages, ToolNamesEscapedExceptInFormat5) {
    const Json liquid_messages = liquid(
        R"([{"role": "chatbot", "tool_calls": [{"id": "a", "name": "we\"ird\n", "parameters": "{\"k\": \"v\"}"}]}])");
    auto escaped = convert_messages_for_jinja(liquid_messages, false);
    auto raw = convert_messages_for_jinja(liquid_messages, true);
    ASSERT_TRUE(escaped.ok() && raw.ok());
    EXPECT_EQ((*escaped)[0]["tool_calls"][0]["function"]["name"], "we\\\"ird\\n");
    // Format-5 mode leaves the name exactly as the record gives it; other modes escape it like a
    // JSON string.
    EXPECT_EQ((*raw)[0]["tool_calls"][0]["function"]["name"], "we\"ird\n");
    // A chatbot message with no content converts to an empty content list.
    EXPECT_TRUE((*raw)[0]["content"].empty());
}

TEST(JinjaMessages, MalformedLiquidShapes) {
    struct Case {
        std::string messages;
        std::string error;
    };
    const std::vector<Case> cases = {
        {R"([{"role": "TOOL", "tool_results": [{"tool_call_id": "1", "documents": []}]}])",
         "Template validation error: Invalid tool call id in results during jinja conversion"},
        {R"([{"role": "TOOL", "tool_results": [{"tool_call_id": 1.5, "documents": []}]}])",
         "Template validation error: Invalid tool call id in results during jinja conversion"},
        {R"([{"role": "TOOL", "tool_results": [{"documents": []}]}])",
         "Template validation error: Invalid tool call id in results during jinja conversion"},
        {R"([{"role": "TOOL", "tool_results": [{"tool_call_id": 1, "documents": "x"}]}])",
         "Template validation error: Invalid tool result documents during jinja conversion"},
        {R"([{"role": "TOOL", "tool_results": [{"tool_call_id": 1}]}])",
         "Template validation error: Invalid tool result documents during jinja conversion"},
        {R"([{"role": "TOOL", "tool_results": [{"tool_call_id": 1, "documents": [{}]}]}])",
         "Template validation error: Invalid tool document format during jinja conversion"},
    };
    for (const Case& c : cases) {
        auto converted = convert_messages_for_jinja(Json::parse(c.messages), false);
        ASSERT_FALSE(converted.ok()) << c.messages;
        EXPECT_EQ(converted.error().to_string(), c.error);
    }
    // Document text or call text that does not parse as JSON fails with the JSON error kind
    // instead of a validation message.
    for (const char* bad : {R"([{"role": "TOOL", "tool_results": [{"tool_call_id": 1, "documents": ["{"]}]}])",
                            R"([{"role": "CHATBOT", "tool_calls": ["not json"]}])"}) {
        auto converted = convert_messages_for_jinja(Json::parse(bad), false);
        ASSERT_FALSE(converted.ok()) << bad;
        EXPECT_EQ(converted.error().kind(), ParlanErrorKind::JsonSerialization);
    }
}

TEST(JinjaMessages, LenientWhereTheLiquidShapeIsOdd) {
    // The first chatbot entry is an empty string and the third a number: both pass through
    // unchanged. The second is JSON text without id or name, giving a null id, an empty name and
    // null arguments.
    auto converted = convert_messages_for_jinja(Json::parse(R"([
      {"role": "CHATBOT", "tool_calls": ["", "{\"x\": 1}", 7], "content": [{"type": "text"}, {"type": "image", "data": "i"}]},
      {"role": "TOOL", "tool_results": [{"tool_call_id": 3, "documents": []}, {"tool_call_id": 3, "documents": ["1"]}]}
    ])"),
                                                false);
    ASSERT_TRUE(converted.ok()) << converted.error().to_string();
    // With tool calls present, the text item without text becomes thinking with a null value. The
    // image item gets its data copied into "image".
    EXPECT_EQ(
        (*converted)[0].dump(),
        R"({"role":"CHATBOT","tool_calls":["",{"id":null,"type":"function","function":{"name":"","arguments":null}},7],)"
        R"("content":[{"type":"thinking","thinking":null},{"type":"image","data":"i","image":"i"}]})");
    // The result with no documents produces no tool message; the second result's document text "1"
    // parses to the number 1.
    EXPECT_EQ((*converted)[1].dump(),
              R"({"role":"tool","tool_call_id":3,"content":[{"type":"document","document":{"data":1}}]})");
}

TEST(IdTable, NumbersCallsAndResults) {
    const auto ids = PromptRenderIds::from_messages(messages_from(kToolConversation), {});
    // Without top-level documents, slot 0 is call "a". Each call's list holds one entry per result
    // item: "d1" from the document, and "" for items without a document id.
    EXPECT_EQ(ids.tool_call_ids, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(ids.result_document_ids, (std::vector<std::vector<std::string>>{{"d1", ""}, {""}}));

    const auto with_documents =
        PromptRenderIds::from_messages(messages_from(kToolConversation), documents_from(R"([{"id": "x"}, {"id": 3}])"));
    // Top-level documents take slot 0 with an empty call id. The document with the numeric id 3
    // gives "", as extract_doc_id expects a string.
    EXPECT_EQ(with_documents.tool_call_ids, (std::vector<std::string>{"", "a", "b"}));
    EXPECT_EQ(with_documents.result_document_ids, (std::vector<std::vector<std::string>>{{"x", ""}, {"d1", ""}, {""}}));
}

TEST(IdTable, AcceptsWhatRenderingRefuses) {
    const auto ids = PromptRenderIds::from_messages(messages_from(R"([
      {"role": "user", "tool_calls": [{"id": "u", "name": "f", "parameters": "not json"}]},
      {"role": "chatbot", "tool_calls": [{"id": "", "name": "f", "parameters": "{}"}, {"id": "u", "name": "f", "parameters": "{}"}]},
      {"role": "tool", "content": [{"type": "document", "document": {"id": "no-call-id"}}]},
      {"role": "tool", "tool_call_id": "new", "content": [
        {"type": "multipart", "multipart": [{"type": "document", "document": {"id": "m1"}}, {"type": "text", "text": "x"}]},
        {"type": "multipart", "multipart": [{"type": "text", "text": "x"}, {"type": "document", "document": {"id": "m2"}}]},
        {"type": "multipart", "multipart": []}, {"type": "multipart"}, {"type": "document"}, {"type": "text", "text": "t"}]}
    ])"),
                                                    documents_from(R"([{"id": "top"}])"));
    // The user's call "u" is counted even though rendering refuses it, and its repeat in the
    // chatbot message opens no new slot. The document of the tool message lacking tool_call_id
    // lands in slot 2, the slot listed with an empty id.
    EXPECT_EQ(ids.tool_call_ids, (std::vector<std::string>{"", "u", "", "new"}));
    // In the "new" result each of the six items gives one entry. A multipart gives "m1" only when
    // its first item is a document. Empty or missing multiparts, a document item without a
    // document, and text all give "".
    EXPECT_EQ(ids.result_document_ids,
              (std::vector<std::vector<std::string>>{{"top"}, {}, {"no-call-id"}, {"m1", "", "", "", "", ""}}));
    // An id that is not a string, or a value that is not an object, yields an empty id.
    EXPECT_EQ(extract_doc_id(Json::parse(R"({"id": ["x"]})")), "");
    EXPECT_EQ(extract_doc_id(Json("id")), "");
}

// JSON text that tells integer kinds apart (equality does not), as the engines read them apart:
// an unsigned integer past the signed range fails to render.
std::string typed(const Json& value) {
    // The prefixes i, u and f mark the number kind, so 5 and 5u print differently. Arrays and
    // objects recurse with trailing commas, and every other value prints as plain JSON.
    switch (value.type()) {
        case Json::value_t::number_integer: return "i" + value.dump();
        case Json::value_t::number_unsigned: return "u" + value.dump();
        case Json::value_t::number_float: return "f" + value.dump();
        case Json::value_t::array: {
            std::string out = "[";
            for (const Json& element : value) out += typed(element) + ",";
            return out + "]";
        }
        case Json::value_t::object: {
            std::string out = "{";
            for (const auto& member : value.items())
                out += Json(member.key()).dump() + ":" + typed(member.value()) + ",";
            return out + "}";
        }
        default: return value.dump();
    }
}

// The Jinja messages through the Liquid messages and their JSON text, read back.
std::string text_route(const std::vector<Message>& messages, const std::vector<Json>& documents,
                       const EscapeTable& table, bool format5_mode) {
    auto liquid_messages = messages_to_template(messages, documents, table);
    // Failures come back as text, so both routes can be compared with one string equality whether
    // they succeed or fail.
    if (!liquid_messages) return "failed: " + liquid_messages.error().to_string();
    auto jinja = convert_messages_for_jinja(*liquid_messages, format5_mode);
    if (!jinja) return "failed: " + jinja.error().to_string();
    return typed(*jinja);
}

// The same messages built straight from the records.
std::string direct_route(const std::vector<Message>& messages, const std::vector<Json>& documents,
                         const EscapeTable& table, bool format5_mode) {
    std::optional<vantel_parlan::error::ParlanError> late_failure;
    // A call can succeed yet still report a failure through late_failure. The direct result's
    // error is checked first and the late one second, matching the order of the text route.
    auto jinja = jinja_messages_to_template(messages, documents, table, format5_mode, late_failure);
    if (!jinja) return "failed: " + jinja.error().to_string();
    if (late_failure) return "failed: " + late_failure->to_string();
    return typed(*jinja);
}

// For example, levels 2 gives "[[]]", an array nested two deep.
std::string nested_arrays(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// Both routes give the same values, integer kinds included, and the same first failure.
TEST(JinjaMessages, BuiltStraightFromRecordsAsThroughText) {
    std::vector<Message> tools = messages_from(kToolConversation);
    std::vector<Message> numbers = messages_from(R"([
      {"role": "system", "content": [{"type": "text", "text": "<T> kept"}]},
      {"role": "chatbot", "content": [{"type": "thinking", "thinking": "t"}, {"type": "text", "text": "answer"},
                                      {"type": "image", "image": {"template_placeholder": "<img>"}}],
       "citations": [{"start_index": 0, "end_index": 3, "text": "ans", "is_thinking": false,
                      "sources": [{"tool_call_index": 0, "tool_result_indices": [0]}]}],
       "tool_calls": [{"id": "n", "name": "f", "parameters": "{\"n\": [-1, 0, 2, 1.5e300, 18446744073709551615], \"n\": 7}"}]},
      {"role": "tool", "tool_call_id": "n", "content": [
        {"type": "multipart", "multipart": [{"type": "text", "text": "a<T>"}, {"type": "image", "image": {"template_placeholder": "i"}}]},
        {"type": "document", "document": {"k": [1, -2, 0.5, -0.0, true, null, {"<T>": "v", "T": "w"}]}}]},
      {"role": "tool", "tool_call_id": "unknown", "content": []},
      {"role": "tool", "tool_call_id": "other", "content": [{"type": "text", "text": "o"}]},
      {"role": "user", "content": [{"type": "text", "text": "next"}]}
    ])");
    ASSERT_EQ(numbers.size(), 6u);
    // Integers made in C++ are signed; read back from text they are unsigned.
    std::vector<Message> built = numbers;
    // Mixes signed 5 and -5 with the unsigned 5u, at top level and nested, so typed() can tell
    // whether either route changes an integer's kind.
    built[2].content[1].document = Json{{"i", 5}, {"j", -5}, {"u", 5u}, {"nested", {{"i", 0}}}};

    std::vector<Message> bad_name = tools;
    // 0xFF never occurs in valid UTF-8, so the tool name cannot be written as JSON text.
    bad_name[1].tool_calls[1].name = "bad\xff";
    std::vector<Message> deep_arguments = tools;
    std::vector<Message> deeper_arguments = tools;
    std::vector<Message> deepest_arguments = tools;
    // Argument depths one under, at and one over kMaxJsonDepth show where both routes start to
    // refuse arguments.
    deep_arguments[1].tool_calls[0].parameters = nested_arrays(vantel_parlan::json::kMaxJsonDepth - 1);
    deeper_arguments[1].tool_calls[0].parameters = nested_arrays(vantel_parlan::json::kMaxJsonDepth);
    deepest_arguments[1].tool_calls[0].parameters = nested_arrays(vantel_parlan::json::kMaxJsonDepth + 1);
    std::vector<Message> bad_arguments = tools;
    bad_arguments[1].tool_calls[0].parameters = "{\"a\": }";
    // A number JSON cannot spell is found only when the written result is read back: after a
    // refused message that comes later.
    std::vector<Message> not_a_number = tools;
    not_a_number[2].content[0].document = Json{{"x", std::nan("")}};
    std::vector<Message> not_a_number_then_refused = not_a_number;
    not_a_number_then_refused.push_back(
        messages_from(R"([{"role": "user", "tool_calls": [{"id": "z", "name": "f", "parameters": "{}"}]}])")[0]);
    std::vector<Message> bad_result_text = tools;
    // A lone lead byte with its continuation missing leaves the result text as invalid UTF-8.
    bad_result_text[3].content[0].text = "r\xc3";
    std::vector<Message> bad_document_key = tools;
    // The same truncated byte placed in a document key instead of a value.
    bad_document_key[2].content[0].document = Json{{"k\xc3", 1}};
    std::vector<Message> refused_items = messages_from(R"([
      {"role": "chatbot", "tool_calls": [{"id": "a", "name": "f", "parameters": "{}"}]},
      {"role": "tool", "tool_call_id": "a", "content": [{"type": "multipart", "multipart": [
        {"type": "text", "text": "x"}, {"type": "document", "document": {}}]}]}
    ])");
    std::vector<Message> thinking_result = refused_items;
    // Replaces the tool result with a thinking item, which tool messages refuse, as
    // ValidationMessages shows.
    thinking_result[1].content[0] = Content{ContentType::Thinking, {}, "t", {}, {}, {}};

    // Two entries, so escaping reaches text, keys and the tool names.
    const EscapeTable table = {{"T", "[t]"}, {"<", "&lt;"}};
    const std::vector<Json> documents = {Json{{"id", "d"}}};
    int failures = 0;
    for (const auto* conversation : {&tools, &numbers, &built, &bad_name, &deep_arguments, &deeper_arguments,
                                     &deepest_arguments, &bad_arguments, &not_a_number, &not_a_number_then_refused,
                                     &bad_result_text, &bad_document_key, &refused_items, &thinking_result}) {
        for (const bool format5_mode : {false, true}) {
            // The null pointer means "no top-level documents", which changes every call index by
            // one. Each conversation therefore runs four times: two modes, each with and without
            // documents.
            for (const auto* docs : {&documents, static_cast<const std::vector<Json>*>(nullptr)}) {
                const std::vector<Json> used = docs ? *docs : std::vector<Json>{};
                const std::string expected = text_route(*conversation, used, table, format5_mode);
                EXPECT_EQ(direct_route(*conversation, used, table, format5_mode), expected);
                failures += expected.starts_with("failed: ") ? 1 : 0;
            }
        }
    }
    // Every faulty conversation above fails on both routes (four runs each).
    EXPECT_EQ(failures, 4 * 10);
}

// The whole Jinja variable set: tools, messages and documents straight from the records, with
// the failures of the route through the Liquid variables in the same order.
TEST(JinjaMessages, VariablesFailInTheOrderOfTheTextRoute) {
    // Mirrors the route through the Liquid variables step by step: tools, then messages, then
    // documents, then the Jinja set. The first failing step is the one reported.
    const auto text_variables = [](const RenderVrk4Options& o) -> std::string {
        auto tools = tools_to_template(o.available_tools);
        if (!tools) return "failed: " + tools.error().to_string();
        auto messages = messages_to_template(o.messages, o.documents, o.escaped_special_tokens);
        if (!messages) return "failed: " + messages.error().to_string();
        auto documents = docs_to_template(o.documents, o.escaped_special_tokens);
        if (!documents) return "failed: " + documents.error().to_string();
        auto jinja = get_jinja_vars(*messages, o.available_tools, o.documents, o.escaped_special_tokens, false);
        if (!jinja) return "failed: " + jinja.error().to_string();
        return typed(jinja->messages) + typed(jinja->tools) + typed(jinja->documents);
    };
    // One call builds the whole set; only its result, success or first failure, is compared with
    // the step-by-step route.
    const auto direct_variables = [](const RenderVrk4Options& o) -> std::string {
        auto variables = vrk4_template_variables(o);
        if (!variables) return "failed: " + variables.error().to_string();
        return typed((*variables)["messages"]) + typed((*variables)["available_tools"]) +
               typed((*variables)["documents"]);
    };
    RenderVrk4Options clean;
    clean.use_jinja = true;
    clean.messages = messages_from(kToolConversation);
    clean.available_tools = {Tool{"search", "Finds \"x\"", Json{{"type", "object"}, {"n", 1}}}};
    clean.documents = {Json{{"id", "d"}, {"n", 2}}, Json{{"t", "<T>"}}};
    clean.escaped_special_tokens = {{"T", "[t]"}};

    RenderVrk4Options bad_schema = clean;
    // The schema gets invalid UTF-8 and the first call gets unparsable arguments. Since tools are
    // converted first, the schema's error must win, as the last check expects.
    bad_schema.available_tools[0].parameters["x"] = "\xc3";
    bad_schema.messages[1].tool_calls[0].parameters = "{";
    RenderVrk4Options bad_document = clean;
    bad_document.documents[1]["t"] = "\xc3";
    // Bad top-level document text plus a NaN in a tool result, which is found only late; late_only
    // keeps the NaN alone.
    RenderVrk4Options bad_document_late = bad_document;
    bad_document_late.messages[2].content[0].document = Json{{"x", std::nan("")}};
    RenderVrk4Options late_only = bad_document_late;
    late_only.documents = clean.documents;
    RenderVrk4Options deep_document = clean;
    // A document nested kMaxJsonDepth deep, the depth at which tool arguments are refused above.
    deep_document.documents[0]["deep"] = Json::parse(nested_arrays(vantel_parlan::json::kMaxJsonDepth));

    for (const auto* options : {&clean, &bad_schema, &bad_document, &bad_document_late, &late_only, &deep_document}) {
        EXPECT_EQ(direct_variables(*options), text_variables(*options));
    }
    EXPECT_FALSE(direct_variables(clean).starts_with("failed"));
    EXPECT_TRUE(direct_variables(bad_schema).starts_with("failed: JSON serialization error: invalid UTF-8"))
        << direct_variables(bad_schema);
}

// Random conversations: conversion either succeeds or fails with one of its own error kinds;
// on success the tool-call numbering agrees with the id table, and citation tags come out as
// balanced pairs around exactly the cited text.
TEST(RandomConversations, ConversionInvariants) {
    // A fixed seed makes every round reproducible, so a failure can be replayed.
    std::mt19937 random(20261213);
    // Returns a value from 0 to n-1.
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const std::vector<std::string> ids = {"a", "b", "c", ""};
    const std::vector<std::string> alphabet = {"x", "y", " ", "é", "日", "T"};
    int converted_rounds = 0;
    for (int round = 0; round < 400; ++round) {
        std::vector<Message> messages;
        const int count = 1 + pick(6);
        for (int m = 0; m < count; ++m) {
            Message message;
            // The role comes from the first five Role values and the type from the first six
            // ContentType values.
            message.role = static_cast<Role>(pick(5));
            const int items = pick(4);
            for (int i = 0; i < items; ++i) {
                Content item;
                item.type = static_cast<ContentType>(pick(6));
                std::string text;
                for (int k = pick(12); k > 0; --k) text += alphabet[static_cast<std::size_t>(pick(6))];
                // Fields are set independently of the type, so items often carry fields their type
                // ignores or lack the one it needs, reaching the validation errors.
                if (pick(4) != 0) item.text = text;
                if (pick(2) != 0) item.thinking = text;
                if (pick(2) != 0) item.image = Image{"<img>"};
                if (pick(2) != 0) item.document = Json{{"id", ids[static_cast<std::size_t>(pick(4))]}, {"t", text}};
                if (pick(3) == 0)
                    item.multipart = std::vector<Content>{Content{ContentType::Text, "p", {}, {}, {}, {}}};
                message.content.push_back(std::move(item));
            }
            if (pick(3) == 0) {
                for (int c = pick(3); c > 0; --c) {
                    message.tool_calls.push_back(
                        {ids[static_cast<std::size_t>(pick(4))], "f", pick(8) == 0 ? "{" : R"({"k": [1, "v"]})"});
                }
            }
            if (pick(3) == 0) message.tool_call_id = ids[static_cast<std::size_t>(pick(4))];
            // Non-overlapping citations, in order.
            std::uint64_t next = 0;
            for (int c = pick(4); c > 0; --c) {
                vantel_parlan::parsing::FilterCitation citation;
                // Each citation starts 0 to 2 past the previous end and spans 0 to 3 characters.
                // Spans can therefore be empty, touch the previous one, or run past the text.
                citation.start_index = next + static_cast<std::uint64_t>(pick(3));
                citation.end_index = citation.start_index + static_cast<std::uint64_t>(pick(4));
                citation.is_thinking = pick(2) == 0;
                citation.sources = {{static_cast<std::uint64_t>(pick(3)), {static_cast<std::uint64_t>(pick(3))}, {}}};
                next = citation.end_index;
                message.citations.push_back(citation);
            }
            messages.push_back(std::move(message));
        }
        std::vector<Json> documents;
        for (int d = pick(3); d > 0; --d) documents.push_back(Json{{"id", "doc"}});

        for (const bool format5_mode : {false, true}) {
            // Both Jinja routes must agree first, failure text included, before the Liquid result
            // is checked on its own.
            EXPECT_EQ(direct_route(messages, documents, {{"T", "<T>"}}, format5_mode),
                      text_route(messages, documents, {{"T", "<T>"}}, format5_mode));
        }
        auto converted = messages_to_template(messages, documents, {{"T", "<T>"}});
        if (!converted.ok()) {
            const auto kind = converted.error().kind();
            // Any failure must be one of the two kinds conversion reports; the round is then
            // skipped.
            EXPECT_TRUE(kind == ParlanErrorKind::TemplateValidation || kind == ParlanErrorKind::JsonSerialization);
            continue;
        }
        ++converted_rounds;
        const auto table = PromptRenderIds::from_messages(messages, documents);
        std::size_t liquid_position = 0;
        for (std::size_t m = 0; m < messages.size(); ++m) {
            if (messages[m].role == Role::Tool) {
                // Consecutive tool messages share one Liquid message.
                if (m + 1 == messages.size() || messages[m + 1].role != Role::Tool) ++liquid_position;
                continue;
            }
            const Json& out = (*converted)[liquid_position++];
            for (std::size_t c = 0; c < messages[m].tool_calls.size(); ++c) {
                const Json call = Json::parse(out["tool_calls"][c].get<std::string>());
                // The positional id written into the call text must point at this call's own
                // record id in the id table.
                const std::size_t index = std::stoul(call["tool_call_id"].get<std::string>());
                ASSERT_LT(index, table.tool_call_ids.size());
                EXPECT_EQ(table.tool_call_ids[index], messages[m].tool_calls[c].id);
            }
            for (const Json& item : out["content"]) {
                std::string data = item["data"].get<std::string>();
                bool open = false;
                std::string plain;
                // Walks the text, stripping tags into plain. Opens and closes must alternate,
                // starting with an open; a closing tag is skipped through its '>'.
                for (std::size_t pos = 0; pos < data.size();) {
                    if (data.compare(pos, 4, "<co>") == 0) {
                        EXPECT_FALSE(open) << data;
                        open = true;
                        pos += 4;
                    } else if (data.compare(pos, 6, "</co: ") == 0) {
                        EXPECT_TRUE(open) << data;
                        open = false;
                        pos = data.find('>', pos) + 1;
                    } else {
                        plain += data[pos++];
                    }
                }
                EXPECT_FALSE(open) << data;
                // System text is never escaped, so a raw T may remain there.
                if (messages[m].role == Role::System) continue;
                // Removing every escaped "<T>" must leave no raw "T", proving each T was escaped.
                for (std::size_t found = plain.find("<T>"); found != std::string::npos; found = plain.find("<T>")) {
                    plain.erase(found, 3);
                }
                EXPECT_EQ(plain.find('T'), std::string::npos) << "escaped text expected: " << data;
            }
        }
        // Every converted message was reached, so the walk and the grouping agree on the count.
        EXPECT_EQ(liquid_position, converted->size());
        // Even rounds use format-5 mode and odd rounds the other mode; a converted result must
        // always convert on.
        auto jinja = convert_messages_for_jinja(*converted, round % 2 == 0);
        EXPECT_TRUE(jinja.ok());
    }
    // The generator must reach the success path often enough for the checks above to matter.
    EXPECT_GT(converted_rounds, 40);
}

}  // namespace
