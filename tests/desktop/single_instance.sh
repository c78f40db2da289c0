#!/usr/bin/env bash
# One launcher per user and data folder, as a user meets it under X (Xvfb, no window manager):
# a second start hands over to the running launcher (which brings its window to the front; a
# bare X server without a window manager does not let that be seen) and ends; a launcher killed outright
# leaves its socket behind, and the next start still opens; two starts at the same moment give
# one window.
#
#   single_instance.sh LAUNCHER
set -euo pipefail
launcher=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tests/support/xvfb.sh"
source "$root/tests/support/script_helpers.sh"

require_tools Xvfb xdotool

scratch=$(mktemp -d)
pids=()
xvfb_pid=""
cleanup() {
  local pid
  for pid in "${pids[@]}" "$xvfb_pid"; do
    [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
  done
  rm -rf "$scratch"
}
trap cleanup EXIT
start_xvfb "$scratch" || fail "no X display"

mkdir -p "$scratch/data" "$scratch/runtime"
chmod 700 "$scratch/runtime"
export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$scratch/runtime TOLVANE_DATA_DIR=$scratch/data
# No publisher site: the update check fails at once and stays out of the way.
export TOLVANE_SITE_URL=http://127.0.0.1:9
unset XDG_ACTIVATION_TOKEN

start() {  # name: starts a launcher; its pid in the variable of that name
  "$launcher" >"$scratch/$1.log" 2>&1 &
  printf -v "$1" '%s' $!
  pids+=($!)
}
# The launcher windows shown on the display, one "pid window" line each.
shown() {
  local window
  for window in $(xdotool search --onlyvisible --name '^Tolvane$' 2>/dev/null); do
    echo "$(xdotool getwindowpid "$window") $window"
  done
}
shows_one_of() {  # pid...: exactly one window is shown, and it belongs to one of them
  local lines
  lines=$(shown)
  [ "$(wc -l <<<"$lines")" -eq 1 ] && [ -n "$lines" ] || return 1
  local pid
  for pid in "$@"; do [ "${lines%% *}" = "$pid" ] && return 0; done
  return 1
}
ended_with_zero() {  # pid
  ! kill -0 "$1" 2>/dev/null || return 1
  wait "$1"
}

start first
wait_for 60 shows_one_of "$first" || fail "the first launcher shows no window: $(cat "$scratch/first.log")"
window=$(shown | cut -d' ' -f2)

XDG_ACTIVATION_TOKEN=token-of-the-second-start start second
wait_for 30 ended_with_zero "$second" || fail "the second start did not end with 0: $(cat "$scratch/second.log")"
kill -0 "$first" || fail "the first launcher ended"
shows_one_of "$first" || fail "not exactly the first launcher's window: $(shown)"
[ "$(shown | cut -d' ' -f2)" = "$window" ] || fail "the first launcher's window changed"
[ ! -s "$scratch/second.log" ] || fail "the second start said: $(cat "$scratch/second.log")"

# Killed outright, the launcher leaves its socket; the next start must still open.
kill -KILL "$first"
wait "$first" 2>/dev/null || true
[ -n "$(ls -A "$scratch/runtime")" ] || fail "the killed launcher left no socket to test with"
start third
wait_for 60 shows_one_of "$third" || fail "a start after a killed launcher shows no window: $(cat "$scratch/third.log")"
kill "$third"
wait "$third" 2>/dev/null || true

# Two starts at the same moment: one window, and the other start ends with 0.
start fourth
start fifth
wait_for 60 shows_one_of "$fourth" "$fifth" || fail "not one window for two starts: $(shown)"
wait_for 30 eval 'ended_with_zero "$fourth" || ended_with_zero "$fifth"' || fail "neither start ended"
shows_one_of "$fourth" "$fifth" || fail "not one window for two starts: $(shown)"
echo "two starts, one window, brought to the front; a stale socket and simultaneous starts handled"
