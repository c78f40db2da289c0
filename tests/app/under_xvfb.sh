#!/usr/bin/env bash
# Runs a test program on an X display of its own (Xvfb, no window manager), so that the window
# tests also meet a real window system: its expose and paint cycle, masks and stay-on-top.
#
#   under_xvfb.sh PROGRAM [ARGUMENTS...]
#
# Exits 77 (skipped) when Xvfb is not installed.
set -euo pipefail
command -v Xvfb >/dev/null || { echo "SKIPPED: Xvfb is not installed"; exit 77; }
scratch=$(mktemp -d)
xvfb_pid=""
cleanup() {
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1280x1024x24 3>"$scratch/display" \
  >"$scratch/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do grep -q '[0-9]' "$scratch/display" && break; sleep 0.1; done
grep -q '[0-9]' "$scratch/display" || { echo "Xvfb did not start: $(cat "$scratch/xvfb.log")"; exit 1; }
mkdir -m 700 "$scratch/runtime"
DISPLAY=:$(tr -dc 0-9 <"$scratch/display") QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$scratch/runtime \
  "$@"
