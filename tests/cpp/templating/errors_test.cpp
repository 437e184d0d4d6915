/*
 * Checks the library's error type. Each factory gives its kind and a display text made of a fixed
 * prefix and the detail, and the kinds keep fixed ordinal values. ParlanResult carries either a
 * value or an error, and the error's detail survives a move out of the result.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error/parlan_error.hpp"

namespace {

using vantel_parlan::error::ParlanError;
using vantel_parlan::error::ParlanErrorKind;
using vantel_parlan::error::ParlanResult;

TEST(ParlanError, EveryKindShowsItsPrefixAndPayload) {
    struct Case {
        ParlanError error;
        ParlanErrorKind kind;
        std::string text;
    };
    // Unknown takes no detail and shows a fixed text. Liquid and Jinja errors share one prefix and
    // differ only in kind.
    const std::vector<Case> cases = {
        {ParlanError::unknown(), ParlanErrorKind::Unknown, "unknown parlan error"},
        {ParlanError::json_serialization("EOF while parsing"), ParlanErrorKind::JsonSerialization,
         "JSON serialization error: EOF while parsing"},
        {ParlanError::liquid_template("unknown tag 'foo'"), ParlanErrorKind::LiquidTemplate,
         "Template parsing error: unknown tag 'foo'"},
        {ParlanError::jinja_template("unexpected end of template"), ParlanErrorKind::JinjaTemplate,
         "Template parsing error: unexpected end of template"},
        {ParlanError::template_validation("tool message[3] missing tool_call_id"), ParlanErrorKind::TemplateValidation,
         "Template validation error: tool message[3] missing tool_call_id"},
        {ParlanError::vision_parse("unclosed element"), ParlanErrorKind::VisionParse,
         "Vision generation parse error: unclosed element"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.kind(), c.kind) << c.text;
        EXPECT_EQ(c.error.to_string(), c.text);
    }
}

// Reordering or inserting a kind changes these numbers and fails here.
TEST(ParlanError, KindOrdinalsAreFixed) {
    EXPECT_EQ(static_cast<int>(ParlanErrorKind::Unknown), 0);
    EXPECT_EQ(static_cast<int>(ParlanErrorKind::JsonSerialization), 1);
    EXPECT_EQ(static_cast<int>(ParlanErrorKind::LiquidTemplate), 2);
    EXPECT_EQ(static_cast<int>(ParlanErrorKind::JinjaTemplate), 3);
    EXPECT_EQ(static_cast<int>(ParlanErrorKind::TemplateValidation), 4);
    EXPECT_EQ(static_cast<int>(ParlanErrorKind::VisionParse), 5);
}

TEST(ParlanError, ResultHoldsEitherTheValueOrTheError) {
    // Both a plain value and a ParlanError convert implicitly to the result.
    ParlanResult<std::string> good = std::string("prompt");
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(*good, "prompt");

    ParlanResult<std::string> bad = ParlanError::template_validation("x");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().to_string(), "Template validation error: x");
    // detail() gives the payload without the kind's prefix.
    const ParlanError moved = std::move(bad).error();
    EXPECT_EQ(moved.detail(), "x");
}

}  // namespace
