#!/usr/bin/env bash
# Installs what is missing, builds and installs the Python module into the project's virtual
# environment, and runs the demo: render a Vornak 4 prompt, then stream a generation through the
# filter token by token.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/bootstrap.sh"
"$root/.venv/bin/python" -m pip install -q --disable-pip-version-check "$root"
"$root/.venv/bin/python" "$root/examples/python/demo.py"
