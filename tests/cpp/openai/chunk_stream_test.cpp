// The chunk contract, checked chunk by chunk against the whole generation's message: for every
// way of cutting a generation into two writes, writes of every small size, and for fragment orders the readers can
// produce only on malformed output (arguments before the name, a later call known before an earlier one).
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "openai/chunk_stream.hpp"
#include "openai/format.hpp"
#include "parsing/filter.hpp"

namespace vantel_parlan::openai {
namespace {

using parsing::AccumulatedToolCall;
using parsing::FilterAggregatedResult;

// What a client rebuilds from the chunks. calls is an ordered map, so at(i) walks calls in stream
// index order for comparison with the message.
struct Folded {
    std::string content, reasoning;
    bool has_content = false;
    std::map<std::uint64_t, Json> calls;  // index -> {id, name, arguments}
    std::size_t citations = 0;
    std::string finish_reason;
};

// Folds chunks the way a client does, asserting the contract on every chunk on the way.
Folded fold(const std::vector<Json>& chunks, bool repeated_identity) {
    Folded out;
    // Stream indices must first appear as 0, 1, 2 and so on, with no gaps or reordering.
    std::uint64_t next_index = 0;
    for (std::size_t c = 0; c < chunks.size(); ++c) {
        const Json& chunk = chunks[c];
        SCOPED_TRACE("chunk " + std::to_string(c) + ": " + chunk.dump());
        EXPECT_EQ(chunk["object"], "chat.completion.chunk");
        const Json& choice = chunk["choices"].at(0);
        const Json& delta = choice["delta"];
        // Only the first chunk may carry the role.
        EXPECT_EQ(delta.contains("role"), c == 0);
        if (!choice["finish_reason"].is_null()) {
            // A non-null finish reason is allowed only on the last chunk.
            EXPECT_EQ(c + 1, chunks.size()) << "the finish reason ends the stream";
            out.finish_reason = choice["finish_reason"];
        }
        if (delta.contains("content")) {
            out.content += delta["content"].get<std::string>();
            out.has_content = true;
        }
        if (delta.contains("reasoning_content")) out.reasoning += delta["reasoning_content"].get<std::string>();
        if (delta.contains("citations")) {
            // Citation indices run from 0 across the whole stream: each one must equal the count
            // seen so far, which is then incremented.
            for (const Json& citation : delta["citations"]) EXPECT_EQ(citation["index"], out.citations++);
        }
        if (!delta.contains("tool_calls")) continue;
        // Reset per chunk: one chunk may not hold two entries for the same call.
        std::set<std::uint64_t> seen;
        for (const Json& entry : delta["tool_calls"]) {
            const std::uint64_t index = entry["index"];
            EXPECT_TRUE(seen.insert(index).second) << "two entries for index " << index;
            const bool first = !out.calls.contains(index);
            // The first entry for a call must bring its type, id and name; arguments start empty
            // and take this entry's bytes below.
            if (first) {
                EXPECT_EQ(index, next_index++) << "indices appear in order";
                EXPECT_EQ(entry["type"], "function");
                out.calls[index] = {{"id", entry["id"]}, {"name", entry["function"]["name"]}, {"arguments", ""}};
            } else if (repeated_identity) {
                EXPECT_EQ(entry["id"], out.calls[index]["id"]);
                EXPECT_EQ(entry["function"]["name"], out.calls[index]["name"]);
            } else {
                EXPECT_FALSE(entry.contains("id") || entry.contains("type") || entry["function"].contains("name"));
            }
            // Every entry must hold a string function.arguments, since get<std::string> is called
            // on it; fragments are appended in arrival order.
            out.calls[index]["arguments"] =
                out.calls[index]["arguments"].get<std::string>() + entry["function"]["arguments"].get<std::string>();
        }
    }
    return out;
}

// Compares the folded stream with the message built from the whole text. Content must be present
// exactly when the message content is not null, reasoning defaults to empty, calls must match one
// for one in order, and the finish reason is tool_calls only when there are calls, else stop.
void expect_matches_message(const Folded& folded, const Json& message) {
    EXPECT_EQ(folded.has_content, !message["content"].is_null());
    if (folded.has_content) {
        EXPECT_EQ(folded.content, message["content"]);
    }
    EXPECT_EQ(folded.reasoning, message.value("reasoning_content", ""));
    EXPECT_EQ(folded.citations, message.contains("citations") ? message["citations"].size() : 0);
    const Json calls = message.value("tool_calls", Json::array());
    ASSERT_EQ(folded.calls.size(), calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(folded.calls.at(i)["id"], calls[i]["id"]);
        EXPECT_EQ(folded.calls.at(i)["name"], calls[i]["function"]["name"]);
        EXPECT_EQ(folded.calls.at(i)["arguments"], calls[i]["function"]["arguments"]) << "arguments byte for byte";
    }
    EXPECT_EQ(folded.finish_reason, calls.empty() ? "stop" : "tool_calls");
}

// Runs one split through a fresh filter and stream. Each piece is decoded and pushed in order,
// then finish gets flush_partials so bytes the filter still holds reach the stream. The options
// give the id, model, created time (7) and whether later entries repeat the call's identity.
std::vector<Json> stream_pieces(Format format, const std::vector<std::string>& pieces, bool repeat) {
    parsing::FilterImpl filter(filter_options_for(format));
    ChunkStream stream(ChunkStreamOptions{"chatcmpl-1", "vornak", 7, repeat});
    std::vector<Json> chunks;
    for (const std::string& piece : pieces) {
        for (Json& chunk : stream.push(filter.write_decoded(piece))) chunks.push_back(std::move(chunk));
    }
    for (Json& chunk : stream.finish(filter.flush_partials())) chunks.push_back(std::move(chunk));
    return chunks;
}

struct Generation {
    const char* name;
    Format format;
    std::string text;
};

// The first generation has two calls and an escaped non-ASCII argument. The second has citations
// and text after the end-of-turn token, so every split also feeds bytes after the turn ends. The
// third uses the tagged format with an entity in a value.
const Generation kGenerations[] = {
    {"vrk4_reasoning_two_calls", Format::Vrk4,
     "<|START_THINKING|>Look up both.<|END_THINKING|><|START_ACTION|>[{\"tool_call_id\": \"0\", \"tool_name\": "
     "\"weather\", \"parameters\": {\"city\": \"Oslo\"}}, {\"tool_call_id\": \"1\", \"tool_name\": \"time\", "
     "\"parameters\": {\"zone\": \"\\u00e9\"}}]<|END_ACTION|><|END_OF_TURN_TOKEN|>"},
    {"vrk4_cited_answer", Format::Vrk4,
     "<|START_THINKING|>x<|END_THINKING|><|START_RESPONSE|>It grew <co>by 12%</co: 0:[0]> and "
     "<co>fell</co: 0:[1]>.<|END_RESPONSE|><|END_OF_TURN_TOKEN|>ignored"},
    {"vrk5_tagged_call", Format::Vrk5,
     "<|START_THINKING|>t<|END_THINKING|><cofl:tool_calls><cofl:tool_call id=\"7\" name=\"search\">"
     "<cofl:value name=\"q\" type=\"str\">a &lt; b</cofl:value></cofl:tool_call></cofl:tool_calls>"},
};

// Every cut into two writes, and writes of every size from 1 to 8 bytes. Cuts fall on every
// byte boundary: a write ending inside a character is partial UTF-8 the filter holds, so it is
// part of the contract too.
std::vector<std::vector<std::string>> splits(const std::string& text) {
    // a runs from 0 to size inclusive, so there are size + 1 two-piece cuts, including ones with
    // an empty first or last piece.
    std::vector<std::vector<std::string>> out;
    for (std::size_t a = 0; a <= text.size(); ++a) out.push_back({text.substr(0, a), text.substr(a)});
    for (std::size_t size = 1; size <= 8; ++size) {
        std::vector<std::string> pieces;
        // For example, a 10-byte text with size 4 gives pieces of 4, 4 and 2 bytes.
        for (std::size_t at = 0; at < text.size(); at += size) pieces.push_back(text.substr(at, size));
        out.push_back(std::move(pieces));
    }
    return out;
}

// The reference message is built once from the whole text. Each split is then streamed in both
// identity modes and folded with the matching mode. The test stops at the first failure so a
// broken split is reported once, not for every later split.
TEST(ChunkStream, EverySplitKeepsTheContract) {
    for (const Generation& generation : kGenerations) {
        SCOPED_TRACE(generation.name);
        parsing::FilterImpl whole(filter_options_for(generation.format));
        const Json message = assistant_message(whole.process_full_text(generation.text));
        std::size_t split_number = 0;
        for (const std::vector<std::string>& pieces : splits(generation.text)) {
            SCOPED_TRACE("split " + std::to_string(split_number++));
            for (bool repeat : {false, true}) {
                expect_matches_message(fold(stream_pieces(generation.format, pieces, repeat), repeat), message);
                if (::testing::Test::HasFailure()) return;
            }
        }
    }
}

// Wraps call fragments in a result with no content, so a test can push tool-call bytes alone.
FilterAggregatedResult calls(std::vector<AccumulatedToolCall> fragments) {
    FilterAggregatedResult result;
    result.tool_calls = std::move(fragments);
    return result;
}

// Fragments are written as {filter index, id, name, argument bytes, ...}. A call is sent only once
// it has both id and name, and stream indices follow the order calls first appeared, not the
// filter's numbers. So call 5, complete early, waits until call 3 gets its name, and then both go
// out in one chunk with call 3's held bytes joined into {"a": 1}.
TEST(ChunkStream, BytesBeforeIdentityAreHeldAndIndicesFollowFirstAppearance) {
    ChunkStream stream(ChunkStreamOptions{});
    std::vector<Json> chunks;
    auto push = [&](FilterAggregatedResult result) {
        for (Json& chunk : stream.push(result)) chunks.push_back(std::move(chunk));
    };
    // Call 3 (the filter's numbering) appears first with arguments only; call 5 is fully known
    // before call 3 is, and must wait for it.
    push(calls({{3, "", "", "{\"a\"", {}}}));
    EXPECT_TRUE(chunks.empty()) << "nothing to send without id and name";
    push(calls({{3, "id-3", "", ": 1", {}}, {5, "id-5", "second", "{}", {}}}));
    EXPECT_TRUE(chunks.empty());
    push(calls({{3, "", "first", "}", {}}}));
    ASSERT_EQ(chunks.size(), 1u);
    const Json& entries = chunks[0]["choices"][0]["delta"]["tool_calls"];
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], Json::parse(R"({"index": 0, "id": "id-3", "type": "function",
                                          "function": {"name": "first", "arguments": "{\"a\": 1}"}})"));
    EXPECT_EQ(entries[1], Json::parse(R"({"index": 1, "id": "id-5", "type": "function",
                                          "function": {"name": "second", "arguments": "{}"}})"));
    // A call that never got an id is sent at the end with the fallback id and all its bytes.
    push(calls({{9, "", "third", "[1", {}}}));
    // Call 9 never gets an id, so finish sends it with call_2 (from its stream index 2) and all
    // its bytes, then a final chunk with finish reason tool_calls.
    for (Json& chunk : stream.finish(calls({{9, "", "", "]", {}}}))) chunks.push_back(std::move(chunk));
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[1]["choices"][0]["delta"]["tool_calls"][0],
              Json::parse(R"({"index": 2, "id": "call_2", "type": "function",
                              "function": {"name": "third", "arguments": "[1]"}})"));
    EXPECT_EQ(chunks[2]["choices"][0]["finish_reason"], "tool_calls");
    // Once finished, a second finish yields no chunks.
    EXPECT_TRUE(stream.finish({}).empty());
}

// Finishing with nothing pushed still gives one chunk: the role delta together with the caller's
// finish reason, plus the configured id and created time.
TEST(ChunkStream, GivenFinishReasonAndEmptyStream) {
    ChunkStream stream(ChunkStreamOptions{"id", "m", 1, false});
    std::vector<Json> chunks = stream.finish({}, "length");
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0]["choices"][0]["delta"], Json::parse(R"({"role": "assistant"})"));
    EXPECT_EQ(chunks[0]["choices"][0]["finish_reason"], "length");
    EXPECT_EQ(chunks[0]["id"], "id");
    EXPECT_EQ(chunks[0]["created"], 1);
}

// The end-of-turn token alone marks the filter finished, with the content inside the response
// markers kept.
TEST(ChunkStream, EndOfTurnEndsTheFilterOfAFormat) {
    parsing::FilterImpl filter(filter_options_for(Format::Vrk4));
    const FilterAggregatedResult result =
        filter.write_decoded("<|START_RESPONSE|>Hi<|END_RESPONSE|><|END_OF_TURN_TOKEN|>");
    EXPECT_EQ(result.content, "Hi");
    EXPECT_TRUE(filter.finished());
}

}  // namespace
}  // namespace vantel_parlan::openai
