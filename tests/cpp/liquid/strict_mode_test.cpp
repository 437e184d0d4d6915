// The strict setting the prompt renderer uses: writing a missing variable or calling an unknown
// filter fails the render, while a condition on a missing value is simply false.
#include <gtest/gtest.h>

#include "test_support.hpp"

namespace {

using liquid_test::render;
using liquid_test::strict_options;
using Json = nlohmann::ordered_json;

// n is null and flag is false so that present-but-empty values can be told apart from missing
// ones.
const Json kData = Json::parse(R"({"user": {"name": "Ada", "tags": ["a", "b"]}, "n": null, "flag": false})");

// A case that either renders to expected or, when expected is null, must fail with error_part
// somewhere in its error text.
struct StrictCase {
    const char* name;
    const char* source;
    const char* expected;  // nullptr when the render must fail
    // The empty default matches any error text, since find of an empty string returns 0.
    const char* error_part = "";
};

// Under strict settings only writing a missing value fails (output, echo, assign, or use as a
// filter argument). if, unless, case and comparisons treat it as nil. An index past the end of a
// present list renders empty instead of failing.
TEST(LiquidStrict, WritesAndConditions) {
    const StrictCase cases[] = {
        {"present variable", "{{ user.name }}", "Ada"},
        {"null value is present", "[{{ n }}]", "[]"},
        {"missing variable written", "{{ missing }}", nullptr, "undefined variable missing"},
        {"missing key written", "{{ user.age }}", nullptr, "undefined variable user.age"},
        {"missing variable through a filter", "{{ missing | upcase }}", nullptr, "undefined variable missing"},
        {"missing variable as a filter argument", "{{ user.name | append: missing }}", nullptr, "undefined variable"},
        {"missing variable echoed", "{% echo missing %}", nullptr, "undefined variable"},
        {"missing variable assigned", "{% assign x = missing %}", nullptr, "undefined variable"},
        {"missing index", "{{ user.tags[5] }}", ""},
        {"unknown filter", "{{ user.name | shout }}", nullptr, "undefined filter shout"},
        {"condition on a missing variable", "{% if missing %}yes{% else %}no{% endif %}", "no"},
        {"condition on a missing key", "{% if user.age and user.age > 3 %}old{% else %}unknown{% endif %}", "unknown"},
        {"comparison with a missing value", "{% if missing == 'x' %}a{% elsif missing != 'x' %}b{% endif %}", "b"},
        {"unless on a missing value", "{% unless user.email %}no email{% endunless %}", "no email"},
        {"case on a missing value", "{% case missing %}{% when 1 %}one{% else %}none{% endcase %}", "none"},
        {"size of a present list", "{{ user.tags.size }}", "2"},
        {"assigned variable is defined", "{% assign x = 'v' %}{{ x }}", "v"},
        {"loop variable is defined", "{% for t in user.tags %}{{ t }}{{ forloop.index }}{% endfor %}", "a1b2"},
        {"false is a value", "{{ flag }}", "false"},
    };
    for (const auto& c : cases) {
        // strict_options turns on both the variable and the filter switch.
        auto got = render(c.source, kData, strict_options());
        if (c.expected == nullptr) {
            EXPECT_FALSE(got.ok) << c.name << ": rendered \"" << got.text << "\"";
            // text holds Error::to_string, so the search covers the prefix as well as the message.
            EXPECT_NE(got.text.find(c.error_part), std::string::npos) << c.name << ": " << got.text;
        } else {
            EXPECT_TRUE(got.ok) << c.name << ": " << got.text;
            EXPECT_EQ(got.text, c.expected) << c.name;
        }
    }
}

// With default options, missing values print nothing and an unknown filter returns its input
// unchanged, so shout leaves Ada.
TEST(LiquidStrict, LenientSettingRendersNothingAndPassesUnknownFiltersThrough) {
    EXPECT_EQ(render("[{{ missing }}][{{ user.age }}]", kData).text, "[][]");
    EXPECT_EQ(render("{{ user.name | shout }}", kData).text, "Ada");
}

// Each switch governs only its own failure: strict filters still print a missing variable as
// empty, and strict variables still pass an unknown filter through.
TEST(LiquidStrict, SwitchesAreIndependent) {
    vantel_parlan::liquid::RenderOptions only_filters;
    only_filters.strict_filters = true;
    EXPECT_EQ(render("[{{ missing }}]", kData, only_filters).text, "[]");
    EXPECT_FALSE(render("{{ user.name | shout }}", kData, only_filters).ok);

    vantel_parlan::liquid::RenderOptions only_variables;
    only_variables.strict_variables = true;
    EXPECT_EQ(render("{{ user.name | shout }}", kData, only_variables).text, "Ada");
    EXPECT_FALSE(render("{{ missing }}", kData, only_variables).ok);
}

}  // namespace
