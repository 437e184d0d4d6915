// The command line itself: help with a working example for every command, the version, and the
// usage errors that end with status 2 before any input is read.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "run_command.hpp"

namespace vantel_parlan::cli_test {
namespace {

// The paths under examples/ that a text names. A plain scan: std::regex trips a GCC 12 warning
// under the sanitizers.
std::vector<std::string> named_example_files(const std::string& text) {
    // A path runs from "examples/" to the first character outside this set, or to the end of the
    // text, so "run examples/configs/vrk4.json\n" yields "examples/configs/vrk4.json".
    constexpr std::string_view kPathCharacters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_./-";
    std::vector<std::string> files;
    // Each search resumes one past the previous match, so every mention is collected, repeats
    // included.
    for (std::size_t at = text.find("examples/"); at != std::string::npos; at = text.find("examples/", at + 1)) {
        // When the path runs to the end of the text, find_first_not_of returns npos and substr
        // clamps the oversized length to what remains.
        files.push_back(text.substr(at, text.find_first_not_of(kPathCharacters, at) - at));
    }
    return files;
}

// Each help call must exit with status 0, write nothing to standard error, begin with the usage
// line and hold an example; "-h" is checked alongside "--help". Only the text from the example on
// is scanned, and it must name at least one file, each present under the source tree.
TEST(Usage, HelpOfEveryCommandShowsAnExampleThatNamesRealFiles) {
    const std::vector<std::vector<std::string>> calls = {
        {"--help"}, {"render", "--help"}, {"parse", "--help"}, {"vision", "--help"}, {"render", "-h"}};
    for (const auto& args : calls) {
        const CommandResult result = run_parlan(args);
        EXPECT_EQ(result.exit_code, 0) << args[0];
        EXPECT_EQ(result.err, "") << args[0];
        EXPECT_TRUE(result.out.starts_with("usage: parlan ")) << result.out;
        const std::size_t example = result.out.find("example:\n  parlan ");
        ASSERT_NE(example, std::string::npos) << result.out;
        // Every file an example names must be one a reader can run it on.
        const std::vector<std::string> files = named_example_files(result.out.substr(example));
        EXPECT_FALSE(files.empty()) << result.out;
        for (const std::string& file : files) EXPECT_TRUE(std::filesystem::exists(source_path(file))) << file;
    }
}

// The version line is the whole output, ending in exactly one line feed.
TEST(Usage, VersionIsTheProjectVersion) {
    const CommandResult result = run_parlan({"--version"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, std::string("parlan ") + VANTEL_PROJECT_VERSION + "\n");
}

// Each case must exit with status 2 and write nothing on standard output. Its stderr must start
// with "parlan: " and the message and end with a hint naming the help to read: the subcommand's
// own help for render, parse and vision, and the top-level help otherwise.
TEST(Usage, WrongCommandLinesEndWithStatusTwoAndSayWhy) {
    const std::string config = source_path("examples/configs/vrk4.json");
    const std::string generation = source_path("examples/generations/vrk4_answer_citations.txt");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"frobnicate"}, "unknown command: frobnicate"},
        {{"render", "--format", "vrk4", "--colour", config}, "unknown option: --colour"},
        {{"render", "--format", "vrk6", config}, "unknown format: vrk6"},
        {{"render", config}, "--format or --template is required"},
        {{"render", "--format", "vrk4"}, "a config file (or - for standard input) is required"},
        {{"render", "--format", "vrk4", config, config}, "only one config file may be given"},
        {{"render", "--format"}, "--format needs a value"},
        {{"parse", generation}, "--preset is required"},
        {{"parse", "--preset", "vrk9", generation}, "unknown preset: vrk9"},
        {{"parse", "--preset", "vrk4", "-x", generation}, "unknown option: -x"},
        {{"parse", "--preset", "vrk4", "--token-size", "0", "--stream", generation}, "--token-size must be at least 1"},
        {{"parse", "--preset", "vrk4", "--chunk-size", "many", generation}, "--chunk-size needs a number, got many"},
        {{"parse", "--preset", "vrk4", "--history"}, "--history needs a value"},
        {{"parse", "--preset", "vrk4", "--history", "-", "-"}, "standard input can hold the generation or the history"},
        {{"parse", "--preset", "vrk4", "--history", "-", "--tokens", "-"},
         "standard input can hold the generation or the history"},
        {{"parse", "--preset", "vrk4", "--tokens", "-", generation}, "give either a generation file or --tokens"},
        {{"parse", "--preset", "vrk4"}, "a generation file (or - for standard input) is required"},
        {{"render", "--format=vrk4", "--show-tokens=yes", config}, "--show-tokens takes no value"},
        {{"render", "--format", "vrk4", "--image-placeholder", "<img>", config},
         "--image-placeholder has no effect without --openai"},
        {{"parse", "--preset", "vrk4", "--token-size", "8", generation}, "--token-size has no effect without --stream"},
        {{"parse", "--preset", "vrk4", "--stream", "--token-size=8", "--tokens", generation},
         "--token-size has no effect with --tokens"},
        {{"parse", "--preset=rag", "--openai", generation}, "--openai reads the formats vrk3, vrk4 and vrk5"},
        {{"parse", "--preset", "vrk4", "--openai", "--processed-params", generation},
         "--processed-params has no effect with --openai"},
        {{"vision", "--stream"}, "unknown option: --stream"},
        {{"vision"}, "a generation file (or - for standard input) is required"},
    };
    for (const Case& c : cases) {
        const CommandResult result = run_parlan(c.args);
        EXPECT_EQ(result.exit_code, 2) << c.message;
        EXPECT_EQ(result.out, "") << c.message;
        EXPECT_TRUE(result.err.starts_with("parlan: " + c.message)) << c.message << "\n got: " << result.err;
        // Decided by the first argument alone, so "frobnicate" gets the top-level hint.
        const bool command = c.args[0] == "render" || c.args[0] == "parse" || c.args[0] == "vision";
        const std::string help = command ? "parlan " + c.args[0] + " --help" : std::string("parlan --help");
        EXPECT_TRUE(result.err.ends_with("\n" + help + " shows the usage.\n")) << result.err;
    }

    // With no arguments at all, the usage text itself goes to standard error, still with status 2.
    const CommandResult bare = run_parlan({});
    EXPECT_EQ(bare.exit_code, 2);
    EXPECT_EQ(bare.out, "");
    EXPECT_TRUE(bare.err.starts_with("usage: parlan ")) << bare.err;
}

// Input that cannot be read and output that cannot be written are neither a wrong command line
// nor a refusal by the library: they have an exit status of their own.
TEST(Usage, UnreadableInputEndsWithStatusThree) {
    // Each path is missing, or in the /tmp case a directory, so reading fails after the command
    // line was accepted; the status is 3 and the message names the path and the reason.
    const std::string generation = source_path("examples/generations/vrk4_answer_citations.txt");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"render", "--format", "vrk4", "/nonexistent/config.json"},
         "cannot read /nonexistent/config.json: No such file"},
        {{"render", "--format", "vrk4", "/tmp"}, "cannot read /tmp: is a directory"},
        {{"parse", "--preset", "vrk4", "--history", "/nonexistent/history.json", generation},
         "cannot read /nonexistent/history.json: No such file"},
        {{"parse", "--preset", "vrk4", "/nonexistent/generation.txt"}, "cannot read /nonexistent/generation.txt"},
        {{"parse", "--preset", "vrk4", "--tokens", "/nonexistent/tokens.jsonl"},
         "cannot read /nonexistent/tokens.jsonl"},
        {{"vision", "/nonexistent/vision.txt"}, "cannot read /nonexistent/vision.txt: No such file"},
    };
    for (const Case& c : cases) {
        const CommandResult result = run_parlan(c.args);
        EXPECT_EQ(result.exit_code, 3) << c.message;
        EXPECT_EQ(result.out, "") << c.message;
        EXPECT_TRUE(result.err.starts_with("parlan: " + c.message)) << c.message << "\n got: " << result.err;
    }
}

// Each call runs once with standard output on /dev/full and once with it closed. The write must
// fail, the status must be 3, and the whole of stderr must be the one message with the system's
// reason text. Help and version output are covered as well as render and parse results.
TEST(Usage, OutputThatCannotBeWrittenEndsWithStatusThree) {
    const std::vector<std::vector<std::string>> calls = {
        {"render", "--format", "vrk4", source_path("examples/configs/vrk4.json")},
        {"parse", "--preset", "vrk4", source_path("examples/generations/vrk4_answer_citations.txt")},
        {"parse", "--preset", "vrk4", "--stream", source_path("examples/generations/vrk4_answer_citations.txt")},
        {"vision", source_path("examples/generations/vision.txt")},
        {"--help"},
        {"--version"},
        {"render", "--help"},
    };
    struct Target {
        Output output;
        std::string reason;
    };
    const std::vector<Target> targets = {{Output::DevFull, "No space left on device"},
                                         {Output::Closed, "Bad file descriptor"}};
    for (const auto& args : calls) {
        for (const Target& target : targets) {
            const CommandResult result = run_parlan(args, {}, target.output);
            EXPECT_EQ(result.exit_code, 3) << args[0] << " " << target.reason;
            EXPECT_EQ(result.err, "parlan: cannot write standard output: " + target.reason + "\n") << args[0];
        }
        // The same command with somewhere to write succeeds: the failure above is the output's.
        EXPECT_EQ(run_parlan(args).exit_code, 0) << args[0];
    }
}

// Arguments and input bytes come back in messages; control bytes and bytes that are not UTF-8
// are escaped there, valid UTF-8 text is kept.
TEST(Usage, EchoedBytesAreEscaped) {
    // The value mixes an ESC byte, printable ASCII, a 0xff byte, the valid two-byte sequence c3
    // a9, the pair c2 9b and a line feed. The message keeps the printable ASCII and c3 a9 as they
    // are and writes every other byte as a \x escape, so the line feed appears as \x0a.
    const CommandResult option = run_parlan({"render", "--format", "\x1b[2J\xff\xc3\xa9\xc2\x9b\n"});
    EXPECT_EQ(option.exit_code, 2);
    EXPECT_TRUE(option.err.starts_with("parlan: unknown format: \\x1b[2J\\xff\xc3\xa9\\xc2\\x9b\\x0a (expected"))
        << option.err;

    // The key holds the byte 0xfe, which never occurs in valid UTF-8; the refusal has status 1 and
    // shows it as \xfe, and the raw byte must not appear anywhere in stderr.
    const CommandResult config = run_parlan({"render", "--format", "vrk4", "-"}, "{\"a\xfe\": 1}");
    EXPECT_EQ(config.exit_code, 1);
    EXPECT_NE(config.err.find("a\\xfe"), std::string::npos) << config.err;
    EXPECT_EQ(config.err.find('\xfe'), std::string::npos) << config.err;
}

}  // namespace
}  // namespace vantel_parlan::cli_test
