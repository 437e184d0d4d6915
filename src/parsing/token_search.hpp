#pragma once
// The token search the engine, the citation parser, the JSON tool-call parser and whole-text
// processing share: the earliest occurrence of any of several tokens, or else the start of a
// token cut off at the end of the text.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

namespace vantel_parlan::parsing {

// The same search as `find_partial` for a fixed token list, built for streaming: it looks only at
// positions that can start a token (by first byte) and can resume from a position before which
// no token is known to start, so text that stays pending is not examined again from its start.
class TokenScanner {
public:
    TokenScanner() = default;
    // Empty tokens are kept in the numbering but never match.
    explicit TokenScanner(std::span<const std::string> tokens);

    // Searches `text` for tokens that start at or after `from`. A partial match is looked for only
    // among starts at or after `from`; callers pass a `from` that lies at or before
    // `resume_point` of an earlier search of a shorter prefix of the same text.
    TokenSearchResult scan(std::string_view text, std::size_t from = 0) const;

    // After a search of `text` that found no token before `found_at` (text.size() when none was
    // found), the position before which no token can start, however the text is extended.
    std::size_t resume_point(std::size_t text_size, std::size_t found_at) const noexcept;

    bool may_start_token(unsigned char byte) const noexcept { return first_byte_[byte]; }
    std::size_t longest() const noexcept { return longest_; }
    std::span<const std::string> tokens() const noexcept { return tokens_; }

private:
    std::vector<std::string> tokens_;
    // Indices of the non-empty tokens grouped by first byte, each group in list order.
    std::vector<std::size_t> by_first_byte_;
    std::array<std::uint32_t, 257> group_start_{};
    std::array<bool, 256> first_byte_{};
    std::size_t longest_ = 0;
    // When every token starts with the same byte, candidate positions are found with memchr.
    int only_first_byte_ = -1;
};

}  // namespace vantel_parlan::parsing
