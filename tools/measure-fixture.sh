#!/usr/bin/env bash
# Wall time of `fixture show` and `fixture diff` on a fixture whose card bus
# holds 32 devices x 8 functions, next to their goal and floors. RUNS=N sets
# the runs of each figure (30).
# shellcheck source=tools/measure-lib.sh
source "$(dirname "$0")/measure-lib.sh"

dir=$work/card-bus
card_bus_fixture "$dir"
stored "$dir"
export PCIFIX_FIXTURE=$dir/fixture.txt
cp "$dir/scanned.txt" "$dir/fixture.txt"
printf 'card bus of 32 x 8 functions: fixture file %d bytes, save file %d bytes\n' \
  "$(wc -c < "$dir/fixture.txt")" "$(wc -c < "$dir/shed.txt")"
timed "fixture show" 10 "$dir" "$sim/fixture" show
timed "fixture diff shed.txt" 10 "$dir" "$sim/fixture" diff shed.txt
process_start
in_process "reading the fixture file, in one process" parse "$dir/fixture.txt"
in_process "what fixture show prints, in one process" show "$dir/fixture.txt"
in_process "what fixture diff compares, in one process" diff "$dir/fixture.txt" "$dir/shed.txt"
