#!/usr/bin/env bash
# Wall time of a kepmora store on the simulated fixture, next to its goal and
# its floors: the default fixture, and a card bus of 32 devices x 8
# functions. RUNS=N sets the runs of each figure (30).
# shellcheck source=tools/measure-lib.sh
source "$(dirname "$0")/measure-lib.sh"

process_start
for size in default card-bus; do
  dir=$work/$size
  if [ "$size" = default ]; then
    default_fixture "$dir"; goal=4; name="default fixture"
  else
    card_bus_fixture "$dir"; goal=10; name="card bus of 32 x 8 functions"
  fi
  stored "$dir"
  export PCIFIX_FIXTURE=$dir/fixture.txt
  printf '%s: %d firmware calls (%d searches), log %s, save file %d bytes, fixture file %d bytes\n' "$name" \
    "$(grep -c '^int 1a ' "$dir/trace.txt")" "$(grep -c '^int 1a eax=0000b102' "$dir/trace.txt" || true)" \
    "$(cat "$dir/kepmora.log")" "$(wc -c < "$dir/shed.txt")" "$(wc -c < "$dir/fixture.txt")"
  timed "store that changes the fixture (saved with fsync)" "$goal" "$dir" \
    --prepare "cp $dir/restored.txt $dir/fixture.txt" "$sim/kepmora"
  timed "store that changes nothing (fixture file left alone)" "$goal" "$dir" \
    --prepare "cp $dir/scanned.txt $dir/fixture.txt" "$sim/kepmora"
  in_process "the firmware calls alone, in one process" calls "$dir/restored.txt" "$dir/trace.txt"
  in_process "reading the fixture file, in one process" parse "$dir/restored.txt"
  in_process "writing the fixture file's text, in one process" format "$dir/restored.txt"
  in_process "saving the fixture file (fsync, rename), in one process" save "$dir/restored.txt"
done
