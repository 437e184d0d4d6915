/*
 * Carries strings across the C boundary: reads host text, repairing invalid UTF-8, and hands out
 * heap copies that the host returns through free_c_string.
 */
#include "ffi/c_strings.hpp"

#include <cstring>

#include "text/utf8.hpp"

namespace vantel_parlan::ffi {

std::string read_c_string(const char* text) {
    const std::string_view bytes(text);
    // Valid text is copied unchanged; to_valid_lossy runs only for invalid bytes.
    if (text::is_valid(bytes)) return std::string(bytes);
    return text::to_valid_lossy(bytes);
}

char* copy_c_string(std::string_view text) {
    // One extra byte for the terminating NUL.
    char* copy = new char[text.size() + 1];
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

void free_c_string(char* text) noexcept { delete[] text; }

}  // namespace vantel_parlan::ffi
