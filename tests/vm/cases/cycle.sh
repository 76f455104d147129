# The power cycle, with a secondary bus reset of the first bridge standing
# in for it, and the restore: relanto WBFLAG from a save file whose card
# records carry all 256 bytes, made by fixkit-savefile from-lspci
# --full-space from lspci -xxx, so that only the full-space mode (2) puts
# back a register past the header (edu's MSI message data, 4Ch).
. /kit/kit.sh
export KIT_PCI_ALIAS=$KIT_ALIAS
wbflag=$1

setpci -s 02:02.0 4c.w=1234
store saved.txt
# The dump with the bridges' identity as the alias gives it to the tools.
lspci -xxx | sed 's/^00: 36 1b 01 00 /00: 11 10 24 00 /' > machine.lspci
fixkit-savefile from-lspci machine.lspci -o header.txt
check "from-lspci's exit status" 0 $?
fixkit-savefile diff saved.txt header.txt > header.diff
check "from-lspci against kepmora's file" "No differences" "$(cat header.diff)"
fixkit-savefile from-lspci --full-space machine.lspci -o full.txt
check "from-lspci --full-space's exit status" 0 $?
check "from-lspci --full-space's records" \
    "00:05.0/256 01:08.0/256 02:01.0/256 02:02.0/256 02:04.0/256 02:04.1/256" "$(records full.txt)"
check "edu's saved MSI data" "52 18" "$(record_byte full.txt 02:02.0 76) $(record_byte full.txt 02:02.0 77)"
snapshot before
bus_reset $BRIDGE1
check_reset

relanto "$wbflag" full.txt > restore.out
check "relanto's exit status" 0 $?
check "relanto.log" 0x0000 "$(cat relanto.log)"
check_line "relanto's summary" restore.out "Restore 4 device(s) configuration "

if [ "$wbflag" != 2 ]; then
    # Only the header came back; the MSI data is at its reset value.
    check "edu's MSI data" 0000 "$(setpci -s 02:02.0 4c.w)"
    sed '5s/^\(\([0-9a-f][0-9a-f] \)\{12\}\)34 12/\100 00/' before.02:02.0 > want
    mv want before.02:02.0
fi
same_as_snapshot "after the restore"

store again.txt
fixkit-savefile diff saved.txt again.txt > diff.out
check "fixkit-savefile diff's exit status" 0 $?
check "fixkit-savefile diff" "No differences" "$(cat diff.out)"
