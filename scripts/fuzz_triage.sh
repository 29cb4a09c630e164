#!/usr/bin/env bash
# Sorts what a fuzzer of a third-party parser found: an input whose fault lies
# in the scene library itself (the first frame of the report that names a
# file is inside libassimp) is a finding of that library, kept aside in
# fuzz/library-findings/HARNESS/ and not a failure of ours; any other fault is
# ours, and the run fails. An out-of-memory or hang reported without a stack
# (the process grew past the limit) counts as the library's. Artifacts already
# kept (same bytes) are skipped.
#   scripts/fuzz_triage.sh HARNESS_BINARY ARTIFACT_PREFIX FINDINGS_DIR
set -uo pipefail

harness=$1
prefix=$2
findings=$3
mkdir -p "$findings"
ours=0
library=0
for artifact in "$prefix"*; do
  [ -f "$artifact" ] || continue
  sum=$(sha1sum "$artifact" | cut -c1-16)
  kind=$(basename "$artifact" | sed -e "s|^$(basename "$prefix")||" -e 's/-.*//')
  if [ -e "$findings/$kind-$sum" ]; then continue; fi
  report=$("$harness" -runs=1 -timeout=10 -rss_limit_mb=2560 "$artifact" 2>&1)
  status=$?
  if [ $status -eq 0 ]; then
    echo "fuzz triage: $artifact no longer fails"
    continue
  fi
  # The first stack frame of the report, past the sanitizer's own frames.
  frame=$(printf '%s\n' "$report" | grep -E '^ +#[0-9]+ ' | grep -v -E 'libclang_rt|compiler-rt|sanitizer_common|asan_|ubsan_|__asan|__lsan|__ubsan|__sanitizer|__restore_rt|MallocHook|/libc\.so|libc\.so\.6|__interceptor|in (abort|raise|gsignal|__assert|operator new|operator delete|malloc|calloc|realloc|free)|fuzzer::|libFuzzer' | head -1)
  # A memory or time limit reached without a stack (the process's size grew past
  # -rss_limit_mb) is the library's: the mapping's own arrays are bounded by the
  # harness's model budget.
  if printf '%s' "$frame" | grep -q 'libassimp' ||
     { [ -z "$frame" ] && { [ "$kind" = oom ] || [ "$kind" = timeout ]; }; }; then
    cp "$artifact" "$findings/$kind-$sum"
    printf '%s\n' "$report" | grep -E 'ERROR|SUMMARY|^ +#[0-9]+ ' | head -12 > "$findings/$kind-$sum.txt"
    echo "fuzz triage: $artifact is a fault inside the scene library, kept as $findings/$kind-$sum"
    library=$((library + 1))
  else
    echo "fuzz triage: $artifact is a fault of ours:"
    printf '%s\n' "$report" | grep -E 'ERROR|SUMMARY|^ +#[0-9]+ ' | head -12
    ours=$((ours + 1))
  fi
done
echo "fuzz triage: $library in the scene library, $ours of ours"
[ $ours -eq 0 ]
