/*
 * Tests the text helpers used to build prompts: special-token escaping over strings and JSON
 * values, the JSON string escaper, the separator spacer, the prompt JSON writer, the tojson filter
 * and RawJsonString. The prompt writer gives compact JSON with a space after each separator
 * outside strings, keys in stored order, and floats spelled as the reference writer spells them.
 * Writer and parser failures come back as JsonSerialization errors in the result.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "templating/escaping.hpp"

namespace {

using namespace vantel_parlan::templating;
using vantel_parlan::error::ParlanErrorKind;

TEST(EscapeSpecialTokens, ReplacementsRunInKeyOrderOnTheRunningText) {
    struct Case {
        EscapeTable table;
        std::string text;
        std::string expected;
    };
    // Entries apply in key order, each over the whole text the previous one left: "abb" with ab
    // then b gives "xb", then "xy". Matches run left to right without overlap ("aaa" gives "ba"),
    // and a replacement is not rescanned for its own key. An empty key inserts at every character
    // boundary, counting a UTF-8 character as one, and inserts once into empty text.
    const std::vector<Case> cases = {
        {{}, "a<|START_RESPONSE|>b", "a<|START_RESPONSE|>b"},
        {{{"<|START_RESPONSE|>", "< |START_RESPONSE| >"}}, "a<|START_RESPONSE|>b", "a< |START_RESPONSE| >b"},
        {{{"ab", "x"}, {"b", "y"}}, "abb", "xy"},
        // Later entries see the output of earlier ones.
        {{{"a", "b"}, {"b", "c"}}, "ab", "cc"},
        {{{"aa", "b"}}, "aaa", "ba"},
        {{{"", "-"}}, "ab", "-a-b-"},
        {{{"", "-"}}, "", "-"},
        {{{"", "-"}}, "é€", "-é-€-"},
        {{{"<x>", ""}}, "<x><x>y<x", "y<x"},
        {{{"<x>", "<x><x>"}}, "<x>", "<x><x>"},
    };
    for (const Case& c : cases) EXPECT_EQ(escape_special_tokens(c.text, c.table), c.expected) << c.text;
}

TEST(EscapeSpecialTokens, ValuesDocumentsAndArrays) {
    const EscapeTable table = {{"<t>", "< t >"}};
    // Object keys are escaped as well as strings at any depth; numbers, null and booleans pass
    // unchanged.
    const Json value = Json::parse(R"({"<t>": ["<t>", 1, 2.5, null, true, {"k": "a<t>"}], "n": 3})");
    auto escaped = escape_value_special_tokens(value, table);
    ASSERT_TRUE(escaped.ok());
    EXPECT_EQ(escaped->dump(), R"({"< t >":["< t >",1,2.5,null,true,{"k":"a< t >"}],"n":3})");

    // Two keys that escape to one: the later value at the earlier key's position.
    const EscapeTable merge = {{"x", "y"}};
    auto merged = escape_document_special_tokens(Json::parse(R"({"xa": 1, "b": 2, "ya": 3})"), merge);
    ASSERT_TRUE(merged.ok());
    // xa becomes ya and meets the existing ya. One key remains, holding the later value 3 at the
    // first key's place.
    EXPECT_EQ(merged->dump(), R"({"ya":3,"b":2})");

    auto array = escape_array_special_tokens({Json("<t>"), Json(1)}, table);
    ASSERT_TRUE(array.ok());
    EXPECT_EQ((*array)[0], "< t >");
    EXPECT_EQ((*array)[1], 1);
}

TEST(JsonEscapeString, WritesWhatGoesBetweenTheQuotes) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"a\"b\n", "a\\\"b\\n"},
        {"é/", "é/"},
        {"back\\slash", "back\\\\slash"},
        {std::string("\b\t\f\r", 4), "\\b\\t\\f\\r"},
        {std::string("\x01\x1f\x7f", 3), "\\u0001\\u001f\x7f"},
        {std::string("a\0b", 3), "a\\u0000b"},
        {"<|END_OF_TURN_TOKEN|>", "<|END_OF_TURN_TOKEN|>"},
    };
    for (const Case& c : cases) EXPECT_EQ(json_escape_string(c.text), c.expected) << c.text;
    // Agrees with the writer's own string escaping.
    const std::string all_controls = [] {
        std::string s;
        // Every ASCII byte plus two non-ASCII characters; wrapped in quotes, the escape must equal
        // the Json writer's dump.
        for (int c = 0; c < 0x80; ++c) s += static_cast<char>(c);
        return s + "ü€";
    }();
    EXPECT_EQ("\"" + json_escape_string(all_controls) + "\"", Json(all_controls).dump());
}

TEST(AddSpaces, OnlySeparatorsOutsideStringsGainASpace) {
    struct Case {
        std::string json;
        std::string expected;
    };
    // A string's end is found by tracking backslash escapes. In "x\\" the backslash is escaped, so
    // the next quote closes the string; in "b\\\",c" the quote is escaped, so the comma stays
    // inside. A space is added even where one already follows, so "[1, 2]" gains a second.
    const std::vector<Case> cases = {
        {R"({"a":"x,y:z","b":[1,2]})", R"({"a": "x,y:z", "b": [1, 2]})"},
        {R"({"a":"x\\"})", R"({"a": "x\\"})"},
        {R"({"a\\":"b\\\",c"})", R"({"a\\": "b\\\",c"})"},
        {R"({"a":[1,2],"b":{}})", R"({"a": [1, 2], "b": {}})"},
        {"[1, 2]", "[1,  2]"},
        {"", ""},
        {R"("a,b")", R"("a,b")"},
    };
    for (const Case& c : cases) EXPECT_EQ(add_spaces_to_json_encoding(c.json), c.expected) << c.json;
}

TEST(PromptJson, CompactWithSpacesKeysInStoredOrder) {
    auto text = to_prompt_json(Json::parse(R"({"b": 1, "a": ["<x>", 2.5, 1e100, -0, true, null], "c": {"q": "é\n"}})"));
    ASSERT_TRUE(text.ok());
    // Markup stays unescaped, 1e100 is written in exponent form with a sign, -0 comes out as 0,
    // and the line feed inside the string is escaped.
    EXPECT_EQ(*text, R"({"b": 1, "a": ["<x>", 2.5, 1e+100, 0, true, null], "c": {"q": "é\n"}})");
}

TEST(PromptJson, FailuresAreJsonSerializationErrors) {
    auto invalid_utf8 = to_prompt_json(Json(std::string("a\xff")));
    ASSERT_FALSE(invalid_utf8.ok());
    EXPECT_EQ(invalid_utf8.error().kind(), ParlanErrorKind::JsonSerialization);
    EXPECT_EQ(invalid_utf8.error().to_string().rfind("JSON serialization error: ", 0), 0u);

    // Built by moving, so no deep copy is made. The 100000 levels must be refused with an error by
    // both the writer and the escaper.
    Json deep = 0;
    for (int i = 0; i < 100000; ++i) {
        Json wrapper = Json::array();
        wrapper.push_back(std::move(deep));
        deep = std::move(wrapper);
    }
    auto too_deep = to_prompt_json(deep);
    ASSERT_FALSE(too_deep.ok());
    EXPECT_EQ(too_deep.error().kind(), ParlanErrorKind::JsonSerialization);
    auto escaped = escape_value_special_tokens(deep, {{"a", "b"}});
    ASSERT_FALSE(escaped.ok());
    EXPECT_EQ(escaped.error().kind(), ParlanErrorKind::JsonSerialization);
}

TEST(ToJsonFilter, KeepsOrderAndDoesNotEscapeMarkup) {
    Json map = Json::object();
    map["b"] = "<|START_TEXT|>";
    map["a"] = Json::array({1, "x"});
    auto text = tojson_filter(map);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, R"({"b": "<|START_TEXT|>", "a": [1, "x"]})");
    // Markup and an apostrophe pass through without HTML escaping.
    EXPECT_EQ(*tojson_filter(Json("it's <b>")), R"("it's <b>")");

    auto failed = tojson_filter(Json(std::string("\xc3")));
    ASSERT_FALSE(failed.ok());
    // A lone UTF-8 lead byte fails. This error type exposes detail and cause as fields, with a
    // fixed detail and a non-empty cause.
    EXPECT_EQ(failed.error().detail, "cannot serialize to JSON");
    EXPECT_FALSE(failed.error().cause.empty());
}

TEST(RawJsonString, WritesTheParsedValue) {
    // Whitespace in the raw text is not kept: the value is parsed, then written again by the
    // prompt writer.
    auto value = RawJsonString(R"( {"a":1,   "b" : [true]} )").to_json();
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(*to_prompt_json(*value), R"({"a": 1, "b": [true]})");

    for (const char* text : {"{", "", "{\"a\":}", "nope"}) {
        auto failed = RawJsonString(text).to_json();
        ASSERT_FALSE(failed.ok()) << text;
        EXPECT_EQ(failed.error().kind(), ParlanErrorKind::JsonSerialization);
        EXPECT_EQ(failed.error().to_string().rfind("JSON serialization error: ", 0), 0u);
    }
    // 10000 nested arrays are refused with the same kind.
    const std::string deep = std::string(10000, '[') + std::string(10000, ']');
    EXPECT_EQ(RawJsonString(deep).to_json().error().kind(), ParlanErrorKind::JsonSerialization);
}

// Floats as the reference template engine's JSON writer shows them (expected texts taken from it).
TEST(PromptJson, FloatsMatchTheReferenceWriter) {
    struct Case {
        double value;
        std::string text;
    };
    // Whole values keep ".0". Plain notation covers 1e-4 up to below 1e16; outside that range the
    // exponent has a sign and at least two digits. Digits are the shortest that read back to the
    // same double (0.30000000000000004). NaN and the infinities are written as bare words.
    const std::vector<Case> cases = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {0.1, "0.1"},
        {1e-4, "0.0001"},
        {1.5e-5, "1.5e-05"},
        {123.456, "123.456"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e-7, "1e-07"},
        {1e21, "1e+21"},
        {1e100, "1e+100"},
        {-2.5e-300, "-2.5e-300"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {123456789012345680.0, "1.2345678901234568e+17"},
        {0.30000000000000004, "0.30000000000000004"},
        {100.0, "100.0"},
        {1234567.0, "1234567.0"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"},
    };
    for (const Case& c : cases) EXPECT_EQ(*to_prompt_json(Json(c.value)), c.text) << c.text;
    // Integers, including one beyond the signed 64-bit range, are written exactly, and empty
    // containers get no inner space.
    EXPECT_EQ(*to_prompt_json(Json::parse(R"([-7, 18446744073709551615, {"a": [], "b": {}}])")),
              R"([-7, 18446744073709551615, {"a": [], "b": {}}])");
}

}  // namespace
