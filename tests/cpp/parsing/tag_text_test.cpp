// Attribute lookup and entity decoding with hold-back for tagged calls.
#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "parsing/tool_calls/tag_text.hpp"

namespace vantel_parlan::parsing {
namespace {

// The lookup finds `name="` as a plain substring and needs `="` straight after the name. So "id =
// \"spaced\"" finds nothing, and in "ident=\"a\" id=\"b\"" only " id=\"b\"" matches. Values come
// back undecoded.
TEST(TagText, ExtractAttr) {
    struct Case {
        std::string_view attributes, name;
        std::optional<std::string_view> value;
    };
    const Case cases[] = {
        {R"(id="a1" name="search")", "id", "a1"},
        {R"(id="a1" name="search")", "name", "search"},
        {R"(name="" id="x")", "name", ""},
        {R"(xid="q")", "id", "q"},  // a plain substring search also matches a longer name's end
        {R"(id="unclosed)", "id", std::nullopt},
        {R"(id = "spaced")", "id", std::nullopt},
        {R"(ident="a" id="b")", "id", "b"},
        {R"(name="a &quot;b&quot;")", "name", "a &quot;b&quot;"},
        {"", "id", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(extract_attr(c.attributes, c.name), c.value) << c.attributes << " / " << c.name;
    }
}

TEST(TagText, DecodesTheFiveNamedEntitiesOnly) {
    EXPECT_EQ(decode_xml_entities("&lt;a&gt; &quot;b&quot; &apos;c&apos; &amp;"), "<a> \"b\" 'c' &");
    EXPECT_EQ(decode_xml_entities("&amp;lt;"), "&lt;");
    // Numeric references, other named entities and "&lt" without ";" are left as written.
    EXPECT_EQ(decode_xml_entities("&#60;&#x3c;&nbsp;&lt"), "&#60;&#x3c;&nbsp;&lt");
    EXPECT_EQ(decode_xml_entities("a && b &;"), "a && b &;");
    // The first "&" is kept when the next "&" starts a real entity, so each "&" is tried on its
    // own.
    EXPECT_EQ(decode_xml_entities("&&lt;&"), "&<&");
    EXPECT_EQ(decode_xml_entities("\u00e9&amp;\u4e2d"), "\u00e9&\u4e2d");
}

// The result is how many bytes before end may still begin one of the five entities and must be
// held. When closed is true nothing more arrives, so nothing is held. For "x&lt;y" with end 3,
// "&l" is held, 2 bytes. In "&a&", only the last "&" is held.
TEST(TagText, HoldsBackOnlyAPossibleEntityPrefix) {
    struct Case {
        std::string_view text;
        std::size_t end;
        bool closed;
        std::size_t held;
    };
    const Case cases[] = {
        {"abc&am", 6, false, 3},  {"abc&am", 6, true, 0}, {"a&", 2, false, 1},    {"a&x", 3, false, 0},
        {"&amp;", 5, false, 0},   {"&quo", 4, false, 4},  {"&apos", 5, false, 5}, {"x&lt;y", 3, false, 2},
        {"&amp;&g", 7, false, 2}, {"&lt;b", 5, false, 0}, {"", 0, false, 0},      {"&ampx", 5, false, 0},
        {"& amp", 5, false, 0},   {"&a&", 3, false, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(split_xml_entity_holdback(c.text, c.end, c.closed), c.held) << c.text << " end " << c.end;
    }
}

}  // namespace
}  // namespace vantel_parlan::parsing
