#!/usr/bin/env bash
# Sizes of the DOS programs, and the accuracy of the millisecond delay in
# DOSBox measured against the BIOS tick count at 0040:006Ch (18.2065 Hz).
# Usage: tools/measure-dos-delay.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
dos_dir=$build/dos

echo "Sizes of the .COM files in $dos_dir (limit 16384 bytes):"
for com in "$dos_dir"/*.COM; do
  [ -e "$com" ] || { echo "  none: build first (cmake --build $build)"; exit 1; }
  size=$(stat -c %s "$com")
  awk -v n="$(basename "$com")" -v s="$size" 'BEGIN { printf "  %-12s %6d bytes  %5.1f KiB\n", n, s, s / 1024 }'
done

rttest=$dos_dir/RTTEST.COM
[ -e "$rttest" ] || { echo "no $rttest: build the tests"; exit 1; }
command -v dosbox >/dev/null || { echo "dosbox is not installed"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One DOSBox run: RTTEST prints the ticks across N delays of MS ms.
ticks() {
  local ms=$1 times=$2
  rm -f "$work"/OUT.TXT
  cp "$rttest" "$work"/RTTEST.COM
  printf '@echo off\r\nRTTEST.COM ticks %s %s > OUT.TXT\r\n' "$ms" "$times" > "$work"/RUN.BAT
  tools/dosbox-config.sh --captures "$work" --mount c "$work" c: 'call RUN.BAT' exit > "$work"/dosbox.conf
  HOME=$work SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
    timeout 120 dosbox -conf "$work"/dosbox.conf >/dev/null 2>&1 || true
  tr -d '\r\n' < "$work"/OUT.TXT
}

echo
echo "delay_ms against the BIOS tick count (one tick = 54.925 ms), in DOSBox:"
printf '  %-16s %8s %8s %8s %8s\n' "waits" "asked" "ticks" "measured" "error"
for run in 1 2 3; do
  for ms in 10 100; do
    times=$(( 1000 / ms ))
    t=$(ticks "$ms" "$times")
    awk -v ms="$ms" -v times="$times" -v t="$t" 'BEGIN {
      asked = ms * times; measured = t * 65536000 / 1193182
      printf "  %-16s %6d ms %8d %6.0f ms %+7.1f%%\n", times " x " ms " ms", asked, t,
             measured, (measured - asked) * 100 / asked }'
  done
done
echo "(a tick count is exact to one tick, about 5.5% of one second)"
