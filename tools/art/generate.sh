#!/usr/bin/env bash
# Rebuilds the picture generator and redraws resources/png/*.png (each also as <id>@2x.png, at
# twice the size) and resources/icon/*.png.
# The output depends only on this program and the installed fonts (scripts/deps.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S tools/art -B build/art -G Ninja -Wno-dev >/dev/null
cmake --build build/art -j2 >/dev/null
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
QT_QPA_PLATFORM=offscreen build/art/tolvane_art resources "$@"
