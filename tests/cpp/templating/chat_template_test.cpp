// Model chat templates through the parse-once entry: what the template sees of the caller's
// variables, the environment it runs in, errors, and one parsed template shared by threads.
// Exactness against the reference engine is the Python differential test's job.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "templating/chat_template.hpp"

namespace {

using vantel_parlan::error::ParlanErrorKind;
using vantel_parlan::json::Json;
using vantel_parlan::templating::chat_template_variables;
using vantel_parlan::templating::ChatTemplate;
using vantel_parlan::templating::render_chat_template;

// On failure the error text is reported and an empty string returned, so the caller's comparison
// fails as well instead of reading a missing value.
std::string render_ok(const std::string& source, Json variables) {
    auto rendered = render_chat_template(source, std::move(variables));
    EXPECT_TRUE(rendered.ok()) << (rendered.ok() ? "" : rendered.error().to_string());
    return rendered.ok() ? rendered.value() : std::string();
}

// The smallest variables a chat template accepts: one user message and nothing else.
Json user_hi() { return Json::parse(R"({"messages": [{"role": "user", "content": "Hi"}]})"); }

TEST(ChatTemplateVariables, LeftOutToolsDocumentsAndGenerationPromptAreNullAndFalse) {
    // Absent tools and documents become null and an absent add_generation_prompt becomes false; no
    // other key, such as eos_token, is added.
    auto variables = chat_template_variables(user_hi());
    ASSERT_TRUE(variables.ok());
    EXPECT_EQ(variables.value(), Json::parse(R"({"messages": [{"role": "user", "content": "Hi"}],
        "tools": null, "documents": null, "add_generation_prompt": false})"));
    const std::string probe =
        "{% if tools is defined and tools is none %}T{% endif %}"
        "{% if documents is defined and documents is none %}D{% endif %}"
        "{% if add_generation_prompt is defined and not add_generation_prompt %}G{% endif %}"
        "{% if eos_token is not defined %}E{% endif %}";
    // Each letter prints only when its condition holds, so "TDGE" shows that render_chat_template
    // gives the template these same defaults without the caller preparing the variables.
    EXPECT_EQ(render_ok(probe, user_hi()), "TDGE");
}

TEST(ChatTemplateVariables, CallerValuesPassUnchanged) {
    // Arguments as an object and as JSON text, parts content, extra keywords: nothing rewritten.
    Json variables = Json::parse(R"({
        "messages": [
            {"role": "user", "content": [{"type": "text", "text": "a<b"}, {"type": "image"}]},
            {"role": "assistant", "content": null, "tool_calls": [
                {"type": "function", "function": {"name": "f", "arguments": {"z": 1, "a": [true, null]}}},
                {"type": "function", "function": {"name": "g", "arguments": "{\"q\": \"x\"}"}}]}],
        "tools": [{"type": "function", "function": {"name": "f", "parameters": {"type": "object"}}}],
        "add_generation_prompt": true, "bos_token": "<s>", "custom": {"n": 2.5}})");
    // A copy is kept because the variables are moved into the call.
    const Json original = variables;
    auto prepared = chat_template_variables(std::move(variables));
    ASSERT_TRUE(prepared.ok());
    // Only the missing documents key is added; tools and add_generation_prompt, given by the
    // caller, keep their values.
    Json expected = original;
    expected["documents"] = nullptr;
    EXPECT_EQ(prepared.value(), expected);

    const std::string source =
        "{{ bos_token }}{% for m in messages %}{% if m.content is string %}{{ m.content }}"
        "{% elif m.content %}{{ m.content[0].text }}{% endif %}"
        "{% for c in m.tool_calls or [] %}[{{ c.function.name }} {{ c.function.arguments is string }} "
        "{{ c.function.arguments|tojson }}]{% endfor %}{% endfor %}"
        "{{ tools[0].function.name }}{{ custom.n }}{% if add_generation_prompt %}>{% endif %}";
    // Trace: the first message's content is a list, so its first part's text prints unescaped. The
    // assistant's null content prints nothing. f's object arguments are not a string (False), and
    // tojson keeps their key order z then a. g's text arguments are a string (True), and tojson
    // quotes them. The first message has no tool_calls, which "or []" turns into an empty loop.
    EXPECT_EQ(render_ok(source, original),
              R"(<s>a<b[f False {"z": 1, "a": [true, null]}][g True "{\"q\": \"x\"}"]f2.5>)");
}

TEST(ChatTemplateVariables, WronglyShapedInputIsRefused) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"([])", "the variables must be an object"},
        {R"({})", "messages is required"},
        {R"({"messages": {"role": "user"}})", "messages must be a list"},
        {R"({"messages": [], "tools": {"name": "f"}})", "tools must be a list or null"},
        {R"({"messages": [], "tools": [{"name": "f"}, "g"]})", "tools[1] must be an object"},
        {R"({"messages": [], "documents": ["text"]})", "documents[0] must be an object"},
    };
    // Every refusal has the TemplateValidation kind. The message is matched as a substring because
    // the full display text carries a prefix.
    for (const auto& [text, message] : cases) {
        auto variables = chat_template_variables(Json::parse(text));
        ASSERT_FALSE(variables.ok()) << text;
        EXPECT_EQ(variables.error().kind(), ParlanErrorKind::TemplateValidation) << text;
        EXPECT_NE(variables.error().to_string().find(message), std::string::npos) << variables.error().to_string();
    }
}

TEST(ChatTemplate, EnvironmentOfChatTemplates) {
    Json variables = user_hi();
    // The keys are b then a, so tojson below must keep insertion order rather than sort.
    variables["x"] = Json::parse(R"({"b": [1, "é"], "a": null})");
    struct Case {
        std::string source;
        std::string expected;
    };
    // Whitespace case: lstrip_blocks removes the spaces before each block tag, trim_blocks removes
    // the line feed after it, and the template's last line feed is dropped. Loop case: 0 prints, 1
    // continues, 2 prints, 3 breaks, giving "02".
    const std::vector<Case> cases = {
        // Block tags take their line: trim_blocks and lstrip_blocks; one final line feed dropped.
        {"a\n  {% if true %}\nb\n  {% endif %}\nc\n", "a\nb\nc"},
        // Loop controls.
        {"{% for i in range(5) %}{% if i == 3 %}{% break %}{% endif %}{% if i == 1 %}{% continue %}{% endif %}"
         "{{ i }}{% endfor %}",
         "02"},
        // The engine's tojson, not the prompt formats' one: json.dumps' keyword arguments work.
        {"{{ x|tojson }}", R"({"b": [1, "é"], "a": null})"},
        {"{{ x|tojson(indent=2) }}", "{\n  \"b\": [\n    1,\n    \"é\"\n  ],\n  \"a\": null\n}"},
        // No autoescaping.
        {"{{ '<a & b>' }}", "<a & b>"},
    };
    for (const Case& c : cases) EXPECT_EQ(render_ok(c.source, variables), c.expected) << c.source;
}

TEST(ChatTemplate, StrftimeNowReadsTheRealClock) {
    // The expected year comes from local time read before rendering, so the rendered year can only
    // be the same or one later.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char year[8];
    ASSERT_GT(std::strftime(year, sizeof year, "%Y", &local), 0u);
    const std::string rendered = render_ok("{{ strftime_now('%Y') }}", user_hi());
    // A year boundary between the two readings is the only way these differ.
    EXPECT_TRUE(rendered == year || std::stoi(rendered) == std::stoi(year) + 1) << rendered;
}

TEST(ChatTemplate, ErrorsKeepTheirKindAndTheTemplatesOwnMessage) {
    auto syntax = ChatTemplate::parse("{% for m in messages %}");
    ASSERT_FALSE(syntax.ok());
    EXPECT_EQ(syntax.error().kind(), ParlanErrorKind::JinjaTemplate);
    // rfind at position 0 is a prefix check: a parse error carries the same "Template parsing
    // error: " prefix that render errors carry.
    EXPECT_EQ(syntax.error().to_string().rfind("Template parsing error: ", 0), 0u) << syntax.error().to_string();

    auto parsed = ChatTemplate::parse(
        "{% for m in messages %}\n{% if m.role == 'system' %}\n"
        "{{ raise_exception('System role not supported') }}\n{% endif %}{% endfor %}");
    ASSERT_TRUE(parsed.ok());
    auto variables = chat_template_variables(Json::parse(R"({"messages": [{"role": "system", "content": "s"}]})"));
    ASSERT_TRUE(variables.ok());
    // The template parses, so the raise happens only at render time, with variables prepared as
    // render_chat_template would prepare them.
    auto raised = parsed.value().render(variables.value());
    ASSERT_FALSE(raised.ok());
    EXPECT_EQ(raised.error().kind(), ParlanErrorKind::JinjaTemplate);
    EXPECT_EQ(raised.error().to_string(), "Template parsing error: System role not supported (line 3)");

    // A filter unknown to the environment fails with the same JinjaTemplate kind.
    auto undefined_filter = render_chat_template("{{ messages|no_such_filter }}", user_hi());
    ASSERT_FALSE(undefined_filter.ok());
    EXPECT_EQ(undefined_filter.error().kind(), ParlanErrorKind::JinjaTemplate);
}

TEST(ChatTemplate, OneParsedTemplateServesManyThreads) {
    // A namespace lets the counter survive the loop body. Each render starts a fresh ns, so a
    // count leaking between renders or threads would show in the "#n" suffix.
    auto parsed = ChatTemplate::parse(
        "{% set ns = namespace(n=0) %}{% for m in messages %}{% set ns.n = ns.n + 1 %}"
        "<{{ m.role }}>{{ m.content }}{% endfor %}#{{ ns.n }}{% if add_generation_prompt %}<assistant>{% endif %}");
    ASSERT_TRUE(parsed.ok());
    const ChatTemplate& shared = parsed.value();
    constexpr int kThreads = 4;
    std::vector<std::string> outputs(kThreads);
    std::vector<std::string> expected(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        Json messages = Json::array();
        std::string want;
        for (int i = 0; i <= t; ++i) {
            messages.push_back({{"role", "user"}, {"content", "t" + std::to_string(t) + "m" + std::to_string(i)}});
            want += "<user>t" + std::to_string(t) + "m" + std::to_string(i);
        }
        // Thread t renders t+1 messages, so it expects "#" then t+1, with the generation prompt
        // only for odd t.
        expected[t] = want + "#" + std::to_string(t + 1) + (t % 2 ? "<assistant>" : "");
        // t and messages are copied into each thread, while shared, outputs and expected are taken
        // by reference. Each thread writes only its own outputs slot.
        threads.emplace_back([&, t, messages] {
            auto variables = chat_template_variables({{"messages", messages}, {"add_generation_prompt", t % 2 == 1}});
            for (int round = 0; round < 200; ++round) {
                auto rendered = shared.render(variables.value());
                outputs[t] = rendered.ok() ? rendered.value() : rendered.error().to_string();
                // Stopping at the first mismatch leaves the wrong text in outputs[t] for the check
                // after the joins.
                if (outputs[t] != expected[t]) break;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(outputs[t], expected[t]);
}

}  // namespace
