#pragma once
// Substring search that stays linear in the text whatever the needle. std::string::find compares
// the needle at every position, so a needle of a million 'a's followed by a 'b' against two
// million 'a's (easy to build inside a template) takes half a minute; templates search
// caller-sized text, so every such search goes through here.
#include <cstddef>
#include <string_view>

namespace vantel_parlan::text {

// Position of the first occurrence of `needle` in `text` at or after `from`, or npos.
std::size_t find_substring(std::string_view text, std::string_view needle, std::size_t from = 0) noexcept;

}  // namespace vantel_parlan::text
