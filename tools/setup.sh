#!/usr/bin/env bash
# Installs what the kit needs to build and test on Debian 12, then builds it.
# With --test, also clang and its sanitizer and libFuzzer runtimes (and the
# 32-bit C library the DOS runtime is compared with), for tools/sanitize.sh
# and tools/fuzz.sh, QEMU, busybox and Debian's kernel (fetched once into
# build/vm/, not installed) for the tests in virtual machines, Bochs' BIOS
# (bochsbios) for the PC BIOS tests' second firmware, and lintian
# for the test of the Debian package. With
# --measure, hyperfine for tools/measure-*.sh. Run as root
# (or with sudo available). Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(g++ make cmake binutils libgtest-dev dosbox libpci-dev pkg-config pciutils mtools dpkg-dev
  file man-db groff-base)
if [ "${1:-}" = "--test" ]; then
  packages+=(clang libclang-rt-14-dev gcc-multilib libc6-dev-i386 lib32stdc++-12-dev
    qemu-system-x86 bochsbios busybox-static cpio xz-utils lintian)
fi
if [ "${1:-}" = "--measure" ]; then
  packages+=(hyperfine)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
if [ "${1:-}" = "--test" ]; then
  tests/vm/fetch-kernel.sh build
fi
