/*
 * Runs a program as a child process, feeds its standard input from a byte string, and captures
 * what it writes, for tests that drive the built command line. Each stream goes through a
 * temporary file. TempFile writes the input before the child starts, and the output and error
 * files are created empty beforehand because they are opened without O_CREAT. After the child
 * ends, both output files are read back into the CommandResult, and all three files are removed
 * when run_program returns.
 */
#include "run_command.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace vantel_parlan::cli_test {

namespace {

std::string make_temp_path() {
    // mkstemp replaces the six X's in place with a unique suffix and creates the file, so the path
    // still exists after the descriptor is closed; TempFile's destructor removes it.
    std::string pattern = "/tmp/parlan_cli_test_XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    close(fd);
    return pattern;
}

}  // namespace

TempFile::TempFile(std::string_view content) : path_(make_temp_path()) {
    std::ofstream file(path_, std::ios::binary);
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
}

TempFile::~TempFile() { std::remove(path_.c_str()); }

std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + path);
    std::ostringstream out;
    out << file.rdbuf();
    return out.str();
}

std::string source_path(std::string_view relative) {
    return std::string(VANTEL_SOURCE_DIR) + "/" + std::string(relative);
}

CommandResult run_program(const std::string& program, const std::vector<std::string>& args, std::string_view input,
                          Output output) {
    const TempFile in(input);
    const TempFile out("");
    const TempFile err("");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the child before the program starts, so only the child's descriptors 0,
    // 1 and 2 are redirected.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, in.path().c_str(), O_RDONLY, 0);
    switch (output) {
        case Output::Captured:
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.path().c_str(), O_WRONLY | O_TRUNC, 0);
            break;
        case Output::DevFull:
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/full", O_WRONLY, 0);
            break;
        // With the descriptor closed, writes to standard output fail with EBADF, and with
        // /dev/full every write fails with ENOSPC; in both cases result.out stays empty.
        case Output::Closed: posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO); break;
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.path().c_str(), O_WRONLY | O_TRUNC, 0);

    // owned keeps the strings alive while argv holds pointers into them; argv[0] is the program
    // path and the list ends in a null pointer.
    std::vector<std::string> owned = {program};
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : owned) argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " + program);
    int status = 0;
    // Retries when a signal interrupts the wait.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    CommandResult result;
    // A child killed by signal 9, for example, gives 137.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = read_file(out.path());
    result.err = read_file(err.path());
    return result;
}

CommandResult run_parlan(const std::vector<std::string>& args, std::string_view input, Output output) {
    return run_program(PARLAN_EXECUTABLE, args, input, output);
}

}  // namespace vantel_parlan::cli_test
