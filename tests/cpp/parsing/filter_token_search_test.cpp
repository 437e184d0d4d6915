// The token search: earliest token, list order at equal positions, partial tokens at the end of
// the text, and the resumable scanner that must agree with the plain search.
#include <gtest/gtest.h>

#include <random>

#include "parsing/token_search.hpp"

namespace vantel_parlan::parsing {
namespace {

using Kind = TokenSearchResult::Kind;

struct SearchCase {
    std::string text;
    std::vector<std::string> tokens;
    Kind kind;
    std::size_t token_index;
    std::size_t position;
};

TEST(TokenSearch, FindsEarliestTokenOrPartialStart) {
    const SearchCase cases[] = {
        {"hello <|A|> <|B|>", {"<|B|>", "<|A|>"}, Kind::Found, 1, 6},
        {"xab", {"ab", "a"}, Kind::Found, 0, 1},
        {"xab", {"a", "ab"}, Kind::Found, 0, 1},
        {"text <|STA", {"<|START|>", "<|STOP|>"}, Kind::Partial, 0, 5},
        {"a<", {"<x>", "<y>"}, Kind::Partial, 0, 1},
        {"<|A|> then <", {"<|A|>"}, Kind::Found, 0, 0},
        {"ab<|S", {"<|S|>", "b<|S|"}, Kind::Partial, 0, 1},
        {"plain", {"<|A|>"}, Kind::None, 0, 0},
        {"abc", {"", "zz"}, Kind::None, 0, 0},
        {"", {"a"}, Kind::None, 0, 0},
        // A partial match ends at a character boundary of the token.
        {"x\xC3", {"\xC3\xA9!"}, Kind::None, 0, 0},
        {"x\xC3\xA9", {"\xC3\xA9!"}, Kind::Partial, 0, 1},
        // The whole token is not a partial of itself; a found token wins over any partial.
        {"ab <", {"<x", "ab"}, Kind::Found, 1, 0},
    };
    for (const auto& c : cases) {
        std::vector<std::string_view> views(c.tokens.begin(), c.tokens.end());
        const auto plain = find_partial(c.text, views);
        const auto scanned = TokenScanner(c.tokens).scan(c.text);
        for (const auto& result : {plain, scanned}) {
            EXPECT_EQ(result.kind, c.kind) << c.text;
            if (result.kind == c.kind && c.kind != Kind::None) {
                EXPECT_EQ(result.position, c.position) << c.text;
                if (c.kind == Kind::Found) {
                    EXPECT_EQ(result.token_index, c.token_index) << c.text;
                }
            }
        }
    }
}

TEST(TokenSearch, EmptyTokensNeverMatch) {
    const std::vector<std::string> tokens{"", "b"};
    std::vector<std::string_view> views(tokens.begin(), tokens.end());
    EXPECT_EQ(find_partial("abc", views).position, 1u);
    EXPECT_EQ(TokenScanner(tokens).scan("abc").position, 1u);
    EXPECT_EQ(TokenScanner(std::vector<std::string>{""}).scan("abc").kind, Kind::None);
    EXPECT_FALSE(partial_suffix_start("abc", "").has_value());
}

// Growing a text piece by piece and resuming each search where the last one left off gives the
// same answer as searching the whole text from its start.
TEST(TokenSearch, ResumedScanAgreesWithPlainSearch) {
    const std::vector<std::vector<std::string>> token_sets{
        {"<|START_TEXT|>", "<|END_TEXT|>", "<|START_THINKING|>", "STOP"},
        {"ab", "abc", "b", "\xC3\xA9<"},
        {"Grounded answer:", "Answer:", "\n", "|||"},
    };
    const std::string alphabet[] = {"<",    "|",   "START_", "TEXT",   "|>", "a",  "b",  "c", "\xC3",
                                    "\xA9", "STO", "P",      "Answer", ":",  "\n", "||", " "};
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(alphabet) - 1);
    for (const auto& tokens : token_sets) {
        const TokenScanner scanner(tokens);
        std::vector<std::string_view> views(tokens.begin(), tokens.end());
        for (int round = 0; round < 500; ++round) {
            std::string text;
            std::size_t resume = 0;
            for (int step = 0; step < 30; ++step) {
                text += alphabet[pick(rng)];
                const auto resumed = scanner.scan(text, resume);
                const auto plain = find_partial(text, views);
                ASSERT_EQ(resumed.kind, plain.kind) << text;
                ASSERT_EQ(resumed.position, plain.position) << text;
                ASSERT_EQ(resumed.token_index, plain.token_index) << text;
                if (plain.found()) break;
                resume = scanner.resume_point(text.size(), text.size());
            }
        }
    }
}

}  // namespace
}  // namespace vantel_parlan::parsing
