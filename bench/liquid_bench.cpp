// Render speed of the Liquid engine on the shared benchmark fixtures: each template is parsed once
// and rendered many times against its data. Before timing, every render is checked against the
// fixture's expected_result.txt; with LIQUID_BENCH_DUMP_DIR set, the outputs are also written
// there so that bench/liquid_compare.py can compare them byte for byte with its own eyes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "liquid/liquid.hpp"

namespace {

namespace fs = std::filesystem;
using vantel_parlan::liquid::Partials;
using vantel_parlan::liquid::Template;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Fixture {
    std::string name;
    Partials templates;
    nlohmann::ordered_json data;
    std::string expected;
};

fs::path fixtures_dir() {
    return fs::path(VANTEL_SOURCE_DIR) / "tests" / "data" / "golden_liquid" / "benchmark_fixtures";
}

std::vector<Fixture> load_fixtures() {
    std::vector<Fixture> fixtures;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fixtures_dir(), ec)) {
        if (!entry.is_directory()) continue;
        Fixture f;
        f.name = entry.path().filename().string();
        for (const auto& t : fs::directory_iterator(entry.path() / "templates")) {
            f.templates[t.path().filename().string()] = read_file(t.path());
        }
        f.data = nlohmann::ordered_json::parse(read_file(entry.path() / "data.json"));
        f.expected = read_file(entry.path() / "expected_result.txt");
        fixtures.push_back(std::move(f));
    }
    std::sort(fixtures.begin(), fixtures.end(), [](const Fixture& a, const Fixture& b) { return a.name < b.name; });
    return fixtures;
}

// The expected files were written once, in some year, with a final line break after the page;
// the fixtures print the current year and end where their template ends.
bool matches_expected(std::string got, const std::string& expected) {
    if (got == expected) return true;
    if (!got.empty() && got.back() != '\n' && !expected.empty() && expected.back() == '\n') got += '\n';
    std::time_t now = std::time(nullptr);
    std::string year = std::to_string(1900 + std::gmtime(&now)->tm_year);
    for (std::size_t at = got.find("&copy; " + year); at != std::string::npos;
         at = got.find("&copy; " + year, at + 1)) {
        auto e_at = expected.find("&copy; ", at > 16 ? at - 16 : 0);
        if (e_at != std::string::npos) got.replace(at + 7, 4, expected.substr(e_at + 7, 4));
    }
    return got == expected;
}

void render_fixture(benchmark::State& state, const Fixture* f) {
    auto parsed = Template::parse(f->templates.at("index.liquid"));
    if (!parsed) {
        state.SkipWithError(parsed.error().to_string().c_str());
        return;
    }
    const Template& t = parsed.value();
    auto first = t.render(f->data, {}, &f->templates);
    if (!first) {
        state.SkipWithError(first.error().to_string().c_str());
        return;
    }
    if (const char* dump = std::getenv("LIQUID_BENCH_DUMP_DIR")) {
        std::ofstream(fs::path(dump) / (f->name + ".txt"), std::ios::binary) << first.value();
    }
    if (!matches_expected(first.value(), f->expected)) {
        state.SkipWithError("output differs from expected_result.txt");
        return;
    }
    for (auto _ : state) {
        auto out = t.render(f->data, {}, &f->templates);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(first.value().size()));
}

void parse_fixture(benchmark::State& state, const Fixture* f) {
    for (auto _ : state) {
        auto parsed = Template::parse(f->templates.at("index.liquid"));
        benchmark::DoNotOptimize(parsed);
    }
}

const std::vector<Fixture>& fixtures() {
    static const std::vector<Fixture> loaded = load_fixtures();
    return loaded;
}

const bool registered = [] {
    for (const Fixture& f : fixtures()) {
        benchmark::RegisterBenchmark(("liquid_render/" + f.name).c_str(), render_fixture, &f);
        benchmark::RegisterBenchmark(("liquid_parse/" + f.name).c_str(), parse_fixture, &f);
    }
    return true;
}();

}  // namespace
