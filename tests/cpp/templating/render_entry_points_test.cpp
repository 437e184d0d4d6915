// The render entry points: template selection, the variable maps, engine set-up and the errors a
// caller sees. Prompt bytes of the built-in templates are covered by the golden prompts; here
// the exact strings the behaviour promises are asserted directly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "templating/builtin_templates.hpp"
#include "templating/render.hpp"

namespace vantel_parlan::templating {
namespace {

using error::ParlanErrorKind;

// The smallest conversation, a single user turn saying "Hi". Most tests merge settings into copies
// of it through `with`, so the constant itself never changes.
const Json kHi = Json::parse(R"({"messages": [{"role": "user", "content": [{"type": "text", "text": "Hi"}]}]})");

// Shallow merge: each top-level key of `settings` overwrites the same key in `config`, and nested
// objects are replaced whole rather than merged. `config` is taken by value, so the caller's
// object is untouched. Nested calls such as `with(settings, {{"template_id", ...}})` build a
// settings object before it is merged into a conversation.
Json with(Json config, const Json& settings) {
    for (const auto& [key, value] : settings.items()) config[key] = value;
    return config;
}

// Reads format-3 options from a JSON configuration. On a read error it records a non-fatal failure
// with the error text and returns default options, so the test goes on and fails later at the
// comparison instead of stopping here.
RenderVrk3Options vrk3(const Json& config) {
    auto options = read_render_vrk3_options(config);
    EXPECT_TRUE(options.ok()) << (options.ok() ? "" : options.error().to_string());
    return options.ok() ? options.value() : RenderVrk3Options{};
}

// The format-4 counterpart of `vrk3`. It also feeds every `render_vrk5` call, because format 5 is
// rendered from format-4 options.
RenderVrk4Options vrk4(const Json& config) {
    auto options = read_render_vrk4_options(config);
    EXPECT_TRUE(options.ok()) << (options.ok() ? "" : options.error().to_string());
    return options.ok() ? options.value() : RenderVrk4Options{};
}

// Unwraps a successful render. On error it records the error text and returns an empty string, so
// the comparison that follows fails visibly instead of calling `value()` on an error.
std::string ok(const error::ParlanResult<std::string>& result) {
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().to_string());
    return result.ok() ? result.value() : std::string();
}

// Expects an error of exactly `kind` and returns its full `to_string()` text, so callers can
// compare whole messages. If the render unexpectedly succeeds it returns an empty string after
// recording the failure.
std::string failure(const error::ParlanResult<std::string>& result, ParlanErrorKind kind) {
    EXPECT_FALSE(result.ok());
    if (result.ok()) return {};
    EXPECT_EQ(result.error().kind(), kind) << result.error().to_string();
    return result.error().to_string();
}

// The chatbot-turn opener that ends every prompt that waits for the model's reply.
constexpr std::string_view kOpener = "<|START_OF_TURN_TOKEN|><|CHATBOT_TOKEN|>";

// With no `template_id` and no caller template, each format picks its built-in default. Format 3
// uses Liquid, or Jinja v1 when `use_jinja` is set. Format 4 uses Liquid or its Jinja default.
// Format 5 uses its own default, "vrk5".
TEST(RenderEntryPoints, DefaultTemplatesOfEachFormat) {
    const std::string liquid3 = ok(render_vrk3(vrk3(kHi)));
    EXPECT_TRUE(liquid3.starts_with("<BOS_TOKEN><|START_OF_TURN_TOKEN|><|SYSTEM_TOKEN|># System Preamble\n"));
    EXPECT_TRUE(
        liquid3.ends_with("<|START_OF_TURN_TOKEN|><|USER_TOKEN|>Hi<|END_OF_TURN_TOKEN|>" + std::string(kOpener)));
    const std::string jinja3 = ok(render_vrk3(vrk3(with(kHi, {{"use_jinja", true}}))));
    // Setting `use_jinja` alone selects the same template as naming "vrk3-v1" explicitly.
    EXPECT_EQ(jinja3, ok(render_vrk3(vrk3(with(kHi, {{"use_jinja", true}, {"template_id", "vrk3-v1"}})))));
    // For this conversation the Liquid template and v1 agree byte for byte.
    EXPECT_EQ(jinja3, liquid3);

    const std::string liquid4 = ok(render_vrk4(vrk4(kHi)));
    // With no tools configured, the tools block still appears and holds an empty JSON list printed
    // as "[\n\n]".
    EXPECT_EQ(liquid4,
              "<BOS_TOKEN><|START_OF_TURN_TOKEN|><|SYSTEM_TOKEN|><|START_TEXT|># Available Tools\n```json\n[\n\n]\n```"
              "<|END_TEXT|><|END_OF_TURN_TOKEN|><|START_OF_TURN_TOKEN|><|USER_TOKEN|><|START_TEXT|>Hi<|END_TEXT|>"
              "<|END_OF_TURN_TOKEN|><|START_OF_TURN_TOKEN|><|CHATBOT_TOKEN|>");
    EXPECT_EQ(ok(render_vrk4(vrk4(with(kHi, {{"use_jinja", true}})))), liquid4);

    // No id and the id "vrk5" give the same prompt. The prompt ends with an open thinking block,
    // because thinking is on by default.
    const std::string vrk5_default = ok(render_vrk5(vrk4(kHi)));
    EXPECT_EQ(vrk5_default, ok(render_vrk5(vrk4(with(kHi, {{"template_id", "vrk5"}})))));
    EXPECT_TRUE(vrk5_default.ends_with(std::string(kOpener) + "<|START_THINKING|>"));
    // The built-in format-4 Liquid text given explicitly counts as the default, not as a caller's.
    const std::string builtin_liquid(builtin_template_text(BuiltinTemplate::Vrk4Liquid));
    // Unlike any other Liquid text, which format 5 refuses (see Format5RefusesCallerLiquid), the
    // built-in format-4 Liquid text is accepted here and renders exactly as the default.
    EXPECT_EQ(ok(render_vrk5(vrk4(with(kHi, {{"template", builtin_liquid}})))), vrk5_default);
}

TEST(RenderEntryPoints, TemplateIdWinsOverCallerJinja) {
    const Json settings = {{"use_jinja", true}, {"template_jinja", "caller"}};
    // Each pair renders the same, so `template_id` outranks the caller's `template_jinja` in all
    // three formats.
    EXPECT_EQ(ok(render_vrk3(vrk3(with(kHi, with(settings, {{"template_id", "vrk3-v2"}}))))),
              ok(render_vrk3(vrk3(with(kHi, {{"use_jinja", true}, {"template_id", "vrk3-v2"}})))));
    // The hyphen spelling, paired with caller Jinja, equals the underscore spelling without it, so
    // both spellings must name the same built-in template.
    EXPECT_EQ(ok(render_vrk4(vrk4(with(kHi, with(settings, {{"template_id", "vrk4-hf"}}))))),
              ok(render_vrk4(vrk4(with(kHi, {{"use_jinja", true}, {"template_id", "vrk4_hf"}})))));
    // Format 5 needs no `use_jinja`, and the caller's Jinja is ignored once an id is given.
    EXPECT_EQ(ok(render_vrk5(vrk4(with(kHi, with(settings, {{"template_id", "vrk5-strict"}}))))),
              ok(render_vrk5(vrk4(with(kHi, {{"template_id", "vrk5-strict"}})))));
    // Without an id, the caller's Jinja text is rendered as given; "caller" has no tags, so it
    // comes back unchanged. Format 5 takes `template_jinja` even without `use_jinja`.
    EXPECT_EQ(ok(render_vrk3(vrk3(with(kHi, settings)))), "caller");
    EXPECT_EQ(ok(render_vrk5(vrk4(with(kHi, {{"template_jinja", "five"}})))), "five");
    // A format-5 built-in text given as the caller's Jinja renders as the template of that id; a
    // tool call with arguments is where the strict template differs from the default one.
    const Json call = Json::parse(R"({"messages": [{"role": "user", "content": [{"type": "text", "text": "Hi"}]},
        {"role": "chatbot", "tool_calls": [{"id": "a", "name": "t", "parameters": "{\"q\": [1]}"}]}]})");
    const std::string strict_text(builtin_template_text(BuiltinTemplate::Vrk5JinjaStrict));
    const std::string strict = ok(render_vrk5(vrk4(with(call, {{"template_id", "vrk5-strict"}}))));
    EXPECT_EQ(ok(render_vrk5(vrk4(with(call, {{"template_jinja", strict_text}})))), strict);
    // Guards the equality above: if strict and default rendered alike, the match would prove
    // nothing.
    EXPECT_NE(strict, ok(render_vrk5(vrk4(call))));
}

TEST(RenderEntryPoints, UnknownTemplateIds) {
    struct Case {
        int format;
        std::string id;
    };
    // Ids are case-sensitive and belong to one format only. An id of another format, or a
    // differently cased one, is rejected with the exact message ending in that id.
    for (const Case& c : {Case{3, "vrk4-v1"}, Case{3, "VRK3-V1"}, Case{4, "vrk5"}, Case{4, "vrk3-v1"},
                          Case{5, "vrk4-v1"}, Case{5, "Vrk5"}}) {
        const Json config = with(kHi, {{"use_jinja", true}, {"template_id", c.id}});
        // Picks the entry point by format; format 5 is fed format-4 options.
        const auto result = c.format == 3   ? render_vrk3(vrk3(config))
                            : c.format == 4 ? render_vrk4(vrk4(config))
                                            : render_vrk5(vrk4(config));
        EXPECT_EQ(failure(result, ParlanErrorKind::TemplateValidation),
                  "Template validation error: unknown template id: " + c.id);
    }
}

TEST(RenderEntryPoints, Format5RefusesCallerLiquid) {
    // A caller's Liquid text under `template` is refused by format 5 unless Jinja is supplied or
    // requested.
    const Json custom = with(kHi, {{"template", "{{ messages }}"}});
    EXPECT_EQ(
        failure(render_vrk5(vrk4(custom)), ParlanErrorKind::TemplateValidation),
        "Template validation error: VRK5 does not support liquid templates; use template_jinja or template_id instead");
    // When caller Jinja is present it is used, and the expression is evaluated: "jinja {{ 1 + 1
    // }}" gives "jinja 2".
    EXPECT_EQ(ok(render_vrk5(vrk4(with(custom, {{"template_jinja", "jinja {{ 1 + 1 }}"}})))), "jinja 2");
    // Asking for Jinja makes the Liquid text irrelevant.
    EXPECT_EQ(ok(render_vrk5(vrk4(with(custom, {{"use_jinja", true}})))), ok(render_vrk5(vrk4(kHi))));
}

TEST(RenderEntryPoints, CallerFieldsAreVariables) {
    // Caller fields become top-level template variables, but the one named "messages" does not
    // replace the conversation. The length printed is 1, the single message, not 8, the length of
    // "replaced".
    const Json fields = {{"additional_template_fields", {{"messages", "replaced"}, {"custom", "seen"}}}};
    EXPECT_EQ(
        ok(render_vrk3(vrk3(with(with(kHi, fields),
                                 {{"use_jinja", true}, {"template_jinja", "{{ custom }}|{{ messages | length }}"}})))),
        "seen|1");
    // Liquid reads the same fields; `.size` is its spelling of length.
    EXPECT_EQ(ok(render_vrk4(vrk4(with(with(kHi, fields), {{"template", "{{ custom }}|{{ messages.size }}"}})))),
              "seen|1");
}

// The render shares one converted value between a variable and the one it repeats; the template
// must see what it sees when rendering the returned map, which holds copies.
TEST(RenderEntryPoints, RepeatedVariablesRenderAsTheirCopies) {
    // Each part probes one variable. `tojson` shows the tools, and `is sameas` tests whether two
    // names are bound to one object. The last part counts the available tools, or prints 0 when
    // there are none.
    const std::string source =
        "{{ tools|tojson }}|{{ developer_preamble }}|{{ tools is sameas available_tools }}|"
        "{{ developer_preamble is sameas preamble }}|{{ developer_preamble is sameas developer_instruction }}|"
        "{{ available_tools|length if available_tools else 0 }}";
    const Json tools = Json::parse(
        R"([{"name": "search", "description": "Search.", "parameters": {"type": "object", "properties": {"q": {"type": "string"}}}},
            {"name": "f", "description": "d", "parameters": {}}])");
    // Four settings in turn: nothing extra; tools plus a developer instruction; caller fields
    // whose names collide with derived variables; and a caller "tools" array with no
    // `available_tools`.
    const Json settings[] = {
        {{"use_jinja", true}},
        {{"use_jinja", true}, {"available_tools", tools}, {"dev_instruction", "Be brief."}},
        {{"use_jinja", true},
         {"available_tools", tools},
         {"additional_template_fields", {{"tools", "caller"}, {"developer_preamble", "caller"}, {"preamble", "x"}}}},
        {{"use_jinja", true}, {"additional_template_fields", {{"tools", Json::array({1})}}}},
    };
    // Renders the probe over the variable map that the `*_template_variables` function returns,
    // using a Jinja environment built directly, so the real render can be compared with a render
    // of the copied map.
    auto copy_path = [&](const error::ParlanResult<Json>& variables) {
        EXPECT_TRUE(variables.ok());
        auto env = get_jinja_env("t", source);
        EXPECT_TRUE(env.ok());
        auto rendered = env.value().render("t", variables.value());
        EXPECT_TRUE(rendered.ok()) << rendered.error().to_string();
        return rendered.ok() ? *rendered : std::string();
    };
    for (const Json& setting : settings) {
        // The probe is supplied as the caller's Jinja, so all three entry points render it instead
        // of a built-in template.
        const Json config = with(with(kHi, setting), {{"template_jinja", source}});
        const std::string three = ok(render_vrk3(vrk3(config)));
        EXPECT_EQ(three, copy_path(vrk3_template_variables(vrk3(config)))) << setting.dump();
        const std::string four = ok(render_vrk4(vrk4(config)));
        EXPECT_EQ(four, copy_path(vrk4_template_variables(vrk4(config)))) << setting.dump();
        // Format 5 renders the format-4 variables in format-5 mode.
        auto five_options = vrk4(config);
        // Set by hand so that the variable map is built the way `render_vrk5` builds it from the
        // same options.
        five_options.format5_mode = true;
        EXPECT_EQ(ok(render_vrk5(vrk4(config))), copy_path(vrk4_template_variables(five_options))) << setting.dump();
    }
    // The repeated values are really there (not none): a search tool and the instruction.
    const std::string with_tools = ok(render_vrk4(vrk4(with(with(kHi, settings[1]), {{"template_jinja", source}}))));
    EXPECT_NE(with_tools.find("\"search\""), std::string::npos) << with_tools;
    // "|Be brief.|False|" means `developer_preamble` carries the `dev_instruction` text, and that
    // `tools` is not the same object as `available_tools`, just as in the copied map.
    EXPECT_NE(with_tools.find("|Be brief.|False|"), std::string::npos) << with_tools;
}

TEST(RenderEntryPoints, VariableMapOrder) {
    // Caller fields come first, in their own order. "messages" keeps its caller-given slot but
    // holds the conversation, and the derived variables follow.
    const Json config = with(kHi, {{"additional_template_fields", {{"first", 1}, {"messages", 0}, {"last", 2}}},
                                   {"reasoning_type", "enabled"}});
    auto liquid = vrk3_template_variables(vrk3(config));
    ASSERT_TRUE(liquid.ok());
    std::vector<std::string> keys;
    for (const auto& [key, value] : liquid.value().items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"first", "messages", "last", "preamble", "documents", "available_tools",
                                              "citation_mode", "safety_mode", "reasoning_options", "skip_preamble",
                                              "skip_thinking", "response_prefix", "json_schema", "json_mode"}));
    // Citations default to "ON", and `reasoning_type` "enabled" becomes the object {"enabled":
    // true}.
    EXPECT_EQ(liquid.value()["citation_mode"], "ON");
    EXPECT_EQ(liquid.value()["reasoning_options"], Json({{"enabled", true}}));

    // A JSON schema turns into a "json_object" `response_format` that keeps the schema as its
    // string text. Grounding defaults to "ENABLED", and citations default to true.
    auto jinja = vrk4_template_variables(vrk4(with(config, {{"use_jinja", true}, {"json_schema", "{}"}})));
    ASSERT_TRUE(jinja.ok());
    keys.clear();
    for (const auto& [key, value] : jinja.value().items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"first",
                                              "messages",
                                              "last",
                                              "developer_instruction",
                                              "platform_instruction_override",
                                              "documents",
                                              "available_tools",
                                              "grounding",
                                              "response_prefix",
                                              "json_schema",
                                              "json_mode",
                                              "add_generation_prompt",
                                              "bos_token",
                                              "regen_tool_call_ids",
                                              "convert_first_system_msg",
                                              "tools",
                                              "reasoning",
                                              "response_format",
                                              "developer_preamble",
                                              "enable_citations"}));
    EXPECT_EQ(jinja.value()["response_format"], Json::parse(R"({"type": "json_object", "schema": "{}"})"));
    EXPECT_EQ(jinja.value()["grounding"], "ENABLED");
    EXPECT_EQ(jinja.value()["enable_citations"], true);
}

TEST(RenderEntryPoints, Format3CitationSwitch) {
    const Json probe = {
        {"use_jinja", true},
        {"template_jinja", "{{ enable_citations is defined }}/{{ enable_citations }}/{{ citation_mode }}"}};
    // "off" leaves `enable_citations` undefined and sets `citation_mode` to OFF. A null quality
    // defines `enable_citations` as True with `citation_mode` None. An absent key gives True and
    // ON.
    EXPECT_EQ(ok(render_vrk3(vrk3(with(with(kHi, probe), {{"citation_quality", "off"}})))), "False//OFF");
    EXPECT_EQ(ok(render_vrk3(vrk3(with(with(kHi, probe), {{"citation_quality", nullptr}})))), "True/True/None");
    EXPECT_EQ(ok(render_vrk3(vrk3(with(kHi, probe)))), "True/True/ON");
}

TEST(RenderEntryPoints, MultipartOnlyFromFormat4) {
    const Json config = Json::parse(R"({"messages": [
        {"role": "chatbot", "tool_calls": [{"id": "a", "name": "t", "parameters": "{}"}]},
        {"role": "tool", "tool_call_id": "a", "content": [{"type": "multipart", "multipart": [{"type": "text", "text": "x"}]}]}]})");
    // Multipart tool content is refused for format 3 with one message, whether the Liquid or the
    // Jinja engine is chosen.
    EXPECT_EQ(failure(render_vrk3(vrk3(config)), ParlanErrorKind::TemplateValidation),
              "Template validation error: multipart content type is not supported for vornak 3");
    EXPECT_EQ(failure(render_vrk3(vrk3(with(config, {{"use_jinja", true}}))), ParlanErrorKind::TemplateValidation),
              "Template validation error: multipart content type is not supported for vornak 3");
    const std::string prompt = ok(render_vrk4(vrk4(config)));
    // Format 4 accepts it and prints the parts keyed by their index.
    EXPECT_NE(prompt.find("\"0\": [{\"content\": \"x\"}]"), std::string::npos) << prompt;
}

TEST(RenderEntryPoints, JinjaSetUp) {
    const auto render = [](const std::string& source) {
        return render_vrk4(vrk4(with(kHi, {{"use_jinja", true}, {"template_jinja", source}})));
    };
    // One trailing newline is dropped ("a\n" gives "a"), but only one ("a\n\n" gives "a\n").
    EXPECT_EQ(ok(render("a\n")), "a");
    EXPECT_EQ(ok(render("a\n\n")), "a\n");
    // Leading spaces before a block tag and the newline after it are trimmed, so only "x" remains.
    EXPECT_EQ(ok(render("  {% if true %}\nx{% endif %}")), "x");
    // `tojson` keeps insertion order and leaves "<&>" unescaped; `break` is available inside
    // loops; roles reach the template in upper case, such as "USER".
    EXPECT_EQ(ok(render("{{ {'b': 1, 'a': '<&>'} | tojson }}")), "{\"b\": 1, \"a\": \"<&>\"}");
    EXPECT_EQ(ok(render("{% for m in messages %}{{ m.role }}{% break %}{% endfor %}")), "USER");
    EXPECT_EQ(ok(render("{{ '<b>' }}")), "<b>");
    // A tool call written by concatenation keeps its JSON as it is: nothing is HTML-escaped.
    EXPECT_EQ(ok(render("{{ '[CALLS]' + {'q': '<\"&\">'} | tojson + '<eos>' }}")),
              "[CALLS]{\"q\": \"<\\\"&\\\">\"}<eos>");
    // Arguments are json.dumps's, in the order chat-template renderers bind them.
    EXPECT_EQ(ok(render("{{ {'b': [1], 'a': 'é'} | tojson(indent=2, sort_keys=true) }}")),
              "{\n  \"a\": \"é\",\n  \"b\": [\n    1\n  ]\n}");
    EXPECT_EQ(ok(render("{{ {'a': 'é😀'} | tojson(true, separators=(',', ':')) }}")),
              "{\"a\":\"\\u00e9\\ud83d\\ude00\"}");
    // An unknown keyword argument to `tojson` is a template error, not something silently ignored.
    failure(render("{{ 1 | tojson(colour=1) }}"), ParlanErrorKind::JinjaTemplate);
}

// The prompt's `tojson` without arguments on every kind of template value; the texts are Python's
// json.dumps(value, ensure_ascii=False) of the same values.
TEST(RenderEntryPoints, PromptTojsonOfTemplateValues) {
    struct Case {
        const char* value;
        const char* json;
    };
    // Worked cases: the largest 64-bit integer survives exactly, 0.1 + 0.2 prints as its shortest
    // exact form, and -0.0 and 3.0 keep their sign and their ".0". The 1 and true keys collide:
    // the later value "c" wins, at the position of the first. Ten keys keep insertion order. A
    // text part as the template sees it also carries a "data" key that repeats the text.
    const std::vector<Case> cases = {
        {"[none, true, false, -7, 9223372036854775807]", "[null, true, false, -7, 9223372036854775807]"},
        {"[1.5, 0.1 + 0.2, 0.0000001, -0.0, 3.0]", "[1.5, 0.30000000000000004, 1e-07, -0.0, 3.0]"},
        {R"(['q"\\', 'tab\tnl\n', '\x01', 'é😀', '</script>'])",
         R"(["q\"\\", "tab\tnl\n", "\u0001", "é😀", "</script>"])"},
        {"{'a': (1, 2), 'b': {}, 'c': []}", R"({"a": [1, 2], "b": {}, "c": []})"},
        // Keys that are not strings are written as their JSON text; 1 and true are one key.
        {"{1: 'a', 2.5: 'b', true: 'c', none: 'd'}", R"({"1": "c", "2.5": "b", "null": "d"})"},
        {"dict(k0=0, k1=1, k2=2, k3=3, k4=4, k5=5, k6=6, k7=7, k8=8, k9=9)",
         R"({"k0": 0, "k1": 1, "k2": 2, "k3": 3, "k4": 4, "k5": 5, "k6": 6, "k7": 7, "k8": 8, "k9": 9})"},
        {"messages[0].content[0]", R"({"type": "text", "data": "Hi", "text": "Hi"})"},
    };
    for (const Case& c : cases) {
        const std::string source = std::string("{{ ") + c.value + " | tojson }}";
        EXPECT_EQ(ok(render_vrk4(vrk4(with(kHi, {{"use_jinja", true}, {"template_jinja", source}})))), c.json)
            << c.value;
    }
    // Values with no JSON text fail, whether at the top or deep inside.
    RenderVrk4Options options = vrk4(with(kHi, {{"use_jinja", true}}));
    // Set on the options directly to skip the configuration reader. "ok" fills indexes 0 and 1,
    // and the final byte starts a two-byte UTF-8 sequence with nothing after it, hence index 2.
    options.additional_template_fields = {{"bad", {{"k", std::string("ok\xc3")}}}};
    for (const char* source : {"{{ bad | tojson }}", "{{ [1, {'x': bad}] | tojson }}"}) {
        options.template_jinja = source;
        const std::string error = failure(render_vrk4(options), ParlanErrorKind::JinjaTemplate);
        EXPECT_NE(error.find("cannot serialize to JSON: invalid UTF-8 byte at index 2 of a string"), std::string::npos)
            << error;
    }
    // `nothing` is an undefined name. An undefined value inside a list has no JSON text either.
    options.template_jinja = "{{ [1, nothing] | tojson }}";
    const std::string error = failure(render_vrk4(options), ParlanErrorKind::JinjaTemplate);
    EXPECT_NE(error.find("cannot serialize to JSON"), std::string::npos) << error;
}

TEST(RenderEntryPoints, CallerTemplateFailures) {
    const auto jinja = [](const std::string& source) {
        return render_vrk3(vrk3(with(kHi, {{"use_jinja", true}, {"template_jinja", source}})));
    };
    // Syntax errors, an unclosed loop, `raise_exception`, unknown filters and serializing a macro
    // all surface as JinjaTemplate errors.
    failure(jinja("{% if %}"), ParlanErrorKind::JinjaTemplate);
    failure(jinja("{% for x in messages %}"), ParlanErrorKind::JinjaTemplate);
    failure(jinja("{{ raise_exception('stop') }}"), ParlanErrorKind::JinjaTemplate);
    failure(jinja("{{ messages | no_such_filter }}"), ParlanErrorKind::JinjaTemplate);
    const std::string tojson =
        failure(jinja("{% macro m() %}{% endmacro %}{{ m | tojson }}"), ParlanErrorKind::JinjaTemplate);
    EXPECT_NE(tojson.find("cannot serialize to JSON"), std::string::npos) << tojson;
    // 100000 × 100000 is 10^10 iterations. The test only requires this to end in a JinjaTemplate
    // error rather than run to completion.
    failure(jinja("{% for i in range(100000) %}{% for j in range(100000) %}{% endfor %}{% endfor %}"),
            ParlanErrorKind::JinjaTemplate);

    const auto liquid = [](const std::string& source) { return render_vrk4(vrk4(with(kHi, {{"template", source}}))); };
    failure(liquid("{% if %}"), ParlanErrorKind::LiquidTemplate);
    failure(liquid("{{ messages | no_such_filter }}"), ParlanErrorKind::LiquidTemplate);
    // In Liquid, printing an undefined variable is an error, yet testing one in `if` is false, so
    // the else branch gives "y".
    failure(liquid("{{ no_such_variable }}"), ParlanErrorKind::LiquidTemplate);
    EXPECT_EQ(ok(liquid("{% if no_such_variable %}x{% else %}y{% endif %}")), "y");
}

TEST(RenderEntryPoints, DeeplyNestedInputFailsOrRenders) {
    std::string deep;
    // Builds a string of 5000 nested objects, used as one tool call's parameters text.
    for (int i = 0; i < 5000; ++i) deep += "{\"a\":";
    deep += "1";
    for (int i = 0; i < 5000; ++i) deep += "}";
    Json config = kHi;
    config["available_tools"] = Json::array();
    config["messages"].push_back(
        Json::parse(R"({"role": "chatbot", "tool_calls": [{"id": "a", "name": "t", "parameters": ""}]})"));
    config["messages"][1]["tool_calls"][0]["parameters"] = deep;
    // Deep input is allowed either to render something non-empty or to fail with a classified
    // error. Only an error of kind Unknown fails the check.
    const auto check = [](const error::ParlanResult<std::string>& result) {
        if (result.ok()) {
            EXPECT_FALSE(result.value().empty());
        } else {
            EXPECT_NE(result.error().kind(), ParlanErrorKind::Unknown) << result.error().to_string();
        }
    };
    for (bool use_jinja : {false, true}) {
        check(render_vrk3(vrk3(with(config, {{"use_jinja", use_jinja}}))));
        check(render_vrk4(vrk4(with(config, {{"use_jinja", use_jinja}}))));
    }
    check(render_vrk5(vrk4(config)));
    // Removes the deep tool call so the next checks exercise only the document.
    config["messages"].erase(1);
    // The configuration reader refuses such depth, so the document is put into the record
    // directly; past the prompt's depth bound, but shallow enough for this test's own copies.
    std::string document;
    for (int i = 0; i < 600; ++i) document += "[";
    for (int i = 0; i < 600; ++i) document += "]";
    RenderVrk4Options options = vrk4(config);
    options.documents = {Json{{"nested", Json::parse(document)}}};
    // The 600-deep document is tried with Liquid, with Jinja for format 4, and with format 5.
    check(render_vrk4(options));
    options.use_jinja = true;
    check(render_vrk4(options));
    check(render_vrk5(options));
}

TEST(RenderEntryPoints, RendersAreRepeatable) {
    // Two renders of one configuration must give the same bytes, so nothing left from the first
    // render may change the second.
    const Json config = with(kHi, {{"use_jinja", true}, {"template_id", "vrk4-v2"}});
    const std::string first = ok(render_vrk4(vrk4(config)));
    EXPECT_EQ(ok(render_vrk4(vrk4(config))), first);
}

}  // namespace
}  // namespace vantel_parlan::templating

namespace vantel_parlan::templating {
namespace {

// Built by moves only, so that making the value does not itself recurse.
Json nested_arrays(std::size_t depth) {
    // Each step moves the current value into a fresh outer array, so depth N yields N nested
    // levels without any recursive copy.
    Json value = Json::array();
    for (std::size_t i = 0; i < depth; ++i) {
        Json outer = Json::array();
        outer.push_back(std::move(value));
        value = std::move(outer);
    }
    return value;
}

// Options built in C++ can hold values far deeper than any configuration may; every entry point
// refuses them before copying anything, with an error naming where they were.
TEST(RenderEntryPoints, ValuesTooDeepToCopyAreRefusedUpFront) {
    // Requires a JsonSerialization error whose text contains the name of the offending field.
    const auto expect_refused = [](const error::ParlanResult<std::string>& result, const std::string& where) {
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().kind(), error::ParlanErrorKind::JsonSerialization);
        EXPECT_NE(result.error().to_string().find(where), std::string::npos) << result.error().to_string();
    };
    RenderVrk4Options with_document;
    // 200000 levels, far beyond the prompt's depth bound.
    with_document.documents.push_back(nested_arrays(200000));
    expect_refused(render_vrk4(with_document), "documents");
    expect_refused(render_vrk5(with_document), "documents");

    RenderVrk3Options with_tool;
    // The deep value sits in the tool's parameters.
    with_tool.available_tools.push_back(Tool{"t", "d", nested_arrays(200000)});
    expect_refused(render_vrk3(with_tool), "available_tools");

    RenderVrk4Options with_multipart;
    // A multipart content holding an empty part list; each loop step wraps the current one in a
    // new outer part.
    Content content{ContentType::Multipart, std::nullopt, std::nullopt,
                    std::nullopt,           std::nullopt, std::vector<Content>{}};
    for (int i = 0; i < 5000; ++i) {
        Content outer{ContentType::Multipart, std::nullopt, std::nullopt,
                      std::nullopt,           std::nullopt, std::vector<Content>{}};
        outer.multipart->push_back(std::move(content));
        content = std::move(outer);
    }
    Message message;
    message.role = Role::User;
    message.content.push_back(std::move(content));
    with_multipart.messages.push_back(std::move(message));
    // 5000 levels of multipart content are refused and named as "multipart".
    expect_refused(render_vrk4(with_multipart), "multipart");
    // Taking the nested content apart one level at a time keeps its destruction shallow too.
    std::vector<Content> parts;
    parts.reserve(5001);  // `level` points into it, so it must never reallocate
    Content* level = &with_multipart.messages[0].content[0];
    // Moves the single child out into `parts`, empties the parent, then descends into the moved
    // child. Afterwards no stored part holds a nested child, so destroying `parts` and the options
    // never recurses deeply.
    while (level->multipart && !level->multipart->empty()) {
        parts.push_back(std::move(level->multipart->front()));
        level->multipart->clear();
        level = &parts.back();
    }
}

}  // namespace
}  // namespace vantel_parlan::templating
