#pragma once
// Running the built parlan as a user would: arguments, standard input, and what comes back.
#include <string>
#include <string_view>
#include <vector>

namespace vantel_parlan::cli_test {

struct CommandResult {
    // The exit status, or 128 + the signal number when the program was killed.
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Where the program's standard output goes: a file read back into CommandResult::out, a device
// that refuses every write, or nowhere (the descriptor closed).
enum class Output { Captured, DevFull, Closed };

// Runs `program` with `args`, `input` on its standard input; blocks until it ends.
CommandResult run_program(const std::string& program, const std::vector<std::string>& args, std::string_view input = {},
                          Output output = Output::Captured);

// Runs the parlan under test.
CommandResult run_parlan(const std::vector<std::string>& args, std::string_view input = {},
                         Output output = Output::Captured);

// A path inside the repository.
std::string source_path(std::string_view relative);
std::string read_file(const std::string& path);

// A file that lives as long as the object, for inputs given by path.
class TempFile {
public:
    explicit TempFile(std::string_view content);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const noexcept { return path_; }

private:
    std::string path_;
};

}  // namespace vantel_parlan::cli_test
