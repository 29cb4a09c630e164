# Shared by the scripts that try the project on a bare Debian 12: makes a
# minimal root with debootstrap and runs commands inside it. Sourced, not run.
#
# Set before sourcing: nothing. Honoured: ROOT (default build/clean-root), where
# the root is made, anew each run; MIRROR (default: the host's own Debian
# mirror, from apt); KEEP_ROOT=1 leaves the root in place afterwards.

root=${ROOT:-build/clean-root}
mirror=${MIRROR:-$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Identifier: Packages' |
  awk '$2 == "bookworm" { print $1; exit }')}
if [ -z "$mirror" ]; then
  echo "no Debian 12 mirror found in the host's apt sources: set MIRROR" >&2
  exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "debootstrap and chroot need root" >&2
  exit 2
fi
if ! command -v debootstrap >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap </dev/null
fi

step() { printf '\n== %s\n' "$*"; }
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "$@"; }

# The file systems mounted into the root, unmounted in reverse on exit.
root_mounts=()
mount_in_root() { # TYPE-OR-BIND SOURCE TARGET-IN-ROOT
  mkdir -p "$root$3"
  if [ "$1" = bind ]; then mount --bind "$2" "$root$3"; else mount -t "$1" "$2" "$root$3"; fi
  root_mounts+=("$root$3")
}

cleanup_root() {
  local i
  for ((i = ${#root_mounts[@]} - 1; i >= 0; i--)); do
    if mountpoint -q "${root_mounts[i]}" 2>/dev/null; then umount "${root_mounts[i]}"; fi
  done
  if [ "${KEEP_ROOT:-0}" != 1 ]; then rm -rf "$root"; fi
}
trap cleanup_root EXIT

# A bare Debian 12 root (debootstrap's minimal variant) in $root.
make_root() {
  step "a bare Debian 12 root in $root"
  rm -rf "$root"
  mkdir -p "$root"
  debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.debootstrap.log" 2>&1 || {
    tail -n 20 "$root.debootstrap.log" >&2
    exit 1
  }
  in_root dpkg-query -W -f='${Package}\n' >"$root.before.txt"
  echo "$(wc -l <"$root.before.txt") packages, $(du -sh "$root" | cut -f1)"
  mount_in_root proc proc /proc
}
