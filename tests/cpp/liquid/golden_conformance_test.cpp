// Runs every case of the golden Liquid suite (tests/data/golden_liquid) through one table-driven runner, in the
// lenient setting the cases assume.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "liquid/liquid.hpp"

namespace {

using vantel_parlan::liquid::Partials;
using vantel_parlan::liquid::Template;
using Json = nlohmann::ordered_json;

struct Outcome {
    bool ok = false;
    std::string text;  // the output, or the error's text
};

Outcome run_case(const Json& c) {
    auto parsed = Template::parse(c.at("template").get<std::string>());
    // A parse error ends the case before any partials or data are read.
    if (!parsed) return {false, parsed.error().to_string()};
    Partials partials;
    if (c.contains("templates")) {
        // Partial names are the keys of the case's "templates" object, each mapped to its source
        // text.
        for (auto it = c["templates"].begin(); it != c["templates"].end(); ++it) {
            partials[it.key()] = it.value().get<std::string>();
        }
    }
    // Cases without "data" render against an empty object.
    Json data = c.contains("data") ? c["data"] : Json::object();
    // Renders with default options and the partials gathered above.
    auto rendered = parsed.value().render(data, {}, &partials);
    if (!rendered) return {false, rendered.error().to_string()};
    return {true, rendered.value()};
}

// Empty when the case passes, else why it failed.
std::string check_case(const Json& c) {
    Outcome got = run_case(c);
    // Invalid cases pass on any error, whatever its text.
    if (c.value("invalid", false)) {
        return got.ok ? "expected an error, rendered \"" + got.text + "\"" : "";
    }
    if (!got.ok) return "failed: " + got.text;
    // A single "result" must match exactly. Otherwise the case lists acceptable outputs in
    // "results", and any one of them passes.
    if (c.contains("result")) {
        return got.text == c["result"].get<std::string>() ? "" : "rendered \"" + got.text + "\"";
    }
    for (const auto& r : c["results"]) {
        if (got.text == r.get<std::string>()) return "";
    }
    return "rendered \"" + got.text + "\" (none of the accepted results)";
}

// Cases the engine does not pass, each with its reason. The runner checks that they still fail, so
// the list cannot go stale.
struct KnownDeviation {
    const char* name;
    const char* reason;
};
const KnownDeviation kKnownDeviations[] = {
    {"tags, case, unexpected when token, strict2",
     "needs the reference's opt-in 'strict2' parser; its default reading, which the case 'tags, case, unexpected "
     "when token' checks on the same template, ignores what follows the first when value"},
};

// Exact, case-sensitive match on the case name; nullptr when the case is not listed.
const KnownDeviation* known_deviation(const std::string& name) {
    for (const auto& d : kKnownDeviations) {
        if (name == d.name) return &d;
    }
    return nullptr;
}

TEST(GoldenLiquid, EveryCasePasses) {
    // The data directory macro is joined to the relative path as adjacent string literals.
    std::ifstream in(VANTEL_TEST_DATA_DIR "/golden_liquid/golden_liquid.json");
    ASSERT_TRUE(in) << "missing golden_liquid.json";
    Json suite = Json::parse(in);
    const Json& cases = suite.at("tests");
    std::size_t passed = 0;
    std::ostringstream failures;
    for (const Json& c : cases) {
        std::string why = check_case(c);
        const KnownDeviation* deviation = known_deviation(c["name"].get<std::string>());
        if (deviation != nullptr) {
            // A listed case must still fail; once it passes, this fails until the entry is
            // removed.
            EXPECT_FALSE(why.empty()) << "known deviation now passes, remove it from the list: " << deviation->name;
            // Listed cases count toward neither passes nor the failure report.
            continue;
        }
        if (why.empty()) {
            ++passed;
        } else {
            failures << "  " << c["name"].get<std::string>() << ": " << why
                     << "\n    template: " << c["template"].dump() << "\n";
        }
    }
    // Counted from the list, not from matches, so a listed name absent from the suite makes the
    // totals below disagree.
    std::size_t deviations = std::size(kKnownDeviations);
    std::cout << "golden liquid: " << passed << " of " << cases.size() << " cases pass, " << deviations
              << " known deviation(s)\n";
    // Fails unless every case that is not listed passes, and prints each failing case with its
    // template.
    EXPECT_EQ(passed + deviations, cases.size()) << failures.str();
}

}  // namespace
