#!/usr/bin/env bash
# The launcher speaks the user's language, as the locale variables set it at start: Chinese for a
# Chinese locale, English for every other one and for none. Each start is asked to close (a click
# on the close button, under Xvfb); the close question's box is titled in that language.
#
#   language.sh LAUNCHER
set -euo pipefail
launcher=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tests/support/xvfb.sh"
source "$root/tests/support/script_helpers.sh"

require_tools Xvfb xdotool

scratch=$(mktemp -d)
launcher_pid=""
xvfb_pid=""
cleanup() {
  for pid in "$launcher_pid" "$xvfb_pid"; do
    [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
  done
  rm -rf "$scratch"
}
trap cleanup EXIT
start_xvfb "$scratch" || fail "no X display"
mkdir -m 700 "$scratch/runtime"
export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$scratch/runtime
# No publisher site: the update check fails at once and stays out of the way.
export TOLVANE_SITE_URL=http://127.0.0.1:9

window_of() {  # PID TITLE: the visible window of that process with exactly that title
  local window
  for window in $(xdotool search --onlyvisible --name "^$2\$" 2>/dev/null); do
    [ "$(xdotool getwindowpid "$window" 2>/dev/null)" = "$1" ] && echo "$window" && return 0
  done
  return 1
}

# Locale settings (an env argument list, "-u NAME" to leave one unset) and the box's title.
cases=(
  "LANG=en_US.UTF-8|Message"
  "LANG=zh_CN.UTF-8|消息提示"
  "LANG=zh_TW.UTF-8|消息提示"
  "LANG=C|Message"
  "-u LANG|Message"
  "LC_ALL=en_US.UTF-8 LANG=zh_CN.UTF-8|Message"
  "LC_MESSAGES=zh_CN.UTF-8 LANG=en_US.UTF-8|消息提示"
)
n=0
for entry in "${cases[@]}"; do
  settings=${entry%|*}
  title=${entry#*|}
  n=$((n + 1))
  # shellcheck disable=SC2086
  env -u LC_ALL -u LC_MESSAGES -u LANG $settings TOLVANE_DATA_DIR="$scratch/data$n" "$launcher" \
    >"$scratch/launcher$n.log" 2>&1 &
  launcher_pid=$!
  wait_for 30 window_of "$launcher_pid" Tolvane >/dev/null ||
    fail "$settings: no window: $(cat "$scratch/launcher$n.log")"
  window=$(window_of "$launcher_pid" Tolvane)
  # The close button sits at the top right corner of the 400-pixel-wide window.
  xdotool mousemove --sync --window "$window" 382 12 click 1
  wait_for 30 window_of "$launcher_pid" "$title" >/dev/null ||
    fail "$settings: no close question titled \"$title\"; titles: $(for w in $(xdotool search --onlyvisible --pid "$launcher_pid" 2>/dev/null); do xdotool getwindowname "$w"; done | tr '\n' ' ')"
  kill "$launcher_pid"
  wait "$launcher_pid" 2>/dev/null || true
  launcher_pid=""
done
echo "each start spoke its locale's language"
