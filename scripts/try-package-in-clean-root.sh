#!/usr/bin/env bash
# Tries the Debian package on a bare Debian 12: makes a minimal root with
# debootstrap, installs the package there with apt (which brings in what its
# Depends name, and nothing else is there), runs `ostrel --version` and
# `ostrel thumbnail` on the sample, then removes the package and checks that
# none of its files are left.
#
# Run by hand, as root, with the package mirror reachable (not part of
# `make test`: it takes minutes and the network):
#
#   make package
#   bash scripts/try-package-in-clean-root.sh [PACKAGE.deb]
#
# ROOT (default build/clean-root) is where the root is made, anew each run;
# MIRROR (default: the host's own Debian mirror, from apt) where it comes from.
# KEEP_ROOT=1 leaves the root in place afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."

deb=${1:-$(ls -t build/release/ostrel_*.deb 2>/dev/null | head -n 1)}
if [ -z "$deb" ] || [ ! -f "$deb" ]; then
  echo "no package: run 'make package' first, or name the .deb" >&2
  exit 2
fi
source scripts/clean-root-common.sh
make_root
in_root sh -c 'command -v ostrel' && { echo "ostrel is already there" >&2; exit 1; }

step "apt-get install ./$(basename "$deb")"
mkdir -p "$root/tmp/try/sample"
cp "$deb" "$root/tmp/try/"
cp samples/crate.oxm samples/crate.jpg "$root/tmp/try/sample/"
in_root apt-get update -qq
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
  "/tmp/try/$(basename "$deb")" </dev/null | tail -n 3
in_root dpkg-query -W -f='${Package} ${Version}\n' ostrel
echo "$(in_root dpkg-query -W -f='${Package}\n' | wc -l) packages now"
in_root dpkg -L ostrel >"$root.files.txt"

step "ostrel --version"
in_root ostrel --version

step "ostrel thumbnail -s 128 crate.oxm crate.png"
start=$(date +%s%N)
in_root env EGL_PLATFORM=surfaceless ostrel thumbnail -s 128 /tmp/try/sample/crate.oxm /tmp/try/crate.png
echo "took $(( ($(date +%s%N) - start) / 1000000 )) ms"
file "$root/tmp/try/crate.png"
cp "$root/tmp/try/crate.png" "$root.thumbnail.png"

step "a file that does not read: exit 1, no picture"
printf '1\n1\nBox\n3\nthree\n' >"$root/tmp/try/broken.oxm"
status=0
in_root env EGL_PLATFORM=surfaceless ostrel thumbnail -s 128 /tmp/try/broken.oxm /tmp/try/broken.png || status=$?
echo "exit $status; picture: $([ -e "$root/tmp/try/broken.png" ] && echo written || echo none)"
[ "$status" -eq 1 ] && [ ! -e "$root/tmp/try/broken.png" ]

step "ostrel convert, twice with SOURCE_DATE_EPOCH: the same bytes"
in_root env SOURCE_DATE_EPOCH=0 ostrel convert /tmp/try/sample/crate.oxm /tmp/try/a.pmf
in_root env SOURCE_DATE_EPOCH=0 ostrel convert /tmp/try/sample/crate.oxm /tmp/try/b.pmf
cmp "$root/tmp/try/a.pmf" "$root/tmp/try/b.pmf" && sha256sum "$root/tmp/try/a.pmf" | cut -c1-16

step "apt-get purge ostrel, and autoremove what it brought"
in_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q ostrel </dev/null | tail -n 1
in_root env DEBIAN_FRONTEND=noninteractive apt-get autoremove --purge -y -q </dev/null | tail -n 1
if in_root dpkg-query -W ostrel 2>/dev/null; then echo "still installed" >&2; exit 1; fi
left=0
while read -r file; do
  if [ -e "$root$file" ] && [ ! -d "$root$file" ]; then echo "left behind: $file"; left=1; fi
done <"$root.files.txt"
in_root dpkg-query -W -f='${Package}\n' >"$root.after.txt"
if ! diff -u "$root.before.txt" "$root.after.txt"; then echo "the package list changed" >&2; left=1; fi
[ "$left" -eq 0 ]
echo "removed: no file of the package left, the same $(wc -l <"$root.after.txt") packages as before"
step "all went well"
