#!/usr/bin/env bash
# One launcher per data folder, as a user meets it under X (Xvfb, no window manager). A later
# start, by every route to the same data folder (the folder through a link, no XDG_RUNTIME_DIR as
# from cron or ssh, another runtime folder as from a second session), hands over to the running
# launcher (which brings its window to the front; a bare X server without a window manager does
# not let that be seen) and ends with 0. A later start that gets no answer (the first launcher
# stopped) says so and ends with 1. None of them deletes anything: an install in progress of the
# running launcher (its hidden folder in the data folder) stays, which the launcher holding the
# lock would clean up at its start. A launcher killed outright frees the data folder for the
# next start; another user's fallback socket folder is never used; two starts at the same moment
# give one window.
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
  for pid in "${pids[@]}"; do kill -CONT "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}" "$xvfb_pid"; do
    [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
  done
  rm -rf "$scratch"
}
trap cleanup EXIT
start_xvfb "$scratch" || fail "no X display"

mkdir -p "$scratch/data" "$scratch/tmp"
mkdir -m 700 "$scratch/runtime" "$scratch/other-runtime"
ln -s data "$scratch/link"
export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$scratch/runtime TOLVANE_DATA_DIR=$scratch/data
export TMPDIR=$scratch/tmp
# No publisher site: the update check fails at once and stays out of the way.
export TOLVANE_SITE_URL=http://127.0.0.1:9
unset XDG_ACTIVATION_TOKEN

start() {  # name [env arguments...]: starts a launcher; its pid in the variable of that name
  local name=$1
  shift
  # In Chinese, the language of the texts looked for below.
  env "$@" LC_ALL=zh_CN.UTF-8 "$launcher" >"$scratch/$name.log" 2>&1 &
  printf -v "$name" '%s' $!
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
ended_with() {  # status pid
  ! kill -0 "$2" 2>/dev/null || return 1
  local status=0
  wait "$2" || status=$?
  [ "$status" -eq "$1" ] || fail "pid $2 ended with $status, not $1"
}
# What a running launcher's install looks like in the data folder while it unpacks; the start-up
# clean-up of a launcher holding the lock removes it.
in_progress=$scratch/data/.demo.installing-abcd1234
plant_install() { mkdir -p "$in_progress" && echo member >"$in_progress/member"; }
install_kept() { [ "$(cat "$in_progress/member" 2>/dev/null)" = member ]; }

start first
wait_for 60 shows_one_of "$first" || fail "the first launcher shows no window: $(cat "$scratch/first.log")"
window=$(shown | cut -d' ' -f2)
plant_install
socket=$(head -n1 "$scratch/data/.tolvane.lock")
[ -S "$socket" ] || fail "the lock file names no socket: '$socket'"

# Each route hands over to the first launcher and ends with 0, saying nothing.
routes=(
  "the same start|XDG_ACTIVATION_TOKEN=token-of-the-second-start"
  "the data folder through a link|TOLVANE_DATA_DIR=$scratch/link"
  "no runtime folder|-u|XDG_RUNTIME_DIR"
  "another runtime folder|XDG_RUNTIME_DIR=$scratch/other-runtime"
)
for route in "${routes[@]}"; do
  IFS='|' read -r -a parts <<<"$route"
  start second "${parts[@]:1}"
  wait_for 30 ended_with 0 "$second" || fail "${parts[0]}: the second start did not end: $(cat "$scratch/second.log")"
  kill -0 "$first" || fail "${parts[0]}: the first launcher ended"
  shows_one_of "$first" || fail "${parts[0]}: not exactly the first launcher's window: $(shown)"
  [ "$(shown | cut -d' ' -f2)" = "$window" ] || fail "${parts[0]}: the first launcher's window changed"
  # Qt's own note on a missing XDG_RUNTIME_DIR aside, the start says nothing.
  [ -z "$(grep -v '^QStandardPaths: ' "$scratch/second.log")" ] ||
    fail "${parts[0]}: the second start said: $(cat "$scratch/second.log")"
  install_kept || fail "${parts[0]}: the first launcher's install in progress was deleted"
done

# A first launcher that does not answer: the later start says so, in its box and on standard
# error, and ends with 1 once the box is closed; it deletes nothing, and the first launcher, let
# go on, still takes hand-overs.
kill -STOP "$first"
start stuck
said_not_responding() { grep -q 'Tolvane 已在运行，但没有响应' "$scratch/stuck.log"; }
wait_for 60 said_not_responding || fail "the start beside a stopped launcher said: $(cat "$scratch/stuck.log")"
box_of_stuck() {
  local box
  for box in $(xdotool search --onlyvisible --name '^消息提示$' 2>/dev/null); do
    [ "$(xdotool getwindowpid "$box")" = "$stuck" ] && echo "$box" && return 0
  done
  return 1
}
wait_for 30 box_of_stuck >/dev/null || fail "the start beside a stopped launcher shows no box"
[ -z "$(shown | grep "^$stuck ")" ] || fail "the start beside a stopped launcher opened a window"
box=$(box_of_stuck)
xdotool windowfocus --sync "$box" key Return
wait_for 30 ended_with 1 "$stuck" || fail "the start beside a stopped launcher did not end"
[ -S "$socket" ] || fail "the stopped launcher's socket was removed"
install_kept || fail "the stopped launcher's install in progress was deleted"
kill -CONT "$first"
start second
wait_for 30 ended_with 0 "$second" || fail "no hand-over once the first launcher goes on: $(cat "$scratch/second.log")"
shows_one_of "$first" || fail "not exactly the first launcher's window: $(shown)"

# Killed outright, the launcher leaves its socket and its lock file; the next start takes the
# data folder, and its start-up clean-up, now under its own lock, removes the dead install. An
# earlier program folder that a reinstall had set aside is put back, the user's file in it, and
# the start says so.
kill -KILL "$first"
wait "$first" 2>/dev/null || true
[ -S "$socket" ] || fail "the killed launcher left no socket to test with"
mkdir -p "$scratch/data/.demo.previous-abcd1234/saves"
echo mine >"$scratch/data/.demo.previous-abcd1234/saves/mine.txt"
start third
wait_for 60 shows_one_of "$third" || fail "a start after a killed launcher shows no window: $(cat "$scratch/third.log")"
wait_for 30 eval '! install_kept' || fail "the launcher holding the lock left the dead install"
[ "$(cat "$scratch/data/demo/saves/mine.txt" 2>/dev/null)" = mine ] && [ ! -e "$scratch/data/.demo.previous-abcd1234" ] ||
  fail "the set-aside program folder was not put back: $(ls -A "$scratch/data")"
grep -q '^Tolvane: put the earlier demo back in place' "$scratch/third.log" ||
  fail "the start did not say it put the folder back: $(cat "$scratch/third.log")"
kill "$third"
wait "$third" 2>/dev/null || true

# Another user made the fallback socket folder first (only root can set that up): it is not used,
# nor changed, and a later start still hands over.
if [ "$(id -u)" -eq 0 ]; then
  foreign=$scratch/tmp/tolvane-0
  rm -rf "$foreign"
  mkdir -m 755 "$foreign"
  chown 65534:65534 "$foreign"
  start fourth -u XDG_RUNTIME_DIR
  wait_for 60 shows_one_of "$fourth" || fail "no window beside a foreign fallback folder: $(cat "$scratch/fourth.log")"
  plant_install
  start fifth -u XDG_RUNTIME_DIR
  wait_for 30 ended_with 0 "$fifth" || fail "no hand-over beside a foreign fallback folder: $(cat "$scratch/fifth.log")"
  shows_one_of "$fourth" || fail "not exactly one window beside a foreign fallback folder: $(shown)"
  install_kept || fail "the install in progress was deleted beside a foreign fallback folder"
  [ "$(stat -c %u "$foreign")" = 65534 ] && [ -z "$(ls -A "$foreign")" ] ||
    fail "the other user's folder was used or changed"
  kill "$fourth"
  wait "$fourth" 2>/dev/null || true
else
  echo "not root: the foreign fallback folder is not tried"
fi

# Two starts at the same moment: one window, and the other start ends with 0.
start fourth
start fifth
wait_for 60 shows_one_of "$fourth" "$fifth" || fail "not one window for two starts: $(shown)"
wait_for 30 eval 'ended_with 0 "$fourth" 2>/dev/null || ended_with 0 "$fifth" 2>/dev/null' || fail "neither start ended"
shows_one_of "$fourth" "$fifth" || fail "not one window for two starts: $(shown)"
echo "every route gave one launcher and deleted nothing; a stopped launcher kept its place; a killed one freed the folder; simultaneous starts gave one window"
