#!/usr/bin/env bash
# Wall time of a relanto restore of the default simulated fixture, with real
# waits, next to the sum of the waits it makes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sim=${SIM_DIR:-$root/build/sim}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export PCIFIX_FIXTURE=$work/fixture.txt

"$sim/fixture" init >/dev/null
"$sim/kepmora" >/dev/null
now_ms() { awk -v ns="$(date +%s%N)" 'BEGIN { printf "%.1f", ns / 1000000 }'; }
for run in 1 2 3; do
  "$sim/fixture" power 1 off >/dev/null
  "$sim/fixture" power 1 on >/dev/null
  rm -f trace.txt
  start=$(now_ms)
  PCIFIX_TRACE=$work/trace.txt "$sim/relanto" >/dev/null
  end=$(now_ms)
  waits=$(awk '/^wait / { sum += $2; n++ } END { printf "%d ms in %d waits", sum, n }' trace.txt)
  printf 'restore %d: %7.1f ms wall, waits %s, log %s\n' "$run" \
    "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" "$waits" "$(cat relanto.log)"
done
