#!/usr/bin/env bash
# KEPMORA.COM and RELANTO.COM in DOSBox on the default simulated fixture,
# through PCILINK and fixture serve (tools/dosbox.sh): the time per forwarded
# PCI BIOS call, and each program's wall time next to the sum of the waits of
# the restore (as the simulated relanto makes them on the same fixture). Each
# figure is min/median/max of RUNS runs, each on a fresh fixture.
#
# A program's time is the span of its calls in the serve's log, from its
# first call to its last (the banner before and the files closed after are a
# few milliseconds more); the DOSBox run adds DOSBox's start and end. The
# time per call is that of calls back to back; the restore's waits (and its
# check of the whole save file, before the first) lie between calls that are
# not.
# Usage: tools/measure-dos.sh [RUNS]   (default 5; BUILD_DIR as for tools/dosbox.sh)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${BUILD_DIR:-$root/build}")
runs=${1:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fixture() { "$build/sim/fixture" --file "$work/fixture.txt" "$@" >/dev/null; }
now_ms() { awk -v ns="$(date +%s%N)" 'BEGIN { printf "%.1f", ns / 1000000 }'; }

# The calls of a serve log: "CALLS SPAN_MS PER_CALL_MS OTHER_MS": the span
# from the first call to the last, the mean time from one call to the next
# where they follow each other (less than 20 ms apart: no wait between
# them), and the rest of the span.
span() {
  awk '/ int 1a / { n++; if (n > 1) { ms = substr($1, 2) + 0; sum += ms; if (ms < 20) { near += ms; k++ } } }
    END { printf "%d %.1f %.3f %.1f\n", n, sum, (k ? near / k : 0), sum - near }' "$1"
}

# One DOS program on the fixture as it is; appends "CALLS SPAN PER_CALL OTHER
# RUN_MS" to $work/NAME.figures.
dos_run() {
  local name=$1 log=$work/$1.log start end
  start=$(now_ms)
  if ! BUILD_DIR=$build "$root/tools/dosbox.sh" --fixture "$work/fixture.txt" --drive "$work/dos" --log "$log" \
      -c "$name" > "$work/$name.out" 2> "$work/$name.err"; then
    cat "$work/$name.err" >&2
    exit 1
  fi
  end=$(now_ms)
  echo "$(span "$log") $(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" >> "$work/$name.figures"
}

# The sum of the restore's waits, from the simulated relanto's trace on a
# copy of the fixture in the same state.
sim_waits() {
  mkdir -p "$work/sim"
  cp "$work/fixture.txt" "$work/sim/fixture.txt"
  cp "$work/dos/SHED.TXT" "$work/sim/shed.txt"
  (cd "$work/sim" && PCIFIX_FIXTURE=$work/sim/fixture.txt PCIFIX_WAITS=record PCIFIX_TRACE=$work/sim/trace.txt \
    "$build/sim/relanto" >/dev/null)
  awk '/^wait / { sum += $2 } END { print sum + 0 }' "$work/sim/trace.txt"
  rm -rf "$work/sim"
}

# stats FILE COLUMN: "MIN MEDIAN MAX" of a column.
stats() {
  sort -g -k "$2,$2" "$1" | awk -v c="$2" '{ v[NR] = $c }
    END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%s %s %s", v[1], m, v[NR] }'
}

# figure LABEL UNIT GOAL MIN MEDIAN MAX
figure() {
  printf '  %-44s min %8.2f  median %8.2f  max %8.2f %s   %s\n' "$1" "$4" "$5" "$6" "$2" "$3"
}

for _ in $(seq "$runs"); do
  rm -rf "$work/dos" "$work/fixture.txt"*
  mkdir "$work/dos"
  fixture init
  dos_run KEPMORA
  fixture power 1 off
  fixture power 1 on
  waits=$(sim_waits)
  dos_run RELANTO
done

echo "KEPMORA.COM and RELANTO.COM in DOSBox, PCI BIOS over PCILINK (COM3, 115200 baud) and fixture serve," \
  "$runs runs:"
for name in KEPMORA RELANTO; do
  f=$work/$name.figures
  calls=$(stats "$f" 1 | awk '{ print $2 }')
  if [ "$name" = RELANTO ]; then
    echo "$name: $calls calls, $waits ms of them waits (8 of 100 ms)"
  else
    echo "$name: $calls calls"
  fi
  # shellcheck disable=SC2046
  figure "time per call, calls back to back" ms "goal <= 2 ms" $(stats "$f" 3)
  goal="goal < 2000 ms"
  [ "$name" = RELANTO ] && goal="floor $waits ms, its waits"
  # shellcheck disable=SC2046
  figure "its calls, first to last" ms "$goal" $(stats "$f" 2)
  # shellcheck disable=SC2046
  figure "of them, between calls not back to back" ms "" $(stats "$f" 4)
  # shellcheck disable=SC2046
  figure "the DOSBox run, start to end" ms "" $(stats "$f" 5)
done
