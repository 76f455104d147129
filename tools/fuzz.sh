#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with clang, libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer into build-fuzz/, and runs each of them for
# SECONDS seconds (default 300), as many at once as there are cores. The
# seeds in fuzz/corpus/NAME are only read; what a run finds is kept in
# build-fuzz/corpus/NAME for the next run. An input that fails a target is
# saved as build-fuzz/crashes/NAME-crash-... (an absolute path: some targets
# change their current folder), and the run fails. Run
# tools/setup.sh --test first.
#
#   tools/fuzz.sh [SECONDS [TARGET...]]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
[ $# -gt 0 ] && shift
build=build-fuzz

cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKIT_FUZZ=ON \
  -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target fuzzers -j"$(nproc)"

# Every target has its seed corpus.
if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for dir in fuzz/corpus/*/; do
    targets+=("$(basename "$dir")")
  done
fi
mkdir -p "$build/logs" "$build/crashes"

run_one() {
  local target=$1 log="$build/logs/$1.log"
  mkdir -p "$build/corpus/$target"
  if "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$PWD/$build/crashes/$target-" \
      "$build/corpus/$target" "fuzz/corpus/$target" >"$log" 2>&1; then
    local runs
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    printf '%-20s %10s executions in %s s\n' "$target" "$runs" "$seconds"
  else
    printf '%-20s FAILED, see %s\n' "$target" "$log"
    return 1
  fi
}
export -f run_one
export build seconds

echo "Fuzzing ${#targets[@]} targets for $seconds s each, $(nproc) at a time"
status=0
printf '%s\n' "${targets[@]}" | xargs -P "$(nproc)" -I{} bash -c 'run_one {}' || status=1
if [ $status -ne 0 ]; then
  for target in "${targets[@]}"; do
    log="$build/logs/$target.log"
    if ! grep -q '^stat::number_of_executed_units' "$log" 2>/dev/null || grep -q 'Test unit written' "$log"; then
      echo "== $log" >&2
      grep -v -E '^#[0-9]+|^INFO:' "$log" | tail -n 60 >&2
    fi
  done
fi
exit $status
