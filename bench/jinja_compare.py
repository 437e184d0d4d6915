#!/usr/bin/env python3
"""Side-by-side timing of the C++ Jinja engine and the reference engine on the same chat
template and data. Builds nothing: it runs the already-built benchmark program
(configure a build with -DVANTEL_PARLAN_BUILD_BENCH=ON and build the jinja_bench target).

    .venv/bin/python bench/jinja_compare.py [path/to/jinja_bench]
"""
import json
import pathlib
import subprocess
import sys
import time
import timeit

import jinja2
import jinja2.ext
import jinja2.sandbox

ROOT = pathlib.Path(__file__).resolve().parent.parent
DEFAULT_BINARY = ROOT / "build" / "jinja" / "bench" / "jinja_bench"


def reference_environment():
    env = jinja2.sandbox.ImmutableSandboxedEnvironment(
        trim_blocks=True, lstrip_blocks=True, extensions=[jinja2.ext.loopcontrols])

    def tojson(value, indent=None, separators=None, sort_keys=False, ensure_ascii=False):
        return json.dumps(value, ensure_ascii=ensure_ascii, indent=indent,
                          separators=separators, sort_keys=sort_keys)

    env.filters["tojson"] = tojson
    return env


# CPU time on both sides: the machines this runs on are shared, and wall time would charge
# either engine for the other processes' work.
def best_per_call(fn, number):
    return min(timeit.repeat(fn, number=number, repeat=5, timer=time.process_time)) / number


def main():
    binary = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else DEFAULT_BINARY
    source = (ROOT / "bench" / "jinja_chat_template.jinja").read_text(encoding="utf-8")
    data = json.loads((ROOT / "bench" / "jinja_chat_data.json").read_text(encoding="utf-8"))

    env = reference_environment()
    compiled = env.from_string(source)
    ref_compile = best_per_call(lambda: env.from_string(source), 20)
    ref_render = best_per_call(lambda: compiled.render(**data), 200)

    run = subprocess.run([str(binary), "--benchmark_format=json", "--benchmark_min_time=0.5"],
                         check=True, capture_output=True, text=True)
    results = {b["name"].split("/")[0]: b for b in json.loads(run.stdout)["benchmarks"]}
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    cpp_parse = results["BM_JinjaParse"]["cpu_time"] * scale[results["BM_JinjaParse"]["time_unit"]]
    cpp_render = results["BM_JinjaRender"]["cpu_time"] * scale[results["BM_JinjaRender"]["time_unit"]]
    memory = results.get("BM_JinjaRenderMemory", {})

    print("CPU time per call, best of five runs")
    print(f"template: {len(source.encode())} bytes, {len(data['messages'])} messages, {len(data['tools'])} tools")
    print(f"parse : C++ {cpp_parse * 1e6:9.1f} us   reference compile      {ref_compile * 1e6:9.1f} us   ratio {ref_compile / cpp_parse:6.1f}x")
    print(f"render: C++ {cpp_render * 1e6:9.1f} us   reference cached render {ref_render * 1e6:9.1f} us   ratio {ref_render / cpp_render:6.1f}x")
    if memory:
        print(f"memory: resident {memory.get('rss_before_kb', 0):.0f} kB before 100,000 renders, "
              f"growth {memory.get('rss_growth_kb', 0):.0f} kB")


if __name__ == "__main__":
    main()
