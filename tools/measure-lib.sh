# shellcheck shell=bash
# Shared by tools/measure-*.sh: set-up, the fixtures they run on and the
# figures. Each figure is min/median/max of RUNS runs timed by hyperfine,
# printed with its goal or as a floor. Sourced, not run.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [ -z "${SIM_DIR:-}" ]; then
  "$root/tools/setup.sh" --measure >/dev/null
fi
sim=${SIM_DIR:-$root/build/sim}
bench=${BENCH_DIR:-$root/build/tools/bench}
runs=${RUNS:-30}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# figure LABEL GOAL MIN MEDIAN MAX (milliseconds; GOAL "-" for a floor)
figure() {
  local goal
  if [ "$2" = "-" ]; then goal="floor"; else goal="goal <= $2 ms"; fi
  printf '  %-58s min %8.2f  median %8.2f  max %8.2f ms   %s\n' "$1" "$3" "$4" "$5" "$goal"
}

# timed LABEL GOAL DIR [--prepare 'COMMAND'] PROGRAM ARGS...: hyperfine runs
# PROGRAM in DIR without a shell, after the prepare command if given; the
# median is left in $median.
timed() {
  local label=$1 goal=$2 dir=$3
  shift 3
  local prepare=()
  if [ "$1" = "--prepare" ]; then
    prepare=(--prepare "$2")
    shift 2
  fi
  # Its warnings about outliers say what the min/median/max show.
  if ! (cd "$dir" && hyperfine -N --style none --warmup 3 --runs "$runs" "${prepare[@]}" \
          --export-csv "$work/figure.csv" -- "$(printf '%q ' "$@")" >/dev/null 2>"$work/hyperfine.err"); then
    cat "$work/hyperfine.err" >&2
    exit 1
  fi
  # command,mean,stddev,median,user,system,min,max in seconds
  local m
  m=$(awk -F, 'NR == 2 { printf "%f %f %f", $7 * 1000, $4 * 1000, $8 * 1000 }' "$work/figure.csv")
  # shellcheck disable=SC2034  # read by the scripts
  median=$(awk '{ print $2 }' <<<"$m")
  # shellcheck disable=SC2086
  figure "$label" "$goal" $m
}

# in_process LABEL SIMBENCH-ARGS...: a part of a run timed in one process.
in_process() {
  local label=$1
  shift
  local m
  m=$("$bench/simbench" "$@" "$runs" | sed 's/[a-z]*=//g')
  # shellcheck disable=SC2086
  figure "$label" - $m
}

process_start() { timed "process start of an empty program" - "$work" "$bench/bench_empty"; }

# default_fixture DIR, card_bus_fixture DIR: a fixture file DIR/fixture.txt,
# the default one or one whose card bus holds 32 devices of 8 functions.
default_fixture() {
  mkdir -p "$1"
  PCIFIX_FIXTURE="$1/fixture.txt" "$sim/fixture" init --force >/dev/null
}
card_bus_fixture() {
  default_fixture "$1"
  awk '/^function 05\.0\/08\.0\/[0-9a-f][0-9a-f]\./ { skip = 1; next }
       /^function / { skip = 0 }
       !skip' "$1/fixture.txt" > "$1/fixture.new"
  local dev fn header
  for dev in $(seq 0 31); do
    for fn in $(seq 0 7); do
      header=00; [ "$fn" -eq 0 ] && header=80
      printf 'function 05.0/08.0/%02x.%d slot 1\n' "$dev" "$fn"
      printf '00: ee 1a %02x %02x 06 00 00 02 01 00 80 ff 00 00 %s 00\n' "$fn" "$dev" "$header"
    done
  done >> "$1/fixture.new"
  mv "$1/fixture.new" "$1/fixture.txt"
}

# stored DIR: a store in DIR, traced to DIR/trace.txt, leaves shed.txt; then
# DIR/restored.txt holds the fixture after a power cycle and a restore (with
# the waits recorded), on which a store records master aborts again and so
# saves the fixture; DIR/scanned.txt the fixture after that store, which a
# store leaves alone. The card bus's functions are read-only, so its restore
# logs their registers and ends with exit status 2.
stored() {
  (cd "$1" && export PCIFIX_FIXTURE="$1/fixture.txt" PCIFIX_WAITS=record &&
     "$sim/kepmora" >/dev/null && "$sim/fixture" power 1 off >/dev/null && "$sim/fixture" power 1 on >/dev/null &&
     cp fixture.txt cycled.txt && { "$sim/relanto" >/dev/null || [ $? -eq 2 ]; } && cp fixture.txt restored.txt &&
     rm -f trace.txt && PCIFIX_TRACE="$1/trace.txt" "$sim/kepmora" >/dev/null && cp fixture.txt scanned.txt)
}
