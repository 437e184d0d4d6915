// CPU time and memory of hostile templates with the default limits: each render ends with a
// budget error (or its output), and the time it takes is what a server loses to one such
// request. A render here should stay near a second of CPU at most on a small machine.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "jinja/jinja.hpp"
#include "liquid/liquid.hpp"

namespace {

long peak_resident_kb() {
    long peak = 0;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "VmHWM: %ld", &peak) == 1) break;
        std::fclose(f);
    }
    return peak;
}

const std::vector<std::string>& jinja_cases() {
    static const std::vector<std::string> cases = {
        "{% set s = 'a' * 32000000 %}{% for i in range(1000) %}{% set u = s|upper %}{% endfor %}",
        "{% set s = 'a' * 32000000 %}{% for i in range(1000) %}{% set u = s ~ 'x' %}{% endfor %}",
        "{% set s = 'a' * 32000000 %}{% set t = 'a' * 32000000 %}{% for i in range(1000) %}{% set u = s == t %}"
        "{% endfor %}",
        "{% set s = 'a' * 32000000 %}{% for i in range(1000) %}{% set u = s|length %}{% endfor %}",
        "{% set l = range(100000)|list %}{% for i in range(100000) %}{% set u = -1 in l %}{% endfor %}",
        "{{ range(30000)|map('string')|map('center', 2000)|unique|list|length }}",
        "{{ (range(100000)|list * 40)|join(',')|length }}",
        "{% macro f(n, s) %}{% if n > 0 %}{{ f(n - 1, s|upper) }}{{ f(n - 1, s|replace('a', 'b')) }}{% endif %}"
        "{% endmacro %}{{ f(40, 'a' * 200)|length }}",
        "{% for i in range(100000) %}{% for j in range(100000) %}{% endfor %}{% endfor %}",
    };
    return cases;
}

const std::vector<std::string>& liquid_cases() {
    static const std::string big =
        "{% assign s = 'aaaaaaaa' %}{% for i in (1..22) %}{% assign s = s | append: s %}{% endfor %}";
    static const std::vector<std::string> cases = {
        big + "{% for i in (1..1000) %}{% assign u = s | upcase %}{% endfor %}",
        big + "{% assign t = s | upcase | downcase %}{% for i in (1..1000) %}{% if s == t %}{% endif %}{% endfor %}",
        "{% assign l = (1..100000) | join: ',' | split: ',' %}{% for i in (1..100000) %}"
        "{% if l contains 'x' %}{% endif %}{% endfor %}",
        "{% assign l = (1..30000) | join: ',' | split: ',' %}{% for i in (1..3000) %}{% assign u = l | uniq %}"
        "{% endfor %}",
    };
    return cases;
}

void BM_HostileJinja(benchmark::State& state) {
    vantel_parlan::jinja::Environment env;
    auto parsed = env.parse(jinja_cases()[static_cast<std::size_t>(state.range(0))]);
    if (!parsed) {
        state.SkipWithError(parsed.error().to_string().c_str());
        return;
    }
    bool failed = false;
    for (auto _ : state) {
        auto out = (*parsed)->render(nlohmann::ordered_json::object());
        failed = !out.ok();
        benchmark::DoNotOptimize(out);
    }
    state.counters["ended_with_error"] = failed ? 1 : 0;
    // The process's peak so far: a case that raises it is the one that used that much.
    state.counters["process_peak_rss_mb"] = static_cast<double>(peak_resident_kb()) / 1024;
}
BENCHMARK(BM_HostileJinja)->DenseRange(0, 8)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_HostileLiquid(benchmark::State& state) {
    namespace liquid = vantel_parlan::liquid;
    auto parsed = liquid::Template::parse(liquid_cases()[static_cast<std::size_t>(state.range(0))]);
    if (!parsed) {
        state.SkipWithError(parsed.error().to_string().c_str());
        return;
    }
    bool failed = false;
    for (auto _ : state) {
        auto out = parsed.value().render(nlohmann::ordered_json::object());
        failed = !out;
        benchmark::DoNotOptimize(out);
    }
    state.counters["ended_with_error"] = failed ? 1 : 0;
    // The process's peak so far: a case that raises it is the one that used that much.
    state.counters["process_peak_rss_mb"] = static_cast<double>(peak_resident_kb()) / 1024;
}
BENCHMARK(BM_HostileLiquid)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
