// parlan render --template, end to end: a model chat template and its variables in, the prompt
// the library renders out byte for byte; each failure names the file it comes from.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/record_reader.hpp"
#include "run_command.hpp"
#include "templating/chat_template.hpp"

namespace vantel_parlan::cli_test {
namespace {

// The prompt the library itself renders from the same template and variables, for the command's
// output to be compared against; a failure is recorded as a test error and gives an empty string,
// so comparisons then fail instead of crashing.
std::string library_render(const std::string& template_text, const std::string& variables_text) {
    auto variables = json::parse_json_text(variables_text);
    EXPECT_TRUE(variables.ok());
    auto rendered = templating::render_chat_template(template_text, variables.value());
    EXPECT_TRUE(rendered.ok()) << rendered.error().to_string();
    return rendered.ok() ? rendered.value() : std::string();
}

TEST(ChatTemplateCommand, ExampleRendersAsTheLibraryRendersIt) {
    // The template and variables shipped under examples/, located through source_path.
    const std::string template_path = source_path("examples/chat_templates/chatml.jinja");
    const std::string variables_path = source_path("examples/chat_templates/variables.json");
    const std::string expected = library_render(read_file(template_path), read_file(variables_path));
    // The example shows what the entry is for: tools, a call with object arguments, its result.
    EXPECT_NE(expected.find(R"(<tool_call>{"name": "get_weather", "arguments": {"city": "Lyon", "unit": "celsius"}})"),
              std::string::npos)
        << expected;
    // The prompt must end by opening the assistant's turn.
    EXPECT_TRUE(expected.ends_with("<|im_start|>assistant\n")) << expected;

    // Both inputs read from files: a zero exit status, nothing on stderr, and stdout identical to
    // the library's prompt.
    const CommandResult from_files = run_parlan({"render", "--template", template_path, variables_path});
    EXPECT_EQ(from_files.exit_code, 0) << from_files.err;
    EXPECT_EQ(from_files.err, "");
    EXPECT_EQ(from_files.out, expected);

    // "-" as the variables argument reads them from standard input, and the output must be the
    // same.
    const CommandResult variables_on_stdin =
        run_parlan({"render", "--template", template_path, "-"}, read_file(variables_path));
    EXPECT_EQ(variables_on_stdin.exit_code, 0) << variables_on_stdin.err;
    EXPECT_EQ(variables_on_stdin.out, expected);

    // "-" in place of the template reads the template from standard input instead.
    const CommandResult template_on_stdin =
        run_parlan({"render", "--template", "-", variables_path}, read_file(template_path));
    EXPECT_EQ(template_on_stdin.exit_code, 0) << template_on_stdin.err;
    EXPECT_EQ(template_on_stdin.out, expected);
}

// Each refusal exits with status 1, prints nothing to stdout, and starts stderr with "parlan: "
// followed by the name of the input it came from.
TEST(ChatTemplateCommand, RefusalsEndWithStatusOneAndNameTheirFile) {
    // A template that raises its own error on meeting a system message and otherwise prints each
    // message's content.
    const TempFile chat_template(
        "{% for m in messages %}{% if m.role == 'system' %}{{ raise_exception('no system messages') }}"
        "{% endif %}{{ m.content }}{% endfor %}");
    struct Case {
        const char* name;
        std::string variables;
        std::string error;
    };
    // The variables come from standard input, so variable errors are named <stdin>; the template's
    // own refusal is named by the template's path and reports its line.
    const std::vector<Case> cases = {
        {"bad JSON", R"({"messages": [)", "<stdin>: Invalid variables: "},
        {"repeated key", R"({"messages": [], "messages": []})", "<stdin>: Invalid variables: "},
        {"no messages", R"({"tools": []})",
         "<stdin>: Invalid variables: Template validation error: messages is required"},
        {"tools not a list", R"({"messages": [], "tools": "t"})",
         "<stdin>: Invalid variables: Template validation error: tools must be a list or null"},
        {"template's own refusal", R"({"messages": [{"role": "system", "content": "s"}]})",
         chat_template.path() + ": Render error: Template parsing error: no system messages (line 1)"},
    };
    for (const Case& c : cases) {
        const CommandResult result = run_parlan({"render", "--template", chat_template.path(), "-"}, c.variables);
        EXPECT_EQ(result.exit_code, 1) << c.name;
        EXPECT_EQ(result.out, "") << c.name;
        EXPECT_TRUE(result.err.starts_with("parlan: " + c.error)) << c.name << ": " << result.err;
    }

    // A template whose if is never closed fails at parsing, and the error is named by its path.
    const TempFile broken("{% if messages %}");
    const CommandResult result = run_parlan({"render", "--template", broken.path(), "-"}, R"({"messages": []})");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(result.err.starts_with("parlan: " + broken.path() + ": Render error: Template parsing error: "))
        << result.err;
}

// Command-line misuse ends with status 2 and an explanation somewhere in stderr; an unreadable
// input file ends with status 3.
TEST(ChatTemplateCommand, WrongCommandLinesEndWithStatusTwoAndUnreadableFilesWithThree) {
    const std::string template_path = source_path("examples/chat_templates/chatml.jinja");
    const std::string variables_path = source_path("examples/chat_templates/variables.json");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // In order: no variables argument, --format together with --template, --show-tokens without
    // --format, and both inputs from standard input.
    const std::vector<Case> cases = {
        {{"render", "--template", template_path}, "a variables file (or - for standard input) is required"},
        {{"render", "--template", template_path, "--format", "vrk4", variables_path}, "cannot be used together"},
        {{"render", "--template", template_path, "--show-tokens", variables_path}, "--show-tokens needs --format"},
        {{"render", "--template", "-", "-"}, "cannot both come from standard input"},
    };
    for (const Case& c : cases) {
        const CommandResult result = run_parlan(c.args);
        EXPECT_EQ(result.exit_code, 2) << c.message << ": " << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
    // A template file that cannot be read is an input/output failure, named.
    const CommandResult unreadable = run_parlan({"render", "--template", "/nonexistent/chat.jinja", variables_path});
    // A path that cannot exist is used, so the read always fails.
    EXPECT_EQ(unreadable.exit_code, 3) << unreadable.err;
    EXPECT_NE(unreadable.err.find("cannot read /nonexistent/chat.jinja"), std::string::npos) << unreadable.err;
}

}  // namespace
}  // namespace vantel_parlan::cli_test
