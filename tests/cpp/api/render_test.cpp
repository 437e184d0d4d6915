// The public render calls, as a user of the installed headers calls them: from a configuration
// given as JSON text and from option records, against the golden prompts (themselves checked
// against reference template engines), and their failures.
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vantel_parlan/vantel_parlan.hpp"

namespace {

namespace vp = vantel_parlan;
using Json = nlohmann::ordered_json;

// Reads in binary mode so line endings stay byte for byte, as the goldens are compared exactly.
// EXPECT_TRUE records a failure naming the path but does not stop, so a missing file gives an
// empty string and the later comparison fails as well.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Parsed once, on the first call, and kept in a function-local static that every test shares.
// ordered_json keeps the file's key order, so items() visits the cases in file order and dump()
// writes each configuration's members in that order.
const Json& golden_cases() {
    static const Json cases = Json::parse(read_file(std::string(VANTEL_SOURCE_DIR) + "/tests/golden/cases.json"));
    return cases;
}

// Builds VANTEL_SOURCE_DIR/tests/golden/<dir>/<name>.txt. For example, dir "vrk4-liquid" and case
// "basic" read tests/golden/vrk4-liquid/basic.txt.
std::string golden(const std::string& dir, const std::string& name) {
    return read_file(std::string(VANTEL_SOURCE_DIR) + "/tests/golden/" + dir + "/" + name + ".txt");
}

// The test's own reading of a configuration into the API's records, written from the
// configuration's documented keys (not from the library's reader).
std::optional<std::string> opt_string(const Json& config, const char* key) {
    // An absent key and an explicit null both give nullopt. Any other non-string value makes
    // get<std::string>() throw a JSON type error, which fails the test instead of being skipped.
    if (!config.contains(key) || config[key].is_null()) return std::nullopt;
    return config[key].get<std::string>();
}

vp::Content content_record(const Json& item) {
    // at() throws on a type string that is not listed, so a misspelt type aborts the test rather
    // than falling back to Unknown.
    static const std::map<std::string, vp::ContentType> types = {
        {"unknown", vp::ContentType::Unknown},   {"text", vp::ContentType::Text},
        {"thinking", vp::ContentType::Thinking}, {"image", vp::ContentType::Image},
        {"document", vp::ContentType::Document}, {"multipart", vp::ContentType::Multipart}};
    vp::Content c;
    c.type = types.at(item.at("type").get<std::string>());
    c.text = opt_string(item, "text");
    c.thinking = opt_string(item, "thinking");
    // Only the template_placeholder member of an image is carried over; other keys of the image
    // object are ignored.
    if (item.contains("image")) c.image = vp::Image{item["image"].at("template_placeholder").get<std::string>()};
    // A document travels as its JSON text, written compactly by dump(), and the library parses
    // that text again.
    if (item.contains("document")) c.document = item["document"].dump();
    // emplace() engages an empty vector even when the JSON array is empty, so present-but-empty
    // stays distinct from absent. The recursion goes as deep as the parts nest.
    if (item.contains("multipart")) {
        c.multipart.emplace();
        for (const Json& part : item["multipart"]) c.multipart->push_back(content_record(part));
    }
    return c;
}

// A configuration without "messages" yields no messages rather than an error.
std::vector<vp::Message> message_records(const Json& config) {
    static const std::map<std::string, vp::Role> roles = {{"unknown", vp::Role::Unknown},
                                                          {"system", vp::Role::System},
                                                          {"user", vp::Role::User},
                                                          {"chatbot", vp::Role::Chatbot},
                                                          {"tool", vp::Role::Tool}};
    std::vector<vp::Message> out;
    for (const Json& m : config.value("messages", Json::array())) {
        vp::Message message;
        message.role = roles.at(m.at("role").get<std::string>());
        for (const Json& item : m.value("content", Json::array())) message.content.push_back(content_record(item));
        for (const Json& call : m.value("tool_calls", Json::array())) {
            // Brace order is id, name, parameters. The parameters must already be a JSON string in
            // the configuration, not an object, or get<std::string>() throws.
            message.tool_calls.push_back({call.at("id").get<std::string>(), call.at("name").get<std::string>(),
                                          call.at("parameters").get<std::string>()});
        }
        message.tool_call_id = opt_string(m, "tool_call_id");
        for (const Json& c : m.value("citations", Json::array())) {
            vp::Citation citation;
            citation.start_index = c.at("start_index").get<std::uint64_t>();
            citation.end_index = c.at("end_index").get<std::uint64_t>();
            citation.text = c.at("text").get<std::string>();
            citation.is_thinking = c.value("is_thinking", false);
            for (const Json& s : c.value("sources", Json::array())) {
                // The third member of each source is left at its default by the empty braces.
                citation.sources.push_back({s.at("tool_call_index").get<std::uint64_t>(),
                                            s.at("tool_result_indices").get<std::vector<std::uint64_t>>(),
                                            {}});
            }
            message.citations.push_back(citation);
        }
        out.push_back(std::move(message));
    }
    return out;
}

template <class Options>
void common_records(Options& o, const Json& config) {
    o.messages = message_records(config);
    o.dev_instruction = opt_string(config, "dev_instruction");
    // Each document object is turned back into JSON text, the form the records take.
    for (const Json& d : config.value("documents", Json::array())) o.documents.push_back(d.dump());
    for (const Json& t : config.value("available_tools", Json::array())) {
        // A tool without "parameters" gets the text "{}" of an empty object.
        o.available_tools.push_back({t.at("name").get<std::string>(), t.at("description").get<std::string>(),
                                     t.value("parameters", Json::object()).dump()});
    }
    if (config.contains("reasoning_type")) {
        const std::string r = config["reasoning_type"].get<std::string>();
        // Only the exact string "enabled" selects Enabled; any other string, such as "disabled" or
        // a misspelling, gives Disabled. An absent key leaves the record's default untouched.
        o.reasoning_type = r == "enabled" ? vp::ReasoningType::Enabled : vp::ReasoningType::Disabled;
    }
    o.response_prefix = opt_string(config, "response_prefix");
    o.json_schema = opt_string(config, "json_schema");
    o.json_mode = config.value("json_mode", false);
    if (config.contains("additional_template_fields"))
        o.additional_template_fields = config["additional_template_fields"].dump();
    // Each token maps to its replacement text. A non-string replacement makes get throw.
    const Json escapes = config.value("escaped_special_tokens", Json::object());
    for (const auto& [token, replacement] : escapes.items()) {
        o.escaped_special_tokens[token] = replacement.template get<std::string>();
    }
}

// Reads the shared fields first, then the three fields only the vrk3 record has.
vp::RenderVrk3Options vrk3_records(const Json& config) {
    vp::RenderVrk3Options o;
    common_records(o, config);
    if (config.contains("safety_mode")) {
        std::string mode = config["safety_mode"].get<std::string>();
        // The cast to unsigned char keeps tolower defined for bytes above 127. Lowercasing lets
        // "STRICT" and "Strict" both match "strict".
        for (char& ch : mode) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        // Any value other than none or strict, including unknown words, becomes Contextual.
        o.safety_mode = mode == "none"     ? vp::SafetyMode::None
                        : mode == "strict" ? vp::SafetyMode::Strict
                                           : vp::SafetyMode::Contextual;
    }
    // An explicit null clears the option, which differs from an absent key that leaves the
    // default. A string other than "off", or any non-string, gives On.
    if (config.contains("citation_quality")) {
        if (config["citation_quality"].is_null())
            o.citation_quality.reset();
        else
            o.citation_quality =
                config["citation_quality"] == "off" ? vp::CitationQuality::Off : vp::CitationQuality::On;
    }
    o.skip_preamble = config.value("skip_preamble", false);
    return o;
}

vp::RenderVrk4Options vrk4_records(const Json& config) {
    vp::RenderVrk4Options o;
    common_records(o, config);
    // The vrk4 record adds platform_instruction and grounding, both missing from vrk3.
    o.platform_instruction = opt_string(config, "platform_instruction");
    // Same three-way reading as citation_quality: null clears, "disabled" disables, anything else
    // enables.
    if (config.contains("grounding")) {
        if (config["grounding"].is_null())
            o.grounding.reset();
        else
            o.grounding = config["grounding"] == "disabled" ? vp::Grounding::Disabled : vp::Grounding::Enabled;
    }
    return o;
}

// Folds a failure into "error: <message>" so a failing render still compares against the golden
// text and shows its message in the failure output.
std::string prompt_or_message(const vp::Result<std::string>& result) {
    return result ? result.value() : "error: " + result.error().message();
}

// Every vrk3 case goes through both the JSON entry point and the record entry point against one
// golden. Every vrk4 case is also rendered as vrk5 from the same record type, against the vrk5
// goldens.
TEST(ApiRender, EveryGoldenConversationFromJsonAndFromRecords) {
    std::size_t checked = 0;
    for (const auto& [name, config] : golden_cases().at("vrk3").items()) {
        SCOPED_TRACE("vrk3 " + name);
        const std::string expected = golden("vrk3-liquid", name);
        EXPECT_EQ(prompt_or_message(vp::render_vrk3_json(config.dump())), expected);
        EXPECT_EQ(prompt_or_message(vp::render_vrk3(vrk3_records(config))), expected);
        ++checked;
    }
    for (const auto& [name, config] : golden_cases().at("vrk4").items()) {
        SCOPED_TRACE("vrk4/5 " + name);
        EXPECT_EQ(prompt_or_message(vp::render_vrk4_json(config.dump())), golden("vrk4-liquid", name));
        EXPECT_EQ(prompt_or_message(vp::render_vrk4(vrk4_records(config))), golden("vrk4-liquid", name));
        EXPECT_EQ(prompt_or_message(vp::render_vrk5_json(config.dump())), golden("vrk5", name));
        EXPECT_EQ(prompt_or_message(vp::render_vrk5(vrk4_records(config))), golden("vrk5", name));
        ++checked;
    }
    // Guards against an empty or truncated cases file letting the test pass with nothing checked.
    EXPECT_GT(checked, 30u);
}

// Each case starts from one user message "Hi", spoils one field, and expects a failure of the
// given kind. rfind(prefix, 0) == 0 is a starts-with check on the message.
TEST(ApiRender, RecordsThatCannotBeReadNameTheirField) {
    struct Case {
        const char* what;
        void (*spoil)(vp::RenderVrk4Options&);
        vp::ErrorKind kind;
        const char* message_start;
    };
    const Case cases[] = {
        {"document not JSON", [](vp::RenderVrk4Options& o) { o.documents = {"{}", "{"}; }, vp::ErrorKind::InvalidConfig,
         "Invalid config: documents[1]: "},
        {"document not an object", [](vp::RenderVrk4Options& o) { o.documents = {"[1]"}; },
         vp::ErrorKind::InvalidConfig, "Invalid config: documents[0]: expected the JSON text of an object"},
        {"tool schema", [](vp::RenderVrk4Options& o) { o.available_tools = {{"f", "d", "nope"}}; },
         vp::ErrorKind::InvalidConfig, "Invalid config: available_tools[0].parameters: "},
        {"nested document",
         [](vp::RenderVrk4Options& o) {
             // The document text is a JSON string, not an object. It sits at multipart[1] of
             // content[1], because the "Hi" text already fills content[0].
             vp::Content part = vp::Content::document_item("\"text\"");
             vp::Content outer;
             outer.type = vp::ContentType::Multipart;
             outer.multipart = std::vector<vp::Content>{vp::Content::text_item("a"), part};
             o.messages[0].content.push_back(outer);
         },
         vp::ErrorKind::InvalidConfig, "Invalid config: messages[0].content[1].multipart[1].document: "},
        {"additional fields", [](vp::RenderVrk4Options& o) { o.additional_template_fields = "[]"; },
         vp::ErrorKind::InvalidConfig, "Invalid config: additional_template_fields: "},
        {"role out of range", [](vp::RenderVrk4Options& o) { o.messages[0].role = static_cast<vp::Role>(9); },
         vp::ErrorKind::InvalidConfig, "Invalid config: messages[0].role: "},
        {"grounding out of range", [](vp::RenderVrk4Options& o) { o.grounding = static_cast<vp::Grounding>(3); },
         vp::ErrorKind::InvalidConfig, "Invalid config: grounding: "},
        {"template not UTF-8",
         [](vp::RenderVrk4Options& o) {
             // A lone 0xFF byte is never valid UTF-8. use_jinja is what makes the renderer read
             // template_jinja at all, and this failure is InvalidArgument rather than
             // InvalidConfig.
             o.template_jinja = "{{ '\xff' }}";
             o.use_jinja = true;
         },
         vp::ErrorKind::InvalidArgument, "template_jinja is not valid UTF-8"},
        {"Jinja template",
         [](vp::RenderVrk4Options& o) {
             o.template_jinja = "{% if %}";
             o.use_jinja = true;
         },
         vp::ErrorKind::JinjaTemplate, "Template parsing error: "},
        {"Liquid template", [](vp::RenderVrk4Options& o) { o.liquid_template = "{% if %}"; },
         vp::ErrorKind::LiquidTemplate, "Template parsing error: "},
        {"tool message without id",
         [](vp::RenderVrk4Options& o) { o.messages.push_back(vp::Message::text(vp::Role::Tool, "24")); },
         vp::ErrorKind::TemplateValidation, "Template validation error: "},
        {"unknown template id",
         [](vp::RenderVrk4Options& o) {
             // An id that names no known template fails validation and repeats the id in the
             // message.
             o.template_id = "vrk9";
             o.use_jinja = true;
         },
         vp::ErrorKind::TemplateValidation, "Template validation error: unknown template id: vrk9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vp::RenderVrk4Options options;
        options.messages.push_back(vp::Message::text(vp::Role::User, "Hi"));
        c.spoil(options);
        const vp::Result<std::string> result = vp::render_vrk4(options);
        // On an unexpected success, the rendered prompt is printed.
        ASSERT_FALSE(result.ok()) << result.value();
        EXPECT_EQ(result.error().kind(), c.kind);
        EXPECT_EQ(result.error().message().rfind(c.message_start, 0), 0u) << result.error().message();
    }
}

// Invalid UTF-8 in message text is repaired, not refused. The lone 0xE9 byte comes out as the
// three-byte replacement character U+FFFD (EF BF BD).
TEST(ApiRender, TextThatIsNotUtf8IsReadWithReplacementCharacters) {
    vp::RenderVrk4Options options;
    options.messages.push_back(vp::Message::text(vp::Role::User, "caf\xe9!"));
    const vp::Result<std::string> prompt = vp::render_vrk4(options);
    ASSERT_TRUE(prompt.ok()) << prompt.error().message();
    EXPECT_NE(prompt->find("caf\xEF\xBF\xBD!"), std::string::npos);
}

// The empty string does not parse. "bot" is not a listed role. A number where grounding expects a
// string is a type error. A tool message without tool_call_id reads fine but fails template
// validation.
TEST(ApiRender, ConfigurationFailures) {
    struct Case {
        const char* config;
        vp::ErrorKind kind;
        const char* message_start;
    };
    const Case cases[] = {
        {"", vp::ErrorKind::InvalidConfig, "Invalid config: "},
        {"{\"messages\": [{\"role\": \"bot\"}]}", vp::ErrorKind::InvalidConfig,
         "Invalid config: messages[0].role: invalid Role 'bot', expected one of: unknown, system, user, chatbot, tool"},
        {"{\"grounding\": 1}", vp::ErrorKind::InvalidConfig, "Invalid config: grounding: invalid type: "},
        {"{\"messages\": [{\"role\": \"tool\", \"content\": []}]}", vp::ErrorKind::TemplateValidation,
         "Template validation error: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        const vp::Result<std::string> result = vp::render_vrk4_json(c.config);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().kind(), c.kind);
        EXPECT_EQ(result.error().message().rfind(c.message_start, 0), 0u) << result.error().message();
    }
}

// The library's run-time version must match the macros in the installed headers, both as the ready
// string and as major.minor.patch joined with dots.
TEST(ApiVersion, RunTimeVersionIsTheHeaders) {
    EXPECT_EQ(vp::version(), PARLAN_VERSION_STRING);
    EXPECT_EQ(vp::version(), std::to_string(PARLAN_VERSION_MAJOR) + "." + std::to_string(PARLAN_VERSION_MINOR) + "." +
                                 std::to_string(PARLAN_VERSION_PATCH));
}

}  // namespace
