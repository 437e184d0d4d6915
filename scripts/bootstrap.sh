#!/usr/bin/env bash
# Installs what building and testing need on a Debian 12 machine: Debian packages with apt-get
# (only those missing), and Python packages into the project's virtual environment .venv.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

source "$root/scripts/debian_packages.sh"
ensure_debian_packages g++ cmake ninja-build nlohmann-json3-dev googletest libbenchmark-dev python3-venv python3-dev \
  binutils pkg-config

if [ ! -x "$root/.venv/bin/python" ]; then
  python3 -m venv "$root/.venv"
fi
stamp="$root/.venv/.requirements-installed"
if [ ! -f "$stamp" ] || ! cmp -s "$root/requirements-dev.txt" "$stamp"; then
  "$root/.venv/bin/python" -m pip install -q --disable-pip-version-check -r "$root/requirements-dev.txt"
  cp "$root/requirements-dev.txt" "$stamp"
fi
