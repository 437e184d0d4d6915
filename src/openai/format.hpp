#pragma once
// The prompt formats a chat-completion request can be rendered in and read back from.
#include <cstdint>
#include <optional>
#include <string_view>

#include "parsing/filter_options.hpp"

namespace vantel_parlan::openai {

enum class Format : std::uint8_t { Vrk3, Vrk4, Vrk5 };

// "vrk3", "vrk4" or "vrk5"; nothing for any other name.
std::optional<Format> parse_format(std::string_view name);
std::string_view format_name(Format format);

// The filter preset of the format, with the end-of-turn token as an exclusive stop: a server
// that hands the filter every decoded token, special tokens included, sees the stream end there
// rather than the token appear as answer text.
parsing::FilterOptions filter_options_for(Format format);

inline constexpr std::string_view kEndOfTurnToken = "<|END_OF_TURN_TOKEN|>";

}  // namespace vantel_parlan::openai
