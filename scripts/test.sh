#!/usr/bin/env bash
# Builds everything and runs every test: a release build and an address and undefined-behaviour
# sanitizer build of the C++ and C tests.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/bootstrap.sh"
jobs="$(nproc)"

build() { # name, extra cmake arguments...
  local dir="$root/build/$1"; shift
  cmake -S "$root" -B "$dir" -G Ninja -DVANTEL_PARLAN_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

build release -DCMAKE_BUILD_TYPE=Release
ctest --test-dir "$root/build/release" --output-on-failure -j "$jobs"

build asan -DCMAKE_BUILD_TYPE=Debug -DVANTEL_PARLAN_SANITIZE=ON -DVANTEL_PARLAN_BUILD_TOOLS=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$root/build/asan" --output-on-failure -j "$jobs"
