#!/usr/bin/env bash
# Tries the README's two commands on a bare Debian 12: makes a minimal root with
# debootstrap, adds only what the README assumes (a compiler, make, cmake, git
# and the CA certificates), clones the committed main of this repository into
# it and runs `make test` there, so that a package the install step forgets
# shows up as a failed build or a skipped test.
#
# Run by hand, as root, with the package mirror and the npm registry reachable
# (not part of `make test`: it takes a long while and the network):
#
#   bash scripts/try-tests-in-clean-root.sh
#
# ROOT, MIRROR and KEEP_ROOT as in scripts/clean-root-common.sh; BRANCH (default
# main) is what is cloned; JOBS (default 2) is passed to make. The root's
# certificate bundle and npm settings are the host's, for hosts whose registries
# are reached through a proxy of their own.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/clean-root-common.sh
branch=${BRANCH:-main}
jobs=${JOBS:-2}
make_root
mount_in_root sysfs sysfs /sys
mount_in_root bind /dev /dev
mount_in_root devpts devpts /dev/pts

step "what the README assumes: a compiler, make, cmake and git"
in_root apt-get update -qq
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  g++ make cmake git ca-certificates </dev/null >/dev/null
cp /etc/ssl/certs/ca-certificates.crt "$root/etc/ssl/certs/ca-certificates.crt"
for npmrc in /root/.npmrc /etc/npmrc /usr/etc/npmrc; do
  if [ -f "$npmrc" ]; then mkdir -p "$root$(dirname "$npmrc")"; cp "$npmrc" "$root$npmrc"; fi
done

step "git clone of $branch ($(git rev-parse --short "$branch"))"
git clone -q --branch "$branch" "file://$PWD" "$root/root/ostrel"

# Left out by name, not skipped: DesktopThumbnails.Sandbox runs the desktop's thumbnail
# factory, whose sandbox (bubblewrap) makes namespaces, which cannot be made inside a chroot.
# It runs in make test everywhere else.
excluded='^DesktopThumbnails\.Sandbox'
step "make test (without $excluded)"
status=0
in_root env NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt \
  bash -c "cd /root/ostrel && make test JOBS=$jobs CTEST_ARGS='-E $excluded'" 2>&1 |
  tee "$root.make-test.log" || status=$? # make's failure, through pipefail
if [ "$status" -ne 0 ]; then
  echo "make test failed in the clean root (exit $status); the log is $root.make-test.log" >&2
  exit 1
fi
skipped=$(grep -c -E '\*\*\*Skipped|\(Disabled\)|\[  SKIPPED \]' "$root.make-test.log" || true)
grep -E '^[0-9]+% tests passed' "$root.make-test.log"
if [ "$skipped" -ne 0 ]; then
  grep -E '\*\*\*Skipped|\(Disabled\)|\[  SKIPPED \]' "$root.make-test.log" >&2
  echo "$skipped skipped tests in the clean root" >&2
  exit 1
fi
step "all went well: every test passed, none skipped"
