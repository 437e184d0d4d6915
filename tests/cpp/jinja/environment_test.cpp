// The public interface as the prompt renderer uses it: options, a replaced tojson filter,
// templates added by name, errors with positions, value conversion, concurrent renders.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "jinja/jinja.hpp"

namespace vantel_parlan::jinja {
namespace {

using Json = nlohmann::ordered_json;

// trim_blocks drops the first newline after a block tag, and lstrip_blocks drops the spaces before
// a block tag on its line, as in standard Jinja.
Options chat_options() {
    Options options;
    options.trim_blocks = true;
    options.lstrip_blocks = true;
    return options;
}

// The replacement appends "|positional|keyword" argument counts. Output shows `m|tojson` got 0 and
// 0, while `tojson(indent=2)` got 0 positional and 1 keyword, and its indent is ignored. Keys keep
// input order, b before a.
TEST(JinjaEnvironment, ReplacedTojsonFilterReceivesValueAndArguments) {
    Environment env(chat_options());
    env.set_filter("tojson",
                   [](const Value& input, const std::vector<Value>& args, const KeywordArgs& kwargs) -> Result<Value> {
                       auto json = input.to_json();
                       if (!json) return Error{"cannot serialize to JSON: " + json.error().message};
                       std::string suffix = "|" + std::to_string(args.size()) + "|" + std::to_string(kwargs.size());
                       return Value::string(json->dump() + suffix, true);
                   });
    // add_template returns an error only on failure, so an empty result means the template was
    // added.
    ASSERT_FALSE(env.add_template("chat_template.jinja", "{{ m|tojson }} {{ m.b|tojson(indent=2) }}"));
    auto r = env.render("chat_template.jinja", Json::parse(R"({"m": {"b": [1, 2.5, null], "a": "é"}})"));
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    EXPECT_EQ(*r, R"({"b":[1,2.5,null],"a":"é"}|0|0 [1,2.5,null]|0|1)");
}

// The filter's error text passes through unchanged, and the line recorded is that of the
// expression that called it.
TEST(JinjaEnvironment, FilterErrorFailsRenderWithLine) {
    Environment env(chat_options());
    env.set_filter("tojson", [](const Value& input, const std::vector<Value>&, const KeywordArgs&) -> Result<Value> {
        auto json = input.to_json();
        if (!json) return Error{"cannot serialize to JSON"};
        return Value::string(json->dump());
    });
    // `missing` is undefined, so to_json fails inside the filter.
    ASSERT_FALSE(env.add_template("t", "line one\n{{ missing|tojson }}"));
    auto r = env.render("t", Json::object());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "cannot serialize to JSON");
    EXPECT_EQ(r.error().line, 2u);
    EXPECT_NE(r.error().to_string().find("line 2"), std::string::npos);
}

TEST(JinjaEnvironment, SyntaxErrorsCarryLineColumnAndText) {
    Environment env(chat_options());
    auto err = env.add_template("bad", "ok\n  {{ 1 + }}");
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->line, 2u);
    EXPECT_EQ(err->column, 10u);
    EXPECT_NE(err->to_string().find("line 2, column 10"), std::string::npos) << err->to_string();
    auto unknown = env.add_template("bad", "{% if x %}\n{% frobnicate %}{% endif %}");
    ASSERT_TRUE(unknown.has_value());
    EXPECT_EQ(unknown->line, 2u);
    EXPECT_NE(unknown->message.find("frobnicate"), std::string::npos);
    // A failed add leaves no template behind.
    EXPECT_FALSE(env.render("bad", Json::object()).ok());
}

TEST(JinjaEnvironment, RuntimeErrorsCarryTheTemplateLine) {
    Environment env(chat_options());
    ASSERT_FALSE(env.add_template("t", "a\nb\n{% if x %}\n{{ raise_exception('stop here') }}\n{% endif %}"));
    auto r = env.render("t", Json{{"x", true}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "stop here");
    EXPECT_EQ(r.error().line, 4u);
}

TEST(JinjaEnvironment, GenerationBlockRendersItsBody) {
    Environment env(chat_options());
    // The generation tag adds nothing of its own; each pass prints only its body.
    ASSERT_FALSE(env.add_template("t", "{% for m in ms %}{% generation %}[{{ m }}]{% endgeneration %}{% endfor %}"));
    auto r = env.render("t", Json{{"ms", {"a", "b"}}});
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    EXPECT_EQ(*r, "[a][b]");
}

// With default options, an unknown template name fails. Variables must be an object: an array is
// refused, while null counts as no variables.
TEST(JinjaEnvironment, MissingTemplateAndBadVariables) {
    Environment env;
    EXPECT_FALSE(env.render("nope", Json::object()).ok());
    ASSERT_FALSE(env.add_template("t", "{{ 1 }}"));
    EXPECT_FALSE(env.render("t", Json::array({1})).ok());
    auto null_vars = env.render("t", Json());
    ASSERT_TRUE(null_vars.ok());
    EXPECT_EQ(*null_vars, "1");
}

// The prepared-map form of the variables renders as their JSON form does, errors included.
TEST(JinjaEnvironment, PreparedVariablesRenderAsJson) {
    Environment env(chat_options());
    struct Case {
        const char* source;
        const char* variables;
    };
    // Each pair is rendered from JSON and from a prepared Value. The cases cover ordering,
    // items(), undefined tests, a failing attribute chain, null and array variables, and an
    // integer too large for the engine.
    const Case cases[] = {
        {"{{ a }}|{{ b|tojson }}|{{ c.x[1] }}", R"({"a": "é", "b": [1, 2.5, null, true], "c": {"x": [0, "two"]}})"},
        {"{% for k, v in m.items() %}{{ k }}={{ v }};{% endfor %}{{ m|length }}", R"({"m": {"z": 1, "a": 2}})"},
        {"{{ missing is defined }}{{ a + 1 }}", R"({"a": 41})"},
        {"{{ a.b.c }}", R"({"a": 1})"},  // fails the same way in both forms
        {"{{ 1 }}", "null"},
        {"{{ 1 }}", "[1]"},
        {"{{ 1 }}", R"({"a": 18446744073709551615})"},
    };
    for (const auto& c : cases) {
        auto parsed = env.parse(c.source);
        ASSERT_TRUE(parsed.ok()) << c.source;
        const Json json = Json::parse(c.variables);
        auto from_json = (*parsed)->render(json);
        // Integers past the 64-bit range have no engine value: the conversion itself fails.
        auto value = Value::from_json(json);
        // Only the 2^64-1 case fails conversion, and the JSON render must then fail with the same
        // message.
        if (!value.ok()) {
            ASSERT_FALSE(from_json.ok()) << c.variables;
            EXPECT_EQ(from_json.error().message, value.error().message);
            continue;
        }
        auto prepared = (*parsed)->render(*value);
        // Success or failure must agree, and on failure both the message and the line must match.
        ASSERT_EQ(from_json.ok(), prepared.ok()) << c.source << " " << c.variables;
        if (from_json.ok()) {
            EXPECT_EQ(*prepared, *from_json) << c.source;
        } else {
            EXPECT_EQ(prepared.error().message, from_json.error().message) << c.source;
            EXPECT_EQ(prepared.error().line, from_json.error().line) << c.source;
        }
    }
}

// With max_value_depth 3, the first document sits at the limit and the second one level past it.
// Both forms must give the same outcome and the same message.
TEST(JinjaEnvironment, PreparedVariablesMeetTheSameLimits) {
    Options options;
    options.limits.max_value_depth = 3;
    Environment env(options);
    ASSERT_FALSE(env.add_template("t", "{{ v|length }}"));
    const Json at_limit = Json::parse(R"({"v": [[[1]]]})");
    const Json past_limit = Json::parse(R"({"v": [[[[1]]]]})");
    for (const Json* json : {&at_limit, &past_limit}) {
        auto value = Value::from_json(*json);
        // Conversion does not check the depth limit; only the render refuses the deeper value.
        ASSERT_TRUE(value.ok());
        auto from_json = env.render("t", *json);
        auto prepared = env.render("t", *value);
        ASSERT_EQ(prepared.ok(), from_json.ok()) << json->dump();
        if (!prepared.ok()) {
            EXPECT_EQ(prepared.error().message, from_json.error().message);
        }
    }
    EXPECT_TRUE(env.render("t", *Value::from_json(at_limit)).ok());
    EXPECT_FALSE(env.render("t", *Value::from_json(past_limit)).ok());

    // Names must be strings; anything but a map (or nothing) is refused.
    ValueDict numbered;
    // An integer key makes the variables map unusable, since variable names must be strings.
    numbered.items.emplace_back(Value::integer(1), Value::string("x"));
    auto bad_name = env.render("t", Value::dict(std::move(numbered)));
    ASSERT_FALSE(bad_name.ok());
    EXPECT_NE(bad_name.error().message.find("must be strings"), std::string::npos) << bad_name.error().message;
    EXPECT_FALSE(env.render("t", Value::list({Value::integer(1)})).ok());
    EXPECT_FALSE(env.render("t", Value::string("v")).ok());
    EXPECT_FALSE(env.render("nope", Value::none()).ok());
    ASSERT_FALSE(env.add_template("one", "{{ 1 }}"));
    // Both none and a default Value count as no variables, so the template renders alone.
    for (const Value& nothing : {Value::none(), Value()}) {
        auto r = env.render("one", nothing);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(*r, "1");
    }
}

// Four threads share one parsed template and render 200 times each, thread t with t+1 messages.
// The namespace counter must start at 0 in every render, or counts would leak across renders and
// threads. Each thread writes only its own slot, which is read after join.
TEST(JinjaEnvironment, ParsedTemplateRendersConcurrently) {
    Environment env(chat_options());
    auto parsed = env.parse(
        "{% set ns = namespace(n=0) %}{% for m in messages %}{% set ns.n = ns.n + 1 %}"
        "<{{ m.role }}>{{ m.content|trim }}{% endfor %}={{ ns.n }}{{ messages|tojson }}");
    ASSERT_TRUE(parsed.ok()) << parsed.error().to_string();
    std::shared_ptr<const Template> tmpl = *parsed;
    std::vector<std::string> results(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            Json vars = {{"messages", Json::array()}};
            for (int i = 0; i <= t; ++i) vars["messages"].push_back({{"role", "user"}, {"content", " hi "}});
            std::string last;
            for (int i = 0; i < 200; ++i) {
                auto r = tmpl->render(vars);
                last = r.ok() ? *r : r.error().to_string();
            }
            results[static_cast<std::size_t>(t)] = last;
        });
    }
    for (auto& th : threads) th.join();
    // The built-in tojson writes ", " and ": " separators, unlike the compact replacement filters
    // above.
    EXPECT_EQ(results[0], R"(<user>hi=1[{"role": "user", "content": " hi "}])");
    // Four "<user>hi" pieces of 8 characters each, plus "=", make the 33 characters compared.
    EXPECT_EQ(results[3].substr(0, 33), "<user>hi<user>hi<user>hi<user>hi=");
}

TEST(JinjaEnvironment, UndefinedPrintsNothingAndIsFalse) {
    Environment env(chat_options());
    // An undefined name prints as nothing, tests as False in Python's spelling, and takes the else
    // branch.
    ASSERT_FALSE(env.add_template("t", "[{{ nope }}][{{ nope is defined }}][{% if nope %}y{% else %}n{% endif %}]"));
    auto r = env.render("t", Json::object());
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, "[][False][n]");
}

// What is missing, named as the reference words it, whether the message is written when the
// value is made or only when the render fails on it (names and members spelled in the template).
TEST(JinjaEnvironment, UndefinedErrorsNameWhatIsMissing) {
    struct Case {
        std::string source;
        std::string message;
    };
    // Each failure comes only when `.x` is read from the undefined result, yet the message names
    // the earlier missing attribute and its owner's type. The namespace and macro cases carry the
    // undefined value through an assignment or an argument first.
    const std::vector<Case> cases = {
        {"{{ missing + 1 }}", "'missing' is undefined"},
        {"{{ d.nope.x }}", "'dict object' has no attribute 'nope'"},
        {"{{ l.nope.x }}", "'list object' has no attribute 'nope'"},
        {"{{ (1, 2).nope.x }}", "'tuple object' has no attribute 'nope'"},
        {"{{ s.nope.x }}", "'str object' has no attribute 'nope'"},
        {"{{ n.nope.x }}", "'int object' has no attribute 'nope'"},
        {"{{ z.nope.x }}", "'None' has no attribute 'nope'"},
        {"{{ d['no' ~ 'pe'].x }}", "'dict object' has no attribute 'nope'"},
        {"{{ l['no' ~ 'pe'].x }}", "'list object' has no attribute 'nope'"},
        {"{% set ns = namespace(v=d.gone) %}{% for i in [1] %}{% endfor %}{{ ns.v.x }}",
         "'dict object' has no attribute 'gone'"},
        {"{% macro m(p) %}{{ p.x }}{% endmacro %}{{ m(d.later) }}", "'dict object' has no attribute 'later'"},
    };
    const Json vars = Json::parse(R"({"d": {"a": 1}, "l": [1], "s": "text", "n": 3, "z": null})");
    for (const auto& c : cases) {
        // A fresh environment for each case, so no case sees another's state.
        Environment env(chat_options());
        auto parsed = env.parse(c.source);
        ASSERT_TRUE(parsed.ok()) << c.source << ": " << parsed.error().to_string();
        auto r = (*parsed)->render(vars);
        ASSERT_FALSE(r.ok()) << c.source << " rendered " << *r;
        EXPECT_NE(r.error().message.find(c.message), std::string::npos) << c.source << ": " << r.error().message;
    }
}

// No autoescaping: quotes and angle brackets, from both variables and literals, come out
// unchanged.
TEST(JinjaEnvironment, OutputIsNotEscaped) {
    Environment env(chat_options());
    ASSERT_FALSE(env.add_template("t", "{{ s }}{{ '<&>' }}"));
    auto r = env.render("t", Json{{"s", "<b>\"x\"</b>"}});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, "<b>\"x\"</b><&>");
}

TEST(JinjaEnvironment, FixedClockDrivesStrftimeNow) {
    Options options = chat_options();
    // tm_year counts from 1900 and tm_mon from 0, so 1 is the second month. tm_isdst = -1 lets
    // mktime decide daylight time.
    std::tm tm{};
    tm.tm_year = 2024 - 1900;
    tm.tm_mon = 1;
    tm.tm_mday = 29;
    tm.tm_hour = 23;
    tm.tm_min = 59;
    tm.tm_isdst = -1;
    auto now = std::chrono::system_clock::from_time_t(std::mktime(&tm));
    // The injected clock replaces the system time, so strftime_now prints the fixed instant in
    // local time.
    options.clock = [now] { return now; };
    Environment env(options);
    ASSERT_FALSE(env.add_template("t", "{{ strftime_now('%Y-%m-%d %H:%M') }}"));
    auto r = env.render("t", Json::object());
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, "2024-02-29 23:59");
}

TEST(JinjaValue, JsonRoundTripKeepsOrderAndKinds) {
    // 9223372036854775807 is the largest signed 64-bit value and must stay an integer. 2.5 must
    // stay a float, and keys must keep their order.
    Json input = Json::parse(R"({"z": 1, "a": [true, null, 2.5, "s", {"y": -3, "b": {}}], "m": 9223372036854775807})");
    auto value = Value::from_json(input);
    ASSERT_TRUE(value.ok());
    ASSERT_TRUE(value->is_dict());
    EXPECT_EQ(value->as_dict().items.front().first.as_string(), "z");
    const Value* a = value->as_dict().find("a");
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->as_list()[0].is_bool());
    EXPECT_TRUE(a->as_list()[1].is_none());
    EXPECT_TRUE(a->as_list()[2].is_float());
    EXPECT_EQ(a->as_list()[3].as_string(), "s");
    EXPECT_TRUE(value->as_dict().find("m")->is_int());
    auto back = value->to_json();
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->dump(), R"({"z":1,"a":[true,null,2.5,"s",{"y":-3,"b":{}}],"m":9223372036854775807})");
    // Beyond the 64-bit signed range a number is refused rather than turned into a float.
    auto too_large = Value::from_json(Json::parse(R"({"m": 18446744073709551615})"));
    ASSERT_FALSE(too_large.ok());
    EXPECT_NE(too_large.error().message.find("too large"), std::string::npos) << too_large.error().message;
}

// Keys that print alike become one JSON member: the first one's place, the last one's value.
TEST(JinjaValue, JsonOfMapWithKeysThatPrintAlike) {
    // 1 and "1" both print as "1": the member keeps the first place and takes the later value "b".
    // true and "true" both print as "true": third place, value [3].
    ValueDict dict;
    dict.items.emplace_back(Value::integer(1), Value::string("a"));
    dict.items.emplace_back(Value::string("x"), Value::none());
    dict.items.emplace_back(Value::string("1"), Value::string("b"));
    dict.items.emplace_back(Value::boolean(true), Value::integer(2));
    dict.items.emplace_back(Value::string("true"), Value::list({Value::integer(3)}));
    auto json = Value::dict(std::move(dict)).to_json();
    ASSERT_TRUE(json.ok());
    EXPECT_EQ(json->dump(), R"({"1":"b","x":null,"true":[3]})");
}

TEST(JinjaValue, UndefinedAndCallablesHaveNoJson) {
    // An undefined value has no JSON form, even inside a list.
    EXPECT_FALSE(Value().to_json().ok());
    EXPECT_FALSE(Value::list({Value::integer(1), Value()}).to_json().ok());
    // to_string quotes strings as Python does. 1e20 prints as "1e+20", and a list built with true
    // prints as a one-element tuple with its trailing comma.
    EXPECT_EQ(Value::list({Value::string("a"), Value::integer(1)}).to_string(), "['a', 1]");
    EXPECT_EQ(Value::floating(1e20).to_string(), "1e+20");
    EXPECT_EQ(Value::list({Value::integer(1)}, true).repr(), "(1,)");
}

// Truncated and mangled templates either render or fail cleanly; none may crash.
TEST(JinjaRobustness, TruncatedTemplatesFailCleanly) {
    // Only "chat" group templates are used. Every 13 bytes, the prefix, the suffix and the prefix
    // with "}}" appended are each parsed and rendered. Cuts fall on bytes, so they can split a
    // multi-byte character.
    std::ifstream in(std::string(VANTEL_SOURCE_DIR) + "/tests/jinja_reference/cases.json");
    Json table = Json::parse(in);
    Environment env(chat_options());
    std::size_t rendered = 0, failed = 0;
    for (const auto& c : table["cases"]) {
        if (c["group"] != "chat") continue;
        std::string source = c["template"];
        for (std::size_t cut = 0; cut < source.size(); cut += 13) {
            for (const std::string& variant :
                 {source.substr(0, cut), source.substr(cut), source.substr(0, cut) + "}}"}) {
                auto parsed = env.parse(variant);
                if (!parsed) {
                    ++failed;
                    continue;
                }
                auto r = (*parsed)->render(c["vars"]);
                // Parse failures and render failures both count as failed, and the test asks only
                // for some of each besides reaching here without a crash.
                r.ok() ? ++rendered : ++failed;
            }
        }
    }
    EXPECT_GT(rendered, 0u);
    EXPECT_GT(failed, 0u);
}

}  // namespace
}  // namespace vantel_parlan::jinja
