#!/usr/bin/env bash
# Builds Tolvane and runs its main job. Until the launcher lands, this builds every part that
# exists and says what it built.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build/release -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)"
echo "Built into build/release. The launcher itself is not part of this build yet."
