#!/usr/bin/env bash
# Builds everything and runs every test: the C++ and C tests in an optimised build under the
# address and undefined-behaviour sanitizers, then the Python module installed with pip and its
# tests, then a short run of every fuzzing harness.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/bootstrap.sh"
jobs="$(nproc)"

echo "== The repository stands alone"
"$root/scripts/check_self_contained.sh"

echo "== Code format"
"$root/scripts/check_format.sh"

echo "== C++ and C tests (optimised, with ASan and UBSan)"
# Optimised so that the compiler's flow analysis sees what -Werror must catch; sanitized so that
# every test also checks memory safety and undefined behaviour.
cmake -S "$root" -B "$root/build/asan" -G Ninja -DVANTEL_PARLAN_WERROR=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTEL_PARLAN_SANITIZE=ON >/dev/null
cmake --build "$root/build/asan" -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$root/build/asan" --output-on-failure -j "$jobs"

echo "== Python module and tests"
# The system's nlohmann_json is hidden from CMake, and the build's recorded header dependencies
# must not name it: pip needs only a compiler and Python.
"$root/.venv/bin/python" -m pip install -q --disable-pip-version-check \
  --config-settings=cmake.define.CMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON "$root"
"$root/scripts/check_python_build_json.sh"
# nanobind reports objects of the module still alive when the interpreter exits (a reference the
# bindings lost) on standard error, without changing the exit status: such a report fails the run.
pytest_log="$(mktemp)"
trap 'rm -f "$pytest_log"' EXIT
status=0
"$root/.venv/bin/python" -m pytest "$root/tests/python" -q 2>"$pytest_log" || status=$?
cat "$pytest_log" >&2
[ "$status" -eq 0 ] || exit "$status"
if grep -q "^nanobind: leaked" "$pytest_log"; then
  echo "the Python tests left module objects alive at exit (see nanobind's report above)" >&2
  exit 1
fi

echo "== Short fuzzing run (clang, libFuzzer, ASan and UBSan)"
"$root/scripts/fuzz.sh"
