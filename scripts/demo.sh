#!/usr/bin/env bash
# Installs what is missing, builds and installs the Python module and the parlan tool into the
# project's virtual environment, and runs the demos: from Python, render a Vornak 4 prompt and
# stream a generation through the filter token by token; from the command line, render every
# example conversation and parse every example generation (examples/).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/bootstrap.sh"
"$root/.venv/bin/python" -m pip install -q --disable-pip-version-check "$root"
"$root/.venv/bin/python" "$root/examples/python/demo.py"
PARLAN="$root/.venv/bin/parlan" "$root/examples/cli_demo.sh"
