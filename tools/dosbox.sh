#!/usr/bin/env bash
# DOSBox on the simulated fixture: `fixture serve` holds the fixture and
# serves its PCI BIOS on COM3 (through PCILINK.COM, loaded first) and its
# slot power controller on COM1; FOLDER is drive C:, the kit's files of its
# boot floppy (build/dos/kitboot) are A: and on the PATH, and README.TXT is
# put on C: too (one there that is not the kit's is left alone). The prompt
# shows the boot floppy's screen of what to type: CYCLE, KEPMORA,
# DORVIK /C1 /S1 /OFF, RELANTO, README; EXIT closes DOSBox, and the serve
# ends with it. The first line on stderr names the folder that is C:.
#
# Usage: tools/dosbox.sh [--fixture FILE] [--drive FOLDER] [--log FILE] [-c COMMAND]...
#   --fixture FILE   the fixture file (default $PCIFIX_FIXTURE, else ./fixture.txt;
#                    the default fixture when it does not exist)
#   --drive FOLDER   drive C: (default ./dosdrive, made when missing); the
#                    programs write their files there
#   --log FILE       the serve's log of every call and frame
#   -c COMMAND       no window: runs each COMMAND in turn at C:\ as typed at the
#                    prompt, prints what it printed (CR LF) and ends with the
#                    ERRORLEVEL of the last; -c "CALL A:\AUTOEXEC.BAT" prints
#                    the prompt's screen
#   BUILD_DIR        the build folder (default build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${BUILD_DIR:-$root/build}")
fixture=${PCIFIX_FIXTURE:-fixture.txt}
drive=dosdrive
log=
commands=()
while [ $# -gt 0 ]; do
  case $1 in
    --fixture) fixture=$2; shift 2 ;;
    --drive) drive=$2; shift 2 ;;
    --log) log=$2; shift 2 ;;
    -c) commands+=("$2"); shift 2 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "tools/dosbox.sh: unexpected argument '$1' (--help)" >&2; exit 1 ;;
  esac
done
fixture=$(realpath -m "$fixture")
drive=$(realpath -m "$drive")
[ -z "$log" ] || log=$(realpath -m "$log")
if [ ${#commands[@]} -eq 0 ] && [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "tools/dosbox.sh: no display for a DOSBox window; -c COMMAND runs without one" >&2
  exit 1
fi

echo "tools/dosbox.sh: drive C: is $drive" >&2

work=$(mktemp -d)
serve_pid=
cleanup() {
  [ -z "$serve_pid" ] || kill "$serve_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The whole set-up when nothing is built yet (a fresh clone), its output
# apart from what the DOS commands print.
if [ ! -x "$build/sim/fixture" ] || [ ! -e "$build/dos/PCILINK.COM" ] || [ ! -e "$build/dos/kitboot/README.BAT" ]; then
  "$root/tools/setup.sh" >&2
fi
mkdir -p "$drive"

# README.TXT on C:, the current drive, as the boot floppy has it: made or
# replaced only where no README.TXT is there (in any case) or the one there
# is a plain file of the kit's own; replaced by a rename, never through a
# link.
readme=$(find "$drive" -maxdepth 1 -iname README.TXT -print -quit)
if [ -z "$readme" ] || { [ -f "$readme" ] && [ ! -L "$readme" ] && [ "$(head -c 12 "$readme")" = "FIXTURE KIT " ]; }; then
  tmp=$(mktemp "$drive/.README.XXXXXX")
  cp "$build/dos/kitboot/README.TXT" "$tmp"
  chmod 644 "$tmp"
  mv -f "$tmp" "${readme:-$drive/README.TXT}"
fi

serve_args=(--file "$fixture" serve --firmware 127.0.0.1:0 --controller 127.0.0.1:0 --once)
[ -z "$log" ] || serve_args+=(--log "$log")
# Made before the serve starts, so that the port lookup never reads a file
# that is not there yet.
: > "$work/serve.out"
"$build/sim/fixture" "${serve_args[@]}" > "$work/serve.out" 2>&1 &
serve_pid=$!
port() { sed -n "s/^$1 listening on 127.0.0.1:\([0-9]*\)$/\1/p" "$work/serve.out"; }
for _ in $(seq 100); do
  [ -n "$(port firmware)" ] && [ -n "$(port controller)" ] && break
  kill -0 "$serve_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$(port firmware)" ] || [ -z "$(port controller)" ]; then
  echo "tools/dosbox.sh: fixture serve did not start:" >&2
  cat "$work/serve.out" >&2
  exit 1
fi

# The runner's own files are on E:, so C: holds only what the programs make.
mkdir "$work/e"
begin="-- dosbox.sh: output begins --"
end="-- dosbox.sh: output ends --"
rc_chain() {
  local level
  for level in $(seq 0 255); do printf 'IF ERRORLEVEL %d SET RC=%d\r\n' "$level" "$level"; done
}
{
  printf '@ECHO OFF\r\nSET PATH=Z:\\;A:\\\r\n'
  if [ ${#commands[@]} -eq 0 ]; then
    # The boot floppy's screen; its PATH is A:\ alone.
    printf 'D:\\PCILINK COM3\r\nCALL A:\\AUTOEXEC.BAT\r\nSET PATH=A:\\;Z:\\\r\n'
  else
    printf 'D:\\PCILINK COM3 > E:\\PCILINK.TXT\r\n'
    rc_chain
    printf 'ECHO %%RC%%> E:\\PCILINK.RC\r\nIF NOT "%%RC%%"=="0" GOTO END\r\n'
    # A shell of its own reading from a file, its output to a file: so a
    # batch file's output is caught and its ERRORLEVEL kept (COMMAND /C
    # drops both after a CALL), between two marker lines. The command is
    # the one line of a batch file of its own, as typed at the prompt: a
    # batch file it names takes that one's place and returns to RUN when it
    # ends, and a /? reaches it (DOSBox's CALL would take /? itself). The
    # blank lines before EXIT are keys for PAUSE, which reads the shell's
    # input.
    for i in "${!commands[@]}"; do
      printf '%s\r\n' "${commands[$i]}" > "$work/e/CMD$i.BAT"
      {
        printf '@ECHO OFF\r\nECHO %s\r\nCALL E:\\CMD%d.BAT\r\n' "$begin" "$i"
        rc_chain
        printf 'ECHO %s\r\nECHO %%RC%%> E:\\RC%d.TXT\r\n' "$end" "$i"
      } > "$work/e/RUN$i.BAT"
      { printf 'CALL E:\\RUN%d.BAT\r\n' "$i"; printf '\r\n%.0s' $(seq 32); printf 'EXIT\r\n'; } > "$work/e/IN$i.TXT"
      printf 'COMMAND < E:\\IN%d.TXT > E:\\OUT%d.TXT\r\n' "$i" "$i"
    done
    printf ':END\r\n'
  fi
} > "$work/e/START.BAT"

autoexec=(c: 'call E:\START.BAT')
[ ${#commands[@]} -eq 0 ] || autoexec+=(exit)
"$root/tools/dosbox-config.sh" --captures "$work" \
  --serial 1 "nullmodem server:127.0.0.1 port:$(port controller) transparent:1" \
  --serial 3 "nullmodem server:127.0.0.1 port:$(port firmware) transparent:1 txdelay:0" \
  --mount a "$build/dos/kitboot" --mount c "$drive" --mount d "$build/dos" --mount e "$work/e" \
  -- "${autoexec[@]}" > "$work/dosbox.conf"

env=(HOME="$work")
[ ${#commands[@]} -eq 0 ] || env+=(SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy)
status=0
env "${env[@]}" dosbox -conf "$work/dosbox.conf" > "$work/dosbox.out" 2>&1 || status=$?

# DOSBox has closed both ports: the serve saves the fixture and ends.
for _ in $(seq 100); do
  kill -0 "$serve_pid" 2>/dev/null || break
  sleep 0.1
done
serve_status=0
kill "$serve_pid" 2>/dev/null || true
wait "$serve_pid" || serve_status=$?
serve_pid=
if [ "$serve_status" -ne 0 ]; then
  echo "tools/dosbox.sh: fixture serve ended with status $serve_status:" >&2
  cat "$work/serve.out" >&2
  exit 2
fi

[ ${#commands[@]} -gt 0 ] || exit "$status"
if [ "$(tr -d '\r\n' < "$work/e/PCILINK.RC" 2>/dev/null)" != 0 ]; then
  echo "tools/dosbox.sh: PCILINK was not loaded:" >&2
  cat "$work/e/PCILINK.TXT" "$work/dosbox.out" >&2 2>/dev/null || true
  exit 1
fi
last=0
for i in "${!commands[@]}"; do
  if [ ! -e "$work/e/RC$i.TXT" ]; then
    echo "tools/dosbox.sh: '${commands[$i]}' did not finish (DOSBox status $status)" >&2
    cat "$work/dosbox.out" >&2
    exit 1
  fi
  # The end marker follows the last line end, if the output had one.
  LC_ALL=C awk -v begin="$begin"$'\r' -v end="$end"$'\r' '
    on { n = length($0) - length(end)
         if (n >= 0 && substr($0, n + 1) == end) { printf "%s", substr($0, 1, n); exit }
         printf "%s\n", $0 }
    $0 == begin { on = 1 }' "$work/e/OUT$i.TXT"
  last=$(tr -d '\r\n' < "$work/e/RC$i.TXT")
done
exit "$last"
