#!/usr/bin/env bash
# KEPMORA.COM and RELANTO.COM in DOSBox on the default simulated fixture,
# through PCILINK and fixture serve (tools/dosbox.sh): the time per forwarded
# PCI BIOS call, and each program's wall time next to the sum of the waits of
# the restore (as the simulated relanto makes them on the same fixture).
#
# A program's time is the span of its calls in the serve's log, from its
# first call to its last (the banner before and the files closed after are a
# few milliseconds more); the DOSBox run adds DOSBox's start and end.
# Usage: tools/measure-dos.sh [RUNS]   (default 3; BUILD_DIR as for tools/dosbox.sh)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${BUILD_DIR:-$root/build}")
runs=${1:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fixture() { "$build/sim/fixture" --file "$work/fixture.txt" "$@" >/dev/null; }
now_ms() { awk -v ns="$(date +%s%N)" 'BEGIN { printf "%.1f", ns / 1000000 }'; }

# The calls of a serve log, their span from the first to the last, and the
# time per call once WAIT_MS of waits are taken out.
span() {
  awk -v waits="$2" '/ int 1a / { n++; if (n > 1) sum += substr($1, 2) }
    END { printf "%4d calls in %6.0f ms", n, sum
          if (waits > 0) printf ", %d ms of them waits", waits
          printf ": %.2f ms per call", (n > 1 ? (sum - waits) / (n - 1) : 0) }' "$1"
}

# One DOS program on the fixture as it is; prints its figures.
dos_run() {
  local name=$1 waits=$2 log=$work/$1.log start end
  start=$(now_ms)
  BUILD_DIR=$build "$root/tools/dosbox.sh" --fixture "$work/fixture.txt" --drive "$work/dos" --log "$log" \
    -c "$name" > "$work/$name.out"
  end=$(now_ms)
  printf '  %-8s %s; the DOSBox run %.0f ms\n' "$name" "$(span "$log" "$waits")" \
    "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')"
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

echo "KEPMORA.COM and RELANTO.COM in DOSBox, PCI BIOS over PCILINK (COM3, 115200 baud) and fixture serve:"
for run in $(seq "$runs"); do
  rm -rf "$work/dos" "$work/fixture.txt"*
  mkdir "$work/dos"
  fixture init
  echo "run $run:"
  dos_run KEPMORA 0
  fixture power 1 off
  fixture power 1 on
  dos_run RELANTO "$(sim_waits)"
done
