#!/bin/sh
# Fetches the kernel of Debian's linux-image-amd64 for the test guests,
# once, into BUILD/vm/: the package is downloaded with apt-get (which checks
# it against the archive's signed index) and unpacked, never installed, and
# the ELF vmlinux inside its bzImage is taken out, for QEMU to boot directly.
#
# Usage: fetch-kernel.sh BUILD_DIR
set -eu
dest=$1/vm
[ -s "$dest/vmlinux" ] && exit 0
mkdir -p "$dest"
work=$(mktemp -d "$dest/fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The image package that linux-image-amd64 names; its name changes with
# Debian's kernel updates.
image_package()
{
    apt-cache depends linux-image-amd64 2>/dev/null |
        awk '$1 == "Depends:" && $2 ~ /^linux-image-/ { print $2; exit }'
}

sandbox=""
[ "$(id -u)" -ne 0 ] || sandbox="-o APT::Sandbox::User=root"
download()
{
    package=$(image_package)
    [ -n "$package" ] && (cd "$work" && apt-get download -qq $sandbox "$package")
}
if ! download; then
    echo "fetch-kernel: updating the package lists to find Debian's kernel"
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    download || { echo "fetch-kernel: cannot download Debian's kernel package" >&2; exit 1; }
fi

deb=$(ls "$work"/*.deb)
dpkg-deb --fsys-tarfile "$deb" | (cd "$work" && tar -x --wildcards './boot/vmlinuz-*')
bzimage=$(ls "$work"/boot/vmlinuz-*)

# The bzImage holds the kernel as an XZ stream: try each place its magic
# appears until one unpacks to an ELF file.
for offset in $(LC_ALL=C grep -obUa "$(printf '\3757zXZ')" "$bzimage" | cut -d: -f1); do
    tail -c +$((offset + 1)) "$bzimage" | xz -dc --single-stream > "$work/vmlinux" 2>/dev/null || true
    if [ "$(head -c 4 "$work/vmlinux" | od -An -c | tr -d ' ')" = '177ELF' ]; then
        mv "$work/vmlinux" "$dest/vmlinux"
        basename "$deb" > "$dest/kernel-package"
        echo "fetch-kernel: $(cat "$dest/kernel-package") -> $dest/vmlinux"
        exit 0
    fi
done
echo "fetch-kernel: no ELF kernel inside $bzimage" >&2
exit 1
