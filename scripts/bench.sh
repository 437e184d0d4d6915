#!/usr/bin/env bash
# Installs the benchmark peers, builds the benchmark programs and the Python module, and prints
# bench/compare.py's side-by-side table: our engines and filter against Jinja2, minijinja,
# python-liquid, Ruby Liquid and a re-parse-on-every-token Python parser, measured in one run.
# Arguments are passed on to bench/compare.py (for example --max-tokens 10000 for a short run).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/bootstrap.sh"

# The Ruby Liquid peer comes from Debian; ruby-liquid brings the interpreter with it.
source "$root/scripts/debian_packages.sh"
ensure_debian_packages ruby-liquid
"$root/.venv/bin/python" -m pip install -q --disable-pip-version-check -r "$root/bench/requirements.txt"

echo "== Building the benchmark programs (build/bench, Release)"
cmake -S "$root" -B "$root/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTEL_PARLAN_BUILD_BENCH=ON \
  -DVANTEL_PARLAN_BUILD_TESTS=OFF -DVANTEL_PARLAN_BUILD_TOOLS=OFF >/dev/null
cmake --build "$root/build/bench" --target jinja_bench liquid_bench template_variables_dump -j "$(nproc)"

echo "== Installing the Python module"
"$root/.venv/bin/python" -m pip install -q --disable-pip-version-check "$root"

echo "== Measuring"
"$root/.venv/bin/python" "$root/bench/compare.py" --build-dir "$root/build/bench" "$@"
