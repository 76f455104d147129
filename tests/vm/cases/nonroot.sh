# The PCI tools run by a user other than root: kepmora gets 64 bytes of
# each function and says so, and stores nothing (a store with bytes it
# could not read is no whole store), so the good save file stays; relanto
# fails on its first write and writes nothing.
. /kit/kit.sh

as_nobody()
{
    su -s /bin/sh nobody -c "cd /work/user && KIT_PCI_ALIAS=$KIT_ALIAS $*"
}

store saved.txt
mkdir user
cp saved.txt user/
cp saved.txt user/mine.txt
chown -R 65534:65534 user

as_nobody "kepmora mine.txt > store.out 2> store.err"
check "kepmora's exit status" 1 $?
check "kepmora.log" 0x0020 "$(cat user/kepmora.log)"
check "kepmora's message" \
    "Only the first 64 bytes of each PCI function are accessible without root; accesses beyond them fail." \
    "$(cat user/store.err)"
check_line "kepmora's failure" user/store.out "A configuration read or a save file write failed !!"
grep -q "^Nothing was stored: mine.txt is as it was, written .*; there is no mine.bak.\$" user/store.out ||
    fail "kepmora's console: $(cat user/store.out)"
cmp saved.txt user/mine.txt || fail "mine.txt changed"
[ ! -e user/mine.bak ] && [ ! -e 'user/kepmora.$$$' ] || fail "kepmora left $(ls user)"

# Any write would show: the first bridge's interrupt line differs from the
# saved one.
setpci -s $BRIDGE1 INTERRUPT_LINE=55
snapshot before
as_nobody "relanto 0 saved.txt > restore.out 2> restore.err"
check "relanto's exit status" 1 $?
check "relanto.log" 0x1000 "$(cat user/relanto.log)"
grep -q "Fatal Error:Couldn't Restore Configuration Successfully !!" user/restore.out ||
    fail "relanto's console: $(cat user/restore.out)"
check_line "relanto's message" user/restore.err \
    "Writing PCI configuration needs root; the write was refused."
same_as_snapshot "after relanto as nobody"
