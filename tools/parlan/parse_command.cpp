// parlan parse: a model's output through the streaming filter, whole or token by token.
#include <algorithm>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "command_line.hpp"
#include "commands.hpp"
#include "json_output.hpp"
#include "message_history_file.hpp"
#include "openai/chunk_stream.hpp"
#include "openai/format.hpp"
#include "parsing/filter.hpp"
#include "parsing/records_json.hpp"

namespace vantel_parlan::tools {

namespace {

using parsing::FilterAggregatedResult;
using parsing::FilterImpl;
using parsing::FilterOptions;

constexpr std::string_view kParseHelp = R"(usage: parlan parse --preset NAME [options] GENERATION.txt|-

Runs the filter over a whole generation and prints the aggregated result as one JSON object.
With --stream, feeds it token by token and prints every non-empty delta as one JSON line, the
flush included.

options (--name value or --name=value):
  --preset NAME          vrk3, vrk4, vrk5, rag, multi-hop or search-query (required)
  --openai               print the chat-completion assistant message (with --stream: one
                         chat.completion.chunk per line, the last with the finish reason); the
                         preset is vrk3, vrk4 or vrk5, and the end-of-turn token ends the stream
  --history FILE.json    the conversation the prompt was rendered from: a JSON object with
                         "messages" and "documents" as in a render config (a whole render config
                         will do; its other keys are passed over), so that citations name the
                         ids of the documents they cite
  --stream               print one JSON line per write that produced something, then the flush
  --token-size N         with --stream and a generation file: tokens of N bytes, cut at
                         character boundaries (default 4)
  --tokens FILE.jsonl    the generation as decoded tokens, one JSON string per line, in place of
                         GENERATION.txt
  --stop TEXT            an inclusive stop sequence (repeatable)
  --exclusive-stop TEXT  an exclusive stop sequence (repeatable)
  --chunk-size N         hand pending text on every N-th write
  --processed-params     stream tool parameters as name/value fragments (not with --openai)
  --no-tools             read tool-call sections as ordinary text
  --help                 this text

A history the library cannot read ends with its message and exit status 1; a wrong command line,
an option that has no effect in the chosen mode included, with exit status 2. Malformed model output is never an error: the filter reads what it can.

example:
  parlan parse --preset vrk4 --history examples/configs/vrk4.json \
      examples/generations/vrk4_answer_citations.txt
  parlan parse --preset=vrk4 --openai --stream --token-size=6 examples/generations/vrk4_json_tool_call.txt
)";

// Cuts text into tokens of about `size` bytes, never inside a character.
std::vector<std::string> split_tokens(std::string_view text, std::size_t size) {
    std::vector<std::string> tokens;
    std::size_t start = 0;
    while (start < text.size()) {
        // With size 2, "añb" (61 C3 B1 62) first cuts at B1, moves on to 62, and yields "añ" and
        // then "b". A size of 0 could never advance, which is why run_parse refuses it before
        // calling this.
        std::size_t end = std::min(text.size(), start + size);
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
        tokens.emplace_back(text.substr(start, end - start));
        start = end;
    }
    return tokens;
}

std::vector<std::string> read_token_lines(const std::string& path) {
    std::vector<std::string> tokens;
    std::istringstream lines(read_input(path));
    std::string line;
    // Lines are numbered from 1 with blank lines counted, so an error points at the file's own
    // line; each non-empty line must be one JSON string, the decoded token.
    for (std::size_t number = 1; std::getline(lines, line); ++number) {
        if (line.empty()) continue;
        // With exceptions off, bad JSON yields a discarded value, which fails is_string just as a
        // number or an object would.
        const nlohmann::ordered_json token = nlohmann::ordered_json::parse(line, nullptr, false);
        if (!token.is_string()) throw UsageError{path + ":" + std::to_string(number) + ": not a JSON string"};
        tokens.push_back(token.get<std::string>());
    }
    return tokens;
}

// Any name other than the six presets is a usage error whose message lists the accepted names.
void apply_preset(FilterOptions& options, std::string_view name) {
    if (name == "vrk3")
        options.vrk3();
    else if (name == "vrk4")
        options.vrk4();
    else if (name == "vrk5")
        options.vrk5();
    else if (name == "rag")
        options.handle_rag();
    else if (name == "multi-hop")
        options.handle_multi_hop();
    else if (name == "search-query")
        options.handle_search_query();
    else {
        throw UsageError{"unknown preset: " + std::string(name) +
                         " (expected vrk3, vrk4, vrk5, rag, multi-hop or search-query)"};
    }
}

// A delta with none of these five parts produced nothing and is not printed in plain stream mode.
bool is_empty(const FilterAggregatedResult& result) {
    return !result.content && !result.reasoning && result.tool_calls.empty() && result.citations.empty() &&
           result.search_queries.empty();
}

}  // namespace

int run_parse(const std::vector<std::string>& given) {
    // Only these options may be written as --name=value, and the loop below then sees "--name"
    // "value". A flag given a value, such as --stream=1, is already a usage error here.
    const std::vector<std::string> args = split_option_values(
        given, {"--preset", "--history", "--token-size", "--tokens", "--stop", "--exclusive-stop", "--chunk-size"});
    FilterOptions options;
    std::optional<std::string> preset, input, tokens_path, history_path;
    std::vector<std::string> stops, exclusive_stops;
    bool stream = false, processed = false, no_tools = false, chat = false;
    // Left empty when not given, so the checks below can tell an explicit --token-size from the
    // default of 4.
    std::optional<std::size_t> token_size;
    std::size_t chunk_size = 1;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Help takes effect only when reached: an argument before it that throws ends the command
        // first.
        if (arg == "--help" || arg == "-h") {
            std::cout << kParseHelp;
            return 0;
        }
        if (arg == "--preset")
            preset = option_value(args, i);
        else if (arg == "--history")
            history_path = option_value(args, i);
        else if (arg == "--stream")
            stream = true;
        else if (arg == "--token-size")
            token_size = number_value(args, i);
        else if (arg == "--tokens")
            tokens_path = option_value(args, i);
        else if (arg == "--stop")
            stops.push_back(option_value(args, i));
        else if (arg == "--exclusive-stop")
            exclusive_stops.push_back(option_value(args, i));
        else if (arg == "--chunk-size")
            chunk_size = number_value(args, i);
        else if (arg == "--processed-params")
            processed = true;
        else if (arg == "--no-tools")
            no_tools = true;
        else if (arg == "--openai")
            chat = true;
        else if (arg.size() > 1 && arg.starts_with("-"))
            throw UsageError{"unknown option: " + arg};
        else if (input)
            throw UsageError{"only one generation file may be given"};
        else
            input = arg;
    }
    // Every check here runs before any file is read, so a wrong command line fails with status 2
    // without touching the input.
    if (!preset) throw UsageError{"--preset is required"};
    if (input && tokens_path) throw UsageError{"give either a generation file or --tokens, not both"};
    if (!input && !tokens_path) throw UsageError{"a generation file (or - for standard input) is required"};
    // An option that would change nothing is more likely a mistake than an intention.
    if (token_size && !stream) throw UsageError{"--token-size has no effect without --stream"};
    if (token_size && tokens_path) throw UsageError{"--token-size has no effect with --tokens (the tokens are given)"};
    if (token_size && *token_size == 0) throw UsageError{"--token-size must be at least 1"};
    if (chat && processed)
        throw UsageError{"--processed-params has no effect with --openai (messages carry arguments text)"};
    std::optional<openai::Format> format;
    if (chat) {
        format = openai::parse_format(*preset);
        if (!format) throw UsageError{"--openai reads the formats vrk3, vrk4 and vrk5, not the preset " + *preset};
    }
    // Both the generation and the history are read whole, so standard input cannot serve both. At
    // least one of input and tokens_path is known to be set at this point.
    if (history_path && *history_path == "-" && (input ? *input : *tokens_path) == "-") {
        throw UsageError{"standard input can hold the generation or the history, not both"};
    }

    // With --openai the options come from the format instead of apply_preset. The end-of-turn
    // token goes first among the exclusive stops, ahead of any given with --exclusive-stop.
    if (format) {
        options = openai::filter_options_for(*format);
        exclusive_stops.insert(exclusive_stops.begin(), std::string(openai::kEndOfTurnToken));
    }
    if (!format) apply_preset(options, *preset);
    // The chained calls set the chunk size and both stop lists on the options chosen above;
    // --processed-params, --no-tools and the history table follow.
    options.with_chunk_size(chunk_size).with_inclusive_stops(stops).with_exclusive_stops(exclusive_stops);
    if (processed) options.with_stream_processed_params();
    if (no_tools) options.no_tools();
    // The history is read last among the setup steps, after every command-line check has passed.
    if (history_path) options.with_document_id_table(read_message_history_file(*history_path));

    FilterImpl filter(options);
    // Whole mode prints one indented JSON object: the assistant message with --openai, the
    // aggregated result otherwise.
    if (!stream) {
        const FilterAggregatedResult result = tokens_path ? filter.process_full(read_token_lines(*tokens_path))
                                                          : filter.process_full_text(read_input(*input));
        std::cout << dump_json(chat ? openai::assistant_message(result) : parsing::to_json(result), 2) << "\n";
        return 0;
    }
    const std::vector<std::string> tokens =
        tokens_path ? read_token_lines(*tokens_path) : split_tokens(read_input(*input), token_size.value_or(4));
    // One ChunkStream spans the whole run, so its chunks follow on from one another.
    openai::ChunkStream chunks(openai::ChunkStreamOptions{});
    for (const std::string& token : tokens) {
        const FilterAggregatedResult delta = filter.write_decoded(token);
        // In --openai mode every delta, an empty one included, goes to the chunk stream, and
        // whatever chunks push returns are printed; plain mode prints only non-empty deltas.
        if (chat) {
            for (const auto& chunk : chunks.push(delta)) std::cout << dump_json(chunk) << "\n";
        } else if (!is_empty(delta)) {
            std::cout << dump_json(parsing::to_json(delta)) << "\n";
        }
    }
    // flush_partials yields what the filter still held after the last token; with --openai, finish
    // turns it into the closing chunks.
    const FilterAggregatedResult rest = filter.flush_partials();
    if (chat) {
        for (const auto& chunk : chunks.finish(rest)) std::cout << dump_json(chunk) << "\n";
    } else if (!is_empty(rest)) {
        std::cout << dump_json(parsing::to_json(rest)) << "\n";
    }
    return 0;
}

}  // namespace vantel_parlan::tools
