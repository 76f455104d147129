#!/bin/sh
# Builds the guest's base initramfs: busybox, /init, lspci and setpci, the
# kit's Linux programs and the guest helpers, with the shared libraries the
# programs load at the paths they load them from.
#
# Usage: mkinitramfs.sh OUT.cpio GUEST_DIR PROGRAM...
# Exit status 77 (and no OUT.cpio) when busybox-static, pciutils or cpio is
# missing.
set -eu
out=$1 guest=$2
shift 2
rm -f "$out"

busybox=/bin/busybox
for tool in "$busybox" /usr/bin/lspci /usr/bin/setpci /usr/bin/cpio; do
    [ -x "$tool" ] || { echo "mkinitramfs: $tool is missing (tools/setup.sh --test installs it)" >&2; exit 77; }
done
if ldd "$busybox" >/dev/null 2>&1; then
    echo "mkinitramfs: $busybox is not statically linked (package busybox-static)" >&2
    exit 77
fi

root=$(mktemp -d "${TMPDIR:-/tmp}/kit-initramfs.XXXXXX")
chmod 755 "$root"
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/bin" "$root/usr/bin" "$root/kit" "$root/dev" "$root/proc" "$root/sys" \
         "$root/tmp" "$root/etc" "$root/work"
cp "$busybox" "$root/bin/busybox"
for applet in $("$busybox" --list); do
    [ -e "$root/bin/$applet" ] || ln -s busybox "$root/bin/$applet"
done
cp "$guest/init" "$root/init"
cp "$guest/kit.sh" "$root/kit/kit.sh"
chmod 755 "$root/init"
printf 'root:x:0:0:root:/work:/bin/sh\nnobody:x:65534:65534:nobody:/nonexistent:/bin/sh\n' > "$root/etc/passwd"
printf 'root:x:0:\nnogroup:x:65534:\n' > "$root/etc/group"

cp /usr/bin/lspci /usr/bin/setpci "$root/usr/bin/"
for program in "$@"; do
    cp "$program" "$root/kit/"
done
# Every library the dynamic programs need, at the path the loader finds it.
for binary in "$root"/usr/bin/* "$root"/kit/*; do
    ldd "$binary" 2>/dev/null | awk '/=> \//{print $3} /^[ \t]*\//{print $1}'
done | sort -u | while read -r lib; do
    mkdir -p "$root$(dirname "$lib")"
    cp -L "$lib" "$root$lib"
done

(cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc -R 0:0 --quiet) > "$out.tmp"
mv "$out.tmp" "$out"
