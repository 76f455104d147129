# fixkit-cycle, ten cycles of slot 1 on COM2: dorvik talks to slotstandin
# on a pty, which hands each frame to the host's controller on ttyS1 and, on
# its OK to a power command, holds the first bridge's secondary bus reset
# for off (the second bridge and the card gone) and releases it for on
# (both back at their reset values), which relanto then restores.
. /kit/kit.sh
export KIT_PCI_ALIAS=$KIT_ALIAS

# The ptys' file system, which the guest's /init does not mount.
mkdir -p /dev/pts
mount -t devpts devpts /dev/pts || fail "no devpts"
slotstandin /dev/ttyS1 standin.log > standin.pty &
standin=$!
for i in 1 2 3 4 5 6 7 8 9 10; do
    [ -s standin.pty ] && break
    usleep 100000
done
check "slotstandin's pty" 1 "$(wc -l < standin.pty)"
snapshot before

KIT_COM2=$(cat standin.pty) fixkit-cycle --dir soak COM2 1 10 > soak.out
status=$?
cat soak.out
kill $standin
check "fixkit-cycle's exit status" 0 $status
check_line "the summary" soak.out "cycles run: 10 of 10"
check_line "the summary" soak.out "whole: 10"
check "the summary's file" "$(cat soak.out)" "$(cat soak/summary.txt)"
check "cycles.csv's rows" 11 "$(wc -l < soak/cycles.csv)"
check "cycles.csv's results" "1 whole 2 whole 3 whole 4 whole 5 whole 6 whole 7 whole 8 whole 9 whole 10 whole" \
    "$(awk -F, 'NR > 1 { printf "%s%s %s", (NR > 2 ? " " : ""), $1, $10 }' soak/cycles.csv)"
check "the store's log" 0x0000 "$(cat soak/kepmora.log)"
check "the last restore's log" 0x0000 "$(cat soak/relanto.log)"

# Every off took the card away; after every on it was not there until the
# restore (the second bridge's bus numbers were reset), as after a power-on.
check "slotstandin's power commands" 20 "$(wc -l < standin.log)"
check "card gone while off" 10 "$(grep -c '^P0S1: secondary bus reset held, 02:01.0 ffffffff$' standin.log)"
check "card not there after on" 10 \
    "$(grep -c '^P1S1: secondary bus reset released, 02:01.0 ffffffff$' standin.log)"
same_as_snapshot "after ten cycles"
