/*
 * Finds the earliest occurrence of any of several tokens in a text, or else where a token cut off
 * at the text's end begins. find_partial tries each token with a plain search and looks for
 * partial starts only while no full match exists. TokenScanner runs the same search for a fixed
 * list: its constructor groups token indices by first byte, scan visits only positions whose byte
 * can start a token, and resume_point tells a caller where a later scan of the extended text may
 * begin.
 */
#include "parsing/token_search.hpp"

#include <algorithm>
#include <cstring>

#include "text/utf8.hpp"

namespace vantel_parlan::parsing {

std::optional<std::size_t> partial_suffix_start(std::string_view text, std::string_view token) {
    if (token.empty()) return std::nullopt;
    // Only proper prefixes are tried, longest first. Example: text "ab<th" and token "<think>"
    // give longest 5, and k = 3 is the first length whose prefix "<th" ends the text, so the
    // result is 2.
    const std::size_t longest = std::min(token.size() - 1, text.size());
    for (std::size_t k = longest; k >= 1; --k) {
        if (!text::is_char_boundary(token, k)) continue;
        if (text.substr(text.size() - k) == token.substr(0, k)) return text.size() - k;
    }
    return std::nullopt;
}

TokenSearchResult find_partial(std::string_view text, std::span<const std::string_view> tokens) {
    TokenSearchResult best;
    std::optional<std::size_t> best_partial;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string_view token = tokens[i];
        if (token.empty()) continue;
        const std::size_t at = text.find(token);
        if (at != std::string_view::npos) {
            if (!best.found() || at < best.position) best = {TokenSearchResult::Kind::Found, i, at};
            continue;
        }
        // A full match anywhere beats every partial one, so partial starts are no longer computed
        // once one is found.
        if (best.found()) continue;
        if (const auto start = partial_suffix_start(text, token)) {
            if (!best_partial || *start < *best_partial) best_partial = start;
        }
    }
    if (best.found()) return best;
    if (best_partial) return {TokenSearchResult::Kind::Partial, 0, *best_partial};
    return {};
}

}  // namespace vantel_parlan::parsing

namespace vantel_parlan::parsing {

TokenScanner::TokenScanner(std::span<const std::string> tokens) : tokens_(tokens.begin(), tokens.end()) {
    // A counting sort: per-byte counts become group offsets, then indices are placed in list
    // order. Example: tokens "<a", "[b", "<c" give the '<' group {0, 2} at offset 0 and the '['
    // group {1} at offset 2.
    std::array<std::uint32_t, 256> counts{};
    for (const auto& token : tokens_) {
        if (token.empty()) continue;
        const auto first = static_cast<unsigned char>(token[0]);
        ++counts[first];
        first_byte_[first] = true;
        longest_ = std::max(longest_, token.size());
    }
    std::uint32_t running = 0;
    int distinct = 0;
    for (std::size_t b = 0; b < 256; ++b) {
        group_start_[b] = running;
        running += counts[b];
        if (counts[b] != 0) {
            ++distinct;
            only_first_byte_ = static_cast<int>(b);
        }
    }
    group_start_[256] = running;
    if (distinct != 1) only_first_byte_ = -1;
    by_first_byte_.resize(running);
    std::array<std::uint32_t, 256> fill{};
    for (std::size_t i = 0; i < tokens_.size(); ++i) {
        if (tokens_[i].empty()) continue;
        const auto first = static_cast<unsigned char>(tokens_[i][0]);
        by_first_byte_[group_start_[first] + fill[first]++] = i;
    }
}

std::size_t TokenScanner::resume_point(std::size_t text_size, std::size_t found_at) const noexcept {
    // A token starting at i is decided once all of it lies inside the text.
    const std::size_t settled = longest_ == 0 ? text_size : (text_size + 1 > longest_ ? text_size + 1 - longest_ : 0);
    return std::min(settled, found_at);
}

TokenSearchResult TokenScanner::scan(std::string_view text, std::size_t from) const {
    const std::size_t n = text.size();
    if (longest_ == 0) return {};
    std::optional<std::size_t> partial;
    std::size_t i = from;
    while (i < n) {
        if (only_first_byte_ >= 0) {
            const void* hit = std::memchr(text.data() + i, only_first_byte_, n - i);
            if (hit == nullptr) break;
            i = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
        } else if (!first_byte_[static_cast<unsigned char>(text[i])]) {
            ++i;
            continue;
        }
        const auto first = static_cast<unsigned char>(text[i]);
        const std::size_t left = n - i;
        for (std::uint32_t g = group_start_[first]; g < group_start_[first + 1]; ++g) {
            const std::string& token = tokens_[by_first_byte_[g]];
            // Most candidates differ from the token in their second byte.
            if (left >= 2 && token.size() >= 2 && token[1] != text[i + 1]) continue;
            if (left >= token.size()) {
                if (std::memcmp(text.data() + i, token.data(), token.size()) == 0) {
                    // Positions rise and each group keeps list order, so the first full match is
                    // the earliest, and the earlier token wins a tie.
                    return {TokenSearchResult::Kind::Found, by_first_byte_[g], i};
                }
            } else if (!partial && std::memcmp(text.data() + i, token.data(), left) == 0 &&
                       text::is_char_boundary(token, left)) {
                partial = i;
            }
        }
        ++i;
    }
    if (partial) return {TokenSearchResult::Kind::Partial, 0, *partial};
    return {};
}

}  // namespace vantel_parlan::parsing
