#pragma once
// The token search the engine, the citation parser, the JSON tool-call parser and whole-text
// processing share: the earliest occurrence of any of several tokens, or else the start of a
// token cut off at the end of the text.
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace vantel_parlan::parsing {

struct TokenSearchResult {
    enum class Kind { None, Found, Partial };
    Kind kind = Kind::None;
    std::size_t token_index = 0;  // which token, when found
    std::size_t position = 0;     // byte offset of the found token or of the partial start

    bool found() const noexcept { return kind == Kind::Found; }
    bool partial() const noexcept { return kind == Kind::Partial; }
};

// Tokens are examined in order; at equal positions the earlier token wins. Empty tokens never
// match. A partial match is a proper, character-aligned prefix of a token that ends the text.
TokenSearchResult find_partial(std::string_view text, std::span<const std::string_view> tokens);

// Start of the longest proper prefix of `token` (cut at a character boundary) that ends `text`,
// or nothing.
std::optional<std::size_t> partial_suffix_start(std::string_view text, std::string_view token);

}  // namespace vantel_parlan::parsing
