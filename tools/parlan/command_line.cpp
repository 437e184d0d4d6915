/*
 * Shared helpers for the parlan commands: reading a file or standard input whole, escaping text
 * before it is echoed to a terminal, and reading the command line. split_option_values first
 * rewrites "--name=value" into two arguments; option_value and number_value then step an index
 * past each option's value. Read errors become IoFailure and command-line errors UsageError, which
 * callers turn into exit statuses.
 */
#include "command_line.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <memory>
#include <system_error>

#include "text/utf8.hpp"

namespace vantel_parlan::tools {

namespace {

// Counts the options take (token sizes, chunk sizes) stay far below this; the bound keeps the
// conversion from overflowing.
constexpr std::size_t kMaxNumberDigits = 9;

}  // namespace

std::string read_input(const std::string& path) {
    if (path == "-") {
        return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    }
    std::error_code ignored;
    // A directory is refused up front with its own message. The error code of is_directory is
    // dropped, so a path it cannot inspect falls through to fopen, which then reports the failure.
    if (std::filesystem::is_directory(path, ignored)) throw IoFailure{"cannot read " + path + ": is a directory"};
    // The unique_ptr closes the file with fclose on every exit, the throws below included.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) throw IoFailure{"cannot read " + path + ": " + std::strerror(errno)};
    std::string text;
    char buffer[1 << 16];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) text.append(buffer, count);
    if (std::ferror(file.get())) throw IoFailure{"cannot read " + path + ": " + std::strerror(errno)};
    return text;
}

std::string printable(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    auto escape = [&](unsigned char byte) {
        out += "\\x";
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            // ASCII control bytes and DEL are escaped, so ESC (1B) becomes \x1b; every other ASCII
            // byte is copied.
            if (byte < 0x20 || byte == 0x7F)
                escape(byte);
            else
                out += static_cast<char>(byte);
            ++i;
            continue;
        }
        // The lead byte gives the length: F0 and above means 4 bytes, E0 and above 3, anything
        // else 2. A character is copied only when all its bytes are present and valid; otherwise
        // only this byte becomes \xNN and the scan resumes at the next byte. For example, "é" (C3
        // A9) is kept.
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
        const std::string_view character = text.substr(i, length);
        // C1 controls (U+0080 to U+009F) act on terminals like the ASCII ones.
        const bool c1_control =
            byte == 0xC2 && character.size() == 2 && static_cast<unsigned char>(character[1]) < 0xA0;
        if (character.size() == length && text::is_valid(character) && !c1_control) {
            out += character;
            i += length;
        } else {
            escape(byte);
            ++i;
        }
    }
    return out;
}

std::vector<std::string> split_option_values(const std::vector<std::string>& args,
                                             std::initializer_list<std::string_view> value_options) {
    std::vector<std::string> out;
    out.reserve(args.size());
    for (const std::string& arg : args) {
        // Only arguments that start with "--" and hold '=' are split, at the first '=':
        // "--stop=a=b" gives "--stop" and "a=b". A listed option written without '=' passes
        // unchanged.
        const std::size_t equals = arg.find('=');
        if (!arg.starts_with("--") || equals == std::string::npos) {
            out.push_back(arg);
            continue;
        }
        const std::string_view name = std::string_view(arg).substr(0, equals);
        bool takes_value = false;
        for (std::string_view option : value_options) takes_value = takes_value || option == name;
        // A name not in value_options given with '=' is a usage error here rather than being
        // passed on.
        if (!takes_value) throw UsageError{std::string(name) + " takes no value (given " + arg + ")"};
        out.emplace_back(name);
        out.push_back(arg.substr(equals + 1));
    }
    return out;
}

std::string option_value(const std::vector<std::string>& args, std::size_t& i) {
    if (i + 1 >= args.size()) throw UsageError{args[i] + " needs a value"};
    return args[++i];
}

std::size_t number_value(const std::vector<std::string>& args, std::size_t& i) {
    const std::string flag = args[i];
    // flag is copied first because option_value moves i onto the value.
    const std::string value = option_value(args, i);
    // Leading zeros count toward the digit limit: "0004" reads as 4, while the ten digits of
    // "1234567890" are refused.
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos ||
        value.size() > kMaxNumberDigits) {
        throw UsageError{flag + " needs a number, got " + value};
    }
    return std::stoul(value);
}

}  // namespace vantel_parlan::tools
