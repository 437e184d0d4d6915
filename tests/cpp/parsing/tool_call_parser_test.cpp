// The facade routes each section to the reader the options select, and no damaged section text,
// however it is split, crashes a reader, consumes more than it was given, cuts a character or
// moves a call's index backwards.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "text/utf8.hpp"
#include "tool_call_test_support.hpp"

namespace vantel_parlan::parsing {
namespace {

using testing::call;

TEST(ToolCallParser, RoutesByTheTaggedOptions) {
    const std::string json = R"([{"tool_call_id": "j", "tool_name": "a", "parameters": {"x": 1}}])";
    const std::string flat =
        R"(<cofl:tool_call id="f" name="a"><cofl:tool_param name="x" string="false">1</cofl:tool_param></cofl:tool_call>)";
    const std::string nested =
        R"(<cofl:tool_call id="n" name="a"><cofl:value name="x" type="json">1</cofl:value></cofl:tool_call>)";
    const std::string all = json + flat + nested;
    // The JSON settings find only the array; the tagged calls after it yield nothing.
    EXPECT_EQ(testing::run_whole(testing::json_settings(false), all), (std::vector{call(0, "j", "a", R"({"x": 1})")}));
    // Both tagged readers see both tool calls; each reads only its own parameter form.
    EXPECT_EQ(testing::run_whole(testing::flat_settings(false), all),
              (std::vector{call(0, "f", "a", R"({"x": 1})"), call(1, "n", "a", "{}")}));
    EXPECT_EQ(testing::run_whole(testing::nested_settings(false), all),
              (std::vector{call(0, "f", "a", "{}"), call(1, "n", "a", R"({"x": 1})")}));
}

TEST(ToolCallParser, DamagedSectionsInRandomPieces) {
    // One source per reader form, each with escapes, entities and nesting. The second JSON call
    // writes its id key as "tool_call".
    const std::string sources[] = {
        R"([{"tool_call_id": "0", "tool_name": "a\"b", "parameters": {"q": "x \"y\" \\ z", "n": [1, {"k": null}], "b": true}}, )"
        R"({"tool_call": "1", "tool_name": "c", "parameters": {}}])",
        R"(<cofl:tool_call id="a&amp;" name="t"><cofl:tool_param name="q" string="true">x &lt; y &amp;&amp; "z"</cofl:tool_param>)"
        R"(<cofl:tool_param name="n" string="false">[1]</cofl:tool_param></cofl:tool_call>)",
        R"(<cofl:tool_call id="i" name="t"><cofl:value name="d" type="dict"><cofl:value name="l" type="list">)"
        R"(<cofl:value type="json">1</cofl:value><cofl:value type="raw">a &amp; "b"</cofl:value></cofl:value></cofl:value></cofl:tool_call>)",
    };
    // Each fragment can open or close a string, escape, tag, entity or bracket, or is a multibyte
    // character. Inserted at random, they damage the structure in the ways a reader most often
    // meets.
    const std::string fragments[] = {"\"",
                                     "\\",
                                     "<",
                                     "</",
                                     "&am",
                                     "{",
                                     "}",
                                     "[",
                                     "]",
                                     ",",
                                     ":",
                                     "\u00e9",
                                     "\u3000",
                                     "</cofl:value>",
                                     "<cofl:value type=\"dict\">",
                                     "</cofl:tool_call>",
                                     "\"parameters\": {\"",
                                     "\"tool_call_id\": \""};
    // Six reader settings; each round picks one at random.
    const ToolCallSettings settings[] = {
        testing::json_settings(false), testing::json_settings(true),    testing::flat_settings(false),
        testing::flat_settings(true),  testing::nested_settings(false), testing::nested_settings(true, true),
    };
    // The fixed seed makes every run produce the same texts, so a failure shown by SCOPED_TRACE
    // can be replayed.
    std::mt19937 random(7);
    for (int round = 0; round < 3000; ++round) {
        std::string text = sources[random() % std::size(sources)];
        // Doubling the source gives every text at least two calls, so the index has to move on
        // within a run.
        text += text;
        // Between zero and three edits per round.
        for (int edit = static_cast<int>(random() % 4); edit > 0; --edit) {
            // Positions run from 0 to size inclusive and move forward to a character boundary, so
            // an insert never lands inside a multibyte character.
            std::size_t at = random() % (text.size() + 1);
            while (at < text.size() && !text::is_char_boundary(text, at)) ++at;
            if (random() % 2 == 0) {
                text.insert(at, fragments[random() % std::size(fragments)]);
            } else {
                // An erase removes up to 11 bytes, and its end is also pushed to a boundary so no
                // partial character is left behind.
                std::size_t end = std::min(text.size(), at + random() % 12);
                while (end < text.size() && !text::is_char_boundary(text, end)) ++end;
                text.erase(at, end - at);
            }
        }
        const ToolCallSettings& setting = settings[random() % std::size(settings)];
        SCOPED_TRACE(text);
        ToolCallParser parser(setting);
        testing::SectionFeeder feeder(parser);
        std::size_t start = 0;
        while (start < text.size()) {
            // Writes of 1 to 9 bytes, lengthened to the next character boundary.
            std::size_t end = std::min(text.size(), start + 1 + random() % 9);
            while (end < text.size() && !text::is_char_boundary(text, end)) ++end;
            feeder.write(text.substr(start, end - start));
            // About one write in 40 is followed by a section end, so sections also close in the
            // middle of a call.
            if (random() % 40 == 0) feeder.end_section();
            start = end;
        }
        feeder.end_section();
        std::uint64_t last_index = 0;
        for (const FilterOutput& output : feeder.outputs()) {
            // Every output of a tool-call reader must carry a tool-call delta.
            ASSERT_TRUE(output.tool_call_delta.has_value());
            const FilterToolCallDelta& delta = *output.tool_call_delta;
            // Indexes may repeat but never go down, across all sections of the run.
            EXPECT_GE(delta.index, last_index);
            last_index = delta.index;
            // Every emitted string must be valid UTF-8, which fails if a reader cut a multibyte
            // character.
            EXPECT_TRUE(text::is_valid(delta.id) && text::is_valid(delta.name) &&
                        text::is_valid(delta.arguments_delta));
            if (delta.param_delta) {
                EXPECT_TRUE(text::is_valid(delta.param_delta->value_delta));
            }
        }
    }
}

}  // namespace
}  // namespace vantel_parlan::parsing
