#!/usr/bin/env bash
# fixkit-cycle on the default simulated fixture. With the waits recorded:
# what a cycle costs beyond one dorvik off, one dorvik on and one relanto
# run, each of those timed alone (goal at most 5 ms). With --real-waits:
# COUNT cycles (1000) with their waits slept, once, next to the waits they
# must make (goal at most 1.02 times their sum; about 13 minutes for 1000).
# RUNS=N sets the runs of each figure (10), CYCLES=N the cycles of a timed
# fixkit-cycle run (200).
RUNS=${RUNS:-10}
# shellcheck source=tools/measure-lib.sh
source "$(dirname "$0")/measure-lib.sh"

cycles=${CYCLES:-200}
dir=$work/cycle
default_fixture "$dir"
export PCIFIX_FIXTURE=$dir/fixture.txt
cp "$dir/fixture.txt" "$dir/fresh.txt"

# The fixture as each step finds it in a cycle: stored (slot on), off, on
# again before the restore; and the waits of one cycle, from its trace.
(cd "$dir" && export PCIFIX_WAITS=record &&
   "$sim/kepmora" >/dev/null && cp fixture.txt stored.txt &&
   PCIFIX_TRACE="$dir/trace.txt" "$sim/dorvik" /C1 /S1 /OFF >/dev/null && cp fixture.txt off.txt &&
   PCIFIX_TRACE="$dir/trace.txt" "$sim/dorvik" /C1 /S1 /ON /N >/dev/null && cp fixture.txt cycled.txt &&
   PCIFIX_TRACE="$dir/trace.txt" "$sim/relanto" >/dev/null)
read -r waits count < <(awk '/^wait / { sum += $2; n++ } END { print sum, n }' "$dir/trace.txt")
printf 'a cycle of the default fixture: %d ms of waits in %d waits, relanto.log %s\n' "$waits" "$count" \
  "$(cat "$dir/relanto.log")"

# A run of fixkit-cycle starts from the fresh fixture in an empty folder.
cat > "$work/prepare.sh" <<EOF
cp "$dir/fresh.txt" "$dir/fixture.txt" && rm -rf "$dir/run"
EOF

if [ "${1:-}" = --real-waits ]; then
  n=${2:-1000}
  sh "$work/prepare.sh"
  start=$(date +%s.%N)
  "$sim/fixkit-cycle" --dir "$dir/run" COM1 1 "$n" >"$work/summary.txt"
  end=$(date +%s.%N)
  grep -E '^(cycles run|whole):' "$work/summary.txt"
  awk -v s="$start" -v e="$end" -v w="$waits" -v n="$n" 'BEGIN {
    t = (e - s) * 1000
    printf "  %d cycles, waits slept: %.1f s for %.1f s of waits, %.4f times their sum   goal <= 1.02\n",
      n, t / 1000, n * w / 1000, t / (n * w) }'
  exit 0
fi

export PCIFIX_WAITS=record
process_start
timed "dorvik /C1 /S1 /OFF, waits recorded" - "$dir" --prepare "cp $dir/stored.txt $dir/fixture.txt" \
  "$sim/dorvik" /C1 /S1 /OFF
off=$median
timed "dorvik /C1 /S1 /ON /N, waits recorded" - "$dir" --prepare "cp $dir/off.txt $dir/fixture.txt" \
  "$sim/dorvik" /C1 /S1 /ON /N
on=$median
timed "relanto, waits recorded" - "$dir" --prepare "cp $dir/cycled.txt $dir/fixture.txt" "$sim/relanto"
restore=$median
timed "kepmora, waits recorded" - "$dir" --prepare "cp $dir/fresh.txt $dir/fixture.txt" "$sim/kepmora"
store=$median
timed "fixkit-cycle of $cycles cycles, waits recorded" - "$dir" --prepare "sh $work/prepare.sh" \
  "$sim/fixkit-cycle" --dir "$dir/run" COM1 1 "$cycles"
printf '  %-58s %8.2f ms   goal <= 5 ms\n' "a cycle beyond its dorvik off, dorvik on and relanto" \
  "$(awk -v m="$median" -v n="$cycles" -v k="$store" -v a="$off" -v b="$on" -v c="$restore" \
       'BEGIN { print (m - k) / n - (a + b + c) }')"
