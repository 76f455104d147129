#!/usr/bin/env bash
# Builds the host programs and tests once more with AddressSanitizer and
# UndefinedBehaviorSanitizer (into build-asan/) and runs the whole suite on
# that build. Every report is fatal to the program that makes it, and any
# report at all fails the run, even one that a test's expectations hid.
# The DOS programs keep their own flags. Run tools/setup.sh --test first.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-asan

cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKIT_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"

# Reports go to files here, whatever a program's output is redirected to;
# the folder is open to the unprivileged user some tests run as.
reports="$PWD/$build/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
chmod 1777 "$reports"
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:exitcode=86:log_path=$reports/asan"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:exitcode=86:log_path=$reports/ubsan"

# The test guests boot the kernel that setup fetched into build/.
[ -s build/vm/vmlinux ] && export KIT_VM_KERNEL="$PWD/build/vm/vmlinux"

status=0
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" || status=$?
# A report has an ERROR or SUMMARY line (UBSan: "runtime error"); anything
# else a sanitizer wrote (LeakSanitizer missing a thread that was ending,
# say) is shown but fails nothing.
found=$(grep -l -E 'ERROR: |SUMMARY: |runtime error' "$reports"/* 2>/dev/null || true)
for f in "$reports"/*; do
  [ -e "$f" ] || continue
  if ! grep -q -x -F "$f" <<<"$found"; then
    echo "Sanitizer note in $f: $(head -c 300 "$f")" >&2
  fi
done
if [ -n "$found" ]; then
  echo "Sanitizer reports ($(wc -l <<<"$found") in $reports), the first ones:" >&2
  for f in $(head -5 <<<"$found"); do
    echo "== $f" >&2
    cat "$f" >&2
  done
  status=1
fi
exit $status
