// The engine's public face: errors as values with line numbers, immutable templates rendered many
// times and from several threads, and partials only from the caller's map.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "test_support.hpp"

namespace {

using liquid_test::render;
using vantel_parlan::liquid::ErrorKind;
using vantel_parlan::liquid::Partials;
using vantel_parlan::liquid::RenderOptions;
using vantel_parlan::liquid::Template;
using Json = nlohmann::ordered_json;

TEST(LiquidApi, SyntaxErrorsCarryTheirLine) {
    struct Case {
        const char* source;
        std::size_t line;
        const char* message_part;
    };
    const Case cases[] = {
        {"line one\nline two\n{% nosuchtag %}", 3, "Unknown tag 'nosuchtag'"},
        {"{% if x %}\n\n{% endfor %}", 3, "endfor"},
        {"a\n{% for x in y %}\nno end", 2, "'for' tag was never closed"},
        {"a\nb\n{{ x | }}", 3, "Expected id"},
        {"{{ ok }}\n{{ 'unterminated }", 2, "not properly terminated"},
        {"{% liquid\nassign a = 1\nnosuch b\n%}", 3, "Unknown tag 'nosuch'"},
        {"{% comment %}\n{% raw %}", 2, "'raw' tag was never closed"},
    };
    for (const auto& c : cases) {
        auto parsed = Template::parse(c.source);
        ASSERT_FALSE(parsed.ok()) << c.source;
        EXPECT_EQ(parsed.error().kind, ErrorKind::Syntax) << c.source;
        EXPECT_EQ(parsed.error().line, c.line) << c.source << ": " << parsed.error().to_string();
        EXPECT_NE(parsed.error().message.find(c.message_part), std::string::npos) << parsed.error().message;
        // rfind with start position 0 can only match at the very start, so comparing the result to
        // 0 checks that to_string begins with the syntax-error prefix.
        EXPECT_EQ(parsed.error().to_string().rfind("Liquid syntax error (line " + std::to_string(c.line) + "): ", 0),
                  0u)
            << parsed.error().to_string();
    }
}

// A render error carries kind Render and the line of the output that failed. Inside a loop, that
// is the line of the failing expression in the body, not the line of the for.
TEST(LiquidApi, RenderErrorsCarryTheirLine) {
    auto got = render("a\nb\n{{ 1 | divided_by: 0 }}");
    ASSERT_FALSE(got.ok);
    EXPECT_EQ(got.error.kind, ErrorKind::Render);
    EXPECT_EQ(got.error.line, 3u);
    EXPECT_EQ(got.text, "Liquid error (line 3): divided by 0");
    auto in_loop = render("{% for i in (1..2) %}\n{{ 'x' | append: 1, 2 }}{% endfor %}");
    ASSERT_FALSE(in_loop.ok);
    EXPECT_EQ(in_loop.error.line, 2u);
}

// One parsed template serves renders with different data; the empty list giving "" shows that
// nothing carries over from the first render.
TEST(LiquidApi, ParseOnceRenderMany) {
    auto parsed = Template::parse(
        "{% for u in users %}{{ u.name | upcase }}{% unless forloop.last %}, {% endunless %}{% endfor %}");
    ASSERT_TRUE(parsed.ok());
    const Template& t = parsed.value();
    EXPECT_EQ(t.render(Json::parse(R"({"users":[{"name":"a"},{"name":"b"}]})")).value(), "A, B");
    EXPECT_EQ(t.render(Json::parse(R"({"users":[]})")).value(), "");
    EXPECT_EQ(t.render(Json::parse(R"({"users":[{"name":"c"}]})")).value(), "C");
}

// Eight threads share one const template, each rendering 200 times with n = k + round % 5. For n =
// 3 the expected text is aba, then 0 from increment (counters restart each render), then the total
// 6, which gives aba06. Each thread writes only its own slot of failures, so no counter is shared,
// and the checks run after join.
TEST(LiquidApi, RendersAreIndependentAcrossThreads) {
    auto parsed = Template::parse(
        "{% assign total = 0 %}{% for i in (1..n) %}{% assign total = total | plus: i %}{% cycle 'a', 'b' %}{% endfor "
        "%}"
        "{% increment c %}{{ total }}");
    ASSERT_TRUE(parsed.ok());
    const Template t = parsed.value();
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (int k = 0; k < 8; ++k) {
        threads.emplace_back([&, k] {
            for (int round = 0; round < 200; ++round) {
                int n = k + round % 5;
                std::string expected;
                for (int i = 1; i <= n; ++i) expected += (i % 2 == 1) ? "a" : "b";
                expected += "0" + std::to_string(n * (n + 1) / 2);
                auto out = t.render(Json{{"n", n}});
                if (!out || out.value() != expected) ++failures[static_cast<std::size_t>(k)];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int f : failures) EXPECT_EQ(f, 0);
}

// Partials come only from the map passed to render: with no map, include fails saying none were
// given. include sees the caller's variables (card and x), while render sees none but the named
// arguments, so it gives [|] or [|arg]. A missing partial and one that fails to parse both fail
// with the partial's name in the text.
TEST(LiquidApi, PartialsComeOnlyFromTheCallersMap) {
    auto without = render("{% include 'card' %}");
    ASSERT_FALSE(without.ok);
    EXPECT_NE(without.text.find("none were given"), std::string::npos) << without.text;
    auto render_without = render("{% render 'card' %}");
    EXPECT_FALSE(render_without.ok);

    Partials partials{{"card", "[{{ card }}|{{ x }}]"}, {"broken", "{% if %}"}};
    Json data{{"x", "outer"}, {"card", "c"}};
    EXPECT_EQ(render("{% include 'card' %}", data, {}, &partials).text, "[c|outer]");
    EXPECT_EQ(render("{% render 'card' %}", data, {}, &partials).text, "[|]");
    EXPECT_EQ(render("{% render 'card', x: 'arg' %}", data, {}, &partials).text, "[|arg]");
    auto missing = render("{% include 'nope' %}", data, {}, &partials);
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.text.find("nope"), std::string::npos);
    auto broken = render("{% include 'broken' %}", data, {}, &partials);
    EXPECT_FALSE(broken.ok);
    EXPECT_NE(broken.text.find("broken"), std::string::npos) << broken.text;
}

// Null data counts as an empty object; an array or a string fails the render.
TEST(LiquidApi, VariablesMustBeAnObjectOrNull) {
    auto parsed = Template::parse("[{{ x }}]");
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed.value().render(Json()).value(), "[]");
    EXPECT_FALSE(parsed.value().render(Json::array({1, 2})).ok());
    EXPECT_FALSE(parsed.value().render(Json("text")).ok());
}

// Keys are added out of alphabetical order; the loop and first must follow insertion order, giving
// zeta first rather than alpha.
TEST(LiquidApi, DataKeepsItsInsertionOrder) {
    Json data = Json::object();
    data["h"]["zeta"] = 1;
    data["h"]["alpha"] = 2;
    data["h"]["mid"] = 3;
    EXPECT_EQ(render("{% for p in h %}{{ p[0] }}{% endfor %}|{{ h | first | first }}", data).text, "zetaalphamid|zeta");
}

// Some of these may render; the test only requires that any failure comes back as a value with
// non-empty text.
TEST(LiquidApi, HostileTemplatesFailCleanly) {
    const char* sources[] = {
        "{{",
        "{%",
        "{% if",
        "{{ 'a }}",
        "{% for %}",
        "{% raw %}",
        "{% comment %}",
        "{{ (1..) }}",
        "{% case %}",
        "{% cycle %}",
        "{% tablerow %}",
        "{% include %}",
        "{% render x %}",
        "{% liquid if %}",
        "{{ a[[[[ }}",
        "{% if a ==== b %}{% endif %}",
        "{{ '\xff\xfe' | upcase | slice: 0 }}",
        "{% doc %}{% doc %}{% enddoc %}",
    };
    for (const char* s : sources) {
        auto got = render(s);
        if (!got.ok) {
            EXPECT_FALSE(got.text.empty()) << s;
        }
    }
}

}  // namespace
