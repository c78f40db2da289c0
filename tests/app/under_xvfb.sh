#!/usr/bin/env bash
# Runs a test program on an X display of its own (Xvfb, no window manager), so that the window
# tests also meet a real window system: its expose and paint cycle, masks and stay-on-top.
#
#   under_xvfb.sh PROGRAM [ARGUMENTS...]
#
# Exits 77 (skipped) when Xvfb is not installed.
set -euo pipefail
source "$(dirname "$0")/../support/xvfb.sh"
command -v Xvfb >/dev/null || { echo "SKIPPED: Xvfb is not installed"; exit 77; }
scratch=$(mktemp -d)
xvfb_pid=""
cleanup() {
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
start_xvfb "$scratch" || exit 1
mkdir -m 700 "$scratch/runtime"
QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$scratch/runtime "$@"
