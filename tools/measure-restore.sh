#!/usr/bin/env bash
# Wall time of a relanto restore of the default simulated fixture, with its
# waits slept, next to the waits it must make: goal at most 1.01 times their
# sum. RUNS=N sets the runs of each figure (10).
RUNS=${RUNS:-10}
# shellcheck source=tools/measure-lib.sh
source "$(dirname "$0")/measure-lib.sh"

dir=$work/default
default_fixture "$dir"
stored "$dir"
export PCIFIX_FIXTURE=$dir/fixture.txt
(cd "$dir" && cp cycled.txt fixture.txt && rm -f trace.txt && PCIFIX_WAITS=record PCIFIX_TRACE="$dir/trace.txt" \
   "$sim/relanto" >/dev/null)
read -r waits count < <(awk '/^wait / { sum += $2; n++ } END { print sum, n }' "$dir/trace.txt")
each=$((waits / count))
printf 'restore of the default fixture: %d ms of waits in %d waits, log %s\n' "$waits" "$count" \
  "$(cat "$dir/relanto.log")"
goal=$(awk -v w="$waits" 'BEGIN { printf "%.0f", w * 1.01 }')
timed "restore, waits slept" "$goal" "$dir" --prepare "cp $dir/cycled.txt $dir/fixture.txt" "$sim/relanto"
printf '  %-58s %.4f   goal <= 1.01\n' "median over the sum of the waits" \
  "$(awk -v m="$median" -v w="$waits" 'BEGIN { print m / w }')"
process_start
in_process "the $count waits of $each ms alone, in one process" waits "$each" "$count"
PCIFIX_WAITS=record timed "restore with its waits recorded, not slept" - "$dir" \
  --prepare "cp $dir/cycled.txt $dir/fixture.txt" "$sim/relanto"
