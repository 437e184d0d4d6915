#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace vantel_parlan::text {
namespace {

const std::string kFFFD(kReplacementCharacter);

struct LossyCase {
    std::string input;
    std::string expected;
};

// Each maximal invalid subpart becomes one replacement character.
TEST(Utf8, LossyDecodingReplacesMaximalInvalidSubparts) {
    const LossyCase cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         "a" + kFFFD + "b"},
        {"\xC3", kFFFD},          // cut two-byte character
        {"\xE2\x82", kFFFD},      // cut three-byte character: one subpart
        {"\xF0\x9F\x98", kFFFD},  // cut four-byte character
        {"\xE2\x82"
         "A",
         kFFFD + "A"},
        {"\xC0\xAF", kFFFD + kFFFD},                          // overlong lead byte is never valid
        {"\xED\xA0\x80", kFFFD + kFFFD + kFFFD},              // surrogate: rejected at the second byte
        {"\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},  // past U+10FFFF
        {"\x80\x80", kFFFD + kFFFD},                          // stray continuation bytes
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_valid_lossy(c.input), c.expected) << testing::PrintToString(c.input);
        EXPECT_EQ(is_valid(c.input), c.input == c.expected) << testing::PrintToString(c.input);
    }
}

TEST(Utf8, ValidPrefixStopsBeforeTheFirstBadByte) {
    EXPECT_EQ(valid_prefix_length("ab\xC3\xA9"
                                  "c"),
              5u);
    EXPECT_EQ(valid_prefix_length("ab\xC3"), 2u);
    EXPECT_EQ(valid_prefix_length(""), 0u);
}

TEST(Utf8, CharCountCountsScalarValues) {
    EXPECT_EQ(char_count("caf\xC3\xA9"), 4u);
    EXPECT_EQ(char_count("\xF0\x9F\x98\x80x"), 2u);
    EXPECT_EQ(char_count(""), 0u);
}

// Long texts are counted a word at a time: every length and starting offset around the word
// size, with characters of every width straddling the word boundaries, must still count what
// was put in.
TEST(Utf8, CharCountOfLongTextsAtEveryAlignment) {
    const std::string widths[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\x7F", "\xDF\xBF"};
    std::string text;
    std::vector<std::size_t> char_starts;
    for (std::size_t i = 0; i < 120; ++i) {
        char_starts.push_back(text.size());
        text += widths[(i * 7 + i / 5) % std::size(widths)];
    }
    char_starts.push_back(text.size());
    for (std::size_t first = 0; first < 12; ++first) {
        for (std::size_t last = first; last < char_starts.size(); ++last) {
            const std::size_t from = char_starts[first];
            EXPECT_EQ(char_count(std::string_view(text).substr(from, char_starts[last] - from)), last - first)
                << "characters " << first << " to " << last;
        }
    }
}

TEST(Utf8, CodePointsRoundTrip) {
    for (const char32_t cp : {U'\0', U'A', U'\u00E9', U'\u20AC', U'\U0001F600', U'\U0010FFFF'}) {
        std::string encoded;
        append_code_point(encoded, cp);
        const DecodedChar decoded = decode_char(encoded, 0);
        EXPECT_EQ(decoded.code_point, cp);
        EXPECT_EQ(decoded.length, encoded.size());
    }
}

TEST(WhiteSpace, MatchesTheUnicodeWhiteSpaceClassExactly) {
    const char32_t white[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,  0x1680,
                              0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    const char32_t not_white[] = {0x08, 0x0E, 0x1F, 0x21, 0x84, 0x86, 0x180E, 0x200B, 0x2060, 0xFEFF, 0x3001};
    for (const char32_t c : white) EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
    for (const char32_t c : not_white) EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
}

TEST(WhiteSpace, TrimsMultiByteWhiteSpaceOnBothEnds) {
    const std::string nbsp = "\xC2\xA0", ideographic = "\xE3\x80\x80", zwsp = "\xE2\x80\x8B";
    EXPECT_EQ(trim(" \t" + nbsp + "x y" + ideographic + "\n"), "x y");
    EXPECT_EQ(trim(zwsp + "x" + zwsp), zwsp + "x" + zwsp);  // zero-width space is not white space
    EXPECT_EQ(trim_end("\xC3\xA9 "), "\xC3\xA9");
    EXPECT_EQ(trim(" \n "), "");
    EXPECT_EQ(trailing_white_space_start("ab" + nbsp), 2u);
    EXPECT_EQ(leading_white_space_length(ideographic + "a"), 3u);
}

}  // namespace
}  // namespace vantel_parlan::text
