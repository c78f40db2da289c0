#!/usr/bin/env bash
# Builds Tolvane and runs its main job. Until the launcher lands, this builds every part that
# exists and says what it built.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
# The build trusts the demo publisher's key (made under build/demo-keys/ on first run), so that
# what the demo site serves verifies.
public_key=$(tools/demo-site/keys.sh)
cmake -S . -B build/release -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOLVANE_PUBLIC_KEY="$public_key" >/dev/null
cmake --build build/release -j "$(nproc)"
echo "Built into build/release. The launcher itself is not part of this build yet."
