// The built-in templates compiled into the library are exactly the template files with their
// pieces expanded. The expansion here is written independently of the build step, so a fault
// in either shows as a difference.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cctype>
#include <set>
#include <sstream>
#include <string>

#include "templating/builtin_templates.hpp"

namespace vantel_parlan::templating {
namespace {

// VANTEL_SOURCE_DIR must be defined when compiling. The templates are read from the source tree
// rather than from the library, so the expected side of each comparison does not depend on the
// embedding step.
const std::filesystem::path kTemplateDir = std::filesystem::path(VANTEL_SOURCE_DIR) / "src/templating/templates";

// Binary mode keeps the bytes as stored. Only one trailing line feed is removed, which matches the
// embedded texts ending without one (see TextsEndAtTheFinalOpener). A file that cannot be opened
// fails the expectation and yields an empty string.
std::string read_without_final_line_feed(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    std::ostringstream text;
    text << in.rdbuf();
    std::string result = text.str();
    if (!result.empty() && result.back() == '\n') result.pop_back();
    return result;
}

// Replaces each well-formed marker with the expanded text of the named file under pieces/,
// recursively; depth counts the enclosing pieces, from 0 at a template file. Example: in
// "x@@a.txt@@y" the marker is found at 1 and the name scan stops at end=8, where "@@" follows. "x"
// is appended, then the expansion of pieces/a.txt, and copied becomes 10, so the final append adds
// "y".
std::string expand(const std::string& text, int depth) {
    EXPECT_LT(depth, 32) << "pieces nest too deeply";
    // A marker is "@@" + a piece's file name (letters, digits, "_", ".", "-") + "@@".
    const auto is_name_char = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '.' || c == '-';
    };
    std::string result;
    std::size_t copied = 0;
    for (std::size_t at = text.find("@@"); at != std::string::npos; at = text.find("@@", at + 1)) {
        std::size_t end = at + 2;
        while (end < text.size() && is_name_char(text[end])) ++end;
        // An "@@" with no name after it, or with a name not closed by "@@", stays literal and the
        // search resumes one byte later. So in "@@@x@@" the opener at 0 is rejected and the one at
        // 1 still matches the name "x".
        if (end == at + 2 || text.compare(end, 2, "@@") != 0) continue;
        result.append(text, copied, at - copied);
        result += expand(read_without_final_line_feed(kTemplateDir / "pieces" / text.substr(at + 2, end - at - 2)),
                         depth + 1);
        copied = end + 2;
        // Together with the loop's find from at + 1, this restarts the search just past the
        // closing "@@", so a closing marker is never taken as the opener of the next one.
        at = end + 1;
    }
    result.append(text, copied);
    return result;
}

// Every built-in id. EveryTemplateFileIsEmbeddedOnce compares their file names with the template
// directory, so a new template file must be listed here too.
constexpr BuiltinTemplate kAll[] = {
    BuiltinTemplate::Vrk3Liquid,      BuiltinTemplate::Vrk3JinjaV1,       BuiltinTemplate::Vrk3JinjaV2,
    BuiltinTemplate::Vrk3JinjaV3,     BuiltinTemplate::Vrk4Liquid,        BuiltinTemplate::Vrk4JinjaV1,
    BuiltinTemplate::Vrk4JinjaV2,     BuiltinTemplate::Vrk4JinjaHf,       BuiltinTemplate::Vrk5Jinja,
    BuiltinTemplate::Vrk5JinjaStrict, BuiltinTemplate::Vrk5JinjaNoEscape,
};

TEST(BuiltinTemplates, EmbeddedTextEqualsAssembledFile) {
    for (BuiltinTemplate id : kAll) {
        const std::string file_name(builtin_template_file_name(id));
        const std::string expected = expand(read_without_final_line_feed(kTemplateDir / file_name), 0);
        EXPECT_EQ(builtin_template_text(id), expected) << file_name;
        // No "@@" may remain in the embedded text, so no marker was left unexpanded.
        EXPECT_EQ(builtin_template_text(id).find("@@"), std::string_view::npos) << file_name;
    }
}

TEST(BuiltinTemplates, EveryTemplateFileIsEmbeddedOnce) {
    std::set<std::string> files;
    // The iteration is not recursive, so files inside pieces/ are never counted; only .jinja and
    // .liquid files at the top level are.
    for (const auto& entry : std::filesystem::directory_iterator(kTemplateDir)) {
        const auto extension = entry.path().extension();
        if (extension == ".jinja" || extension == ".liquid") files.insert(entry.path().filename().string());
    }
    std::set<std::string> embedded;
    for (const detail::EmbeddedFile& file : detail::embedded_files()) {
        // insert reports false for a name already seen, which flags a file embedded twice.
        EXPECT_TRUE(embedded.insert(std::string(file.name)).second);
    }
    EXPECT_EQ(files, embedded);
    std::set<std::string> named;
    for (BuiltinTemplate id : kAll) named.insert(std::string(builtin_template_file_name(id)));
    EXPECT_EQ(named, files);
}

TEST(BuiltinTemplates, LanguageFollowsTheFileExtension) {
    for (BuiltinTemplate id : kAll) {
        // Any file name not ending in .liquid is expected to be Jinja.
        const bool liquid = builtin_template_file_name(id).ends_with(".liquid");
        EXPECT_EQ(builtin_template_language(id), liquid ? TemplateLanguage::Liquid : TemplateLanguage::Jinja);
    }
}

// The prompt never ends in a stray line feed, which Liquid would keep.
TEST(BuiltinTemplates, TextsEndAtTheFinalOpener) {
    for (BuiltinTemplate id : kAll) {
        const std::string_view text = builtin_template_text(id);
        // The ASSERT stops the test at the first empty text, before back() would be read on it.
        ASSERT_FALSE(text.empty());
        EXPECT_NE(text.back(), '\n') << builtin_template_file_name(id);
    }
}

TEST(BuiltinTemplates, TemplateIds) {
    EXPECT_EQ(builtin_template(VRK3JinjaTemplates::V1), BuiltinTemplate::Vrk3JinjaV1);
    EXPECT_EQ(builtin_template(VRK3JinjaTemplates::V3), BuiltinTemplate::Vrk3JinjaV3);
    EXPECT_EQ(builtin_template(VRK4JinjaTemplates::Hf), BuiltinTemplate::Vrk4JinjaHf);
    EXPECT_EQ(find_vrk5_template("vrk5"), BuiltinTemplate::Vrk5Jinja);
    EXPECT_EQ(find_vrk5_template("vrk5-strict"), BuiltinTemplate::Vrk5JinjaStrict);
    EXPECT_EQ(find_vrk5_template("vrk5-no-escape"), BuiltinTemplate::Vrk5JinjaNoEscape);
    // The vrk5 lookup is exact and case-sensitive, and ids of other families find nothing.
    EXPECT_EQ(find_vrk5_template("VRK5"), std::nullopt);
    EXPECT_EQ(find_vrk5_template("vrk4-v1"), std::nullopt);
}

// Each instruction paragraph is written once, so the texts sharing it cannot drift apart.
TEST(BuiltinTemplates, SharedParagraphsAppearInEveryTemplateThatCarriesThem) {
    // The defaults piece may itself hold markers, so it is expanded before the substring search.
    // The JSON instructions piece is compared as written and must appear in all eleven templates.
    const std::string defaults = expand(read_without_final_line_feed(kTemplateDir / "pieces/defaults.txt"), 0);
    for (BuiltinTemplate id : {BuiltinTemplate::Vrk3Liquid, BuiltinTemplate::Vrk3JinjaV1, BuiltinTemplate::Vrk3JinjaV2,
                               BuiltinTemplate::Vrk3JinjaV3}) {
        EXPECT_NE(builtin_template_text(id).find(defaults), std::string_view::npos) << builtin_template_file_name(id);
    }
    const std::string json_line = read_without_final_line_feed(kTemplateDir / "pieces/json_instructions.txt");
    for (BuiltinTemplate id : kAll) {
        EXPECT_NE(builtin_template_text(id).find(json_line), std::string_view::npos) << builtin_template_file_name(id);
    }
}

}  // namespace
}  // namespace vantel_parlan::templating
