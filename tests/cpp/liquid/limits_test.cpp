// Every limit holds at its value and fails one past it, with a message that names it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../small_thread.hpp"
#include "liquid/value.hpp"
#include "test_support.hpp"

namespace {

using liquid_test::render;
using vantel_parlan::liquid::Limits;
using vantel_parlan::liquid::Partials;
using vantel_parlan::liquid::RenderOptions;
using vantel_parlan::liquid::Value;
using Json = nlohmann::ordered_json;

std::string nested_ifs(std::size_t depth) {
    std::string s;
    for (std::size_t i = 0; i < depth; ++i) s += "{% if true %}";
    s += "x";
    for (std::size_t i = 0; i < depth; ++i) s += "{% endif %}";
    return s;
}

TEST(LiquidLimits, NestingDepthIsTheReferences) {
    EXPECT_EQ(Limits::kMaxNestingDepth, 100u);
    auto at_limit = render(nested_ifs(100));
    EXPECT_TRUE(at_limit.ok) << at_limit.text;
    EXPECT_EQ(at_limit.text, "x");
    auto past = render(nested_ifs(101));
    EXPECT_FALSE(past.ok);
    EXPECT_NE(past.text.find("Nesting too deep"), std::string::npos) << past.text;
}

// Nesting the engine accepts must not crash a worker thread with a small stack: parser and
// renderer stop on the stack the thread has left, with a message saying so.
TEST(LiquidLimits, NestingAtTheLimitOnASmallThreadStack) {
    using vantel_parlan::test_support::kSmallStackBytes;
    using vantel_parlan::test_support::run_on_thread_with_stack;
    const std::string expression_at_limit = "{{ a" + std::string(50, '[') + "0" + std::string(50, ']') + " }}ok";
    for (const std::string& source : {nested_ifs(99), nested_ifs(100), expression_at_limit}) {
        liquid_test::Rendered small, large;
        run_on_thread_with_stack(kSmallStackBytes, [&] { small = render(source); });
        run_on_thread_with_stack(8u << 20, [&] { large = render(source); });
        EXPECT_TRUE(large.ok) << large.text;
        EXPECT_TRUE(small.ok || small.text.find("for the stack of this thread") != std::string::npos) << small.text;
        if (small.ok) {
            EXPECT_EQ(small.text, large.text);
        }
    }
    liquid_test::Rendered past;
    run_on_thread_with_stack(kSmallStackBytes, [&] { past = render(nested_ifs(101)); });
    EXPECT_FALSE(past.ok);
    EXPECT_NE(past.text.find("Nesting too deep"), std::string::npos) << past.text;
}

// Text made of openers that never close keeps every byte, and costs one pass: each '<' used to
// search the rest of the text again.
TEST(LiquidLimits, StripHtmlOfUnclosedOpeners) {
    struct Case {
        std::string input;
        std::string expected;
    };
    std::string many_comments;
    for (int i = 0; i < (1 << 16); ++i) many_comments += "<!--";
    const std::vector<Case> cases = {
        {many_comments, many_comments}, {std::string(1 << 18, '<'), std::string(1 << 18, '<')},
        {many_comments + "-->x", "x"},  {"a<b>c<!-- d -->e<script>f</script>g<style>h</style>i<j", "acegi<j"},
        {"<script>a<b>c", "ac"},
    };
    for (const Case& c : cases) {
        auto got = render("{{ s | strip_html }}", Json{{"s", c.input}});
        ASSERT_TRUE(got.ok) << got.text;
        EXPECT_EQ(got.text, c.expected) << c.input.substr(0, 40);
    }
}

// Integers are 64-bit: results at the edge of the range are exact, one past it fails rather than
// turning into a float that prints a different number.
TEST(LiquidLimits, IntegerRange) {
    const Json data = {
        {"max", INT64_MAX}, {"min", INT64_MIN}, {"above", std::uint64_t{1} << 63}, {"all_ones", UINT64_MAX}};
    struct Case {
        std::string source;
        std::string expected;  // empty: must fail with an overflow message
    };
    const std::vector<Case> cases = {
        {"{{ max }} {{ min }}", "9223372036854775807 -9223372036854775808"},
        {"{{ 9223372036854775806 | plus: 1 }}", "9223372036854775807"},
        {"{{ max | plus: 1 }}", ""},
        {"{{ -9223372036854775807 | minus: 1 }}", "-9223372036854775808"},
        {"{{ min | minus: 1 }}", ""},
        {"{{ 1 | minus: min }}", ""},
        {"{{ -9223372036854775807 | abs }}", "9223372036854775807"},
        {"{{ min | abs }}", ""},
        {"{{ -9223372036854775808 | divided_by: -1 }}", ""},
        {"{{ max | times: 2 }}", ""},
        {"{{ above }}", ""},
        {"{{ all_ones }}", ""},
        // Literals: a float would print a different number than the one written.
        {"{{ 9223372036854775807 }} {{ -9223372036854775808 }}", "9223372036854775807 -9223372036854775808"},
        {"{{ 9223372036854775808 }}", ""},
        {"{{ -9223372036854775809 }}", ""},
        {"{{ 5.5 | round: 99999999999999999999 }}", ""},
        {"{% if x == 123456789012345678901234567890 %}{% endif %}", ""},
    };
    for (const Case& c : cases) {
        auto got = render(c.source, data);
        if (c.expected.empty()) {
            EXPECT_FALSE(got.ok) << c.source << " gave " << got.text;
            EXPECT_TRUE(got.text.find("integer") != std::string::npos) << c.source << ": " << got.text;
        } else {
            EXPECT_TRUE(got.ok) << c.source << ": " << got.text;
            EXPECT_EQ(got.text, c.expected) << c.source;
        }
    }
}

// Substring search on repetitive text, where a naive search backtracks at every position.
TEST(LiquidLimits, ContainsOnRepetitiveText) {
    const Json data = {
        {"h", std::string(3000, 'a')}, {"n", std::string(1000, 'a') + "b"}, {"m", std::string(1000, 'a')}};
    auto got = render("{% if h contains n %}1{% else %}0{% endif %}{% if h contains m %}1{% else %}0{% endif %}", data);
    ASSERT_TRUE(got.ok) << got.text;
    EXPECT_EQ(got.text, "01");
}

TEST(LiquidLimits, TemplateSourceSize) {
    const std::size_t limit = Limits::kMaxSourceBytes;
    const std::string at = "{{ 'x' }}" + std::string(limit - 9, 'y');
    auto ok = render(at);
    ASSERT_TRUE(ok.ok) << ok.text;
    EXPECT_EQ(ok.text.size(), limit - 8);
    auto past = render(at + "y");
    EXPECT_FALSE(past.ok);
    EXPECT_NE(past.text.find("Template too large (1048577 bytes; limit 1048576)"), std::string::npos) << past.text;
}

TEST(LiquidLimits, NestingCountsAcrossPartials) {
    // 60 blocks in the template and 60 in the partial: each parses, but together they nest too deep.
    Partials partials{{"inner", nested_ifs(60)}};
    auto outer = "{% for i in (1..1) %}" + nested_ifs(59) + "{% endfor %}";
    outer.replace(outer.find('x'), 1, "{% include 'inner' %}");
    auto got = render(outer, Json::object(), {}, &partials);
    EXPECT_FALSE(got.ok);
    EXPECT_NE(got.text.find("Nesting too deep"), std::string::npos) << got.text;
}

TEST(LiquidLimits, ExpressionNestingIsBounded) {
    std::string deep(5000, '[');
    auto got = render("{{ a" + deep + " }}");
    EXPECT_FALSE(got.ok);
}

// A partial that includes itself until a counter runs out.
std::string recursion_source(const char* tag) {
    return std::string("{% assign n = n | minus: 1 %}{% if n > 0 %}{% ") + tag + " 'self' %}{% endif %}";
}

TEST(LiquidLimits, PartialDepth) {
    RenderOptions options;
    options.limits.max_partial_depth = 10;
    options.limits.max_nesting_depth = 100;
    Partials partials{{"self", recursion_source("include")}};
    // Starting from n = 10 the partial runs 10 partials deep: at the limit.
    auto at_limit = render("{% include 'self' %}done", Json{{"n", 10}}, options, &partials);
    EXPECT_TRUE(at_limit.ok) << at_limit.text;
    EXPECT_EQ(at_limit.text, "done");
    auto past = render("{% include 'self' %}done", Json{{"n", 11}}, options, &partials);
    EXPECT_FALSE(past.ok);
    EXPECT_NE(past.text.find("include/render depth limit"), std::string::npos) << past.text;
}

TEST(LiquidLimits, PartialDepthForRender) {
    RenderOptions options;
    options.limits.max_partial_depth = 10;
    Partials partials{{"self", "{% if n > 0 %}{% assign m = n | minus: 1 %}{% render 'self', n: m %}{% endif %}"}};
    EXPECT_TRUE(render("{% render 'self', n: 9 %}", Json::object(), options, &partials).ok);
    auto past = render("{% render 'self', n: 10 %}", Json::object(), options, &partials);
    EXPECT_FALSE(past.ok);
    EXPECT_NE(past.text.find("include/render depth limit"), std::string::npos) << past.text;
}

TEST(LiquidLimits, UnboundedSelfInclusionStops) {
    Partials partials{{"loop", "{% include 'loop' %}"}};
    auto got = render("{% include 'loop' %}", Json::object(), {}, &partials);
    EXPECT_FALSE(got.ok);
    EXPECT_NE(got.text.find("depth limit"), std::string::npos) << got.text;
}

TEST(LiquidLimits, StepBudgetChargesEmptyLoopIterations) {
    RenderOptions options;
    options.limits.max_steps = 1001;  // the for node itself, then one step per iteration
    auto at_limit = render("{% for i in (1..1000) %}{% endfor %}", Json::object(), options);
    EXPECT_TRUE(at_limit.ok) << at_limit.text;
    auto past = render("{% for i in (1..1001) %}{% endfor %}", Json::object(), options);
    EXPECT_FALSE(past.ok);
    EXPECT_NE(past.text.find("step budget"), std::string::npos) << past.text;
}

TEST(LiquidLimits, HugeRangesStopAtTheBudgetWithoutBeingBuilt) {
    RenderOptions options;
    options.limits.max_steps = 1'000'000;
    auto got = render("{% for i in (1..1000000000000) %}{% for j in (1..1000000000000) %}{% endfor %}{% endfor %}",
                      Json::object(), options);
    EXPECT_FALSE(got.ok);
    EXPECT_NE(got.text.find("step budget"), std::string::npos) << got.text;
    auto tablerow = render("{% tablerow i in (1..1000000000000) %}{% endtablerow %}", Json::object(), options);
    EXPECT_FALSE(tablerow.ok);
    auto reversed = render("{% for i in (1..1000000000000) reversed %}{% endfor %}", Json::object(), options);
    EXPECT_FALSE(reversed.ok);
    auto joined = render("{{ (1..1000000000000) | join }}", Json::object(), options);
    EXPECT_FALSE(joined.ok);
}

TEST(LiquidLimits, OutputSize) {
    RenderOptions options;
    options.limits.max_output_bytes = 10;
    auto at_limit = render("{{ s }}", Json{{"s", "0123456789"}}, options);
    EXPECT_TRUE(at_limit.ok) << at_limit.text;
    auto past = render("{{ s }}", Json{{"s", "0123456789a"}}, options);
    EXPECT_FALSE(past.ok);
    EXPECT_NE(past.text.find("output size limit"), std::string::npos) << past.text;
}

TEST(LiquidLimits, DoublingStringsAndListsStopAtTheSizeLimit) {
    RenderOptions options;
    options.limits.max_output_bytes = 1 << 20;
    auto strings = render("{% assign s = 'ab' %}{% for i in (1..64) %}{% assign s = s | append: s %}{% endfor %}",
                          Json::object(), options);
    EXPECT_FALSE(strings.ok);
    EXPECT_NE(strings.text.find("output size limit"), std::string::npos) << strings.text;
    auto lists =
        render("{% assign a = 'a,b' | split: ',' %}{% for i in (1..64) %}{% assign a = a | concat: a %}{% endfor %}",
               Json::object(), options);
    EXPECT_FALSE(lists.ok);
    EXPECT_NE(lists.text.find("output size limit"), std::string::npos) << lists.text;
    auto captures = render(
        "{% capture s %}ab{% endcapture %}{% for i in (1..64) %}{% capture s %}{{ s }}{{ s }}{% endcapture %}{% endfor "
        "%}",
        Json::object(), options);
    EXPECT_FALSE(captures.ok);
    EXPECT_NE(captures.text.find("output size limit"), std::string::npos) << captures.text;
}

TEST(LiquidLimits, DeepDataDoesNotExhaustTheStack) {
    // Built by moving, since copying JSON this deep would itself recurse too far.
    auto make_deep = [] {
        Json deep = Json::array();
        for (int i = 0; i < 100000; ++i) {
            Json outer = Json::array();
            outer.push_back(std::move(deep));
            deep = std::move(outer);
        }
        return deep;
    };
    // Both keys exist before the deep values move in, so that no reallocation copies them.
    Json data = Json::object();
    data["a"] = nullptr;
    data["b"] = nullptr;
    data["a"] = make_deep();
    data["b"] = make_deep();
    auto got = render("{% if a == b %}eq{% endif %}{{ a | join }}{{ a }}", data);
    EXPECT_TRUE(got.ok) << got.text;
}

}  // namespace

namespace {

// A string costs one step per kBytesPerStep bytes a filter reads or builds: the output node and
// the filter call cost one each, reading the string the rest.
TEST(LiquidLimits, TextCostsStepsByItsBytes) {
    const Json data = {{"s", std::string(Limits::kBytesPerStep * 100, 'a')}};
    RenderOptions options;
    options.limits.max_steps = 102;
    auto at = render("{{ s | size }}", data, options);
    ASSERT_TRUE(at.ok) << at.text;
    EXPECT_EQ(at.text, std::to_string(Limits::kBytesPerStep * 100));
    options.limits.max_steps = 101;
    auto past = render("{{ s | size }}", data, options);
    EXPECT_FALSE(past.ok);
    EXPECT_NE(past.text.find("step budget"), std::string::npos) << past.text;
}

// Each filter and comparison is charged by the bytes and elements it touches: on a small
// operand it fits a small budget, on a large one it does not, however few calls it takes.
TEST(LiquidLimits, FiltersAndComparisonsAreChargedByWhatTheyTouch) {
    const std::vector<std::string> templates = {
        "{{ s | upcase | size }}",
        "{{ s | append: 'x' | size }}",
        "{{ s | replace: 'a', 'b' | size }}",
        "{% if s == t %}1{% endif %}",
        "{% if s contains 'b' %}1{% endif %}",
        "{% if l contains -1 %}1{% endif %}",
        "{% if l == m %}1{% endif %}",
        "{{ l | uniq | size }}",
        "{{ l | join: ',' | size }}",
        "{{ l | sort | first }}",
    };
    auto data = [](std::size_t n) {
        Json l = Json::array();
        for (std::size_t i = 0; i < n; ++i) l.push_back(i);
        return Json{{"s", std::string(n, 'a')}, {"t", std::string(n, 'a')}, {"l", l}, {"m", l}};
    };
    const Json small = data(100);
    const Json large = data(200000);
    RenderOptions options;
    options.limits.max_steps = 2000;
    for (const auto& source : templates) {
        auto fits = render(source, small, options);
        EXPECT_TRUE(fits.ok) << source << ": " << fits.text;
        auto past = render(source, large, options);
        EXPECT_FALSE(past.ok) << source;
        EXPECT_NE(past.text.find("step budget"), std::string::npos) << source << ": " << past.text;
    }
}

// Work that ran for tens of seconds when only nodes and iterations were charged now ends with
// the default budget, with a budget error.
TEST(LiquidLimits, HostileWorkEndsWithinTheDefaultBudget) {
    const std::string big =
        "{% assign s = 'aaaaaaaa' %}{% for i in (1..19) %}{% assign s = s | append: s %}{% endfor %}";
    const std::vector<std::string> templates = {
        big + "{% for i in (1..100000) %}{% assign u = s | upcase %}{% endfor %}",
        big + "{% for i in (1..100000) %}{% assign u = s | size %}{% endfor %}",
        big + "{% assign t = s | upcase | downcase %}{% for i in (1..100000) %}{% if s == t %}{% endif %}{% endfor %}",
        "{% assign l = (1..100000) | join: ',' | split: ',' %}{% for i in (1..100000) %}"
        "{% if l contains 'x' %}{% endif %}{% endfor %}",
        "{% assign l = (1..100000) | join: ',' | split: ',' %}{% for i in (1..100000) %}{% assign u = l | uniq %}"
        "{% endfor %}",
    };
    for (const auto& source : templates) {
        auto got = render(source);
        EXPECT_FALSE(got.ok) << source;
        EXPECT_TRUE(got.text.find("step budget") != std::string::npos ||
                    got.text.find("allocation limit") != std::string::npos)
            << source << ": " << got.text;
    }
}

// uniq finds duplicates by hash with Ruby's eql?: 1 and 1.0 stay apart, equal maps are one.
TEST(LiquidLimits, UniqKeepsItsEqualityWhileHashing) {
    const Json data = {
        {"v",
         Json::parse(
             R"([1, 1.0, 1, "1", "a", "a", [1, 2], [1, 2], [2, 1], {"k": 1}, {"k": 1}, null, null, true, true, false])")}};
    auto got = render("{% assign u = v | uniq %}{{ u | size }}:{% for x in u %}{{ x }};{% endfor %}", data);
    ASSERT_TRUE(got.ok) << got.text;
    // The list is flattened first, as Ruby's uniq on a template's input is.
    EXPECT_EQ(got.text, "9:1;1.0;1;a;2;{\"k\"=>1};;true;false;") << got.text;
}

// Bytes built in one render: output, captures and the strings and lists filters make.
TEST(LiquidLimits, AllocationLimit) {
    const Json data = {{"s", std::string(100, 'a')}};
    struct Case {
        std::string source;
        std::size_t bytes;
    };
    const std::vector<Case> cases = {
        {"{{ s }}", 100},                                         // output only: the variable is not copied
        {"ab{{ s }}", 102},                                       // text and output
        {"{{ s | upcase | size }}", 100 + 3},                     // the upper-cased copy, then "100"
        {"{% capture c %}{{ s }}{% endcapture %}", 100},          // a captured block
        {"{{ s | split: '' | size }}", 100 * sizeof(Value) + 3},  // the list, then "100"
    };
    for (const auto& c : cases) {
        RenderOptions options;
        options.limits.max_allocated_bytes = c.bytes;
        auto at = render(c.source, data, options);
        EXPECT_TRUE(at.ok) << c.source << ": " << at.text;
        options.limits.max_allocated_bytes = c.bytes - 1;
        auto past = render(c.source, data, options);
        EXPECT_FALSE(past.ok) << c.source;
        EXPECT_NE(past.text.find("allocation limit"), std::string::npos) << c.source << ": " << past.text;
    }
}

TEST(LiquidLimits, IntegerExtremesStayDefined) {
    struct Case {
        const char* source;
        const char* expected;
    };
    const Case cases[] = {
        {"{% for i in (1..3) limit: 9223372036854775807 offset: 2 %}{{ i }}{% endfor %}", "3"},
        {"{{ (-9223372036854775808..9223372036854775807) | size }}", "9223372036854775807"},
        {"{{ 'abc' | truncate: -9223372036854775808 }}", "..."},
        {"{{ -9223372036854775808 | minus: -9223372036854775808 }}", "0"},
        {"{% tablerow i in (1..3) limit: 9223372036854775807 offset: 9223372036854775807 %}{% endtablerow %}",
         "<tr class=\"row1\">\n</tr>\n"},
        {"{{ 9223372036854775807 | date: '%Y' }}", "9223372036854775807"},
    };
    for (const auto& c : cases) {
        auto got = liquid_test::render(c.source);
        EXPECT_TRUE(got.ok) << c.source << ": " << got.text;
        EXPECT_EQ(got.text, c.expected) << c.source;
    }
}

}  // namespace
