// parlan: the library from the terminal. Parse a model's output as the filter streams it, or a
// vision generation; render a prompt from a conversation config.
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "parsing/filter.hpp"
#include "parsing/records_json.hpp"
#include "parsing/vision.hpp"

namespace {

using Json = nlohmann::ordered_json;
using vantel_parlan::parsing::FilterAggregatedResult;
using vantel_parlan::parsing::FilterImpl;
using vantel_parlan::parsing::FilterOptions;

constexpr std::string_view kVersion = "0.1.0";

constexpr std::string_view kUsage = R"(usage: parlan <command> [options]

commands:
  parse    run the streaming filter over a model's output and print the result as JSON
  vision   split a vision generation into text and element segments, as JSON

parlan <command> --help shows the options of a command; parlan --version the version.
)";

// Printed when the argument loop in run_parse reaches --help, with status 0; an unknown option or
// missing value earlier on the command line throws first, so the help text is not shown then.
constexpr std::string_view kParseHelp = R"(usage: parlan parse --preset NAME [options] GENERATION.txt|-

Runs the filter over a whole generation and prints the aggregated result as JSON. With --stream,
feeds it token by token and prints every non-empty delta as one JSON line.

options:
  --preset NAME          vrk3, vrk4, vrk5, rag, multi-hop or search-query (required)
  --stream               print one JSON line per write that produced something, then the flush
  --token-size N         with --stream: tokens of N bytes, cut at character boundaries (default 4)
  --tokens FILE.jsonl    with --stream: one JSON string per line, each a decoded token
  --stop TEXT            an inclusive stop sequence (repeatable)
  --exclusive-stop TEXT  an exclusive stop sequence (repeatable)
  --chunk-size N         hand pending text on every N-th write
  --processed-params     stream tool parameters as name/value fragments
  --no-tools             read tool-call sections as ordinary text
  --help                 this text

example:
  parlan parse --preset vrk4 --stream --token-size 4 examples/generations/vrk4_cited_answer.txt
)";

constexpr std::string_view kVisionHelp = R"(usage: parlan vision GENERATION.txt|-

Splits a vision generation into text segments and [visual_element] blocks and prints them as JSON.

example:
  parlan vision examples/generations/vision_table.txt
)";

// Thrown for a wrong command line or an unreadable file. It is not derived from std::exception, so
// main catches it separately and exits with status 2, while any other std::exception exits with 1.
struct UsageError {
    std::string message;
};

// Reads every byte of a file opened in binary mode, or of standard input for "-", so no newline
// translation happens; a file that cannot be opened is a UsageError naming the path.
std::string read_input(const std::string& path) {
    if (path == "-") {
        return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) throw UsageError{"cannot read " + path};
    std::ostringstream out;
    out << file.rdbuf();
    return out.str();
}

// Cuts text into tokens of about `size` bytes, never inside a character.
std::vector<std::string> split_tokens(std::string_view text, std::size_t size) {
    std::vector<std::string> tokens;
    std::size_t start = 0;
    // size must be at least 1: with 0 the cut stays at start on a non-continuation byte and start
    // never advances, which is why run_parse refuses 0 before calling this.
    while (start < text.size()) {
        // The cut first lands size bytes on, then moves forward past UTF-8 continuation bytes
        // (10xxxxxx), so tokens may run longer than size; with size 2, "aé" (61 C3 A9) lands on A9
        // and becomes one 3-byte token.
        std::size_t end = std::min(text.size(), start + size);
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
        tokens.emplace_back(text.substr(start, end - start));
        start = end;
    }
    return tokens;
}

// Reads a JSONL file in which each non-empty line must be a JSON string; the decoded strings are
// the tokens, in file order.
std::vector<std::string> read_token_lines(const std::string& path) {
    std::vector<std::string> tokens;
    std::istringstream lines(read_input(path));
    std::string line;
    // number counts every line, blank ones included, so the line number in an error matches the
    // file.
    for (std::size_t number = 1; std::getline(lines, line); ++number) {
        if (line.empty()) continue;
        // With exceptions off, bad JSON parses to a discarded value, which is not a string, so
        // malformed lines and non-string values end in the same error.
        const Json token = Json::parse(line, nullptr, false);
        if (!token.is_string()) throw UsageError{path + ":" + std::to_string(number) + ": not a JSON string"};
        tokens.push_back(token.get<std::string>());
    }
    return tokens;
}

// Maps each accepted preset name to the FilterOptions call that configures it; any other name is a
// usage error.
void apply_preset(FilterOptions& options, std::string_view name) {
    if (name == "vrk3") options.vrk3();
    else if (name == "vrk4") options.vrk4();
    else if (name == "vrk5") options.vrk5();
    else if (name == "rag") options.handle_rag();
    else if (name == "multi-hop") options.handle_multi_hop();
    else if (name == "search-query") options.handle_search_query();
    else throw UsageError{"unknown preset: " + std::string(name)};
}

// True when a result has no content, reasoning, tool calls, citations or search queries; --stream
// uses it to skip writes that produced nothing.
bool is_empty(const FilterAggregatedResult& result) {
    return !result.content && !result.reasoning && result.tool_calls.empty() && result.citations.empty() &&
           result.search_queries.empty();
}

// Pulls the value of an option that takes one.
std::string option_value(const std::vector<std::string>& args, std::size_t& i) {
    // Leaves i on the value it returns, so the caller's loop increment moves past it; an option
    // given as the last argument has no value and is a usage error.
    if (i + 1 >= args.size()) throw UsageError{args[i] + " needs a value"};
    return args[++i];
}

std::size_t number_value(const std::vector<std::string>& args, std::size_t& i) {
    // Copied before option_value moves i onto the value, so the error names the flag rather than
    // its value.
    const std::string flag = args[i];
    const std::string value = option_value(args, i);
    // Only plain decimal digits, at most 9 of them, are taken: 999999999 fits an unsigned long,
    // which is at least 32 bits, so std::stoul cannot overflow, and "", "-1" and "+3" are refused.
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos || value.size() > 9) {
        throw UsageError{flag + " needs a number, got " + value};
    }
    return std::stoul(value);
}

// Reads the options in one pass and checks the required ones. It then builds FilterOptions and
// either processes the whole generation at once or feeds it token by token and prints each delta.
int run_parse(const std::vector<std::string>& args) {
    FilterOptions options;
    std::optional<std::string> preset, input, tokens_path;
    std::vector<std::string> stops, exclusive_stops;
    bool stream = false, processed = false, no_tools = false;
    // chunk_size 1 hands pending text on every write unless --chunk-size changes it; token_size 4
    // is the --stream default.
    std::size_t token_size = 4, chunk_size = 1;
    // Arguments are read in order: an option that takes a value consumes the next argument through
    // option_value, and any argument not starting with "--", "-" included, is the single
    // generation file.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help") {
            std::cout << kParseHelp;
            return 0;
        }
        if (arg == "--preset") preset = option_value(args, i);
        else if (arg == "--stream") stream = true;
        else if (arg == "--token-size") token_size = number_value(args, i);
        else if (arg == "--tokens") tokens_path = option_value(args, i);
        else if (arg == "--stop") stops.push_back(option_value(args, i));
        else if (arg == "--exclusive-stop") exclusive_stops.push_back(option_value(args, i));
        else if (arg == "--chunk-size") chunk_size = number_value(args, i);
        else if (arg == "--processed-params") processed = true;
        else if (arg == "--no-tools") no_tools = true;
        else if (arg.starts_with("--")) throw UsageError{"unknown option: " + arg};
        else if (input) throw UsageError{"only one generation file may be given"};
        else input = arg;
    }
    if (!preset) throw UsageError{"--preset is required"};
    if (!input && !tokens_path) throw UsageError{"a generation file (or - for standard input) is required"};
    // A size of 0 would leave split_tokens unable to advance, so it is refused before any input is
    // read.
    if (token_size == 0) throw UsageError{"--token-size must be at least 1"};

    // The preset is applied first, then the chunk size and both stop lists are chained onto the
    // same options, then the two optional flags.
    apply_preset(options, *preset);
    options.with_chunk_size(chunk_size).with_inclusive_stops(stops).with_exclusive_stops(exclusive_stops);
    if (processed) options.with_stream_processed_params();
    if (no_tools) options.no_tools();

    FilterImpl filter(options);
    // In whole mode a --tokens file, when given, decides between process_full and
    // process_full_text.
    if (!stream) {
        const std::string text = input ? read_input(*input) : std::string();
        std::vector<std::string> tokens = tokens_path ? read_token_lines(*tokens_path) : std::vector<std::string>{};
        const FilterAggregatedResult result = tokens_path ? filter.process_full(tokens) : filter.process_full_text(text);
        std::cout << vantel_parlan::parsing::to_json(result).dump(2) << "\n";
        return 0;
    }
    // With --stream, a --tokens file supplies the tokens exactly as given; otherwise the
    // generation is cut by split_tokens. Either way, each token goes through write_decoded in
    // order.
    const std::vector<std::string> tokens =
        tokens_path ? read_token_lines(*tokens_path) : split_tokens(read_input(*input), token_size);
    for (const std::string& token : tokens) {
        const FilterAggregatedResult delta = filter.write_decoded(token);
        if (!is_empty(delta)) std::cout << vantel_parlan::parsing::to_json(delta).dump() << "\n";
    }
    // flush_partials returns what the filter still held back after the last write; it is printed
    // as a final line only when it is non-empty.
    const FilterAggregatedResult rest = filter.flush_partials();
    if (!is_empty(rest)) std::cout << vantel_parlan::parsing::to_json(rest).dump() << "\n";
    return 0;
}

// Takes exactly one generation file or "-". It prints the parsed segments as indented JSON, or
// prints the parser's error on standard error and returns status 1.
int run_vision(const std::vector<std::string>& args) {
    std::optional<std::string> input;
    for (const std::string& arg : args) {
        if (arg == "--help") {
            std::cout << kVisionHelp;
            return 0;
        }
        if (arg.starts_with("--")) throw UsageError{"unknown option: " + arg};
        if (input) throw UsageError{"only one generation file may be given"};
        input = arg;
    }
    if (!input) throw UsageError{"a generation file (or - for standard input) is required"};
    const auto parsed = vantel_parlan::parsing::parse_vision_generation(read_input(*input));
    // parse_vision_generation returns a variant holding either the error or the generation; get_if
    // tests for the error case without throwing.
    if (const auto* error = std::get_if<vantel_parlan::parsing::VisionParseError>(&parsed)) {
        std::cerr << "parlan: " << error->to_string() << "\n";
        return 1;
    }
    std::cout << to_json(std::get<vantel_parlan::parsing::VisionGeneration>(parsed)).dump(2) << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Skips argv[0]; std::min covers argc 0, where the vector is then empty.
    const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        std::cout << kUsage;
        // No arguments at all is a wrong call and exits with status 2, while an explicit --help or
        // -h succeeds.
        return args.empty() ? 2 : 0;
    }
    if (args[0] == "--version") {
        std::cout << "parlan " << kVersion << "\n";
        return 0;
    }
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    // Any throw from a command ends here: UsageError gives status 2 and any std::exception status
    // 1, each with a one-line message on standard error.
    try {
        if (args[0] == "parse") return run_parse(rest);
        if (args[0] == "vision") return run_vision(rest);
        throw UsageError{"unknown command: " + args[0]};
    } catch (const UsageError& e) {
        std::cerr << "parlan: " << e.message << "\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "parlan: " << e.what() << "\n";
        return 1;
    }
}
