#pragma once
// Marking the special tokens of a prompt for a reader at a terminal.
#include <string>
#include <string_view>

#include "parsing/filter_options.hpp"

namespace vantel_parlan::tools {

// ANSI reverse video on and off: visible on light and dark terminals alike, and without colour.
inline constexpr std::string_view kHighlightOn = "\x1b[7m";
inline constexpr std::string_view kHighlightOff = "\x1b[27m";

inline constexpr std::string_view kBeginningOfSequence = "<BOS_TOKEN>";

// The text with every occurrence of a token of the table, and of every control token ("<|NAME|>"
// and the beginning-of-sequence token), wrapped in the highlight. Where two tokens start at the
// same place the longer one is marked.
std::string highlight_special_tokens(std::string_view text, const parsing::SpecialTokenTable& tokens);

}  // namespace vantel_parlan::tools
