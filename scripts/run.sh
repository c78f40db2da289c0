#!/usr/bin/env bash
# Builds Tolvane, starts the demo publisher site on https://127.0.0.1:8460 and runs the launcher
# against it, with a data folder of its own (build/run/data, emptied on every run, so the whole
# install flow shows again). A click on a tile downloads, verifies, unpacks and starts a program.
# The site's certificate comes from the demo's own authority (build/demo-keys/); the launcher
# started here trusts it, beside the system's authorities, through SSL_CERT_FILE.
#
# Without a display ($DISPLAY empty) it starts a virtual one (Xvfb), clicks the first tile itself
# and saves screenshots under build/run/; run from a terminal, it then keeps the launcher up until
# Ctrl-C and says how to look at it and click.
#
# Settings from the environment:
#   TOLVANE_DEMO_RATE  nginx rate per request, so the percentages can be watched (512 bytes per
#                      second per connection; empty for full speed)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/deps.sh
# The build trusts the demo publisher's key (made under build/demo-keys/ on first run), so that
# what the demo site serves verifies.
public_key=$(tools/demo-site/keys.sh)
echo "Building the launcher and the demo site's programs in build/release ..."
cmake -S . -B build/release -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOLVANE_PUBLIC_KEY="$public_key" >/dev/null
cmake --build build/release -j "$(nproc)" --target tolvane tolvane_screenshot demo_site

run=$root/build/run
rm -rf "$run/data"
mkdir -p "$run/data"
launcher_pid=""
xvfb_pid=""
stop_all() {
  [ -z "$launcher_pid" ] || kill "$launcher_pid" 2>/dev/null || true
  TOLVANE_DEMO_PORT=8460 tools/demo-site/serve.sh stop >/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
}
trap stop_all EXIT
trap 'exit 130' INT TERM

# The site's own lines (its pid and address) go to its log; what it says on failure still shows.
TOLVANE_DEMO_RATE=${TOLVANE_DEMO_RATE-512} TOLVANE_DEMO_NO_BUILD=1 TOLVANE_DEMO_PORT=8460 \
  tools/demo-site/serve.sh >"$run/site.log"
echo "The demo publisher site runs on https://127.0.0.1:8460 (nginx, pid $(sed -n 's/^pid //p' "$run/site.log"))."
export TOLVANE_SITE_URL=https://127.0.0.1:8460
export TOLVANE_DATA_DIR=$run/data
# The system's authorities and the demo's: the launcher verifies the site like any other.
SSL_CERT_FILE=$(sed -n 's/^trust //p' "$run/site.log")
export SSL_CERT_FILE
echo "The launcher trusts the demo's certificate authority through SSL_CERT_FILE=$SSL_CERT_FILE."

if [ -n "${DISPLAY:-}" ]; then
  echo "Starting the launcher; close it with its own close button."
  build/release/app/tolvane &
  launcher_pid=$!
  wait "$launcher_pid" || true
  launcher_pid=""
  exit 0
fi

# No display: a virtual one of our own, on a number Xvfb picks itself.
Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1024x768x24 3>"$run/display" 2>"$run/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$run/display" ] && break; sleep 0.1; done
[ -s "$run/display" ] || { echo "Xvfb did not start; see $run/xvfb.log" >&2; exit 1; }
export DISPLAY=:$(head -n 1 "$run/display")
export QT_QPA_PLATFORM=xcb
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  export XDG_RUNTIME_DIR=$run/xdg-runtime
  mkdir -p "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
fi
shot() {  # file [x y w h]
  build/release/tools/screenshot/tolvane_screenshot "$@"
}

build/release/app/tolvane >"$run/launcher.log" 2>&1 &
launcher_pid=$!
window=""
for _ in $(seq 100); do
  # Shown windows only: Qt also names a hidden 1 x 1 window after the program.
  window=$(xdotool search --onlyvisible --name '^Tolvane$' 2>/dev/null | head -n 1) && [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "The launcher's window did not appear; see $run/launcher.log" >&2; exit 1; }
eval "$(xdotool getwindowgeometry --shell "$window")"
sleep 1
shot "$run/window.png" "$X" "$Y" 400 700
echo "No display: the launcher runs on the virtual display $DISPLAY."
echo "  $run/window.png        the window at rest"

# The first tile, clicked as a user would; then the pointer goes away so the tile shows the
# percentage in large figures.
xdotool mousemove --sync $((X + 155)) $((Y + 200)) click 1 mousemove 5 5
sleep 1.5
shot "$run/downloading.png" "$X" "$Y" 400 700
echo "  $run/downloading.png   a click on the first tile: its download in progress"
for _ in $(seq 300); do [ -e "$run/data/lxnote/lxnote.ran" ] && break; sleep 0.1; done
sleep 1
shot "$run/screen.png"
if [ -e "$run/data/lxnote/lxnote.ran" ]; then
  echo "  $run/screen.png        the whole screen: the program, verified, unpacked and started"
else
  echo "  $run/screen.png        the whole screen (the program did not start; see $run/launcher.log)"
fi

if [ -t 0 ]; then
  cat <<EOF
The launcher keeps running. To look again or click (other terminal):
  DISPLAY=$DISPLAY build/release/tools/screenshot/tolvane_screenshot shot.png
  DISPLAY=$DISPLAY xdotool mousemove X Y click 1      (the window is at $X,$Y, 400 x 700)
Ctrl-C stops the launcher, the site and the virtual display.
EOF
  wait "$launcher_pid" || true
else
  echo "Not run from a terminal: the launcher, the demo site and the virtual display stop now."
fi
