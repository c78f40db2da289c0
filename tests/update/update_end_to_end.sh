#!/usr/bin/env bash
# The whole self-update, as a user meets it: the demo publisher site announces version 141 and
# serves a signed launcher; the launcher, started from a folder of its own under Xvfb, fetches and
# verifies it and asks; a click on "确定" accepts; the old process ends, and the new launcher
# takes the old one's place in its own folder and runs from there. Nothing else is deleted.
#
#   update_end_to_end.sh LAUNCHER BUILD_DIR [BUILT_IN_KEY]
#
# BUILT_IN_KEY is the public key the launcher was built with (empty: none, and then the launcher
# takes the demo key from its environment). Exits 77 (skipped) when a peer is missing or the
# launcher trusts another key than the demo publisher's.
set -euo pipefail
launcher=$1
build=$2
built_key=${3:-}
root=$(cd "$(dirname "$0")/../.." && pwd)

source "$root/tests/support/script_helpers.sh"
require_tools Xvfb xdotool nginx python3 openssl zip
[ -x "$launcher" ] || skip "no launcher at $launcher"
[ -x "$build/tools/demo-site/demo_catalogue" ] || skip "demo programs not built in $build"
demo_key=$("$root/tools/demo-site/keys.sh")
if [ -n "$built_key" ] && [ "$built_key" != "$demo_key" ]; then
  skip "the launcher trusts another publisher key than the demo site's"
fi

scratch=$(mktemp -d)
xvfb_pid=""
old_pid=""
new_pid=""
port=""
cleanup() {
  local pid
  for pid in "$new_pid" "$old_pid" "$xvfb_pid"; do
    [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
  done
  if [ -n "$port" ]; then
    TOLVANE_DEMO_PORT=$port "$root/tools/demo-site/serve.sh" stop >/dev/null || true
    rm -rf "$root/build/demo-site/$port"
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# A display of our own: Xvfb picks a free number and writes it to the file.
Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1024x768x24 3>"$scratch/display" \
  >"$scratch/xvfb.log" 2>&1 &
xvfb_pid=$!
wait_for 20 grep -q '[0-9]' "$scratch/display" || fail "Xvfb did not start: $(cat "$scratch/xvfb.log")"
export DISPLAY=:$(tr -dc 0-9 <"$scratch/display")

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
TOLVANE_DEMO_NO_BUILD=1 TOLVANE_DEMO_PORT=$port TOLVANE_DEMO_BUILD=$build TOLVANE_DEMO_VERSION=141 \
  TOLVANE_DEMO_LAUNCHER=$launcher "$root/tools/demo-site/serve.sh" >"$scratch/site.log" 2>&1 ||
  fail "demo site did not start: $(cat "$scratch/site.log")"

# The launcher that runs now lives in a folder whose name needs quoting, beside another program
# of ours; the data folder exists (the check stores nothing before it does).
old_place="$scratch/old place 'v1.40'"
data="$scratch/data folder"
mkdir -p "$old_place" "$data" "$scratch/tmp" "$scratch/runtime"
chmod 700 "$scratch/runtime"
cp "$launcher" "$old_place/tolvane"
printf 'another program\n' >"$old_place/kestrum"
# The old build differs from the published one, so the swap shows.
printf 'the launcher 1.40\n' >>"$old_place/tolvane"
export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$scratch/runtime TMPDIR=$scratch/tmp
# The site's address and the bundle that trusts its certificate, as the site names them.
site_url=$(sed -n 's/^url //p' "$scratch/site.log")
trust=$(sed -n 's/^trust //p' "$scratch/site.log")
[ -n "$site_url" ] && [ -n "$trust" ] || fail "the demo site named no address or trust: $(cat "$scratch/site.log")"
export TOLVANE_DATA_DIR=$data TOLVANE_SITE_URL=$site_url SSL_CERT_FILE=$trust
[ -n "$built_key" ] || export TOLVANE_PUBLIC_KEY=$demo_key
# In Chinese, the language of the question looked for below.
(cd "$scratch" && exec env LC_ALL=zh_CN.UTF-8 "$old_place/tolvane") >"$scratch/old.log" 2>&1 &
old_pid=$!

# The question appears: the box titled "消息提示", owned by the running launcher.
question=""
find_question() {
  question=$(xdotool search --all --onlyvisible --pid "$1" --name '^消息提示$' 2>/dev/null | head -n 1)
  [ -n "$question" ]
}
wait_for 60 find_question "$old_pid" ||
  fail "no update question; launcher said: $(cat "$scratch/old.log")"
[ -f "$data/Tolvane.bak" ] || fail "the new launcher was not kept as Tolvane.bak before asking: $(ls -al "$data")"
cmp -s "$launcher" "$data/Tolvane.bak" || fail "Tolvane.bak is not the published launcher"
# The same build stands in for version 1.41, so from now on the site announces what the new
# launcher is: its own check then finds nothing newer and leaves the data folder alone.
site_log=$root/build/demo-site/$port/logs/access.log
printf '[Main]\nVersion=140\n' >"$root/build/demo-site/$port/www/tavun/version.ini"

# Accept with a click on "确定" (its button sits at 190, 100, 70 x 26 in the box).
xdotool mousemove --sync --window "$question" 225 113 click 1

# The old launcher ends with exit code 0.
wait_for 30 eval '! kill -0 "$old_pid" 2>/dev/null' || fail "the old launcher did not end"
status=0
wait "$old_pid" || status=$?
old_pid=""
[ "$status" -eq 0 ] || fail "the old launcher ended with $status"

# The new launcher runs from the old one's place, and shows its window.
find_new() {
  local entry
  for entry in /proc/[0-9]*; do
    if [ "$(readlink "$entry/exe" 2>/dev/null)" = "$old_place/tolvane" ]; then
      new_pid=${entry#/proc/}
      return 0
    fi
  done
  return 1
}
wait_for 30 find_new || fail "no launcher runs from its old place; files there: $(ls -a "$old_place")"
wait_for 30 eval '[ -n "$(xdotool search --onlyvisible --pid "$new_pid" 2>/dev/null)" ]' ||
  fail "the new launcher shows no window"
# It runs its own check against the site, as a launcher does at every start.
wait_for 30 eval '[ "$(grep -c "GET /tavun/version.ini" "$site_log")" -ge 2 ]' ||
  fail "the new launcher did not check for updates: $(cat "$site_log")"

[ "$(ls -A "$old_place" | tr '\n' ' ')" = "kestrum tolvane " ] ||
  fail "the launcher's folder holds other files than before: $(ls -A "$old_place")"
[ "$(cat "$old_place/kestrum")" = "another program" ] || fail "the program beside the launcher changed"
[ -x "$old_place/tolvane" ] || fail "the new launcher is not executable"
cmp -s "$launcher" "$old_place/tolvane" || fail "the launcher in its place is not the published one"
# Besides the version file, only the lock file that keeps one launcher per data folder and the
# site's catalogue the launcher cached (the check's and the catalogue fetch's own hidden fetch
# folders go once their downloads have let go of them).
wait_for 30 eval '[ "$(ls -A "$data" | tr "\n" " ")" = ".tolvane.lock catalogue.signed version.ini " ]' ||
  fail "the data folder holds more than the version, lock and catalogue files: $(ls -A "$data" | tr '\n' ' ')"
wait_for 10 eval '[ -z "$(ls -A "$scratch/tmp")" ]' ||
  fail "the replacement script did not remove itself: $(ls -A "$scratch/tmp")"

kill "$new_pid"
wait_for 10 eval '! kill -0 "$new_pid" 2>/dev/null' || fail "the new launcher did not end on SIGTERM"
new_pid=""
echo "update offered, accepted and put in the launcher's own place; the new launcher ran from there"
