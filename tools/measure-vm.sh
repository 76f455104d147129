#!/usr/bin/env bash
# Boot time of the test guests (tests/vm), one at a time and several at
# once, and the wall time of a relanto restore inside a guest next to the
# sum of its waits. Needs tools/setup.sh --test (QEMU, busybox, the kernel)
# and a build in BUILD (default build/).
#
# Usage: tools/measure-vm.sh [BUILD [GUESTS_AT_ONCE]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
at_once=${2:-4}
kitvm=$build/tests/vm/kitvm
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sh "$root/tests/vm/mkinitramfs.sh" "$build/tests/vm/base.cpio" "$root/tests/vm/guest" \
  "$build/linux/kepmora" "$build/linux/relanto" "$build/linux/dorvik"
echo "kernel: $(cat "$build/vm/kernel-package" 2>/dev/null || echo "$build/vm/vmlinux"), $(nproc) cores here"

echo true > "$work/nothing.sh"
boot() {  # prints "UP TOTAL" in seconds
  "$kitvm" "$work/nothing.sh" 2>&1 >/dev/null | sed -n 's/^up \([0-9.]*\) s, total \([0-9.]*\) s$/\1 \2/p'
}
summary() {  # lines "UP TOTAL" -> min, mean and max of each
  awk 'NR == 1 { u1 = u2 = $1; t1 = t2 = $2 }
       { su += $1; st += $2; if ($1 < u1) u1 = $1; if ($1 > u2) u2 = $1; if ($2 < t1) t1 = $2; if ($2 > t2) t2 = $2 }
       END { printf "%d guests: to /init %.2f / %.2f / %.2f s, to power-off %.2f / %.2f / %.2f s (min / mean / max)\n",
                    NR, u1, su / NR, u2, t1, st / NR, t2 }'
}

for i in 1 2 3 4 5; do boot; done > "$work/one"
printf 'one at a time, '; summary < "$work/one"
for i in $(seq "$at_once"); do boot > "$work/many.$i" & done
wait
printf '%s at once,     ' "$at_once"; cat "$work"/many.* | summary

# In the guest: store, then five times a secondary bus reset of the first
# bridge and a restore with its waits traced; the guest's clock
# (/proc/timer_list, nanoseconds) times the restore.
cat > "$work/restore.sh" <<'GUEST'
. /kit/kit.sh
export KIT_PCI_ALIAS=$KIT_ALIAS
now_ns() { awk '/^now at/ { print $3; exit }' /proc/timer_list; }
store saved.txt
for run in 1 2 3 4 5; do
    bus_reset $BRIDGE1
    rm -f trace
    start=$(now_ns)
    PCIFIX_TRACE=trace relanto 0 saved.txt > /dev/null
    end=$(now_ns)
    waits=$(awk '/^wait / { sum += $2; n++ } END { printf "%d ms in %d waits", sum, n }' trace)
    printf '@@restore %d: %7.1f ms wall, waits %s, log %s\n' $run \
        "$(awk -v a=$start -v b=$end 'BEGIN { print (b - a) / 1e6 }')" "$waits" "$(cat relanto.log)"
done
GUEST
"$kitvm" "$work/restore.sh" 2>/dev/null | sed -n 's/^@@restore /restore in the guest /p'
