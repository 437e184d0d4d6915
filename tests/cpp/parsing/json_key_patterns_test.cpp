// The fixed key patterns of JSON tool calls: leftmost match, Unicode white space.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string_view>

#include "parsing/tool_calls/json_reader.hpp"

namespace vantel_parlan::parsing {
namespace {

using Matcher = std::function<std::optional<PatternMatch>(std::string_view)>;

// One table row: which matcher to use, the text to search, and the expected byte span. The span
// starts at the key's opening quote or at the first white space. For example, {"tool_call_id": "0"
// matches from 1 to 18, just past the value's opening quote.
struct PatternCase {
    const char* pattern;
    std::string_view text;
    std::optional<std::pair<std::size_t, std::size_t>> match;  // start, end
};

// Any name not listed selects the colon matcher, which is how the "colon" rows reach it.
Matcher matcher_for(std::string_view pattern) {
    if (pattern == "id") return match_tool_call_id_key;
    if (pattern == "name") return match_tool_name_key;
    if (pattern == "params") return match_parameters_object;
    if (pattern == "raw") return match_raw_parameters;
    return match_param_name_colon;
}

TEST(ActionPatterns, MatchLeftmostWithUnicodeWhiteSpace) {
    using M = std::pair<std::size_t, std::size_t>;
    // "tool_call" is accepted as an id key. White space is not allowed between a key and its
    // colon. After the colon, white space may include newlines and Unicode spaces such as U+2003
    // and U+00A0, each counted in bytes. The first key whose value fits wins. A parameters object
    // must start a first key, so {} and "{ " fail. The raw pattern ends where the value begins.
    // The colon pattern takes the white space on both sides.
    const PatternCase cases[] = {
        {"id", R"({"tool_call_id": "0")", M{1, 18}},
        {"id", R"({"tool_call_id":"0")", M{1, 17}},
        {"id", R"({"tool_call": "0")", M{1, 15}},
        {"id", "{\"tool_call_id\":\n\t \"0\"", M{1, 20}},
        {"id", "\"tool_call_id\":\xE2\x80\x83\xC2\xA0\"", M{0, 21}},
        {"id", R"("tool_call_id": 0, "tool_call": "1")", M{19, 33}},
        {"id", R"("tool_call_idx": "0")", std::nullopt},
        {"id", R"("tool_call_id" : "0")", std::nullopt},
        {"id", R"("tool_call_id": )", std::nullopt},
        {"id", R"(tool_call_id": ")", std::nullopt},
        {"id", "\"tool_call_id\":\xE2\x80\x8B\"", std::nullopt},  // U+200B is not white space
        {"name", R"(, "tool_name": "search")", M{2, 16}},
        {"name", R"("tool_name":"x")", M{0, 13}},
        {"name", R"("tool_names": "x")", std::nullopt},
        {"name", R"("tool_name": 5)", std::nullopt},
        {"params", R"("parameters": {"q": 1})", M{0, 16}},
        {"params", "\"parameters\":\n{\n    \"q\"", M{0, 21}},
        {"params", R"("parameters": {})", std::nullopt},
        {"params", R"("parameters": { )", std::nullopt},
        {"params", R"("parameters": [], "parameters": {"a")", M{18, 34}},
        {"raw", R"("parameters":   {"q": 1})", M{0, 16}},
        {"raw", R"("parameters":)", M{0, 13}},
        {"raw", R"("parameters" :)", std::nullopt},
        {"colon", R"(": "v")", M{1, 3}},
        {"colon", "  \t:  x", M{0, 6}},
        {"colon", "a :b", M{1, 3}},
        {"colon", "\xC2\xA0:", M{0, 3}},
        {"colon", "no colon", std::nullopt},
    };
    for (const PatternCase& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + ": " + std::string(c.text));
        const auto found = matcher_for(c.pattern)(c.text);
        ASSERT_EQ(found.has_value(), c.match.has_value());
        if (found) {
            EXPECT_EQ(found->start, c.match->first);
            EXPECT_EQ(found->end, c.match->second);
        }
    }
}

// A quote counts only when the backslashes just before it form an even run. In a\\\"" the quote at
// 4 follows three backslashes and is skipped, so the answer is 5.
TEST(ActionPatterns, UnescapedQuoteNeedsAnEvenRunOfBackslashes) {
    EXPECT_EQ(find_unescaped_quote(R"(abc")"), 3u);
    EXPECT_EQ(find_unescaped_quote(R"(a\"b")"), 4u);
    EXPECT_EQ(find_unescaped_quote(R"(a\\")"), 3u);
    EXPECT_EQ(find_unescaped_quote(R"(a\\\"")"), 5u);
    EXPECT_EQ(find_unescaped_quote(R"(a\\\")"), std::string_view::npos);
    EXPECT_EQ(find_unescaped_quote(R"("")"), 0u);
    EXPECT_EQ(find_unescaped_quote("none"), std::string_view::npos);
}

}  // namespace
}  // namespace vantel_parlan::parsing
