#!/usr/bin/env bash
# `cmake --install` of a built tree into a scratch prefix: the three programs and kestrum's
# manual page, the desktop entry, the icon at every theme size and the AppStream metainfo are
# where a desktop looks for them, and the entry and the metainfo pass the freedesktop validators.
#
#   install_layout.sh BUILD_DIR
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/script_helpers.sh"
source "$here/png_size.sh"

require_tools desktop-file-validate appstreamcli python3

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 ||
  fail "cmake --install failed: $(cat "$scratch/install.log")"

id=net.brindlecove.Tolvane
for program in tolvane kestrum tolvane-unzip tolvane-publish; do
  [ -x "$prefix/bin/$program" ] || fail "bin/$program is not installed"
done
[ -f "$prefix/share/man/man1/kestrum.1.gz" ] || fail "kestrum's manual page is not installed"
entry=$prefix/share/applications/$id.desktop
metainfo=$prefix/share/metainfo/$id.metainfo.xml
[ -f "$entry" ] || fail "no desktop entry"
[ -f "$metainfo" ] || fail "no metainfo"
for size in 48 64 128 256; do
  icon=$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png
  [ -f "$icon" ] || fail "no ${size}x${size} icon"
  [ "$(png_size "$icon")" = "$size $size" ] || fail "the ${size}x${size} icon is $(png_size "$icon")"
done

grep -qx "Exec=$prefix/bin/tolvane" "$entry" ||
  fail "the entry does not start the installed launcher: $(grep ^Exec= "$entry")"
grep -qx "Icon=$id" "$entry" || fail "the entry names another icon"
grep -qx "Name=Tolvane" "$entry" || fail "no English name"
grep -q "^Name\[zh_CN\]=" "$entry" || fail "no Chinese name"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
  fail "the metainfo does not name the desktop entry"

# The validators print hints and warnings as well as errors; only errors fail.
desktop-file-validate "$entry" >"$scratch/desktop.log" 2>&1 ||
  fail "desktop-file-validate: $(cat "$scratch/desktop.log")"
! grep -q 'error:' "$scratch/desktop.log" || fail "desktop-file-validate: $(cat "$scratch/desktop.log")"
appstreamcli validate --no-net "$metainfo" >"$scratch/metainfo.log" 2>&1 ||
  fail "appstreamcli validate: $(cat "$scratch/metainfo.log")"
cat "$scratch/desktop.log" "$scratch/metainfo.log"
echo "installed under the prefix; desktop entry and metainfo valid"
