# fixkit-savefile -o on a real kernel with fs.protected_symlinks set, as
# Debian sets it: it follows the symbolic links that a shell's > follows
# and no other. Through another user's link in a sticky world-writable
# folder it writes nothing (exit status 2) where the kernel refuses the
# shell, and the file the link names stays as it was.
. /kit/kit.sh

echo 1 > /proc/sys/fs/protected_symlinks || fail "cannot set fs.protected_symlinks"
store shed.txt
fixkit-savefile lspci shed.txt > dump.txt || fail "fixkit-savefile lspci: exit status $?"
mkdir private
chown 65534:65534 private

# LINK_OWNER FOLDER_OWNER FOLDER_MODE FOLLOWER: followed or refused
for row in "65534 0 1777 0 refused" \
    "0 0 1777 0 followed" \
    "65534 65534 1777 0 followed" \
    "65534 0 777 0 followed" \
    "65534 0 1755 0 followed" \
    "65534 0 1777 65534 followed" \
    "65533 0 1777 65534 refused"; do
    set -- $row
    what="a link of $1 in a folder of $2 (mode $3) followed by $4"
    rm -rf pub
    mkdir pub
    chown "$2:$2" pub
    chmod "$3" pub
    rm -f private/out.err
    echo "kept" > private/target.txt
    chown 65534:65534 private/target.txt
    ln -s ../private/target.txt pub/link
    chown -h "$1:$1" pub/link
    as="sh -c"
    [ "$4" = 0 ] || as="su -s /bin/sh nobody -c"
    if $as "cd $PWD && : >> pub/link" 2> /dev/null; then kernel=followed; else kernel=refused; fi
    check "the kernel, $what" "$5" "$kernel"
    $as "cd $PWD && fixkit-savefile lspci shed.txt -o pub/link 2> private/out.err"
    status=$?
    if [ "$5" = followed ]; then
        check "fixkit-savefile's exit status, $what" 0 $status
        cmp -s dump.txt private/target.txt || fail "$what: the target is not the dump"
    else
        check "fixkit-savefile's exit status, $what" 2 $status
        check "fixkit-savefile's message, $what" \
            "fixkit-savefile: cannot write pub/link: pub/link is another user's symbolic link in the sticky world-writable folder pub: not followed" \
            "$(cat private/out.err)"
        check "the target, $what" kept "$(cat private/target.txt)"
    fi
    [ -L pub/link ] || fail "$what: pub/link is no longer a link"
done
