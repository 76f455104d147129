# Save files and logs on disks that fail, and a save file that is a link,
# on a real kernel: kepmora and relanto name the reason once; a store that
# fails leaves the save file as it was; a restore that could not write its
# log says that only the log is missing; a store that succeeds through a
# link to the backup leaves the backup whole.
. /kit/kit.sh
export KIT_PCI_ALIAS=$KIT_ALIAS

store shed.txt
cp shed.txt good.txt

# A read-only disk: kepmora stops at its log; relanto restores without one.
mkdir ro
mount -t tmpfs tmpfs ro || fail "mount tmpfs"
cp good.txt ro/shed.txt
mount -o remount,ro ro || fail "remount read-only"
(cd ro && kepmora > ../ro-store.out)
check "kepmora on a read-only disk: exit status" 1 $?
check_line "kepmora's log" ro-store.out "cannot open log file! "
check_line "kepmora's reason" ro-store.out "Reason: the disk is write-protected or read-only."
grep -q "^Nothing was stored: shed.txt is as it was, written " ro-store.out || fail "$(cat ro-store.out)"
snapshot before
(cd ro && relanto > ../ro-restore.out)
check "relanto on a read-only disk: exit status" 1 $?
check_line "relanto's reason" ro-restore.out "Reason: the disk is write-protected or read-only."
check_line "relanto's end" ro-restore.out "Every record was restored; only the log relanto.log was not written."
same_as_snapshot "after the restore without a log"
cmp good.txt ro/shed.txt || fail "the save file on the read-only disk changed"

# A full disk: the store's write fails, the save file stays (the log on
# another disk, so that it can be written).
mkdir full
mount -t tmpfs -o size=4k tmpfs full || fail "mount a small tmpfs"
cp good.txt full/shed.txt
ln -s /work/full.log full/kepmora.log
(cd full && kepmora > ../full-store.out)
check "kepmora on a full disk: exit status" 1 $?
check "kepmora on a full disk: kepmora.log" 0x0020 "$(cat full.log)"
check_line "kepmora's failure" full-store.out "A configuration read or a save file write failed !!"
check_line "kepmora's reason" full-store.out "Reason: the disk is full."
grep -q "^Nothing was stored: shed.txt is as it was, written .*; there is no shed.bak.\$" full-store.out ||
    fail "$(cat full-store.out)"
cmp good.txt full/shed.txt || fail "the save file on the full disk changed"
[ ! -e 'full/kepmora.$$$' ] || fail "kepmora left its temporary file"

# shed.txt a symbolic link to shed.bak: the store takes the link's name,
# and the backup is the previous store, whole.
mkdir links
cp good.txt links/shed.bak
ln -s shed.bak links/shed.txt
(cd links && kepmora > ../links.out)
check "kepmora through a link to the backup: exit status" 0 $?
[ -f links/shed.txt ] && [ ! -L links/shed.txt ] || fail "shed.txt is still a link"
cmp good.txt links/shed.bak || fail "the backup changed"
check "records of the new store" "$(records good.txt)" "$(records links/shed.txt)"
