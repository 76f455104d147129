# dorvik on COM2, the guest's ttyS1, wired to the host's slot power
# controller: slot 1 off, then on; RESULT ok when the controller's status
# confirms it, fail when it reports a power fault, silent when the
# controller answers nothing (exit status 2 each). First COM1 on ttyS3, a
# port the kernel lists but no UART stands behind: exit status 255, nothing
# on standard output, why on stderr; last COM2 once its device is gone.
. /kit/kit.sh
result=$1

KIT_COM1=/dev/ttyS3 dorvik /C1 /S1 /OFF > none.out 2> none.err
check "dorvik on ttyS3: exit status" 255 $?
check "dorvik on ttyS3: output" "" "$(cat none.out)"
check "dorvik on ttyS3: stderr" \
    "COM1 cannot be used: no serial port answers at KIT_COM1=/dev/ttyS3 (Input/output error)." "$(cat none.err)"

dorvik /C2 /S1 /OFF > off.out
status=$?
cat off.out
if [ "$result" = silent ]; then
    check "dorvik /OFF: exit status" 2 $status
    check_line "dorvik /OFF" off.out "ERROR : The controller did not answer on COM2!"
else
    check "dorvik /OFF: exit status" 0 $status
fi
dorvik /C2 /S1 /ON > on.out
status=$?
cat on.out
case $result in
ok)
    check "dorvik /ON: exit status" 0 $status
    check_line "dorvik /ON" on.out "Slot[1] Power On OK" ;;
fail)
    check "dorvik /ON: exit status" 1 $status
    check_line "dorvik /ON" on.out "Slot[1] Power On Fail" ;;
silent)
    check "dorvik /ON: exit status" 2 $status
    check_line "dorvik /ON" on.out "ERROR : The controller did not answer on COM2!" ;;
esac

# COM2 by its default device, once that device has gone: the message says
# so and names the variable that names another.
mv /dev/ttyS1 /dev/ttyS1.gone
dorvik /C2 /S1 /OFF > gone.out 2> gone.err
check "dorvik without /dev/ttyS1: exit status" 255 $?
check "dorvik without /dev/ttyS1: output" "" "$(cat gone.out)"
check "dorvik without /dev/ttyS1: stderr" \
    "COM2 cannot be used: /dev/ttyS1 does not exist; KIT_COM2 names another device." "$(cat gone.err)"
