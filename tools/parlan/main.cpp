// parlan: the library from the terminal. Render a prompt from a conversation config; parse a
// model's output as the filter streams it, or a vision generation.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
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
Exit status: 0 on success, 1 when the library refuses the input, 2 for a wrong command line,
3 when an input cannot be read or the output cannot be written.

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

// A standard stream the caller closed is opened on /dev/null, so that no file the command opens
// takes its place. Standard output is opened for reading only: writing to it then fails, and the
// command reports the output it could not write instead of losing it silently.
void reserve_standard_streams() {
    const int modes[] = {O_RDONLY, O_RDONLY, O_WRONLY};
    for (int fd = 0; fd < 3; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = open("/dev/null", modes[fd]);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

int run(const std::vector<std::string>& args) {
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
        std::cerr << "parlan: " << printable(e.message) << "\n" << help << " shows the usage.\n";
        return kExitUsage;
    } catch (const CommandFailure& e) {
        std::cerr << "parlan: " << printable(e.message) << "\n";
        return kExitFailure;
    } catch (const IoFailure& e) {
        std::cerr << "parlan: " << printable(e.message) << "\n";
        return kExitIo;
    } catch (const std::bad_alloc&) {
        std::cerr << "parlan: out of memory\n";
        return kExitFailure;
    } catch (const std::exception& e) {
        std::cerr << "parlan: " << printable(e.what()) << "\n";
        return kExitFailure;
    }
}

// Output is buffered: a full disk or a closed pipe may only show when the buffer is flushed or
// the stream closed, so both are checked before the command counts as a success.
int finish_output(int status) {
    std::cout.flush();
    const bool written = !std::cout.fail();
    const int write_error = errno;
    const bool closed = std::fclose(stdout) == 0;
    if (written && closed) return status;
    std::cerr << "parlan: cannot write standard output: " << std::strerror(written ? errno : write_error) << "\n";
    return kExitIo;
}

}  // namespace

int main(int argc, char** argv) {
    reserve_standard_streams();
    const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    int status = kExitFailure;
    try {
        status = run(args);
    } catch (const std::bad_alloc&) {
        std::cerr << "parlan: out of memory\n";
    }
    return finish_output(status);
}
