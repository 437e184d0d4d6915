#!/usr/bin/env bash
# Every C and C++ file the repository tracks follows .clang-format (the clang-format of
# requirements-dev.txt, so that every machine formats alike). Fix with:
#   git ls-files '*.cpp' '*.hpp' '*.h' '*.c' | grep -v '^tests/data/' | xargs .venv/bin/clang-format -i
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
git ls-files -z '*.cpp' '*.hpp' '*.h' '*.c' | grep -zv '^tests/data/' |
  xargs -0 "$root/.venv/bin/clang-format" --style=file --dry-run --Werror
echo "format: every C and C++ file follows .clang-format"
