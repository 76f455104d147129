# The operator's slips on QEMU's bridges. kepmora run after the power cycle
# (a secondary bus reset of the first bridge: the second bridge's bus
# numbers read 0) refuses the unconfigured pair and leaves the good save
# file as it was, run twice, with shed.bak a second hard link to it too;
# relanto writes nothing from a file that is not a save file; relanto from
# shed.txt puts everything back.
. /kit/kit.sh
export KIT_PCI_ALIAS=$KIT_ALIAS

store shed.txt
cp shed.txt good.txt
snapshot before
bus_reset $BRIDGE1
check_reset

for run in 1 2; do
    kepmora > store.out
    check "kepmora after the reset: exit status" 1 $?
    check "kepmora after the reset: kepmora.log" 0x0012 "$(cat kepmora.log)"
    check_line "kepmora's message" store.out \
        "The 2nd bridge (bus 1) has secondary bus 0: store before the power cycle !!"
    cmp good.txt shed.txt || fail "shed.txt is not the store before the reset (run $run)"
    [ ! -e shed.bak ] && [ ! -e 'kepmora.$$$' ] || fail "kepmora left $(ls)"
done
ln shed.txt shed.bak
kepmora > store.out
check "kepmora with shed.bak a hard link: exit status" 1 $?
cmp good.txt shed.txt && cmp good.txt shed.bak || fail "the store through a hard link changed a file"
rm shed.bak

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

relanto 0 shed.txt > restore.out
check "relanto shed.txt: exit status" 0 $?
check "relanto shed.txt: relanto.log" 0x0000 "$(cat relanto.log)"
same_as_snapshot "after the restore from shed.txt"
