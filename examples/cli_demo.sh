#!/usr/bin/env bash
# Runs parlan over every example: renders each conversation config, parses each generation
# whole and then streamed token by token (with the conversation it answers as its history, so
# citations name document ids), renders a model chat template, and splits the vision generation.
#
# Uses $PARLAN when set, else parlan on the PATH (pip install . puts it there), else the tool of
# a build in build/*/tools/.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

parlan="${PARLAN:-}"
if [[ -z "$parlan" ]] && command -v parlan >/dev/null; then parlan="$(command -v parlan)"; fi
if [[ -z "$parlan" ]]; then
  for candidate in "$here"/../build/*/tools/parlan; do
    if [[ -x "$candidate" ]]; then parlan="$candidate"; break; fi
  done
fi
if [[ -z "$parlan" ]]; then
  echo "cli_demo.sh: no parlan found; set PARLAN, pip install the package, or build with CMake" >&2
  exit 2
fi

section() { printf '\n==== %s\n' "$*"; }

for format in vrk3 vrk4 vrk5; do
  section "parlan render --format $format --show-tokens configs/$format.json"
  "$parlan" render --format "$format" --show-tokens "$here/configs/$format.json"
  echo
done

# A generation's name starts with the preset that reads it and answers the config of that format.
for generation in "$here"/generations/vrk*.txt; do
  name="$(basename "$generation")"
  preset="${name%%_*}"
  section "parlan parse --preset $preset --history configs/$preset.json generations/$name"
  "$parlan" parse --preset "$preset" --history "$here/configs/$preset.json" "$generation"
  section "parlan parse --preset $preset --history configs/$preset.json --stream --token-size 24 generations/$name"
  "$parlan" parse --preset "$preset" --history "$here/configs/$preset.json" --stream --token-size 24 "$generation"
done

section "parlan parse --preset vrk5 --stream --processed-params generations/vrk5_tagged_tool_call.txt"
"$parlan" parse --preset vrk5 --stream --processed-params --token-size 24 "$here/generations/vrk5_tagged_tool_call.txt"

section "parlan render --template chat_templates/chatml.jinja chat_templates/variables.json"
"$parlan" render --template "$here/chat_templates/chatml.jinja" "$here/chat_templates/variables.json"

section "parlan vision generations/vision.txt"
"$parlan" vision "$here/generations/vision.txt"
