#!/usr/bin/env bash
# After `pip install .`: checks that the Python build compiled against the nlohmann_json headers of
# its build requirement, never a system copy, by reading the header dependencies ninja recorded.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
found=0
for dir in "$root"/build/python/*/; do
  [ -f "$dir/build.ninja" ] || continue
  found=1
  deps="$(ninja -C "$dir" -t deps)"
  if ! grep -q 'site-packages/nlohmann_json/include/nlohmann/json.hpp' <<<"$deps"; then
    echo "the Python build in $dir did not use the nlohmann_json build requirement" >&2
    exit 1
  fi
  if grep -E '^ +/usr/(local/)?include/nlohmann/' <<<"$deps" >/dev/null; then
    echo "the Python build in $dir read a system copy of nlohmann_json:" >&2
    grep -E '^ +/usr/(local/)?include/nlohmann/' <<<"$deps" | sort -u | head -n 5 >&2
    exit 1
  fi
done
if [ "$found" = 0 ]; then
  echo "no Python build found under build/python" >&2
  exit 1
fi
echo "the Python build took nlohmann_json from its build requirement"
