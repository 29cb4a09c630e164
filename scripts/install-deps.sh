#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those that
# are missing. Safe to run repeatedly, as root, without a terminal.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi

packages=(
  cmake g++ make pkg-config
  qt6-base-dev libqt6opengl6-dev qt6-qpa-plugins
  libjpeg62-turbo-dev
  # the scene library's CMake files name zlib's development library
  zlib1g-dev
  libgl-dev libglu1-mesa-dev libegl-dev libegl-mesa0 libglx-mesa0 libgl1-mesa-dri
  libgtest-dev libbenchmark-dev
  xvfb fonts-dejavu-core
  libtinygltf-dev f3d
  # the scene import (foreign 3D formats), the images it decodes, and the
  # library's own exporter, which writes the tests' FBX fixture
  libassimp-dev libstb-dev assimp-utils
  # simplification (levels of detail) and the vertex cache order: ostrel simplify and optimize
  libmeshoptimizer-dev
  # the install tree's checks and the Debian package: the desktop's own
  # validators, the MIME database and the lookup xdg-mime uses without a
  # desktop, the icon's drawing, the manual pages' formatter, dpkg-shlibdeps
  desktop-file-utils appstream xdg-utils shared-mime-info libfile-mimeinfo-perl
  librsvg2-bin groff-base dpkg-dev file
  # the thumbnails' checks: the desktop's own thumbnail factory, from Python, and the
  # sandbox it runs thumbnailers in
  gir1.2-gnomedesktop-3.0 python3-gi bubblewrap
  # the Bazel rules' test: the build engine and the web server that is its
  # remote cache (WebDAV)
  bazel-bootstrap nginx
  # a locale with a decimal comma, for the test that reals are read the same in any locale
  locales
  # the Blender add-on's suites run it headless; its glTF exporter needs numpy
  blender python3-numpy
  # the exported glTF's animation is played by three.js in it, headless
  chromium
)
# Node.js runs the glTF Validator in the tests; a Node.js of another origin
# that brings its own npm serves as well as Debian's.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  packages+=(nodejs npm)
fi

# `--fuzz` adds what the fuzzing harnesses need (strace: the trace of the files the
# scene harness opens, scripts/fuzz_opens.sh).
if [ "${1:-}" = "--fuzz" ]; then
  packages=(clang libclang-rt-14-dev strace)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi

# A locale whose decimal separator is a comma, generated once (the text import
# must read "0.25" the same under it).
if [ "${1:-}" != "--fuzz" ] && ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  echo "Generating the de_DE.UTF-8 locale"
  $SUDO sed -i 's/^# *\(de_DE\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^de_DE\.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  $SUDO locale-gen >/dev/null
fi

# The glTF Validator from the npm registry, at the version its lock file
# names, into tests/gltf_validator/node_modules.
validator="$(dirname "$0")/../tests/gltf_validator"
if [ "${1:-}" != "--fuzz" ] && [ ! -f "$validator/node_modules/gltf-validator/package.json" ]; then
  echo "Installing the glTF Validator (npm)"
  (cd "$validator" && npm ci --no-audit --no-fund --loglevel=error </dev/null)
fi

# three.js and puppeteer-core (which drives Debian's Chromium and downloads no
# browser) from the npm registry, at the versions their lock file names, into
# tests/threejs/node_modules.
threejs="$(dirname "$0")/../tests/threejs"
if [ "${1:-}" != "--fuzz" ] && [ ! -f "$threejs/node_modules/three/package.json" ]; then
  echo "Installing three.js and puppeteer-core (npm)"
  (cd "$threejs" && npm ci --no-audit --no-fund --loglevel=error </dev/null)
fi

# glTF-Transform's command line from the npm registry, at the version its lock
# file names, into tests/gltf_transform/node_modules: it writes the
# Draco-compressed glTF files the scene import's tests read.
transform="$(dirname "$0")/../tests/gltf_transform"
if [ "${1:-}" != "--fuzz" ] && [ ! -f "$transform/node_modules/@gltf-transform/cli/package.json" ]; then
  echo "Installing glTF-Transform (npm)"
  (cd "$transform" && npm ci --no-audit --no-fund --loglevel=error </dev/null)
fi
