#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian 12 packages the build, the tests and the program need.
# Idempotent: only packages that are absent are installed.
# Usage: tools/setup-deps.sh [--bench] [--fuzz]   (--bench adds the peer tools the benchmarks
# compare against, and bc for the scripts' sums; --fuzz adds clang and libFuzzer for tools/fuzz.sh)
set -euo pipefail

PKGS=(
  # build
  build-essential cmake pkg-config ninja-build
  # Qt 6 Widgets and its offscreen/xcb platform plugins
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev
  # translations: lupdate and lrelease with their CMake package, and Qt's own German and
  # other translations of its standard buttons
  qt6-l10n-tools qt6-tools-dev qt6-tools-dev-tools qt6-translations-l10n
  # codec libraries
  libjpeg62-turbo-dev libpng-dev libtiff-dev libwebp-dev libgif-dev libopenjp2-7-dev zlib1g-dev
  # HEIF/AVIF (with its HEVC and AV1 back ends), JPEG XL, and colour profiles for coded colour spaces
  libheif-dev libde265-dev libaom-dev libjxl-dev liblcms2-dev
  # lossless compression of the history states kept aside
  libzstd-dev
  # tests and benchmarks
  libgtest-dev googletest libbenchmark-dev
  # the toolbar texts use emoji; a virtual display for screenshots
  fonts-noto-color-emoji fonts-dejavu-core xvfb xauth
  # independent tools the tests use to check the files we write
  libtiff-tools webp icoutils icnsutils gifsicle imagemagick pngcheck libjpeg-turbo-progs libopenjp2-tools
  libheif-examples libavif-bin libjxl-tools libimage-exiftool-perl
  # validators of the installed desktop entry and AppStream file
  desktop-file-utils appstream
  # the package check (lintian), manual page check (man-db) and shell completion
  lintian man-db bash-completion
)
for arg in "$@"; do
  case "$arg" in
    --bench) PKGS+=(libvips-tools graphicsmagick hyperfine time bc exiftran) ;;
    --fuzz) PKGS+=(clang libclang-rt-14-dev) ;;
  esac
done

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # A fresh machine has no package lists yet; refresh them once if a package is unknown.
  if ! apt-cache show "${missing[0]}" >/dev/null 2>&1 || [ -z "$(ls -A /var/lib/apt/lists 2>/dev/null | grep -v -e lock -e partial)" ]; then
    $SUDO apt-get update -q
  fi
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" || {
    $SUDO apt-get update -q
    $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
  }
fi
