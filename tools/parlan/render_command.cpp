// parlan render: a conversation config in, the exact prompt out; or a model's chat template and
// its variables in, the prompt out.
#include <unistd.h>

#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "command_line.hpp"
#include "commands.hpp"
#include "json/record_reader.hpp"
#include "openai/format.hpp"
#include "openai/request_conversion.hpp"
#include "parsing/filter_options.hpp"
#include "templating/chat_template.hpp"
#include "templating/input_model.hpp"
#include "templating/render.hpp"
#include "token_highlight.hpp"

namespace vantel_parlan::tools {

namespace {

// Printed verbatim by --help at the point the loop reaches it. Earlier arguments are already
// checked by then, so "--bogus --help" ends in a usage error, while "--help --bogus" prints this
// text and returns 0.
constexpr std::string_view kRenderHelp =
    R"(usage: parlan render --format vrk3|vrk4|vrk5 [--openai] [--show-tokens] CONFIG.json|-
       parlan render --template CHAT_TEMPLATE.jinja VARIABLES.json|-

Renders the prompt of a conversation config (a JSON object: messages, tools, documents and the
options of the format) and writes it to standard output exactly as the library returns it, byte
for byte: no line feed is added, so the output can be fed to a tokenizer as it is.

With --template, renders a model's own Jinja chat template instead, as model chat templates
are rendered, with a JSON object of variables: "messages" (required, passed as given), "tools"
and "documents" (lists, or null when left out), "add_generation_prompt" (false when left out)
and any other variable the template reads ("bos_token", "eos_token", ...).

options (--name value or --name=value):
  --format NAME              vrk3, vrk4 or vrk5; vrk5 reads the options of vrk4
  --template FILE            a chat template file (instead of --format)
  --openai                   with --format: the input is a chat-completions request body, not
                             a config
  --image-placeholder TEXT   with --openai: the text that stands for each image in the prompt
  --show-tokens              with --format, when standard output is a terminal, show the
                             format's special tokens in reverse video; elsewhere (a pipe, a
                             file) the output stays plain
  --help                     this text

A config that cannot be read (bad JSON, a repeated key, a field of the wrong type, nesting
deeper than the library accepts) or a conversation the format refuses ends with the library's
message and exit status 1; a wrong command line with exit status 2.

example:
  parlan render --format vrk4 --show-tokens examples/configs/vrk4.json
  parlan render --template examples/chat_templates/chatml.jinja examples/chat_templates/variables.json
  parlan render --openai --format=vrk4 examples/requests/chat_request.json
)";

using openai::Format;

// Throws UsageError rather than CommandFailure because a bad name is a command-line mistake. For
// example, "--format vrk6" stops inside the argument loop with "unknown format: vrk6 (expected
// vrk3, vrk4 or vrk5)" before any input is read.
Format parse_format(std::string_view name) {
    if (auto format = openai::parse_format(name)) return *format;
    throw UsageError{"unknown format: " + std::string(name) + " (expected vrk3, vrk4 or vrk5)"};
}

// The tokens the filter preset of the same format knows: the markers a prompt shares with the
// model's own turns.
parsing::SpecialTokenTable special_tokens(Format format) {
    // The preset call fills a default FilterOptions in place, and only its token table is kept.
    // The switch names each Format value, so the table always matches the format the prompt was
    // rendered with.
    parsing::FilterOptions options;
    switch (format) {
        case Format::Vrk3: options.vrk3(); break;
        case Format::Vrk4: options.vrk4(); break;
        case Format::Vrk5: options.vrk5(); break;
    }
    return options.special_tokens;
}

// Shared by all three readers so that every config error has one shape. For example, with source
// "chat.json" a failed read becomes "chat.json: Invalid config: " followed by the library's
// message. A success is moved out of the result.
template <typename Options>
Options read_options(json::ReadResult<Options> options, const std::string& source) {
    if (!options) throw CommandFailure{source + ": Invalid config: " + options.error().to_string()};
    return std::move(options).value();
}

// Runs in two stages with distinct labels. Reading the config fails as "Invalid config"; the
// format refusing the conversation fails as "Render error". With --openai, reading still reports
// "Invalid config", because what is read here is the converted config.
std::string render(Format format, const json::Json& config, const std::string& source) {
    // Starts as an error, so if no case assigned a prompt, the check below throws instead of
    // returning an empty string.
    error::ParlanResult<std::string> prompt = error::ParlanError::unknown();
    switch (format) {
        case Format::Vrk3:
            prompt = templating::render_vrk3(read_options(templating::read_render_vrk3_options(config), source));
            break;
        case Format::Vrk4:
            prompt = templating::render_vrk4(read_options(templating::read_render_vrk4_options(config), source));
            break;
        case Format::Vrk5:
            // Vrk5 has no reader of its own: its config is read with the vrk4 reader and then
            // rendered by render_vrk5.
            prompt = templating::render_vrk5(read_options(templating::read_render_vrk4_options(config), source));
            break;
    }
    if (!prompt) throw CommandFailure{source + ": Render error: " + prompt.error().to_string()};
    return std::move(prompt).value();
}

// Reads the template file before the variables. Failures in the variables name the variables
// source, while template parse and render failures name the template file, so the message points
// at the file to edit.
std::string render_chat_template(const std::string& template_path, const std::string& input) {
    const std::string source = input == "-" ? "<stdin>" : input;
    const std::string template_name = template_path == "-" ? "<stdin>" : template_path;
    const std::string template_text = read_input(template_path);
    // Refusing duplicate keys makes a repeated key an "Invalid variables" error rather than
    // letting one of its values win.
    auto text = json::parse_json_text(read_input(input), json::DuplicateKeys::Refuse);
    if (!text) throw CommandFailure{source + ": Invalid variables: " + text.error().to_string()};
    // Failures here get the same "Invalid variables" label as malformed JSON, so both kinds of
    // problem read alike to the user.
    auto variables = templating::chat_template_variables(std::move(text).value());
    if (!variables) throw CommandFailure{source + ": Invalid variables: " + variables.error().to_string()};
    // A template that fails to parse is reported as a render error, just like a failure while
    // rendering.
    auto parsed = templating::ChatTemplate::parse(template_text);
    if (!parsed) throw CommandFailure{template_name + ": Render error: " + parsed.error().to_string()};
    auto prompt = parsed.value().render(variables.value());
    if (!prompt) throw CommandFailure{template_name + ": Render error: " + prompt.error().to_string()};
    return std::move(prompt).value();
}

// Writes exactly prompt.size() bytes and no trailing newline, so the output can go straight to a
// tokenizer. The flush pushes everything out before run_render returns 0.
void write_prompt(const std::string& prompt) {
    std::cout.write(prompt.data(), static_cast<std::streamsize>(prompt.size()));
    std::cout.flush();
}

}  // namespace

int run_render(const std::vector<std::string>& given) {
    // Only the three options that take a value are named here; flags such as --openai take no
    // value.
    const std::vector<std::string> args = split_option_values(given, {"--format", "--template", "--image-placeholder"});
    std::optional<Format> format;
    std::optional<std::string> template_path;
    std::optional<std::string> input, image_placeholder;
    bool show_tokens = false, request = false;
    // A repeated option is not an error: each --format is validated, but the last one given wins.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kRenderHelp;
            return 0;
        }
        // A lone "-" has size 1, so it passes the dash test and is taken as the input, meaning
        // standard input. Any other dash-led argument not matched here is an unknown option. A
        // second positional argument is a usage error.
        if (arg == "--format")
            format = parse_format(option_value(args, i));
        else if (arg == "--template")
            template_path = option_value(args, i);
        else if (arg == "--show-tokens")
            show_tokens = true;
        else if (arg == "--openai")
            request = true;
        else if (arg == "--image-placeholder")
            image_placeholder = option_value(args, i);
        else if (arg.size() > 1 && arg.starts_with("-"))
            throw UsageError{"unknown option: " + arg};
        else if (input)
            throw UsageError{"only one config file may be given"};
        else
            input = arg;
    }
    // Conflicts are checked after the loop, so the order of options on the command line never
    // changes the outcome.
    if (format && template_path) throw UsageError{"--format and --template cannot be used together"};
    // The template path rejects every --format-only option instead of ignoring it.
    if (template_path) {
        if (show_tokens) throw UsageError{"--show-tokens needs --format: a chat template names no special tokens"};
        if (request) throw UsageError{"--openai needs --format: a chat template takes its variables as given"};
        if (image_placeholder) throw UsageError{"--image-placeholder has no effect without --openai"};
        if (!input) throw UsageError{"a variables file (or - for standard input) is required"};
        // Standard input can supply only one of the two texts.
        if (*template_path == "-" && *input == "-") {
            throw UsageError{"the template and the variables cannot both come from standard input"};
        }
        write_prompt(render_chat_template(*template_path, *input));
        return 0;
    }
    if (!format) throw UsageError{"--format or --template is required (--format vrk3, vrk4 or vrk5)"};
    if (!input) throw UsageError{"a config file (or - for standard input) is required"};
    // The placeholder is only consumed by the request conversion, so without --openai it is
    // refused instead of being silently dropped.
    if (image_placeholder && !request) throw UsageError{"--image-placeholder has no effect without --openai"};

    const std::string source = *input == "-" ? "<stdin>" : *input;
    // The label follows the kind of input, so bad JSON or a rejected request body reads "Invalid
    // request" under --openai.
    const char* what = request ? ": Invalid request: " : ": Invalid config: ";
    auto config = json::parse_json_text(read_input(*input), json::DuplicateKeys::Refuse);
    if (!config) throw CommandFailure{source + what + config.error().to_string()};
    if (request) {
        // The converted config replaces the parsed request body, so render below sees only a
        // config for the chosen format.
        auto converted = openai::request_to_config(config.value(), openai::RequestOptions{*format, image_placeholder});
        if (!converted) throw CommandFailure{source + what + converted.error().to_string()};
        config = std::move(converted).value();
    }
    const std::string prompt = render(*format, config.value(), source);

    // Highlighting needs both --show-tokens and a terminal on standard output. When piped, the
    // bytes match a run without --show-tokens, so escape codes never reach a tokenizer.
    write_prompt(show_tokens && isatty(STDOUT_FILENO) ? highlight_special_tokens(prompt, special_tokens(*format))
                                                      : prompt);
    return 0;
}

}  // namespace vantel_parlan::tools
