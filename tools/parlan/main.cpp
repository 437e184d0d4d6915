// parlan: the library from the terminal. Render a prompt from a conversation config; parse a
// model's output as the filter streams it, or a vision generation.
#include <algorithm>
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.hpp"
#include "commands.hpp"

namespace {

using namespace vantel_parlan::tools;

constexpr std::string_view kUsage = R"(usage: parlan <command> [options]

commands:
  render   render the prompt of a conversation config (vrk3, vrk4 or vrk5) exactly as the library does
  parse    run the streaming filter over a model's output and print the result as JSON
  vision   split a vision generation into text and element segments, as JSON

parlan <command> --help shows the options of a command and an example; parlan --version the version.
Exit status: 0 on success, 1 when the library refuses the input, 2 for a wrong command line.

example:
  parlan render --format vrk4 examples/configs/vrk4.json
)";

bool is_command(const std::string& name) { return name == "render" || name == "parse" || name == "vision"; }

int dispatch(const std::vector<std::string>& args) {
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (args[0] == "render") return run_render(rest);
    if (args[0] == "parse") return run_parse(rest);
    if (args[0] == "vision") return run_vision(rest);
    throw UsageError{"unknown command: " + args[0] + " (expected render, parse or vision)"};
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    if (args.empty()) {
        std::cerr << kUsage;
        return kExitUsage;
    }
    if (args[0] == "--help" || args[0] == "-h") {
        std::cout << kUsage;
        return 0;
    }
    if (args[0] == "--version") {
        std::cout << "parlan " << kVersion << "\n";
        return 0;
    }
    try {
        return dispatch(args);
    } catch (const UsageError& e) {
        const std::string help = is_command(args[0]) ? "parlan " + args[0] + " --help" : std::string("parlan --help");
        std::cerr << "parlan: " << e.message << "\n" << help << " shows the usage.\n";
        return kExitUsage;
    } catch (const CommandFailure& e) {
        std::cerr << "parlan: " << e.message << "\n";
        return kExitFailure;
    } catch (const std::bad_alloc&) {
        std::cerr << "parlan: out of memory\n";
        return kExitFailure;
    } catch (const std::exception& e) {
        std::cerr << "parlan: " << e.what() << "\n";
        return kExitFailure;
    }
}
