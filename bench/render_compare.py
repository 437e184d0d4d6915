#!/usr/bin/env python3
"""Side-by-side render time of every built-in template: the library (bench/render_bench) and the
reference engines (Python's Jinja2, python-liquid) on the same template text and the same
variables, for a 20-message conversation with 4 tools and 3 documents. Builds nothing: configure
a build with -DVANTEL_PARLAN_BUILD_BENCH=ON and build the render_bench target first.

    .venv/bin/python bench/render_compare.py [path/to/render_bench]
"""
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import timeit

import jinja2
import jinja2.ext
import markupsafe

ROOT = pathlib.Path(__file__).resolve().parent.parent
DEFAULT_BINARY = ROOT / "build" / "templates" / "bench" / "render_bench"


def jinja_renderer(source):
    env = jinja2.Environment(trim_blocks=True, lstrip_blocks=True, extensions=[jinja2.ext.loopcontrols])
    env.filters["tojson"] = lambda value: markupsafe.Markup(
        json.dumps(value, ensure_ascii=False, separators=(", ", ": ")))
    template = env.from_string(source)
    return template.render


def liquid_renderer(source):
    try:
        import liquid
    except ImportError:
        return None
    template = liquid.Environment().from_string(source)
    return template.render


def seconds_per_render(render, variables):
    runs, total = timeit.Timer(lambda: render(**variables)).autorange()
    best = min(timeit.Timer(lambda: render(**variables)).repeat(repeat=3, number=runs))
    return best / runs


def main():
    binary = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else DEFAULT_BINARY
    with tempfile.TemporaryDirectory() as folder:
        output = subprocess.run(
            [str(binary), "--benchmark_format=json", "--benchmark_min_time=0.3"],
            check=True, capture_output=True, text=True, env={**os.environ, "VANTEL_RENDER_BENCH_DUMP": folder}).stdout
        library = {b["name"]: b["cpu_time"] * {"us": 1e-6, "ns": 1e-9, "ms": 1e-3}[b["time_unit"]]
                   for b in json.loads(output)["benchmarks"]}
        print(f"{'template':16} {'library render':>15} {'library template':>17} {'reference':>12} {'ratio':>8}")
        for path in sorted(pathlib.Path(folder).glob("*.json")):
            record = json.loads(path.read_text(encoding="utf-8"))
            name = path.stem
            renderer = (jinja_renderer if record["language"] == "jinja" else liquid_renderer)(record["template"])
            whole = library[f"render/{name}"]
            alone = library[f"template_only/{name}"]
            if renderer is None:
                print(f"{name:16} {whole * 1e6:13.1f}us {alone * 1e6:15.1f}us {'(none)':>12}")
                continue
            reference = seconds_per_render(renderer, record["variables"])
            print(f"{name:16} {whole * 1e6:13.1f}us {alone * 1e6:15.1f}us {reference * 1e6:10.1f}us "
                  f"{reference / alone:7.1f}x")
    print("ratio: reference time over the library's time for the same template text and variables")


if __name__ == "__main__":
    main()
