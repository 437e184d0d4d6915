/*
 * Checks the vision generation parser by feeding it text containing [visual_element] blocks and
 * comparing a JSON rendering of the result against expected JSON built by small helpers. The run
 * function turns either outcome, a parsed generation or a parse error, into one JSON shape, so
 * each table of cases needs only one equality per row. The success cases cover how text and
 * element segments split, which keys a block recognises, and how bbox values are read. The error
 * cases cover rejected bbox values and unclosed blocks.
 */
#include <gtest/gtest.h>

#include <string>

#include "vision/vision.hpp"

namespace vantel_parlan::vision {
namespace {

using Json = nlohmann::ordered_json;

// One table row: name labels a failure, input is raw model text, and expected is exactly what run
// must return for it.
struct VisionCase {
    const char* name;
    std::string input;
    Json expected;  // the serialised generation, or {"error": display text}
};

// Folds both variants of the parse result into Json. An error becomes a one-key object holding its
// display text, and anything else goes through to_json, so a test never branches on which variant
// came back.
Json run(std::string_view input) {
    const VisionParseResult result = parse_vision_generation(input);
    if (const auto* error = std::get_if<VisionParseError>(&result)) return {{"error", error->to_string()}};
    return to_json(std::get<VisionGeneration>(result));
}

// These builders produce the expected JSON. Key order inside each object matters, because
// ordered_json equality compares entries in insertion order; that is how the "field order is
// fixed" row can fail.
Json text(std::string s) { return {{"type", "text"}, {"text", std::move(s)}}; }
Json element(Json e) { return {{"type", "element"}, {"element", std::move(e)}}; }
Json segments(Json list) { return {{"segments", std::move(list)}}; }
// Keys follow corner order, so bbox(1, 2, 3, 4) means top-left (1, 2) and bottom-right (3, 4).
Json bbox(int a, int b, int c, int d) {
    return {{"top_left_x", a}, {"top_left_y", b}, {"bottom_right_x", c}, {"bottom_right_y", d}};
}
// Mirrors the shape run builds for a VisionParseError, so expected errors compare with the same
// EXPECT_EQ as successes.
Json error(std::string message) { return {{"error", std::move(message)}}; }

TEST(VisionParser, SegmentsAndElements) {
    // The limits row writes the minimum as -2147483647 - 1 because the literal 2147483648 does not
    // fit in int before the minus is applied.
    const VisionCase cases[] = {
        {"empty", "", segments(Json::array())},
        {"no markers", "  plain\ntext \n", segments({text("  plain\ntext \n")})},
        {"element then text", "[visual_element]\ntype: table\nbbox: 0,0,10,10\n[/visual_element]\nHi",
         segments({element({{"type", "table"}, {"bbox", bbox(0, 0, 10, 10)}}), text("Hi")})},
        {"text around", "Intro\n[visual_element]\ntype: chart\n[/visual_element]\nOutro",
         segments({text("Intro\n"), element({{"type", "chart"}}), text("Outro")})},
        {"blank line between blocks",
         "[visual_element]\ntype: a\n[/visual_element]\n\n[visual_element]\ntype: b\n[/visual_element]\n",
         segments({element({{"type", "a"}}), text("\n"), element({{"type", "b"}})})},
        {"markers with blanks and CRLF", " \t[visual_element] \r\ntype: x\r\n\t[/visual_element]\r\n",
         segments({element({{"type", "x"}})})},
        {"markers are exact and case-sensitive", "[Visual_Element]\n[visual_element] x\n",
         segments({text("[Visual_Element]\n[visual_element] x\n")})},
        {"stray closing marker is text", "a\n[/visual_element]\nb", segments({text("a\n[/visual_element]\nb")})},
        {"blocks do not nest", "[visual_element]\ntype: outer\n[visual_element]\n[/visual_element]\nafter",
         segments({element({{"type", "outer\n[visual_element]"}}), text("after")})},
        {"body without keys", "[visual_element]\nfree text\n[/visual_element]\n", segments({element({{"type", ""}})})},
        {"empty description is present", "[visual_element]\ntype: t\ndescription:\n[/visual_element]\n",
         segments({element({{"type", "t"}, {"description", ""}})})},
        {"unknown and capitalised keys continue the current value",
         "[visual_element]\nType: dropped\ntitle: Revenue\ncolor: red\nType: chart\n[/visual_element]\n",
         segments({element({{"type", ""}, {"title", "Revenue\ncolor: red\nType: chart"}})})},
        {"space before colon is no key", "[visual_element]\ntype: a\ntype : b\n[/visual_element]\n",
         segments({element({{"type", "a\ntype : b"}})})},
        {"multi-line html keeps indentation",
         "[visual_element]\nhtml: <table>\n  <tr><td>1</td></tr>\n</table>\n[/visual_element]\n",
         segments({element({{"type", ""}, {"html", "<table>\n  <tr><td>1</td></tr>\n</table>"}})})},
        {"later key wins", "[visual_element]\ntype: a\ntype: b\n[/visual_element]\n",
         segments({element({{"type", "b"}})})},
        {"field order is fixed",
         "[visual_element]\nhtml: h\ntitle: t\ndescription: d\nbbox: 1,2,3,4\ntype: x\n[/visual_element]\n",
         segments({element(
             {{"type", "x"}, {"bbox", bbox(1, 2, 3, 4)}, {"description", "d"}, {"title", "t"}, {"html", "h"}})})},
        {"bbox with blanks and empty pieces",
         "[visual_element]\nbbox: 10,20,,30,40,\n[/visual_element]\n[visual_element]\nbbox: "
         "+5,-0,007,8\n[/visual_element]\n",
         segments({element({{"type", ""}, {"bbox", bbox(10, 20, 30, 40)}}),
                   element({{"type", ""}, {"bbox", bbox(5, 0, 7, 8)}})})},
        {"bbox limits", "[visual_element]\nbbox: -2147483648, 2147483647, 0, 0\n[/visual_element]",
         segments({element({{"type", ""}, {"bbox", bbox(-2147483647 - 1, 2147483647, 0, 0)}})})},
    };
    // Streaming the name makes a failing EXPECT_EQ report which row broke, and later rows still
    // run.
    for (const auto& c : cases) EXPECT_EQ(run(c.input), c.expected) << c.name;
}

TEST(VisionParser, Errors) {
    // Offsets in messages count bytes. In the first row "ab\n" is 3 bytes, so the block is
    // reported at offset 3, its line start, even though two spaces come before the marker. The
    // last row shows that one bad block turns the whole result into an error and drops the valid
    // block before it.
    const VisionCase cases[] = {
        {"unclosed at line start", "ab\n  [visual_element]\ntype: x\n",
         error("unclosed [visual_element] starting at byte offset 3")},
        {"three numbers", "[visual_element]\nbbox: 10, 20, 30\n[/visual_element]",
         error("invalid bbox value: 10, 20, 30")},
        {"brackets", "[visual_element]\nbbox: [10, 20, 30, 40]\n[/visual_element]",
         error("invalid bbox value: [10, 20, 30, 40]")},
        {"overflow", "[visual_element]\nbbox: 1,2,3,2147483648\n[/visual_element]",
         error("invalid bbox value: 1,2,3,2147483648")},
        {"fraction", "[visual_element]\nbbox: 1.5,2,3,4\n[/visual_element]", error("invalid bbox value: 1.5,2,3,4")},
        {"sign alone", "[visual_element]\nbbox: -,2,3,4\n[/visual_element]", error("invalid bbox value: -,2,3,4")},
        {"five numbers", "[visual_element]\nbbox: 1,2,3,4,5\n[/visual_element]",
         error("invalid bbox value: 1,2,3,4,5")},
        {"later block fails the whole parse",
         "[visual_element]\nbbox: 1,2,3,4\n[/visual_element]\n[visual_element]\nbbox: x\n[/visual_element]\n",
         error("invalid bbox value: x")},
    };
    // Each row is compared with the whole error object, so a match checks both the exact message
    // and that no segments came back.
    for (const auto& c : cases) EXPECT_EQ(run(c.input), c.expected) << c.name;
}

}  // namespace
}  // namespace vantel_parlan::vision
