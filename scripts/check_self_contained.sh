#!/usr/bin/env bash
# Fails when a tracked file reaches outside the repository: a path that climbs above the root
# (../ from the root, a CMake source dir followed by /.., a Python path's parent of the root) or
# an absolute path into the folder that holds this checkout. A clone with nothing beside it must
# build, test, benchmark and fuzz.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
parent="$(dirname "$root")"
escaped_parent="$(printf '%s' "$parent" | sed 's/[.[\*^$()+?{|]/\\&/g')"
self=':(exclude)scripts/check_self_contained.sh'
hits="$(
  git grep -n -I -E '\.\./shared|(PROJECT|CMAKE)_SOURCE_DIR\}/\.\.|(ROOT|root)\.parent\b|"\.\." */ *"shared"' -- . "$self" || true
  # A checkout in a temporary folder: names of that folder (mkstemp patterns) are not reaches
  # out of the repository.
  case "$parent" in
    / | /tmp | /var/tmp | "${TMPDIR:-/tmp}") parent_check=no ;;
    *) parent_check=yes ;;
  esac
  if [ "$parent_check" = yes ]; then
    git grep -n -I -E "(^|[^[:alnum:]_./-])${escaped_parent}/" -- . "$self" || true
  fi
)"
if [ -n "$hits" ]; then
  echo "These tracked lines reach outside the repository; copy the data in (with its licence) instead:" >&2
  echo "$hits" >&2
  exit 1
fi
echo "repository is self-contained"
