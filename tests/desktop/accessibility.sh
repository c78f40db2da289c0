#!/usr/bin/env bash
# The launcher through a screen reader's eyes: AT-SPI on a D-Bus session of its own, the window on
# an Xvfb of its own, installing from the demo site held to a slow rate so that the download's
# states can be heard (tests/desktop/accessibility.py says what is checked).
#
#   accessibility.sh LAUNCHER BUILD_DIR [BUILT_IN_KEY]
#
# Exits 77 (skipped) with a line saying why when a tool is missing.
set -euo pipefail
launcher=$1
build=$2
built_key=${3:-}
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tests/support/xvfb.sh"
source "$root/tests/support/script_helpers.sh"

require_tools Xvfb dbus-run-session nginx openssl zip xdotool xwininfo
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || skip "python3-pyatspi is not installed (scripts/deps.sh installs it)"
[ -x /usr/libexec/at-spi-bus-launcher ] || skip "at-spi2-core is not installed (scripts/deps.sh installs it)"
[ -x "$build/tools/demo-site/demo_catalogue" ] || skip "demo programs not built in $build"
demo_key=$("$root/tools/demo-site/keys.sh")
if [ -n "$built_key" ] && [ "$built_key" != "$demo_key" ]; then
  skip "the launcher trusts another publisher key than the demo site's"
fi

scratch=$(mktemp -d)
xvfb_pid=""
port=""
cleanup() {
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  if [ -n "$port" ]; then
    TOLVANE_DEMO_PORT=$port "$root/tools/demo-site/serve.sh" stop >/dev/null || true
    rm -rf "$root/build/demo-site/$port"
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

mkdir -m 700 "$scratch/runtime"
export XDG_RUNTIME_DIR=$scratch/runtime
unset QT_QPA_PLATFORM XDG_ACTIVATION_TOKEN WAYLAND_DISPLAY
start_xvfb "$scratch" || fail "no X display"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# Slow enough for several percentages to be heard on the way.
TOLVANE_DEMO_NO_BUILD=1 TOLVANE_DEMO_PORT=$port TOLVANE_DEMO_BUILD=$build TOLVANE_DEMO_RATE=1k \
  "$root/tools/demo-site/serve.sh" >"$scratch/site.log" 2>&1 ||
  fail "demo site did not start: $(cat "$scratch/site.log")"
site_url=$(sed -n 's/^url //p' "$scratch/site.log")
trust=$(sed -n 's/^trust //p' "$scratch/site.log")
[ -n "$site_url" ] || fail "the demo site named no address: $(cat "$scratch/site.log")"
[ -n "$built_key" ] || export TOLVANE_PUBLIC_KEY=$demo_key

mkdir -p "$scratch/data" "$scratch/share"
TOLVANE_DATA_DIR=$scratch/data TOLVANE_SITE_URL=$site_url SSL_CERT_FILE=$trust XDG_DATA_HOME=$scratch/share \
  TOLVANE_DEMO_PROOF=$scratch/proof.log \
  timeout 300 dbus-run-session -- /usr/bin/python3 "$root/tests/desktop/accessibility.py" "$launcher" \
  "$scratch/launcher.log"
