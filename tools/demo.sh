#!/usr/bin/env bash
# The kit's whole job on a fresh default simulated fixture, in demo/: store
# the configuration, cycle slot 1's power through the controller, restore,
# and compare the live registers with the save file.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
bin=$PWD/build/sim
rm -rf demo && mkdir demo && cd demo
export PCIFIX_FIXTURE=$PWD/fixture.txt

step() { printf '\n$ %s\n' "$*"; "$@" || printf '(exit status %d)\n' "$?"; }

step "$bin/fixture" init
step "$bin/fixture" show --topology
step "$bin/kepmora"
printf '\n$ cat kepmora.log; wc -c shed.txt; head -c 200 shed.txt\n'
cat kepmora.log; echo
wc -c shed.txt
head -c 200 shed.txt; echo ' ...'
step "$bin/dorvik" /C1 /S1 /OFF
step "$bin/dorvik" /C1 /S1 /ON
step "$bin/relanto"
printf '\n$ cat relanto.log\n'
cat relanto.log; echo
step "$bin/fixture" diff shed.txt
