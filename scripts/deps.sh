#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need. Quiet and quick
# when everything is already there.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config clang libclang-rt-14-dev
  zlib1g-dev libbz2-dev liblzma-dev libzstd-dev libdeflate-dev libssl-dev nlohmann-json3-dev
  qt6-base-dev libgl-dev
  # the window's translations: lupdate and lrelease, and CMake's Qt6LinguistTools
  qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev hyperfine
  nginx-light vsftpd python3 python3-pyftpdlib openssl ca-certificates tinyproxy varnish
  xvfb xauth xdotool x11-apps
  # screen readers' view of the window: the accessibility bus and its Python client
  at-spi2-core python3-pyatspi gir1.2-atspi-2.0 dbus-bin
  # desktop integration: validators, the Debian package's dependencies, Wayland
  desktop-file-utils appstream dpkg-dev fakeroot file weston qt6-wayland
  curl wget aria2 lftp zip unzip zsync libarchive-tools p7zip-full procps time bc
  # fonts for the captions: a CJK sans and serif, and Arial's metric twin
  fonts-wqy-microhei fonts-arphic-uming fonts-liberation2
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
