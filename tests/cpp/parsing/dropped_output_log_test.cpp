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

TEST(DroppedOutputLog, ExcerptNeverCutsACharacter) {
    const std::string text = std::string(63, 'a') + "\u00e9" + "tail";
    EXPECT_EQ(log::excerpt(text), "\"" + std::string(63, 'a') + "\"...");
    EXPECT_EQ(log::excerpt("short"), "\"short\"");
}

}  // namespace
}  // namespace vantel_parlan::parsing
