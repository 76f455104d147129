# The sysfs access method on a real kernel: a store through it is the store
# through libpci byte for byte, call for call, and so is a restore after a
# secondary bus reset of the first bridge, each putting every function back
# as lspci showed it.
. /kit/kit.sh
export KIT_PCI_ALIAS=$KIT_ALIAS

# The trace without the line that names the method.
calls()
{
    grep -v -e '^libpci ' -e '^sysfs ' "$1"
}

# Each store in a folder of its own, under the same name.
mkdir libpci sysfs
(cd libpci && PCIFIX_TRACE=../store.libpci kepmora shed.txt > kepmora.out)
check "kepmora through libpci: exit status" 0 $?
(cd sysfs && KIT_PCI_METHOD=sysfs PCIFIX_TRACE=../store.sysfs kepmora shed.txt > kepmora.out)
check "kepmora through sysfs: exit status" 0 $?
check "kepmora.log" 0x0000 "$(cat sysfs/kepmora.log)"
# "METHOD: N functions, last bus 02, 256 bytes each" alike.
check "the methods in the traces" \
    "libpci linux-sysfs: $(sed -n 's|^sysfs /sys/bus/pci/devices: ||p' store.sysfs)" \
    "$(grep '^libpci ' store.libpci)"
cmp libpci/shed.txt sysfs/shed.txt || fail "the save files differ"
cmp libpci/kepmora.out sysfs/kepmora.out || fail "the consoles differ"
calls store.libpci > want
calls store.sysfs > got
diff -u want got || fail "the stores' calls differ"

snapshot before
for method in sysfs libpci; do
    bus_reset $BRIDGE1
    check_reset
    KIT_PCI_METHOD=$method PCIFIX_TRACE=restore.$method relanto 0 libpci/shed.txt > restore.$method.out
    check "relanto through $method: exit status" 0 $?
    check "relanto through $method: relanto.log" 0x0000 "$(cat relanto.log)"
    same_as_snapshot "after the restore through $method"
done
cmp restore.libpci.out restore.sysfs.out || fail "the restores' consoles differ"
calls restore.libpci > want
calls restore.sysfs > got
diff -u want got || fail "the restores' calls differ"
