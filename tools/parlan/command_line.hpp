#pragma once
// What every parlan command shares: the two kinds of failure and how the command line and input
// files are read.
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace vantel_parlan::tools {

inline constexpr std::string_view kVersion = "0.1.0";

// The command was called wrongly (unknown option, missing value, unknown name): exit status 2.
struct UsageError {
    std::string message;
};

// The input was read but the library refused it (a configuration it cannot read, a render or
// vision parse that failed): exit status 1. The message is the library's own text.
struct CommandFailure {
    std::string message;
};

// An input could not be read (a missing or unreadable file) or the output could not be written
// (a full disk, a closed standard output): exit status 3.
struct IoFailure {
    std::string message;
};

inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitIo = 3;

// The whole content of a file, or of standard input for "-". An unreadable file is an IoFailure.
std::string read_input(const std::string& path);

// Text echoed to the terminal (paths, arguments, messages quoting the input) with control bytes
// and bytes that are not UTF-8 written as \xNN, so that no input can drive the terminal or end
// up as raw binary in a log.
std::string printable(std::string_view text);

// The arguments with every "--name=value" written as "--name" "value", for the options in
// `value_options`; "--flag=value" for any other option is a usage error, since a flag takes no
// value.
std::vector<std::string> split_option_values(const std::vector<std::string>& args,
                                             std::initializer_list<std::string_view> value_options);

// The value of the option at args[i], which then points at that value.
std::string option_value(const std::vector<std::string>& args, std::size_t& i);
// The same, read as a decimal count.
std::size_t number_value(const std::vector<std::string>& args, std::size_t& i);

}  // namespace vantel_parlan::tools
