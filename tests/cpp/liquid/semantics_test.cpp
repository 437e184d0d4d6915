// Behaviour of the reference engine beyond the golden suite: how numbers print, decimal-exact
// math filters, comparisons across types, loops, partial scoping and output of objects. Expected
// texts were produced by the reference implementation.
#include <gtest/gtest.h>

#include "test_support.hpp"

namespace {

using liquid_test::render;
using Json = nlohmann::ordered_json;

// Shared data for every case: nested object and list in h, floats whose size forces exponent form
// (1e20, 0.00001), an empty list and object, a non-ASCII string for character-counting filters,
// and a string that only starts with digits. Being ordered_json, h keeps a before b when printed.
const Json kData = Json::parse(R"({
  "h": {"a": 1, "b": [1, "x", null]}, "x": 5, "f": 1.5, "big": 1e20, "small": 0.00001, "arr": [1, 2, 3],
  "s": "hello", "n": null, "t": true, "e": [], "eh": {},
  "users": [{"name": "a", "age": 3}, {"name": "b", "age": 1}], "nested": [[1, 2], [3, [4]]],
  "uni": "h\u00e9llo w\u00f6rld \u00c0\u00c9", "str_num": "12abc"
})");

// One template and the exact text it must render to under kData with the default lenient options.
struct Case {
    const char* source;
    const char* expected;
};

// Renders each case in [begin, end) through the shared helper; ok is checked apart from text
// because a failed render puts its error text in text, so that failure message shows the error
// itself.
void run(const Case* begin, const Case* end) {
    for (const Case* c = begin; c != end; ++c) {
        auto got = render(c->source, kData);
        EXPECT_TRUE(got.ok) << c->source << ": " << got.text;
        EXPECT_EQ(got.text, c->expected) << c->source;
    }
}

// Floats print with a trailing .0 and switch to exponent form when large or small (1e20 gives
// 1.0e+20). Sums and products come out decimal-exact (0.1 plus 0.2 gives 0.3), while true division
// keeps every double digit (10 / 3.0 gives 3.3333333333333335). Integer division floors toward
// minus infinity and modulo takes the divisor's sign: 7 / -2 gives -4 and -7 modulo 3 gives 2.
TEST(LiquidSemantics, NumbersPrintAsTheReferencePrintsThem) {
    const Case cases[] = {
        {"{{ f }}|{{ big }}|{{ small }}|{{ 1.0 }}", "1.5|1.0e+20|1.0e-05|1.0"},
        {"{{ 100000000000000000.0 }}|{{ 1234567.125 }}", "1.0e+17|1234567.125"},
        {"{{ 123456789012345.6 }}|{{ 1234567890123456.7 }}", "123456789012345.6|1234567890123456.8"},
        {"{{ 0.1 | plus: 0.2 }}|{{ 1.1 | plus: 2.2 }}|{{ 0.1 | times: 3 }}|{{ 3 | times: 1.1 }}", "0.3|3.3|0.3|3.3"},
        {"{{ 7 | divided_by: -2 }}|{{ -7 | modulo: 3 }}|{{ 7.5 | modulo: 2 }}|{{ 2 | modulo: 0.7 }}", "-4|2|1.5|0.6"},
        {"{{ 10 | divided_by: 3.0 }}|{{ 5 | divided_by: 0.5 }}", "3.3333333333333335|10.0"},
        {"{{ 2.5 | round }}|{{ -2.5 | round }}|{{ 1.005 | round: 2 }}", "3|-3|1.01"},
        {"{{ 3 | at_least: 4.5 }}|{{ 3.0 | at_most: 4 }}|{{ -3.5 | abs }}|{{ '4.4' | ceil }}", "4.5|3.0|3.5|5"},
        {"{{ str_num | plus: 1 }}|{{ '3.5' | times: 2 }}|{{ '1.5' | plus: 0 }}", "13|7.0|1.5"},
        {"{{ x | size }}|{{ s.size.size }}", "8|8"},
    };
    run(std::begin(cases), std::end(cases));
}

// A hash prints in the reference's inspect form with => and nil, and lists print their elements
// joined with nothing, flattening nested ones (nested gives 1234). nil, empty and blank print
// nothing, and forloop prints its class name once per pass. The last case reads as 5, then nothing
// for s.first, then 1, 3, 2 and a1 for the first pair of h.
TEST(LiquidSemantics, ObjectsAndListsRender) {
    const Case cases[] = {
        {"{{ h }}", "{\"a\"=>1, \"b\"=>[1, \"x\", nil]}"},
        {"{{ arr }}|{{ nested }}|{{ h.b }}", "123|1234|1x"},
        {"{{ (1..4) }}|{{ (1..4) | join: ',' }}", "1..4|1,2,3,4"},
        {"{{ t }}{{ n }}{{ true }}{{ nil }}{{ empty }}{{ blank }}", "truetrue"},
        {"{% for i in arr %}{{ forloop }}{% endfor %}", "Liquid::ForloopDropLiquid::ForloopDropLiquid::ForloopDrop"},
        {"{{ s.size }}{{ s.first }}{{ arr.first }}{{ arr.last }}{{ h.size }}{{ h.first }}", "5132a1"},
    };
    run(std::begin(cases), std::end(cases));
}

// and/or group from the right: "false and true or true" is false and (true or true), so it gives
// f. The number 1 equals 1.0 but not the string '1'. A list does not contain '2' when it holds the
// number 2. Every matching when of a case runs, so 5 matches twice and prints fiveagain.
TEST(LiquidSemantics, ConditionsAndComparisons) {
    const Case cases[] = {
        {"{% if x > 3 and arr contains 2 or n %}y{% else %}n{% endif %}", "y"},
        {"{% if true or false and false %}t{% else %}f{% endif %}", "t"},
        {"{% if false and true or true %}t{% else %}f{% endif %}", "f"},
        {"{% if n > 3 %}y{% else %}n{% endif %}", "n"},
        {"{% if 1 == 1.0 %}eq{% endif %}{% if '1' == 1 %}seq{% endif %}{% if arr == arr %}aa{% endif %}", "eqaa"},
        {"{% if s contains 'ell' %}c{% endif %}{% if arr contains '2' %}s{% endif %}{% if h contains 'a' %}h{% endif "
         "%}",
         "ch"},
        {"{% case x %}{% when 5, 6 %}five{% when 5 %}again{% else %}other{% endcase %}", "fiveagain"},
        {"{% unless x == 5 %}no{% elsif true %}yes{% endunless %}", "yes"},
    };
    run(std::begin(cases), std::end(cases));
    // Ordering a string against a number fails the render rather than being false.
    auto mixed = render("{% if s > 3 %}y{% endif %}", kData);
    EXPECT_FALSE(mixed.ok);
}

// limit applies before reversed: [1, 2, 3] limited to [1, 2] and reversed gives i=2 (index 1,
// rindex 2), then i=1 (index 2, rindex 1), so the output is 212121. offset:continue resumes where
// the last loop over arr stopped. increment starts from a data key of the same name (x is 5,
// printing 5 and 6, then {{ x }} reads 7). An assigned y is separate, so its counter starts at 0
// while y still prints 9.
TEST(LiquidSemantics, LoopsCountersAndState) {
    const Case cases[] = {
        {"{% for i in arr reversed limit:2 %}{{ i }}{{ forloop.index }}{{ forloop.rindex }}{% endfor %}", "212121"},
        {"{% for i in arr limit:1 %}{{ i }}{% endfor %}{% for i in arr offset:continue %}{{ i }}{% endfor %}", "123"},
        {"{% for i in (1..3) %}{% for j in (1..2) %}{{ forloop.parentloop.index }}{{ j }}{% endfor %}{% endfor %}",
         "111221223132"},
        {"{% for k in h %}{{ k[0] }}={{ k[1] }};{% endfor %}|{% for c in s %}{{ c }}{% endfor %}", "a=1;b=1x;|hello"},
        {"{% increment x %}{% increment x %}{{ x }}|{% decrement q %}{% decrement q %}{{ q }}", "567|-1-2-2"},
        {"{% assign y = 9 %}{% increment y %}{{ y }}", "09"},
        {"{% cycle 'a','b' %}{% cycle 'a','b' %}{% cycle 'a','b' %}", "aba"},
        {"{% ifchanged %}a{% endifchanged %}{% ifchanged %}a{% endifchanged %}{% ifchanged %}b{% endifchanged %}",
         "ab"},
        {"{% tablerow i in arr cols:2 %}{{ i }}{% endtablerow %}",
         "<tr class=\"row1\">\n<td class=\"col1\">1</td><td class=\"col2\">2</td></tr>\n<tr class=\"row2\"><td "
         "class=\"col1\">3</td></tr>\n"},
    };
    run(std::begin(cases), std::end(cases));
}

// Text filters count characters, not bytes: uni is 14 characters, and capitalize lowercases the
// accented capitals after the first letter. split drops trailing empty pieces, so 'a,b,,c,,' gives
// 4. An empty separator splits into characters, and an empty replace pattern inserts the
// replacement between every character. A date string that cannot be read is returned unchanged.
TEST(LiquidSemantics, StringFilters) {
    const Case cases[] = {
        {"{{ uni | upcase }}|{{ uni | capitalize }}|{{ uni | size }}|{{ uni | truncate: 5 }}|{{ uni | slice: 1, 3 }}",
         "H\u00c9LLO W\u00d6RLD \u00c0\u00c9|H\u00e9llo w\u00f6rld \u00e0\u00e9|14|h\u00e9...|\u00e9ll"},
        {"{{ 'a b  c' | split: ' ' | join: '-' }}|{{ 'a,b,,c,,' | split: ',' | size }}|{{ 'abc' | split: '' | join: "
         "'.' }}",
         "a-b-c|4|a.b.c"},
        {"{{ '<p>hi</p><script>x</script>' | strip_html }}|{{ '&amp; <' | escape_once }}|{{ 'a b&c' | url_encode }}",
         "hi|&amp; &lt;|a+b%26c"},
        {"{{ 'hello world foo bar' | truncatewords: 2 }}|{{ 'hello' | truncate: 2, '' }}", "hello world...|he"},
        {"{{ 'hello' | replace: '', '-' }}|{{ 'hello' | replace_last: 'l', 'X' }}", "-h-e-l-l-o-|helXo"},
        {"{{ 'hello?' | base64_url_safe_encode }}|{{ 'aGVsbG8=' | base64_decode }}", "aGVsbG8_|hello"},
        {"{{ 1152098955 | date: '%Y-%m-%d %H:%M:%S %a %A %b %B %j %e %I %p %y' }}",
         "2006-07-05 11:29:15 Wed Wednesday Jul July 186  5 11 AM 06"},
        {"{{ 'Mar 5 2024 10:00' | date: '%F %T' }}|{{ 'nonsense' | date: '%Y' }}", "2024-03-05 10:00:00|nonsense"},
    };
    run(std::begin(cases), std::end(cases));
}

}  // namespace
