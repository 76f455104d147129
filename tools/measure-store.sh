#!/usr/bin/env bash
# Firmware calls and wall time of a kepmora store on the simulated fixture:
# the default fixture, and a card bus with 32 devices of 8 functions each.
# Run after tools/setup.sh (or any build into build/).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sim=${SIM_DIR:-$root/build/sim}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now_ms() { awk -v ns="$(date +%s%N)" 'BEGIN { printf "%.1f", ns / 1000000 }'; }

# One run traced to count the firmware calls, one untraced for the time.
measure() {
  local label=$1 dir=$2
  rm -f "$dir/trace.txt"
  (cd "$dir" && PCIFIX_FIXTURE="$dir/fixture.txt" PCIFIX_TRACE="$dir/trace.txt" \
     "$sim/kepmora" >/dev/null) || true
  local calls searches start end
  calls=$(grep -c '^int 1a ' "$dir/trace.txt")
  searches=$(grep -c '^int 1a eax=0000b102' "$dir/trace.txt" || true)
  start=$(now_ms)
  (cd "$dir" && PCIFIX_FIXTURE="$dir/fixture.txt" "$sim/kepmora" >/dev/null) || true
  end=$(now_ms)
  printf '%-30s %6d firmware calls (%d searches)  %7.1f ms wall  log %s  save file %d bytes\n' \
    "$label" "$calls" "$searches" "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" \
    "$(cat "$dir/kepmora.log")" "$(wc -c < "$dir/shed.txt")"
}

mkdir "$work/default"
PCIFIX_FIXTURE="$work/default/fixture.txt" "$sim/fixture" init >/dev/null
measure "default fixture" "$work/default"

# The same bridges with a full card bus instead of the default card.
mkdir "$work/full"
PCIFIX_FIXTURE="$work/full/fixture.txt" "$sim/fixture" init >/dev/null
awk '/^function 05\.0\/08\.0\/[0-9a-f][0-9a-f]\./ { skip = 1; next }
     /^function / { skip = 0 }
     !skip' "$work/full/fixture.txt" > "$work/full/fixture.new"
for dev in $(seq 0 31); do
  for fn in $(seq 0 7); do
    header=00; [ "$fn" -eq 0 ] && header=80
    printf 'function 05.0/08.0/%02x.%d slot 1\n' "$dev" "$fn"
    printf '00: ee 1a %02x %02x 06 00 00 02 01 00 80 ff 00 00 %s 00\n' "$fn" "$dev" "$header"
  done
done >> "$work/full/fixture.new"
mv "$work/full/fixture.new" "$work/full/fixture.txt"
measure "card bus of 32 x 8 functions" "$work/full"
