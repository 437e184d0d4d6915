// Parse and render time of a chat template of about 6 KB (12 messages, 4 tools), and memory
// growth over many renders. bench/jinja_compare.py and bench/compare.py run this next to the peer
// engines; with JINJA_BENCH_DUMP set to a file path, the render's output is also written there so
// that bench/compare.py can check every engine printed the same text.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "jinja/jinja.hpp"

namespace {

using vantel_parlan::jinja::Environment;
using vantel_parlan::jinja::Options;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

const std::string& template_source() {
    static const std::string source = read_file(std::string(VANTEL_SOURCE_DIR) + "/bench/jinja_chat_template.jinja");
    return source;
}

const nlohmann::ordered_json& variables() {
    static const nlohmann::ordered_json vars =
        nlohmann::ordered_json::parse(read_file(std::string(VANTEL_SOURCE_DIR) + "/bench/jinja_chat_data.json"));
    return vars;
}

Environment make_environment() {
    Options options;
    options.trim_blocks = true;
    options.lstrip_blocks = true;
    return Environment(options);
}

long resident_kb() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * 4;
}

void BM_JinjaParse(benchmark::State& state) {
    Environment env = make_environment();
    for (auto _ : state) {
        auto parsed = env.parse(template_source());
        if (!parsed) state.SkipWithError(parsed.error().to_string().c_str());
        benchmark::DoNotOptimize(parsed);
    }
    state.counters["template_bytes"] = static_cast<double>(template_source().size());
    // Heap the parsed template holds (tree, names, literals), per byte of its source.
    const std::size_t heap_before = mallinfo2().uordblks;
    auto kept = env.parse(template_source());
    const std::size_t heap_after = mallinfo2().uordblks;
    if (kept) {
        state.counters["tree_bytes_per_source_byte"] =
            static_cast<double>(heap_after - heap_before) / static_cast<double>(template_source().size());
    }
}
BENCHMARK(BM_JinjaParse);

void BM_JinjaRender(benchmark::State& state) {
    Environment env = make_environment();
    auto parsed = env.parse(template_source());
    if (!parsed) {
        state.SkipWithError(parsed.error().to_string().c_str());
        return;
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto out = (*parsed)->render(variables());
        if (!out) {
            state.SkipWithError(out.error().to_string().c_str());
            break;
        }
        bytes = out->size();
        benchmark::DoNotOptimize(out);
    }
    if (const char* dump = std::getenv("JINJA_BENCH_DUMP")) {
        if (auto out = (*parsed)->render(variables())) std::ofstream(dump, std::ios::binary) << *out;
    }
    state.counters["output_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_JinjaRender);

// Resident memory before and after 100,000 renders: flat means nothing accumulates per render.
void BM_JinjaRenderMemory(benchmark::State& state) {
    Environment env = make_environment();
    auto parsed = env.parse(template_source());
    if (!parsed) {
        state.SkipWithError(parsed.error().to_string().c_str());
        return;
    }
    for (int i = 0; i < 1000; ++i) benchmark::DoNotOptimize((*parsed)->render(variables()));
    long before = resident_kb();
    for (auto _ : state) benchmark::DoNotOptimize((*parsed)->render(variables()));
    state.counters["rss_before_kb"] = static_cast<double>(before);
    state.counters["rss_growth_kb"] = static_cast<double>(resident_kb() - before);
}
BENCHMARK(BM_JinjaRenderMemory)->Iterations(100000)->Unit(benchmark::kMillisecond);

}  // namespace
