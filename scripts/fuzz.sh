#!/usr/bin/env bash
# Builds the fuzz harnesses with clang (libFuzzer, address and undefined-behaviour sanitizers) in
# build/fuzz and runs each one on its seed corpus and dictionary. Fails on the first finding.
#
#   scripts/fuzz.sh                  short run: a bounded number of executions per harness
#   scripts/fuzz.sh --time SECONDS   campaign: each harness for SECONDS, one after another
#   scripts/fuzz.sh ... NAME...      only the named harnesses (filter, jinja, ...)
#
# Environment: FUZZ_RUNS (executions per harness in a short run), FUZZ_JOBS (build jobs).
# New inputs found go to build/fuzz/work/<harness>/ (kept between runs), findings to
# build/fuzz/findings/. The committed seeds in fuzz/corpus/ are only read.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/fuzz"
harnesses=(filter process_full_text c_interface vision jinja liquid render_config)

seconds=""
selected=()
while (($#)); do
  case "$1" in
    --time) seconds="$2"; shift 2 ;;
    *) selected+=("$1"); shift ;;
  esac
done
((${#selected[@]})) || selected=("${harnesses[@]}")

# clang and its libFuzzer runtime (Debian 12 ships the runtime in libclang-rt-14-dev).
source "$root/scripts/debian_packages.sh"
ensure_debian_packages clang libclang-rt-14-dev cmake ninja-build nlohmann-json3-dev

echo "== building fuzz harnesses in $build"
CC=clang CXX=clang++ cmake -S "$root/fuzz" -B "$build" -G Ninja >/dev/null
targets=()
for name in "${selected[@]}"; do targets+=("${name}_fuzz"); done
cmake --build "$build" -j "${FUZZ_JOBS:-$(nproc)}" --target "${targets[@]}"

mkdir -p "$build/findings"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
failed=()
for name in "${selected[@]}"; do
  work="$build/work/$name"
  mkdir -p "$work"
  case "$name" in
    process_full_text | c_interface) dict="$root/fuzz/filter.dict" ;;
    *) dict="$root/fuzz/$name.dict" ;;
  esac
  args=(-dict="$dict" -max_len=4096 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$build/findings/$name-")
  if [ -n "$seconds" ]; then
    args+=(-max_total_time="$seconds")
  else
    # A short run: a fixed number of executions, with a time bound in case the machine is slow.
    args+=(-runs="${FUZZ_RUNS:-20000}" -max_total_time=60)
  fi
  echo "== fuzzing $name"
  log="$build/$name.log"
  if "$build/${name}_fuzz" "${args[@]}" "$work" "$root/fuzz/corpus/$name" >"$log" 2>&1; then
    grep -E '^(#[0-9]+\s+DONE|stat::number_of_executed_units|stat::peak_rss_mb)' "$log" || true
  else
    tail -n 60 "$log"
    failed+=("$name")
  fi
done
if ((${#failed[@]})); then
  echo "fuzzing found faults in: ${failed[*]} (inputs in $build/findings/, logs in $build/<name>.log)" >&2
  exit 1
fi
echo "== fuzzing: no findings"
