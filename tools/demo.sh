#!/usr/bin/env bash
# The kit's main job on a fresh default simulated fixture, in demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
root=$PWD
rm -rf demo && mkdir demo && cd demo
export PCIFIX_FIXTURE=$PWD/fixture.txt

step() { printf '\n$ %s\n' "$*"; "$@"; }

step "$root/build/sim/fixture" init
step "$root/build/sim/fixture" show --topology || true
step "$root/build/sim/kepmora" || echo "(kepmora exit status $?)"
printf '\n$ head -c 400 shed.txt\n'
head -c 400 shed.txt; echo ' ...'
printf '\n$ wc -c shed.txt; cat kepmora.log\n'
wc -c shed.txt
cat kepmora.log; echo
