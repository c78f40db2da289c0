#!/usr/bin/env bash
# The launcher as a Wayland client of a real compositor (Debian's weston with Qt's Wayland
# platform), in two parts:
#  1. weston's headless back end: the window opens frameless at 400 x 700 with the application id
#     net.brindlecove.Tolvane, as the compositor's own scene graph and the client's protocol log
#     show; a second start hands over to it and ends.
#  2. weston's X11 back end on an Xvfb of our own, because the headless back end has no input
#     devices: a pointer click (xdotool, delivered by weston as Wayland input) on the first tile
#     installs its program from the demo site and starts it; a drag on the header asks the
#     compositor for a system move (xdg_toplevel.move) and the compositor moves the window by
#     the drag's distance, as its scene graph shows.
#
#   wayland.sh LAUNCHER BUILD_DIR [BUILT_IN_KEY]
#
# Exits 77 (skipped) with a line saying why when a tool is missing or weston cannot start here.
set -euo pipefail
launcher=$1
build=$2
built_key=${3:-}
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tests/support/xvfb.sh"
source "$root/tests/support/script_helpers.sh"

require_tools weston weston-debug Xvfb xdotool nginx python3 openssl zip
[ -x "$build/tools/demo-site/demo_catalogue" ] || skip "demo programs not built in $build"
demo_key=$("$root/tools/demo-site/keys.sh")
if [ -n "$built_key" ] && [ "$built_key" != "$demo_key" ]; then
  skip "the launcher trusts another publisher key than the demo site's"
fi

scratch=$(mktemp -d)
weston_pid=""
launcher_pid=""
xvfb_pid=""
port=""
cleanup() {
  local pid
  for pid in "$launcher_pid" "$weston_pid" "$xvfb_pid"; do
    [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
  done
  if [ -n "$port" ]; then
    TOLVANE_DEMO_PORT=$port "$root/tools/demo-site/serve.sh" stop >/dev/null || true
    rm -rf "$root/build/demo-site/$port"
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

mkdir -p "$scratch/runtime"
chmod 700 "$scratch/runtime"
export XDG_RUNTIME_DIR=$scratch/runtime
export WAYLAND_DISPLAY=tolvane-test
unset DISPLAY QT_QPA_PLATFORM XDG_ACTIVATION_TOKEN

# Starts weston with the given back end and options; skips when it does not come up.
start_weston() {  # log name, weston options...
  local log=$scratch/$1.log
  shift
  weston --debug --idle-time=0 --socket="$WAYLAND_DISPLAY" --log="$log" "$@" >"$log.out" 2>&1 &
  weston_pid=$!
  wait_for 30 test -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" ||
    skip "weston could not start ($*): $(tail -n 5 "$log" "$log.out" 2>/dev/null)"
}
stop_pid() {  # variable name holding a pid
  local pid=${!1}
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  printf -v "$1" '%s' ""
}
# The launcher's view in the compositor's scene graph: "x y right bottom", empty while none.
view() {
  timeout 10 weston-debug scene-graph 2>/dev/null |
    grep -A1 "top-level window 'Tolvane' of net.brindlecove.Tolvane" |
    sed -n 's/.*position: (\(-\?[0-9]*\), \(-\?[0-9]*\)) -> (\(-\?[0-9]*\), \(-\?[0-9]*\)).*/\1 \2 \3 \4/p' |
    head -n 1
}
start_launcher() {
  mkdir -p "$scratch/data"
  QT_QPA_PLATFORM=wayland WAYLAND_DEBUG=1 "$launcher" >"$scratch/client.log" 2>&1 &
  launcher_pid=$!
  wait_for 60 eval '[ -n "$(view)" ]' ||
    fail "no launcher window in weston's scene graph: $(grep -v '^\[' "$scratch/client.log" | tail -n 20)"
}

# --- 1. Headless: frameless, with its application id, at 400 x 700 on an output with room for it
# and as high as the output on one without (its catalogue then scrolls).
start_weston headless --backend=headless-backend.so --width=1024 --height=768
TOLVANE_DATA_DIR=$scratch/data TOLVANE_SITE_URL=http://127.0.0.1:9 start_launcher
read -r x y right bottom <<<"$(view)"
[ $((right - x)) -eq 400 ] && [ $((bottom - y)) -eq 700 ] ||
  fail "the window is $((right - x)) x $((bottom - y)) in the compositor"
grep -q 'set_app_id("net.brindlecove.Tolvane")' "$scratch/client.log" || fail "no application id sent"
# Frameless: the window geometry is the whole surface, and every buffer of it is 400 x 700
# (a decorated window would draw its frame into larger buffers around an offset geometry).
grep -q 'set_window_geometry(0, 0, 400, 700)' "$scratch/client.log" ||
  fail "window geometry: $(grep -o 'set_window_geometry([^)]*)' "$scratch/client.log" | sort -u)"
sizes=$(grep -o 'create_buffer(new id wl_buffer@[0-9]*, [0-9]*, [0-9]*, [0-9]*' "$scratch/client.log" |
  awk -F', ' '$3 > 100 {print $3 "x" $4}' | sort -u)
[ "$sizes" = "400x700" ] || fail "window buffers of sizes: $sizes"
# A second start under Wayland hands its activation token over and ends; one window stays.
XDG_ACTIVATION_TOKEN=token-of-the-second-start QT_QPA_PLATFORM=wayland TOLVANE_DATA_DIR=$scratch/data \
  TOLVANE_SITE_URL=http://127.0.0.1:9 timeout 60 "$launcher" >"$scratch/second.log" 2>&1 ||
  fail "a second start under Wayland did not end with 0: $(cat "$scratch/second.log")"
views=$(timeout 10 weston-debug scene-graph | grep -c "top-level window 'Tolvane'" || true)
[ "$views" -eq 1 ] || fail "$views launcher windows after a second start"
stop_pid launcher_pid
stop_pid weston_pid
rm -rf "$scratch/data"
start_weston headless-short --backend=headless-backend.so --width=1024 --height=600
TOLVANE_DATA_DIR=$scratch/data TOLVANE_SITE_URL=http://127.0.0.1:9 start_launcher
read -r x y right bottom <<<"$(view)"
[ $((right - x)) -eq 400 ] && [ $((bottom - y)) -eq 600 ] ||
  fail "on a 600-high output the window is $((right - x)) x $((bottom - y))"
stop_pid launcher_pid
stop_pid weston_pid
rm -rf "$scratch/data"
echo "headless weston: frameless 400 x 700 window of net.brindlecove.Tolvane (400 x 600 on a 600-high output); a second start handed over"

# --- 2. On an X11 output with real pointer input: install from the demo site, drag the header.
start_xvfb "$scratch" || fail "no X display for weston's X11 back end"
start_weston x11 --backend=x11-backend.so --use-pixman --width=1024 --height=768
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
TOLVANE_DEMO_NO_BUILD=1 TOLVANE_DEMO_PORT=$port TOLVANE_DEMO_BUILD=$build \
  "$root/tools/demo-site/serve.sh" >"$scratch/site.log" 2>&1 ||
  fail "demo site did not start: $(cat "$scratch/site.log")"
# The address as the site gives it (its scheme included).
site_url=$(sed -n 's/^url //p' "$scratch/site.log")
trust=$(sed -n 's/^trust //p' "$scratch/site.log")
[ -n "$site_url" ] || fail "the demo site named no address: $(cat "$scratch/site.log")"
[ -n "$built_key" ] || export TOLVANE_PUBLIC_KEY=$demo_key
TOLVANE_DATA_DIR=$scratch/data TOLVANE_SITE_URL=$site_url SSL_CERT_FILE=$trust \
  TOLVANE_DEMO_PROOF=$scratch/proof.log start_launcher
read -r x y right bottom <<<"$(view)"
# Weston's output is an X window; the pointer moves in X root coordinates.
output=$(xwininfo -root -children | sed -n 's/^ *\(0x[0-9a-f]*\) "Weston Compositor.*/\1/p' | head -n 1)
[ -n "$output" ] || fail "no weston output window on the X display: $(xwininfo -root -children)"
eval "$(xdotool getwindowgeometry --shell "$((output))")"
ox=$X
oy=$Y

# The first tile (80 x 80 at 115, 160 in the window): its program installs and starts.
# Weston hands the pointer to the window only once it has seen the pointer enter it; a click
# before that reaches nobody. Move out and in until the launcher is told of the entry (a few
# tries at most), then click.
entered() { [ "$(grep -c 'wl_pointer@[0-9]*\.enter(' "$scratch/client.log")" -gt "$enters" ]; }
for ((try = 0; try < 5; try++)); do
  enters=$(grep -c 'wl_pointer@[0-9]*\.enter(' "$scratch/client.log" || true)
  xdotool mousemove --sync $((ox + 2)) $((oy + 2))
  xdotool mousemove --sync $((ox + x + 150)) $((oy + y + 195))
  wait_for 5 entered && break
done
entered || fail "weston never told the launcher that the pointer entered its window"
xdotool mousemove --sync $((ox + x + 155)) $((oy + y + 200)) click 1
ran() { grep -q '^lxnote ran ' "$scratch/proof.log" 2>/dev/null; }
wait_for 120 ran || fail "the first tile's program did not run; data folder: $(ls -R "$scratch/data" | head -n 20)"
[ -x "$scratch/data/lxnote/lxnote" ] || fail "the program is not in its install folder"

# A drag on the header: the compositor moves the window by the pointer's way.
read -r x y right bottom <<<"$(view)"
xdotool mousemove --sync $((ox + x + 200)) $((oy + y + 60)) mousedown 1
for step in 1 2 3 4 5 6; do
  xdotool mousemove --sync $((ox + x + 200 + 10 * step)) $((oy + y + 60 + 7 * step))
done
xdotool mouseup 1
moved() { [ "$(view)" = "$((x + 60)) $((y + 42)) $((right + 60)) $((bottom + 42))" ]; }
wait_for 20 moved || fail "the window did not move by (60, 42): from $x $y to $(view)"
grep -q 'xdg_toplevel@[0-9]*\.move(' "$scratch/client.log" || fail "no system move was asked for"
echo "X11-output weston: a tile click installed and started lxnote; a header drag moved the window by the compositor"
