// Each limit on untrusted templates: a template exactly at the limit renders, one step past it
// fails with a clear error, and nothing crashes or hangs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jinja/jinja.hpp"

namespace vantel_parlan::jinja {
namespace {

using Json = nlohmann::ordered_json;

Result<std::string> render(const std::string& source, const Json& vars = Json::object(), Limits limits = {}) {
    Options options;
    options.trim_blocks = true;
    options.lstrip_blocks = true;
    options.limits = limits;
    Environment env(options);
    auto parsed = env.parse(source);
    if (!parsed) return parsed.error();
    return (*parsed)->render(vars);
}

std::string repeat(const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

void expect_error(const Result<std::string>& r, const std::string& fragment) {
    ASSERT_FALSE(r.ok()) << "rendered: " << r.value().substr(0, 200);
    EXPECT_NE(r.error().to_string().find(fragment), std::string::npos) << r.error().to_string();
}

TEST(JinjaLimits, ExpressionNestingDepth) {
    auto at = render("{{ " + repeat("(", kMaxNestingDepth) + "7" + repeat(")", kMaxNestingDepth) + " }}");
    ASSERT_TRUE(at.ok()) << at.error().to_string();
    EXPECT_EQ(*at, "7");
    auto past = render("{{ " + repeat("[", kMaxNestingDepth + 1) + repeat("]", kMaxNestingDepth + 1) + " }}");
    expect_error(past, "nested too deeply");
    // Far past the limit the parser still stops instead of exhausting the stack.
    expect_error(render("{{ " + repeat("(", 200000) + "1" + repeat(")", 200000) + " }}"), "nested too deeply");
    expect_error(render("{{ " + repeat("-", 200000) + "1 }}"), "nested too deeply");
}

TEST(JinjaLimits, StatementNestingDepth) {
    auto nested = [](std::size_t n) {
        return repeat("{% if true %}", n) + "x" + repeat("{% endif %}", n);
    };
    auto at = render(nested(kMaxNestingDepth));
    ASSERT_TRUE(at.ok()) << at.error().to_string();
    EXPECT_EQ(*at, "x");
    expect_error(render(nested(kMaxNestingDepth + 1)), "nested too deeply");
}

TEST(JinjaLimits, MacroCallDepth) {
    const std::string macro = "{% macro r(n) %}{% if n > 0 %}{{ r(n - 1) }}{% else %}bottom{% endif %}{% endmacro %}";
    // r(n) has n + 1 calls in progress at its deepest point.
    auto at = render(macro + "{{ r(" + std::to_string(kMaxCallDepth - 1) + ") }}");
    ASSERT_TRUE(at.ok()) << at.error().to_string();
    EXPECT_EQ(*at, "bottom");
    expect_error(render(macro + "{{ r(" + std::to_string(kMaxCallDepth) + ") }}"), "maximum call depth");
    // Unbounded recursion stops at the same place.
    expect_error(render("{% macro f() %}{{ f() }}{% endmacro %}{{ f() }}"), "maximum call depth");
}

TEST(JinjaLimits, EvaluationDepthAcrossMacrosStaysOnTheStack) {
    Limits limits;
    limits.max_call_depth = 100000;
    auto r = render("{% macro r(n) %}{% if n > 0 %}{{ (((r(n - 1)))) }}{% endif %}{% endmacro %}{{ r(50000) }}",
                    Json::object(), limits);
    expect_error(r, "maximum expression depth");
}

TEST(JinjaLimits, RangeLength) {
    auto at = render("{{ range(" + std::to_string(kMaxRangeLength) + ")|length }}");
    ASSERT_TRUE(at.ok()) << at.error().to_string();
    EXPECT_EQ(*at, std::to_string(kMaxRangeLength));
    expect_error(render("{{ range(" + std::to_string(kMaxRangeLength + 1) + ")|length }}"), "Range too big");
    expect_error(render("{{ range(0, 9223372036854775807)|length }}"), "Range too big");
}

TEST(JinjaLimits, StepBudget) {
    Limits limits;
    limits.max_steps = 10;
    auto at = render("{% for i in [1,2,3,4,5,6,7,8,9,10] %}{{ i }}{% endfor %}", Json::object(), limits);
    ASSERT_TRUE(at.ok()) << at.error().to_string();
    expect_error(render("{% for i in [1,2,3,4,5,6,7,8,9,10,11] %}{{ i }}{% endfor %}", Json::object(), limits),
                 "step budget");
}

TEST(JinjaLimits, NestedLoopsExhaustTheDefaultBudget) {
    auto r = render("{% for a in range(1000) %}{% for b in range(1000) %}{% for c in range(1000) %}{% endfor %}"
                    "{% endfor %}{% endfor %}");
    expect_error(r, "step budget");
}

TEST(JinjaLimits, OutputSize) {
    Limits limits;
    limits.max_output_bytes = 10;
    auto at = render("{{ 'x' * 10 }}", Json::object(), limits);
    ASSERT_TRUE(at.ok()) << at.error().to_string();
    EXPECT_EQ(*at, "xxxxxxxxxx");
    expect_error(render("{{ 'x' * 10 }}!", Json::object(), limits), "output too large");
    expect_error(render("{{ 'x' * 11 }}", Json::object(), limits), "too large");
    // Doubling a string in a loop stops at the cap rather than exhausting memory.
    expect_error(render("{% set ns = namespace(s='ab') %}{% for i in range(100) %}{% set ns.s = ns.s ~ ns.s %}"
                        "{% endfor %}"),
                 "too large");
}

TEST(JinjaLimits, SequenceLength) {
    Limits limits;
    limits.max_sequence_length = 8;
    auto at = render("{{ ([1, 2] * 4)|length }}", Json::object(), limits);
    ASSERT_TRUE(at.ok()) << at.error().to_string();
    EXPECT_EQ(*at, "8");
    expect_error(render("{{ ([1, 2] * 5)|length }}", Json::object(), limits), "list too long");
}

TEST(JinjaLimits, ValueDepth) {
    auto wrap = [](std::size_t times) {
        return "{% set ns = namespace(v=[]) %}{% for i in range(" + std::to_string(times) +
               ") %}{% set ns.v = [ns.v] %}{% endfor %}{{ ns.v|length }}";
    };
    // [] is one level deep; each wrap adds one.
    auto at = render(wrap(kMaxValueDepth - 1));
    ASSERT_TRUE(at.ok()) << at.error().to_string();
    EXPECT_EQ(*at, "1");
    expect_error(render(wrap(kMaxValueDepth)), "nested too deeply");
    expect_error(render(wrap(100000)), "nested too deeply");
}

TEST(JinjaLimits, JsonInputDepth) {
    Json deep = Json::array();
    for (std::size_t i = 0; i < kMaxValueDepth + 10; ++i) deep = Json::array({deep});
    expect_error(render("{{ x|length }}", Json{{"x", deep}}), "nested too deeply");
    Json ok = Json::array();
    for (std::size_t i = 0; i + 1 < kMaxValueDepth; ++i) ok = Json::array({ok});
    auto r = render("{{ x|length }}", Json{{"x", ok}});
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    EXPECT_EQ(*r, "1");
}

TEST(JinjaLimits, SelfReferenceDoesNotRecurseForever) {
    expect_error(render("{% set ns = namespace() %}{% set ns.me = [ns] %}{{ ns }}"), "nested too deeply");
    auto r = render("{% set ns = namespace() %}{% set ns.me = ns %}{{ ns.me.me.me is defined }}");
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    EXPECT_EQ(*r, "True");
}

}  // namespace
}  // namespace vantel_parlan::jinja

namespace vantel_parlan::jinja {
namespace {

// Field widths and precisions up to 1,048,576 give the exact text; one more fails instead of
// being cut down to the limit.
TEST(JinjaLimits, FormatWidthAndPrecision) {
    constexpr std::size_t kLimit = 1u << 20;
    const std::string at = std::to_string(kLimit), past = std::to_string(kLimit + 1);
    struct Case {
        std::string template_text;
        std::size_t length;  // of the output at the limit
    };
    const std::vector<Case> cases = {
        {"{{ '%0WIDTHd' % 1 }}", kLimit},
        {"{{ '%WIDTHs' % 'x' }}", kLimit},
        {"{{ '%*d' % (WIDTH, 1) }}", kLimit},
        {"{{ '{:>WIDTH}'.format(1) }}", kLimit},
        {"{{ '%.WIDTHf' % 1.5 }}", kLimit + 2},
        {"{{ '{:.WIDTHf}'.format(1.5) }}", kLimit + 2},
        {"{{ '%.WIDTHe' % 1.5 }}", kLimit + 6},
    };
    auto with = [](std::string text, const std::string& width) {
        text.replace(text.find("WIDTH"), 5, width);
        return text;
    };
    for (const Case& c : cases) {
        auto ok = render(with(c.template_text, at));
        ASSERT_TRUE(ok.ok()) << c.template_text << ": " << ok.error().to_string();
        EXPECT_EQ(ok->size(), c.length) << c.template_text;
        expect_error(render(with(c.template_text, past)), "format width or precision too large (limit 1048576)");
    }
    // Past the digits a double holds, its exact decimal expansion goes on with zeros.
    auto exact = render("{{ '%.400f' % 1.5 }}");
    ASSERT_TRUE(exact.ok()) << exact.error().to_string();
    EXPECT_EQ(*exact, "1.5" + std::string(399, '0'));
}

// Integers are 64-bit: values at the edge of the range are exact, larger ones from the caller's
// data fail rather than turning into floats that print a different number.
TEST(JinjaLimits, IntegersBeyondSixtyFourBits) {
    const Json data = {{"max", INT64_MAX}, {"min", INT64_MIN}};
    auto edge = render("{{ max }} {{ min }} {{ 2**62 - 1 + 2**62 }}", data);
    ASSERT_TRUE(edge.ok()) << edge.error().to_string();
    EXPECT_EQ(*edge, "9223372036854775807 -9223372036854775808 9223372036854775807");
    expect_error(render("{{ x }}", {{"x", std::uint64_t{1} << 63}}), "integer 9223372036854775808 is too large");
    expect_error(render("{{ x }}", {{"x", {UINT64_MAX}}}), "integer 18446744073709551615 is too large");
    expect_error(render("{{ 2**64 - 1 }}"), "integer overflow");
    expect_error(render("{{ max + 1 }}", data), "integer overflow");
}

TEST(JinjaLimits, TemplateSourceSize) {
    const std::string at = "{{ 'x' }}" + std::string(kMaxSourceBytes - 9, 'y');
    auto ok = render(at);
    ASSERT_TRUE(ok.ok()) << ok.error().to_string();
    EXPECT_EQ(ok->size(), kMaxSourceBytes - 8);
    expect_error(render(at + "y"), "template too large (1048577 bytes; limit 1048576)");
}

}  // namespace
}  // namespace vantel_parlan::jinja
