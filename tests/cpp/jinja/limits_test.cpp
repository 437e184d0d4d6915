// Each limit on untrusted templates: a template exactly at the limit renders, one step past it
// fails with a clear error, and nothing crashes or hangs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jinja/jinja.hpp"
#include "jinja/value.hpp"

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

Limits with_steps(std::uint64_t steps) {
    Limits limits;
    limits.max_steps = steps;
    return limits;
}

Limits with_allocation(std::size_t bytes) {
    Limits limits;
    limits.max_allocated_bytes = bytes;
    return limits;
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
    auto nested = [](std::size_t n) { return repeat("{% if true %}", n) + "x" + repeat("{% endif %}", n); };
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
    auto r = render(
        "{% for a in range(1000) %}{% for b in range(1000) %}{% for c in range(1000) %}{% endfor %}"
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
    // Doubling a string in a loop stops at the cap rather than exhausting memory (with the
    // default budget the bytes it copies run out of steps first).
    Limits unbudgeted;
    unbudgeted.max_steps = UINT64_MAX;
    expect_error(render("{% set ns = namespace(s='ab') %}{% for i in range(100) %}{% set ns.s = ns.s ~ ns.s %}"
                        "{% endfor %}",
                        Json::object(), unbudgeted),
                 "too large");
    expect_error(render("{% set ns = namespace(s='ab') %}{% for i in range(100) %}{% set ns.s = ns.s ~ ns.s %}"
                        "{% endfor %}"),
                 "step budget");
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
        {"{{ '%0WIDTHd' % 1 }}", kLimit},       {"{{ '%WIDTHs' % 'x' }}", kLimit},
        {"{{ '%*d' % (WIDTH, 1) }}", kLimit},   {"{{ '{:>WIDTH}'.format(1) }}", kLimit},
        {"{{ '%.WIDTHf' % 1.5 }}", kLimit + 2}, {"{{ '{:.WIDTHf}'.format(1.5) }}", kLimit + 2},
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

// A string costs one step per kBytesPerStep bytes read: reading its length reads all of it.
TEST(JinjaLimits, TextCostsStepsByItsBytes) {
    const Json vars = {{"s", std::string(kBytesPerStep * 100, 'a')}};
    auto at = render("{{ s|length }}", vars, with_steps(100));
    ASSERT_TRUE(at.ok()) << at.error().to_string();
    EXPECT_EQ(*at, std::to_string(kBytesPerStep * 100));
    expect_error(render("{{ s|length }}", vars, with_steps(99)), "step budget");
}

// Each operation is charged by the bytes and elements it touches: once on a small operand it
// fits a small budget, on a large one it does not, however few iterations or calls it takes.
TEST(JinjaLimits, OperationsAreChargedByWhatTheyTouch) {
    const std::vector<std::string> templates = {
        "{{ s|upper|length }}",   "{{ (s ~ 'x')|length }}",
        "{{ (s + 'x')|length }}", "{{ s == t }}",
        "{{ s != t }}",           "{{ s < t }}",
        "{{ 'b' in s }}",         "{{ s.replace('a', 'b')|length }}",
        "{{ s.upper()|length }}", "{{ s|center(3)|length }}",
        "{{ s is lower }}",       "{% for c in s %}{% endfor %}",
        "{{ -1 in l }}",          "{{ l == m }}",
        "{{ [[l]] == [[m]] }}",   "{{ [l] in [[m]] }}",
        "{{ l|unique|length }}",  "{{ l|join(',')|length }}",
        "{{ l|sort|first }}",     "{{ (l + m)|length }}",
        "{{ dict(p)|length }}",
    };
    auto vars = [](std::size_t n) {
        Json l = Json::array();
        Json p = Json::array();
        for (std::size_t i = 0; i < n; ++i) {
            l.push_back(i);
            p.push_back(Json::array({i, i}));
        }
        return Json{{"s", std::string(n, 'a')}, {"t", std::string(n, 'a')}, {"l", l}, {"m", l}, {"p", p}};
    };
    const Json small = vars(100);
    const Json large = vars(200000);
    for (const auto& source : templates) {
        auto fits = render(source, small, with_steps(2000));
        EXPECT_TRUE(fits.ok()) << source << ": " << fits.error().to_string();
        auto past = render(source, large, with_steps(2000));
        ASSERT_FALSE(past.ok()) << source;
        EXPECT_NE(past.error().to_string().find("step budget"), std::string::npos)
            << source << ": " << past.error().to_string();
    }
}

// Work that took tens of seconds when only loop iterations were charged now ends with the
// default budget: each case either renders or fails with a budget error.
TEST(JinjaLimits, HostileWorkEndsWithinTheDefaultBudget) {
    const std::vector<std::string> templates = {
        "{% set s = 'a' * 4000000 %}{% for i in range(100000) %}{% set u = s|upper %}{% endfor %}",
        "{% set s = 'a' * 4000000 %}{% for i in range(100000) %}{% set u = s ~ 'x' %}{% endfor %}",
        "{% set s = 'a' * 4000000 %}{% set t = 'a' * 4000000 %}{% for i in range(100000) %}{% set u = s == t %}"
        "{% endfor %}",
        "{% set s = 'a' * 4000000 %}{% for i in range(100000) %}{% set u = s|length %}{% endfor %}",
        "{% set l = range(100000)|list %}{% for i in range(100000) %}{% set u = -1 in l %}{% endfor %}",
        "{% macro f(n, s) %}{% if n > 0 %}{{ f(n - 1, s|upper) }}{{ f(n - 1, s|replace('a', 'b')) }}{% endif %}"
        "{% endmacro %}{{ f(40, 'a' * 100000)|length }}",
        "{% set l = range(100000)|list %}{% for i in range(100000) %}{% set u = l|unique %}{% endfor %}",
    };
    for (const auto& source : templates) {
        auto r = render(source);
        ASSERT_FALSE(r.ok()) << source;
        const std::string message = r.error().to_string();
        EXPECT_TRUE(message.find("step budget") != std::string::npos ||
                    message.find("allocation limit") != std::string::npos)
            << source << ": " << message;
    }
}

// unique finds duplicates by hash, with Python's equality: 1, 1.0 and True are one key, maps
// equal whatever their order, case folded unless asked not to. Expected lists from Jinja2.
TEST(JinjaLimits, UniqueKeepsPythonEqualityWhileHashing) {
    struct Case {
        const char* source;
        const char* expected;
    };
    const Case cases[] = {
        {"{{ [1, 1.0, True, 'a', 'A', 2, 2.5, 2.5] | unique | list }}", "[1, 'a', 2, 2.5]"},
        {"{{ ['x', 'X', 'y'] | unique(case_sensitive=true) | list }}", "['x', 'X', 'y']"},
        {"{{ [0.0, -0.0, 0, False] | unique | list }}", "[0.0]"},
        {"{{ [(1, 2), (1.0, 2), (2, 1)] | unique | list }}", "[(1, 2), (2, 1)]"},
        {"{{ [{'k': 'a'}, {'k': 'A'}, {'k': 'b'}] | unique(attribute='k') | map(attribute='k') | list }}",
         "['a', 'b']"},
        {"{{ [none, none, '', 0] | unique | list }}", "[None, '', 0]"},
        {"{{ range(50000) | map('string') | unique | list | length }}", "50000"},
    };
    for (const auto& c : cases) {
        auto r = render(c.source);
        ASSERT_TRUE(r.ok()) << c.source << ": " << r.error().to_string();
        EXPECT_EQ(*r, c.expected) << c.source;
    }
}

// Bytes built in one render: output, strings and lists made along the way, each counted once.
TEST(JinjaLimits, AllocationLimit) {
    const Json vars = {{"s", std::string(100, 'a')}};
    struct Case {
        std::string source;
        std::size_t bytes;  // what the render builds
    };
    const std::vector<Case> cases = {
        {"{{ s }}", 100},                                              // output only: the variable is not copied
        {"{{ 'x' * 10 }}", 20},                                        // the string, then the output
        {"{{ s|upper|length }}", 100 + 3},                             // the upper-cased copy, then "100"
        {"{{ ([0] * 1000)|length }}", 1000 * kCountedValueBytes + 4},  // the list, then "1000"
        {"{% set x %}{{ s }}{% endset %}", 100},                       // a captured block
    };
    for (const auto& c : cases) {
        auto at = render(c.source, vars, with_allocation(c.bytes));
        EXPECT_TRUE(at.ok()) << c.source << ": " << at.error().to_string();
        auto past = render(c.source, vars, with_allocation(c.bytes - 1));
        ASSERT_FALSE(past.ok()) << c.source;
        EXPECT_NE(past.error().to_string().find("allocation limit"), std::string::npos)
            << c.source << ": " << past.error().to_string();
    }
    // A list too large for the budget fails before it is built.
    expect_error(render("{{ (range(100000)|list * 40)|join(',') }}"), "allocation limit");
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
