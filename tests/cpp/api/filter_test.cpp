// The public filter: streaming and whole-text runs agree, options are values, and the message
// history gives citations their document ids.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vantel_parlan/vantel_parlan.hpp"

namespace {

namespace vp = vantel_parlan;

// EXPECT rather than ASSERT, so a missing file is reported and the caller goes on with empty text.
std::string generation(const std::string& name) {
    std::ifstream in(std::string(VANTEL_SOURCE_DIR) + "/examples/generations/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// What the test compares: the text, and each citation as text and "call:[results]" sources with
// the document ids it resolved to.
struct Folded {
    std::string content;
    std::string reasoning;
    std::vector<std::string> citations;
    std::vector<std::string> tool_calls;
};

// Appends rather than replaces, so folding each streamed result in turn builds the same record as
// one whole-text result. Each citation becomes "text <-" plus, per source, " call:[results]" and
// its ids, so a source of call 1, result 0 with id train-9241 reads " 1:[0] #train-9241". Each
// tool call becomes "index id name" followed by name=delta for each processed parameter.
void fold(Folded& into, const vp::FilterResult& r) {
    if (r.content) into.content += *r.content;
    if (r.reasoning) into.reasoning += *r.reasoning;
    for (const vp::Citation& c : r.citations) {
        std::string text = c.text + " <-";
        for (const vp::Source& s : c.sources) {
            text += " " + std::to_string(s.tool_call_index) + ":[";
            for (std::size_t i = 0; i < s.tool_result_indices.size(); ++i) {
                text += (i ? "," : "") + std::to_string(s.tool_result_indices[i]);
            }
            text += "]";
            for (const std::string& id : s.document_ids) text += " #" + id;
        }
        into.citations.push_back(text);
    }
    for (const vp::AccumulatedToolCall& call : r.tool_calls) {
        std::string text = std::to_string(call.index) + " " + call.id + " " + call.name;
        for (const vp::ToolParameter& p : call.processed_params) text += " " + p.name + "=" + p.value_delta;
        into.tool_calls.push_back(text);
    }
}

Folded stream(const vp::FilterOptions& options, const std::string& text, std::size_t piece) {
    vp::Filter filter(options);
    Folded folded;
    // Cuts the text into parts of piece bytes, the last possibly shorter; piece must be at least
    // 1, or at never advances.
    for (std::size_t at = 0; at < text.size(); at += piece) fold(folded, filter.write_decoded(text.substr(at, piece)));
    // Text still held back for a possible token has to come out here, after which finished() must
    // be true.
    fold(folded, filter.flush_partials());
    EXPECT_TRUE(filter.finished());
    return folded;
}

Folded whole(const vp::FilterOptions& options, const std::string& text) {
    vp::Filter filter(options);
    Folded folded;
    fold(folded, filter.process_full_text(text));
    return folded;
}

// Without a message history no source has document ids, so these are the citations as fold writes
// them for the plain vrk4 preset.
const std::vector<std::string> kCitations = {
    "the 9241 leaving at 07:12 <- 1:[0]",
    "a folded bike travels free as hand luggage, while an unfolded one needs a reservation of 10 EUR <- 0:[0]",
    "you get 25 % of the fare back from 60 minutes of delay and 50 % from 120 minutes <- 0:[1]",
};

TEST(ApiFilter, StreamingInAnyPiecesGivesTheWholeTextResult) {
    const std::string text = generation("vrk4_answer_citations.txt");
    vp::FilterOptions options;
    options.vrk4();
    const Folded expected = whole(options, text);
    EXPECT_EQ(expected.citations, kCitations);
    // rfind with position 0 only tests whether the string starts with the given text.
    EXPECT_EQ(expected.reasoning.rfind("The morning train is the 9241 at 07:12.", 0), 0u);
    EXPECT_EQ(expected.content.rfind("Yes. On the 9241 leaving at 07:12, a folded bike", 0), 0u) << expected.content;
    // With pieces of 1 byte, every multi-byte token is split across writes.
    for (std::size_t piece : {1u, 2u, 3u, 7u, 64u}) {
        SCOPED_TRACE(piece);
        const Folded streamed = stream(options, text, piece);
        EXPECT_EQ(streamed.content, expected.content);
        EXPECT_EQ(streamed.reasoning, expected.reasoning);
        EXPECT_EQ(streamed.citations, expected.citations);
    }
}

TEST(ApiFilter, TaggedToolCallsComeOutWhole) {
    vp::FilterOptions options;
    // vrk5 preset with processed parameters streamed, so fold also records each call's parameters.
    options.vrk5().stream_processed_params();
    vp::Filter filter(options);
    // The generation starts inside the thinking section, as a prompt ending in the start token leaves it.
    const std::vector<std::string> tokens = {"<|START_THINKING|>" + generation("vrk5_tagged_tool_call.txt")};
    Folded folded;
    fold(folded, filter.process_full(tokens));
    // Two calls, with indexes 0 and 1 and ids "0" and "1", read from fold's "index id name"
    // layout.
    ASSERT_EQ(folded.tool_calls.size(), 2u);
    EXPECT_EQ(folded.tool_calls[0].rfind("0 0 set_thermostat", 0), 0u) << folded.tool_calls[0];
    EXPECT_EQ(folded.tool_calls[1].rfind("1 1 get_meter_readings", 0), 0u) << folded.tool_calls[1];
    EXPECT_NE(folded.reasoning.find("Off-peak hours"), std::string::npos);
}

// copy drops the start-text token and adds STOP as a stop that is left out of the content. The
// filter before is built from the original, so it still reads the start token and passes STOP
// through as text, even after options is overwritten.
TEST(ApiFilter, OptionsAreValuesAndFiltersKeepTheirCopy) {
    vp::FilterOptions options;
    options.vrk4();
    vp::FilterOptions copy = options;
    copy.remove_token("<|START_TEXT|>").with_exclusive_stops({"STOP"});
    vp::Filter before(options);
    options = copy;  // a filter made earlier is not affected by later changes
    const std::string text = "<|START_TEXT|>a STOP b<|END_TEXT|>";
    Folded folded;
    fold(folded, before.process_full_text(text));
    EXPECT_EQ(folded.content, "a STOP b");
    // Without the start token the text is plain text until the stop (the preset trims the right).
    EXPECT_EQ(whole(copy, text).content, "<|START_TEXT|>a");
    EXPECT_EQ(whole(options, text).content, "<|START_TEXT|>a");

    // A moved-from options value and a moved filter keep working: the stop still cuts "x STOP y"
    // to "x".
    vp::FilterOptions moved = std::move(copy);
    vp::Filter first(moved);
    vp::Filter second = std::move(first);
    Folded after_move;
    fold(after_move, second.process_full_text("x STOP y"));
    EXPECT_EQ(after_move.content, "x");
}

// The history holds one tool call, id "t", whose result is a document with id train-9241, plus two
// top-level documents. Sources resolve as 0:[0] to bike-policy, 0:[1] to delay-rules and 1:[0] to
// train-9241, so each expected citation gains exactly one id.
TEST(ApiFilter, MessageHistoryResolvesCitationsToDocumentIds) {
    const std::string text = generation("vrk4_answer_citations.txt");
    // Tool call 0 is the top-level documents; the timetable search is tool call 1.
    std::vector<vp::Message> messages;
    messages.push_back(vp::Message::text(vp::Role::User, "Can I take my bike on the morning train?"));
    vp::Message call;
    call.role = vp::Role::Chatbot;
    call.tool_calls.push_back({"t", "timetable", "{}"});
    messages.push_back(call);
    vp::Message result;
    result.role = vp::Role::Tool;
    result.tool_call_id = "t";
    result.content.push_back(vp::Content::document_item(R"({"id": "train-9241"})"));
    messages.push_back(result);
    const std::vector<std::string> documents = {R"({"id": "bike-policy"})", R"({"id": "delay-rules", "text": "."})"};

    const std::vector<std::string> expected = {kCitations[0] + " #train-9241", kCitations[1] + " #bike-policy",
                                               kCitations[2] + " #delay-rules"};
    vp::FilterOptions from_records;
    from_records.vrk4();
    // An empty optional means the history was accepted.
    ASSERT_FALSE(from_records.with_message_history(messages, documents).has_value());
    EXPECT_EQ(whole(from_records, text).citations, expected);
    EXPECT_EQ(stream(from_records, text, 5).citations, expected);

    vp::FilterOptions from_json;
    from_json.vrk4();
    // The same history given as JSON must yield the same ids.
    const std::optional<vp::Error> error = from_json.with_message_history_json(
        R"([{"role": "user", "content": [{"type": "text", "text": "?"}]},
            {"role": "chatbot", "tool_calls": [{"id": "t", "name": "timetable", "parameters": "{}"}]},
            {"role": "tool", "tool_call_id": "t", "content": [{"type": "document", "document": {"id": "train-9241"}}]}])",
        R"([{"id": "bike-policy"}, {"id": "delay-rules", "text": "."}])");
    ASSERT_FALSE(error.has_value()) << error->message();
    EXPECT_EQ(whole(from_json, text).citations, expected);

    // A refused history leaves the options as they were.
    const std::optional<vp::Error> refused = from_json.with_message_history({}, {R"({"id": "x"})", "not json"});
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->kind(), vp::ErrorKind::InvalidConfig);
    EXPECT_EQ(refused->message().rfind("Invalid config: documents[1]: ", 0), 0u) << refused->message();
    // Messages given as JSON are reported under "Invalid messages: " with a path that starts at
    // the list index.
    const std::optional<vp::Error> bad_role = from_json.with_message_history_json(R"([{"role": "bot"}])");
    ASSERT_TRUE(bad_role.has_value());
    EXPECT_EQ(bad_role->message().rfind("Invalid messages: [0].role: invalid Role 'bot'", 0), 0u)
        << bad_role->message();
    EXPECT_EQ(whole(from_json, text).citations, expected);

    // Empty lists clear the history.
    ASSERT_FALSE(from_json.with_message_history({}).has_value());
    EXPECT_EQ(whole(from_json, text).citations, kCitations);
}

// Each segment is either text or an element. Text segments are joined, and each element is summed
// up as its type, its title (or "-"), its vertical bbox span, and whether it carries HTML.
TEST(ApiVision, ElementsAndFailures) {
    const vp::Result<vp::VisionGeneration> parsed = vp::parse_vision_generation(generation("vision.txt"));
    ASSERT_TRUE(parsed.ok()) << parsed.error().message();
    std::vector<std::string> elements;
    std::string text;
    for (const vp::VisionSegment& segment : parsed->segments) {
        if (segment.is_text()) {
            text += segment.text();
            continue;
        }
        const vp::VisionElement& e = segment.element();
        ASSERT_TRUE(e.bbox.has_value());
        elements.push_back(e.type + " " + e.title.value_or("-") + " " + std::to_string(e.bbox->top_left_y) + "-" +
                           std::to_string(e.bbox->bottom_right_y) + (e.html ? " html" : ""));
    }
    EXPECT_EQ(elements, (std::vector<std::string>{"table Revenue by region (million EUR) 140-388 html",
                                                  "chart Quarterly growth 410-702"}));
    EXPECT_NE(text.find("Figures are unaudited."), std::string::npos);

    const vp::Result<vp::VisionGeneration> unclosed = vp::parse_vision_generation("ab\n[visual_element]\ntype: x\n");
    ASSERT_FALSE(unclosed.ok());
    EXPECT_EQ(unclosed.error().kind(), vp::ErrorKind::VisionParse);
    // "ab\n" is three bytes, so the unclosed element starts at offset 3.
    EXPECT_EQ(unclosed.error().message(), "unclosed [visual_element] starting at byte offset 3");
    // 0xe9 is a UTF-8 lead byte with no continuation bytes after it, so the input is refused as an
    // invalid argument rather than as a vision parse error.
    const vp::Result<vp::VisionGeneration> invalid = vp::parse_vision_generation("caf\xe9");
    ASSERT_FALSE(invalid.ok());
    EXPECT_EQ(invalid.error().kind(), vp::ErrorKind::InvalidArgument);
}

}  // namespace
