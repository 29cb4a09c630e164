#!/usr/bin/env bash
# fuzz_opens.sh FUZZER CORPUS...: runs the harness FUZZER once over every input of the CORPUS
# folders (libFuzzer -runs=0) under a trace of the files it opens, and lists every file it
# tried to open that is none of the run's own: the corpus itself, the harness and what every
# process opens (shared libraries, the loader's cache, /proc, /sys, /dev, the symbolizer's
# cache). Prints them and exits 1 when there is one; a harness that reads nothing but its input
# prints a count and exits 0. (Leak checking does not work under a trace; make fuzz has it in
# the run proper.)
set -euo pipefail
fuzzer=$1
shift
log=$(mktemp)
trap 'rm -f "$log"' EXIT
ASAN_OPTIONS=detect_leaks=0 strace -f --seccomp-bpf -qq -e trace=open,openat,openat2 -o "$log" \
  "$fuzzer" -runs=0 "$@" >/dev/null 2>&1 || { echo "fuzz_opens: $fuzzer failed on its corpus"; exit 1; }
opened=$(grep -oE 'open(at2?)?\((AT_FDCWD, )?"[^"]*"' "$log" | sed -E 's/^[^"]*"//; s/"$//' | sort -u)
own="^$|^(/usr)?/lib|^/etc/ld\.so|^/proc/|^/sys/|^/dev/|^/usr/lib/locale|^/usr/share/locale"
own+="|^$(realpath "$fuzzer")$|^$fuzzer$|/\.cache/llvm-debuginfod/"
for folder in "$@"; do own+="|^$folder|^$(realpath "$folder")"; done
outside=$(printf '%s\n' "$opened" | grep -vE "$own" || true)
if [ -n "$outside" ]; then
  echo "fuzz_opens: $(basename "$fuzzer") tried to open files that are not its input:"
  printf '  %s\n' $outside
  exit 1
fi
inputs=$(find "$@" -type f | wc -l)
echo "fuzz_opens: $(basename "$fuzzer") ran $inputs inputs and opened nothing but them"
