// The completeness scanner must stop exactly where a full JSON parse of the gathered text first
// succeeds, however the text is split between calls.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "json/json_completeness.hpp"

namespace vantel_parlan::json {
namespace {

// The reference: the first prefix, cut after a whole character, that a full parse accepts.
std::optional<std::size_t> oracle_end(std::string_view text) {
    // Tries every prefix length from 1 up, so the shortest accepted prefix wins: for "123" the
    // answer is 1, because "1" alone already parses.
    for (std::size_t end = 1; end <= text.size(); ++end) {
        // Skips any cut that would leave the next byte a UTF-8 continuation byte (10xxxxxx), so
        // each prefix ends after a whole character. In "héllo", é is C3 A9, so the cut just before
        // A9 is never tried. The full length is always tried.
        if (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) continue;
        // A full parse of the prefix, so leading and trailing whitespace are allowed but nothing
        // else after the value.
        if (nlohmann::json::accept(text.substr(0, end))) return end;
    }
    // Also the result for empty or whitespace-only text.
    return std::nullopt;
}

// Feeds consecutive slices of at most piece bytes, so slices may split escapes and multi-byte
// characters. The scanner reports an end relative to the current slice, and start turns it into an
// offset in the whole text.
std::optional<std::size_t> scan_in_pieces(std::string_view text, std::size_t piece) {
    JsonCompletenessScanner scanner;
    for (std::size_t start = 0; start < text.size(); start += piece) {
        // Feeding stops at the first slice that completes, so text after the value is never given
        // to the scanner.
        if (const auto end = scanner.feed(text.substr(start, piece))) return start + *end;
    }
    return std::nullopt;
}

// Expected end is nullopt when no prefix of the text is a complete value.
struct Case {
    std::string_view text;
    std::optional<std::size_t> end;
};

TEST(JsonCompleteness, FindsTheFirstCompletePrefix) {
    // Each row's end counts from the start of the text, leading whitespace included: "  \"abc\"  ,
    // more" ends at 7.
    const Case cases[] = {
        {R"("abc")", 5},
        {R"(  "abc"  , more)", 7},
        {R"("a\"b")", 6},
        {R"("a\\")", 5},
        {R"("a\\\"")", 7},
        {R"("a\\\")", std::nullopt},
        {R"("\u00e9\n\t\/")", 14},
        {R"("\ud83d\ude00")", 14},
        {R"("\ud83d")", std::nullopt},
        {R"("\ude00")", std::nullopt},
        {R"("\x")", std::nullopt},
        {"\"tab\there\"", std::nullopt},
        {R"("héllo wörld")", 15},
        {"[]", 2},
        {"[1, 2.5e-3, -0, true, false, null]", 34},
        {R"({"a": {"b": [1, {"c": "}"}]}, "d": null})", 40},
        {"{}", 2},
        {"{,}", std::nullopt},
        {"[1,]", std::nullopt},
        {"[01]", std::nullopt},
        {"[1.]", std::nullopt},
        {"[1e]", std::nullopt},
        {"[truex]", std::nullopt},
        {"[tru", std::nullopt},
        {R"({"a" 1})", std::nullopt},
        {R"({1: 2})", std::nullopt},
        {"[1 2]", std::nullopt},
        {"]", std::nullopt},
        {"123", 1},
        {"-12", 2},
        {"0.5", 1},
        {"true", 4},
        {"nul", std::nullopt},
        {" \n\t\r", std::nullopt},
        {"\xC2\xA0\"a\"", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        // Checks the row against the full parse first, so a wrong row fails here instead of
        // blaming the scanner.
        ASSERT_EQ(oracle_end(c.text), c.end) << "the table disagrees with a full parse";
        // Piece sizes run up to one past the length, so the last size feeds the whole text in one
        // call. Empty text feeds nothing and gives nullopt.
        for (std::size_t piece = 1; piece <= c.text.size() + 1; ++piece) {
            EXPECT_EQ(scan_in_pieces(c.text, piece), c.end) << "pieces of " << piece;
        }
    }
}

TEST(JsonCompleteness, IgnoresTextAfterCompletionUntilReset) {
    JsonCompletenessScanner scanner;
    // Once a value completes, later feeds return nullopt until reset. The end that reset then
    // allows counts the new leading space: 4 for " [2]".
    EXPECT_EQ(scanner.feed("[1]"), 3u);
    EXPECT_TRUE(scanner.complete());
    EXPECT_EQ(scanner.feed("[2]"), std::nullopt);
    scanner.reset();
    EXPECT_EQ(scanner.feed(" [2]"), 4u);
}

TEST(JsonCompleteness, StaysFailedAfterAnError) {
    JsonCompletenessScanner scanner;
    // The second comma is an error, and the failure persists, so the closing "2]" cannot complete
    // anything.
    EXPECT_EQ(scanner.feed("[1,,"), std::nullopt);
    EXPECT_TRUE(scanner.failed());
    EXPECT_EQ(scanner.feed("2]"), std::nullopt);
}

// Random values written by a real serializer, cut short, corrupted or followed by more text:
// the scanner agrees with the full parse on every one, fed whole and one byte at a time.
TEST(JsonCompleteness, AgreesWithAFullParseOnRandomTexts) {
    // A fixed seed makes every run produce the same 1500 texts.
    std::mt19937 random(20261213);
    // Includes characters the serializer must escape and multi-byte characters, so dumped strings
    // contain escapes and UTF-8 for pieces to split.
    const std::string alphabet[] = {"a", "\"", "\\", "/", "\n", "<", "&", "é", "😀", " ", "{", "]", "u", "0"};
    auto random_string = [&] {
        std::string out;
        const int length = static_cast<int>(random() % 6);
        for (int i = 0; i < length; ++i) out += alphabet[random() % std::size(alphabet)];
        return out;
    };
    std::function<nlohmann::ordered_json(int)> random_value = [&](int depth) -> nlohmann::ordered_json {
        // Past depth 3, only the five scalar cases can be drawn, so recursion ends.
        switch (random() % (depth > 3 ? 5 : 7)) {
            case 0: return nullptr;
            case 1: return random() % 2 == 0;
            case 2: return static_cast<int>(random() % 2001) - 1000;
            // Values are multiples of 1/64 between -500 and about 1062.5.
            case 3: return static_cast<double>(random() % 100000) / 64.0 - 500.0;
            case 4: return random_string();
            case 5: {
                auto list = nlohmann::ordered_json::array();
                for (int i = static_cast<int>(random() % 4); i > 0; --i) list.push_back(random_value(depth + 1));
                return list;
            }
            default: {
                auto object = nlohmann::ordered_json::object();
                for (int i = static_cast<int>(random() % 4); i > 0; --i)
                    object[random_string()] = random_value(depth + 1);
                return object;
            }
        }
    };
    const std::string_view noise[] = {"", " ", ",", "]", "}", "x", "\"", "1", "\\"};
    for (int round = 0; round < 1500; ++round) {
        // One text in three is pretty-printed with indent 2, adding newlines and spaces between
        // tokens.
        std::string text = random_value(0).dump(random() % 3 == 0 ? 2 : -1);
        if (random() % 3 == 0) {
            std::size_t cut = random() % (text.size() + 1);
            while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
            text.resize(cut);
        }
        if (random() % 4 == 0 && !text.empty()) {
            std::size_t at = random() % text.size();
            while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
            text.insert(at, noise[random() % std::size(noise)]);
        }
        text += noise[random() % std::size(noise)];
        SCOPED_TRACE(text);
        const auto expected = oracle_end(text);
        // Exercises three feeding modes: whole in one call, one byte at a time, and in threes,
        // which splits escapes and characters at varying offsets.
        EXPECT_EQ(scan_in_pieces(text, text.size() + 1), expected);
        EXPECT_EQ(scan_in_pieces(text, 1), expected);
        EXPECT_EQ(scan_in_pieces(text, 3), expected);
    }
}

TEST(JsonCompleteness, DeepNestingNeedsNoRecursion) {
    const std::size_t depth = 200000;
    std::string text(depth, '[');
    text += std::string(depth, ']');
    // 200000 levels would overflow a recursive scanner's stack. The end must be the full length,
    // since only the last bracket closes the outer array.
    EXPECT_EQ(scan_in_pieces(text, 4096), text.size());
}

}  // namespace
}  // namespace vantel_parlan::json
