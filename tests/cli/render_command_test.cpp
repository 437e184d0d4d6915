// parlan render, end to end: the exact prompt of the library, its messages on failure, and the
// highlight that only a terminal sees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_test_support.hpp"
#include "json/record_reader.hpp"
#include "openai/request_conversion.hpp"
#include "parsing/filter_options.hpp"
#include "run_command.hpp"
#include "templating/input_model.hpp"
#include "templating/render.hpp"

namespace vantel_parlan::cli_test {
namespace {

// What the tool must print for a config text: the library's prompt on success, otherwise its
// message under the prefix of the step that failed.
struct Expected {
    // True only when every step succeeded; then text is the prompt itself, otherwise the whole
    // message with its "Invalid config: " or "Render error: " prefix, so tests can compare it with
    // stderr unchanged.
    bool ok = false;
    std::string text;
};

// Takes the same three steps as the command: parse the text as JSON with duplicate keys refused,
// read the format's options from it, then render. A failure in either of the first two steps gets
// "Invalid config: ", and a failure in rendering gets "Render error: ". vrk4 and vrk5 share one
// options reader and differ only in the render call.
Expected library_render(const std::string& format, const std::string& config_text) {
    auto config = json::parse_json_text(config_text, json::DuplicateKeys::Refuse);
    if (!config) return {false, "Invalid config: " + config.error().to_string()};
    // Shared by both branches, so a rendering failure carries the same prefix whichever format
    // produced it.
    auto finish = [](const error::ParlanResult<std::string>& prompt) -> Expected {
        if (!prompt) return {false, "Render error: " + prompt.error().to_string()};
        return {true, prompt.value()};
    };
    if (format == "vrk3") {
        auto options = templating::read_render_vrk3_options(config.value());
        if (!options) return {false, "Invalid config: " + options.error().to_string()};
        return finish(templating::render_vrk3(options.value()));
    }
    auto options = templating::read_render_vrk4_options(config.value());
    if (!options) return {false, "Invalid config: " + options.error().to_string()};
    // Every format other than vrk3 reaches here; "vrk4" renders with render_vrk4 and any other
    // name with render_vrk5.
    return finish(format == "vrk4" ? templating::render_vrk4(options.value())
                                   : templating::render_vrk5(options.value()));
}

// Each example config's file stem is its format name, so configs/vrk4.json is rendered as "vrk4".
// The tool's output must equal the library's prompt exactly, once with the file given by path and
// once with the same bytes fed to "-" on standard input.
TEST(RenderCommand, EveryExampleConfigPrintsTheLibrarysPromptByteForByte) {
    const auto configs = example_files("configs", ".json");
    ASSERT_EQ(configs.size(), 3u) << "one example config per format";
    for (const auto& path : configs) {
        const std::string format = path.stem().string();
        const std::string text = read_file(path.string());
        const Expected expected = library_render(format, text);
        // A refusal here means the example itself no longer renders, so comparing the command's
        // output against it would prove nothing.
        ASSERT_TRUE(expected.ok) << path << ": " << expected.text;

        const CommandResult from_file = run_parlan({"render", "--format", format, path.string()});
        EXPECT_EQ(from_file.exit_code, 0) << path << from_file.err;
        EXPECT_EQ(from_file.err, "") << path;
        EXPECT_EQ(from_file.out, expected.text) << path;

        // "-" makes the command read its config from standard input, which run_parlan fills with
        // the config text.
        const CommandResult from_stdin = run_parlan({"render", "--format", format, "-"}, text);
        EXPECT_EQ(from_stdin.exit_code, 0) << path << from_stdin.err;
        EXPECT_EQ(from_stdin.out, expected.text) << path;

        // The examples exist to show these: an earlier tool call, its cited results, reasoning.
        EXPECT_NE(expected.text.find(format == "vrk5" ? "<cofl:tool_call " : "<|START_ACTION|>"), std::string::npos);
        EXPECT_NE(expected.text.find("</co: 1:[0]>"), std::string::npos) << path;
        EXPECT_NE(expected.text.find("<|START_THINKING|>"), std::string::npos) << path;
    }
}

// The config's template ends in two line feeds; comparing whole strings checks that the command
// keeps both and adds none.
TEST(RenderCommand, PromptEndingInLineFeedsKeepsThemAll) {
    const std::string config = R"({"template": "Hi\n\n"})";
    const Expected expected = library_render("vrk4", config);
    ASSERT_TRUE(expected.ok) << expected.text;
    // If the library's prompt did not end in a line feed, the comparison below would not exercise
    // trailing line feeds at all.
    ASSERT_TRUE(expected.text.ends_with("\n")) << expected.text;
    const CommandResult result = run_parlan({"render", "--format", "vrk4", "-"}, config);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, expected.text);
}

// Builds depth opening brackets followed by as many closing ones, so depth 3 gives "[[[]]]"; the
// refusal case uses 300 levels, deep enough that the reader refuses it.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Each case is first checked against the library, which must refuse the config with a message that
// contains must_mention. The command, given the same config on standard input, must then exit with
// status 1 and print nothing on standard output. On stderr it must print exactly that message
// after "parlan: <stdin>: ", followed by one line feed.
TEST(RenderCommand, ConfigTheLibraryRefusesEndsWithItsMessageAndStatusOne) {
    struct Case {
        const char* name;
        std::string format;
        std::string config;
        std::string must_mention;
    };
    const std::vector<Case> cases = {
        {"bad JSON", "vrk4", R"({"messages": [)", "Invalid config: "},
        {"duplicate key", "vrk4", R"({"messages": [], "messages": []})", "duplicate field `messages`"},
        {"duplicate key in a message", "vrk3", R"({"messages": [{"role": "user", "role": "user"}]})",
         "messages[0]: duplicate field `role`"},
        {"wrong type", "vrk4", R"({"messages": 5})", "messages: invalid type: integer `5`"},
        {"not an object", "vrk3", "[1, 2]", "invalid type"},
        {"unknown field of the format", "vrk4", R"({"safety_mode": "none"})", "unknown field `safety_mode`"},
        {"bad enumeration", "vrk4", R"({"messages": [{"role": "assistant"}]})", "invalid Role 'assistant'"},
        {"nested too deep", "vrk4", R"({"additional_template_fields": {"a": )" + nested_arrays(300) + "}}",
         "nested deeper than"},
        {"invalid UTF-8", "vrk4", "{\"dev_instruction\": \"caf\xC3\"}", "Invalid config: "},
        {"conversation the renderer refuses", "vrk3", R"({"messages": [{"role": "tool", "content": []}]})",
         "Render error: Template validation error: tool message[0] missing tool_call_id"},
        {"format 5 with a Liquid template", "vrk5", R"({"template": "{{ x }}"})",
         "VRK5 does not support liquid templates"},
        {"template that does not parse", "vrk4", R"({"use_jinja": true, "template_jinja": "{% if %}"})",
         "Render error: Template parsing error: "},
    };
    for (const Case& c : cases) {
        const Expected expected = library_render(c.format, c.config);
        // ASSERT rather than EXPECT: if the library accepted the config, the expected text would
        // be a prompt and the stderr comparison below would be meaningless.
        ASSERT_FALSE(expected.ok) << c.name;
        EXPECT_NE(expected.text.find(c.must_mention), std::string::npos) << c.name << ": " << expected.text;
        const CommandResult result = run_parlan({"render", "--format", c.format, "-"}, c.config);
        EXPECT_EQ(result.exit_code, 1) << c.name;
        EXPECT_EQ(result.out, "") << c.name;
        // The one byte that is not UTF-8 (in the invalid UTF-8 case) is echoed escaped.
        std::string message = expected.text;
        // find gives npos for every other case, so their messages are compared as the library
        // wrote them; the replacement covers only the first 0xC3 byte.
        if (const std::size_t at = message.find('\xC3'); at != std::string::npos) message.replace(at, 1, "\\xc3");
        EXPECT_EQ(result.err, "parlan: <stdin>: " + message + "\n") << c.name;
    }
}

// Given a path rather than "-", the message prefix names that path where standard-input runs show
// "<stdin>"; the role "nobody" is refused while options are read, so the message carries the field
// path messages[0].role.
TEST(RenderCommand, ErrorsNameTheConfigFile) {
    const TempFile config(R"({"messages": [{"role": "nobody"}]})");
    const CommandResult result = run_parlan({"render", "--format", "vrk4", config.path()});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(result.err.starts_with("parlan: " + config.path() + ": Invalid config: messages[0].role: "))
        << result.err;
}

// With standard output going to a file, --show-tokens must change nothing: the output equals the
// plain render and holds no ESC byte, so no escape sequence is written.
TEST(RenderCommand, ShowTokensPrintsPlainWhenNotATerminal) {
    const std::string path = source_path("examples/configs/vrk4.json");
    const CommandResult plain = run_parlan({"render", "--format", "vrk4", path});
    const CommandResult shown = run_parlan({"render", "--format", "vrk4", "--show-tokens", path});
    EXPECT_EQ(shown.exit_code, 0) << shown.err;
    EXPECT_EQ(shown.out, plain.out);
    EXPECT_EQ(shown.out.find('\x1b'), std::string::npos);
}

// Wraps text in single quotes for a POSIX shell; each embedded quote becomes '\'' (close, escaped
// quote, reopen), so it's becomes 'it'\''s'.
std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Output of the command run on a pseudo-terminal, with the terminal's CR LF line ends undone.
std::string run_on_terminal(const std::string& command) {
    // script runs the command on a pseudo-terminal. -q keeps script's own messages out, -e makes
    // script exit with the command's status so the check below is about the command, and the
    // typescript log goes to /dev/null.
    const CommandResult result = run_program("/usr/bin/script", {"-q", "-e", "-c", command, "/dev/null"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::string out;
    for (std::size_t i = 0; i < result.out.size(); ++i) {
        // Only a CR directly followed by LF is dropped; a lone CR, or one at the very end, is
        // kept, so "a\r\nb" becomes "a\nb".
        if (result.out[i] == '\r' && i + 1 < result.out.size() && result.out[i + 1] == '\n') continue;
        out += result.out[i];
    }
    return out;
}

// The expected highlight is built from the plain prompt of the same config. The prompt is scanned
// left to right; where a listed token starts, the longest such token is wrapped in the two escape
// sequences and skipped, and every other byte is copied one at a time. The terminal output of
// --show-tokens must equal the result exactly.
TEST(RenderCommand, ShowTokensHighlightsSpecialTokensOnATerminal) {
    // script must sit at this fixed path, since posix_spawn in run_program does not search PATH.
    if (!std::filesystem::exists("/usr/bin/script")) GTEST_SKIP() << "script(1) is not installed";
    struct Case {
        std::string format;
        parsing::FilterOptions preset;
    };
    const Case cases[] = {{"vrk3", parsing::FilterOptions{}.vrk3()},
                          {"vrk4", parsing::FilterOptions{}.vrk4()},
                          {"vrk5", parsing::FilterOptions{}.vrk5()}};
    for (const Case& c : cases) {
        const std::string path = source_path("examples/configs/" + c.format + ".json");
        // Captured to a file, so this prompt carries no highlight, as the previous test checks.
        const std::string prompt = run_parlan({"render", "--format", c.format, path}).out;
        const std::string base = shell_quote(PARLAN_EXECUTABLE) + " render --format " + c.format;

        const std::string shown = run_on_terminal(base + " --show-tokens " + shell_quote(path));
        // The preset's tokens plus the turn and role tokens, which only prompts hold.
        std::vector<std::string> tokens = {"<BOS_TOKEN>",           "<|START_OF_TURN_TOKEN|>", "<|END_OF_TURN_TOKEN|>",
                                           "<|SYSTEM_TOKEN|>",      "<|USER_TOKEN|>",          "<|CHATBOT_TOKEN|>",
                                           "<|START_TOOL_RESULT|>", "<|END_TOOL_RESULT|>"};
        // The preset's own special tokens are added. Their modes are not needed, and a token
        // listed twice does no harm because only the length of the longest match is kept.
        for (const auto& [token, mode] : c.preset.special_tokens.entries()) tokens.push_back(token);
        std::string expected;
        std::size_t highlighted = 0;
        for (std::size_t at = 0; at < prompt.size();) {
            std::size_t longest = 0;
            for (const std::string& token : tokens) {
                // compare returns nonzero when the token would run past the end of the prompt,
                // since only the remaining bytes are compared, so a match never reads out of
                // range.
                if (token.size() > longest && prompt.compare(at, token.size(), token) == 0) longest = token.size();
            }
            if (longest == 0) {
                expected += prompt[at++];
                continue;
            }
            expected += "\x1b[7m" + prompt.substr(at, longest) + "\x1b[27m";
            at += longest;
            ++highlighted;
        }
        // Each of the three prompts must hold a highlighted start-of-turn token, so the exact
        // comparison below cannot pass on a prompt with nothing to highlight.
        EXPECT_NE(expected.find("\x1b[7m<|START_OF_TURN_TOKEN|>\x1b[27m"), std::string::npos) << c.format;
        EXPECT_GT(highlighted, 0u) << c.format;
        EXPECT_EQ(shown, expected) << c.format;

        // On a terminal but without --show-tokens, the output must be the plain prompt.
        EXPECT_EQ(run_on_terminal(base + " " + shell_quote(path)), prompt) << c.format << ": no highlight unless asked";
    }
}

// The library converts the chat request to a config for each format, and rendering that config's
// JSON dump gives the expected prompt. The command with --openai must print the same prompt
// whether the format comes as two arguments before --openai or as --format=value after it.
TEST(RenderCommand, ChatRequestRendersAsTheLibraryRendersItWithEitherOptionSpelling) {
    const std::string path = std::string(VANTEL_SOURCE_DIR) + "/examples/requests/chat_request.json";
    const std::string text = read_file(path);
    for (const std::string format : {"vrk3", "vrk4", "vrk5"}) {
        auto config =
            openai::request_to_config(Json::parse(text), openai::RequestOptions{*openai::parse_format(format), {}});
        ASSERT_TRUE(config) << config.error().to_string();
        const Expected expected = library_render(format, config.value().dump());
        ASSERT_TRUE(expected.ok) << expected.text;
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"render", "--openai", "--format", format, path},
              std::vector<std::string>{"render", "--format=" + format, "--openai", path}}) {
            const CommandResult result = run_parlan(args);
            EXPECT_EQ(result.exit_code, 0) << result.err;
            EXPECT_EQ(result.out, expected.text) << format;
        }
    }
    // A request field the conversion does not know is refused with status 1, under the prefix
    // "Invalid request: " in place of "Invalid config: ".
    const CommandResult refused =
        run_parlan({"render", "--openai", "--format", "vrk4", "-"}, R"({"messages": [], "top_k": 2})");
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_TRUE(refused.err.starts_with("parlan: <stdin>: Invalid request: top_k: unknown field `top_k`"))
        << refused.err;
}

}  // namespace
}  // namespace vantel_parlan::cli_test
