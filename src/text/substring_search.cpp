#include "text/substring_search.hpp"

#include <string.h>

namespace vantel_parlan::text {

std::size_t find_substring(std::string_view text, std::string_view needle, std::size_t from) noexcept {
    if (from > text.size()) return std::string_view::npos;
    if (needle.empty()) return from;
    // The C library's memmem uses the two-way algorithm: linear time, constant space.
    const void* found = memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
    return found == nullptr ? std::string_view::npos
                            : static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
}

}  // namespace vantel_parlan::text
