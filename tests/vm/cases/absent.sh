# A function of the card unplugged through QEMU's monitor between the
# store and the restore: relanto logs it absent and restores the others.
. /kit/kit.sh
export KIT_PCI_ALIAS=$KIT_ALIAS

store saved.txt
host device_del card-edu
for i in $(seq 50); do
    [ -z "$(lspci -s 02:02.0)" ] && break
    usleep 100000
done
check "02:02.0 after device_del" "" "$(lspci -s 02:02.0)"
CARD="02:01.0 02:04.0 02:04.1"
ALL="$BRIDGE1 $BRIDGE2 $CARD"
snapshot before
bus_reset $BRIDGE1
check_reset

relanto 0 saved.txt > restore.out
check "relanto's exit status: a function left out" 2 $?
check "relanto.log" "0x2001 0x02 0x02 0x00" "$(unix_text relanto.log)"
check_line "relanto's console" restore.out "Card (Bus:2 Dev:2 Func:0) is absent now !!"
check_line "relanto's summary" restore.out "Restore 3 device(s) configuration "
same_as_snapshot "after the restore"

# A second store lacks the unplugged function's record, and nothing else
# differs.
store again.txt
fixkit-savefile diff saved.txt again.txt > diff.out
check "fixkit-savefile diff's exit status" 1 $?
check "fixkit-savefile diff" "02:02.0: only in saved.txt (line 7)
1 difference(s)" "$(cat diff.out)"
