# kepmora finds QEMU's bridges only through the alias, and its save file
# holds what lspci shows: 256 bytes of each bridge, with the aliased
# identity, and the 64-byte header of each of the card's four functions.
. /kit/kit.sh

kepmora plain.txt > plain.out
check "kepmora without the alias: exit status" 1 $?
check "kepmora without the alias: kepmora.log" 0x0010 "$(cat kepmora.log)"

store shed.txt
check "records" "$BRIDGE1/256 $BRIDGE2/256 02:01.0/64 02:02.0/64 02:04.0/64 02:04.1/64" \
    "$(records shed.txt)"
for f in $BRIDGE1 $BRIDGE2; do
    lspci_rows $f | sed '1s/^36 1b 01 00 /11 10 24 00 /' > want.$f
    record_rows shed.txt $f > got.$f
    same_rows "record $f" want.$f got.$f
done
for f in $CARD; do
    lspci_rows $f | head -n 4 > want.$f
    record_rows shed.txt $f > got.$f
    same_rows "record $f" want.$f got.$f
done
