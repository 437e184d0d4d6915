// The JSON string escaper: what it escapes and what it copies as it stands, and agreement with
// the JSON library's own writer on every control character.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "json/string_escape.hpp"

namespace vantel_parlan::json {
namespace {

TEST(StringEscape, EscapesForTheInsideOfAJsonString) {
    EXPECT_EQ(json_escape_string("\b\t\n\f\r\"\\"), R"(\b\t\n\f\r\"\\)");
    EXPECT_EQ(json_escape_string(std::string_view("\x01\x1f\x00", 3)), R"(\u0001\u001f\u0000)");
    EXPECT_EQ(json_escape_string("/\u00e9<&>\x7f"), "/\u00e9<&>\x7f");
    EXPECT_EQ(json_escape_string(""), "");
}

TEST(StringEscape, AppendKeepsWhatWasThereAndAgreesWithTheJsonWriter) {
    std::string text;
    for (int c = 0; c < 0x80; ++c) text.push_back(static_cast<char>(c));
    const std::string dumped = nlohmann::json(text).dump();  // quoted
    std::string out = "[";
    append_json_escaped(out, text);
    EXPECT_EQ(out, "[" + dumped.substr(1, dumped.size() - 2));
}

}  // namespace
}  // namespace vantel_parlan::json
