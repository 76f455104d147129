# dorvik on COM2, the guest's ttyS1, wired to the host's slot power
# controller: slot 1 off, then on; RESULT ok when the controller's status
# confirms it, fail when it reports a power fault.
. /kit/kit.sh
result=$1

dorvik /C2 /S1 /OFF > off.out
status=$?
cat off.out
check "dorvik /OFF: exit status" 0 $status
dorvik /C2 /S1 /ON > on.out
status=$?
cat on.out
if [ "$result" = ok ]; then
    check "dorvik /ON: exit status" 0 $status
    check_line "dorvik /ON" on.out "Slot[1] Power On OK"
else
    check "dorvik /ON: exit status" 1 $status
    check_line "dorvik /ON" on.out "Slot[1] Power On Fail"
fi
