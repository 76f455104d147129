# A save file that is not a regular file (a folder, a FIFO, a device)
# cannot be opened, as on DOS: relanto logs 0x0002, waits for no FIFO's
# writer and writes nothing.
. /kit/kit.sh
export KIT_PCI_ALIAS=$KIT_ALIAS

store shed.txt
snapshot before
mkdir folder
mkfifo fifo
for file in folder fifo /dev/null; do
    relanto 0 "$file" > notafile.out
    check "relanto $file: relanto.log" 0x0002 "$(cat relanto.log)"
done
same_as_snapshot "after relanto of files that are not save files"
