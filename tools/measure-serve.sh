#!/usr/bin/env bash
# `fixture serve` on a fixture whose card bus holds 32 devices x 8 functions
# (a fixture file of some 870 KB, each save flushed to disk) while a client
# floods its firmware service with byte writes: how long the controller's
# reply and SIGTERM wait. RUNS=N sets the runs of each figure (30; each run
# a fresh serve); FIXTURE_PROGRAM=PATH measures another build's `fixture`.
# shellcheck source=tools/measure-lib.sh
source "$(dirname "$0")/measure-lib.sh"

program=${FIXTURE_PROGRAM:-$sim/fixture}
dir=$work/card-bus
card_bus_fixture "$dir"
# As a store leaves it: every function written out whole.
stored "$dir"
cp "$dir/scanned.txt" "$dir/fixture.txt"
printf 'card bus of 32 x 8 functions: fixture file %d bytes; %s\n' "$(wc -c < "$dir/fixture.txt")" "$program"

# served LABEL MODE: each figure of servebench MODE; the other service and
# the signal have a goal of 100 ms, the flood's own time none.
served() {
  echo "$1:"
  "$bench/servebench" "$2" "$program" "$dir/fixture.txt" "$runs" | while read -r line; do
    local label=${line%% min=*} m
    m=$(sed 's/.* min=/min=/; s/[a-z]*=//g' <<<"$line")
    if [ "$label" = "the last write's answer" ]; then
      # shellcheck disable=SC2086
      printf '  %-58s min %8.2f  median %8.2f  max %8.2f ms\n' "  $label" $m
    else
      # shellcheck disable=SC2086
      figure "  $label" 100 $m
    fi
  done
}
served "455 writes in one send, then the controller's status" burst
served "a client that keeps 256 writes on their way, for 10 s at most" flood
in_process "saving the fixture file (fsync, rename), in one process" save "$dir/fixture.txt"
