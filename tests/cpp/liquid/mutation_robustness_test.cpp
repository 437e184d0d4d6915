// Hostile input: the golden templates, cut and spliced at random (seeded, so failures repeat).
// Whatever the text, parse and render return a value or an error with a message; they never crash,
// hang or throw. Run under the sanitizer build, this also checks memory and undefined behaviour.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "liquid/liquid.hpp"

namespace {

using vantel_parlan::liquid::Partials;
using vantel_parlan::liquid::RenderOptions;
using vantel_parlan::liquid::Template;
using Json = nlohmann::ordered_json;

TEST(LiquidRobustness, MutatedTemplatesFailCleanly) {
    std::ifstream in(VANTEL_TEST_DATA_DIR "/golden_liquid/golden_liquid.json");
    ASSERT_TRUE(in);
    Json suite = Json::parse(in);
    std::vector<std::string> corpus;
    std::vector<Json> data;
    for (const auto& c : suite["tests"]) {
        corpus.push_back(c["template"].get<std::string>());
        data.push_back(c.value("data", Json::object()));
    }
    const char* fragments[] = {
        "{{", "}}",      "{%",    "%}",   "-",      "'",        "\"",     "|",           ":",         ",",        "..",
        "(",  ")",       "[",     "]",    "if",     "endif",    "for",    "endfor",      " in ",      "\n",       "0",
        "-1", "1.5",     "empty", "nil",  "liquid", "raw",      "endraw", "comment",     "#",         "contains", "and",
        "==", "forloop", ".size", "\xff", "\xc3",   "tablerow", "cycle",  "include 'a'", "render 'b'"};
    Partials partials{{"a", "{% include 'a' %}"}, {"b", "{{ x }}{% render 'b' %}"}};
    std::mt19937 rng(20261213);
    std::size_t rendered = 0;
    for (int i = 0; i < 4000; ++i) {
        std::size_t k = rng() % corpus.size();
        std::string t = corpus[k];
        for (int m = 0, n = 1 + static_cast<int>(rng() % 4); m < n; ++m) {
            std::size_t pos = t.empty() ? 0 : rng() % (t.size() + 1);
            switch (rng() % 4) {
                case 0: t.insert(pos, fragments[rng() % std::size(fragments)]); break;
                case 1:
                    if (pos < t.size()) t.erase(pos, 1 + rng() % 5);
                    break;
                case 2: {
                    const std::string& other = corpus[rng() % corpus.size()];
                    t.insert(pos, other.substr(0, rng() % (other.size() + 1)));
                    break;
                }
                default:
                    if (pos < t.size()) t[pos] = static_cast<char>(rng() % 256);
            }
        }
        RenderOptions options;
        options.strict_variables = rng() % 2 == 0;
        options.limits.max_steps = 100000;
        options.limits.max_output_bytes = 1 << 20;
        auto parsed = Template::parse(t);
        if (!parsed) {
            EXPECT_FALSE(parsed.error().message.empty()) << t;
            continue;
        }
        auto out = parsed.value().render(data[k], options, &partials);
        if (out) {
            ++rendered;
        } else {
            EXPECT_FALSE(out.error().message.empty()) << t;
        }
    }
    // Many mutations still render; a run where few did would mean the renderer was hardly exercised.
    EXPECT_GT(rendered, 300u);
}

}  // namespace
