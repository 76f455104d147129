#!/usr/bin/env bash
# Prints the kit's DOSBox configuration: a 386 as fast as the host allows,
# 16 MB, no sound, no joystick, the serial ports as asked (the others
# disabled), the folders mounted as drives in the order given, then the DOS
# commands in the order given. The DOSBox tests, tools/dosbox.sh (and the
# measurements that run it) and tools/measure-dos-delay.sh run DOSBox on it.
#
# Usage: tools/dosbox-config.sh [--captures FOLDER] [--serial N SETTING]...
#                               [--mount DRIVE FOLDER]... [--] [COMMAND]...
#   --captures FOLDER     where DOSBox writes captures (default: its own)
#   --serial N SETTING    COM N (1 to 4), e.g. "nullmodem server:127.0.0.1 port:5000 transparent:1"
#   --mount DRIVE FOLDER  FOLDER as drive DRIVE (a letter), before the commands
#   COMMAND               a line of the [autoexec] section
set -euo pipefail
captures=
serial=(disabled disabled disabled disabled)
mounts=()
fail() { echo "tools/dosbox-config.sh: $1 (--help)" >&2; exit 1; }
while [ $# -gt 0 ]; do
  case $1 in
    --captures) [ $# -ge 2 ] || fail "--captures wants a folder"; captures=$2; shift 2 ;;
    --serial)
      [ $# -ge 3 ] || fail "--serial wants a port and a setting"
      [[ $2 =~ ^[1-4]$ ]] || fail "no serial port '$2': 1 to 4"
      serial[$2-1]=$3; shift 3 ;;
    --mount)
      [ $# -ge 3 ] || fail "--mount wants a drive and a folder"
      [[ $2 =~ ^[A-Za-z]$ ]] || fail "no drive '$2': a letter"
      mounts+=("mount $2 \"$3\""); shift 3 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    --) shift; break ;;
    -*) fail "unexpected argument '$1'" ;;
    *) break ;;
  esac
done

cat <<CONF
[sdl]
fullscreen=false
output=surface
autolock=false
[dosbox]
machine=svga_s3
memsize=16
CONF
[ -z "$captures" ] || echo "captures=$captures"
cat <<CONF
[render]
frameskip=0
[cpu]
core=normal
cputype=386
cycles=max
[mixer]
nosound=true
[speaker]
pcspeaker=false
tandy=off
disney=false
[sblaster]
sbtype=none
[gus]
gus=false
[midi]
mpu401=none
mididevice=none
[joystick]
joysticktype=none
[serial]
serial1=${serial[0]}
serial2=${serial[1]}
serial3=${serial[2]}
serial4=${serial[3]}
[dos]
xms=true
ems=true
umb=true
[autoexec]
CONF
for line in "${mounts[@]}" "$@"; do
  printf '%s\n' "$line"
done
