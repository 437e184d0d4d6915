#!/usr/bin/env bash
# Runs the C interface's test programs and example, the C++ tests of the C boundary, and the
# Python suite against the installed module under valgrind's memcheck: a second opinion beside the
# sanitizer build, on code compiled without any instrumentation (what hosts actually load).
# Fails on any memory error or definite leak.
#
#   scripts/valgrind.sh            the C programs and the Python suite
#   scripts/valgrind.sh c          only the C programs
#   scripts/valgrind.sh python     only the Python suite
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/bootstrap.sh"
source "$root/scripts/debian_packages.sh"
ensure_debian_packages valgrind

what="${1:-all}"
memcheck=(valgrind --quiet --error-exitcode=99 --leak-check=full --show-leak-kinds=definite
          --errors-for-leak-kinds=definite --track-origins=yes)

if [ "$what" = all ] || [ "$what" = c ]; then
  build="$root/build/valgrind"
  echo "== C programs under valgrind (optimised with debug information, no sanitizers)"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTEL_PARLAN_BUILD_TESTS=ON \
    -DVANTEL_PARLAN_SANITIZE=OFF >/dev/null
  programs=(filter_c_test render_c_test vision_c_test example_parlan_example test_ffi)
  cmake --build "$build" -j "$(nproc)" --target "${programs[@]}"
  for program in "${programs[@]}"; do
    path="$(find "$build/tests" -name "$program" -type f -perm -u+x | head -n 1)"
    echo "-- $program"
    "${memcheck[@]}" "$path" >/dev/null
  done
fi

if [ "$what" = all ] || [ "$what" = python ]; then
  echo "== Python suite under valgrind (PYTHONMALLOC=malloc)"
  "$root/.venv/bin/python" -m pip install -q --disable-pip-version-check "$root"
  # The memory test counts resident memory over a million calls: meaningless and hours long under
  # valgrind, which checks the same leaks directly. The interpreter's own integer objects trip
  # memcheck's uninitialised-value tracking (every report of it names CPython's allocator as the
  # origin), so the Python run checks addressing and leaks only; the C programs above get all checks.
  PYTHONMALLOC=malloc VANTEL_PARLAN_PROPERTY_EXAMPLES="${VANTEL_PARLAN_PROPERTY_EXAMPLES:-20}" \
    "${memcheck[@]/--track-origins=yes/--undef-value-errors=no}" \
    --suppressions="$root/scripts/valgrind-python.supp" "$root/.venv/bin/python" -m pytest "$root/tests/python" -q \
    -p no:cacheprovider --ignore="$root/tests/python/test_memory.py"
fi
echo "== valgrind: clean"
