#!/usr/bin/env bash
# Wall time of each step of ./tools/test.sh (what CI runs) on a fresh clone of
# this repository's HEAD, on CORES processors (default 2, as on the smallest
# CI machine; taskset binds the whole run to them): set-up and build, the
# suite, the sanitizer build, the suite on it, and the fuzz runs.
#
#   tools/measure-ci.sh [CORES [FUZZ_SECONDS]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cores=${1:-2}
fuzz_seconds=${2:-30}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git clone -q "$root" "$work/kit"
cd "$work/kit"
cpus="0-$((cores - 1))"

step() {
  local what=$1
  shift
  local start=$SECONDS
  if ! taskset -c "$cpus" "$@" >"$work/step.log" 2>&1; then
    tail -n 30 "$work/step.log"
    echo "$what: failed" >&2
    exit 1
  fi
  printf '%-40s %5d s\n' "$what" $((SECONDS - start))
}

echo "On $cores cores ($(taskset -c "$cpus" nproc) seen by nproc):"
total=$SECONDS
step "set-up and build (build/)" tools/setup.sh --test
step "suite on build/" ctest --test-dir build -j"$cores"
step "sanitizer build (build-asan/)" bash -c 'cmake -S . -B build-asan -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DKIT_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
  cmake --build build-asan -j"$(nproc)"'
step "suite on build-asan/" tools/sanitize.sh
step "fuzz targets, $fuzz_seconds s each" tools/fuzz.sh "$fuzz_seconds"
printf '%-40s %5d s\n' "all of ./tools/test.sh" $((SECONDS - total))
