# A record edited to a value that a read-only bit cannot hold (e1000's
# latency timer, 0Dh, at 40h): 50 retries, a dot each, and with WBFLAG 0
# the 0x2000 line in place of the final status and exit status 2; with 1,
# no such line and exit status 0.
. /kit/kit.sh
export KIT_PCI_ALIAS=$KIT_ALIAS
wbflag=$1

store saved.txt
set_byte saved.txt 02:01.0 13 64 > stuck.txt
snapshot before
bus_reset $BRIDGE1
check_reset

relanto "$wbflag" stuck.txt > restore.out
status=$?
# A register that kept another value is a restore with something left out,
# unless its failures are not logged.
if [ "$wbflag" = 0 ]; then
    check "relanto's exit status" 2 $status
else
    check "relanto's exit status" 0 $status
fi
dword=$(printf '%02x%02x%02x%02x' $(record_byte saved.txt 02:01.0 15) \
    $(record_byte saved.txt 02:01.0 14) $(record_byte saved.txt 02:01.0 13) \
    $(record_byte saved.txt 02:01.0 12))
written=$(printf '%08x' $((0x$dword | 0x4000)))
check_line "relanto's console" restore.out \
    "$(printf 'Register Offset  c (%8xh,%8xh) Error' 0x$written 0x$dword)"
check_line "the retries" restore.out ".................................................."
if [ "$wbflag" = 0 ]; then
    check "relanto.log" "$(printf '0x2000 0x02 0x01 0x00 0x0c 0x%08X 0x%08X' 0x$written 0x$dword)" \
        "$(unix_text relanto.log)"
else
    check "relanto.log" 0x0000 "$(cat relanto.log)"
fi
same_as_snapshot "after the restore"
