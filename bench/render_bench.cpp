// Render time of a 20-message conversation with 4 tools and 3 documents, for every built-in
// template: the whole entry point (variables built from the options, then the render), and the
// template alone on prepared variables; and the entry point on the first 2 messages, the cost
// every call pays whatever its length. bench/render_compare.py sets VANTEL_RENDER_BENCH_DUMP to
// a folder to receive each template's text and variables, and renders them with the reference
// engines for a side-by-side figure.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "jinja/jinja.hpp"
#include "liquid/liquid.hpp"
#include "templating/builtin_templates.hpp"
#include "templating/render.hpp"

namespace {

using namespace vantel_parlan::templating;

// Builds one tool schema. All four tools share the same parameters: a required string "query" and
// an integer "limit" of at least 1. Only the name and the description differ.
Json tool(const std::string& name, const std::string& description) {
    return {{"name", name},
            {"description", description},
            {"parameters",
             {{"type", "object"},
              {"properties",
               {{"query", {{"type", "string"}, {"description", "What to look for"}}},
                {"limit", {{"type", "integer"}, {"minimum", 1}}}}},
              {"required", {"query"}}}}};
}

// The content is a list holding one text part, not a plain string, as in every message this file
// builds.
Json text_message(const std::string& role, const std::string& text) {
    return {{"role", role}, {"content", {{{"type", "text"}, {"text", text}}}}};
}

// Every call is named "search". Its "parameters" value is a JSON-encoded string, not an object,
// and the id is spliced into the query: id "porto" gives {"query": "weather in porto", "limit":
// 3}.
Json tool_call_message(const std::string& plan, const std::vector<std::string>& ids) {
    Json calls = Json::array();
    for (const std::string& id : ids) {
        calls.push_back(
            {{"id", id}, {"name", "search"}, {"parameters", R"({"query": "weather in )" + id + R"(", "limit": 3})"}});
    }
    return {{"role", "chatbot"}, {"content", {{{"type", "text"}, {"text", plan}}}}, {"tool_calls", calls}};
}

// Pairs a text part with a document part. The document id is the call id plus "-doc", for example
// "lisbon-doc". The snippet holds an "&", so the text is not letters only.
Json tool_result(const std::string& id) {
    return {{"role", "tool"},
            {"tool_call_id", id},
            {"content",
             {{{"type", "text"}, {"text", "Sunny, 24 degrees, light wind from the west."}},
              {{"type", "document"},
               {"document", {{"id", id + "-doc"}, {"title", "Forecast"}, {"snippet", "Clear skies & warm"}}}}}}};
}

// 20 messages, 4 tools, 3 documents.
Json conversation() {
    // Counts to 20 messages: 6 opening messages, then 3 rounds of 4 (18 so far), then a closing
    // user and chatbot pair.
    Json messages = Json::array();
    messages.push_back(text_message("system", "You are a helpful travel assistant."));
    messages.push_back(text_message("user", "What is the weather in Lisbon and Porto?"));
    messages.push_back(tool_call_message("I will look up both cities.", {"lisbon", "porto"}));
    messages.push_back(tool_result("lisbon"));
    messages.push_back(tool_result("porto"));
    // The only message with a thinking part and citations. Indices 0 to 11 select "Both cities",
    // the first 11 characters of its text part, and is_thinking false places the citation in the
    // text rather than the thinking.
    messages.push_back({{"role", "chatbot"},
                        {"content",
                         {{{"type", "thinking"}, {"thinking", "Both are sunny."}},
                          {{"type", "text"}, {"text", "Both cities are sunny today."}}}},
                        {"citations",
                         {{{"start_index", 0},
                           {"end_index", 11},
                           {"text", "Both cities"},
                           {"is_thinking", false},
                           {"sources", {{{"tool_call_index", 1}, {"tool_result_indices", {0, 1}}}}}}}}});
    // Round ids run faro-0 to faro-2, so each call id differs from the others and from "lisbon"
    // and "porto".
    for (int round = 0; round < 3; ++round) {
        const std::string id = "faro-" + std::to_string(round);
        messages.push_back(text_message("user", "And what about Faro, round " + std::to_string(round) + "?"));
        messages.push_back(tool_call_message("Checking Faro.", {id}));
        messages.push_back(tool_result(id));
        messages.push_back(text_message("chatbot", "Faro is warm and clear in round " + std::to_string(round) + "."));
    }
    messages.push_back(text_message("user", "Thanks, which one do you recommend?"));
    messages.push_back(text_message("chatbot", "Lisbon, for the food and the light."));
    // The weather description carries quotes and the Faro document carries "<b>". Together with
    // the snippet's "&", these characters may need escaping, so the text is not letters only.
    Json config = {{"messages", messages},
                   {"dev_instruction", "Answer briefly."},
                   {"available_tools",
                    {tool("search", "Searches the web."), tool("weather", "Gets a \"forecast\"."),
                     tool("maps", "Finds places."), tool("calendar", "Reads the calendar.")}},
                   {"documents",
                    {{{"id", "a"}, {"text", "Lisbon guide"}},
                     {{"id", "b"}, {"text", "Porto guide"}},
                     {{"id", "c"}, {"text", "Faro guide <b>"}}}}};
    return config;
}

// The fixed cost of a render: the same tools and documents, one system and one user message.
Json short_conversation() {
    Json config = conversation();
    Json& messages = config["messages"];
    // Erasing from index 2 keeps only the system and first user messages. The tools, documents and
    // dev_instruction stay, so render_2_messages differs from render only by the 18 later
    // messages.
    messages.erase(messages.begin() + 2, messages.end());
    return config;
}

// format picks the options reader and entry point, builtin picks the template text for the
// template-only run, and settings are merged over the conversation.
struct Case {
    const char* name;
    int format;
    BuiltinTemplate builtin;
    Json settings;
};

const std::vector<Case>& cases() {
    // Liquid cases add no settings. The format 3 and 4 Jinja cases set use_jinja and template_id,
    // while format 5 cases set only template_id.
    static const std::vector<Case> all = {
        {"vrk3-liquid", 3, BuiltinTemplate::Vrk3Liquid, Json::object()},
        {"vrk3-v1", 3, BuiltinTemplate::Vrk3JinjaV1, {{"use_jinja", true}, {"template_id", "vrk3-v1"}}},
        {"vrk3-v2", 3, BuiltinTemplate::Vrk3JinjaV2, {{"use_jinja", true}, {"template_id", "vrk3-v2"}}},
        {"vrk3-v3", 3, BuiltinTemplate::Vrk3JinjaV3, {{"use_jinja", true}, {"template_id", "vrk3-v3"}}},
        {"vrk4-liquid", 4, BuiltinTemplate::Vrk4Liquid, Json::object()},
        {"vrk4-v1", 4, BuiltinTemplate::Vrk4JinjaV1, {{"use_jinja", true}, {"template_id", "vrk4-v1"}}},
        {"vrk4-v2", 4, BuiltinTemplate::Vrk4JinjaV2, {{"use_jinja", true}, {"template_id", "vrk4-v2"}}},
        {"vrk4-hf", 4, BuiltinTemplate::Vrk4JinjaHf, {{"use_jinja", true}, {"template_id", "vrk4-hf"}}},
        {"vrk5", 5, BuiltinTemplate::Vrk5Jinja, {{"template_id", "vrk5"}}},
        {"vrk5-strict", 5, BuiltinTemplate::Vrk5JinjaStrict, {{"template_id", "vrk5-strict"}}},
        {"vrk5-no-escape", 5, BuiltinTemplate::Vrk5JinjaNoEscape, {{"template_id", "vrk5-no-escape"}}},
    };
    return all;
}

Json config_of(const Case& c) {
    Json config = conversation();
    // A settings key replaces the same key in the conversation. For example, vrk3-v1 adds
    // use_jinja true and template_id "vrk3-v1".
    for (const auto& [key, value] : c.settings.items()) config[key] = value;
    return config;
}

Json variables_of(const Case& c) {
    const Json config = config_of(c);
    // Each value() call expects the configuration to read and convert without error.
    if (c.format == 3) return vrk3_template_variables(read_render_vrk3_options(config).value()).value();
    RenderVrk4Options options = read_render_vrk4_options(config).value();
    // Format 5 uses the format 4 reader, with use_jinja and format5_mode switched on before the
    // variables are built.
    if (c.format == 5) {
        options.use_jinja = true;
        options.format5_mode = true;
    }
    return vrk4_template_variables(options).value();
}

// Options are read once, before the loop, so only the render call is timed. Format 4 calls
// render_vrk4, and any other format not equal to 3 calls render_vrk5.
void render_entry_point(benchmark::State& state, const Case* c, const Json& config) {
    if (c->format == 3) {
        const RenderVrk3Options options = read_render_vrk3_options(config).value();
        for (auto _ : state) benchmark::DoNotOptimize(render_vrk3(options));
    } else {
        const RenderVrk4Options options = read_render_vrk4_options(config).value();
        for (auto _ : state) {
            benchmark::DoNotOptimize(c->format == 4 ? render_vrk4(options) : render_vrk5(options));
        }
    }
}

void BM_RenderEntryPoint(benchmark::State& state, const Case* c) { render_entry_point(state, c, config_of(*c)); }

void BM_RenderTwoMessages(benchmark::State& state, const Case* c) {
    Json config = short_conversation();
    // Applies the same settings merge as config_of, but to the trimmed conversation.
    for (const auto& [key, value] : c->settings.items()) config[key] = value;
    render_entry_point(state, c, config);
}

// Variables are built and the template is parsed or compiled before the loop. The timed part
// therefore excludes option reading and variable building, unlike render/.
void BM_RenderTemplateOnly(benchmark::State& state, const Case* c) {
    const Json variables = variables_of(*c);
    const std::string_view text = builtin_template_text(c->builtin);
    if (builtin_template_language(c->builtin) == TemplateLanguage::Liquid) {
        const auto parsed = vantel_parlan::liquid::Template::parse(text).value();
        vantel_parlan::liquid::RenderOptions options;
        // Liquid renders here run with strict variables and strict filters on.
        options.strict_variables = true;
        options.strict_filters = true;
        for (auto _ : state) benchmark::DoNotOptimize(parsed.render(variables, options));
    } else {
        // The environment holds the text under kJinjaTemplateName, and each render looks it up by
        // that same name.
        const auto environment = get_jinja_env(kJinjaTemplateName, text).value();
        for (auto _ : state) benchmark::DoNotOptimize(environment.render(kJinjaTemplateName, variables));
    }
}

void dump_for_comparison() {
    const char* folder = std::getenv("VANTEL_RENDER_BENCH_DUMP");
    // Without VANTEL_RENDER_BENCH_DUMP nothing is written and registration goes on as usual.
    if (folder == nullptr) return;
    std::filesystem::create_directories(folder);
    for (const Case& c : cases()) {
        const Json record = {
            {"template", std::string(builtin_template_text(c.builtin))},
            {"language", builtin_template_language(c.builtin) == TemplateLanguage::Liquid ? "liquid" : "jinja"},
            {"variables", variables_of(c)}};
        // Writes one file per case, named after the case, for example vrk4-hf.json. Each file
        // holds the template text, its language and the variables of the full conversation.
        std::ofstream(std::filesystem::path(folder) / (std::string(c.name) + ".json"), std::ios::binary)
            << record.dump();
    }
}

// Runs during static initialization, before main parses any benchmark filter, so the dump is
// written even when no render benchmark is selected.
const bool registered = [] {
    dump_for_comparison();
    for (const Case& c : cases()) {
        // Registers three benchmarks per case, 33 in all. The &c pointers refer to elements of the
        // function-local static vector, which is never modified afterwards.
        benchmark::RegisterBenchmark((std::string("render/") + c.name).c_str(), BM_RenderEntryPoint, &c)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((std::string("template_only/") + c.name).c_str(), BM_RenderTemplateOnly, &c)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((std::string("render_2_messages/") + c.name).c_str(), BM_RenderTwoMessages, &c)
            ->Unit(benchmark::kMicrosecond);
    }
    return true;
}();

}  // namespace
