# Save files of a pair stored unconfigured, as after the power cycle: the
# second bridge's saved secondary bus 0 makes the card's records name the
# motherboard's bus. relanto refuses such a file before any write, so the
# IDE controller 00:01.1, named in it as a card function with another
# bus-master BAR (20h), keeps its own; fixkit-savefile from-lspci refuses
# the dump of the pair after a secondary bus reset.
. /kit/kit.sh
export KIT_PCI_ALIAS=$KIT_ALIAS
IDE=00:01.1

store saved.txt
snapshot before
lspci_rows $IDE > before.ide
bar=$(setpci -s $IDE 20.l)

# The bridge records, the second one's secondary bus (field 26) made 0,
# then the IDE controller's header as the card's record, its BAR moved.
moved=$(( 0x$(setpci -s $IDE 21.b) ^ 0x10 ))
{
    unix_text saved.txt | head -n 4 | awk 'NR == 4 { $26 = 0 } { print }'
    echo "0 9"
    for b in $(lspci_rows $IDE | head -n 4); do printf '%d ' "0x$b"; done
    echo
} | dos_fields > header.txt
set_byte header.txt $IDE 33 $moved > unconfigured.txt
check "the file's records" "$BRIDGE1/256 $BRIDGE2/256 $IDE/64" "$(records unconfigured.txt)"
check "the second bridge's saved secondary bus" 0 "$(record_byte unconfigured.txt $BRIDGE2 25)"
check "the saved bus-master BAR's byte 21h" $moved "$(record_byte unconfigured.txt $IDE 33)"

relanto 0 unconfigured.txt > refused.out
check "relanto's exit status" 1 $?
check "relanto.log" 0x0004 "$(cat relanto.log)"
check_line "relanto's reason" refused.out \
    "Line 4: the 2nd bridge (bus 1) saved secondary bus 0: it was not configured !!"
check_line "relanto's refusal" refused.out "unconfigured.txt is not a save file: nothing was written."
check "the IDE controller's bus-master BAR" "$bar" "$(setpci -s $IDE 20.l)"
lspci_rows $IDE > after.ide
same_rows "$IDE after relanto" before.ide after.ide
same_as_snapshot "after the refused restore"

# After the reset the second bridge's bus numbers read 0: its dump is refused.
bus_reset $BRIDGE1
check_reset
lspci -xxx | sed 's/^00: 36 1b 01 00 /00: 11 10 24 00 /' > reset.lspci
fixkit-savefile from-lspci reset.lspci -o reset.txt 2> from-lspci.err
check "from-lspci's exit status" 2 $?
grep -q "01:08.0, the second bridge, has secondary bus 0, not above its own bus 1: it is not configured" \
    from-lspci.err || { cat from-lspci.err; fail "from-lspci names the second bridge"; }
[ ! -e reset.txt ] || fail "from-lspci wrote reset.txt"
