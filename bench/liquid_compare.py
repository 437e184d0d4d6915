#!/usr/bin/env python3
"""Side-by-side render speed of the project's Liquid engine and two peers on the shared fixtures.

Peers: the reference engine in Ruby (Debian package ruby-liquid) and python-liquid (PyPI, see
bench/requirements.txt). Each engine parses a fixture once and renders it many times; the
figure is CPU time per render. The script also checks every engine's output against the fixture's
expected_result.txt, byte for byte, after one normalisation the fixtures need: the expected files
were written in some past year with a final line break, while fixtures 001 and 002 print the
current year ("now" | date: "%Y") and end without one.

Usage: bench/liquid_compare.py [--bench build/liquid/bench/liquid_bench] [--min-time 1.0]
"""

import argparse
import datetime
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
FIXTURES = ROOT / "tests" / "data" / "golden_liquid" / "benchmark_fixtures"

RUBY_RUNNER = r"""
require 'liquid'
require 'json'
require 'benchmark'

class MapFileSystem
  def initialize(templates) @templates = templates end
  def read_template_file(name) @templates.fetch(name) { raise Liquid::FileSystemError, "no template #{name}" } end
end

fixtures_dir, min_time = ARGV[0], ARGV[1].to_f
results = {}
Dir.children(fixtures_dir).sort.each do |name|
  dir = File.join(fixtures_dir, name)
  templates = {}
  Dir.children(File.join(dir, 'templates')).each { |t| templates[t] = File.read(File.join(dir, 'templates', t)) }
  data = JSON.parse(File.read(File.join(dir, 'data.json')))
  Liquid::Template.file_system = MapFileSystem.new(templates)
  template = Liquid::Template.parse(templates['index.liquid'])
  output = template.render!(data)
  runs = 0
  start = Process.clock_gettime(Process::CLOCK_PROCESS_CPUTIME_ID)
  elapsed = 0.0
  while elapsed < min_time
    10.times { template.render!(data) }
    runs += 10
    elapsed = Process.clock_gettime(Process::CLOCK_PROCESS_CPUTIME_ID) - start
  end
  results[name] = { 'ns' => elapsed * 1e9 / runs, 'output' => output }
end
puts JSON.generate(results)
"""


def normalise(got: str, expected: str) -> str:
    """Puts the expected file's year and final line break onto an output that lacks them."""
    if got == expected:
        return got
    if got and not got.endswith("\n") and expected.endswith("\n"):
        got += "\n"
    year = str(datetime.datetime.now(datetime.timezone.utc).year)
    marker = "&copy; "
    start = 0
    while True:
        at = got.find(marker + year, start)
        if at < 0:
            break
        e_at = expected.find(marker, max(0, at - 16))
        if e_at >= 0:
            got = got[: at + len(marker)] + expected[e_at + len(marker): e_at + len(marker) + 4] + got[at + len(marker) + 4:]
        start = at + 1
    return got


def load_fixtures():
    fixtures = {}
    for d in sorted(p for p in FIXTURES.iterdir() if p.is_dir()):
        templates = {t.name: t.read_text() for t in (d / "templates").iterdir()}
        fixtures[d.name] = {
            "templates": templates,
            "data": json.loads((d / "data.json").read_text()),
            "expected": (d / "expected_result.txt").read_text(),
        }
    return fixtures


def run_ours(bench: pathlib.Path, min_time: float):
    with tempfile.TemporaryDirectory() as dump:
        env = dict(os.environ, LIQUID_BENCH_DUMP_DIR=dump)
        proc = subprocess.run(
            [str(bench), "--benchmark_filter=liquid_render", "--benchmark_format=json",
             f"--benchmark_min_time={min_time}"],
            env=env, capture_output=True, text=True, check=True)
        report = json.loads(proc.stdout)
        results = {}
        for b in report["benchmarks"]:
            name = b["name"].split("/")[-1]
            if b.get("error_occurred"):
                results[name] = {"ns": None, "output": None, "error": b.get("error_message")}
                continue
            scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]]
            out = pathlib.Path(dump, name + ".txt").read_text()
            results[name] = {"ns": b["cpu_time"] * scale, "output": out}
        return results


def run_ruby(min_time: float):
    proc = subprocess.run(["ruby", "-e", RUBY_RUNNER, str(FIXTURES), str(min_time)],
                          capture_output=True, text=True)
    if proc.returncode != 0:
        raise RuntimeError(proc.stderr.strip() or "ruby failed")
    return json.loads(proc.stdout)


def run_python(fixtures, min_time: float):
    from liquid import DictLoader, Environment  # python-liquid

    results = {}
    for name, f in fixtures.items():
        env = Environment(loader=DictLoader(f["templates"]))
        template = env.get_template("index.liquid")
        output = template.render(**f["data"])
        runs = 0
        start = time.process_time()
        elapsed = 0.0
        while elapsed < min_time:
            for _ in range(10):
                template.render(**f["data"])
            runs += 10
            elapsed = time.process_time() - start
        results[name] = {"ns": elapsed * 1e9 / runs, "output": output}
    return results


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bench", default=str(ROOT / "build" / "liquid" / "bench" / "liquid_bench"))
    parser.add_argument("--min-time", type=float, default=1.0, help="seconds of CPU time per fixture and engine")
    args = parser.parse_args()

    fixtures = load_fixtures()
    engines = {"ours": run_ours(pathlib.Path(args.bench), args.min_time)}
    for label, runner in (("ruby", lambda: run_ruby(args.min_time)), ("python", lambda: run_python(fixtures, args.min_time))):
        try:
            engines[label] = runner()
        except Exception as e:  # a missing peer is reported, not fatal
            print(f"{label}: not measured ({e})", file=sys.stderr)

    ok = True
    header = f"{'fixture':8} {'ours us':>9} {'ruby us':>9} {'python us':>10} {'ruby/ours':>10} {'python/ours':>12}  output"
    print(header)
    print("-" * len(header))
    for name, f in fixtures.items():
        row = {}
        checks = []
        for label, results in engines.items():
            r = results.get(name)
            if r is None or r.get("ns") is None:
                row[label] = None
                checks.append(f"{label}: {r.get('error') if r else 'missing'}")
                if label == "ours":
                    ok = False
                continue
            row[label] = r["ns"] / 1000.0
            exact = r["output"] == f["expected"]
            same = exact or normalise(r["output"], f["expected"]) == f["expected"]
            if label == "ours" and not same:
                ok = False
            checks.append(f"{label} {'identical' if exact else ('identical after year/newline' if same else 'DIFFERS')}")

        def fmt(v, width):
            return f"{v:{width}.2f}" if v is not None else f"{'-':>{width}}"

        ratio_ruby = row["ours"] and row.get("ruby") and row["ruby"] / row["ours"]
        ratio_py = row["ours"] and row.get("python") and row["python"] / row["ours"]
        print(f"{name:8} {fmt(row['ours'], 9)} {fmt(row.get('ruby'), 9)} {fmt(row.get('python'), 10)} "
              f"{fmt(ratio_ruby or None, 9)}x {fmt(ratio_py or None, 11)}x  {', '.join(checks)}")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
