#!/usr/bin/env bash
# The DOS programs on a real PC BIOS (tests/pcbios: FreeDOS on SeaBIOS in
# QEMU's PC machine, in real mode and under JemmEx): the boot's time to
# AUTOEXEC.BAT, each tool's time on QEMU's clock with where it goes, the
# same PCI tools in DOSBox through PCILINK, how far the BIOS clock falls
# behind over one run and over 20 RELANTO runs, and the whole pcbios label
# on 2 cores.
#
# Times inside the machine are read by QBRIDGE.COM on the ACPI PM timer
# (QEMU's clock), from a tool's first output or PCI BIOS call to its end
# ("run"; "program" adds the shell's and DOS's loading of it). Each figure
# is min/median/max over RUNS boots (host wall times: over RUNS hyperfine
# runs).
#
# Usage: tools/measure-pcbios.sh [RUNS]   (default 5; BUILD_DIR as for tools/dosbox.sh)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${BUILD_DIR:-$root/build}")
runs=${1:-5}
"$root/tools/setup.sh" --measure >/dev/null
run=$build/tests/pcbios/pcbios_run
for need in "$run" "$(command -v qemu-system-x86_64 || true)" "$(command -v hyperfine || true)"; do
  [ -n "$need" ] && [ -x "$need" ] || { echo "measure-pcbios: needs $build's tests, QEMU and hyperfine (tools/setup.sh --test, then --measure)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# min/median/max of the numbers on standard input.
stats() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) { print "-"; exit }
    printf "%.1f/%.1f/%.1f", v[1], (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2), v[NR] }'
}

# One figure of one step over the boots: field KEY (its COLUMN, 2 by default)
# of the step named STEP in the files $work/MODE.*.
figure() {
  local mode=$1 step=$2 key=$3 column=${4:-2}
  cat "$work/$mode".* | awk -v step="$step" -v key="$key" -v col="$column" '
    /^step / { name = $0; sub(/^step [0-9]+ /, "", name); next }
    name == step && $1 == key { print $col }' | stats
}

# QTOOL TIME first: the emulator's speed (a "%4d" format) and QBRIDGE's cost
# per call (the gaps between 400 bare PCI BIOS calls).
steps=('A:\QTOOL TIME 190' KEPMORA RELANTO 'DORVIK /C1 /S1 /OFF' 'DORVIK /C1 /S1 /ON')
for mode in real v86; do
  flag=""
  [ "$mode" = v86 ] && flag=--v86
  for i in $(seq "$runs"); do
    "$run" boot $flag --controller "${steps[@]}" > "$work/$mode.$i"
  done
done

echo "FreeDOS on SeaBIOS in QEMU (-M pc, TCG), $runs boots each; ms, min/median/max"
echo
echo "Boot: QEMU's start to AUTOEXEC.BAT's first command, on QEMU's clock:"
for mode in real v86; do
  printf '  %-4s %s\n' "$mode" "$(cat "$work/$mode".* | awk '$1 == "autoexec" { print $2 }' | stats)"
done
echo "A whole boot that ends there (pcbios_run: the images copied, QEMU started and ended), host wall time:"
hyperfine --runs "$runs" --warmup 1 --style none --export-json "$work/boot.json" \
  -n real "$run boot" -n v86 "$run boot --v86" >/dev/null
awk '/"command"/ { gsub(/[",]/, "", $2); name = $2 }
  /"min"/ { gsub(/,/, "", $2); min = $2 * 1000 } /"median"/ { gsub(/,/, "", $2); med = $2 * 1000 }
  /"max"/ { gsub(/,/, "", $2); printf "  %-4s %.1f/%.1f/%.1f\n", name, min, med, $2 * 1000 }' "$work/boot.json"

# QBRIDGE's own cost per call, outside the times it takes: the gaps of a
# loop of bare calls.
floor() {
  cat "$work/$1".* | awk '/^step / { name = $0; sub(/^step [0-9]+ /, "", name); next }
    name ~ /QTOOL TIME/ && $1 == "gap_median" { print $2 }' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] + 0 }'
}

echo
echo "The emulator's speed: one \"%4d\" format (QTOOL), and QBRIDGE's cost per PCI BIOS call outside its times, in us:"
for mode in real v86; do
  printf '  %-4s format %s  call %s\n' "$mode" "$(cat "$work/$mode".* | awk '
    function hex(s,  v, i) { v = 0; for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789ABCDEF", substr(s, i, 1)) - 1; return v }
    $1 == "marker" && $2 == "cpu" { n = $3; p = $4; sub(/n=/, "", n); sub(/pm=/, "", p)
      printf "%.2f\n", hex(p) / 3.579545 / hex(n) }' | stats)" \
    "$(figure $mode 'A:\QTOOL TIME 190' gap_median)"
done

echo
echo "Each tool on SeaBIOS: run (first output or PCI BIOS call to its end), program (with DOS loading it),"
echo "span (first PCI BIOS call to the last, as the DOSBox figures below):"
for mode in real v86; do
  for tool in KEPMORA RELANTO 'DORVIK /C1 /S1 /OFF' 'DORVIK /C1 /S1 /ON'; do
    printf '  %-4s %-20s run %s  program %s' "$mode" "$tool" "$(figure $mode "$tool" run)" "$(figure $mode "$tool" program)"
    case $tool in
      DORVIK*) echo ;;
      *) printf '  span %s  calls %s\n' "$(figure $mode "$tool" span)" "$(figure $mode "$tool" calls)" ;;
    esac
  done
done

echo
echo "RELANTO over its waits, and where the rest of its run goes (medians):"
for mode in real v86; do
  f=$(floor $mode)
  cat "$work/$mode".* | awk -v mode=$mode -v floor_us="$f" '
    /^step / { name = $0; sub(/^step [0-9]+ /, "", name); if (name == "RELANTO") n++; next }
    name != "RELANTO" { next }
    $1 ~ /^dos_/ { dos[$1] += $3; next }
    { sum[$1] += $2 }
    END {
      for (k in sum) sum[k] /= n
      for (k in dos) dos[k] /= n
      files = dos["dos_open"] + dos["dos_read"] + dos["dos_write"] + dos["dos_close"] + dos["dos_seek"]
      qbridge = sum["calls"] * floor_us / 1000
      own = sum["own"] - qbridge
      printf "  %s: run %.1f ms for %.0f ms of waits (%.3f), program %.1f (%.3f)\n", mode, sum["run"], sum["waits"],
        sum["run"] / sum["waits"], sum["program"], sum["program"] / sum["waits"]
      printf "    PCI BIOS %.1f (SeaBIOS, QBRIDGE'"'"'s aliases and resets), QBRIDGE'"'"'s call overhead %.1f (%.1f us a call)\n",
        sum["bios"], qbridge, floor_us
      printf "    console %.1f (DOS), files %.1f (DOS: open %.1f, read %.1f, write %.1f, close %.1f)\n",
        dos["dos_console"], files, dos["dos_open"], dos["dos_read"], dos["dos_write"], dos["dos_close"]
      printf "    its own code %.1f, of it the waits'"'"' overshoot %.1f\n", own, sum["wait_overshoot"]
      printf "    the kit'"'"'s own (code and file calls): %.1f ms, %.2f%% of the waits\n", own + files,
        100 * (own + files) / sum["waits"]
    }'
done

echo
echo "The BIOS clock behind QEMU's clock over one run (interrupts masked while the PCI tools run):"
for mode in real v86; do
  printf '  %-4s KEPMORA %s  RELANTO %s  DORVIK /C1 /S1 /ON %s\n' "$mode" "$(figure $mode KEPMORA clock_behind)" \
    "$(figure $mode RELANTO clock_behind)" "$(figure $mode 'DORVIK /C1 /S1 /ON' clock_behind)"
done

# The BIOS clock over many runs, as the pcbios case bios_clock has it: one
# boot of a KEPMORA and 20 RELANTO runs, real and V86 mode side by side.
echo
echo "The BIOS clock behind QEMU's clock after 20 RELANTO runs in one boot, in ticks (54.9 ms; a reading is up to one short):"
relantos=()
for i in $(seq 20); do relantos+=(RELANTO); done
for i in $(seq "$runs"); do
  "$run" boot KEPMORA "${relantos[@]}" > "$work/clock.real.$i" &
  "$run" boot --v86 KEPMORA "${relantos[@]}" > "$work/clock.v86.$i" &
  wait
done
for mode in real v86; do
  printf '  %-4s %s\n' "$mode" "$(cat "$work/clock.$mode".* | awk '$1 == "clock_behind_boot" { print $2 / 54.9254 }' | stats)"
done
# The same with QEMU's time counted in instructions, as the case has it:
# one boot each, the same figure on every run.
echo "  the same with QEMU's time counted in instructions (-icount shift=8, 256 ns each):"
"$run" boot --icount 8 KEPMORA "${relantos[@]}" > "$work/icount.real" &
"$run" boot --icount 8 --v86 KEPMORA "${relantos[@]}" > "$work/icount.v86" &
wait
for mode in real v86; do
  printf '  %-4s %s\n' "$mode" "$(awk '$1 == "clock_behind_boot" { printf "%.2f", $2 / 54.9254 }' "$work/icount.$mode")"
done

# The same PCI tools in DOSBox through PCILINK and fixture serve on the
# default simulated fixture (two bridges and four card functions, as QEMU's
# machine has them): the span of their calls in the serve's log, as
# tools/measure-dos.sh reads it.
echo
echo "DOSBox through PCILINK on the default simulated fixture (the span of the calls in the serve's log):"
"$build/sim/fixture" --file "$work/machine.txt" init >/dev/null
for i in $(seq "$runs"); do
  rm -rf "$work/dos" && mkdir "$work/dos"
  cp "$work/machine.txt" "$work/dosbox.txt"
  for tool in KEPMORA RELANTO; do
    BUILD_DIR=$build "$root/tools/dosbox.sh" --fixture "$work/dosbox.txt" --drive "$work/dos" \
      --log "$work/serve.log" -c "$tool" >/dev/null 2>&1
    awk -v tool=$tool '/ int 1a / { n++; if (n > 1) sum += substr($1, 2) } END { print tool, n, sum }' \
      "$work/serve.log" >> "$work/dosbox.figures"
  done
done
for tool in KEPMORA RELANTO; do
  printf '  %-8s %s calls, %s ms\n' "$tool" "$(awk -v t=$tool '$1 == t { print $2 }' "$work/dosbox.figures" | stats)" \
    "$(awk -v t=$tool '$1 == t { print $3 }' "$work/dosbox.figures" | stats)"
done

echo
echo "The pcbios label (ctest -L pcbios -j2) on 2 cores (taskset -c 0,1), host wall time in s:"
hyperfine --runs 1 --style none --export-json "$work/label.json" \
  "taskset -c 0,1 ctest --test-dir $build -L pcbios -j2" >/dev/null
awk '/"median"/ { gsub(/,/, "", $2); printf "  %.1f\n", $2 }' "$work/label.json"
