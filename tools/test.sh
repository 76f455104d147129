#!/usr/bin/env bash
# Installs, builds and runs every test: unit, end to end on the simulated
# fixture, and the DOS programs in DOSBox; then the same suite once more on a
# build under AddressSanitizer and UndefinedBehaviorSanitizer, and each fuzz
# target for 30 seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh --test
ctest --test-dir build --output-on-failure -j"$(nproc)"
tools/sanitize.sh
tools/fuzz.sh 30
