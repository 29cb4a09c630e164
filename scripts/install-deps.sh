#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those that
# are missing. Safe to run repeatedly, as root, without a terminal.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  qt6-base-dev libqt6opengl6-dev qt6-qpa-plugins
  libjpeg62-turbo-dev
  libgl-dev libglu1-mesa-dev libegl-dev libegl-mesa0 libglx-mesa0 libgl1-mesa-dri
  libgtest-dev libbenchmark-dev
  xvfb fonts-dejavu-core
  # the install tree's checks and the Debian package: the desktop's own
  # validators, the MIME database and the lookup xdg-mime uses without a
  # desktop, the icon's drawing, the manual pages' formatter, dpkg-shlibdeps
  desktop-file-utils appstream xdg-utils shared-mime-info libfile-mimeinfo-perl
  librsvg2-bin groff-base dpkg-dev
)

# `--fuzz` adds what the fuzzing harnesses need.
if [ "${1:-}" = "--fuzz" ]; then
  packages=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
