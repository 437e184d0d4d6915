#include "parsing/token_search.hpp"

#include <algorithm>

#include "text/utf8.hpp"

namespace vantel_parlan::parsing {

std::optional<std::size_t> partial_suffix_start(std::string_view text, std::string_view token) {
    if (token.empty()) return std::nullopt;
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
