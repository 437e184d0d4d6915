// Every case of the stored reference table, rendered and compared byte for byte with the
// output the reference engine produced (tests/jinja_reference/generate.py writes the table).
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <iomanip>
#include <sstream>

#include "jinja/jinja.hpp"

namespace vantel_parlan::jinja {
namespace {

using Json = nlohmann::ordered_json;

// Each case carries its group and name for the test's name, with the whole case object kept as
// data.
struct ReferenceCase {
    std::string group;
    std::string name;
    Json data;
};

// Reads the table's "%Y-%m-%dT%H:%M:%S" text as local time; tm_isdst = -1 lets mktime work out
// daylight saving itself.
std::chrono::system_clock::time_point fixed_now(const std::string& text) {
    std::tm tm{};
    std::istringstream in(text);
    in >> std::get_time(&tm, "%Y-%m-%dT%H:%M:%S");
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// The table is parsed once, on first call, and shared by load_cases and every test, which reads
// fixed_now from it.
const Json& table() {
    static const Json data = [] {
        std::ifstream in(std::string(VANTEL_SOURCE_DIR) + "/tests/jinja_reference/cases.json");
        return Json::parse(in);
    }();
    return data;
}

std::vector<ReferenceCase> load_cases() {
    std::vector<ReferenceCase> out;
    for (const auto& c : table()["cases"]) out.push_back({c["group"], c["name"], c});
    return out;
}

class ReferenceTable : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(ReferenceTable, MatchesReferenceEngine) {
    const Json& c = GetParam().data;
    Options options;
    options.trim_blocks = true;
    options.lstrip_blocks = true;
    // Defaults stay trim and lstrip on; a case's options override them field by field, and
    // keep_trailing_newline falls back to off.
    if (c.contains("options")) {
        const Json& o = c["options"];
        options.trim_blocks = o.value("trim_blocks", true);
        options.lstrip_blocks = o.value("lstrip_blocks", true);
        options.keep_trailing_newline = o.value("keep_trailing_newline", false);
    }
    auto now = fixed_now(table()["fixed_now"].get<std::string>());
    // A fixed clock makes any date output repeatable and equal to the reference's.
    options.clock = [now] { return now; };
    Environment env(options);
    std::string source = c["template"];
    auto added = env.add_template("case", source);
    // A non-empty return from add_template becomes the result in place of a render, so a load
    // failure is checked like a render failure.
    Result<std::string> result = added ? Result<std::string>(*added) : env.render("case", c["vars"]);
    // An expected-error case only has to fail, optionally with a given fragment, and never
    // compares output.
    if (c.contains("error")) {
        ASSERT_FALSE(result.ok()) << "reference failed with " << c["error"] << " but the engine rendered:\n" << *result;
        if (c.contains("error_contains")) {
            EXPECT_NE(result.error().to_string().find(c["error_contains"].get<std::string>()), std::string::npos)
                << result.error().to_string();
        }
        return;
    }
    ASSERT_TRUE(result.ok()) << result.error().to_string();
    EXPECT_EQ(*result, c["expected"].get<std::string>());
}

// Every character that is not alphanumeric becomes '_', e.g. "filters" and "round-trip" give
// "filters_round_trip".
std::string case_name(const ::testing::TestParamInfo<ReferenceCase>& info) {
    std::string name = info.param.group + "_" + info.param.name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Jinja, ReferenceTable, ::testing::ValuesIn(load_cases()), case_name);

}  // namespace
}  // namespace vantel_parlan::jinja
