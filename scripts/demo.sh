#!/usr/bin/env bash
# Builds the library and runs the demo: a Vornak 4 generation streamed through the filter token by token.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/bootstrap.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build/release" -j "$(nproc)" --target parlan_demo
"$root/build/release/tools/parlan_demo" "$@"
