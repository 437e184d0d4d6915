// Model output the filter cannot read as what it claims to be keeps its specified result, and the
// log says what was dropped, with its first bytes; well-formed output logs nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/log.hpp"
#include "parsing/filter.hpp"

namespace vantel_parlan::parsing {
namespace {

struct Captured {
    std::vector<std::string> warnings;
};

std::vector<std::string> warnings_of(const std::vector<std::string>& tokens, FilterOptions options) {
    static Captured captured;
    captured.warnings.clear();
    log::set_sink([](log::Level level, std::string_view target, std::string_view message) {
        if (level == log::Level::Warning && target == log::kFilterTarget) captured.warnings.emplace_back(message);
    });
    FilterImpl filter(options);
    for (const auto& token : tokens) filter.write_decoded(token);
    filter.flush_partials();
    log::set_sink({});
    return captured.warnings;
}

TEST(DroppedOutputLog, SaysWhatWasDroppedOnceWithItsFirstBytes) {
    struct Case {
        const char* name;
        std::vector<std::string> tokens;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"well_formed",
         {"<|START_ACTION|>[\n  {\"tool_call_id\": \"0\", \"tool_name\": \"t\", ", "\"parameters\": {\"q\": 1}}\n]",
          "<|END_ACTION|>"},
         {}},
        {"name_before_id",
         {"<|START_ACTION|>[{\"tool_name\": \"lost\", ", "\"tool_call_id\": \"0\", \"parameters\": {}}]<|END_ACTION|>"},
         {"tool-call text that is not read as tool_call_id, tool_name or parameters is dropped: "
          "\"[{\"tool_name\": \"lost\", \""}},
        {"prose_in_the_section",
         {"<|START_ACTION|>I will call the tool now, it is a very long sentence that goes on and on and on.",
          "<|END_ACTION|>"},
         {"tool-call text that is not read as tool_call_id, tool_name or parameters is dropped: \"I will call the "
          "tool now, it is a very long sentence that goes o\"..."}},
        {"unterminated_at_flush",
         {"<|START_ACTION|>[{\"tool_call_id\": \"0\", \"tool_na"},
         {"unterminated tool-call section at the end of the stream; dropped: \"\"tool_na\""}},
        {"ended_by_a_token",
         {"<|START_ACTION|>[{\"tool_call_id\": \"0\", \"tool_na<|END_ACTION|>"},
         {"tool-call section ended by <|END_ACTION|> before its text could be read; dropped: \"\"tool_na\""}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(warnings_of(c.tokens, FilterOptions{}.vrk4()), c.expected) << c.name;
    }
}

// A typed parameter of a tagged call reaches the arguments as the model wrote it: the text is kept,
// and a call whose arguments are not one JSON value is reported when it ends (at the next call or at
// the end of the stream), however the text was split.
TEST(DroppedOutputLog, ToolCallArgumentsThatAreNotJson) {
    const auto call = [](const std::string& id, const std::string& value) {
        return "<cofl:tool_call id=\"" + id + "\" name=\"t\"><cofl:tool_param name=\"n\" string=\"false\">" + value +
               "</cofl:tool_param></cofl:tool_call>";
    };
    const std::string bad = "not a number";
    const std::string warning =
        "tool-call arguments are not valid JSON; passed on as written: \"{\"n\": not a number}\"";
    struct Case {
        const char* name;
        std::string section;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"valid_values", call("a", "12") + call("b", "[1, {\"x\": null}]"), {}},
        {"bad_value", call("a", bad), {warning}},
        {"bad_then_good", call("a", bad) + call("b", "true"), {warning}},
        {"good_then_bad", call("a", "1.5") + call("b", bad), {warning}},
        {"text_after_the_value",
         call("a", "1 2"),
         {"tool-call arguments are not valid JSON; passed on as written: \"{\"n\": 1 2}\""}},
    };
    FilterOptions options = FilterOptions{}.vrk5();
    options.stream_tool_actions = true;
    options.cofl_nested_xml = false;
    for (const Case& c : cases) {
        const std::string whole = "<|START_RESPONSE|><cofl:tool_calls>" + c.section + "</cofl:tool_calls>";
        EXPECT_EQ(warnings_of({whole}, options), c.expected) << c.name;
        std::vector<std::string> bytes;
        for (char ch : whole) bytes.emplace_back(1, ch);
        EXPECT_EQ(warnings_of(bytes, options), c.expected) << c.name << " byte by byte";
    }
}

TEST(DroppedOutputLog, ExcerptNeverCutsACharacter) {
    const std::string text = std::string(63, 'a') + "\u00e9" + "tail";
    EXPECT_EQ(log::excerpt(text), "\"" + std::string(63, 'a') + "\"...");
    EXPECT_EQ(log::excerpt("short"), "\"short\"");
}

}  // namespace
}  // namespace vantel_parlan::parsing
