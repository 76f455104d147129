#!/usr/bin/env bash
# Installs, builds and runs every test: unit, end to end on the simulated
# fixture, and the DOS programs in DOSBox.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
ctest --test-dir build --output-on-failure -j"$(nproc)"
