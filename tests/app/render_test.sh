#!/usr/bin/env bash
# tolvane-render draws its pictures at the windows' sizes: the main window 400 x 700 (also with
# the install's tile faces) and the message box 359 x 134 (also with a failure), and the menu.
#
#   render_test.sh TOLVANE_RENDER
set -euo pipefail
render=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
mkdir -m 700 "$out/runtime"
XDG_RUNTIME_DIR=$out/runtime TOLVANE_DATA_DIR=$out/data QT_QPA_PLATFORM=offscreen \
  "$render" "$out/pictures" >/dev/null 2>&1
size() {  # width x height from a PNG's header
  python3 -c 'import struct, sys
data = open(sys.argv[1], "rb").read(24)
assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
print("%dx%d" % struct.unpack(">II", data[16:24]))' "$1"
}
[ "$(size "$out/pictures/main-window.png")" = 400x700 ] || { echo "main window: $(size "$out/pictures/main-window.png")"; exit 1; }
[ "$(size "$out/pictures/message-box.png")" = 359x134 ] || { echo "message box: $(size "$out/pictures/message-box.png")"; exit 1; }
[ "$(size "$out/pictures/installing.png")" = 400x700 ] || { echo "installing: $(size "$out/pictures/installing.png")"; exit 1; }
[ "$(size "$out/pictures/install-failed.png")" = 359x134 ] || { echo "failure: $(size "$out/pictures/install-failed.png")"; exit 1; }
[ -s "$out/pictures/tile-menu.png" ] || { echo "no menu picture"; exit 1; }
cmp -s "$out/pictures/main-window.png" "$out/pictures/installing.png" && { echo "the install's faces look like rest"; exit 1; }
if "$render" >/dev/null 2>&1; then echo "no folder given, yet it succeeded"; exit 1; fi
echo "every picture drawn at its size"
