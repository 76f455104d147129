# The operator's slips on QEMU's bridges. kepmora run after the power cycle
# (a secondary bus reset of the first bridge: the second bridge's bus
# numbers read 0) refuses the unconfigured pair and keeps the good save
# file as shed.bak; relanto writes nothing from a file that is not a save
# file; relanto from shed.bak puts everything back.
. /kit/kit.sh
export KIT_PCI_ALIAS=$KIT_ALIAS

store shed.txt
cp shed.txt good.txt
snapshot before
bus_reset $BRIDGE1
check_reset

kepmora > store.out
check "kepmora after the reset: exit status" 1 $?
check "kepmora after the reset: kepmora.log" 0x0012 "$(cat kepmora.log)"
check_line "kepmora's message" store.out \
    "The 2nd bridge (bus 1) has secondary bus 0: store before the power cycle !!"
check "records after the reset" "$BRIDGE1/256 $BRIDGE2/256" "$(records shed.txt)"
cmp good.txt shed.bak || fail "shed.bak is not the store before the reset"

# Files that are not save files: refused before any write, so every
# function reads as it did after the reset.
snapshot reset
echo "hello world" > junk.txt
{ printf '   0   0\r\n'; tail -n +2 good.txt; } > moved.txt
for refused in "junk.txt:Line 1: a header line of more than 8 characters !!" \
    "moved.txt:Line 1: Bus:0 Dev:0 Func:0 answers, but not as a bridge of the pair !!"; do
    file=${refused%%:*}
    relanto 0 "$file" > refused.out
    check "relanto $file: exit status" 1 $?
    check "relanto $file: relanto.log" 0x0004 "$(cat relanto.log)"
    check_line "relanto $file: the line" refused.out "${refused#*:}"
    check_line "relanto $file: the refusal" refused.out "$file is not a save file: nothing was written."
    snapshot refused
    for f in $ALL; do
        same_rows "$f after relanto $file" reset.$f refused.$f
    done
done

relanto 0 shed.bak > restore.out
check "relanto shed.bak: exit status" 0 $?
check "relanto shed.bak: relanto.log" 0x0000 "$(cat relanto.log)"
same_as_snapshot "after the restore from shed.bak"
