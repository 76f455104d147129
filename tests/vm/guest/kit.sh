# Helpers for the guest's test scripts (busybox sh), sourced as /kit/kit.sh.
# A failed check prints FAIL and what was wrong, and ends the script with
# status 1.

# The fixture's layout as QEMU builds it, and the alias that gives QEMU's
# bridges (1b36:0001) the identity of the kit's pair.
BRIDGE1=00:05.0
BRIDGE2=01:08.0
CARD="02:01.0 02:02.0 02:04.0 02:04.1"
ALL="$BRIDGE1 $BRIDGE2 $CARD"
KIT_ALIAS=1b36:0001=1011:0024

fail()
{
    echo "FAIL: $*"
    exit 1
}

# check WHAT EXPECTED ACTUAL
check()
{
    [ "$2" = "$3" ] || fail "$1: expected [$2], got [$3]"
}

# check_line WHAT FILE LINE: FILE holds LINE as one whole line.
check_line()
{
    grep -qxF -- "$3" "$2" || { cat "$2"; fail "$1: no line [$3] in $2"; }
}

# A DOS text file as plain lines.
unix_text()
{
    tr -d '\r' < "$1"
}

# A request to the host, answered on the console with "ok" or a reason.
host()
{
    echo "@@host $*"
    IFS= read -r reply || fail "host request '$*': no answer"
    reply=$(echo "$reply" | tr -d '\r')
    [ "$reply" = ok ] || fail "host request '$*': $reply"
}

# kepmora with the alias into FILE: the pair found, the card scanned.
store()
{
    KIT_PCI_ALIAS=$KIT_ALIAS kepmora "$1" > "$1.out"
    check "kepmora $1: exit status" 0 $?
    check "kepmora $1: kepmora.log" 0x0000 "$(cat kepmora.log)"
}

# The configuration bytes of a function as lspci -xxx shows them, one row
# of 16 hex bytes a line, without the row offsets.
lspci_rows()
{
    lspci -s "$1" -xxx | sed -n 's/^[0-9a-f]0: //p'
}

# lspci's rows of every function into NAME.BB:DD.F.
snapshot()
{
    for f in $ALL; do
        lspci_rows "$f" > "$1.$f"
    done
}

# same_rows WHAT EXPECTED ACTUAL: two files of rows alike.
same_rows()
{
    diff -u "$2" "$3" || fail "$1: $3 differs from $2"
}

# same_as_snapshot WHEN: lspci shows every function as it was in the
# snapshot "before".
same_as_snapshot()
{
    snapshot after
    for f in $ALL; do
        same_rows "$f $1" before.$f after.$f
    done
}

# A save file's record addresses and lengths: "BB:DD.F/N ...".
records()
{
    unix_text "$1" | awk '
        NR % 2 == 1 { address = sprintf("%02x:%02x.%x", $1, int($2 / 8), $2 % 8); next }
        { printf "%s%s/%d", (NR > 2 ? " " : ""), address, NF }'
}

# record_rows FILE BB:DD.F: that record's bytes as rows like lspci_rows.
record_rows()
{
    unix_text "$1" | awk -v want="$2" '
        NR % 2 == 1 { address = sprintf("%02x:%02x.%x", $1, int($2 / 8), $2 % 8); next }
        address == want {
            row = ""
            for (i = 1; i <= NF; i++) {
                row = row (row == "" ? "" : " ") sprintf("%02x", $i)
                if (i % 16 == 0) { print row; row = "" }
            }
            if (row != "") print row
        }'
}

# record_byte FILE BB:DD.F REG: one saved byte, in decimal.
record_byte()
{
    unix_text "$1" | awk -v want="$2" -v reg="$3" '
        NR % 2 == 1 { address = sprintf("%02x:%02x.%x", $1, int($2 / 8), $2 % 8); next }
        address == want { print $(reg + 1) }'
}

# set_byte FILE BB:DD.F REG VALUE: the save file on stdout with that byte
# of that record changed.
set_byte()
{
    unix_text "$1" | awk -v want="$2" -v reg="$3" -v value="$4" '
        NR % 2 == 1 { address = sprintf("%02x:%02x.%x", $1, int($2 / 8), $2 % 8) }
        NR % 2 == 0 && address == want { $(reg + 1) = value }
        { print }' | dos_fields
}

# Lines of decimal numbers as a save file writes them: "%4d" fields, CR LF.
dos_fields()
{
    awk '{ line = ""; for (i = 1; i <= NF; i++) line = line sprintf("%4d", $i); printf "%s\r\n", line }'
}

# Secondary bus reset of a bridge: bridge control bit 6 set, 100 ms, cleared.
bus_reset()
{
    setpci -s "$1" BRIDGE_CONTROL.w=0040:0040
    usleep 100000
    setpci -s "$1" BRIDGE_CONTROL.w=0000:0040
}

# After a secondary bus reset of the first bridge: the second bridge's bus
# numbers are gone and nothing behind it answers.
check_reset()
{
    check "bus numbers of $BRIDGE2 after the reset" 00000000 "$(setpci -s $BRIDGE2 18.l)"
    for f in $CARD; do
        check "identity of $f after the reset" ffffffff "$(setpci -s "$f" 0.l)"
    done
}
