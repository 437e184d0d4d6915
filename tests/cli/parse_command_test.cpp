// parlan parse and parlan vision, end to end: every example generation, whole and streamed, with
// its conversation as history; what a history or a vision generation the library refuses gives.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli_test_support.hpp"
#include "openai/chunk_stream.hpp"
#include "openai/format.hpp"
#include "parsing/filter.hpp"
#include "parsing/records_json.hpp"
#include "vision/vision.hpp"
#include "run_command.hpp"

namespace vantel_parlan::cli_test {
namespace {

// One JSON value per line of output; parsing with exceptions off turns a bad line into a discarded
// value, which fails the object check instead of aborting the test.
std::vector<Json> json_lines(const std::string& text) {
    std::vector<Json> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(Json::parse(line, nullptr, false));
        EXPECT_TRUE(lines.back().is_object()) << "not a JSON object: " << line;
    }
    return lines;
}

// The text of one field over a stream of deltas.
std::string joined(const std::vector<Json>& deltas, const char* field) {
    std::string out;
    for (const Json& delta : deltas) {
        // Deltas without the field, or with a non-string value such as null, contribute nothing.
        if (delta.contains(field) && delta[field].is_string()) out += delta[field].get<std::string>();
    }
    return out;
}

// Every document id of every source of every citation, flattened in order of appearance.
std::vector<std::string> cited_document_ids(const Json& result) {
    std::vector<std::string> ids;
    for (const Json& citation : result["citations"]) {
        for (const Json& source : citation["sources"]) {
            for (const Json& id : source["document_ids"]) ids.push_back(id.get<std::string>());
        }
    }
    return ids;
}

// For each example generation, the command's whole output must equal the library's own result for
// the same preset and history, and its streamed deltas must add up to the same content and
// reasoning.
TEST(ParseCommand, EveryExampleGenerationParsesAsTheLibraryParsesIt) {
    const auto generations = example_files("generations", ".txt");
    std::size_t parsed = 0;
    for (const auto& path : generations) {
        // The vision example belongs to the vision command and has no preset.
        if (path.filename() == "vision.txt") continue;
        const std::string preset = preset_of(path);
        // The history for a generation is the example config named after its preset.
        const std::string history = source_path("examples/configs/" + preset + ".json");
        const std::string text = read_file(path.string());
        parsing::FilterImpl filter(preset_with_history(preset, history));
        const Json expected = parsing::to_json(filter.process_full_text(text));

        const CommandResult whole = run_parlan({"parse", "--preset", preset, "--history", history, path.string()});
        ASSERT_EQ(whole.exit_code, 0) << path << whole.err;
        EXPECT_EQ(whole.err, "");
        const Json result = Json::parse(whole.out, nullptr, false);
        ASSERT_TRUE(result.is_object()) << whole.out;
        EXPECT_EQ(result, expected) << path;
        // Each example must exercise something beyond plain text: tool calls or citations.
        EXPECT_TRUE(!result["tool_calls"].empty() || !result["citations"].empty()) << path << ": shows nothing";

        const CommandResult stream =
            run_parlan({"parse", "--preset", preset, "--history", history, "--stream", path.string()});
        ASSERT_EQ(stream.exit_code, 0) << path << stream.err;
        const std::vector<Json> deltas = json_lines(stream.out);
        // More than one delta shows that the output really was streamed and not printed in one
        // piece.
        ASSERT_GT(deltas.size(), 1u) << path;
        // A null field in the whole result corresponds to no text at all in the stream.
        EXPECT_EQ(joined(deltas, "content"),
                  expected["content"].is_null() ? "" : expected["content"].get<std::string>());
        EXPECT_EQ(joined(deltas, "reasoning"),
                  expected["reasoning"].is_null() ? "" : expected["reasoning"].get<std::string>());
        ++parsed;
    }
    // Guards against the loop silently running over too few or no examples.
    EXPECT_GE(parsed, 4u);
}

// Citations get document ids only when a history supplies the table.
TEST(ParseCommand, HistoryResolvesCitationsToDocumentIds) {
    const std::string generation = source_path("examples/generations/vrk4_answer_citations.txt");
    const std::string config = source_path("examples/configs/vrk4.json");

    const CommandResult without = run_parlan({"parse", "--preset", "vrk4", generation});
    ASSERT_EQ(without.exit_code, 0) << without.err;
    EXPECT_TRUE(cited_document_ids(Json::parse(without.out)).empty());

    const CommandResult with = run_parlan({"parse", "--preset", "vrk4", "--history", config, generation});
    ASSERT_EQ(with.exit_code, 0) << with.err;
    // The three ids come out in the order that the citations give them.
    EXPECT_EQ(cited_document_ids(Json::parse(with.out)),
              (std::vector<std::string>{"tt-9241", "bike-policy-2026", "delay-refunds"}));

    // Only messages and documents matter: a bare history gives the same table as the config.
    const Json full = Json::parse(read_file(config));
    // A history with only messages and documents, given as a file and then on standard input, must
    // yield output identical to the full config's.
    const TempFile bare(Json{{"messages", full["messages"]}, {"documents", full["documents"]}}.dump());
    const CommandResult from_bare = run_parlan({"parse", "--preset", "vrk4", "--history", bare.path(), generation});
    EXPECT_EQ(from_bare.out, with.out);

    const CommandResult from_stdin =
        run_parlan({"parse", "--preset", "vrk4", "--history", "-", generation}, read_file(config));
    EXPECT_EQ(from_stdin.out, with.out);
}

// Each bad history exits with status 1, prints nothing on stdout, and reports on stderr the
// history path followed by "Invalid history: " and the library's message.
TEST(ParseCommand, HistoryTheLibraryRefusesEndsWithItsMessageAndStatusOne) {
    struct Case {
        const char* name;
        std::string history;
        std::string message;
    };
    // The bad JSON case has an empty message, which find matches at position 0, so only the prefix
    // is checked for it.
    const std::vector<Case> cases = {
        {"bad role", R"({"messages": [{"role": "assistant"}]})",
         "messages[0].role: invalid Role 'assistant', expected one of: unknown, system, user, chatbot, tool"},
        {"document not an object", R"({"documents": ["text"]})", "documents[0]: invalid type: string \"text\""},
        {"duplicate key", R"({"messages": [], "messages": []})", "duplicate field `messages`"},
        {"not an object", R"([])", "invalid type: sequence"},
        {"neither list", R"({"mesages": []})", "neither `messages` nor `documents` is given"},
        {"bad JSON", R"({"messages": )", ""},
    };
    const std::string generation = source_path("examples/generations/vrk4_answer_citations.txt");
    for (const Case& c : cases) {
        const TempFile history(c.history);
        const CommandResult result = run_parlan({"parse", "--preset", "vrk4", "--history", history.path(), generation});
        EXPECT_EQ(result.exit_code, 1) << c.name;
        EXPECT_EQ(result.out, "") << c.name;
        const std::string prefix = "parlan: " + history.path() + ": Invalid history: ";
        EXPECT_TRUE(result.err.starts_with(prefix)) << c.name << ": " << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.name << ": " << result.err;
    }
}

TEST(ParseCommand, TokensFileFeedsTheFilterTokenByToken) {
    // One token per line, each written as a JSON string; the citation markup in the tokens must be
    // stripped, leaving only the text in the streamed content.
    const Json tokens = {"<|START_TEXT|>", "It is ", "<co>sunny", "</co: 0:[1]>", ".", "<|END_TEXT|>"};
    std::string lines;
    for (const Json& token : tokens) lines += token.dump() + "\n";
    const TempFile file(lines);
    const CommandResult result = run_parlan({"parse", "--preset", "vrk4", "--stream", "--tokens", file.path()});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const std::vector<Json> deltas = json_lines(result.out);
    EXPECT_EQ(joined(deltas, "content"), "It is sunny.");

    const TempFile broken("\"ok\"\n{\"not\": \"a string\"}\n");
    const CommandResult refused = run_parlan({"parse", "--preset", "vrk4", "--tokens", broken.path()});
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_NE(refused.err.find(broken.path() + ":2: not a JSON string"), std::string::npos) << refused.err;
}

// The generation has bytes that do not form valid UTF-8; the command must still exit with status 0
// and print a JSON object, keeping the valid text that follows them.
TEST(ParseCommand, GenerationThatIsNotUtf8StillGivesJson) {
    const CommandResult result =
        run_parlan({"parse", "--preset", "vrk4", "-"}, "<|START_TEXT|>caf\xC3 \xFF ok<|END_TEXT|>");
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const Json parsed = Json::parse(result.out, nullptr, false);
    ASSERT_TRUE(parsed.is_object()) << result.out;
    EXPECT_TRUE(parsed["content"].get<std::string>().ends_with(" ok"));
}

// The command's JSON must equal the library's own conversion of its parse, and the example holds
// two elements.
TEST(VisionCommand, ExampleSplitsIntoTheLibrarysSegments) {
    const std::string path = source_path("examples/generations/vision.txt");
    const auto expected = vision::parse_vision_generation(read_file(path));
    ASSERT_TRUE(std::holds_alternative<vision::VisionGeneration>(expected));
    const CommandResult result = run_parlan({"vision", path});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const Json parsed = Json::parse(result.out, nullptr, false);
    EXPECT_EQ(parsed, vision::to_json(std::get<vision::VisionGeneration>(expected)));
    std::size_t elements = 0;
    for (const Json& segment : parsed["segments"]) elements += segment["type"] == "element" ? 1 : 0;
    EXPECT_EQ(elements, 2u);
}

TEST(VisionCommand, GenerationTheParserRefusesEndsWithItsMessageAndStatusOne) {
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"ab\n  [visual_element]\ntype: x\n", "unclosed [visual_element] starting at byte offset 3"},
        {"[visual_element]\nbbox: 1, 2, 3\n[/visual_element]\n", "invalid bbox value: 1, 2, 3"},
    };
    // The text arrives on standard input, so stderr is exactly "parlan: <stdin>: " followed by the
    // parser's message and a newline.
    for (const Case& c : cases) {
        const CommandResult result = run_parlan({"vision", "-"}, c.text);
        EXPECT_EQ(result.exit_code, 1) << c.text;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "parlan: <stdin>: " + c.message + "\n");
    }
}

// For each generation whose preset names an OpenAI format, the whole output must be the assistant
// message built in process, and the streamed chunks must add up to it; other files are skipped.
TEST(ParseCommand, OpenAiPrintsTheMessageAndStreamsChunksThatAddUpToIt) {
    for (const auto& path : example_files("generations", ".txt")) {
        const std::string preset = preset_of(path);
        const auto format = openai::parse_format(preset);
        if (!format) continue;
        const std::string text = read_file(path.string());
        // Options come from the format alone, with no history.
        parsing::FilterImpl filter(openai::filter_options_for(*format));
        const Json message = openai::assistant_message(filter.process_full_text(text));

        // The --preset=value spelling is used here and the separate-argument spelling for the
        // stream, so both are exercised.
        const CommandResult whole = run_parlan({"parse", "--preset=" + preset, "--openai", path.string()});
        EXPECT_EQ(whole.exit_code, 0) << whole.err;
        EXPECT_EQ(Json::parse(whole.out), message) << path;

        const CommandResult streamed =
            run_parlan({"parse", "--preset", preset, "--openai", "--stream", "--token-size=5", path.string()});
        EXPECT_EQ(streamed.exit_code, 0) << streamed.err;
        const std::vector<Json> chunks = json_lines(streamed.out);
        ASSERT_FALSE(chunks.empty());
        std::string content, arguments;
        // Content fragments and tool-call argument fragments are each concatenated over all
        // chunks.
        for (const Json& chunk : chunks) {
            const Json& delta = chunk["choices"][0]["delta"];
            if (delta.contains("content")) content += delta["content"].get<std::string>();
            for (const Json& call : delta.value("tool_calls", Json::array())) {
                arguments += call["function"]["arguments"].get<std::string>();
            }
        }
        EXPECT_EQ(content, message["content"].is_null() ? "" : message["content"].get<std::string>()) << path;
        std::string expected_arguments;
        for (const Json& call : message.value("tool_calls", Json::array())) {
            expected_arguments += call["function"]["arguments"].get<std::string>();
        }
        EXPECT_EQ(arguments, expected_arguments) << path;
        // The last chunk's finish_reason must be "tool_calls" exactly when the full message has
        // tool calls, and "stop" otherwise.
        EXPECT_EQ(chunks.back()["choices"][0]["finish_reason"], message.contains("tool_calls") ? "tool_calls" : "stop");
    }
}

}  // namespace
}  // namespace vantel_parlan::cli_test
