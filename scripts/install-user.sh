#!/usr/bin/env bash
# Builds the launcher and installs it for the current user, without root: the launcher goes into
# its data folder (~/.local/share/brindlecove/Tolvane, where its self-update can replace it), its
# menu entry and icon into ~/.local/share (or $XDG_DATA_HOME).
#
#   scripts/install-user.sh [CMAKE_OPTION...]
#
# Options go to the build's configuration, e.g. -DTOLVANE_SITE_URL=https://... and
# -DTOLVANE_PUBLIC_KEY=<the publisher's key>. The build needs the packages of scripts/deps.sh,
# which a root user (or sudo) installs once.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/user
missing=()
for tool in cmake ninja g++; do command -v "$tool" >/dev/null || missing+=("$tool"); done
if [ ${#missing[@]} -ne 0 ]; then
  echo "Missing build tools (${missing[*]}): run scripts/deps.sh once as root or with sudo." >&2
  exit 1
fi
echo "Building the launcher in $build ..."
cmake -S . -B "$build" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOLVANE_TESTS=OFF -DTOLVANE_BENCH=OFF "$@" >/dev/null
cmake --build "$build" -j "$(nproc)" --target tolvane
"$build/app/tolvane" --install-user
