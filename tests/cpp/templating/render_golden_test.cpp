// Golden prompts: every built-in template renders every conversation of tests/golden/cases.json
// to the bytes stored in tests/golden/<template>/<case>.txt. The stored prompts are reviewed by
// reading them; tests/golden/regenerate.sh rewrites them and checks them against the reference
// Jinja and Liquid engines.
//
// With VANTEL_GOLDEN_WRITE set to a folder, the test writes the prompts into tests/golden and the
// variables each template saw into that folder instead of comparing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "templating/render.hpp"

namespace vantel_parlan::templating {
namespace {

namespace fs = std::filesystem;

// Rooted at VANTEL_SOURCE_DIR, so the golden files are found in the source tree whatever the
// working directory is.
const fs::path kGoldenDir = fs::path(VANTEL_SOURCE_DIR) / "tests/golden";

struct TemplateCase {
    std::string folder;     // tests/golden/<folder>
    std::string file_name;  // the built-in template it renders
    int format;
    Json settings;  // keys merged into each conversation's configuration
};

// Eleven built-in templates: four of format 3 and seven of formats 4 and 5. The expected count at
// the end of the test relies on this split.
const std::vector<TemplateCase>& template_cases() {
    static const std::vector<TemplateCase> cases = {
        {"vrk3-liquid", "vrk3.liquid", 3, Json::object()},
        {"vrk3-v1", "vrk3-v1.jinja", 3, {{"use_jinja", true}, {"template_id", "vrk3-v1"}}},
        {"vrk3-v2", "vrk3-v2.jinja", 3, {{"use_jinja", true}, {"template_id", "vrk3-v2"}}},
        {"vrk3-v3", "vrk3-v3.jinja", 3, {{"use_jinja", true}, {"template_id", "vrk3-v3"}}},
        {"vrk4-liquid", "vrk4.liquid", 4, Json::object()},
        {"vrk4-v1", "vrk4-v1.jinja", 4, {{"use_jinja", true}, {"template_id", "vrk4-v1"}}},
        {"vrk4-v2", "vrk4-v2.jinja", 4, {{"use_jinja", true}, {"template_id", "vrk4-v2"}}},
        {"vrk4-hf", "vrk4-hf.jinja", 4, {{"use_jinja", true}, {"template_id", "vrk4-hf"}}},
        {"vrk5", "vrk5.jinja", 5, {{"template_id", "vrk5"}}},
        {"vrk5-strict", "vrk5-strict.jinja", 5, {{"template_id", "vrk5-strict"}}},
        {"vrk5-no-escape", "vrk5-no-escape.jinja", 5, {{"template_id", "vrk5-no-escape"}}},
    };
    return cases;
}

std::string read_file(const fs::path& path) {
    // Opened in binary mode so that the stored prompt bytes are compared exactly.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const fs::path& path, const std::string& text) {
    // Creates the template's folder first, so write mode works on an empty tree.
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
}

struct Rendered {
    std::string prompt;
    Json variables;
};

// Renders one conversation with one template; the failure text on error.
std::string render_case(const TemplateCase& template_case, const Json& conversation, Rendered& out) {
    Json config = conversation;
    for (const auto& [key, value] : template_case.settings.items()) config[key] = value;
    if (template_case.format == 3) {
        auto options = read_render_vrk3_options(config);
        if (!options) return "read: " + options.error().to_string();
        auto prompt = render_vrk3(options.value());
        if (!prompt) return prompt.error().to_string();
        out.prompt = prompt.value();
        auto variables = vrk3_template_variables(options.value());
        if (variables) out.variables = variables.value();
        return {};
    }
    auto options = read_render_vrk4_options(config);
    if (!options) return "read: " + options.error().to_string();
    // Formats 4 and 5 share the format-4 options, and only the entry point differs.
    auto prompt = template_case.format == 4 ? render_vrk4(options.value()) : render_vrk5(options.value());
    if (!prompt) return prompt.error().to_string();
    out.prompt = prompt.value();
    // The recorded variables for format 5 are built with Jinja and format-5 mode forced on, to
    // match what the format-5 render used.
    if (template_case.format == 5) {
        options.value().use_jinja = true;
        options.value().format5_mode = true;
    }
    auto variables = vrk4_template_variables(options.value());
    if (variables) out.variables = variables.value();
    return {};
}

TEST(RenderGolden, EveryTemplateAndConversationMatchesItsStoredPrompt) {
    const Json cases = Json::parse(read_file(kGoldenDir / "cases.json"));
    const char* write_dir = std::getenv("VANTEL_GOLDEN_WRITE");
    std::size_t compared = 0;
    for (const TemplateCase& template_case : template_cases()) {
        // Format-3 templates render the "vrk3" conversations; formats 4 and 5 share the "vrk4"
        // set.
        const Json& conversations = cases.at(template_case.format == 3 ? "vrk3" : "vrk4");
        for (const auto& [name, conversation] : conversations.items()) {
            SCOPED_TRACE(template_case.folder + "/" + name);
            Rendered rendered;
            const std::string failure = render_case(template_case, conversation, rendered);
            // Stops at the first conversation that fails to render; the scoped trace names the
            // template folder and the case.
            ASSERT_EQ(failure, "");
            const fs::path golden = kGoldenDir / template_case.folder / (name + ".txt");
            // Write mode stores the prompt and a record of the variables and skips the comparison,
            // so `compared` stays zero.
            if (write_dir != nullptr) {
                write_file(golden, rendered.prompt);
                Json record = {{"template", template_case.file_name},
                               {"golden", golden.string()},
                               {"variables", rendered.variables}};
                write_file(fs::path(write_dir) / template_case.folder / (name + ".json"), record.dump());
                continue;
            }
            ASSERT_TRUE(fs::exists(golden)) << golden;
            EXPECT_EQ(rendered.prompt, read_file(golden));
            ++compared;
        }
    }
    if (write_dir == nullptr) {
        // With 2 format-3 and 5 format-4 conversations, for example, 4×2 + 7×5 = 43 comparisons
        // are expected. This catches a missing template case or a skipped conversation.
        EXPECT_EQ(compared, 4u * cases.at("vrk3").size() + 7u * cases.at("vrk4").size());
    }
}

}  // namespace
}  // namespace vantel_parlan::templating
